/*
 * Finds or downloads the model files and holds the loaded models for the synthesizer. The
 * downloader functions check the cache folder first and go to the hub only for what is absent.
 * load then reads the configuration and the models one by one, while a bucketed vector estimator
 * is loaded on demand by vectorEstimator. Shared state sits behind mutex_, which is not held
 * during file or model loading. Instead, a generation counter raised by unload tells a load in
 * progress that its results must no longer be stored. The accessors for models and folder throw
 * until load has supplied the value.
 */
#include "murmeltide/tts/supertonic/Supertonic3ModelStore.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"
#include "murmeltide/tts/frontend/TtsSettings.hpp"

namespace murmeltide::tts {

namespace fs = std::filesystem;

// ---- downloader ------------------------------------------------------------------------------

namespace {

const AppLogger& downloaderLogger() {
    static const AppLogger logger("Supertonic3ResourceDownloader");
    return logger;
}

// Works out the path only; nothing below the models folder is created or downloaded here.
fs::path modelFolder(const std::optional<fs::path>& directory) {
    const fs::path models =
        directory ? *directory : Supertonic3ResourceDownloader::defaultDirectory();
    return models / repo::folderName(Repo::supertonic3);
}

}  // namespace

namespace Supertonic3ResourceDownloader {

fs::path defaultDirectory() {
    // The folder is created on each call if needed, so callers can rely on a path that exists.
    const fs::path models = TtsCacheDirectory::baseDirectory() / "Models";
    createFolders(models);
    return models;
}

// Returns the repo folder with the files the given variant requires. The list is not checked again
// after a download; a file that is still absent shows up later in loadModel as modelFileNotFound.
fs::path ensureModels(const std::optional<fs::path>& directory,
                      const std::optional<std::string>& variant, const ProgressHandler& progress) {
    const fs::path models = directory ? *directory : defaultDirectory();
    const fs::path folder = models / repo::folderName(Repo::supertonic3);
    // Presence is enough: an empty file counts, nothing is hashed.
    bool cached = true;
    for (const std::string& name : ModelNames::Supertonic3::requiredFiles(variant)) {
        std::error_code error;
        // The error_code overload does not throw, so a path that cannot be examined counts as
        // absent and leads to a download. After the first absent file the others are no longer
        // looked up.
        cached = cached && fs::exists(folder / name, error);
    }
    if (cached) {
        downloaderLogger().info("Supertonic-3 assets found in cache at " + folder.string());
        return folder;
    }
    downloaderLogger().info("Downloading Supertonic-3 model assets from HuggingFace\u2026");
    try {
        // This call is given the parent models folder, while the voice download below is given the
        // repo folder itself.
        ModelHub::download(Repo::supertonic3, models, variant, {}, progress);
    } catch (const CancellationError&) {
        // Cancellation is passed on as it is, so that callers can tell a stopped download from a
        // failed one, which becomes downloadFailed.
        throw;
    } catch (const std::exception& e) {
        throw Supertonic3Error::downloadFailed(e.what());
    }
    return folder;
}

// Fetches one voice style file on first use and returns its path; later calls find it in the cache
// and need no network.
fs::path ensureVoiceStyle(Supertonic3Voice voice, const std::optional<fs::path>& directory,
                          const ProgressHandler& progress) {
    const fs::path folder = modelFolder(directory);
    const std::string name{supertonic3Voice::rawValue(voice)};
    const std::string relative = supertonic3Voice::stylePath(voice);
    const fs::path file = folder / relative;
    std::error_code error;
    if (fs::exists(file, error)) {
        downloaderLogger().info("Supertonic-3 voice " + name + " found in cache");
        return file;
    }
    downloaderLogger().info("Downloading Supertonic-3 voice " + name + " from HuggingFace\u2026");
    try {
        // The predicate is true for every path except the wanted style, so it names what to leave
        // out of the voice_styles folder.
        ModelHub::download(Repo::supertonic3, "voice_styles", folder, progress,
                           [&](const std::string& path) { return path != relative; });
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        throw Supertonic3Error::downloadFailed("voice " + name + ": " + e.what());
    }
    // The filter may have matched nothing, in which case the download can finish without
    // delivering the file. Checking here gives a clear error before the path is handed to the
    // style loader.
    if (!fs::exists(file, error))
        throw Supertonic3Error::downloadFailed("voice " + name + " missing after download");
    return file;
}

Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                     const std::optional<fs::path>& directory,
                                     const ProgressHandler& progress) {
    return Supertonic3VoiceStyle::load(ensureVoiceStyle(voice, directory, progress));
}

}  // namespace Supertonic3ResourceDownloader

// ---- store -----------------------------------------------------------------------------------

