#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "murmeltide/audio/AudioMelSpectrogram.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/diarization/Diarizer.hpp"
#include "murmeltide/diarization/sortformer/SortformerModels.hpp"
#include "murmeltide/diarization/sortformer/SortformerStateUpdater.hpp"

namespace murmeltide {

// The streaming diarizer on the Sortformer model: audio framed into log-mel features as soon as
// enough is buffered, cut into chunks (core plus left and right context), one model step per
// chunk with the speaker cache and FIFO, and the core frames to the timeline as final, the
// look-ahead as provisional. Safe to call from several threads; the diarizer's lock comes
// before the timeline's.
class SortformerDiarizer : public Diarizer {
public:
    explicit SortformerDiarizer(
        SortformerConfig config = SortformerConfig::defaultConfig(),
        DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::defaultConfig());

    // Attaches the set (checked against this configuration) with a fresh stream.
    void loadModels(SortformerModels models);
    void initialize(SortformerModels models) { loadModels(std::move(models)); }
    // The model of this configuration from the repository's folder as it lies, then attached
    // as by loadModels; a failed load changes nothing.
    void initialize(const std::filesystem::path& folder,
                    std::optional<MLComputeUnits> computeUnits = {});

    // Checked before each chunk: a stop request ends the call with CancellationError, the chunks
    // already run handed to the timeline first.
    void setStopToken(std::stop_token stop);

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return config_.sampleRate; }
    std::optional<double> modelFrameHz() const override {
        return 1.0 / double(config_.frameDurationSeconds());
    }
    std::optional<std::int64_t> numSpeakers() const override { return config_.numSpeakers; }
    DiarizerTimeline& timeline() override { return timeline_; }

    void addAudio(std::span<const float> samples,
                  std::optional<double> sourceSampleRate = {}) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    // Without models nothing is buffered: the call fails before the audio is taken in.
    std::optional<DiarizerTimelineUpdate> process(
        std::span<const float> samples, std::optional<double> sourceSampleRate = {}) override;
    DiarizerTimeline& processComplete(std::span<const float> samples,
                                      std::optional<double> sourceSampleRate,
                                      std::optional<bool> keepingSpeakers,
                                      bool finalizeOnCompletion, const Progress& progress) override;
    DiarizerTimeline& processComplete(const std::filesystem::path& audioFile,
                                      std::optional<bool> keepingSpeakers,
                                      bool finalizeOnCompletion, const Progress& progress) override;
    void reset() override;
    void cleanup() override;
    DiarizerSpeakerPtr enrollSpeaker(std::span<const float> samples,
                                     std::optional<double> sourceSampleRate,
                                     std::optional<std::string> name,
                                     bool overwritingAssignedSpeakerName) override;
    std::optional<DiarizerTimelineUpdate> finalizeStream() override;

    const SortformerConfig& config() const noexcept { return config_; }
    // Copies for inspection, taken under the lock. The buffered samples include the 256 before
    // the next frame's centre.
    SortformerStreamingState state() const;
    std::size_t bufferedSamples() const;
    std::int64_t bufferedFeatureFrames() const;
    std::int64_t startFeat() const;

private:
    using Guard = std::lock_guard<std::mutex>;
    static constexpr std::int64_t kLeadingContext = 256;  // half the front end's FFT
    bool streamPending() const;
    void checkModelConfig(const SortformerModels& models) const;
    void attach(SortformerModels models);
    void resetBuffers(bool keepingSpeakers);
    std::vector<float> resampleIfNeeded(std::span<const float> samples,
                                        std::optional<double> sourceSampleRate) const;
    void appendAudio(std::span<const float> samples);
    void preprocessAudio(std::int64_t upTo);
    std::int64_t preprocessTarget() const;
    struct FeatureChunk {
        std::vector<float> features;
        std::int64_t length = 0;
    };
    std::optional<FeatureChunk> nextFeatureChunk();
    // Every chunk ready. A failure part-way hands the chunks already run back through `partial`
    // and is rethrown by the caller after they reach the timeline.
    std::optional<DiarizerChunkResult> processAvailableChunks(std::exception_ptr& failure);
    std::optional<DiarizerTimelineUpdate> applyLocked(std::optional<DiarizerChunkResult> result);
    std::optional<DiarizerTimelineUpdate> processLocked();
    DiarizerTimeline& runWholeRecording(std::span<const float> samples,
                                        std::optional<bool> keepingSpeakers,
                                        bool finalizeOnCompletion, const Progress& progress);
    void clearStreamBuffers();

    mutable std::mutex lock_;
    DiarizerTimeline timeline_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    std::int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    const SortformerConfig config_;
    AppLogger logger_;
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    AudioMelSpectrogram melSpectrogram_;
    std::vector<float> audioBuffer_ = std::vector<float>(std::size_t(kLeadingContext), 0.0f);
    float lastAudioSample_ = 0;
    std::vector<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
    std::int64_t diarizerChunkIndex_ = 0;
    std::stop_token stop_;
};

}  // namespace murmeltide
