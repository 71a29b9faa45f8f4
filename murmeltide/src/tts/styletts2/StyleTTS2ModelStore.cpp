/*
 * Finds, downloads and loads the StyleTTS2 models. The free functions check the disk first and go
 * to the hub just for what is absent, while the store turns files into loaded models and hands out
 * pointers to them. loadIfNeeded has to succeed before the accessors are used, since it records
 * the repository folder and fills the base slots; larger token buckets are fetched on first use.
 * mutex_ guards the pointers, maps and folder for short moments, and bucketMutex_ is held through
 * a whole bucket fetch.
 */
#include "murmeltide/tts/styletts2/StyleTTS2ModelStore.hpp"

#include <chrono>
#include <cstdio>

#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/AssetDownloader.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/hub/ModelRegistry.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/tts/frontend/LexiconAssetCache.hpp"
#include "murmeltide/tts/frontend/TtsSettings.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Constants.hpp"

namespace murmeltide::tts {

namespace fs = std::filesystem;
namespace names = ModelNames::StyleTTS2;

namespace StyleTTS2ResourceDownloader {

namespace {

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
const AppLogger& logger() {
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}

fs::path baseFolder(const std::optional<fs::path>& directory) {
    return directory ? *directory : defaultModelsDirectory();
}

bool allPresent(const fs::path& folder, const NameSet& files) {
    return ModelHub::missingModels(folder, files).empty();
}

}  // namespace

// The folder is created here, so callers can write into the result at once.
fs::path defaultModelsDirectory() {
    const fs::path folder = TtsCacheDirectory::baseDirectory() / "Models";
    createFolders(folder);
    return folder;
}

// The argument is the parent of the repository folder, while the result is the repository folder
// itself. If nothing is missing, no download is started. Standard exceptions from the download are
// rethrown as downloadFailed, so callers have one error type to handle.
fs::path ensureModels(const std::optional<fs::path>& directory,
                      const ModelHub::ProgressHandler& progressHandler) {
    const fs::path base = baseFolder(directory);
    const fs::path target = base / repo::folderName(Repo::styletts2);
    if (allPresent(target, names::requiredModels())) {
        logger().info("StyleTTS2 default models found in cache at " + target.string());
        return target;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::styletts2, base, std::nullopt, {}, progressHandler);
    } catch (const std::exception& e) {
        throw StyleTTS2Error::downloadFailed(e.what());
    }
    return target;
}

// These assets go into the kokoro folder, a sibling of the StyleTTS2 one under the same base. The
// message prefix tells a failure here from one in ensureModels.
void ensureG2PAssets(const std::optional<fs::path>& directory,
                     const ModelHub::ProgressHandler& progressHandler) {
    const fs::path base = baseFolder(directory);
    if (allPresent(base / repo::folderName(Repo::kokoro), ModelNames::requiredModels(Repo::kokoro)))
        return;
    logger().info("Downloading kokoro G2P model assets (g2p-only variant) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::kokoro, base, std::string("g2p-only"), {}, progressHandler);
    } catch (const std::exception& e) {
        throw StyleTTS2Error::downloadFailed(std::string("kokoro G2P assets: ") + e.what());
    }
}

// Takes no directory: the lexicon goes under the default models folder even if the models
// themselves live elsewhere. The result is the folder, not the file.
fs::path ensureLexiconCache() {
    const fs::path folder = defaultModelsDirectory() / repo::folderName(Repo::kokoro);
    createFolders(folder);
    const fs::path destination = folder / LexiconAssetCache::kFileName;
    // This test precedes the offline check, so a file already on disk satisfies the call without a
    // network.
    if (fs::exists(destination))
        return folder;
    const std::string name = LexiconAssetCache::kFileName;
    // The offline error is thrown inside the try on purpose of the flow below: the caller receives
    // it as downloadFailed, with the file name in front.
    try {
        // Offline means no hub request at all, this single file included.
        if (ModelHub::offlineMode())
            throw DownloadError::networkDisabled("download(kokoro/" + name + ")");
        const AssetDownloader::Descriptor descriptor{
            name, ModelRegistry::resolveModel(repo::remotePath(Repo::kokoro), name), destination,
            true, AssetDownloader::TransferMode{}};
        AssetDownloader::ensure(descriptor, ModelHub::session(), logger());
    } catch (const std::exception& e) {
        throw StyleTTS2Error::downloadFailed(name + ": " + e.what());
    }
    return folder;
}

// Here directory is the repository folder itself, unlike the base that ensureModels takes. An
// empty file set means the bucket is unknown, which is reported before anything is requested.
// Files are fetched one at a time, so the error can name the bundle that failed, and a later call
// asks just for those still missing.
void ensureBucketModels(int bucket, const fs::path& directory) {
    const NameSet files = names::bucketModels(bucket);
    if (files.empty())
        throw StyleTTS2Error::noBucketAvailable(bucket);
    const std::vector<std::string> missing = ModelHub::missingModels(directory, files);
    if (missing.empty())
        return;
    const std::string length = std::to_string(bucket);
    logger().info("Fetching StyleTTS2 bucket T=" + length + " (" + std::to_string(missing.size()) +
                  " bundles)");
    for (const std::string& file : missing) {
        try {
            ModelHub::download(Repo::styletts2, file, directory);
        } catch (const std::exception& e) {
            throw StyleTTS2Error::downloadFailed("bucket T=" + length + " bundle " + file +
                                                 " \u2014 " + e.what());
        }
    }
}

}  // namespace StyleTTS2ResourceDownloader

