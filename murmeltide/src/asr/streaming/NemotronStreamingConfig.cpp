/*
 * Reads a streaming model's metadata.json into an English or a multilingual configuration, and
 * supplies the mel front end and the multilingual token decoding that go with it. Both readers
 * share the same lenient field helpers: a field that is missing or has the wrong type takes a
 * fallback, while a document that is not an object is an error. Values are not range-checked here;
 * validateNemotronGeometry holds those checks. The multilingual side also turns language codes
 * into prompt ids and separates language tags from the recognised text.
 */
#include "murmeltide/asr/streaming/NemotronStreamingConfig.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "../VocabularyFile.hpp"
#include "murmeltide/asr/ASRError.hpp"

namespace murmeltide {

using nlohmann::json;

namespace nemotronChunkSize {

// The array is static, so the returned reference stays valid for the whole run. fromMilliseconds
// searches this list, so a size left out of it cannot be found there.
const std::array<NemotronChunkSize, 3>& allCases() {
    static constexpr std::array<NemotronChunkSize, 3> all{
        NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560};
    return all;
}

// The enumerator's numeric value is its length in milliseconds, and only an exact match counts;
// nothing is rounded to the nearest size.
std::optional<NemotronChunkSize> fromMilliseconds(std::int64_t milliseconds) {
    for (NemotronChunkSize size : allCases()) {
        if (static_cast<std::int64_t>(size) == milliseconds) {
            return size;
        }
    }
    return std::nullopt;
}

// The return after the switch serves values cast from outside the enumeration, which get the 2240
// ms repository.
Repo repo(NemotronChunkSize size) noexcept {
    switch (size) {
        case NemotronChunkSize::ms2240:
            return Repo::nemotronStreaming2240;
        case NemotronChunkSize::ms1120:
            return Repo::nemotronStreaming1120;
        case NemotronChunkSize::ms560:
            return Repo::nemotronStreaming560;
    }
    return Repo::nemotronStreaming2240;
}

// Built from the same numeric value, so 560 gives "nemotron_coreml_560ms". Renumbering the
// enumeration would change the folder names.
std::string subfolder(NemotronChunkSize size) {
    return "nemotron_coreml_" + std::to_string(static_cast<int>(size)) + "ms";
}

}  // namespace nemotronChunkSize

namespace {

// A JSON value that converts exactly to a 64-bit integer: an integer within range, or a number
// with no fraction. Booleans, texts and fractions do not.
std::optional<std::int64_t> wholeNumber(const json& value) {
    // Unsigned must be tested first, because the JSON library counts unsigned numbers as integers
    // too. Without this branch a value above the signed maximum would wrap to a negative one in
    // the conversion below.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // 112.0 gives 112, while 112.5 gives nothing. The range has to be tested before the cast,
        // since converting a double that does not fit is undefined behaviour. The upper bound is
        // exclusive because 2^63 is an exact double but one more than the largest 64-bit integer.
        const double d = value.get<double>();
        // Whole doubles within [-2^63, 2^63).
        if (std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0) {
            return static_cast<std::int64_t>(d);
        }
    }
    return std::nullopt;
}

// An absent key and a value that is no whole number look the same to the caller, so a single
// value_or covers both.
std::optional<std::int64_t> wholeAt(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? std::nullopt : wholeNumber(*it);
}

// All or nothing: [17, 1, "70"] gives no list at all rather than a shortened shape. An empty array
// does give a list, an empty one, so the caller's fallback is not used for it.
std::optional<std::vector<std::int64_t>> wholeListAt(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        return std::nullopt;
    }
    std::vector<std::int64_t> out;
    out.reserve(it->size());
    for (const json& item : *it) {
        const auto n = wholeNumber(item);
        if (!n) {
            return std::nullopt;
        }
        out.push_back(*n);
    }
    return out;
}

// Guarantees an object to the readers, whose lookups by key rely on it. The message differs by
// reader, so the error shows which format was expected.
json metadataObject(const std::string& text, const char* formatMessage) {
    json document = detail::parseJsonDocument(text, "metadata.json");
    if (!document.is_object()) {
        throw ASRError::processingFailed(formatMessage);
    }
    return document;
}

