#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

// The values that travel between the streaming diarizers, their speaker timeline and its callers.
// A frame is one model output step; frame numbers are absolute from the start of the stream (or
// the last reset). A prediction matrix is frame-major: speaker s of frame f sits at
// f x numSpeakers + s.

// How a segment's activity is expressed: the mean of the raw probabilities, or of their logits
// (p clamped to [1e-6, 0.999999] first).
enum class DiarizerActivityType : std::uint8_t { sigmoids, logits };

// The timeline's error: a matrix that is no whole multiple of the speaker count, a configuration
// or snapshot the timeline cannot work with, or a time that has no frame number.
class DiarizerTimelineError : public MurmeltideError {
public:
    enum class Kind {
        misalignedFinalizedPredictions,
        misalignedTentativePredictions,
        invalidConfiguration,
        invalidSnapshot,
        frameOutOfRange,
    };

    static DiarizerTimelineError misalignedFinalizedPredictions(std::int64_t count,
                                                                std::int64_t speakers);
    static DiarizerTimelineError misalignedTentativePredictions(std::int64_t count,
                                                                std::int64_t speakers);
    static DiarizerTimelineError invalidConfiguration(const std::string& reason);
    static DiarizerTimelineError invalidSnapshot(const std::string& reason);
    static DiarizerTimelineError frameOutOfRange(double seconds, double frameDurationSeconds);

    Kind kind() const noexcept { return kind_; }
    // The matrix's value count and the speaker count of the two misalignment cases (0 otherwise).
    std::int64_t count() const noexcept { return count_; }
    std::int64_t numSpeakers() const noexcept { return numSpeakers_; }
    std::string errorDescription() const { return what(); }

private:
    DiarizerTimelineError(Kind kind, const std::string& description, std::int64_t count = 0,
                          std::int64_t numSpeakers = 0)
        : MurmeltideError(description), kind_(kind), count_(count), numSpeakers_(numSpeakers) {}
    Kind kind_;
    std::int64_t count_;
    std::int64_t numSpeakers_;
};

// Seconds to frames: divided by the frame duration and rounded half away from zero. Throws
// DiarizerTimelineError::frameOutOfRange when the quotient is not finite or leaves 64 bits.
std::int64_t diarizerSecondsToFrames(float seconds, float frameDurationSeconds);

struct DiarizerTimelineConfig {
    std::int64_t numSpeakers = 4;
    float frameDurationSeconds = 0.08f;
    // A silent speaker starts at the first probability strictly above the onset; a speaking one
    // goes on while the probability is at least the offset.
    float onsetThreshold = 0.5f;
    float offsetThreshold = 0.5f;
    std::int64_t onsetPadFrames = 0;
    std::int64_t offsetPadFrames = 0;
    std::int64_t minFramesOn = 0;
    // Gaps of at most this many frames (pads included) between segments are bridged.
    std::int64_t minFramesOff = 0;
    // Finalized frames of raw predictions kept; absent keeps all, 0 none.
    std::optional<std::int64_t> maxStoredFrames;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    // Whether segments are also filed under speakers (created on demand).
    bool storeSegments = true;

    static DiarizerTimelineConfig defaultConfig() { return {}; }
    static DiarizerTimelineConfig make(std::int64_t numSpeakers, float frameDurationSeconds);

    // What both full forms share; an absent speaker count is 1, an absent frame duration 0.08 s.
    struct Shared {
        std::optional<std::int64_t> numSpeakers;
        std::optional<float> frameDurationSeconds;
        float onsetThreshold = 0.5f;
        float offsetThreshold = 0.5f;
        DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
        std::optional<std::int64_t> maxStoredFrames;
        bool storeSegments = true;
    };
    // Every field, the pads and minimums in frames.
    struct Frames : Shared {
        std::int64_t onsetPadFrames = 0;
        std::int64_t offsetPadFrames = 0;
        std::int64_t minFramesOn = 0;
        std::int64_t minFramesOff = 0;
    };
    static DiarizerTimelineConfig fromFrames(const Frames& frames);

