#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "murmeltide/diarization/timeline/DiarizerSpeaker.hpp"
#include "murmeltide/diarization/timeline/DiarizerTimeline.hpp"

namespace murmeltide {

// The library's end-to-end streaming diarizers: audio in pieces or whole, timeline updates as
// the model produces speaker-activity frames, enrolment of known voices, and the one timeline
// that holds the result (written only through its own operations). Samples are 32-bit float
// mono; an absent source rate means they already are at targetSampleRate().
class Diarizer {
public:
    // (samples processed so far, total samples, chunks processed so far), after every chunk.
    using Progress = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

    virtual ~Diarizer() = default;

    // The model (and any streaming front end) is loaded and audio can be processed.
    virtual bool isAvailable() const = 0;
    // Output frames produced since the last reset.
    virtual std::int64_t numFramesProcessed() const = 0;
    virtual std::optional<std::int64_t> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<std::int64_t> numSpeakers() const = 0;
    virtual DiarizerTimeline& timeline() = 0;

    // Buffers the samples (resampled first when the source rate differs); runs nothing.
    virtual void addAudio(std::span<const float> samples,
                          std::optional<double> sourceSampleRate = {}) = 0;
    // Runs the model over the complete chunks buffered and hands their predictions to the
    // timeline as one chunk; absent when no complete chunk was there. Throws without a model.
    virtual std::optional<DiarizerTimelineUpdate> process() = 0;
    // addAudio then process(); a diarizer with a lock of its own holds it across both.
    virtual std::optional<DiarizerTimelineUpdate> process(
        std::span<const float> samples, std::optional<double> sourceSampleRate = {}) {
        addAudio(samples, sourceSampleRate);
        return process();
    }

    // A whole recording: the timeline is reset (keeping speakers when asked, or when absent
    // only if nothing was processed since the last reset), every chunk run with a progress
    // call after each, and the timeline finalized when `finalizeOnCompletion`.
    virtual DiarizerTimeline& processComplete(std::span<const float> samples,
                                              std::optional<double> sourceSampleRate,
                                              std::optional<bool> keepingSpeakers,
                                              bool finalizeOnCompletion,
                                              const Progress& progress) = 0;
    // The same for an audio file, decoded to mono floats at targetSampleRate().
    virtual DiarizerTimeline& processComplete(const std::filesystem::path& audioFile,
                                              std::optional<bool> keepingSpeakers,
                                              bool finalizeOnCompletion,
                                              const Progress& progress) = 0;

    // Clears the buffers and the model's streaming state, numFramesProcessed and the finalized
    // mark, and resets the timeline dropping every speaker; the model stays loaded.
    virtual void reset() = 0;
    // Releases the model; unavailable until initialised again.
    virtual void cleanup() = 0;

    // Runs one person's speech through the model and files a speaker with `name` at the column
    // it activates most; the timeline restarts at frame 0. Empty audio returns null and changes
    // nothing; a named column is not taken over unless `overwritingAssignedSpeakerName`.
    virtual DiarizerSpeakerPtr enrollSpeaker(std::span<const float> samples,
                                             std::optional<double> sourceSampleRate,
                                             std::optional<std::string> name,
                                             bool overwritingAssignedSpeakerName) = 0;

    // Runs what remains buffered, hands it to the timeline as finalized and finalizes it; absent
    // when already finalized or when there were no predictions.
    virtual std::optional<DiarizerTimelineUpdate> finalizeStream() = 0;
};

}  // namespace murmeltide
