/*
 * Words the diarizer timeline's errors, turns seconds into frame numbers, fills timeline
 * configurations, and merges, orders and looks up segments and probabilities. Times given to a
 * segment in seconds go through diarizerSecondsToFrames, which rounds to the nearest frame and
 * throws when the quotient fits no 64-bit number. Configurations given in frames and in seconds
 * share fromShared and differ in how the four padding and minimum lengths are set. Probabilities
 * lie in flat vectors, one row of speakers after another for each frame, and a lookup outside them
 * gives 0 instead of failing.
 */
#include "murmeltide/diarization/timeline/DiarizerTimelineTypes.hpp"

#include <cmath>
#include <tuple>

#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/common/Uuid.hpp"

namespace murmeltide {

namespace {

// Only words the message; the caller has already found that the division leaves a remainder, as 10
// predictions for 4 speakers leave 2.
std::string misaligned(const char* which, std::int64_t count, std::int64_t speakers) {
    return std::string("The number of ") + which + " predictions (" + std::to_string(count) +
           ") isn't a " + "multiple of the speaker count (" + std::to_string(speakers) + ").";
}

}  // namespace

// The two counts travel beside the text, so a handler can read them without taking the sentence
// apart.
DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(std::int64_t count,
                                                                            std::int64_t speakers) {
    return {Kind::misalignedFinalizedPredictions, misaligned("finalized", count, speakers), count,
            speakers};
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(std::int64_t count,
                                                                            std::int64_t speakers) {
    return {Kind::misalignedTentativePredictions, misaligned("tentative", count, speakers), count,
            speakers};
}

DiarizerTimelineError DiarizerTimelineError::invalidConfiguration(const std::string& reason) {
    return {Kind::invalidConfiguration, "Invalid diarizer timeline configuration: " + reason};
}

DiarizerTimelineError DiarizerTimelineError::invalidSnapshot(const std::string& reason) {
    return {Kind::invalidSnapshot, "Invalid diarizer timeline snapshot: " + reason};
}

DiarizerTimelineError DiarizerTimelineError::frameOutOfRange(double seconds,
                                                             double frameDurationSeconds) {
    return {Kind::frameOutOfRange, formatDouble(seconds) + " s at " +
                                       formatDouble(frameDurationSeconds) +
                                       " s per frame is no frame number"};
}

std::int64_t diarizerSecondsToFrames(float seconds, float frameDurationSeconds) {
    // Widened first: 0.2 / 0.08 in single precision is 2.4999998 and would round down.
    const double quotient = double(seconds) / double(frameDurationSeconds);
    // With the widened values, 0.2 s at 0.08 s per frame is about 2.5000001 and gives frame 3;
    // -2.5 would give -3.
    const double frames = std::round(quotient);  // halves away from zero
    // 2^63 is exactly representable; anything at or past it (or NaN) has no frame number.
    if (!(frames >= -9223372036854775808.0) || !(frames < 9223372036854775808.0))
        throw DiarizerTimelineError::frameOutOfRange(seconds, frameDurationSeconds);
    // The range check has to come first, since converting a double that doesn't fit the integer is
    // undefined. Its negated comparisons also catch the NaN that 0 s at 0 s per frame gives.
    return static_cast<std::int64_t>(frames);
}

// Sets two fields; the others keep what default construction gives them.
DiarizerTimelineConfig DiarizerTimelineConfig::make(std::int64_t numSpeakers,
                                                    float frameDurationSeconds) {
    DiarizerTimelineConfig c;
    c.numSpeakers = numSpeakers;
    c.frameDurationSeconds = frameDurationSeconds;
    return c;
}

// Fills what both forms have in common. The four padding and minimum lengths are left to the
// caller, fromFrames or fromSeconds.
DiarizerTimelineConfig DiarizerTimelineConfig::fromShared(const Shared& s) {
    DiarizerTimelineConfig c;
    // An absent count means one speaker, and an absent frame duration 80 ms.
    c.numSpeakers = s.numSpeakers.value_or(1);
    c.frameDurationSeconds = s.frameDurationSeconds.value_or(0.08f);
    c.onsetThreshold = s.onsetThreshold;
    c.offsetThreshold = s.offsetThreshold;
    c.activityType = s.activityType;
    c.maxStoredFrames = s.maxStoredFrames;
    c.storeSegments = s.storeSegments;
    return c;
}

DiarizerTimelineConfig DiarizerTimelineConfig::fromFrames(const Frames& f) {
    DiarizerTimelineConfig c = fromShared(f);
    c.onsetPadFrames = f.onsetPadFrames;
    c.offsetPadFrames = f.offsetPadFrames;
    c.minFramesOn = f.minFramesOn;
    c.minFramesOff = f.minFramesOff;
    return c;
}

DiarizerTimelineConfig DiarizerTimelineConfig::fromSeconds(const Seconds& s) {
    // The frame duration has to be in place first: seconds stand for a number of frames only in
    // relation to it.
    DiarizerTimelineConfig c = fromShared(s);
    c.setOnsetPadSeconds(s.onsetPadSeconds);
    c.setOffsetPadSeconds(s.offsetPadSeconds);
    c.setMinDurationOn(s.minDurationOn);
    c.setMinDurationOff(s.minDurationOff);
    return c;
}

// Every construction from these values draws a new id, so two segments over the same frames still
// differ in it.
DiarizerSegment::DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame,
                                 std::int64_t endFrame, bool isFinalized,
                                 float frameDurationSeconds, float activity)
    : id(makeUuid()),
      speakerIndex(speakerIndex),
      startFrame(startFrame),
      endFrame(endFrame),
      isFinalized(isFinalized),
      frameDurationSeconds(frameDurationSeconds),
      activity(activity) {}

// Start and end are rounded separately, so a very short span can become empty: 0.01 s to 0.03 s at
// 0.08 s per frame is frame 0 to frame 0.
DiarizerSegment DiarizerSegment::fromTimes(std::int64_t speakerIndex, float startTime,
                                           float endTime, bool isFinalized,
                                           float frameDurationSeconds, float activity) {
    return {speakerIndex,
            diarizerSecondsToFrames(startTime, frameDurationSeconds),
            diarizerSecondsToFrames(endTime, frameDurationSeconds),
            isFinalized,
            frameDurationSeconds,
            activity};
}

// Grows this segment to span both and keeps its own id, speaker and finalized state. A gap between
// the two falls inside the new range but has no weight in the activity.
void DiarizerSegment::merge(const DiarizerSegment& other) {
    // Both lengths are taken before the bounds move; read afterwards, this segment's weight would
    // already include the other's frames.
    const std::int64_t l1 = endFrame - startFrame;
    const std::int64_t l2 = other.endFrame - other.startFrame;
    // A mean weighted by length: 10 frames at 0.8 and 30 at 0.4 give (8 + 12) / 40 = 0.5. Two
    // empty segments give 0 rather than a division by zero.
    activity =
        l1 + l2 > 0 ? (float(l1) * activity + float(l2) * other.activity) / float(l1 + l2) : 0.0f;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

// Orders by start, then end, then speaker. Segments equal in these three count as equivalent in a
// sort or an ordered set, even with different ids or activities.
bool DiarizerSegment::operator<(const DiarizerSegment& o) const {
    return std::tie(startFrame, endFrame, speakerIndex) <
           std::tie(o.startFrame, o.endFrame, o.speakerIndex);
}

namespace {

float probabilityAt(const std::vector<float>& m, std::int64_t frames, std::int64_t speaker,
                    std::int64_t frame, std::int64_t numSpeakers) {
    // Checked before the index is computed, since a negative frame would turn into a huge unsigned
    // one, and a speaker past the row would read the next frame's value.
    if (frame < 0 || frame >= frames || speaker < 0 || speaker >= numSpeakers)
        return 0;
    // Frame 3, speaker 1 of 4 speakers is element 3 * 4 + 1 = 13. The size check after it covers a
    // vector shorter than its frame count promises.
    const auto i = std::size_t(frame * numSpeakers + speaker);
    return i < m.size() ? m[i] : 0.0f;
}

}  // namespace

// The frame counts from the start of this chunk's finalized vector, not from the start of the
// timeline.
float DiarizerChunkResult::finalizedProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
    return probabilityAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

// Tentative frames have a vector of their own and count from 0 again; they don't continue the
// finalized numbering.
float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
    return probabilityAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

}  // namespace murmeltide
