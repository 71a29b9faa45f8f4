#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide::tts {

// Where the engine's files live and how missing ones are fetched: the models in "styletts2"
// and the G2P files in "kokoro" below the models folder (the caller's, or the synthesis
// cache's "Models"), the lexicon always in the default folder's "kokoro". Present files are
// never checked again or replaced. Failures of the hub become downloadFailed.
namespace StyleTTS2ResourceDownloader {
std::filesystem::path defaultModelsDirectory();
// The "styletts2" folder holding the eight base models.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                   const ModelHub::ProgressHandler& progressHandler = {});
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory,
                     const ModelHub::ProgressHandler& progressHandler = {});
// The folder holding "us_lexicon_cache.json".
std::filesystem::path ensureLexiconCache();
// Both models of a bucket into `directory`; noBucketAvailable for a length without a set.
void ensureBucketModels(int bucket, const std::filesystem::path& directory);
}  // namespace StyleTTS2ResourceDownloader

// The engine's compiled models: the eight base models, loaded together, and the BERT and
// sampler models of the 64, 128 and 256 token buckets, fetched and loaded on first need. The
// fields sit behind a mutex that is let go around downloads and loads; models are shared, so
// unload() frees nothing a running prediction holds.
class StyleTTS2ModelStore {
public:
    StyleTTS2ModelStore(std::optional<std::filesystem::path> directory,
                        MLComputeUnits computeUnits);

    // Fetches what is missing and loads the base models; does nothing once the text encoder is
    // loaded. A failing model leaves the ones before it loaded.
    void loadIfNeeded();

    MLModelPtr textEncoder() const;
    MLModelPtr bert() const;
    MLModelPtr refEncoder() const;
    MLModelPtr fusedDiffusionSampler() const;
    MLModelPtr durationPredictor() const;
    MLModelPtr fusedF0nHarSource() const;
    MLModelPtr decoderPre() const;
    MLModelPtr decoderUpsample() const;

    // Up to 57 tokens the base model, else the first bucket that holds the count.
    MLModelPtr bertModel(std::int64_t tokenCount);
    MLModelPtr samplerModel(std::int64_t tokenCount);
    static void validateTokenCount(std::int64_t tokenCount);
    // The bucket length for a count above 57; noBucketAvailable beyond 256.
    static int bucketFor(std::int64_t tokenCount);

    std::filesystem::path repositoryDirectory() const;
    void unload();

    // The units a model is loaded with: cpuOnly for every model when the store's are cpuOnly.
    MLComputeUnits unitsFor(const std::string& fileName) const;
    MLComputeUnits computeUnits() const noexcept { return computeUnits_; }

private:
    enum Base {
        textEncoderIndex,
        bertIndex,
        refEncoderIndex,
        samplerIndex,
        durationIndex,
        f0nIndex,
        decoderPreIndex,
        decoderUpsampleIndex,
        baseCount
    };
    MLModelPtr base(Base which) const;
    MLModelPtr bucketModel(std::int64_t tokenCount, bool sampler);
    MLModelPtr loadModel(const std::filesystem::path& folder, const std::string& fileName) const;

    AppLogger logger_{"StyleTTS2ModelStore"};
    mutable std::mutex mutex_;
    // Held across a bucket's fetch and load, so that one download serves concurrent requests.
    std::mutex bucketMutex_;
    MLModelPtr models_[baseCount];
    std::map<int, MLModelPtr> bucketBertModels_;
    std::map<int, MLModelPtr> bucketSamplerModels_;
    std::optional<std::filesystem::path> repoDirectory_;
    const std::optional<std::filesystem::path> directory_;
    const MLComputeUnits computeUnits_;
};

}  // namespace murmeltide::tts