// The fields both readers share, each with the fallback the caller's reader gives.
template <class Config>
void readCommon(const json& o, Config& c, const Config& fallback) {
    // The chunk sizes, the total frames and the blank id are left to the callers, because the two
    // readers derive their fallbacks differently.
    c.sampleRate = wholeAt(o, "sample_rate").value_or(fallback.sampleRate);
    c.melFeatures = wholeAt(o, "mel_features").value_or(fallback.melFeatures);
    c.preEncodeCache = wholeAt(o, "pre_encode_cache").value_or(fallback.preEncodeCache);
    c.vocabSize = wholeAt(o, "vocab_size").value_or(fallback.vocabSize);
    c.encoderDim = wholeAt(o, "encoder_dim").value_or(fallback.encoderDim);
    c.decoderHidden = wholeAt(o, "decoder_hidden").value_or(fallback.decoderHidden);
    c.decoderLayers = wholeAt(o, "decoder_layers").value_or(fallback.decoderLayers);
    c.cacheChannelShape =
        wholeListAt(o, "cache_channel_shape").value_or(fallback.cacheChannelShape);
    c.cacheTimeShape = wholeListAt(o, "cache_time_shape").value_or(fallback.cacheTimeShape);
}

}  // namespace

NemotronStreamingConfig NemotronStreamingConfig::load(const std::filesystem::path& file) {
    return fromJson(readWholeFile(file));
}

NemotronStreamingConfig NemotronStreamingConfig::fromJson(const std::string& text) {
    const json o = metadataObject(text, "Invalid metadata.json format");
    // Starts from the type's own defaults and then sets the three chunk fields explicitly, so a
    // file without them is read as a 1120 ms set. The numbers belong together: 112 frames of 10 ms
    // make 1120 ms, and 9 more frames make 121.
    NemotronStreamingConfig fallback;
    fallback.chunkMelFrames = 112;
    fallback.chunkMs = 1120;
    fallback.totalMelFrames = 121;
    NemotronStreamingConfig c;
    readCommon(o, c, fallback);
    c.chunkMelFrames = wholeAt(o, "chunk_mel_frames").value_or(fallback.chunkMelFrames);
    c.chunkMs = wholeAt(o, "chunk_ms").value_or(fallback.chunkMs);
    c.totalMelFrames = wholeAt(o, "total_mel_frames").value_or(fallback.totalMelFrames);
    // This fallback is a constant: a file that gives vocab_size but no blank_idx still gets 1024,
    // unlike in the multilingual reader.
    c.blankIdx = wholeAt(o, "blank_idx").value_or(1024);
    return c;
}

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::load(
    const std::filesystem::path& file) {
    return fromJson(readWholeFile(file));
}

namespace {

// `frames * times + plus` for the fallbacks derived from a frame count the file gave: a count
// no model has saturates at the 64-bit limits instead of overflowing.
std::int64_t derivedFrom(std::int64_t frames, std::int64_t times, std::int64_t plus) {
    // 56 * 10 + 0 gives 560. The addition is tried only if the product fits. The sign of the frame
    // count picks the limit, which is right as long as the factor is positive and the addend is
    // not negative, as in both calls below.
    std::int64_t out = 0;
    if (__builtin_mul_overflow(frames, times, &out) || __builtin_add_overflow(out, plus, &out)) {
        return frames < 0 ? std::numeric_limits<std::int64_t>::min()
                          : std::numeric_limits<std::int64_t>::max();
    }
    return out;
}

}  // namespace

