#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/tts/supertonic/Supertonic3.hpp"

namespace murmeltide {
struct DownloadProgress;
}

namespace murmeltide::tts {

// Makes the Supertonic-3 files present in "supertonic-3" below the models folder, fetching what
// is missing from "Kestrelhaven/supertonic-3-coreml". A hub failure is downloadFailed.
namespace Supertonic3ResourceDownloader {
using ProgressHandler = std::function<void(const DownloadProgress&)>;
// The synthesis cache's "Models" folder, created when missing.
std::filesystem::path defaultDirectory();
// The model folder, complete for the vector-estimator variant ("ane-int4", "dyn-int8", none).
std::filesystem::path ensureModels(const std::optional<std::filesystem::path>& directory,
                                   const std::optional<std::string>& variant,
                                   const ProgressHandler& progress = {});
// The voice's style file, fetching only that file when it is missing.
std::filesystem::path ensureVoiceStyle(Supertonic3Voice voice,
                                       const std::optional<std::filesystem::path>& directory,
                                       const ProgressHandler& progress = {});
Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                     const std::optional<std::filesystem::path>& directory,
                                     const ProgressHandler& progress = {});
}  // namespace Supertonic3ResourceDownloader

// The loaded models and configuration of one Supertonic-3 set. Thread-safe: the fields sit
// behind a mutex that is let go around downloads and model loading, so `isLoaded` never waits;
// a second `load` waits for the running one and takes its outcome. Models are handed out
// shared, so `unload` never frees one that a prediction holds.
class Supertonic3ModelStore {
public:
    Supertonic3ModelStore(std::optional<std::filesystem::path> directory,
                          MLComputeUnits computeUnits, Supertonic3VectorEstimator vectorEstimator);

    void load();
    MLModelPtr textEncoder() const;
    MLModelPtr durationPredictor() const;
    MLModelPtr vocoder() const;
    // The estimator for a latent of `latentLength` frames and the length it works at: the
    // length itself for the flexible models, the smallest bucket that holds it for the fixed
    // ones (loaded on first need). Above the largest bucket: inferenceFailed.
    std::pair<MLModelPtr, std::int64_t> vectorEstimator(std::int64_t latentLength);
    std::filesystem::path modelDirectory() const;
    std::filesystem::path unicodeIndexerURL() const;
    // Drops the models; the folder and the configuration stay.
    void unload();
    bool isLoaded() const;

    Supertonic3Config config() const;
    std::optional<std::filesystem::path> repoDirectory() const;
    MLComputeUnits computeUnits() const noexcept { return computeUnits_; }
    const Supertonic3VectorEstimator& vectorEstimatorOption() const noexcept { return veOption_; }

    // `folder`/`name` loaded with `configuration`: modelFileNotFound when absent,
    // corruptedModel when the runtime cannot load it.
    MLModelPtr loadModel(const std::filesystem::path& folder, const std::string& name,
                         const MLModelConfiguration& configuration) const;

private:
    MLComputeUnits estimatorUnits(MLComputeUnits whenNotCpuOnly) const noexcept;

    AppLogger logger_{"Supertonic3ModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator veOption_;

    mutable std::mutex mutex_;
    std::condition_variable loadDone_;
    bool loading_ = false;
    // Bumped by unload: a load or bucket load that began before it stores nothing.
    std::uint64_t generation_ = 0;
    std::mutex bucketLoad_;
    std::optional<std::filesystem::path> repoDirectory_;
    MLModelPtr textEncoderModel_;
    MLModelPtr durationPredictorModel_;
    MLModelPtr vocoderModel_;
    MLModelPtr vectorEstimatorModel_;
    std::map<std::int64_t, MLModelPtr> bucketModels_;
    Supertonic3Config config_;
};

}  // namespace murmeltide::tts
