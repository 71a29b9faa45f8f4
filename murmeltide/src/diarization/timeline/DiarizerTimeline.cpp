/*
 * Turns per-frame speaker activity into speech segments, chunk by chunk. Predictions are flat
 * arrays with one value per speaker for each frame; finalized ones advance cursor_ and the
 * per-speaker state in scratches_, while tentative ones are worked out again from that state with
 * every chunk. processPredictions does the thresholding and hands each segment to emit, which can
 * store it with its speaker and lists it for the caller. One mutex guards the state; steps that
 * need it already held either ask for a Lock as proof or rely on their caller. Timeline locks are
 * taken before speaker locks.
 */
#include "murmeltide/diarization/timeline/DiarizerTimeline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "murmeltide/common/Uuid.hpp"

namespace murmeltide {

namespace {

using E = DiarizerTimelineError;
using Guard = std::lock_guard<std::mutex>;

// Hands its argument back so that constructors can validate inside the initializer list, before
// the speaker count sizes or divides anything. The negated comparison also catches a NaN frame
// duration.
const DiarizerTimelineConfig& checked(const DiarizerTimelineConfig& c) {
    if (c.numSpeakers < 1)
        throw E::invalidConfiguration("the speaker count must be at least 1, got " +
                                      std::to_string(c.numSpeakers));
    if (c.maxStoredFrames && *c.maxStoredFrames < 0) {
        throw E::invalidConfiguration("maxStoredFrames must not be negative, got " +
                                      std::to_string(*c.maxStoredFrames));
    }
    if (!(c.frameDurationSeconds > 0) || !std::isfinite(c.frameDurationSeconds))
        throw E::invalidConfiguration("the frame duration must be a positive number of seconds");
    return c;
}

// processPredictions indexes the states by speaker column, so a snapshot made for another speaker
// count must be refused.
void checkScratches(const DiarizerTimelineSnapshot& s, std::int64_t numSpeakers) {
    if (std::int64_t(s.scratches.size()) != numSpeakers) {
        throw E::invalidSnapshot(std::to_string(s.scratches.size()) + " segment states for " +
                                 std::to_string(numSpeakers) + " speakers");
    }
}

float mean(float sum, std::int64_t count) {
    return count > 0 ? sum / float(count) : 0.0f;
}

}  // namespace

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(checked(config)), scratches_(std::size_t(config_.numSpeakers)) {}

// cursor_ is taken from the snapshot rather than derived from the predictions, since trimming may
// have left fewer stored frames than were finalized. Speakers are rebuilt with new ids, and only
// if segments are stored.
DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : config_(checked(config)) {
    checkScratches(snapshot, config_.numSpeakers);
    finalized_ = snapshot.finalizedPredictions;
    finalizedHead_ = 0;
    tentative_ = snapshot.tentativePredictions;
    cursor_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
    if (config_.storeSegments) {
        for (const auto& [key, speaker] : snapshot.speakers)
            speakers_[key] = std::make_shared<DiarizerSpeaker>(speaker);
    }
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

DiarizerTimeline::DiarizerTimeline(std::vector<float> finalizedPredictions,
                                   std::vector<float> tentativePredictions,
                                   DiarizerTimelineConfig config, bool finalizeAll)
    : DiarizerTimeline(std::move(config)) {
    const Lock proof = lock();
    validatePredictions(finalizedPredictions, tentativePredictions);
    resetLocked(proof, false);
    std::vector<DiarizerSegment> finalizedOut, tentativeOut;
    buildLocked(std::move(finalizedPredictions), std::move(tentativePredictions), finalizeAll,
                finalizedOut, tentativeOut);
}

DiarizerTimeline::DiarizerTimeline(std::vector<float> predictions, DiarizerTimelineConfig config,
                                   bool finalizeAll)
    : DiarizerTimeline(std::move(predictions), {}, std::move(config), finalizeAll) {}

// Checks that the lock is for this timeline's mutex and still held; a lock on another timeline
// does not pass.
void DiarizerTimeline::requireLock(const Lock& proof) const {
    if (proof.mutex() != &mutex_ || !proof.owns_lock())
        throw std::logic_error("a diarizer timeline's locked step was called without its lock");
}

// Values before finalizedHead_ are trimmed already and only wait to be erased.
std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    Guard g(mutex_);
    return {finalized_.begin() + std::ptrdiff_t(finalizedHead_), finalized_.end()};
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    Guard g(mutex_);
    return tentative_;
}

std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    Guard g(mutex_);
    return cursor_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
    Guard g(mutex_);
    return std::int64_t(tentative_.size()) / config_.numSpeakers;
}