Supertonic3ModelStore::Supertonic3ModelStore(std::optional<fs::path> directory,
                                             MLComputeUnits computeUnits,
                                             Supertonic3VectorEstimator vectorEstimator)
    : directory_(std::move(directory)), computeUnits_(computeUnits), veOption_(vectorEstimator) {}

// A cpuOnly setting always wins over the estimator's preferred units. With cpuOnly the result is
// cpuOnly; with any other setting it is the argument, such as cpuAndGPU for the dynamic kind.
MLComputeUnits Supertonic3ModelStore::estimatorUnits(MLComputeUnits whenNotCpuOnly) const noexcept {
    return computeUnits_ == MLComputeUnits::cpuOnly ? MLComputeUnits::cpuOnly : whenNotCpuOnly;
}

// Separates two failures: a file that is not there gives modelFileNotFound, and any exception
// while loading an existing one gives corruptedModel with the cause attached.
MLModelPtr Supertonic3ModelStore::loadModel(const fs::path& folder, const std::string& name,
                                            const MLModelConfiguration& configuration) const {
    const fs::path file = folder / name;
    std::error_code error;
    if (!fs::exists(file, error))
        throw Supertonic3Error::modelFileNotFound(name);
    MLModelPtr model;
    try {
        model = MLModel::load(file, configuration);
    } catch (const std::exception& e) {
        throw Supertonic3Error::corruptedModel(name, e.what());
    }
    logger_.info("Loaded " + name);
    logger_.debug(name + " asked for " + toString(configuration.computeUnits) + ", runs on " +
                  toString(model->effectiveComputeUnits()));
    return model;
}

void Supertonic3ModelStore::load() {
    std::uint64_t generation;
    {
        std::unique_lock lock(mutex_);
        // Concurrent callers queue here, then test the text encoder again, so a load that has just
        // finished is not repeated.
        loadDone_.wait(lock, [&] { return !loading_; });
        if (textEncoderModel_)
            return;
        loading_ = true;
        // Remembered under the same lock that sets loading_. If unload runs at any later moment,
        // the counter differs and keep discards what this load produces.
        generation = generation_;
    }
    // Resets loading_ and wakes the waiters when load returns or throws, so a failure cannot block
    // the next caller.
    struct Finish {
        Supertonic3ModelStore& self;
        ~Finish() {
            std::lock_guard lock(self.mutex_);
            self.loading_ = false;
            self.loadDone_.notify_all();
        }
    } finish{*this};

    const fs::path folder =
        Supertonic3ResourceDownloader::ensureModels(directory_, veOption_.downloadVariant());
    // Each result is stored the moment it exists, unless an unload came in between.
    auto keep = [&](auto apply) {
        // The generation test and the assignment share one lock. An unload therefore falls either
        // before the test, and nothing is stored, or after the assignment, and the model is
        // cleared again.
        std::lock_guard lock(mutex_);
        if (generation == generation_)
            apply();
    };
    keep([&] { repoDirectory_ = folder; });

    const fs::path configFile = folder / ModelNames::Supertonic3::configFile;
    std::error_code error;
    // The configuration is optional: if the file is absent or cannot be decoded, config_ keeps its
    // defaults and loading goes on.
    if (fs::exists(configFile, error)) {
        try {
            const Supertonic3Config decoded = Supertonic3Config::decode(readWholeFile(configFile));
            keep([&] { config_ = decoded; });
        } catch (const std::exception& e) {
            logger_.warning(std::string("Failed to decode tts.json (") + e.what() +
                            "); using compile-time defaults");
        }
    }

    using Clock = std::chrono::steady_clock;
    logger_.info("Loading Supertonic-3 TorchScript models from " + folder.string() + "\u2026");
    const auto started = Clock::now();
    const MLModelConfiguration main =
        MLModelConfigurationUtils::defaultConfiguration(computeUnits_);
    namespace S = ModelNames::Supertonic3;
    MLModelPtr model = loadModel(folder, std::string(S::textEncoderFile), main);
    keep([&] { textEncoderModel_ = model; });
    model = loadModel(folder, std::string(S::durationPredictorFile), main);
    keep([&] { durationPredictorModel_ = model; });
    model = loadModel(folder, std::string(S::vocoderFile), main);
    keep([&] { vocoderModel_ = model; });
    using Kind = Supertonic3VectorEstimator::Kind;
    // Bucketed estimators are left out because the right one depends on the latent length, which
    // is known only once a chunk's duration has been predicted.
    if (veOption_.kind != Kind::aneBucketed) {
        // The dynamic kind asks for CPU and GPU unless cpuOnly is set; the remaining kind uses the
        // configured units unchanged.
        const MLComputeUnits units = veOption_.kind == Kind::dynamic
                                         ? estimatorUnits(MLComputeUnits::cpuAndGPU)
                                         : computeUnits_;
        model = loadModel(folder, veOption_.modelFile(),
                          MLModelConfigurationUtils::defaultConfiguration(units));
        keep([&] { vectorEstimatorModel_ = model; });
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  std::chrono::duration<double>(Clock::now() - started).count());
    logger_.info(std::string("Supertonic-3 models loaded in ") + seconds + "s");
}

