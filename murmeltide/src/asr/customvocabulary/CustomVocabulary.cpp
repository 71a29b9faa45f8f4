// Vocabulary terms, their JSON form and the two vocabulary file formats.
#include "murmeltide/asr/customvocabulary/CustomVocabulary.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "../VocabularyFile.hpp"
#include "TermText.hpp"
#include "murmeltide/asr/customvocabulary/CtcTokenizer.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/StringUtils.hpp"

namespace murmeltide {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Reads a custom vocabulary from JSON or plain text into terms that are cleaned and, for the CTC
// models, encoded. load() reads a file of bounded size and picks the format from its first
// significant byte. The JSON path decodes a CustomVocabularyConfig, checks the limits and fills in
// defaults; the text path goes line by line. Both send terms and aliases through sanitizeTerm().
// Decoding errors are raised as JSON exceptions, as here, and fromJsonBytes() turns them into a
// FileError. loadWithCtcModels() adds the models and replaces each term's CTC ids.
[[noreturn]] void typeMismatch(const std::string& key, const char* expected) {
    throw json::type_error::create(302, "\"" + key + "\": expected " + expected, nullptr);
}

// A key set to null counts as absent, so an optional field may be written either way.
bool present(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

// A number that a 32-bit float holds: larger magnitudes do not fit and fail, as they would
// with any decoder that checks the range.
float decodeFloat(const json& value, const std::string& key) {
    if (!value.is_number()) {
        typeMismatch(key, "a number");
    }
    const double d = value.get<double>();
    // Checked as a double before the cast, because converting a value outside the float range is
    // undefined: 1e39 is refused here.
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
        throw json::out_of_range::create(406, "\"" + key + "\": number does not fit in Float",
                                         nullptr);
    }
    return static_cast<float>(d);
}

// A whole number within the range of T; 2.5 and ids beyond the range fail.
template <class T>
T decodeWhole(const json& value, const std::string& key) {
    if (value.is_number_integer()) {
        // Unsigned values are compared as unsigned, since one above the signed 64-bit maximum
        // would turn negative when read as signed and could slip past the range check.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return static_cast<T>(u);
            }
        } else {
            const auto i = value.get<std::int64_t>();
            if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) {
                return static_cast<T>(i);
            }
        }
        throw json::out_of_range::create(406, "\"" + key + "\": number does not fit", nullptr);
    }
    // A number written as 3.0 or 1e3 is stored as a float by the JSON library, but it is still
    // whole and accepted.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The upper limit is written as minus the minimum, with a strict comparison. The maximum
        // of a 64-bit integer has no exact double and rounds up to 2^63, so comparing with it
        // would let 2^63 through and overflow the cast. This form needs a signed T.
        if (std::trunc(d) == d && d >= static_cast<double>(std::numeric_limits<T>::min()) &&
            d < -static_cast<double>(std::numeric_limits<T>::min())) {
            return static_cast<T>(d);
        }
        throw json::type_error::create(302, "\"" + key + "\": expected a whole number", nullptr);
    }
    typeMismatch(key, "a whole number");
}

std::optional<float> optionalFloat(const json& object, const char* key) {
    return present(object, key) ? std::optional(decodeFloat(object.at(key), key)) : std::nullopt;
}

// One bad element fails the whole list. An empty array gives an empty list, which is not the same
// as no list.
std::optional<std::vector<std::int64_t>> optionalIds(const json& object, const char* key) {
    if (!present(object, key)) {
        return std::nullopt;
    }
    const json& array = object.at(key);
    if (!array.is_array()) {
        typeMismatch(key, "an array");
    }
    std::vector<std::int64_t> ids;
    ids.reserve(array.size());
    for (const auto& v : array) {
        ids.push_back(decodeWhole<std::int64_t>(v, key));
    }
    return ids;
}

// Brings a value into 0 to 1: -0.2 becomes 0 and 1.5 becomes 1. NaN is tested by itself because it
// compares false with everything and would otherwise pass through; it becomes 0.
std::optional<float> clampedSimilarity(std::optional<float> value) {
    if (!value) {
        return std::nullopt;
    }
    if (std::isnan(*value) || *value < 0) {
        return 0.0f;
    }
    return *value > 1 ? 1.0f : *value;
}

