/*
 * Turns a set of files into one AsrModels value ready for use. Both public entry points, load and
 * downloadAndLoad, hand over to assemble, which asks a LoadOne function for the models, so the
 * order of steps, the choice of compute units and the error messages are shared and only the way a
 * model arrives differs. The required models come first, then the optional CTC head, and the
 * vocabulary last. A required part that is missing ends the call with an exception, so a returned
 * set is complete except perhaps for the head. The entry points keep no state between calls.
 */
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

#include "AsrModelFiles.hpp"
#include "VocabularyFile.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace murmeltide {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("AsrModels");
    return instance;
}

// One compiled model of a repository with the given units; none when it does not come.
using LoadOne =
    std::function<MLModelPtr(Repo repo, const std::string& fileName, MLComputeUnits units,
                             const std::optional<std::string>& variant)>;

// Through the hub's loader: fetched first when it is missing, fetched again after a failed load
// when the hub delivered it.
LoadOne throughHub(const fs::path& root, const AsrModels::ProgressHandler& progress,
                   std::stop_token stop) {
    // Captures by value: the returned function holds its own copies of root, progress and stop, so
    // it stays usable after the arguments it was made from are gone.
    return [=](Repo repo, const std::string& fileName, MLComputeUnits units,
               const std::optional<std::string>& variant) -> MLModelPtr {
        auto models = ModelHub::loadModels(repo, {fileName}, root, units, variant, progress, stop);
        // A name missing from the result becomes a null pointer, which assemble turns into an
        // error for a required model and tolerates for the CTC head.
        auto it = models.find(fileName);
        return it == models.end() ? nullptr : it->second;
    };
}

// From the repository's folder below root as it lies.
LoadOne fromFolder(const fs::path& root) {
    // The variant is left unnamed because nothing is selected or fetched here; the file name alone
    // picks the model. A name absent from the result makes at throw, where throughHub would return
    // null.
    return [=](Repo repo, const std::string& fileName, MLComputeUnits units,
               const std::optional<std::string>&) -> MLModelPtr {
        return ModelHub::loadLocalModels(root / repo::folderName(repo), {fileName}, units)
            .at(fileName);
    };
}

}  // namespace

MLModelConfiguration AsrModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

// Not used by assemble, which falls back to defaultConfiguration; a caller who wants these
// settings passes them in.
MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    MLModelConfiguration c;
    // Only the presence of the variable CI counts, not its value: even CI=0 selects the CPU alone.
    c.computeUnits =
        std::getenv("CI") != nullptr ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    c.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return c;
}

MLPredictionOptions AsrModels::optimizedPredictionOptions() {
    return {};
}

// Always throws, so no caller ever receives a yes or no from it.
bool AsrModels::isModelValid(AsrModelVersion, ParakeetEncoderPrecision) {
    throw ASRError::unsupportedPlatform("Parakeet model validation is not available in this build");
}

// Reads and parses the version's vocabulary file. Callers see failures as AsrModelsError:
// modelNotFound when the file is absent, loadingFailed when it cannot be opened or parsed.
Vocabulary AsrModels::loadVocabulary(const fs::path& directory, AsrModelVersion version) {
    const std::string fileName = vocabularyFileName(version);
    const fs::path path =
        detail::modelsRootOf(directory) / repo::folderName(repo(version)) / fileName;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        logger().warning("Vocabulary file not found at " + path.string() +
                         ". Please ensure the vocab file is downloaded with the models.");
        throw AsrModelsError::modelNotFound(fileName, path);
    }
    Vocabulary vocabulary;
    try {
        // Binary mode hands the parser the bytes as stored, with no translation of line ends on
        // any platform.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            // Caught by the general handler below, which logs the path and the cause and reports
            // loadingFailed.
            throw std::system_error(errno, std::generic_category(), "cannot open the file");
        }
        std::stringstream buffer;
        // An empty file inserts nothing and sets the stream's fail bit, but str() still works, so
        // the parser is given an empty string and decides.
        buffer << in.rdbuf();
        auto parsed = detail::parseVocabulary(buffer.str());
        if (!parsed) {
            throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
        }
        vocabulary = std::move(*parsed);
    } catch (const AsrModelsError&) {
        // Stands ahead of the general handler so that an error already worded for the caller
        // leaves unchanged instead of becoming "Vocabulary parsing failed".
        throw;
    } catch (const std::exception& e) {
        logger().error("Failed to load or parse vocabulary file at " + path.string() + ": " +
                       e.what());
        throw AsrModelsError::loadingFailed("Vocabulary parsing failed");
    }
    logger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " +
                  path.string());
    return vocabulary;
}