namespace {
// Returns a copy of a pointer or optional, or throws notInitialized if it is empty. Callers hold
// mutex_ while the copy is made, and their copy keeps the model alive even if unload drops the
// store's own.
template <class Model>
Model present(const Model& model) {
    if (!model)
        throw Supertonic3Error::notInitialized();
    return model;
}
}  // namespace

MLModelPtr Supertonic3ModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    return present(textEncoderModel_);
}
MLModelPtr Supertonic3ModelStore::durationPredictor() const {
    std::lock_guard lock(mutex_);
    return present(durationPredictorModel_);
}
MLModelPtr Supertonic3ModelStore::vocoder() const {
    std::lock_guard lock(mutex_);
    return present(vocoderModel_);
}

// Returns the estimator and the frame count its input must have. Outside bucketed mode that is
// latentLength itself; in bucketed mode it is the bucket size, and the caller pads up to it.
std::pair<MLModelPtr, std::int64_t> Supertonic3ModelStore::vectorEstimator(
    std::int64_t latentLength) {
    if (veOption_.kind != Supertonic3VectorEstimator::Kind::aneBucketed) {
        std::lock_guard lock(mutex_);
        return {present(vectorEstimatorModel_), latentLength};
    }
    const auto& buckets = ModelNames::Supertonic3::aneBuckets;
    std::int64_t bucket = 0;
    // Takes the first bucket that is large enough, which is the smallest fit only while aneBuckets
    // is in ascending order. With buckets of 100 and 200, a length of 120 gives 200. A bucket of 0
    // afterwards means none was large enough.
    for (int b : buckets)
        if (b >= latentLength) {
            bucket = b;
            break;
        }
    if (bucket == 0)
        throw Supertonic3Error::inferenceFailed(
            "vector_estimator",
            "latent length " + std::to_string(latentLength) + " exceeds largest shape bucket " +
                std::to_string(buckets.back()) + "; use a dynamic VectorEstimator");
    // One bucket model is loaded once even when two syntheses need it at the same time.
    std::lock_guard serial(bucketLoad_);
    fs::path folder;
    std::uint64_t generation;
    {
        // bucketLoad_ is taken before mutex_, and this order must be kept. mutex_ is released
        // again before the slow load, so the other accessors are not held up by it.
        std::lock_guard lock(mutex_);
        if (auto it = bucketModels_.find(bucket); it != bucketModels_.end())
            return {it->second, bucket};
        if (!repoDirectory_)
            throw Supertonic3Error::notInitialized();
        folder = *repoDirectory_;
        generation = generation_;
    }
    MLModelPtr model = loadModel(folder, veOption_.modelFile(bucket),
                                 MLModelConfigurationUtils::defaultConfiguration(
                                     estimatorUnits(MLComputeUnits::cpuAndNeuralEngine)));
    std::lock_guard lock(mutex_);
    // If unload came in between, the model is not cached, but this caller still receives it and
    // can use it.
    if (generation == generation_)
        bucketModels_[bucket] = model;
    return {model, bucket};
}

fs::path Supertonic3ModelStore::modelDirectory() const {
    std::lock_guard lock(mutex_);
    return present(repoDirectory_).value();
}

fs::path Supertonic3ModelStore::unicodeIndexerURL() const {
    return modelDirectory() / ModelNames::Supertonic3::unicodeIndexerFile;
}

// Raising the generation in the same locked step as the resets stops a running load from putting
// models back. Folder and configuration stay. A model that a synthesis already holds lives on
// until that pointer is released.
void Supertonic3ModelStore::unload() {
    std::lock_guard lock(mutex_);
    ++generation_;
    textEncoderModel_.reset();
    durationPredictorModel_.reset();
    vocoderModel_.reset();
    vectorEstimatorModel_.reset();
    bucketModels_.clear();
}

// In bucketed mode the estimator is not required, since bucket models are loaded only on request.
bool Supertonic3ModelStore::isLoaded() const {
    std::lock_guard lock(mutex_);
    return textEncoderModel_ && durationPredictorModel_ && vocoderModel_ &&
           (vectorEstimatorModel_ ||
            veOption_.kind == Supertonic3VectorEstimator::Kind::aneBucketed);
}

Supertonic3Config Supertonic3ModelStore::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

std::optional<fs::path> Supertonic3ModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

}  // namespace murmeltide::tts