// Non-empty cleaned forms in order; none when nothing remains.
std::optional<std::vector<std::string>> cleanedAliases(
    const std::optional<std::vector<std::string>>& aliases) {
    if (!aliases) {
        return std::nullopt;
    }
    std::vector<std::string> kept;
    for (const auto& alias : *aliases) {
        // The warnings for aliases are dropped; only those for the term text are logged.
        auto cleaned = CustomVocabularyContext::sanitizeTerm(alias).first;
        if (!cleaned.empty()) {
            kept.push_back(std::move(cleaned));
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    return kept;
}

bool isLineBreak(char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' ||
           c == U'\u2028' || c == U'\u2029';
}

}  // namespace

// The lower-cased text is taken from the member, since the parameter has already been moved from;
// this needs text to be declared before textLowercased in the class. It is computed only here, so
// a changed text calls for a newly built term.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text_, std::optional<float> weight_,
                                           std::optional<std::vector<std::string>> aliases_,
                                           std::optional<std::vector<std::int64_t>> tokenIds_,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds_,
                                           std::optional<float> minSimilarity_)
    : text(std::move(text_)),
      weight(weight_),
      aliases(std::move(aliases_)),
      tokenIds(std::move(tokenIds_)),
      ctcTokenIds(std::move(ctcTokenIds_)),
      minSimilarity(clampedSimilarity(minSimilarity_)),
      textLowercased(StringUtils::lowercased(text)) {}

// Absent fields are left out rather than written as null. The lower-cased text is not written, as
// the constructor derives it again, and a similarity appears in its clamped form.
json CustomVocabularyTerm::toJson() const {
    json j = json::object();
    j["text"] = text;
    if (weight)
        j["weight"] = *weight;
    if (aliases)
        j["aliases"] = *aliases;
    if (tokenIds)
        j["tokenIds"] = *tokenIds;
    if (ctcTokenIds)
        j["ctcTokenIds"] = *ctcTokenIds;
    if (minSimilarity)
        j["minSimilarity"] = *minSimilarity;
    return j;
}

// Only the text is required. A null is fine for the optional fields but not for the text, and one
// alias that is not a string fails the whole term.
CustomVocabularyTerm CustomVocabularyTerm::fromJson(const json& j) {
    if (!j.is_object()) {
        typeMismatch("term", "an object");
    }
    if (!j.contains("text") || !j.at("text").is_string()) {
        typeMismatch("text", "a string");
    }
    std::optional<std::vector<std::string>> aliases;
    if (present(j, "aliases")) {
        const json& array = j.at("aliases");
        if (!array.is_array()) {
            typeMismatch("aliases", "an array");
        }
        aliases.emplace();
        for (const auto& a : array) {
            if (!a.is_string()) {
                typeMismatch("aliases", "strings");
            }
            aliases->push_back(a.get<std::string>());
        }
    }
    return CustomVocabularyTerm(j.at("text").get<std::string>(), optionalFloat(j, "weight"),
                                std::move(aliases), optionalIds(j, "tokenIds"),
                                optionalIds(j, "ctcTokenIds"), optionalFloat(j, "minSimilarity"));
}

json CustomVocabularyConfig::toJson() const {
    json j = json::object();
    if (alpha)
        j["alpha"] = *alpha;
    // Written even when there are no terms, because fromJson() refuses an object without the list.
    json list = json::array();
    for (const auto& t : terms) {
        list.push_back(t.toJson());
    }
    j["terms"] = std::move(list);
    if (minCtcScore)
        j["minCtcScore"] = *minCtcScore;
    if (minSimilarity)
        j["minSimilarity"] = *minSimilarity;
    if (minCombinedConfidence)
        j["minCombinedConfidence"] = *minCombinedConfidence;
    if (minTermLength)
        j["minTermLength"] = *minTermLength;
    return j;
}

CustomVocabularyConfig CustomVocabularyConfig::fromJson(const json& j) {
    if (!j.is_object()) {
        typeMismatch("vocabulary", "an object");
    }
    if (!j.contains("terms") || !j.at("terms").is_array()) {
        typeMismatch("terms", "an array");
    }
    CustomVocabularyConfig c;
    c.alpha = optionalFloat(j, "alpha");
    for (const auto& t : j.at("terms")) {
        // An error in any one term leaves this function, so no partly decoded list is returned.
        c.terms.push_back(CustomVocabularyTerm::fromJson(t));
    }
    c.minCtcScore = optionalFloat(j, "minCtcScore");
    c.minSimilarity = optionalFloat(j, "minSimilarity");
    c.minCombinedConfidence = optionalFloat(j, "minCombinedConfidence");
    if (present(j, "minTermLength")) {
        c.minTermLength = decodeWhole<int>(j.at("minTermLength"), "minTermLength");
    }
    return c;
}