std::int64_t DiarizerTimeline::numFrames() const {
    Guard g(mutex_);
    return cursor_ + std::int64_t(tentative_.size()) / config_.numSpeakers;
}

// The map is a copy but its pointers are shared, so changes to a speaker show up in the timeline.
std::map<std::int64_t, DiarizerSpeakerPtr> DiarizerTimeline::speakers() const {
    Guard g(mutex_);
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    Guard g(mutex_);
    return std::any_of(speakers_.begin(), speakers_.end(),
                       [](const auto& entry) { return entry.second->hasSegments(); });
}

// This and the next two durations take no lock themselves: the frame counters do, and locking
// twice would deadlock.
float DiarizerTimeline::finalizedDuration() const {
    return float(numFinalizedFrames()) * config_.frameDurationSeconds;
}

float DiarizerTimeline::tentativeDuration() const {
    return float(numTentativeFrames()) * config_.frameDurationSeconds;
}

float DiarizerTimeline::duration() const {
    return float(numFrames()) * config_.frameDurationSeconds;
}

// A partial frame would shift later values into the wrong speaker's column. With 4 speakers 12
// values are fine and 10 throw.
void DiarizerTimeline::validatePredictions(const std::vector<float>& finalized,
                                           const std::vector<float>& tentative) const {
    const std::int64_t n = config_.numSpeakers;
    if (std::int64_t(finalized.size()) % n != 0)
        throw E::misalignedFinalizedPredictions(std::int64_t(finalized.size()), n);
    if (std::int64_t(tentative.size()) % n != 0)
        throw E::misalignedTentativePredictions(std::int64_t(tentative.size()), n);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(std::vector<float> finalizedPredictions,
                                                  std::vector<float> tentativePredictions) {
    const Lock proof = lock();
    DiarizerChunkResult chunk;
    chunk.startFrame = cursor_;
    chunk.finalizedFrameCount = std::int64_t(finalizedPredictions.size()) / config_.numSpeakers;
    chunk.tentativeFrameCount = std::int64_t(tentativePredictions.size()) / config_.numSpeakers;
    chunk.finalizedPredictions = std::move(finalizedPredictions);
    chunk.tentativePredictions = std::move(tentativePredictions);
    return applyChunkLocked(proof, std::move(chunk));
}

// The chunk's own startFrame is not used. Its finalizedFrameCount is what moves the cursor, so it
// must agree with the number of predictions.
DiarizerTimelineUpdate DiarizerTimeline::addChunk(DiarizerChunkResult chunk) {
    const Lock proof = lock();
    return applyChunkLocked(proof, std::move(chunk));
}

DiarizerTimelineUpdate DiarizerTimeline::applyChunkLocked(const Lock& proof,
                                                          DiarizerChunkResult chunk) {
    requireLock(proof);
    // Validated before anything changes, so a misaligned chunk leaves the timeline as it was.
    validatePredictions(chunk.finalizedPredictions, chunk.tentativePredictions);
    if (!(config_.maxStoredFrames && *config_.maxStoredFrames == 0)) {
        finalized_.insert(finalized_.end(), chunk.finalizedPredictions.begin(),
                          chunk.finalizedPredictions.end());
        trimStoredPredictions();
    }
    tentative_.assign(chunk.tentativePredictions.begin(), chunk.tentativePredictions.end());
    // Earlier tentative segments are superseded by this chunk; left in place they would pile up
    // next to the new ones.
    for (auto& [key, speaker] : speakers_)
        speaker->clearTentativeSegments(true);
    DiarizerTimelineUpdate update;
    processPredictions(chunk.finalizedPredictions, true, update.finalizedSegments,
                       update.tentativeSegments);
    // Has to sit between the two passes, because processPredictions numbers frames from cursor_:
    // at 100, with 10 finalized and 4 tentative frames, the passes cover 100 to 109 and 110 to
    // 113.
    cursor_ += chunk.finalizedFrameCount;
    processPredictions(chunk.tentativePredictions, false, update.finalizedSegments,
                       update.tentativeSegments);
    update.chunkResult = std::move(chunk);
    return update;
}

void DiarizerTimeline::finalize() {
    const Lock proof = lock();
    finalizeLocked(proof);
}

void DiarizerTimeline::finalizeLocked(const Lock& proof) {
    requireLock(proof);
    finalizeHeld();
}

// Expects the mutex to be held. The cursor moves past the tentative frames, so it must be advanced
// before tentative_ is cleared. Trimming comes last to apply the storage limit to the joined
// frames.
void DiarizerTimeline::finalizeHeld() {
    finalized_.insert(finalized_.end(), tentative_.begin(), tentative_.end());
    cursor_ += std::int64_t(tentative_.size()) / config_.numSpeakers;
    tentative_.clear();
    for (auto& [key, speaker] : speakers_)
        speaker->finalizeTentativeSegments();
    trimStoredPredictions();
}

void DiarizerTimeline::trimStoredPredictions() {
    if (!config_.maxStoredFrames)
        return;
    const auto keep = std::size_t(*config_.maxStoredFrames) * std::size_t(config_.numSpeakers);
    // Trimming first only moves the head: with 4 speakers and 100 stored frames keep is 400, so
    // 480 values put the head at 80 and nothing is copied. The erase below waits until the head
    // reaches 400, which holds the trimmed buffer under twice the limit.
    if (finalized_.size() - finalizedHead_ > keep)
        finalizedHead_ = finalized_.size() - keep;
    // Moving the kept frames down on every chunk would cost a copy of the whole store each time.
    if (finalizedHead_ > 0 && finalizedHead_ >= keep) {
        finalized_.erase(finalized_.begin(), finalized_.begin() + std::ptrdiff_t(finalizedHead_));
        finalizedHead_ = 0;
    }
}

void DiarizerTimeline::clearLocked() {
    finalized_.clear();
    finalizedHead_ = 0;
    tentative_.clear();
    cursor_ = 0;
    scratches_.assign(std::size_t(config_.numSpeakers), SegmentScratch{});
}

// The callback sees each speaker with its segments still in place. It runs with the timeline mutex
// held, so it may query the speaker but must not call the timeline's locking methods.
void DiarizerTimeline::resetKeepingSpeakersWhere(
    const std::function<bool(const DiarizerSpeaker&)>& keep) {
    Guard g(mutex_);
    clearLocked();
    std::erase_if(speakers_, [&](const auto& entry) { return !keep(*entry.second); });
    for (auto& [key, speaker] : speakers_)
        speaker->clearSegments();
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    const Lock proof = lock();
    resetLocked(proof, keepingSpeakers);
}

void DiarizerTimeline::resetLocked(const Lock& proof, bool keepingSpeakers) {
    requireLock(proof);
    clearLocked();
    if (!keepingSpeakers) {
        speakers_.clear();
        return;
    }
    for (auto& [key, speaker] : speakers_)
        speaker->clearSegments();
}

// Relies on resetLocked having put cursor_ at 0 and cleared the states, as the first pass counts
// from there. Trimming waits until both passes are done, since the first one reads finalized_
// itself in full.
void DiarizerTimeline::buildLocked(std::vector<float> finalized, std::vector<float> tentative,
                                   bool finalizeAll, std::vector<DiarizerSegment>& finalizedOut,
                                   std::vector<DiarizerSegment>& tentativeOut) {
    finalized_ = std::move(finalized);
    finalizedHead_ = 0;
    tentative_ = std::move(tentative);
    processPredictions(finalized_, true, finalizedOut, tentativeOut);
    cursor_ = std::int64_t(finalized_.size()) / config_.numSpeakers;
    processPredictions(tentative_, false, finalizedOut, tentativeOut);
    if (finalizeAll)
        finalizeHeld();
    else
        trimStoredPredictions();
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions,
                                                 bool keepingSpeakers, bool finalizeAll) {
    const Lock proof = lock();
    validatePredictions(finalizedPredictions, tentativePredictions);
    resetLocked(proof, keepingSpeakers);
    DiarizerTimelineUpdate update;
    update.chunkResult.startFrame = 0;
    update.chunkResult.finalizedFrameCount =
        std::int64_t(finalizedPredictions.size()) / config_.numSpeakers;
    update.chunkResult.tentativeFrameCount =
        std::int64_t(tentativePredictions.size()) / config_.numSpeakers;
    // Copied, because buildLocked takes over the originals.
    update.chunkResult.finalizedPredictions = finalizedPredictions;
    update.chunkResult.tentativePredictions = tentativePredictions;
    buildLocked(std::move(finalizedPredictions), std::move(tentativePredictions), finalizeAll,
                update.finalizedSegments, update.tentativeSegments);
    return update;
}

void DiarizerTimeline::restore(const Snapshot& snapshot, bool preservingSpeakers) {
    Guard g(mutex_);
    checkScratches(snapshot, config_.numSpeakers);
    finalized_ = snapshot.finalizedPredictions;
    finalizedHead_ = 0;
    tentative_ = snapshot.tentativePredictions;
    cursor_ = snapshot.numFinalizedFrames;
    scratches_ = snapshot.scratches;
    // Existing speaker objects are restored in place, so pointers held elsewhere stay current.
    // With preservingSpeakers they keep their names, and speakers absent from the snapshot stay.
    for (auto& [key, speaker] : speakers_) {
        const auto entry = snapshot.speakers.find(key);
        if (entry != snapshot.speakers.end())
            speaker->restore(entry->second, preservingSpeakers);
    }
    if (!preservingSpeakers)
        std::erase_if(speakers_,
                      [&](const auto& entry) { return !snapshot.speakers.contains(entry.first); });
}

DiarizerTimeline::Snapshot DiarizerTimeline::snapshot() const {
    Guard g(mutex_);
    Snapshot s;
    for (const auto& [key, speaker] : speakers_)
        s.speakers[key] = speaker->snapshot();
    s.finalizedPredictions.assign(finalized_.begin() + std::ptrdiff_t(finalizedHead_),
                                  finalized_.end());
    s.tentativePredictions = tentative_;
    s.numFinalizedFrames = cursor_;
    s.scratches = scratches_;
    return s;
}

// The callers' range check turns the -1 for a full timeline into a null result.
std::int64_t DiarizerTimeline::firstFreeIndex() const {
    for (std::int64_t i = 0; i < config_.numSpeakers; ++i)
        if (!speakers_.contains(i))
            return i;
    return -1;
}

DiarizerSpeakerPtr DiarizerTimeline::registerSpeaker(std::optional<std::string> name,
                                                     std::int64_t index, bool useFirstFreeIndex) {
    Guard g(mutex_);
    const std::int64_t column = useFirstFreeIndex ? firstFreeIndex() : index;
    if (column < 0 || column >= config_.numSpeakers)
        return nullptr;
    // The range check above must come first, since this lookup inserts an entry when there is
    // none. An occupied column keeps its speaker object and only gets the new name, which may be
    // none.
    auto& slot = speakers_[column];
    if (slot) {
        slot->rename(std::move(name));
        return slot;
    }
    slot = std::make_shared<DiarizerSpeaker>(makeUuid(), column, std::move(name));
    return slot;
}

DiarizerSpeakerPtr DiarizerTimeline::assignSpeaker(const DiarizerSpeakerPtr& speaker,
                                                   std::int64_t index, bool useFirstFreeIndex,
                                                   bool carryOpenSegment) {
    if (!speaker)
        return nullptr;
    Guard g(mutex_);
    const std::int64_t column = useFirstFreeIndex ? firstFreeIndex() : index;
    if (column < 0 || column >= config_.numSpeakers)
        return nullptr;
    auto& scratch = scratches_[std::size_t(column)];
    // An open run belongs to the column, not the speaker. Carrying it moves the last segment from
    // the old speaker to the new one if it starts at or after the run's segment; otherwise the
    // state is reset and the run is forgotten.
    if (carryOpenSegment) {
        const auto current = speakers_.find(column);
        if (scratch.speaking && current != speakers_.end() && current->second != speaker) {
            if (auto open = current->second->popLastSegmentStartingAtOrAfter(scratch.startFrame))
                speaker->appendSegment(std::move(*open));
        }
    } else {
        scratch = SegmentScratch{};
    }
    speakers_[column] = speaker;
    speaker->updateIndex(column);
    return speaker;
}

// The state is reset even when the column has no speaker. Without resetScratch an open run goes
// on, and with storeSegments its next segment creates a new speaker in that column.
DiarizerSpeakerPtr DiarizerTimeline::removeSpeaker(std::int64_t index, bool resetScratch) {
    Guard g(mutex_);
    if (index < 0 || index >= config_.numSpeakers)
        return nullptr;
    if (resetScratch)
        scratches_[std::size_t(index)] = SegmentScratch{};
    const auto it = speakers_.find(index);
    if (it == speakers_.end())
        return nullptr;
    DiarizerSpeakerPtr removed = std::move(it->second);
    speakers_.erase(it);
    return removed;
}

float DiarizerTimeline::finalizedPrediction(std::int64_t speaker, std::int64_t frame) const {
    Guard g(mutex_);
    const std::int64_t n = config_.numSpeakers;
    const auto stored = std::int64_t(finalized_.size() - finalizedHead_);
    if (speaker < 0 || speaker >= n || frame >= cursor_ || frame < cursor_ - stored / n)
        return std::numeric_limits<float>::quiet_NaN();
    // Counted back from the end of the buffer, so the trimmed head does not matter. With 4
    // speakers, cursor_ 100 and 240 values, speaker 1 at frame 98 is at (98 - 100) * 4 + 240 + 1 =
    // 233.
    return finalized_[std::size_t((frame - cursor_) * n + std::int64_t(finalized_.size()) +
                                  speaker)];
}

// frame is absolute: with cursor_ 100 and 4 speakers, frame 102 of speaker 1 is at 2 * 4 + 1 = 9.
float DiarizerTimeline::tentativePrediction(std::int64_t speaker, std::int64_t frame) const {
    Guard g(mutex_);
    const std::int64_t n = config_.numSpeakers;
    const std::int64_t i = frame - cursor_;
    if (speaker < 0 || speaker >= n || i < 0 || i >= std::int64_t(tentative_.size()) / n)
        return std::numeric_limits<float>::quiet_NaN();
    return tentative_[std::size_t(i * n + speaker)];
}

// Creates the speaker for an empty column on its first segment. With storeSegments off the segment
// reaches only the caller's list.
void DiarizerTimeline::emit(std::int64_t speaker, std::int64_t start, std::int64_t end,
                            bool isFinalized, float activity, std::vector<DiarizerSegment>& out) {
    DiarizerSegment segment(speaker, start, end, isFinalized, config_.frameDurationSeconds,
                            activity);
    if (config_.storeSegments) {
        auto& slot = speakers_[speaker];
        if (!slot)
            slot = std::make_shared<DiarizerSpeaker>(makeUuid(), speaker);
        slot->appendSegment(segment);
    }
    out.push_back(std::move(segment));
}

// Runs a two-threshold state machine over each speaker's column: a value above onsetThreshold
// opens a run and one below offsetThreshold closes it. A closed run waits as the pending segment
// (hasSegment) in case the next run is near enough to join it. The unmerged fields describe the
// current run alone until it proves long enough to count.
void DiarizerTimeline::processPredictions(const std::vector<float>& predictions, bool isFinalized,
                                          std::vector<DiarizerSegment>& finalizedOut,
                                          std::vector<DiarizerSegment>& tentativeOut) {
    // An empty tentative pass must still go on: it shows the pending segments and open runs left
    // in the saved state.
    if (isFinalized && predictions.empty())
        return;
    const DiarizerTimelineConfig& c = config_;
    const std::int64_t n = c.numSpeakers;
    const std::int64_t T = std::int64_t(predictions.size()) / n;
    const std::int64_t first = cursor_;
    const std::int64_t chunkEnd = first + T;
    // Pads are included because the ends compared are padded. With minFramesOn 5 and pads 2 and 3
    // it is 10: a run over frames 20 to 24 closes at 25, spans 18 to 28 and is just kept.
    const std::int64_t minSpan = c.minFramesOn + c.onsetPadFrames + c.offsetPadFrames;
    // A pending segment ending before this can no longer be joined by a later run. With chunkEnd
    // 200, minFramesOff 10 and pads 2 and 3 it is 185: an end at 184 bridges up to 194, while a
    // run opening in the next chunk starts no earlier than 198.
    const std::int64_t horizon = chunkEnd - c.minFramesOff - c.onsetPadFrames - c.offsetPadFrames;
    const bool logits = c.activityType == DiarizerActivityType::logits;
    const auto activityOf = [logits](float p) {
        if (!logits)
            return p;
        // Keeps the logarithm finite for 0 and 1; 0.5 maps to 0.
        const float q = std::clamp(p, 1e-6f, 0.999999f);
        return std::log(q / (1.0f - q));
    };
    auto& out = isFinalized ? finalizedOut : tentativeOut;
    for (std::int64_t s = 0; s < n; ++s) {
        // A working copy: only the finalized pass writes it back, so the tentative pass never
        // alters the state that later chunks start from.
        SegmentScratch w = scratches_[std::size_t(s)];
        const float* column = predictions.data() + s;
        for (std::int64_t i = 0; i < T; ++i) {
            const std::int64_t t = first + i;
            const float p = column[i * n];
            if (!w.speaking) {
                if (!(p > c.onsetThreshold))
                    continue;
                const std::int64_t start = t - c.onsetPadFrames;
                w.unmergedStartFrame = start;
                w.unmergedActivitySum = activityOf(p);
                w.unmergedActiveFrameCount = 1;
                w.speaking = true;
                // With a pending end of 50 and minFramesOff 10, a run starting at 60 joins the
                // segment, while one at 61 first sends it out and begins its own.
                if (!w.hasSegment) {
                    w.startFrame = start;
                } else if (w.endFrame + c.minFramesOff >= start) {
                    w.hasSegment = false;  // bridged: the new run extends the pending segment
                } else {
                    emit(s, w.startFrame, w.endFrame, isFinalized,
                         mean(w.activitySum, w.activeFrameCount), out);
                    w.activitySum = 0;
                    w.activeFrameCount = 0;
                    w.startFrame = start;
                    w.hasSegment = false;
                }
            } else if (p >= c.offsetThreshold) {
                w.unmergedActivitySum += activityOf(p);
                w.unmergedActiveFrameCount += 1;
            } else {
                const std::int64_t end = t + c.offsetPadFrames;
                w.speaking = false;
                // Only a long enough run adds its sums to the segment. Otherwise a joined segment
                // passes the length test again with its old end, as 10 to 40 does with minSpan 10,
                // while a run begun after a segment was sent out starts beyond that old end and
                // fails.
                if (end >= w.unmergedStartFrame + minSpan) {
                    w.activeFrameCount += w.unmergedActiveFrameCount;
                    w.activitySum += w.unmergedActivitySum;
                    w.endFrame = end;
                    w.hasSegment = true;
                } else {
                    // Too short: dropped, restoring a pending segment it was about to extend.
                    w.hasSegment = w.endFrame >= w.startFrame + minSpan;
                }
            }
        }
        if (isFinalized) {
            // A later end stays pending in the saved state, where the next chunk may extend it.
            if (w.hasSegment && w.endFrame < horizon) {
                emit(s, w.startFrame, w.endFrame, true, mean(w.activitySum, w.activeFrameCount),
                     out);
                w.activitySum = 0;
                w.activeFrameCount = 0;
                w.hasSegment = false;
            }
            scratches_[std::size_t(s)] = w;
            continue;
        }
        if (w.hasSegment)
            emit(s, w.startFrame, w.endFrame, false, mean(w.activitySum, w.activeFrameCount), out);
        // An open run is shown as if it ended with the chunk; its real end is left to later
        // chunks.
        const std::int64_t openEnd = chunkEnd + c.offsetPadFrames;
        if (w.speaking && openEnd >= w.startFrame + minSpan) {
            // With minSpan 10, a segment from 100 joined by a run from 140 is long enough at
            // openEnd 145, but the run's own span of 5 is not, so its activity is left out of the
            // mean.
            const bool runCounts = openEnd >= w.unmergedStartFrame + minSpan;
            const float activity = runCounts ? mean(w.activitySum + w.unmergedActivitySum,
                                                    w.activeFrameCount + w.unmergedActiveFrameCount)
                                             : mean(w.activitySum, w.activeFrameCount);
            emit(s, w.startFrame, openEnd, false, activity, out);
        }
    }
}

}  // namespace murmeltide
