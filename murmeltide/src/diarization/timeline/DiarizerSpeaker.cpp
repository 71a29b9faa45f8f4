/*
 * Holds one speaker's name, index and segments, split into a finalized and a tentative list,
 * behind a single mutex. Segments are appended to either list, tentative ones can be promoted or
 * thrown away, and the pop methods take back the latest one. Accessors hand out copies, so a
 * caller can keep a result while another thread changes the speaker. The mutex is not recursive: a
 * method that holds it must use the unlocked helpers, never another locking method.
 */
#include "murmeltide/diarization/timeline/DiarizerSpeaker.hpp"

#include "murmeltide/common/Uuid.hpp"

namespace murmeltide {

namespace {

using Guard = std::lock_guard<std::mutex>;

float durationOf(const std::vector<DiarizerSegment>& segments) {
    float sum = 0;
    for (const auto& s : segments)
        sum += s.duration();
    return sum;
}

// endFrame is exclusive: a segment from 10 to 25 counts 15 frames.
std::int64_t framesOf(const std::vector<DiarizerSegment>& segments) {
    std::int64_t sum = 0;
    for (const auto& s : segments)
        sum += s.endFrame - s.startFrame;
    return sum;
}

std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& list) {
    if (list.empty())
        return std::nullopt;
    DiarizerSegment last = std::move(list.back());
    list.pop_back();
    return last;
}

}  // namespace

DiarizerSpeaker::DiarizerSpeaker(std::string id, std::int64_t index,
                                 std::optional<std::string> name)
    : id_(std::move(id)), name_(std::move(name)), index_(index) {}

// The id is not taken from the snapshot: a rebuilt speaker gets a fresh one, while restore leaves
// the id of an existing speaker alone.
DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(makeUuid()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalized_(snapshot.finalizedSegments),
      tentative_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    Guard g(lock_);
    return name_;
}

std::int64_t DiarizerSpeaker::index() const {
    Guard g(lock_);
    return index_;
}

void DiarizerSpeaker::rename(std::optional<std::string> name) {
    Guard g(lock_);
    name_ = std::move(name);
}

void DiarizerSpeaker::updateIndex(std::int64_t index) {
    Guard g(lock_);
    index_ = index;
}

// Reads the fields directly because name() and index() would lock again and deadlock.
std::string DiarizerSpeaker::displayName() const {
    Guard g(lock_);
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    Guard g(lock_);
    return finalized_;
}

std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    Guard g(lock_);
    return tentative_;
}

void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    Guard g(lock_);
    finalized_ = std::move(segments);
}

void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    Guard g(lock_);
    tentative_ = std::move(segments);
}

bool DiarizerSpeaker::hasSegments() const {
    Guard g(lock_);
    return !finalized_.empty() || !tentative_.empty();
}

std::int64_t DiarizerSpeaker::segmentCount() const {
    Guard g(lock_);
    return std::int64_t(tentative_.size() + finalized_.size());
}

std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
    Guard g(lock_);
    return std::int64_t(finalized_.size());
}

std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
    Guard g(lock_);
    return std::int64_t(tentative_.size());
}

// Tentative segments count as later than finalized ones. Last means last in the list, with no
// comparison of frames.
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    Guard g(lock_);
    if (!tentative_.empty())
        return tentative_.back();
    if (!finalized_.empty())
        return finalized_.back();
    return std::nullopt;
}

// Both lists are summed under one lock, so a finalizeTentativeSegments on another thread cannot
// make segments count twice or not at all.
float DiarizerSpeaker::speechDuration() const {
    Guard g(lock_);
    return durationOf(finalized_) + durationOf(tentative_);
}

float DiarizerSpeaker::finalizedSpeechDuration() const {
    Guard g(lock_);
    return durationOf(finalized_);
}

float DiarizerSpeaker::tentativeSpeechDuration() const {
    Guard g(lock_);
    return durationOf(tentative_);
}