// Returns the cleaned text with its warnings. The text can change only if it has a control or
// format character; diacritics, digits and unusual characters lead to a warning and stay in the
// text.
std::pair<std::string, std::vector<std::string>> CustomVocabularyContext::sanitizeTerm(
    const std::string& text) {
    std::vector<std::string> warnings;
    std::u32string scalars = StringUtils::scalars(text);
    std::string cleaned = text;
    bool hasControl = false;
    for (char32_t c : scalars) {
        hasControl = hasControl || termtext::isControlOrFormat(c);
    }
    if (hasControl) {
        warnings.emplace_back("contains control characters");
        std::u32string kept;
        for (char32_t c : scalars) {
            if (c == U' ' || !termtext::isWhiteSpaceOrNewline(c)) {
                kept.push_back(c);
            }
        }
        // The scalars are replaced together with the string, so the digit and unusual character
        // checks below see the cleaned text.
        scalars = std::move(kept);
        cleaned = StringUtils::fromScalars(scalars);
    }
    // Compares the text with its folded form, so any letter that folding alters is enough for the
    // warning.
    if (termtext::foldDiacritics(cleaned) != cleaned) {
        warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    }
    bool digit = false;
    bool unusual = false;
    for (char32_t c : scalars) {
        digit = digit || termtext::isDecimalDigit(c);
        // Digits are not among the accepted characters, so "B2" receives both the warning about
        // numbers and the one about unusual characters.
        unusual = unusual || !(termtext::isLetterOrMark(c) || termtext::isSpaceSeparator(c) ||
                               c == U'\t' || c == U'-' || c == U'\'');
    }
    if (digit) {
        warnings.emplace_back("contains numbers");
    }
    if (unusual) {
        warnings.emplace_back("contains unusual characters");
    }
    return {std::move(cleaned), std::move(warnings)};
}

namespace {

// The size limit applies while reading, before any parsing, and both formats go through here.
std::string readVocabularyFile(const fs::path& file) {
    return readBoundedFile(file, CustomVocabularyContext::maxFileBytes);
}

// A term (or alias) past the bound, by its place: its text is the file's, not the message's.
void checkTermLength(const fs::path& file, const std::string& text, std::size_t index) {
    if (StringUtils::scalars(text).size() > CustomVocabularyContext::maxTermCharacters) {
        throw FileError::invalidContent(
            file.string(), "term " + std::to_string(index + 1) + " is longer than " +
                               std::to_string(CustomVocabularyContext::maxTermCharacters) +
                               " characters");
    }
}

void checkTermCount(const fs::path& file, std::size_t count) {
    if (count > CustomVocabularyContext::maxTerms) {
        throw FileError::invalidContent(
            file.string(),
            "it holds more than " + std::to_string(CustomVocabularyContext::maxTerms) + " terms");
    }
}

// The warnings of the first terms one line each, then one line for the rest: a list of
// thousands of odd terms says so once, not thousands of times.
constexpr std::size_t kTermWarningLines = 10;

}  // namespace

// Skips the four whitespace characters of JSON and looks at the next byte: '{' means JSON,
// anything else plain text. A file that is empty or holds only whitespace is read as text and
// gives a vocabulary without terms. A text list whose first term begins with '{' would be taken
// for JSON.
CustomVocabularyContext CustomVocabularyContext::load(const fs::path& file) {
    const std::string bytes = readVocabularyFile(file);
    for (unsigned char b : bytes) {
        if (b == 0x20 || b == 0x09 || b == 0x0A || b == 0x0D) {
            continue;
        }
        return b == '{' ? fromJsonBytes(file, bytes) : fromTextBytes(file, bytes);
    }
    return fromTextBytes(file, bytes);
}

CustomVocabularyContext CustomVocabularyContext::loadFromJSON(const fs::path& file) {
    return fromJsonBytes(file, readVocabularyFile(file));
}

