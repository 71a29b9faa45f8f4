/*
 * Finds, fetches and loads one variant of the multilingual streaming model set. A language and a
 * chunk length pick a folder under the models directory; downloadAndLoad fills it when its
 * metadata.json is absent, replaces a cached tokenizer.json whose blank entry disagrees with the
 * metadata, and then hands the folder to load. That reads and checks the metadata first, then the
 * tokenizer, then the models, and returns them as one set that a manager can take over. The fused,
 * split and batched models are optional, so a null pointer shows which decoding routes are absent.
 */
#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../streaming/NemotronGeometry.hpp"
#include "MultilingualRecogniser.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/common/StringUtils.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace fs = std::filesystem;

namespace murmeltide {

namespace files = ModelNames::NemotronMultilingualStreaming;

namespace {

constexpr char kRefusal[] =
    "Nemotron multilingual int8 streaming models cannot run with this build's model runtime.";

const AppLogger& logger() {
    static const AppLogger instance("NemotronMultilingualStreaming");
    return instance;
}

// An optional sign, then digits only, within 64 bits.
std::optional<std::int64_t> parseDecimal(const std::string& text) {
    // Index of the first digit: 0 without a sign, 1 after one. An empty text and a lone sign both
    // leave no digit and are refused, while "+12" and "-3" go on.
    std::size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    if (i >= text.size()) {
        return std::nullopt;
    }
    for (std::size_t k = i; k < text.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) {
            return std::nullopt;
        }
    }
    // Digits are already assured, so the conversion can fail only by range, as with twenty nines.
    try {
        return std::stoll(text);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

void fetchVariant(const std::string& variant, const fs::path& root,
                  const SharedNemotronMultilingualModels::ProgressHandler& progress) {
    ModelHub::download(
        Repo::nemotronMultilingual, variant, root / repo::folderName(Repo::nemotronMultilingual),
        progress,
        [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; });
}

// Ids and prompts reach the models as 32-bit integers: a value beyond would be truncated into
// another language or token.
void validateIds(const NemotronMultilingualStreamingConfig& c) {
    const auto fits = [](std::int64_t v) {
        return v >= std::numeric_limits<std::int32_t>::min() &&
               v <= std::numeric_limits<std::int32_t>::max();
    };
    if (!fits(c.defaultPromptId)) {
        throw ASRError::processingFailed("metadata.json: default_prompt_id must be a 32-bit id");
    }
    for (const auto& [code, id] : c.promptDictionary) {
        if (!fits(id)) {
            throw ASRError::processingFailed("metadata.json: the prompt of \"" + code +
                                             "\" must be a 32-bit id");
        }
    }
    // The dimension sizes the one-frame buffer [1, encoder_dim, 1] in loadModels; at the limit
    // that is 2^20 floats, or 4 MiB.
    if (c.encoderDim < 1 || c.encoderDim > (std::int64_t{1} << 20)) {
        throw ASRError::processingFailed("metadata.json: encoder_dim must be 1 to 2^20");
    }
}

}  // namespace

// Lower-cases the code and compares only its beginning, so "PT-br" and "pt" both give "latin",
// while "ja" matches no prefix and gives "multilingual". The result is part of the folder path and
// of the variant that is fetched.
std::string SharedNemotronMultilingualModels::variantFamily(const std::string& language) {
    std::string lower = language;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    for (const char* prefix : {"en", "es", "fr", "it", "pt", "de"}) {
        if (lower.starts_with(prefix)) {
            return "latin";
        }
    }
    return "multilingual";
}

// For "fr" and 560 the path ends in latin/560ms. download builds the same two parts for the
// variant it asks for, so a change to the form must be made in both places.
fs::path SharedNemotronMultilingualModels::variantFolder(const std::string& language,
                                                         std::int64_t chunkMs,
                                                         const std::optional<fs::path>& root) {
    return root.value_or(MLModelConfigurationUtils::defaultModelsDirectory()) /
           repo::folderName(Repo::nemotronMultilingual) / variantFamily(language) /
           (std::to_string(chunkMs) + "ms");
}

// Looks for a "<blank>" entry under an id other than the one the metadata names: with blankIdx 9,
// the keys "5" and "9" both mapped to "<blank>" give true, the key "9" alone gives false. Text
// that does not parse to an object of strings also gives false, and a key that is no decimal
// number does not count.
bool SharedNemotronMultilingualModels::tokenizerTextHasDuplicateBlank(const std::string& text,
                                                                      std::int64_t blankIdx) {
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return false;
    }
    bool duplicate = false;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            return false;  // not an object of strings: not the file this test knows
        }
        if (value.get_ref<const std::string&>() != "<blank>") {
            continue;
        }
        const auto id = parseDecimal(key);
        // No early exit after a hit: a later value that is not a string still turns the answer
        // into false.
        duplicate = duplicate || (id && *id != blankIdx);
    }
    return duplicate;
}

