// The CTC model set: its variants, cache folders, preparation through the hub client, loads and
// vocabulary.
#include "murmeltide/asr/customvocabulary/CtcModels.hpp"

#include <nlohmann/json.hpp>

#include "../VocabularyFile.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace murmeltide {

namespace fs = std::filesystem;

namespace {

// Prepares, loads and describes the CTC model set: a mel model, an encoder model and a vocabulary.
// A variant picks the hub repository and, when the caller gives no folder, the default cache
// folder. downloadAndLoad() first lets fetchSet() make the files present, then loads both models
// through the hub client and reads the vocabulary from the same folder. load() skips the hub and
// opens an existing folder directly. Both paths use defaultConfiguration() and fail with an
// exception rather than return a partly filled set.
const AppLogger& logger() {
    static const AppLogger log("CtcModels");
    return log;
}

const std::string kMel(ModelNames::CTC::melSpectrogramPath);
const std::string kEncoder(ModelNames::CTC::audioEncoderPath);

// Looks at the entry itself and does not follow a link, so a symbolic link counts as present
// whatever it points to. The error code keeps a failed lookup from throwing; it then reads as
// absent.
bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

namespace ctcModelVariant {
// The list fromRawValue() searches: a variant left out here cannot be found by its raw name.
const std::array<CtcModelVariant, 2>& allCases() {
    static const std::array<CtcModelVariant, 2> all{CtcModelVariant::ctc110m,
                                                    CtcModelVariant::ctc06b};
    return all;
}
// Tests for one variant and gives the other name to everything else, as displayName() and repo()
// do. A third variant would need a branch in all three, or it would pass for ctc06b.
std::string rawValue(CtcModelVariant v) {
    return v == CtcModelVariant::ctc110m ? "ctc110m" : "ctc06b";
}
// Compares against rawValue() of each listed variant, so the two directions cannot drift apart.
// The match is exact and case-sensitive: "ctc06b" is found, "CTC06B" gives no value.
std::optional<CtcModelVariant> fromRawValue(std::string_view raw) {
    for (auto v : allCases()) {
        if (rawValue(v) == raw) {
            return v;
        }
    }
    return std::nullopt;
}
std::string displayName(CtcModelVariant v) {
    return v == CtcModelVariant::ctc110m ? "Parakeet CTC 110M (hybrid)"
                                         : "Parakeet CTC 0.6B (pure)";
}
Repo repo(CtcModelVariant v) {
    return v == CtcModelVariant::ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b;
}
}  // namespace ctcModelVariant

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(ctcModelVariant::repo(variant));
}

// The test that lets fetchSet() return early. It asks only whether the entries exist, not whether
// they load; the vocabulary is checked apart from the list of required models.
bool CtcModels::modelsExist(const fs::path& folder) {
    for (const auto& name : ModelNames::CTC::requiredModels()) {
        if (!entryExists(folder / std::string(name))) {
            return false;
        }
    }
    return entryExists(folder / std::string(ModelNames::CTC::vocabularyPath));
}

MLModelConfiguration CtcModels::defaultConfiguration() {
    MLModelConfiguration c;
    c.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    c.allowLowPrecisionAccumulationOnGPU = true;
    return c;
}

// Accepts only an object whose values are all strings. A single value of another type leaves the
// vocabulary empty instead of failing, so callers see a size of 0 and no exception; only a missing
// or unreadable file is an error.
Vocabulary CtcModels::loadVocabulary(const fs::path& folder) {
    const fs::path url = folder / std::string(ModelNames::CTC::vocabularyPath);
    if (!entryExists(url)) {
        throw AsrModelsError::modelNotFound("vocab.json", url);
    }
    const nlohmann::json json = detail::parseJsonDocument(readWholeFile(url), url.string());
    Vocabulary vocabulary;
    const bool stringMap =
        json.is_object() && std::all_of(json.begin(), json.end(),
                                        [](const nlohmann::json& v) { return v.is_string(); });
    if (stringMap) {
        for (const auto& [key, piece] : json.items()) {
            // Keys that give no id are skipped, and the remaining entries are still taken.
            if (const auto id = detail::vocabularyKey(key)) {
                vocabulary[*id] = piece.get<std::string>();
            }
        }
    }
    logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) +
                  " tokens from " + url.string());
    return vocabulary;
}