namespace {

// The order must match the Base indices: loadIfNeeded stores entry i in models_[i], and base()
// looks it up by enum value. Reordering one side alone would hand out the wrong model without an
// error.
constexpr std::string_view kBaseFiles[] = {
    names::textEncoderFile,       names::bertFile,
    names::refEncoderFile,        names::fusedDiffusionSamplerFile,
    names::durationPredictorFile, names::fusedF0nHarSourceFile,
    names::decoderPreFile,        names::decoderUpsampleFile};

}  // namespace

StyleTTS2ModelStore::StyleTTS2ModelStore(std::optional<fs::path> directory,
                                         MLComputeUnits computeUnits)
    : directory_(std::move(directory)), computeUnits_(computeUnits) {}

// A cpuOnly setting overrides everything. With any other setting the file name alone decides, so a
// renamed file silently falls through to the last return.
MLComputeUnits StyleTTS2ModelStore::unitsFor(const std::string& fileName) const {
    if (computeUnits_ == MLComputeUnits::cpuOnly)
        return MLComputeUnits::cpuOnly;
    if (fileName == names::refEncoderFile)
        return MLComputeUnits::cpuAndGPU;
    if (fileName == names::decoderPreFile)
        return MLComputeUnits::cpuAndNeuralEngine;
    if (fileName == names::textEncoderFile || fileName == names::durationPredictorFile ||
        fileName == names::fusedF0nHarSourceFile || fileName == names::decoderUpsampleFile)
        return MLComputeUnits::cpuOnly;
    return MLComputeUnits::all;  // BERT and the sampler, base and buckets
}