CustomVocabularyContext CustomVocabularyContext::fromJsonBytes(const fs::path& file,
                                                               const std::string& bytes) {
    const AppLogger logger("CustomVocabulary");
    CustomVocabularyConfig config;
    try {
        // Errors in the structure from fromJson() arrive as the same exception family, so the
        // caller sees a FileError that names the file.
        config = CustomVocabularyConfig::fromJson(detail::parseJsonDocument(bytes, file.string()));
    } catch (const json::exception& e) {
        throw FileError::invalidContent(file.string(), detail::jsonReason(e));
    }
    // The limits are checked before the loop below logs any term text, which keeps each logged
    // line bounded. They apply to the text as written in the file, whereas the text format
    // measures the cleaned term.
    checkTermCount(file, config.terms.size());
    for (std::size_t i = 0; i < config.terms.size(); ++i) {
        checkTermLength(file, config.terms[i].text, i);
        // An alias that is too long is reported under the number of its term.
        for (const auto& alias : config.terms[i].aliases.value_or(std::vector<std::string>{}))
            checkTermLength(file, alias, i);
    }
    std::size_t warned = 0;
    CustomVocabularyContext vocabulary;
    vocabulary.alpha = config.alpha.value_or(ContextBiasingConstants::defaultAlpha);
    vocabulary.minCtcScore =
        config.minCtcScore.value_or(ContextBiasingConstants::defaultMinCtcScore);
    vocabulary.minSimilarity =
        config.minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity);
    vocabulary.minCombinedConfidence = config.minCombinedConfidence.value_or(
        ContextBiasingConstants::defaultMinCombinedConfidence);
    vocabulary.minTermLength =
        config.minTermLength.value_or(ContextBiasingConstants::defaultMinTermLength);
    for (const auto& term : config.terms) {
        auto [cleaned, warnings] = sanitizeTerm(term.text);
        // The counter moves only when there are warnings, and it goes on past the limit so that
        // the remainder can be stated after the loop.
        if (!warnings.empty() && ++warned <= kTermWarningLines) {
            std::string joined;
            for (const auto& w : warnings) {
                joined += (joined.empty() ? "" : ", ") + w;
            }
            logger.warning("Term '" + term.text + "': " + joined);
        }
        if (cleaned.empty()) {
            if (++warned <= kTermWarningLines)
                logger.warning("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        // The term is built anew from the cleaned text, so its lower-cased form matches. A weight
        // missing from the file stays unset here, whereas the text format gives a fixed one.
        vocabulary.terms.emplace_back(std::move(cleaned), term.weight, cleanedAliases(term.aliases),
                                      term.tokenIds, term.ctcTokenIds, term.minSimilarity);
    }
    if (warned > kTermWarningLines) {
        logger.warning(std::to_string(warned - kTermWarningLines) +
                       " more terms have warnings like those above");
    }
    return vocabulary;
}

CustomVocabularyContext CustomVocabularyContext::loadFromText(const fs::path& file) {
    return fromTextBytes(file, readVocabularyFile(file));
}

// Each line is a term, optionally followed by a colon and aliases separated by commas.
// "Kubernetes: k8s, , kube" gives the term "Kubernetes" with the aliases "k8s" and "kube". Blank
// lines and lines starting with '#' are skipped, and warnings about terms are not logged.
CustomVocabularyContext CustomVocabularyContext::fromTextBytes(const fs::path& file,
                                                               const std::string& bytes) {
    // Must precede the conversion to scalars, so that undecodable bytes are refused instead of
    // being read as text.
    if (!StringUtils::isValidUtf8(bytes))
        throw FileError::invalidContent(file.string(), "not UTF-8 text");
    CustomVocabularyContext vocabulary;
    const std::u32string text = StringUtils::scalars(bytes);
    std::size_t start = 0;
    // Takes the text from start up to the given end. It reads start by reference, so the loop
    // below may move start only after the call.
    const auto takeLine = [&](std::size_t end) {
        const std::string line = termtext::trimmed(
            StringUtils::fromScalars(std::u32string_view(text).substr(start, end - start)));
        if (line.empty() || line.front() == '#') {
            return;
        }
        // Only the first colon separates, so an alias may itself contain one. A line that begins
        // with a colon has an empty term and is skipped along with its aliases.
        const auto colon = line.find(':');
        const std::string termPart =
            colon == std::string::npos ? line : termtext::trimmed(line.substr(0, colon));
        std::string cleaned = sanitizeTerm(termPart).first;
        if (cleaned.empty()) {
            return;
        }
        // Counts the term about to be added, so the first one past the limit is refused before it
        // is stored. Skipped lines do not count, and the number in a length error is likewise the
        // place among kept terms, not the line number.
        checkTermCount(file, vocabulary.terms.size() + 1);
        checkTermLength(file, cleaned, vocabulary.terms.size());
        std::optional<std::vector<std::string>> aliases;
        if (colon != std::string::npos) {
            std::vector<std::string> pieces;
            const std::string rest = line.substr(colon + 1);
            std::size_t from = 0;
            for (;;) {
                const auto comma = rest.find(',', from);
                // After a trailing comma, from equals the length of rest; substr() allows that and
                // gives an empty piece, which is dropped.
                std::string piece = termtext::trimmed(rest.substr(
                    from, comma == std::string::npos ? std::string::npos : comma - from));
                if (!piece.empty()) {
                    checkTermLength(file, piece, vocabulary.terms.size());
                    pieces.push_back(std::move(piece));
                }
                if (comma == std::string::npos) {
                    break;
                }
                from = comma + 1;
            }
            aliases = cleanedAliases(pieces.empty() ? std::nullopt : std::optional(pieces));
        }
        vocabulary.terms.emplace_back(std::move(cleaned), 10.0f, std::move(aliases));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i])) {
            continue;
        }
        takeLine(i);
        // For "a\r\nb" the break is found at 1, the line "a" is taken, the line feed at 2 is
        // stepped over and the next line starts at 3.
        if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') {
            ++i;  // CR LF is one break
        }
        start = i + 1;
    }
    // The last line may lack a break; a file that ends with one leaves nothing to take here.
    if (start < text.size()) {
        takeLine(text.size());
    }
    return vocabulary;
}

