/*
 * Provides the data types around the Supertonic3 models: errors with ready messages, language and
 * voice names, decoding of JSON voice styles and configuration, and the choice of estimator model
 * files. JSON values pass through small readers that either return a checked value or throw with
 * the place in the document, and the public decode functions turn those exceptions into
 * Supertonic3Error. Style dimensions must equal the constants, and configuration numbers must be
 * positive with products that fit in 32 bits. Enum values are converted to and from text through
 * lists that have to stay in step with the enums.
 */
#include "murmeltide/tts/supertonic/Supertonic3.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "murmeltide/hub/ModelNames.hpp"

namespace murmeltide::tts {

namespace {

// The values 1, 8 and 16 come out as "[1, 8, 16]", and an empty list as "[]".
std::string listText(const std::vector<std::int64_t>& values) {
    std::string s = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        s += (i ? ", " : "") + std::to_string(values[i]);
    return s + "]";
}

std::string joinedLanguages() {
    std::string s;
    for (std::string_view code : Supertonic3Constants::supportedLanguages)
        s += (s.empty() ? "" : ", ") + std::string(code);
    return s;
}

}  // namespace

// ---- errors ----------------------------------------------------------------------------------

using E = Supertonic3Error;
// This factory and those below combine a kind, a short detail and a full message. The detail names
// the file, path, key, tensor, stage, code or length concerned, or repeats the reason where there
// is nothing to name; notInitialized() and emptyText() leave it empty.
E E::modelFileNotFound(const std::string& name) {
    return {Kind::modelFileNotFound, name, "Supertonic3 model file not found: " + name};
}
E E::corruptedModel(const std::string& name, const std::string& reason) {
    return {Kind::corruptedModel, name,
            "Supertonic3 model appears corrupted: " + name + " (" + reason + ")"};
}
E E::downloadFailed(const std::string& reason) {
    return {Kind::downloadFailed, reason, "Supertonic3 download failed: " + reason};
}
// The list of accepted codes is put together when the error is made, so it follows
// supportedLanguages without further upkeep.
E E::unsupportedLanguage(const std::string& code) {
    return {Kind::unsupportedLanguage, code,
            "Supertonic3 unsupported language '" + code + "'. Available: " + joinedLanguages()};
}
E E::voiceStyleLoadFailed(const std::string& path, const std::string& reason) {
    return {Kind::voiceStyleLoadFailed, path,
            "Supertonic3 voice style load failed at " + path + ": " + reason};
}
E E::voiceStyleShapeMismatch(const std::string& key, const std::vector<std::int64_t>& expected,
                             const std::vector<std::int64_t>& actual) {
    return {Kind::voiceStyleShapeMismatch, key,
            "Supertonic3 voice style " + key + " shape mismatch: expected " + listText(expected) +
                ", got " + listText(actual)};
}
E E::unicodeIndexerLoadFailed(const std::string& reason) {
    return {Kind::unicodeIndexerLoadFailed, reason,
            "Supertonic3 unicode_indexer.json load failed: " + reason};
}
E E::configLoadFailed(const std::string& reason) {
    return {Kind::configLoadFailed, reason, "Supertonic3 tts.json load failed: " + reason};
}
E E::textTooLong(std::int64_t length, std::int64_t limit) {
    return {Kind::textTooLong, std::to_string(length),
            "Supertonic3 input chunk has " + std::to_string(length) +
                " chars; max chunk length is " + std::to_string(limit) + "."};
}
E E::inferenceFailed(const std::string& stage, const std::string& reason) {
    return {Kind::inferenceFailed, stage, "Supertonic3 " + stage + " inference failed: " + reason};
}
E E::invalidTensorShape(const std::string& tensor, const std::string& expected,
                        const std::string& actual) {
    return {Kind::invalidTensorShape, tensor,
            "Supertonic3 " + tensor + " tensor shape mismatch: expected " + expected + ", got " +
                actual};
}
E E::notInitialized() {
    return {Kind::notInitialized, "",
            "Supertonic3 manager has not been initialized. Call initialize() first."};
}
E E::emptyText() {
    return {Kind::emptyText, "", "Supertonic3 received empty text after normalization."};
}

// ---- constants and voices --------------------------------------------------------------------

bool Supertonic3Constants::isSupportedLanguage(std::string_view code) noexcept {
    // The code is compared exactly as given; differences in case or a region suffix are not evened
    // out here.
    return std::find(supportedLanguages.begin(), supportedLanguages.end(), code) !=
           supportedLanguages.end();
}
bool Supertonic3Constants::isShortChunkLanguage(std::string_view code) noexcept {
    return std::find(shortChunkLanguages.begin(), shortChunkLanguages.end(), code) !=
           shortChunkLanguages.end();
}

namespace {
// The order must be that of the Supertonic3Voice values, since rawValue() uses the enum number as
// an index and fromRawValue() turns the index back into the enum.
constexpr std::array<std::string_view, 10> kVoiceNames{"F1", "F2", "F3", "F4", "F5",
                                                       "M1", "M2", "M3", "M4", "M5"};
}

const std::array<Supertonic3Voice, 10>& supertonic3Voice::allCases() {
    using V = Supertonic3Voice;
    static const std::array<V, 10> all{V::f1, V::f2, V::f3, V::f4, V::f5,
                                       V::m1, V::m2, V::m3, V::m4, V::m5};
    return all;
}
std::string_view supertonic3Voice::rawValue(Supertonic3Voice voice) noexcept {
    // Requires one of the ten declared voices, because the index is not checked.
    return kVoiceNames[static_cast<std::size_t>(voice)];
}
std::optional<Supertonic3Voice> supertonic3Voice::fromRawValue(std::string_view raw) noexcept {
    // "M1" is found at index 5 and becomes the voice with the number 5. The comparison is
    // case-sensitive; fromName() is the lenient way in.
    for (std::size_t i = 0; i < kVoiceNames.size(); ++i)
        if (kVoiceNames[i] == raw)
            return static_cast<Supertonic3Voice>(i);
    return std::nullopt;
}
std::optional<Supertonic3Voice> supertonic3Voice::fromName(std::string_view name) {
    // The ten names are ASCII: upper-casing anything else can never make one of them.
    std::string upper(name);
    // Comparing against 'a' to 'z' directly leaves the locale out of it. "m3" becomes "M3" and is
    // found at index 7.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return fromRawValue(upper);
}
// Gives a relative path such as "voice_styles/F1.json". Its stem is the raw voice name, and
// decode() takes the style's name from the stem.
std::string supertonic3Voice::stylePath(Supertonic3Voice voice) {
    return "voice_styles/" + std::string(rawValue(voice)) + ".json";
}

// ---- voice styles ----------------------------------------------------------------------------

namespace {

using json = nlohmann::json;

// One style tensor as read from JSON: dims as the document states them, and the nested data
// flattened in reading order.
struct Component {
    std::vector<float> values;
    std::vector<std::int64_t> dims;
};

// Decoding failures as the platform's decoder words them: what is wrong and where.
[[noreturn]] void decodeFailure(const std::string& where, const std::string& what) {
    throw std::runtime_error(what + " at " + where);
}

std::int64_t integerAt(const json& v, const std::string& where) {
    // A non-negative integer is parsed as unsigned 64-bit, so a value above the signed maximum,
    // such as 2^63, would turn negative in the conversion and is refused first. A number written
    // as 3.0 is a floating-point value and is refused too.
    if (v.is_number_integer() &&
        !(v.is_number_unsigned() &&
          v.get<std::uint64_t>() >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
        return v.get<std::int64_t>();
    decodeFailure(where, "expected an integer");
}

float floatAt(const json& v, const std::string& where) {
    if (!v.is_number())
        decodeFailure(where, "expected a number");
    // Reading as double and then narrowing exposes values outside the float range: 1e39 becomes
    // infinity and is reported, while a value like 0.1 is merely rounded.
    const double d = v.get<double>();
    const float f = static_cast<float>(d);
    if (!std::isfinite(f))
        decodeFailure(where, "number " + v.dump() + " does not fit in Float");
    return f;
}

// Returns a reference into the given object, which must stay alive while the result is in use. A
// wrong type and a missing key are reported separately.
const json& member(const json& object, const char* key, const std::string& where) {
    if (!object.is_object())
        decodeFailure(where, "expected an object");
    const auto it = object.find(key);
    if (it == object.end())
        decodeFailure(where, std::string("key \"") + key + "\" not found");
    return *it;
}

Component component(const json& root, const char* key) {
    const std::string where = key;
    const json& c = member(root, key, where);
    Component out;
    // The field must be present and be a string, but its text is not kept.
    const json& type = member(c, "type", where);
    if (!type.is_string())
        decodeFailure(where + ".type", "expected a string");
    const json& dims = member(c, "dims", where);
    if (!dims.is_array())
        decodeFailure(where + ".dims", "expected an array");
    for (std::size_t i = 0; i < dims.size(); ++i)
        out.dims.push_back(integerAt(dims[i], where + ".dims[" + std::to_string(i) + "]"));
    const json& data = member(c, "data", where);
    if (!data.is_array())
        decodeFailure(where + ".data", "expected an array");
    // Room for the values the dimensions promise, within reason: a hostile file can claim any.
    std::int64_t promised = 1;
    // Multiplies the dimensions up to a cap of 2^24 values: 1, 50 and 256 give 12800. A dimension
    // of zero or less, or a product above the cap, sets promised to 0, where it then stays. This
    // only affects the reserved capacity, as the vector still grows when values are added.
    for (std::int64_t d : out.dims)
        promised = (d > 0 && promised <= (std::int64_t{1} << 24) / d) ? promised * d : 0;
    out.values.reserve(static_cast<std::size_t>(std::max<std::int64_t>(promised, 0)));
    // Walks exactly three levels of nesting and appends the innermost numbers row after row. The
    // path is extended at each level, so a bad number is reported as, say,
    // style_ttl.data[0][3][7].
    for (std::size_t a = 0; a < data.size(); ++a) {
        const std::string wa = where + ".data[" + std::to_string(a) + "]";
        if (!data[a].is_array())
            decodeFailure(wa, "expected an array");
        for (std::size_t b = 0; b < data[a].size(); ++b) {
            const json& row = data[a][b];
            const std::string wb = wa + "[" + std::to_string(b) + "]";
            if (!row.is_array())
                decodeFailure(wb, "expected an array");
            for (std::size_t k = 0; k < row.size(); ++k)
                out.values.push_back(floatAt(row[k], wb + "[" + std::to_string(k) + "]"));
        }
    }
    return out;
}

}  // namespace

Supertonic3VoiceStyle Supertonic3VoiceStyle::decode(const std::string& bytes,
                                                    const std::filesystem::path& path) {
    Component ttl, dp;
    // Syntax errors and reader failures both leave this block as voiceStyleLoadFailed. The
    // dimension checks stand outside it so that a mismatch keeps its own error kind.
    try {
        const json root = json::parse(bytes);
        ttl = component(root, "style_ttl");
        dp = component(root, "style_dp");
    } catch (const std::exception& e) {
        throw Supertonic3Error::voiceStyleLoadFailed(path.string(),
                                                     std::string("decode: ") + e.what());
    }
    namespace C = Supertonic3Constants;
    const std::vector<std::int64_t> ttlExpected{1, C::styleTtlRows, C::styleTtlWidth};
    const std::vector<std::int64_t> dpExpected{1, C::styleDpRows, C::styleDpWidth};
    if (ttl.dims != ttlExpected)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlExpected, ttl.dims);
    if (dp.dims != dpExpected)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpExpected, dp.dims);
    // The style is named after the file without directory and extension, so "voice_styles/F1.json"
    // gives "F1".
    return {path.stem().string(), std::move(ttl.values), std::move(ttl.dims), std::move(dp.values),
            std::move(dp.dims)};
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes;
    if (in)
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    // On some platforms a directory can be opened as a stream, hence the separate test. An empty
    // file gets past this point and fails in decode() as invalid JSON.
    if (!in || std::filesystem::is_directory(file))
        throw Supertonic3Error::voiceStyleLoadFailed(
            file.string(), "The file \"" + file.filename().string() + "\" couldn't be opened.");
    return decode(bytes, file);
}

// ---- configuration ---------------------------------------------------------------------------

namespace {

// Throws plain runtime errors with the field at fault; decode() below wraps them into
// configLoadFailed.
Supertonic3Config decodeConfig(const std::string& text) {
    const json root = json::parse(text);
    // Reads one integer as part.key and refuses zero and negative values, so the size checks below
    // deal with positive numbers only.
    auto field = [&](const char* part, const char* key) {
        const json& object = member(root, part, part);
        const std::string where = std::string(part) + "." + key;
        const std::int64_t value = integerAt(member(object, key, part), where);
        if (value <= 0)
            throw std::runtime_error(where + " is " + std::to_string(value) + ", must be above 0");
        return value;
    };
    Supertonic3Config c;
    c.ae.sampleRate = field("ae", "sample_rate");
    c.ae.baseChunkSize = field("ae", "base_chunk_size");
    c.ttl.chunkCompressFactor = field("ttl", "chunk_compress_factor");
    c.ttl.latentDim = field("ttl", "latent_dim");
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    // Both factors are held to the 32-bit maximum before they are multiplied, which keeps the
    // 64-bit product from overflowing. 65536 x 32768 is 2147483648, one above the limit, and is
    // refused.
    auto fits = [&](std::int64_t a, std::int64_t b) {
        return a <= limit && b <= limit && a * b <= limit;
    };
    if (c.ae.sampleRate > limit)
        throw std::runtime_error("ae.sample_rate " + std::to_string(c.ae.sampleRate) +
                                 " is too large");
    if (!fits(c.ae.baseChunkSize, c.ttl.chunkCompressFactor))
        throw std::runtime_error("base_chunk_size x chunk_compress_factor is too large");
    if (!fits(c.ttl.chunkCompressFactor, c.ttl.latentDim))
        throw std::runtime_error("chunk_compress_factor x latent_dim is too large");
    return c;
}

}  // namespace

Supertonic3Config Supertonic3Config::decode(const std::string& text) {
    try {
        return decodeConfig(text);
    } catch (const std::exception& e) {
        throw Supertonic3Error::configLoadFailed(e.what());
    }
}

// Writes the same four fields that decode() reads, so a configuration that passed its checks
// survives the round trip. Each list of key and value pairs becomes a JSON object.
std::string Supertonic3Config::encode() const {
    return json{
        {"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
        {"ttl",
         {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}}
        .dump();
}

// ---- vector estimators -----------------------------------------------------------------------

const std::array<Supertonic3Quantization, 3>& supertonic3Quantization::allCases() {
    // fromRawValue() searches this list, so a quantization left out here could not be parsed from
    // its name.
    static const std::array<Supertonic3Quantization, 3> all{Supertonic3Quantization::int8,
                                                            Supertonic3Quantization::int6,
                                                            Supertonic3Quantization::int4};
    return all;
}
std::string_view supertonic3Quantization::rawValue(Supertonic3Quantization q) noexcept {
    switch (q) {
        case Supertonic3Quantization::int8:
            return "int8";
        case Supertonic3Quantization::int6:
            return "int6";
        case Supertonic3Quantization::int4:
            return "int4";
    }
    // Reached only by a value outside the three enumerators.
    return "int8";
}
std::optional<Supertonic3Quantization> supertonic3Quantization::fromRawValue(
    std::string_view raw) noexcept {
    for (Supertonic3Quantization q : allCases())
        if (rawValue(q) == raw)
            return q;
    return std::nullopt;
}

// Accepts "fp16", or "ane-" or "dyn-" followed by a quantization name. "ane-int6" selects the
// bucketed estimator with int6; an unknown prefix or quantization gives no value and does not
// throw.
std::optional<Supertonic3VectorEstimator> Supertonic3VectorEstimator::parse(std::string_view word) {
    if (word == "fp16")
        return fp16Dynamic();
    // The length test also makes substr(4) below valid, as that call throws when the start lies
    // beyond the end.
    if (word.size() < 4 || (word.substr(0, 4) != "ane-" && word.substr(0, 4) != "dyn-"))
        return std::nullopt;
    const auto q = supertonic3Quantization::fromRawValue(word.substr(4));
    if (!q)
        return std::nullopt;
    // Only the two prefixes are left at this point, so the first letter is enough to tell them
    // apart.
    return word[0] == 'a' ? aneBucketed(*q) : dynamic(*q);
}

// Gives back the word that parse() accepts for the two quantized kinds, such as "dyn-int8". The
// fp16 kind has no variant, and its quantization value is ignored.
std::optional<std::string> Supertonic3VectorEstimator::downloadVariant() const {
    const std::string q{supertonic3Quantization::rawValue(quantization)};
    switch (kind) {
        case Kind::dynamic:
            return "dyn-" + q;
        case Kind::aneBucketed:
            return "ane-" + q;
        case Kind::fp16Dynamic:
            break;
    }
    return std::nullopt;
}

// The bucket matters only for the bucketed kind, whose file depends on both quantization and
// bucket. The dynamic kind uses the quantization alone, and fp16 neither of the two.
std::string Supertonic3VectorEstimator::modelFile(std::int64_t bucket) const {
    namespace S = ModelNames::Supertonic3;
    const std::string q{supertonic3Quantization::rawValue(quantization)};
    switch (kind) {
        case Kind::dynamic:
            return S::vectorEstimatorFile(q);
        case Kind::aneBucketed:
            return S::vectorEstimatorFile(q, static_cast<int>(bucket));
        case Kind::fp16Dynamic:
            break;
    }
    return S::vectorEstimatorFile();
}

}  // namespace murmeltide::tts
