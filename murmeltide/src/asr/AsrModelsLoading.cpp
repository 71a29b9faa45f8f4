#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "VocabularyFile.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/AssetDownloader.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/ModelRegistry.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace murmeltide {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("AsrModels");
    return instance;
}

std::optional<std::string> variantOf(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    if (version != AsrModelVersion::v3) {
        return std::nullopt;
    }
    return std::string(toString(precision));
}

std::string preprocessorFileName() {
    return std::string(ModelNames::ASR::preprocessorFile);
}

// Loads one compiled model of a repository, downloading it first when it is missing.
MLModelPtr loadOne(Repo repo, const std::string& fileName, const fs::path& root,
                   MLComputeUnits units, const std::optional<std::string>& variant,
                   const AsrModels::ProgressHandler& progress, std::stop_token stop = {}) {
    auto models = ModelHub::loadModels(repo, {fileName}, root, units, variant, progress, stop);
    auto it = models.find(fileName);
    return it == models.end() ? nullptr : it->second;
}

}  // namespace

Repo AsrModels::repo(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v2:
            return Repo::parakeetV2;
        case AsrModelVersion::v3:
            return Repo::parakeetV3;
        case AsrModelVersion::tdtCtc110m:
            return Repo::parakeetTdtCtc110m;
        case AsrModelVersion::tdtJa:
            return Repo::parakeetJa;
    }
    return Repo::parakeetV3;
}

std::string AsrModels::encoderFileName(AsrModelVersion version,
                                       ParakeetEncoderPrecision precision) {
    if (version == AsrModelVersion::v3 && precision == ParakeetEncoderPrecision::int4) {
        return std::string(ModelNames::ASR::encoderInt4File);
    }
    return std::string(ModelNames::ASR::encoderFile);
}

std::string AsrModels::decoderFileName(AsrModelVersion version) {
    return version == AsrModelVersion::tdtJa ? "Decoderv2.mlmodelc"
                                             : std::string(ModelNames::ASR::decoderFile);
}

std::string AsrModels::jointFileName(AsrModelVersion version) {
    switch (version) {
        case AsrModelVersion::v3:
            return std::string(ModelNames::ASR::jointV3File);
        case AsrModelVersion::tdtJa:
            return "Jointerv2.mlmodelc";
        default:
            return std::string(ModelNames::ASR::jointFile);
    }
}

std::string AsrModels::vocabularyFileName(AsrModelVersion version) {
    return version == AsrModelVersion::tdtJa ? "vocab.json"
                                             : std::string(ModelNames::ASR::vocabularyFile);
}

fs::path AsrModels::defaultCacheDirectory(AsrModelVersion version) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(version));
}

MLModelConfiguration AsrModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

MLModelConfiguration AsrModels::optimizedConfiguration(bool enableFP16) {
    MLModelConfiguration c;
    c.computeUnits =
        std::getenv("CI") != nullptr ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine;
    c.allowLowPrecisionAccumulationOnGPU = enableFP16;
    return c;
}

MLPredictionOptions AsrModels::optimizedPredictionOptions() {
    return {};
}

const std::set<std::string>& AsrModels::requiredModelNames() {
    static const std::set<std::string> names = ModelNames::ASR::requiredModels();
    return names;
}

bool AsrModels::isModelValid(AsrModelVersion, ParakeetEncoderPrecision) {
    throw ASRError::unsupportedPlatform("Parakeet model validation is not available in this build");
}

bool AsrModels::modelsExist(const fs::path& directory, AsrModelVersion version,
                            ParakeetEncoderPrecision precision) {
    const fs::path folder = detail::modelsRootOf(directory) / repo::folderName(repo(version));
    std::vector<std::string> names = {preprocessorFileName()};
    if (version != AsrModelVersion::tdtCtc110m) {
        names.push_back(encoderFileName(version, precision));
    }
    names.push_back(decoderFileName(version));
    names.push_back(jointFileName(version));
    names.push_back(vocabularyFileName(version));
    // A compiled model's folder counts once its marker is in it: a download that stopped
    // part-way leaves the folder, but not the marker, which the hub transfers last.
    std::error_code ec;
    return std::all_of(names.begin(), names.end(), [&](const std::string& n) {
        const fs::path path = folder / n;
        return n.ends_with(".mlmodelc") ? fs::exists(path / ModelHub::kCompiledModelMarker, ec)
                                        : fs::exists(path, ec);
    });
}

bool AsrModels::modelsExist(const fs::path& directory) {
    std::string path = directory.string();
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    AsrModelVersion version = AsrModelVersion::v3;
    for (auto candidate : {AsrModelVersion::tdtCtc110m, AsrModelVersion::v2, AsrModelVersion::v3,
                           AsrModelVersion::tdtJa}) {
        if (path.find(repo::folderName(repo(candidate))) != std::string::npos) {
            version = candidate;
            break;
        }
    }
    return modelsExist(directory, version, ParakeetEncoderPrecision::int8);
}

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
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw std::system_error(errno, std::generic_category(), "cannot open the file");
        }
        std::stringstream buffer;
        buffer << in.rdbuf();
        auto parsed = detail::parseVocabulary(buffer.str());
        if (!parsed) {
            throw AsrModelsError::loadingFailed("Vocabulary file has unexpected format");
        }
        vocabulary = std::move(*parsed);
    } catch (const AsrModelsError&) {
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

void ensureVocabulary(AsrModelVersion version, const fs::path& folder, std::stop_token stop) {
    const std::string fileName = AsrModels::vocabularyFileName(version);
    const Repo r = AsrModels::repo(version);
    const fs::path target = detail::modelsRootOf(folder) / repo::folderName(r) / fileName;
    std::error_code ec;
    if (fs::exists(target, ec)) {
        return;
    }
    logger().info("Vocabulary " + fileName + " missing after model download; fetching directly");
    const Url url = ModelRegistry::resolveModel(repo::remotePath(r), fileName);
    const std::string bytes = ModelHub::fetchFile(url, fileName, 4, 1.0, stop);
    fs::create_directories(target.parent_path());
    // A temporary file of its own per download, so two loaders fetching at once never write
    // into each other's bytes.
    AssetDownloader::defaultDataWriter(bytes, target);
    logger().info("Downloaded vocabulary " + fileName + " (" + std::to_string(bytes.size() / 1024) +
                  " KB)");
}

}  // namespace