std::int64_t DiarizerSpeaker::speechFrameCount() const {
    Guard g(lock_);
    return framesOf(finalized_) + framesOf(tentative_);
}

std::int64_t DiarizerSpeaker::finalizedSpeechFrameCount() const {
    Guard g(lock_);
    return framesOf(finalized_);
}

std::int64_t DiarizerSpeaker::tentativeSpeechFrameCount() const {
    Guard g(lock_);
    return framesOf(tentative_);
}

void DiarizerSpeaker::finalizeTentativeSegments() {
    Guard g(lock_);
    finalized_.insert(finalized_.end(), std::make_move_iterator(tentative_.begin()),
                      std::make_move_iterator(tentative_.end()));
    // Moving the elements out leaves the list at its old length, so it still has to be emptied.
    tentative_.clear();
}

void DiarizerSpeaker::clearSegments() {
    Guard g(lock_);
    finalized_.clear();
    tentative_.clear();
}

void DiarizerSpeaker::restore(const Snapshot& snapshot, bool keepingName) {
    Guard g(lock_);
    index_ = snapshot.index;
    finalized_ = snapshot.finalizedSegments;
    tentative_ = snapshot.tentativeSegments;
    if (!keepingName)
        name_ = snapshot.name;
}

DiarizerSpeaker::Snapshot DiarizerSpeaker::snapshot() const {
    Guard g(lock_);
    return {name_, index_, finalized_, tentative_};
}

// clear() keeps the allocated buffer for the next tentative segments; swapping with an empty
// temporary releases it.
void DiarizerSpeaker::clearTentativeSegments(bool keepingCapacity) {
    Guard g(lock_);
    if (keepingCapacity)
        tentative_.clear();
    else
        std::vector<DiarizerSegment>().swap(tentative_);
}

void DiarizerSpeaker::appendTentativeSegment(DiarizerSegment segment) {
    Guard g(lock_);
    tentative_.push_back(std::move(segment));
}

void DiarizerSpeaker::appendFinalizedSegment(DiarizerSegment segment) {
    Guard g(lock_);
    finalized_.push_back(std::move(segment));
}

// The segment's own flag picks the list, unlike the two methods above, which do not look at it.
void DiarizerSpeaker::appendSegment(DiarizerSegment segment) {
    Guard g(lock_);
    (segment.isFinalized ? finalized_ : tentative_).push_back(std::move(segment));
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentativeSegment() {
    Guard g(lock_);
    return popBack(tentative_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalizedSegment() {
    Guard g(lock_);
    return popBack(finalized_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastSegment(bool finalized) {
    Guard g(lock_);
    return popBack(finalized ? finalized_ : tentative_);
}

// The caller must hold lock_. Finalized segments are touched only once no tentative ones are left.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastLocked() {
    if (!tentative_.empty())
        return popBack(tentative_);
    return popBack(finalized_);
}

std::optional<DiarizerSegment> DiarizerSpeaker::popLastSegment() {
    Guard g(lock_);
    return popLastLocked();
}

// The predicate runs with lock_ held and must not call this speaker's locking methods. If it
// rejects the last tentative segment, the finalized list is not tried.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastSegmentIf(
    const std::function<bool(const DiarizerSegment&)>& predicate) {
    Guard g(lock_);
    // Same choice of list as popLastLocked, so the segment tested is the one popped.
    const std::vector<DiarizerSegment>& list = tentative_.empty() ? finalized_ : tentative_;
    if (list.empty())
        return std::nullopt;
    const DiarizerSegment last = list.back();
    if (!predicate(last))
        return std::nullopt;
    return popLastLocked();
}

// For frame 100 a last segment starting at 100 is popped; one starting at 99 stays and the result
// is empty.
std::optional<DiarizerSegment> DiarizerSpeaker::popLastSegmentStartingAtOrAfter(
    std::int64_t frame) {
    return popLastSegmentIf([frame](const DiarizerSegment& s) { return s.startFrame >= frame; });
}

}  // namespace murmeltide
