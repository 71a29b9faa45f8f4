#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/diarization/Diarizer.hpp"
#include "murmeltide/diarization/lseend/LSEENDFeatureProvider.hpp"
#include "murmeltide/diarization/lseend/LSEENDModel.hpp"

namespace murmeltide {

// The streaming diarizer on the LS-EEND model: audio into the feature pipeline, one model step
// per chunk, and every frame of a processing call to the timeline as finalized predictions in
// one chunk. Driven from one thread at a time.
class LSEENDDiarizer : public Diarizer {
public:
    // Nothing loaded; the timeline uses `timelineConfig` or 1 speaker of 0.1 s frames.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    // Installs the set's model (LSEENDModels::load or downloadAndLoad), with a new empty
    // timeline and a fresh stream: the timeline keeps the configuration's other settings and
    // takes the model's speaker count and frame duration.
    void loadModels(LSEENDModels models);
    void initialize(LSEENDModels models) { loadModels(std::move(models)); }
    // The model of a training set and step size from the cache (fetched where missing), then
    // installed as by loadModels.
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory,
                    MLComputeUnits computeUnits);

    bool isAvailable() const override { return model_ != nullptr; }
    std::int64_t numFramesProcessed() const override { return timeline_->numFinalizedFrames(); }
    std::optional<std::int64_t> targetSampleRate() const override;
    std::optional<double> modelFrameHz() const override;
    std::optional<std::int64_t> numSpeakers() const override;
    DiarizerTimeline& timeline() override { return *timeline_; }
    void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) {
        timeline_ = std::move(timeline);
    }

    void addAudio(std::span<const float> samples,
                  std::optional<double> sourceSampleRate = {}) override;
    using Diarizer::process;
    std::optional<DiarizerTimelineUpdate> process() override;
    DiarizerTimeline& processComplete(std::span<const float> samples,
                                      std::optional<double> sourceSampleRate,
                                      std::optional<bool> keepingSpeakers,
                                      bool finalizeOnCompletion, const Progress& progress) override;
    DiarizerTimeline& processComplete(const std::filesystem::path& audioFile,
                                      std::optional<bool> keepingSpeakers,
                                      bool finalizeOnCompletion, const Progress& progress) override;
    void reset() override;
    void cleanup() override;
    // Feeds one person's speech through the live model and names the column it lands in (a free
    // column before one whose speaker is already named or, without a name, already filed). On
    // success the timeline restarts at frame 0 with its speakers kept and the model remembers the
    // voice; on a refusal (no finalized segment, a named column without overwriting) everything
    // is as before the call and null is returned.
    DiarizerSpeakerPtr enrollSpeaker(std::span<const float> samples,
                                     std::optional<double> sourceSampleRate,
                                     std::optional<std::string> name,
                                     bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeStream() override;

    const DiarizerTimelineConfig& timelineConfig() const noexcept { return timelineConfig_; }
    LSEENDFeatureProvider* session() noexcept { return session_.get(); }

private:
    // Every chunk ready: one model step each, then one timeline chunk of all their frames.
    std::optional<DiarizerTimelineUpdate> processBufferedChunks(bool trackingModelDelay,
                                                                const Progress& progress);
    void requireModel() const;
    void startWholeRecording(std::optional<bool> keepingSpeakers);
    DiarizerTimeline& finishWholeRecording(bool finalizeOnCompletion, const Progress& progress);
    DiarizerTimeline& runOverlapped(std::span<const float> samples, bool finalizeOnCompletion,
                                    const Progress& progress);

    std::shared_ptr<const LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    std::int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool finalized_ = false;
    AppLogger logger_;
};

}  // namespace murmeltide