    // The pads and minimum durations in seconds, converted with the frame duration used
    // (throws DiarizerTimelineError::frameOutOfRange).
    struct Seconds : Shared {
        float onsetPadSeconds = 0;
        float offsetPadSeconds = 0;
        float minDurationOn = 0;
        float minDurationOff = 0;
    };
    static DiarizerTimelineConfig fromSeconds(const Seconds& seconds);

private:
    static DiarizerTimelineConfig fromShared(const Shared& shared);

public:
    // The pads and minimums in seconds: read as frames x frame duration, written as rounded
    // frame counts (throwing as above).
    float onsetPadSeconds() const { return float(onsetPadFrames) * frameDurationSeconds; }
    float offsetPadSeconds() const { return float(offsetPadFrames) * frameDurationSeconds; }
    float minDurationOn() const { return float(minFramesOn) * frameDurationSeconds; }
    float minDurationOff() const { return float(minFramesOff) * frameDurationSeconds; }
    void setOnsetPadSeconds(float s) {
        onsetPadFrames = diarizerSecondsToFrames(s, frameDurationSeconds);
    }
    void setOffsetPadSeconds(float s) {
        offsetPadFrames = diarizerSecondsToFrames(s, frameDurationSeconds);
    }
    void setMinDurationOn(float s) {
        minFramesOn = diarizerSecondsToFrames(s, frameDurationSeconds);
    }
    void setMinDurationOff(float s) {
        minFramesOff = diarizerSecondsToFrames(s, frameDurationSeconds);
    }
};

// One speaker's activity over the half-open frame range [startFrame, endFrame).
struct DiarizerSegment {
    std::string id;  // a fresh UUID for every segment built
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    bool isFinalized = false;
    float frameDurationSeconds = 0.08f;
    float activity = 0;

    DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                    bool isFinalized, float frameDurationSeconds, float activity);
    // Times in seconds converted to frames (throws DiarizerTimelineError::frameOutOfRange).
    static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime,
                                     bool isFinalized, float frameDurationSeconds, float activity);

    float startTime() const { return float(startFrame) * frameDurationSeconds; }
    float endTime() const { return float(endFrame) * frameDurationSeconds; }
    float duration() const { return float(endFrame - startFrame) * frameDurationSeconds; }
    std::int64_t frameCount() const { return endFrame - startFrame; }
    std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

    // Touching segments overlap.
    bool overlaps(const DiarizerSegment& other) const {
        return other.endFrame >= startFrame && endFrame >= other.startFrame;
    }
    // The union of both ranges, with the length-weighted mean activity; speaker, flag and id kept.
    void merge(const DiarizerSegment& other);
    void extendEnd(std::int64_t frame) { endFrame = std::max(endFrame, frame); }
    void extendStart(std::int64_t frame) { startFrame = std::min(startFrame, frame); }

    // Compared by frames and speaker only: id, flag, activity and duration are not part of it.
    bool operator==(const DiarizerSegment& o) const {
        return startFrame == o.startFrame && endFrame == o.endFrame &&
               speakerIndex == o.speakerIndex;
    }
    bool operator<(const DiarizerSegment& o) const;
    bool operator>(const DiarizerSegment& o) const { return o < *this; }
    bool operator<=(const DiarizerSegment& o) const { return !(o < *this); }
    bool operator>=(const DiarizerSegment& o) const { return !(*this < o); }
};

// One chunk of model output as handed to the timeline.
struct DiarizerChunkResult {
    std::int64_t startFrame = 0;
    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }
    // 0 outside the matrix.
    float finalizedProbability(std::int64_t speaker, std::int64_t frame,
                               std::int64_t numSpeakers) const;
    float tentativeProbability(std::int64_t speaker, std::int64_t frame,
                               std::int64_t numSpeakers) const;
};

// What one timeline update reports: the segments that became final, and the whole current set
// of provisional ones (the previous update's set is void), each by speaker column then time.
struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

// A speaker's content without its identity or lock.
struct DiarizerSpeakerSnapshot {
    std::optional<std::string> name;
    std::int64_t index = 0;
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
};

// The per-speaker state of the timeline's frame-to-segment state machine.
struct DiarizerSegmentScratch {
    static constexpr std::int64_t noFrame = std::numeric_limits<std::int64_t>::min();
    bool speaking = false;    // inside a run (onset seen, offset not yet)
    bool hasSegment = false;  // a closed segment is pending and may still be extended
    std::int64_t startFrame = noFrame;
    std::int64_t endFrame = noFrame;
    float activitySum = 0;
    std::int64_t activeFrameCount = 0;
    std::int64_t unmergedStartFrame = noFrame;
    float unmergedActivitySum = 0;
    std::int64_t unmergedActiveFrameCount = 0;
    bool operator==(const DiarizerSegmentScratch&) const = default;
};

// Everything a timeline needs to resume, except its configuration.
struct DiarizerTimelineSnapshot {
    std::map<std::int64_t, DiarizerSpeakerSnapshot> speakers;
    std::vector<float> finalizedPredictions;
    std::vector<float> tentativePredictions;
    std::int64_t numFinalizedFrames = 0;
    std::vector<DiarizerSegmentScratch> scratches;
};

struct DiarizerTimelineConfiguredSnapshot {
    DiarizerTimelineConfig config;
    DiarizerTimelineSnapshot snapshot;
};

}  // namespace murmeltide
