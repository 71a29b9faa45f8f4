/*
 * Turns one word into phoneme strings with an encoder and a decoder loaded for the CPU. The first
 * call to phonemize loads the vocabulary and both models; the word's grapheme clusters then become
 * ids, the encoder runs once, and the decoder runs again for each new token until the end token or
 * the step limit. The vocabulary, the models and the special-token ids are state shared between
 * calls, so phonemize and ensureModelsLoaded hold turn_ for their whole run. Prediction failures
 * are thrown, while a word without usable phonemes gives an empty optional.
 */
#include "murmeltide/tts/g2p/G2PModel.hpp"

#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/JsonDocument.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"
#include "murmeltide/tts/frontend/SayAsInterpreter.hpp"
#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "murmeltide/tts/frontend/TtsSettings.hpp"
#include "tts/g2p/GreedyDecoding.hpp"

namespace murmeltide::tts {

namespace fs = std::filesystem;
using nlohmann::json;

G2PModelError G2PModelError::vocabLoadFailed(const std::string& m) {
    return {Kind::vocabLoadFailed, "Failed to load G2P g2p_vocab.json: " + m};
}
G2PModelError G2PModelError::modelLoadFailed(const std::string& m) {
    return {Kind::modelLoadFailed, "Failed to load G2P TorchScript model: " + m};
}
G2PModelError G2PModelError::encoderPredictionFailed() {
    return {Kind::encoderPredictionFailed, "G2P encoder prediction failed."};
}
G2PModelError G2PModelError::decoderPredictionFailed() {
    return {Kind::decoderPredictionFailed, "G2P decoder prediction failed."};
}

G2PModel& G2PModel::shared() {
    static G2PModel instance;
    return instance;
}

G2PModel::G2PModel(std::optional<fs::path> folder)
    : logger_("com.murmeltide.tts", "G2PModel"), folder_(std::move(folder)) {}

G2PModel::~G2PModel() = default;

fs::path G2PModel::folder() const {
    return g2p::modelsFolder(folder_);
}

// Checks the types of both maps before it builds anything, so one bad entry rejects the whole
// document. `defaults` supplies the special-token ids that the document leaves out.
G2PModel::Vocabulary G2PModel::parseVocabulary(const std::string& text, const Vocabulary& defaults,
                                               const std::string& source) {
    // The parser's error names the place and the reason; "not JSON" alone would lose both.
    const json doc = detail::parseJsonDocument(text, source);
    auto invalid = [] { return G2PModelError::vocabLoadFailed("invalid JSON structure"); };
    // Ids must fit the model's 32-bit inputs: a larger one makes the file invalid rather than
    // wrapping to some other token.
    auto fitsInt32 = [](const json& v) {
        // Unsigned values are tested before any conversion to int64: 18446744073709551615 would
        // turn into -1 there and pass the range check below. 2147483647 is accepted, 2147483648 is
        // not.
        if (v.is_number_unsigned())
            return v.get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
        if (!v.is_number_integer())
            return false;
        const std::int64_t n = v.get<std::int64_t>();
        return n >= std::numeric_limits<std::int32_t>::min() &&
               n <= std::numeric_limits<std::int32_t>::max();
    };
    if (!doc.is_object())
        throw invalid();
    auto graphemes = doc.find("grapheme_to_id");
    auto phonemes = doc.find("id_to_phoneme");
    if (graphemes == doc.end() || !graphemes->is_object() || phonemes == doc.end() ||
        !phonemes->is_object())
        throw invalid();
    for (const auto& [key, value] : graphemes->items())
        if (!fitsInt32(value))
            throw invalid();
    for (const auto& [key, value] : phonemes->items())
        if (!value.is_string())
            throw invalid();
    // The copy carries over the special ids from `defaults`; clearing both maps keeps its entries
    // from mixing with those of the document.
    Vocabulary v = defaults;
    v.graphemeToId.clear();
    v.idToPhoneme.clear();
    // phonemize looks up one cluster at a time, so a longer key could not match and is dropped
    // without an error.
    for (const auto& [key, value] : graphemes->items())
        if (graphemeClusters(key).size() == 1)
            v.graphemeToId[key] = static_cast<std::int32_t>(value.get<std::int64_t>());
    // JSON object keys are strings, so the ids have to be parsed. A key that is not an integer is
    // skipped, and if two keys parse to the same id the later one wins.
    for (const auto& [key, value] : phonemes->items())
        if (auto id = SayAsInterpreter::parseInteger(key))
            v.idToPhoneme[*id] = value.get<std::string>();
    // A special id that is absent, not an integer or out of range leaves the default in place;
    // unlike a bad grapheme id, it does not reject the document.
    auto special = [&](const char* name, std::int64_t& field) {
        auto hit = doc.find(name);
        if (hit != doc.end() && fitsInt32(*hit))
            field = hit->get<std::int64_t>();
    };
    special("bos_token_id", v.bosTokenId);
    special("eos_token_id", v.eosTokenId);
    special("unk_token_id", v.unkTokenId);
    return v;
}

// Loads ahead of the first word. Failures reach the caller even under "CI", because loadUnlessInCI
// is not involved here.
void G2PModel::ensureModelsLoaded() {
    std::lock_guard lock(turn_);
    ensureModelsLoadedLocked();
}

// The caller must hold turn_. If a later step throws, what was already loaded stays set, but the
// early return needs all three members, so the next call starts again from the vocabulary.
void G2PModel::ensureModelsLoadedLocked() {
    if (vocabulary_ && encoder_ && decoder_)
        return;
    const fs::path dir = folder();
    const fs::path vocabFile = dir / ModelNames::G2P::vocabularyFile;
    if (!fs::exists(vocabFile))
        throw G2PModelError::vocabLoadFailed(std::string(ModelNames::G2P::vocabularyFile) +
                                             " not found at " + vocabFile.string());
    // A read failure is the file system's own error (FileError), so a caller can tell an
    // unreadable vocabulary from a malformed one.
    vocabulary_ = parseVocabulary(readWholeFile(vocabFile), tokens_, vocabFile.string());
    // These ids are also the defaults for the next parse, should a failed model load make this
    // function run again.
    tokens_ = *vocabulary_;
    logger_.info("Loaded G2P vocab (" + std::to_string(vocabulary_->graphemeToId.size()) +
                 " graphemes, " + std::to_string(vocabulary_->idToPhoneme.size()) + " phonemes)");
    // Both files are looked for before either is loaded, so a missing decoder is reported without
    // first loading the encoder.
    for (std::string_view name : {ModelNames::G2P::encoderFile, ModelNames::G2P::decoderFile})
        if (!fs::exists(dir / name))
            throw G2PModelError::modelLoadFailed(std::string(name) + " not found at " +
                                                 (dir / name).string());
    const MLModelConfiguration cpu =
        MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
    encoder_ = MLModel::load(dir / ModelNames::G2P::encoderFile, cpu);
    decoder_ = MLModel::load(dir / ModelNames::G2P::decoderFile, cpu);
    logger_.info("Loaded G2P TorchScript models");
}

// Returns nothing when loading fails under "CI" or when no token maps to a phoneme; other load
// failures and failed predictions are thrown. The lock covers the whole decode, so calls on one
// instance run one after another.
std::optional<std::vector<std::string>> G2PModel::phonemize(const std::string& word) {
    std::lock_guard lock(turn_);
    if (!g2p::loadUnlessInCI([this] { ensureModelsLoadedLocked(); }, logger_,
                             "G2P unavailable in CI, returning nil for word: " + word))
        return std::nullopt;
    if (!vocabulary_ || !encoder_ || !decoder_)
        return std::nullopt;
    const Vocabulary& v = *vocabulary_;

    // A word of three clusters gives five ids: begin, the three clusters, end. An unknown cluster
    // becomes the unknown id instead of being dropped, so the length is always the cluster count
    // plus two.
    std::vector<std::int32_t> ids = {static_cast<std::int32_t>(v.bosTokenId)};
    for (const std::string& c : graphemeClusters(word)) {
        auto hit = v.graphemeToId.find(c);
        ids.push_back(hit == v.graphemeToId.end() ? static_cast<std::int32_t>(v.unkTokenId)
                                                  : hit->second);
    }
    ids.push_back(static_cast<std::int32_t>(v.eosTokenId));

    MLFeatureProviderPtr encoded;
    try {
        encoded = encoder_->prediction(MLDictionaryFeatureProvider(
            {{"input_ids", MLFeatureValue::multiArray(g2p::int32Array(
                               ids, {1, static_cast<std::int64_t>(ids.size())}))}}));
    } catch (const MLRuntimeError&) {
        throw G2PModelError::encoderPredictionFailed();
    }
    MLMultiArrayPtr hidden = encoded ? encoded->multiArray("encoder_hidden_states") : nullptr;
    if (!hidden)
        throw G2PModelError::encoderPredictionFailed();

    // The decoder gets the whole token list at each step, so its inputs grow by one: m is 1 at
    // step 0, 2 at step 1. The encoder output is reused unchanged.
    std::vector<std::int32_t> tokens = {static_cast<std::int32_t>(v.bosTokenId)};
    for (int step = 0; step < maxDecodeSteps; ++step) {
        const std::int64_t m = static_cast<std::int64_t>(tokens.size());
        std::vector<std::int32_t> positions(tokens.size());
        // Positions start at 2, so three tokens get 2, 3, 4.
        for (std::size_t i = 0; i < positions.size(); ++i)
            positions[i] = static_cast<std::int32_t>(i + 2);
        MLMultiArrayPtr mask = MLMultiArray::make({1, m, m}, MLMultiArrayDataType::float32);
        float* cells = mask->data<float>();
        // Row i marks the later positions j > i with a large negative value and leaves the others
        // at 0. For m = 2 the rows are {0, -10000} and {0, 0}.
        for (std::int64_t i = 0; i < m; ++i)
            for (std::int64_t j = 0; j < m; ++j)
                cells[i * m + j] = j > i ? -10000.0f : 0.0f;
        MLFeatureProviderPtr out;
        try {
            out = decoder_->prediction(MLDictionaryFeatureProvider({
                {"decoder_input_ids", MLFeatureValue::multiArray(g2p::int32Array(tokens, {1, m}))},
                {"encoder_hidden_states", MLFeatureValue::multiArray(hidden)},
                {"position_ids", MLFeatureValue::multiArray(g2p::int32Array(positions, {1, m}))},
                {"causal_mask", MLFeatureValue::multiArray(mask)},
            }));
        } catch (const MLRuntimeError&) {
            throw G2PModelError::decoderPredictionFailed();
        }
        MLMultiArrayPtr logits = out ? out->multiArray("logits") : nullptr;
        if (!logits)
            throw G2PModelError::decoderPredictionFailed();
        // Passing m selects the row of the last token, which predicts the one to follow. An empty
        // result means the logits are too short for that row.
        const std::optional<std::int64_t> next = g2p::greedyNextToken(*logits, m);
        if (!next)
            throw G2PModelError::decoderPredictionFailed();
        // The end token stops the loop before it is stored. Running into maxDecodeSteps is not an
        // error: the tokens found so far are used.
        if (*next == v.eosTokenId)
            break;
        tokens.push_back(static_cast<std::int32_t>(*next));
    }

    std::vector<std::string> phonemes;
    for (std::int32_t id : tokens) {
        // The begin token that seeded the list is removed here, along with id 0 and any special id
        // the decoder produced. An id without a phoneme is passed over below.
        if (id == 0 || id == v.bosTokenId || id == v.eosTokenId || id == v.unkTokenId)
            continue;
        auto hit = v.idToPhoneme.find(id);
        if (hit != v.idToPhoneme.end())
            phonemes.push_back(hit->second);
    }
    // A result that holds a value therefore has at least one phoneme.
    if (phonemes.empty())
        return std::nullopt;
    return phonemes;
}

}  // namespace murmeltide::tts