// Terms that differ only in case count once: "Foo" and "foo" give 1.
std::size_t CustomVocabularyContext::distinctTermCount() const {
    std::unordered_set<std::string> seen;
    for (const auto& term : terms) {
        seen.insert(term.textLowercased);
    }
    return seen.size();
}

// One and the same term must be long enough and hold a letter, mark or digit; a long run of
// punctuation does not qualify. The length is measured against this vocabulary's own minimum, and
// without terms the answer is false.
bool CustomVocabularyContext::hasBoostableTerm() const {
    return std::any_of(terms.begin(), terms.end(), [&](const CustomVocabularyTerm& term) {
        const std::u32string scalars = StringUtils::scalars(term.text);
        return termtext::characterCount(term.text) >= minTermLength &&
               std::any_of(scalars.begin(), scalars.end(), [](char32_t c) {
                   return termtext::isLetterOrMark(c) || termtext::isDecimalDigit(c);
               });
    });
}

CustomVocabularyContext::WithModels CustomVocabularyContext::loadWithCtcModels(
    const std::string& path, CtcModelVariant variant, std::stop_token stop) {
    // The file first: a vocabulary it refuses costs no model load.
    CustomVocabularyContext vocabulary = load(path);
    CtcModels models = CtcModels::downloadAndLoad(std::nullopt, variant, stop);
    // With no folder given, downloadAndLoad() uses this same default folder, so the ids come from
    // the tokenizer of the chosen variant and match the models returned with them.
    vocabulary.encodeForCtc(CtcModels::defaultCacheDirectory(variant));
    return {std::move(vocabulary), std::move(models)};
}

// Replaces the CTC ids of each term with those of the tokenizer in the folder, even if the file
// supplied some, and clears the other token ids. The tokenizer is loaded before the loop, so a
// failure to load leaves the terms unchanged.
void CustomVocabularyContext::encodeForCtc(const std::filesystem::path& folder) {
    const auto tokenizer = CtcTokenizer::load(folder);
    for (auto& term : terms) {
        // Encoded with the word start mark, as a term at the start of a word. Aliases keep their
        // text and receive no ids here.
        term = CustomVocabularyTerm(term.text, term.weight, term.aliases, std::nullopt,
                                    tokenizer->encode(term.text), term.minSimilarity);
    }
}

}  // namespace murmeltide
