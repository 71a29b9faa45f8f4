/*
 * Fetches and loads the model set that a descriptor names: preprocessor, encoder, decoder, an
 * optional joint model and the vocabulary. downloadAndLoad first has download settle the folder,
 * then load collects the models by file name, checks that they are there and adds the vocabulary.
 * The encoder file depends on the wanted precision, and download and load both ask chooseEncoder
 * for it, so they agree on the name. The functions share no state beyond the files on disk.
 */
#include "murmeltide/asr/ParakeetLanguageModels.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "VocabularyFile.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace murmeltide::ParakeetLanguageModelsCore {

namespace fs = std::filesystem;

// Returns the file name and a label that load puts in its log line. The flag matters only where
// the descriptor supports int8; a descriptor that does but names no full precision file gets
// encoderFileName for either value of the flag.
std::pair<std::string, std::string> chooseEncoder(const ParakeetLanguageModelDescriptor& descriptor,
                                                  bool useInt8Encoder) {
    if (!descriptor.supportsInt8Encoder) {
        return {descriptor.encoderFileName, "default"};
    }
    if (useInt8Encoder) {
        return {descriptor.encoderFileName, "int8"};
    }
    return {descriptor.fullPrecisionEncoderFileName.value_or(descriptor.encoderFileName), "fp32"};
}

MLModelConfiguration defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

Vocabulary loadVocabulary(const ParakeetLanguageModelDescriptor& descriptor,
                          const fs::path& directory) {
    const AppLogger logger(descriptor.loggerCategory);
    const fs::path file = directory / descriptor.vocabularyFileName;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        throw AsrModelsError::modelNotFound("vocab.json", file);
    }
    // Reading stands outside the try, so an exception thrown while reading reaches the caller
    // unchanged; only a FileError from parsing is turned into loadingFailed.
    const std::string text = readWholeFile(file);
    std::optional<Vocabulary> parsed;
    try {
        parsed = detail::parseVocabulary(text);
    } catch (const FileError&) {
        // Invalid JSON reads the same as a document of the wrong shape.
    }
    if (!parsed) {
        throw AsrModelsError::loadingFailed(
            "Failed to parse vocab.json - expected array or dictionary format");
    }
    Vocabulary vocabulary = std::move(*parsed);
    logger.info("Loaded " + descriptor.displayName + " vocabulary with " +
                std::to_string(vocabulary.size()) + " tokens from " + file.string());
    return vocabulary;
}

namespace {

// Takes the folder of the set and hands the hub the root derived from it. The forced fetch in
// download derives its root in the same way; the two must stay alike, or the files fetched would
// not be the ones loaded.
std::map<std::string, MLModelPtr> hubLoad(const ParakeetLanguageModelDescriptor& descriptor,
                                          const std::vector<std::string>& names,
                                          const fs::path& directory, MLComputeUnits units,
                                          const ProgressHandler& progressHandler) {
    return ModelHub::loadModels(descriptor.repo, names, detail::modelsRootOf(directory), units,
                                std::nullopt, progressHandler);
}

}  // namespace

ParakeetLanguageModelSet load(const ParakeetLanguageModelDescriptor& descriptor,
                              const fs::path& directory,
                              const std::optional<MLModelConfiguration>& configuration,
                              bool useInt8Encoder, const ProgressHandler& progressHandler,
                              bool throughHub) {
    const AppLogger logger(descriptor.loggerCategory);
    logger.info("Loading " + descriptor.displayName + " models from: " + directory.string());
    // Of this configuration only the compute units reach the model loading below; the whole of it
    // is stored in the returned set.
    const MLModelConfiguration config = configuration ? *configuration : defaultConfiguration();
    const auto [encoderName, label] = chooseEncoder(descriptor, useInt8Encoder);
    std::vector<std::string> names = {descriptor.preprocessorFileName, encoderName,
                                      descriptor.decoderFileName};
    if (descriptor.jointFileName) {
        names.push_back(*descriptor.jointFileName);
    }
    auto models = throughHub
                      ? hubLoad(descriptor, names, directory, config.computeUnits, progressHandler)
                      : ModelHub::loadLocalModels(directory, names, config.computeUnits);
    // A name absent from the map gives a null pointer instead of an exception, so the checks below
    // can report it with the model set's display name.
    auto take = [&](const std::string& name) -> MLModelPtr {
        auto it = models.find(name);
        return it == models.end() ? nullptr : it->second;
    };
    ParakeetLanguageModelSet set;
    set.preprocessor = take(descriptor.preprocessorFileName);
    set.encoder = take(encoderName);
    set.decoder = take(descriptor.decoderFileName);
    if (!set.preprocessor || !set.encoder || !set.decoder) {
        throw AsrModelsError::loadingFailed("Failed to load " + descriptor.displayName +
                                            " models (preprocessor, encoder, or decoder missing)");
    }
    // A descriptor without a joint file is a normal case and leaves set.joint null, which users of
    // the set must expect. Once a file is named, failing to get it is an error.
    if (descriptor.jointFileName) {
        set.joint = take(*descriptor.jointFileName);
        if (!set.joint) {
            throw AsrModelsError::loadingFailed("Failed to load " + descriptor.displayName +
                                                " joint model");
        }
    }
    logger.info("Loaded preprocessor, encoder (" + label + "), decoder" +
                (set.joint ? ", and joint" : ""));
    // Comes after the models, so a missing or malformed vocabulary throws once they are loaded.
    // The set is local until the return, so a caller never receives a partly filled one.
    set.vocabulary = loadVocabulary(descriptor, directory);
    logger.info("Successfully loaded " + descriptor.displayName + " models with " +
                std::to_string(set.vocabulary.size()) + " tokens");
    set.configuration = config;
    set.blankId = descriptor.blankId;
    return set;
}