MLModelPtr StyleTTS2ModelStore::loadModel(const fs::path& folder,
                                          const std::string& fileName) const {
    const fs::path path = folder / fileName;
    // The error_code form of exists does not throw on a file system error; it returns false, and
    // the caller sees modelFileNotFound. A file that exists but fails to load becomes
    // corruptedModel instead.
    std::error_code ec;
    if (!fs::exists(path, ec))
        throw StyleTTS2Error::modelFileNotFound(fileName);
    MLModelConfiguration configuration;
    configuration.computeUnits = unitsFor(fileName);
    MLModelPtr model;
    try {
        model = MLModel::load(path, configuration);
    } catch (const std::exception& e) {
        throw StyleTTS2Error::corruptedModel(fileName, e.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

void StyleTTS2ModelStore::loadIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        if (models_[textEncoderIndex])
            return;
    }
    // mutex_ is free during the download and the loads below, so accessors on other threads fail
    // fast with notInitialized rather than block for the whole time.
    const fs::path folder = StyleTTS2ResourceDownloader::ensureModels(directory_);
    {
        // The folder is recorded before any model loads; bucketModel and repositoryDirectory
        // depend on it.
        std::lock_guard lock(mutex_);
        repoDirectory_ = folder;
    }
    logger_.info("Loading StyleTTS2 TorchScript models from " + folder.string() + "\u2026");
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < baseCount; ++i) {
        MLModelPtr model = loadModel(folder, std::string(kBaseFiles[i]));
        // The slow load is already done, and the lock covers just the pointer store. Models
        // therefore become available one by one, not all together.
        std::lock_guard lock(mutex_);
        models_[i] = std::move(model);
    }
    char seconds[32];
    std::snprintf(
        seconds, sizeof seconds, "%.2f",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    logger_.info(std::string("StyleTTS2 default models loaded in ") + seconds + "s");
}

// Returns a copy of the pointer made under the lock, so unload can clear the slot without touching
// the copy a caller holds.
MLModelPtr StyleTTS2ModelStore::base(Base which) const {
    std::lock_guard lock(mutex_);
    if (!models_[which])
        throw StyleTTS2Error::notInitialized();
    return models_[which];
}

MLModelPtr StyleTTS2ModelStore::textEncoder() const {
    return base(textEncoderIndex);
}
MLModelPtr StyleTTS2ModelStore::bert() const {
    return base(bertIndex);
}
MLModelPtr StyleTTS2ModelStore::refEncoder() const {
    return base(refEncoderIndex);
}
MLModelPtr StyleTTS2ModelStore::fusedDiffusionSampler() const {
    return base(samplerIndex);
}
MLModelPtr StyleTTS2ModelStore::durationPredictor() const {
    return base(durationIndex);
}
MLModelPtr StyleTTS2ModelStore::fusedF0nHarSource() const {
    return base(f0nIndex);
}
MLModelPtr StyleTTS2ModelStore::decoderPre() const {
    return base(decoderPreIndex);
}
MLModelPtr StyleTTS2ModelStore::decoderUpsample() const {
    return base(decoderUpsampleIndex);
}

// Takes the first bucket that can hold the count, which is the tightest fit only while
// tokenBuckets is in ascending order. With buckets 64 and 128, a count of 64 would give 64 and 65
// would give 128. A count above the last bucket throws.
int StyleTTS2ModelStore::bucketFor(std::int64_t tokenCount) {
    for (int bucket : StyleTTS2Constants::tokenBuckets)
        if (bucket >= tokenCount)
            return bucket;
    throw StyleTTS2Error::noBucketAvailable(tokenCount);
}

// Called for its exception alone; the chosen bucket is dropped.
void StyleTTS2ModelStore::validateTokenCount(std::int64_t tokenCount) {
    bucketFor(tokenCount);
}

MLModelPtr StyleTTS2ModelStore::bertModel(std::int64_t tokenCount) {
    return bucketModel(tokenCount, false);
}
MLModelPtr StyleTTS2ModelStore::samplerModel(std::int64_t tokenCount) {
    return bucketModel(tokenCount, true);
}

// Counts up to baseTokenLength use the base model and never touch the bucket maps.
MLModelPtr StyleTTS2ModelStore::bucketModel(std::int64_t tokenCount, bool sampler) {
    if (tokenCount <= StyleTTS2Constants::baseTokenLength)
        return base(sampler ? samplerIndex : bertIndex);
    const int bucket = bucketFor(tokenCount);
    // Held through lookup, download and load, so a second caller waits and then finds the model in
    // the map instead of fetching it again. The order is bucketMutex_ first, then mutex_; taking
    // them the other way round elsewhere could deadlock.
    std::lock_guard fetching(bucketMutex_);
    fs::path folder;
    {
        // This scope ends before the download, which leaves the other accessors usable while a
        // bucket is fetched.
        std::lock_guard lock(mutex_);
        auto& loaded = sampler ? bucketSamplerModels_ : bucketBertModels_;
        if (const auto it = loaded.find(bucket); it != loaded.end())
            return it->second;
        if (!repoDirectory_)
            throw StyleTTS2Error::notInitialized();
        folder = *repoDirectory_;
    }
    // The files are requested per bucket, not per model kind, so the BERT and sampler calls for
    // one bucket share this step but keep separate maps.
    StyleTTS2ResourceDownloader::ensureBucketModels(bucket, folder);
    const std::string n = std::to_string(bucket);
    MLModelPtr model =
        loadModel(folder, sampler ? "fused_diffusion_sampler_fp16_t" + n + ".mlmodelc"
                                  : "bert_fp16_t" + n + ".mlmodelc");
    std::lock_guard lock(mutex_);
    (sampler ? bucketSamplerModels_ : bucketBertModels_)[bucket] = model;
    return model;
}

fs::path StyleTTS2ModelStore::repositoryDirectory() const {
    std::lock_guard lock(mutex_);
    if (!repoDirectory_)
        throw StyleTTS2Error::notInitialized();
    return *repoDirectory_;
}

// repoDirectory_ is kept, so repositoryDirectory and bucketModel for larger counts go on working,
// while base models throw until loadIfNeeded fills the slots again.
void StyleTTS2ModelStore::unload() {
    std::lock_guard lock(mutex_);
    for (MLModelPtr& m : models_)
        m.reset();
    bucketBertModels_.clear();
    bucketSamplerModels_.clear();
}

}  // namespace murmeltide::tts