NemotronMultilingualStreamingConfig NemotronMultilingualStreamingConfig::fromJson(
    const std::string& text) {
    const json o = metadataObject(text, "Invalid multilingual metadata.json format");
    const NemotronMultilingualStreamingConfig fallback;
    NemotronMultilingualStreamingConfig c;
    readCommon(o, c, fallback);
    // The fallbacks of the chunk's length and of the encoder input derive from the frames read
    // first; the 9 is the set's constant, not the pre-encode cache read above.
    c.chunkMelFrames = wholeAt(o, "chunk_mel_frames").value_or(112);
    // A file that gives only chunk_mel_frames = 56 gets 560 ms here and 56 + 9 = 65 total frames
    // below. The fallback is computed even when the key is present, so it must not overflow on an
    // absurd frame count.
    c.chunkMs = wholeAt(o, "chunk_ms").value_or(derivedFrom(c.chunkMelFrames, 10, 0));
    c.totalMelFrames = wholeAt(o, "total_mel_frames").value_or(derivedFrom(c.chunkMelFrames, 1, 9));
    // Without blank_idx the blank is the id just past the vocabulary: vocab_size 5000 gives 5000.
    // The file is asked again instead of using c.vocabSize, which may already hold a fallback.
    c.blankIdx = wholeAt(o, "blank_idx").value_or(wholeAt(o, "vocab_size").value_or(13087));
    c.numPrompts = wholeAt(o, "num_prompts").value_or(fallback.numPrompts);
    c.defaultPromptId = wholeAt(o, "default_prompt_id").value_or(fallback.defaultPromptId);
    c.promptDictionary = fallback.promptDictionary;
    // The new dictionary is built aside and replaces the default only if every id is a whole
    // number; one bad entry keeps the default complete instead of mixing the two. An empty object
    // is accepted, and promptId then answers with the default id.
    if (const auto it = o.find("prompt_dictionary"); it != o.end() && it->is_object()) {
        std::map<std::string, std::int64_t> dictionary;
        bool whole = true;
        for (const auto& [code, id] : it->items()) {
            const auto n = wholeNumber(id);
            if (!n) {
                whole = false;
                break;
            }
            dictionary[code] = *n;
        }
        if (whole) {
            c.promptDictionary = std::move(dictionary);
        }
    }
    // A missing or malformed list leaves the member as it was constructed. Repeated ids merge in
    // the set.
    if (const auto ids = wholeListAt(o, "lang_tag_token_ids")) {
        c.langTagTokenIds = std::set<std::int64_t>(ids->begin(), ids->end());
    }
    return c;
}

// Tries ever looser forms of the code and stops at the first hit, so an exact key wins over a
// normalised one. "EN_us" is looked up as "EN_us", "EN-us", "en-US" and "en", in that order. An
// unknown language is no error and gives the default prompt.
std::int64_t NemotronMultilingualStreamingConfig::promptId(
    const std::optional<std::string>& languageCode) const {
    if (!languageCode || languageCode->empty()) {
        return defaultPromptId;
    }
    const auto lookup = [&](const std::string& code) -> std::optional<std::int64_t> {
        const auto it = promptDictionary.find(code);
        return it == promptDictionary.end() ? std::nullopt : std::optional(it->second);
    };
    if (const auto id = lookup(*languageCode)) {
        return *id;
    }
    std::string normalized = *languageCode;
    std::replace(normalized.begin(), normalized.end(), '_', '-');
    if (const auto id = lookup(normalized)) {
        return *id;
    }
    // At most two parts, empty ones dropped: "en-us-x" gives "en" and "us-x", and dashes in
    // front split nothing off ("-en-us" gives "en" and "us").
    std::vector<std::string> parts;
    // For a code made only of dashes the search finds nothing, and the clamp to the size keeps
    // substr from throwing. "---" then gives two empty parts and ends at the default.
    const std::size_t from = std::min(normalized.find_first_not_of('-'), normalized.size());
    const std::size_t dash = normalized.find('-', from);
    // Without a dash the difference becomes a huge count, which substr cuts to the end of the
    // text, so "en" stays "en".
    const std::string first = normalized.substr(from, dash - from);
    const std::string rest = dash == std::string::npos ? "" : normalized.substr(dash + 1);
    for (const std::string& part : {first, rest}) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    // The character is taken as unsigned because tolower and toupper are undefined for negative
    // values, which bytes of non-ASCII text can have where char is signed.
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        return s;
    };
    const auto upper = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
        return s;
    };
    if (parts.size() == 2) {
        if (const auto id = lookup(lower(parts[0]) + "-" + upper(parts[1]))) {
            return *id;
        }
    }
    // Also reached when language and region together were not found: "de-AT" falls back to "de" if
    // the dictionary has only that.
    if (!parts.empty()) {
        if (const auto id = lookup(lower(parts[0]))) {
            return *id;
        }
    }
    return defaultPromptId;
}