// Tells whether download can be skipped, by file presence alone; nothing is opened. A file system
// error counts as absent, which leads to a download rather than an exception.
bool modelsExist(const ParakeetLanguageModelDescriptor& descriptor, const fs::path& directory) {
    std::error_code ec;
    auto there = [&](const std::string& name) { return fs::exists(directory / name, ec); };
    if (!there(descriptor.preprocessorFileName) || !there(descriptor.decoderFileName)) {
        return false;
    }
    // No precision is passed in, so where two encoders are named either one is enough. A true
    // result therefore does not say which of them is there: a folder with only the int8 file
    // passes even when full precision is wanted.
    if (descriptor.supportsInt8Encoder && descriptor.fullPrecisionEncoderFileName) {
        if (!there(descriptor.encoderFileName) &&
            !there(*descriptor.fullPrecisionEncoderFileName)) {
            return false;
        }
    } else if (!there(descriptor.encoderFileName)) {
        return false;
    }
    if (descriptor.jointFileName && !there(*descriptor.jointFileName)) {
        return false;
    }
    return there(descriptor.vocabularyFileName);
}

namespace {

fs::path download(const ParakeetLanguageModelDescriptor& descriptor,
                  const std::optional<fs::path>& directory, bool useInt8Encoder, bool force,
                  const ProgressHandler& progressHandler) {
    const AppLogger logger(descriptor.loggerCategory);
    const fs::path target =
        directory ? *directory : MLModelConfigurationUtils::defaultModelsDirectory(descriptor.repo);
    logger.info("Preparing " + descriptor.displayName + " models at: " + target.string());
    if (!force && modelsExist(descriptor, target)) {
        logger.info(descriptor.displayName + " models already present at: " + target.string());
        return target;
    }
    std::vector<std::string> names = {descriptor.preprocessorFileName, descriptor.decoderFileName};
    // Must name the same encoder that load will pick for this flag, so that the file brought here
    // is the one opened there.
    if (descriptor.supportsInt8Encoder) {
        names.push_back(chooseEncoder(descriptor, useInt8Encoder).first);
    } else {
        names.push_back(descriptor.encoderFileName);
    }
    if (descriptor.jointFileName) {
        names.push_back(*descriptor.jointFileName);
    }
    // Forced: the set comes again, each file swapped in once whole, before the loads below.
    if (force) {
        ModelHub::fetchAgain(descriptor.repo, detail::modelsRootOf(target), std::nullopt,
                             NameSet(names.begin(), names.end()), progressHandler);
    }
    // Called for its effect on the folder; the returned models are dropped. Without force this is
    // the only call here that brings the files, so it must stay even though its result is unused.
    hubLoad(descriptor, names, target, MLComputeUnits::cpuAndNeuralEngine, progressHandler);
    logger.info("Successfully downloaded " + descriptor.displayName + " models");
    return target;
}

}  // namespace

// `force` acts on the download alone. After a download the models are loaded a second time here,
// now with the caller's compute units, where download uses the CPU and Neural Engine whatever was
// configured. The progress handler is passed to both phases, so it has to cope with being used for
// one after the other.
ParakeetLanguageModelSet downloadAndLoad(const ParakeetLanguageModelDescriptor& descriptor,
                                         const std::optional<fs::path>& directory,
                                         const std::optional<MLModelConfiguration>& configuration,
                                         bool useInt8Encoder,
                                         const ProgressHandler& progressHandler, bool force) {
    const fs::path folder = download(descriptor, directory, useInt8Encoder, force, progressHandler);
    return load(descriptor, folder, configuration, useInt8Encoder, progressHandler, true);
}

}  // namespace murmeltide::ParakeetLanguageModelsCore
