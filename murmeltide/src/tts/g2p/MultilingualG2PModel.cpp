/*
 * Turns a word in one of several languages into phoneme characters with a byte-level encoder and
 * decoder. A language prompt is put before the word, the UTF-8 bytes become token ids, the encoder
 * runs once, and the decoder is run again on its growing output until the end token or the step
 * limit. The generated ids are turned back into bytes and split into grapheme clusters. One table
 * ties each language to its prompt code and voice prefixes. The models load on first use, and
 * turn_ is held through loading and decoding.
 */
#include "murmeltide/tts/g2p/MultilingualG2PModel.hpp"

#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"
#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "murmeltide/tts/frontend/TtsSettings.hpp"
#include "tts/frontend/UnicodeText.hpp"
#include "tts/g2p/GreedyDecoding.hpp"
#include "tts/mandarin/BinaryAsset.hpp"

namespace murmeltide::tts {

namespace fs = std::filesystem;
using L = MultilingualG2PLanguage;

namespace {
// `raw` is the code used in the prompt and by fromRawValue; `female` and `male` are the
// two-character voice prefixes that fromVoice compares.
struct LanguageRow {
    L language;
    const char* raw;
    const char* female;
    const char* male;
};
// The rows must stay in the order of the enum's values, because rawValue uses the value as an
// index. A row out of place would put another language's code into the prompt.
constexpr LanguageRow kLanguages[] = {{L::americanEnglish, "eng-us", "af", "am"},
                                      {L::britishEnglish, "eng-uk", "bf", "bm"},
                                      {L::spanish, "spa", "ef", "em"},
                                      {L::french, "fra", "ff", "fm"},
                                      {L::hindi, "hin", "hf", "hm"},
                                      {L::italian, "ita", "if", "im"},
                                      {L::japanese, "jpn", "jf", "jm"},
                                      {L::brazilianPortuguese, "por-bz", "pf", "pm"},
                                      {L::mandarinChinese, "cmn", "zf", "zm"}};
// A text byte b has the id b + 3, so 'A' (65) is 68 and ids 0 to 2 never stand for text.
constexpr std::int32_t kPadTokenId = 0, kEosTokenId = 1, kByteOffset = 3;
}  // namespace

std::string_view multilingualG2PLanguage::rawValue(L language) noexcept {
    return kLanguages[static_cast<int>(language)].raw;
}

// The match is exact and case-sensitive: "spa" is found, "SPA" is not.
std::optional<L> multilingualG2PLanguage::fromRawValue(std::string_view raw) noexcept {
    for (const LanguageRow& r : kLanguages)
        if (raw == r.raw)
            return r.language;
    return std::nullopt;
}

// Built once, in table order; the returned reference stays valid for later calls.
const std::vector<L>& multilingualG2PLanguage::allCases() {
    static const std::vector<L> cases = [] {
        std::vector<L> out;
        for (const LanguageRow& r : kLanguages)
            out.push_back(r.language);
        return out;
    }();
    return cases;
}

// American English gives "<eng-us>: ", with the trailing space as part of the prompt.
std::string multilingualG2PLanguage::promptPrefix(L language) {
    return "<" + std::string(rawValue(language)) + ">: ";
}

// Looks at the first two characters alone, so any name that starts with "bf" or "bm" is British
// English. A shorter name or an unknown prefix gives nothing.
std::optional<L> multilingualG2PLanguage::fromVoice(std::string_view voice) noexcept {
    if (voice.size() < 2)
        return std::nullopt;
    const std::string_view prefix = voice.substr(0, 2);
    for (const LanguageRow& r : kLanguages)
        if (prefix == r.female || prefix == r.male)
            return r.language;
    return std::nullopt;
}

MultilingualG2PError MultilingualG2PError::modelLoadFailed(const std::string& m) {
    return {Kind::modelLoadFailed, "Failed to load multilingual G2P TorchScript model: " + m};
}
MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
    return {Kind::encoderPredictionFailed, "Multilingual G2P encoder prediction failed."};
}
MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
    return {Kind::decoderPredictionFailed, "Multilingual G2P decoder prediction failed."};
}

MultilingualG2PModel& MultilingualG2PModel::shared() {
    static MultilingualG2PModel instance;
    return instance;
}

MultilingualG2PModel::MultilingualG2PModel(std::optional<fs::path> folder)
    : logger_("com.murmeltide.tts", "MultilingualG2PModel"), folder_(std::move(folder)) {}

MultilingualG2PModel::~MultilingualG2PModel() = default;

void MultilingualG2PModel::ensureModelsLoaded() {
    std::lock_guard lock(turn_);
    ensureModelsLoadedLocked();
}

// The caller must hold turn_. If the decoder fails to load after the encoder, the next call loads
// both again, since the early return needs the pair.
void MultilingualG2PModel::ensureModelsLoadedLocked() {
    if (encoder_ && decoder_)
        return;
    const fs::path dir = g2p::modelsFolder(folder_);
    for (std::string_view name :
         {ModelNames::MultilingualG2P::encoderFile, ModelNames::MultilingualG2P::decoderFile})
        if (!fs::exists(dir / name))
            throw MultilingualG2PError::modelLoadFailed(std::string(name) + " not found at " +
                                                        (dir / name).string());
    const MLModelConfiguration cpu =
        MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
    encoder_ = MLModel::load(dir / ModelNames::MultilingualG2P::encoderFile, cpu);
    decoder_ = MLModel::load(dir / ModelNames::MultilingualG2P::decoderFile, cpu);
    logger_.info("Loaded multilingual G2P TorchScript models from " + dir.string());
}