fs::path AsrModels::download(const std::optional<fs::path>& directory, bool force,
                             AsrModelVersion version, ParakeetEncoderPrecision precision,
                             const ProgressHandler& progressHandler, std::stop_token stop) {
    const fs::path folder = directory ? *directory : defaultCacheDirectory(version);
    logger().info("Downloading ASR models to: " + folder.string());
    const fs::path root = detail::modelsRootOf(folder);
    if (force) {
        if (fs::exists(folder)) {
            fs::remove_all(folder);
        }
    } else if (modelsExist(folder, version, precision)) {
        logger().info("ASR models already present at: " + folder.string());
        return folder;
    }
    const auto ane = defaultConfiguration().computeUnits;
    std::vector<std::pair<std::string, MLComputeUnits>> specs;
    if (version == AsrModelVersion::tdtCtc110m) {
        specs = {{preprocessorFileName(), ane},
                 {decoderFileName(version), ane},
                 {jointFileName(version), ane}};
    } else {
        specs = {{preprocessorFileName(), MLComputeUnits::cpuOnly},
                 {encoderFileName(version, precision), ane},
                 {decoderFileName(version), ane},
                 {jointFileName(version), ane}};
    }
    const auto variant = variantOf(version, precision);
    for (const auto& [name, units] : specs) {
        loadOne(repo(version), name, root, units, variant, progressHandler, stop);
    }
    ensureVocabulary(version, folder, stop);
    logger().info("Successfully downloaded ASR models");
    return folder;
}

AsrModels AsrModels::load(const fs::path& directory,
                          const std::optional<MLModelConfiguration>& configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision precision,
                          std::optional<MLComputeUnits> encoderComputeUnits,
                          const ProgressHandler& progressHandler) {
    logger().info("Loading ASR models from: " + directory.string());
    const MLModelConfiguration config = configuration ? *configuration : defaultConfiguration();
    const fs::path root = detail::modelsRootOf(directory);
    const Repo r = repo(version);
    const auto variant = variantOf(version, precision);

    auto stage = [&](const std::string& name, MLComputeUnits units) {
        MLModelPtr model = loadOne(r, name, root, units, variant, progressHandler);
        if (model) {
            logger().info("Loaded " + name + " with compute units: " + toString(units));
        }
        return model;
    };

    AsrModels set;
    set.version = version;
    set.configuration = config;
    if (version == AsrModelVersion::tdtCtc110m) {
        set.preprocessor = stage(preprocessorFileName(), config.computeUnits);
    } else {
        set.preprocessor = stage(preprocessorFileName(), MLComputeUnits::cpuOnly);
        set.encoder = stage(encoderFileName(version, precision),
                            encoderComputeUnits.value_or(config.computeUnits));
    }
    if (!set.preprocessor) {
        throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    }
    if (version != AsrModelVersion::tdtCtc110m && !set.encoder) {
        throw AsrModelsError::loadingFailed(
            "Failed to load encoder model (required for split frontend)");
    }
    set.decoder =
        loadOne(r, decoderFileName(version), root, config.computeUnits, variant, progressHandler);
    if (!set.decoder) {
        throw AsrModelsError::loadingFailed("Failed to load decoder model");
    }
    const std::string jointName = jointFileName(version);
    set.joint = loadOne(r, jointName, root, config.computeUnits, variant, progressHandler);
    if (!set.joint) {
        std::string message = "Failed to load joint model " + jointName;
        if (version == AsrModelVersion::v3) {
            message += " (required for v3; delete the models directory to force a fresh download)";
        }
        throw AsrModelsError::loadingFailed(message);
    }
    logger().info("Loaded " + jointName);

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
                logger().warning("CTC head model found but failed to load: " + local.string());
            }
        }
        if (!set.ctcHead) {
            try {
                set.ctcHead =
                    loadOne(Repo::parakeetCtc110m, std::string(ModelNames::ASR::ctcHeadFile), root,
                            config.computeUnits, std::nullopt, progressHandler);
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

    set.vocabulary = loadVocabulary(directory, version);
    logger().info("Successfully loaded all ASR models with optimized compute units");
    return set;
}

AsrModels AsrModels::downloadAndLoad(const std::optional<fs::path>& directory,
                                     const std::optional<MLModelConfiguration>& configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision precision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     const ProgressHandler& progressHandler) {
    const fs::path folder = download(directory, false, version, precision, progressHandler);
    return load(folder, configuration, version, precision, encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::loadFromCache(const std::optional<MLModelConfiguration>& configuration,
                                   AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits,
                                   const ProgressHandler& progressHandler) {
    return load(defaultCacheDirectory(version), configuration, version,
                ParakeetEncoderPrecision::int8, encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::loadWithAutoRecovery(const std::optional<fs::path>& directory,
                                          const std::optional<MLModelConfiguration>& configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          const ProgressHandler& progressHandler) {
    return load(directory ? *directory : defaultCacheDirectory(AsrModelVersion::v3), configuration,
                AsrModelVersion::v3, ParakeetEncoderPrecision::int8, encoderComputeUnits,
                progressHandler);
}

}  // namespace murmeltide
