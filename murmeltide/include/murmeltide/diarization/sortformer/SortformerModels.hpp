#pragma once

// The streaming Sortformer network (pre-encoder, encoder and speaker head in one model) with the
// six input arrays every streaming step reuses, the compute-unit rule for its variants and the
// streaming geometry its metadata carries.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "murmeltide/diarization/sortformer/SortformerConfig.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/ANEMemoryOptimizer.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

struct SortformerModels {
    struct EmbeddedConfig {
        std::int64_t chunkLen = 0;
        std::int64_t chunkLeftContext = 0;
        std::int64_t chunkRightContext = 0;
        std::int64_t fifoLen = 0;
        std::int64_t spkcacheLen = 0;
        bool operator==(const EmbeddedConfig&) const = default;
    };

    struct MainModelOutput {
        std::vector<float> predictions;      // row-major, every value of the prediction output
        std::vector<float> chunkEmbeddings;  // row-major, every value of the embedding output
        std::int64_t chunkLength = 0;        // valid embedding rows of the chunk
    };

    // One streaming step's outputs read where the model left them, valid while `result` lives:
    // a chunk's outputs are tens of kilobytes, and copying them out on every chunk pushes the
    // model's own working set out of the cache before the next step.
    struct MainModelStep {
        std::span<const float> predictions;
        std::span<const float> chunkEmbeddings;
        std::int64_t chunkLength = 0;
        MLFeatureProviderPtr result;
        std::vector<float> copied[2];  // outputs that came back other than dense float32

        MainModelStep() = default;
        MainModelStep(MainModelStep&&) = default;
        MainModelStep& operator=(MainModelStep&&) = default;
        // A copy's spans would still point into the original's copied outputs.
        MainModelStep(const MainModelStep&) = delete;
        MainModelStep& operator=(const MainModelStep&) = delete;
    };

    MLModelPtr mainModel;
    double compilationDuration = 0;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    MLMultiArrayPtr chunkArray;
    MLMultiArrayPtr chunkLengthArray;
    MLMultiArrayPtr fifoArray;
    MLMultiArrayPtr fifoLengthArray;
    MLMultiArrayPtr spkcacheArray;
    MLMultiArrayPtr spkcacheLengthArray;
    // The six arrays under their input names, made once: every step refills the same arrays.
    std::shared_ptr<const MLDictionaryFeatureProvider> mainInput;

    // Allocates the input arrays for `config`'s shapes around a loaded model.
    SortformerModels(const SortformerConfig& config, MLModelPtr mainModel,
                     double compilationDuration);

    // From the hub into the cache below `cacheDirectory` (the default models folder when absent),
    // with one re-download after a failed first load unless offline or cancelled.
    static SortformerModels downloadAndLoad(
        const SortformerConfig& config,
        const std::optional<std::filesystem::path>& cacheDirectory = {},
        std::optional<MLComputeUnits> computeUnits = {},
        const ModelHub::ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // The model of `config`'s variant from the repository's folder ("sortformer") as it lies,
    // at its place in the hub's layout (v3/fp16/Sortformer_v2.1.mlmodelc for the default): a
    // compiled folder is loaded as it is, a package of the same name compiled first. Nothing is
    // fetched.
    static SortformerModels load(const std::filesystem::path& folder,
                                 const SortformerConfig& config,
                                 std::optional<MLComputeUnits> computeUnits = {});

    // One streaming step. Sources longer than their arrays are cut, shorter ones zero-padded.
    // `spkcacheInPlace` says the cache is the very one the previous step copied (no state update
    // has moved rows into it or compressed it since): the cache array is left as it is, sparing
    // the step its largest copy on the chunks between cache updates. `fifoRowsInPlace` leading
    // FIFO rows are those the previous step copied (the FIFO only grew since): only the rows
    // after them are copied.
    MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                 std::span<const float> spkcache, std::int64_t spkcacheLength,
                                 std::span<const float> fifo, std::int64_t fifoLength,
                                 bool spkcacheInPlace = false,
                                 std::int64_t fifoRowsInPlace = 0) const;
    // The same step with the outputs left in place. A full cache is handed to the model where
    // `spkcache` lies (no copy into the cache array), so `spkcache` must stay unchanged until
    // the step returns.
    MainModelStep step(std::span<const float> chunk, std::int64_t chunkLength,
                       std::span<const float> spkcache, std::int64_t spkcacheLength,
                       std::span<const float> fifo, std::int64_t fifoLength,
                       bool spkcacheInPlace = false, std::int64_t fifoRowsInPlace = 0) const;

    std::optional<EmbeddedConfig> embeddedConfig() const;
    // The five sizes from creator-defined metadata; nothing when one is missing or no plain
    // decimal integer.
    static std::optional<EmbeddedConfig> parseEmbeddedConfig(
        const std::map<std::string, std::string>& metadata);

    // Large fp16 high-context heads run on the CPU alone on hosts with under 8 GiB.
    static MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
    static MLModelConfiguration defaultConfiguration();

private:
    struct CacheViews;
    // Inputs whose cache is a full cache where it lies, by its memory (a stream's cache stays in
    // one buffer unless it outgrows its room), and whether the cache array still holds the cache
    // last copied into it.
    std::shared_ptr<CacheViews> cacheViews_;
};

}  // namespace murmeltide