namespace {

// The set's steps, whichever way its models come.
AsrModels assemble(const fs::path& directory,
                   const std::optional<MLModelConfiguration>& configuration,
                   AsrModelVersion version, ParakeetEncoderPrecision precision,
                   std::optional<MLComputeUnits> encoderComputeUnits, const LoadOne& loadOne,
                   bool fetchCtcHead) {
    using Self = AsrModels;
    logger().info("Loading ASR models from: " + directory.string());
    // Of this configuration only computeUnits reaches the loads below; the other settings are
    // merely carried along in set.configuration.
    const MLModelConfiguration config =
        configuration ? *configuration : Self::defaultConfiguration();
    const fs::path root = detail::modelsRootOf(directory);
    const Repo r = Self::repo(version);
    const auto variant = detail::asrVariantOf(version, precision);

    // Loads one model and logs its units. A null result is passed through, to be judged by the
    // checks that follow.
    auto stage = [&](const std::string& name, MLComputeUnits units) {
        MLModelPtr model = loadOne(r, name, units, variant);
        if (model) {
            logger().info("Loaded " + name + " with compute units: " + toString(units));
        }
        return model;
    };

    AsrModels set;
    set.version = version;
    set.configuration = config;
    // With tdtCtc110m the encoder is fused in, so the preprocessor takes the configured units and
    // encoderComputeUnits is ignored. The other versions keep the preprocessor on the CPU and let
    // the caller place the encoder. For example, v3 configured for cpuAndNeuralEngine with
    // encoderComputeUnits cpuOnly runs preprocessor and encoder on the CPU, and decoder and joint
    // on cpuAndNeuralEngine.
    if (version == AsrModelVersion::tdtCtc110m) {
        set.preprocessor = stage(detail::asrPreprocessorFileName(), config.computeUnits);
    } else {
        set.preprocessor = stage(detail::asrPreprocessorFileName(), MLComputeUnits::cpuOnly);
        set.encoder = stage(Self::encoderFileName(version, precision),
                            encoderComputeUnits.value_or(config.computeUnits));
    }
    if (!set.preprocessor) {
        throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    }
    // A null encoder is legitimate for tdtCtc110m alone; code using the set has to allow for it
    // there.
    if (version != AsrModelVersion::tdtCtc110m && !set.encoder) {
        throw AsrModelsError::loadingFailed(
            "Failed to load encoder model (required for split frontend)");
    }
    set.decoder = loadOne(r, Self::decoderFileName(version), config.computeUnits, variant);
    if (!set.decoder) {
        throw AsrModelsError::loadingFailed("Failed to load decoder model");
    }
    const std::string jointName = Self::jointFileName(version);
    set.joint = loadOne(r, jointName, config.computeUnits, variant);
    if (!set.joint) {
        std::string message = "Failed to load joint model " + jointName;
        if (version == AsrModelVersion::v3) {
            message += " (required for v3; delete the models directory to force a fresh download)";
        }
        throw AsrModelsError::loadingFailed(message);
    }
    logger().info("Loaded " + jointName);

    // The head is sought in two places: beside the set's own files, then, if the caller allows it,
    // through loadOne in a repository of its own. If neither gives one, ctcHead stays null and
    // loading goes on.
    if (version == AsrModelVersion::tdtCtc110m) {
        const fs::path local = root / repo::folderName(r) / ModelNames::ASR::ctcHeadFile;
        std::error_code ec;
        if (fs::exists(local, ec)) {
            try {
                MLModelConfiguration headConfig;
                headConfig.computeUnits = config.computeUnits;
                set.ctcHead = MLModel::load(local, headConfig);
                logger().info("[Beta] Loaded CTC head model from local directory");
            } catch (const std::exception&) {
                // Only a warning: ctcHead is still null, so the fetch below gets its turn.
                logger().warning("CTC head model found but failed to load: " + local.string());
            }
        }
        if (!set.ctcHead && fetchCtcHead) {
            try {
                // No variant is passed, because the set's encoder precision says nothing about
                // this other repository.
                set.ctcHead =
                    loadOne(Repo::parakeetCtc110m, std::string(ModelNames::ASR::ctcHeadFile),
                            config.computeUnits, std::nullopt);
                if (set.ctcHead) {
                    logger().info("[Beta] Loaded CTC head model from HF repo");
                }
            } catch (const std::exception& e) {
                // The head is optional: no failure of its own, cancellation included, stops the
                // set from loading.
                logger().warning(std::string("CTC head model not available: ") + e.what());
            }
        }
    }

    // This may still throw after all the models have loaded; the set is then destroyed on the way
    // out and the caller gets nothing partial.
    set.vocabulary = Self::loadVocabulary(directory, version);
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return set;
}

}  // namespace

AsrModels AsrModels::load(const fs::path& directory,
                          const std::optional<MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                          std::optional<MLComputeUnits> encoderComputeUnits) {
    // The false keeps the head to the local folder: a set without one there loads with ctcHead
    // null.
    return assemble(directory, configuration, version, precision, encoderComputeUnits,
                    fromFolder(detail::modelsRootOf(directory)), false);
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& directory,
                                     const std::optional<MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision precision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     const ProgressHandler& progressHandler, std::stop_token stop) {
    // Passes force as false, so a complete set is not fetched again. The folder returned, which is
    // the default one when no directory was given, is used for everything after.
    const fs::path folder = download(directory, false, version, precision, progressHandler, stop);
    return assemble(folder, configuration, version, precision, encoderComputeUnits,
                    throughHub(detail::modelsRootOf(folder), progressHandler, stop), true);
}

}  // namespace murmeltide