// ---- front end ------------------------------------------------------------------------------

NemotronMelExtractor NemotronMelExtractor::make(int melBins) {
    // nMels and hopLength repeat values given to the spectrogram and must change together with
    // them, since extract shapes its tensor by nMels. Copies of the extractor share one
    // spectrogram through the pointer.
    NemotronMelExtractor extractor;
    extractor.mel = std::make_shared<AudioMelSpectrogram>(
        16000, melBins, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
        AudioMelSpectrogram::LogFloorMode::additive, false);
    extractor.nMels = melBins;
    extractor.hopLength = 160;
    return extractor;
}

// Needs an extractor that came from make, as mel is used unchecked. The amount copied follows from
// flat.mel and not from the tensor's shape, so both must come to nMels * numFrames values.
MLMultiArrayPtr NemotronMelExtractor::extract(std::span<const float> samples) const {
    // The spectrogram's mel-major form is already the encoder's [bin, frame] layout.
    const AudioMelSpectrogram::FlatResult flat = mel->computeFlat(samples, 0.0f);
    MLMultiArrayPtr out =
        MLMultiArray::make({1, nMels, flat.numFrames}, MLMultiArrayDataType::float32);
    std::copy(flat.mel.begin(), flat.mel.end(), out->data<float>());
    return out;
}

// ---- multilingual tokenizer -----------------------------------------------------------------

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(
    const std::filesystem::path& vocabularyFile, std::set<std::int64_t> langTagTokenIds)
    : NemotronMultilingualTokenizer(std::make_shared<const Tokenizer>(vocabularyFile),
                                    std::move(langTagTokenIds)) {}

// The tokenizer is shared and must not be null, because the methods below use it without a check.
NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(std::shared_ptr<const Tokenizer> base,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(std::move(base)), langTagTokenIds_(std::move(langTagTokenIds)) {}

// Takes the language tags out of the ids, reports the first usable one as the detected language
// and decodes the others as one sequence.
NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(
    const std::vector<std::int64_t>& ids) const {
    NemotronMultilingualDecoded decoded;
    std::vector<std::int64_t> kept;
    kept.reserve(ids.size());
    for (std::int64_t id : ids) {
        if (!langTagTokenIds_.contains(id)) {
            kept.push_back(id);
            continue;
        }
        // Later tags are still kept out of the text but no longer change the language. A tag
        // without a known piece sets nothing, so the next one may still do so.
        if (decoded.detectedLanguage) {
            continue;
        }
        if (const auto piece = base_->tokenString(id)) {
            // "<en-US>" is reported as "en-US"; a piece without brackets is taken as it is. The
            // size test comes first because front() and back() are undefined on an empty string.
            const bool bracketed =
                piece->size() >= 2 && piece->front() == '<' && piece->back() == '>';
            decoded.detectedLanguage = bracketed ? piece->substr(1, piece->size() - 2) : *piece;
        }
    }
    std::string text = base_->decode(kept);
    // A removed tag leaves no double blank.
    std::string collapsed;
    collapsed.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Compares with the original text, so a run of three blanks also shrinks to one. This
        // applies to the whole text and not only where a tag stood; a single leading blank stays.
        if (text[i] == ' ' && i > 0 && text[i - 1] == ' ') {
            continue;
        }
        collapsed += text[i];
    }
    decoded.text = std::move(collapsed);
    return decoded;
}

std::optional<std::string> NemotronMultilingualTokenizer::tokenString(std::int64_t id) const {
    return base_->tokenString(id);
}

// Finds the tag for a code by its bracketed text, exactly and case-sensitively: "en-US" looks for
// "<en-US>". Only the listed tag ids are searched, so an ordinary token with the same text is not
// returned. The set is ordered, so the lowest id wins if two match.
std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(
    const std::string& code) const {
    const std::string wanted = "<" + code + ">";
    for (std::int64_t id : langTagTokenIds_) {
        // An id without a piece yields an empty optional, which never equals a string, so it is
        // simply passed over.
        if (base_->tokenString(id) == wanted) {
            return id;
        }
    }
    return std::nullopt;
}

}  // namespace murmeltide