// Metadata or a tokenizer that cannot be read counts as no duplicate, so download keeps the cached
// folder, and load is the next to read the same files.
bool SharedNemotronMultilingualModels::tokenizerHasDuplicateBlank(const fs::path& tokenizer,
                                                                  const fs::path& metadata) {
    std::int64_t blank = 0;
    try {
        blank = NemotronMultilingualStreamingConfig::load(metadata).blankIdx;
    } catch (const std::exception&) {
        return false;
    }
    std::ifstream in(tokenizer, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return tokenizerTextHasDuplicateBlank(text.str(), blank);
}

namespace {

using Models = SharedNemotronMultilingualModels;

// The variant's folder, fetched (compiled models only) unless its metadata.json is there. A
// cached tokenizer.json with a second "<blank>" is set aside as tokenizer.json.corrupt and
// fetched again; when that fetch fails the old file is put back and the folder still returned.
fs::path download(const std::string& language, std::int64_t chunkMs,
                  const std::optional<fs::path>& directory,
                  const Models::ProgressHandler& progressHandler) {
    const std::string variant =
        Models::variantFamily(language) + "/" + std::to_string(chunkMs) + "ms";
    const fs::path root = directory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path folder = Models::variantFolder(language, chunkMs, root);
    // metadata.json alone marks the variant as cached; the models beside it are not looked at
    // here.
    if (!fs::exists(folder / files::metadata)) {
        logger().info("Downloading multilingual variant " + variant + " (.mlmodelc only)...");
        fetchVariant(variant, root, progressHandler);
        return folder;
    }
    const fs::path tokenizer = folder / files::tokenizer;
    if (!Models::tokenizerHasDuplicateBlank(tokenizer, folder / files::metadata)) {
        logger().info("Using cached multilingual variant at " + folder.string());
        return folder;
    }
    logger().warning(
        "Cached tokenizer.json at " + tokenizer.string() +
        " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
    fs::path backup = tokenizer;
    backup += ".corrupt";
    std::error_code ignored;
    // A backup left by an earlier run is cleared first; that there is none is no error, hence the
    // ignored code.
    fs::remove(backup, ignored);
    // Without the file set aside the fetch would land beside the defect: the caller hears why.
    std::error_code moved;
    fs::rename(tokenizer, backup, moved);
    if (moved) {
        throw FileError::writeFailed(backup, moved);
    }
    try {
        fetchVariant(variant, root, progressHandler);
    } catch (const std::exception& e) {
        // rename replaces a file of that name, so a tokenizer that the broken-off fetch may have
        // left gives way to the old copy.
        fs::rename(backup, tokenizer, ignored);
        logger().warning(std::string("Could not re-download tokenizer.json (") + e.what() +
                         "); keeping the cached copy");
        return folder;
    }
    fs::remove(backup, ignored);
    logger().info("Repaired tokenizer.json for " + variant);
    return folder;
}

}  // namespace

SharedNemotronMultilingualModels SharedNemotronMultilingualModels::load(
    const fs::path& folder, const std::optional<MLModelConfiguration>& configuration) {
    if (!MLModel::canRunNeuralEngineModels()) {
        throw ASRError::unsupportedPlatform(kRefusal);
    }
    SharedNemotronMultilingualModels set;
    set.mlConfiguration = configuration.value_or(
        MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine));
    // Metadata comes first: the tokenizer needs its language-tag ids, and a value out of range
    // throws before any model is loaded.
    set.config = NemotronMultilingualStreamingConfig::load(folder / files::metadata);
    streaming::validateNemotronGeometry(set.config);
    validateIds(set.config);
    set.tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(
        folder / files::tokenizer, set.config.langTagTokenIds);
    // A model that is not in the folder becomes a null pointer, not an error; readyToDecode later
    // asks whether those present make up a complete route.
    const auto optional = [&](std::string_view name) -> MLModelPtr {
        const fs::path model = folder / name;
        return fs::exists(model) ? MLModel::load(model, set.mlConfiguration) : nullptr;
    };
    set.encoder = MLModel::load(folder / files::encoderFile, set.mlConfiguration);
    set.decoder = optional(files::decoderFile);
    set.joint = optional(files::jointFile);
    set.decoderJoint = optional(files::decoderJointFile);
    set.decoderJointArgmax = optional(files::decoderJointArgmaxFile);
    set.decoderJointNoEncProj = optional(files::decoderJointNoEncProjFile);
    set.jointNoEncProjBatched = optional(files::jointNoEncProjBatchedFile);
    // A stateful encoder is recognised by its state descriptions; loadModels goes by this flag
    // when it makes the first state.
    set.encoderIsStateful = !set.encoder->modelDescription().stateDescriptionsByName.empty();
    logger().info("Loaded multilingual models from " + folder.string());
    return set;
}

SharedNemotronMultilingualModels SharedNemotronMultilingualModels::downloadAndLoad(
    const std::string& language, std::int64_t chunkMs, const std::optional<fs::path>& directory,
    const std::optional<MLModelConfiguration>& configuration,
    const ProgressHandler& progressHandler) {
    // Refused before anything is fetched: a runtime that cannot run the set gains nothing from it.
    if (!MLModel::canRunNeuralEngineModels()) {
        throw ASRError::unsupportedPlatform(kRefusal);
    }
    const fs::path folder = download(language, chunkMs, directory, progressHandler);
    return load(folder, configuration);
}

}  // namespace murmeltide
