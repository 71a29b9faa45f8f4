#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/diarization/DiarizationResult.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/ANEMemoryOptimizer.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// The chunk diarizer's model pair: "pyannote_segmentation.mlmodelc" ("audio" [1, 1, 160000] ->
// "segments" [1, F, 7]) and "wespeaker_v2.mlmodelc" ("waveform" [3, 160000], "mask" [3, F] ->
// "embedding" [3, 256]).
struct DiarizerModels {
    std::shared_ptr<MLModel> segmentationModel;
    std::shared_ptr<MLModel> embeddingModel;
    double compilationDuration = 0;  // seconds

    // The pair of the repository's folder ("speaker-diarization") as it lies: nothing is
    // fetched.
    static DiarizerModels load(const std::filesystem::path& folder,
                               const std::optional<MLModelConfiguration>& configuration = {});
    // From the hub's cache, downloading on demand (after a failed load the hub deletes what it
    // delivered and fetches it once more, except offline or cancelled). `folder` ends in
    // "speaker-diarization"; the library's models folder holds it when none is given.
    static DiarizerModels downloadAndLoad(
        const std::optional<std::filesystem::path>& folder = {},
        const std::optional<MLModelConfiguration>& configuration = {},
        const ModelHub::ProgressHandler& progress = {}, std::stop_token stop = {});
    // All units; cpuAndNeuralEngine when the environment has "CI" (any value). Every model runs
    // on this computer's processor either way; the units are kept for the stored settings.
    static MLModelConfiguration defaultConfiguration();
    static const std::set<std::string>& requiredModels();
};

// Three local speakers' activity per frame of one 10 s window.
class SegmentationProcessor {
public:
    static constexpr std::int64_t classes = 7;
    using Activity = std::vector<std::vector<std::vector<float>>>;  // batch x frame x speaker

    // Throws DiarizerError processingFailed for a missing, too short or wider than seven-class
    // "segments" output.
    Activity getSegments(std::span<const float> audio, const MLModel& model,
                         std::int64_t windowSamples = 160000) const;
    static std::vector<std::vector<std::vector<float>>> readSegmentsOutput(
        const MLMultiArray& output);
    Activity decodePowerset(const std::vector<std::vector<std::vector<float>>>& scores) const;

private:
    AppLogger logger_{"Segmentation"};
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_ = std::make_shared<ANEMemoryOptimizer>();
};

namespace AudioValidation {
AudioValidationResult validateAudio(std::span<const float> samples);
float calculateRMS(std::span<const float> samples);
bool validateEmbedding(const std::vector<float>& embedding);
}  // namespace AudioValidation

// One 256-value embedding per local speaker's mask over one chunk.
class EmbeddingExtractor {
public:
    explicit EmbeddingExtractor(std::shared_ptr<MLModel> wespeakerModel);

    // Masks share the length F of the first; another length is refused with processingFailed.
    // A mask whose activity is below `minActivityThreshold` gives 256 zeros without a prediction.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold) const;
    // The 256 values from element index x 256 (zeros where the array ends before them).
    std::vector<float> extractEmbeddingRow(const MLMultiArrayPtr& output, std::int64_t index) const;

private:
    std::shared_ptr<MLModel> wespeakerModel_;
    AppLogger logger_{"EmbeddingExtractor"};
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_ = std::make_shared<ANEMemoryOptimizer>();
};

}  // namespace murmeltide