// Returns nothing when loading fails under "CI", or when the output has no bytes or is not valid
// UTF-8. Other load failures and failed predictions are thrown.
std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(const std::string& word,
                                                                        L language) {
    std::lock_guard lock(turn_);
    if (!g2p::loadUnlessInCI([this] { ensureModelsLoadedLocked(); }, logger_,
                             "Multilingual G2P unavailable in CI, returning nil for word: " + word))
        return std::nullopt;
    if (!encoder_ || !decoder_)
        return std::nullopt;

    // "cat" in American English becomes "<eng-us>: cat", which is 13 bytes and so 13 ids.
    const std::string text = multilingualG2PLanguage::promptPrefix(language) + word;
    std::vector<std::int32_t> ids;
    ids.reserve(text.size());
    // The unsigned type matters for non-ASCII text: byte 0xC3 is 195 and gives 198, where a signed
    // char would give -58.
    for (unsigned char b : text)
        ids.push_back(static_cast<std::int32_t>(b) + kByteOffset);
    const std::int64_t n = static_cast<std::int64_t>(ids.size());
    // All ones, since a single word needs no padding. The decoder gets the same mask, as it
    // describes the encoder's positions.
    MLMultiArrayPtr attention = g2p::int32Array(std::vector<std::int32_t>(ids.size(), 1), {1, n});

    MLFeatureProviderPtr encoded;
    try {
        encoded = encoder_->prediction(MLDictionaryFeatureProvider(
            {{"input_ids", MLFeatureValue::multiArray(g2p::int32Array(ids, {1, n}))},
             {"attention_mask", MLFeatureValue::multiArray(attention)}}));
    } catch (const MLRuntimeError&) {
        throw MultilingualG2PError::encoderPredictionFailed();
    }
    MLMultiArrayPtr hidden = encoded ? encoded->multiArray("last_hidden_state") : nullptr;
    if (!hidden)
        throw MultilingualG2PError::encoderPredictionFailed();

    std::vector<std::int32_t> generated;
    for (int step = 0; step < maxDecodeSteps; ++step) {
        // The pad token serves as the start token. It is added to the input at each step and not
        // kept in `generated`, so m is generated.size() + 1.
        std::vector<std::int32_t> input = {kPadTokenId};
        input.insert(input.end(), generated.begin(), generated.end());
        const std::int64_t m = static_cast<std::int64_t>(input.size());
        MLFeatureProviderPtr out;
        try {
            out = decoder_->prediction(MLDictionaryFeatureProvider({
                {"decoder_input_ids", MLFeatureValue::multiArray(g2p::int32Array(input, {1, m}))},
                {"encoder_hidden_states", MLFeatureValue::multiArray(hidden)},
                {"encoder_attention_mask", MLFeatureValue::multiArray(attention)},
            }));
        } catch (const MLRuntimeError&) {
            throw MultilingualG2PError::decoderPredictionFailed();
        }
        MLMultiArrayPtr logits = out ? out->multiArray("logits") : nullptr;
        if (!logits)
            throw MultilingualG2PError::decoderPredictionFailed();
        const std::optional<std::int64_t> next = g2p::greedyNextToken(*logits, m);
        if (!next)
            throw MultilingualG2PError::decoderPredictionFailed();
        // The end token is not stored. At the step limit the output so far is kept.
        if (*next == kEosTokenId)
            break;
        generated.push_back(static_cast<std::int32_t>(*next));
    }

    std::string bytes;
    // Reverses the offset for ids 3 to 258; ids outside that range stand for no byte and are
    // skipped.
    for (std::int32_t t : generated)
        if (t >= kByteOffset && t <= 255 + kByteOffset)
            bytes += static_cast<char>(t - kByteOffset);
    // The decoder emits single bytes, so stopping at the step limit can cut a multi-byte character
    // in half. Such output is given up as a whole.
    if (bytes.empty() || !binary::validUtf8(bytes))
        return std::nullopt;
    std::vector<std::string> characters;
    // Splitting by cluster keeps a combining mark together with its base character.
    for (std::string& c : graphemeClusters(bytes)) {
        const icu::UnicodeString s = unicode::fromUtf8(c);
        bool blank = true;
        // A cluster is dropped if all its code points are tabs or space separators. moveIndex32
        // steps by code point, so a surrogate pair is not split.
        for (int32_t i = 0; i < s.length() && blank; i = s.moveIndex32(i, 1))
            blank = unicode::isHorizontalWhitespace(s.char32At(i));
        if (!blank)
            characters.push_back(std::move(c));
    }
    // Output made up of nothing but spaces gives an empty list here, not an empty optional.
    return characters;
}

}  // namespace murmeltide::tts