namespace {

// Makes both model folders present through the hub client (each under its own retry) and
// returns the folder; with force off a folder already present is returned at once.
fs::path fetchSet(const std::optional<fs::path>& given, CtcModelVariant variant, bool force,
                  std::stop_token stop) {
    const fs::path folder = given ? *given : CtcModels::defaultCacheDirectory(variant);
    const std::string name = ctcModelVariant::displayName(variant);
    logger().info("Preparing CTC models (" + name + ") at: " + folder.string());
    // The hub client works from the root above the model folder, so the root is derived from the
    // folder, including one the caller gave.
    const fs::path root = detail::modelsRootOf(folder);
    // Force is tested before presence; the other way round, a complete folder would return early
    // and never be fetched again.
    if (force) {
        // The set comes again, each file swapped in once whole; the loads below find it there.
        ModelHub::fetchAgain(ctcModelVariant::repo(variant), root, std::nullopt, {kMel, kEncoder},
                             {}, stop);
    } else if (CtcModels::modelsExist(folder)) {
        logger().info("CTC models already present at: " + folder.string());
        return folder;
    }
    for (const auto& file : {kMel, kEncoder}) {
        // Each model under its own retry; the loaded models only prove that they load.
        ModelHub::loadModels(ctcModelVariant::repo(variant), {file}, root,
                             MLComputeUnits::cpuAndNeuralEngine, std::nullopt, {}, stop);
    }
    logger().info("Successfully downloaded CTC models (" + name + ")");
    return folder;
}

}  // namespace

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& given, CtcModelVariant variant,
                                     std::stop_token stop, bool force) {
    // Must come before the loads and the vocabulary below, which read what it puts in the folder.
    const fs::path folder = fetchSet(given, variant, force, stop);
    const std::string name = ctcModelVariant::displayName(variant);
    logger().info("Loading CTC models (" + name + ") from: " + folder.string());
    const fs::path root = detail::modelsRootOf(folder);
    const MLModelConfiguration configuration = defaultConfiguration();
    // Both models are asked for in one call and come back keyed by the same path names, which the
    // lookups below rely on.
    auto loaded = ModelHub::loadModels(ctcModelVariant::repo(variant), {kMel, kEncoder}, root,
                                       configuration.computeUnits, std::nullopt, {}, stop);
    const auto mel = loaded.find(kMel);
    const auto encoder = loaded.find(kEncoder);
    // A missing entry and an entry with a null model are both refused, so a returned set holds two
    // non-null models.
    if (mel == loaded.end() || encoder == loaded.end() || !mel->second || !encoder->second) {
        throw AsrModelsError::loadingFailed(
            "Failed to load CTC MelSpectrogram or AudioEncoder models");
    }
    CtcModels set{mel->second, encoder->second, configuration, loadVocabulary(folder), variant};
    logger().info("Successfully loaded CTC models (" + name + ") and vocabulary");
    return set;
}

CtcModels CtcModels::load(const fs::path& folder, CtcModelVariant variant) {
    logger().info("Loading CTC models directly from: " + folder.string());
    const MLModelConfiguration configuration = defaultConfiguration();
    // Tries the compiled form first and falls back to compiling the same path as a package. A
    // missing path is reported at once and does not reach the fallback.
    const auto loadOne = [&](const std::string& bare) {
        const fs::path url = folder / (bare + std::string(ModelNames::compiledExtension));
        if (!entryExists(url)) {
            throw AsrModelsError::modelNotFound(bare, url);
        }
        try {
            auto model = MLModel::load(url, configuration);
            logger().info("Loaded " + bare + " directly from: " + url.string());
            // Failure of the first attempt is only logged; if the second attempt fails too, its
            // exception is the one the caller gets.
            return model;
        } catch (const std::exception&) {
            logger().info("Direct load failed, attempting compilation...");
        }
        return MLModel::loadPackage(url, configuration);
    };
    MLModelPtr mel = loadOne(std::string(ModelNames::CTC::melSpectrogram));
    MLModelPtr encoder = loadOne(std::string(ModelNames::CTC::audioEncoder));
    logger().info("CTC models loaded with computeUnits: " + toString(configuration.computeUnits));
    // Read into a variable of its own so that its size can be logged before it is moved into the
    // result.
    Vocabulary vocabulary = loadVocabulary(folder);
    logger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) +
                  " vocab tokens)");
    return {std::move(mel), std::move(encoder), configuration, std::move(vocabulary), variant};
}

}  // namespace murmeltide
