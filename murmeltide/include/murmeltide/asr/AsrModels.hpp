#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

enum class AsrModelVersion { v2, v3, tdtCtc110m, tdtJa };

int decoderLayers(AsrModelVersion version) noexcept;
int blankId(AsrModelVersion version) noexcept;
int encoderHiddenSize(AsrModelVersion version) noexcept;
bool hasFusedEncoder(AsrModelVersion version) noexcept;
// "v2", "v3", "tdtCtc110m", "tdtJa".
std::string toString(AsrModelVersion version);

class AsrModelsError : public MurmeltideError {
public:
    enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };
    static AsrModelsError modelNotFound(const std::string& name,
                                        const std::filesystem::path& location);
    static AsrModelsError downloadFailed(const std::string& message);
    static AsrModelsError loadingFailed(const std::string& message);
    static AsrModelsError modelCompilationFailed(const std::string& message);
    Kind kind() const noexcept { return kind_; }

private:
    AsrModelsError(Kind kind, const std::string& description)
        : MurmeltideError(description), kind_(kind) {}
    Kind kind_;
};

// A loaded token-and-duration transducer model set. Copies share the loaded models.
struct AsrModels {
    MLModelPtr encoder;  // none for tdtCtc110m, whose preprocessor also encodes
    MLModelPtr preprocessor;
    MLModelPtr decoder;
    MLModelPtr joint;
    MLModelPtr ctcHead;
    MLModelConfiguration configuration;
    Vocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    bool usesSplitFrontend() const noexcept { return version != AsrModelVersion::tdtCtc110m; }

    using ProgressHandler = ModelHub::ProgressHandler;

    // Makes sure the version folder holds the version's models and vocabulary (each compiled
    // model checked for its marker, with the hub's second chance for a set it downloaded);
    // returns the folder. Nothing is loaded: the hub client alone does this (AsrModelFiles.cpp),
    // so that a program that only downloads maps no model engine. A stop request ends the
    // transfer at its next block with the hub's cancellation error.
    static std::filesystem::path download(
        const std::optional<std::filesystem::path>& directory = std::nullopt, bool force = false,
        AsrModelVersion version = AsrModelVersion::v3,
        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // The set of the version folder as it lies: nothing is fetched, a missing or broken model is
    // the error.
    static AsrModels load(
        const std::filesystem::path& directory,
        const std::optional<MLModelConfiguration>& configuration = std::nullopt,
        AsrModelVersion version = AsrModelVersion::v3,
        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
        std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt);
    // download, then each model loaded through the hub's loader: one that fails to load is
    // fetched again once when the hub delivered it.
    static AsrModels downloadAndLoad(
        const std::optional<std::filesystem::path>& directory = std::nullopt,
        const std::optional<MLModelConfiguration>& configuration = std::nullopt,
        AsrModelVersion version = AsrModelVersion::v3,
        ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
        std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});

    // Whether the version folder holds the vocabulary and every compiled model with its marker.
    static bool modelsExist(const std::filesystem::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision);
    // Infers the version from the path (v3 when it names none).
    static bool modelsExist(const std::filesystem::path& directory);
    // Not available in this build: always fails with ASRError::unsupportedPlatform.
    static bool isModelValid(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);

    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
    static MLModelConfiguration defaultConfiguration();
    // cpuOnly when the environment holds "CI" (any value), else cpuAndNeuralEngine.
    static MLModelConfiguration optimizedConfiguration(bool enableFP16 = true);
    static MLPredictionOptions optimizedPredictionOptions();
    static const std::set<std::string>& requiredModelNames();

    // The version's repository and file names.
    static Repo repo(AsrModelVersion version);
    static std::string encoderFileName(AsrModelVersion version, ParakeetEncoderPrecision precision);
    static std::string decoderFileName(AsrModelVersion version);
    static std::string jointFileName(AsrModelVersion version);
    static std::string vocabularyFileName(AsrModelVersion version);
    // Reads the vocabulary file of the version folder next to `directory`.
    static Vocabulary loadVocabulary(const std::filesystem::path& directory,
                                     AsrModelVersion version);
};

}  // namespace murmeltide
