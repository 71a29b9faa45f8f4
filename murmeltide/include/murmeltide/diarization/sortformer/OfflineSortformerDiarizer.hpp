#pragma once

// Whole recordings through the offline Sortformer model: one log-mel matrix, overlapping windows
// of 384 output frames, each window's speaker columns realigned with what earlier windows wrote,
// overlaps averaged, and the matrix handed to a new timeline.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "murmeltide/audio/AudioMelSpectrogram.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/diarization/sortformer/SortformerConfig.hpp"
#include "murmeltide/diarization/timeline/DiarizerTimeline.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/ANEMemoryOptimizer.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

struct OfflineSortformerConfig {
    ModelNames::Sortformer::ModelPrecision precision = ModelNames::Sortformer::ModelPrecision::fp16;
    static constexpr std::int64_t windowOutputFrames = 384;
    static constexpr std::int64_t subsamplingFactor = 8;
    static constexpr std::int64_t numSpeakers = 4;
    static constexpr std::int64_t melFeatures = 128;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t melWindow = 400;
    static constexpr std::int64_t melStride = 160;
    std::int64_t overlapOutputFrames = 100;

    static float frameDurationSeconds() {
        return float(melStride) * float(subsamplingFactor) / float(sampleRate);
    }
    static constexpr std::int64_t windowMelFrames() {
        return windowOutputFrames * subsamplingFactor;
    }
};

struct OfflineSortformerModels {
    MLModelPtr mainModel;
    double compilationDuration = 0;
    OfflineSortformerConfig config;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    MLMultiArrayPtr melArray;        // "mel" [1, 128, 3072], bin-major
    MLMultiArrayPtr melLengthArray;  // "mel_length" [1]

    OfflineSortformerModels(OfflineSortformerConfig config, MLModelPtr mainModel,
                            double compilationDuration);

    // The offline model of the configuration's precision from the repository's folder
    // ("sortformer") as it lies (v3/fp16/SortformerOffline_v2.1.mlmodelc for fp16): a compiled
    // folder is loaded as it is, a package of the same name compiled first. Nothing is fetched.
    static OfflineSortformerModels load(const std::filesystem::path& folder,
                                        const OfflineSortformerConfig& config,
                                        MLComputeUnits computeUnits);
    static OfflineSortformerModels downloadAndLoad(
        const OfflineSortformerConfig& config,
        const std::optional<std::filesystem::path>& cacheDirectory, MLComputeUnits computeUnits,
        const ModelHub::ProgressHandler& progressHandler = {});

    // One window of frame-major log-mel frames (at most 3072 used); every "speaker_preds" value.
    std::vector<float> predict(std::span<const float> mel, std::int64_t melFrameCount) const;
};

class OfflineSortformerDiarizer {
public:
    // Without a timeline configuration: 4 speakers of 0.08 s frames, thresholds 0.5, no padding.
    explicit OfflineSortformerDiarizer(
        OfflineSortformerConfig config = {},
        std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    const OfflineSortformerConfig& config() const noexcept { return config_; }
    const DiarizerTimelineConfig& timelineConfig() const noexcept { return timelineConfig_; }
    bool isAvailable() const;

    // The set made with this diarizer's configuration (OfflineSortformerModels::load or
    // downloadAndLoad with config()).
    void loadModels(OfflineSortformerModels models);
    void initialize(OfflineSortformerModels models) { loadModels(std::move(models)); }
    // The model of this configuration from the repository's folder as it lies.
    void initialize(const std::filesystem::path& folder, MLComputeUnits computeUnits);
    // The model of this configuration from the default models folder, fetched where missing.
    void initialize(MLComputeUnits computeUnits,
                    const ModelHub::ProgressHandler& progressHandler = {});

    std::unique_ptr<DiarizerTimeline> process(std::span<const float> samples,
                                              std::optional<double> sampleRate = std::nullopt);
    std::unique_ptr<DiarizerTimeline> process(const std::filesystem::path& audioFile);

    // P with P[new column] = stored column, maximising the overlap's agreement; ties keep the
    // earliest permutation in swap order, the identity first.
    static std::vector<std::int64_t> bestSpeakerPermutation(std::span<const float> previous,
                                                            std::span<const float> current,
                                                            std::int64_t frameCount,
                                                            std::int64_t numSpeakers);

private:
    // The recording's centred log-mel frames (frame-major); a long one framed in stretches side
    // by side.
    AudioMelSpectrogram::FlatResult features(std::span<const float> samples);

    OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    AppLogger logger_;
    mutable std::mutex lock_;
    AudioMelSpectrogram melSpectrogram_;
    std::optional<OfflineSortformerModels> models_;
};

}  // namespace murmeltide
