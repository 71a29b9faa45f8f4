#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "murmeltide/diarization/timeline/DiarizerTimelineTypes.hpp"

namespace murmeltide {

// One speaker column of a diarizer timeline: a stable identity, an optional display name, the
// column it occupies, and its finalized segments (only appended to) and tentative ones (replaced
// on every update). The segment lists are guarded by the speaker's own lock, so other threads
// can read a speaker while the timeline updates it; the timeline takes that lock only while it
// holds its own (timeline first, then speaker).
class DiarizerSpeaker {
public:
    using Snapshot = DiarizerSpeakerSnapshot;

    DiarizerSpeaker(std::string id, std::int64_t index, std::optional<std::string> name = {});
    // Name, index and both lists from the snapshot; a fresh id.
    explicit DiarizerSpeaker(const Snapshot& snapshot);

    const std::string& id() const noexcept { return id_; }
    // Read and written under the lock: the timeline renames and moves speakers while others read.
    std::optional<std::string> name() const;
    std::int64_t index() const;
    void rename(std::optional<std::string> name);
    void updateIndex(std::int64_t index);
    // The name, or "Speaker " + the 0-based index.
    std::string displayName() const;

    std::vector<DiarizerSegment> finalizedSegments() const;
    std::vector<DiarizerSegment> tentativeSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    void setTentativeSegments(std::vector<DiarizerSegment> segments);

    bool hasSegments() const;
    std::int64_t segmentCount() const;
    std::int64_t finalizedSegmentCount() const;
    std::int64_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> lastSegment() const;
    float speechDuration() const;
    float finalizedSpeechDuration() const;
    float tentativeSpeechDuration() const;
    std::int64_t speechFrameCount() const;
    std::int64_t finalizedSpeechFrameCount() const;
    std::int64_t tentativeSpeechFrameCount() const;

    // The tentative list appended to the finalized one as it is (flags unchanged).
    void finalizeTentativeSegments();
    void clearSegments();
    void restore(const Snapshot& snapshot, bool keepingName);
    Snapshot snapshot() const;
    void clearTentativeSegments(bool keepingCapacity);
    void appendTentativeSegment(DiarizerSegment segment);
    void appendFinalizedSegment(DiarizerSegment segment);
    // By the segment's own flag.
    void appendSegment(DiarizerSegment segment);
    std::optional<DiarizerSegment> popLastTentativeSegment();
    std::optional<DiarizerSegment> popLastFinalizedSegment();
    std::optional<DiarizerSegment> popLastSegment(bool finalized);
    // The last tentative segment, else the last finalized one.
    std::optional<DiarizerSegment> popLastSegment();
    // lastSegment() when `predicate` accepts it (called under the lock with a copy; what it
    // throws propagates and nothing is removed).
    std::optional<DiarizerSegment> popLastSegmentIf(
        const std::function<bool(const DiarizerSegment&)>& predicate);
    std::optional<DiarizerSegment> popLastSegmentStartingAtOrAfter(std::int64_t frame);

private:
    std::optional<DiarizerSegment> popLastLocked();

    mutable std::mutex lock_;
    const std::string id_;
    std::optional<std::string> name_;
    std::int64_t index_;
    std::vector<DiarizerSegment> finalized_;
    std::vector<DiarizerSegment> tentative_;
};

using DiarizerSpeakerPtr = std::shared_ptr<DiarizerSpeaker>;

}  // namespace murmeltide
