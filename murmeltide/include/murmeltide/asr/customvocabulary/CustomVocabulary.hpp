#pragma once

// A client's custom vocabulary: its terms, the vocabulary-wide thresholds, its JSON form and the
// readers of vocabulary files (a JSON document, or a plain list of terms with aliases).

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "murmeltide/asr/customvocabulary/ContextBiasingConstants.hpp"

namespace murmeltide {

struct CtcModels;
enum class CtcModelVariant;

struct CustomVocabularyTerm {
    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<std::int64_t>> tokenIds;     // supplied by the client
    std::optional<std::vector<std::int64_t>> ctcTokenIds;  // in the CTC tokenizer
    std::optional<float> minSimilarity;                    // clamped into [0, 1]
    std::string textLowercased;                            // never coded

    CustomVocabularyTerm() = default;
    // Clamps minSimilarity (NaN and below 0 give 0, above 1 gives 1) and lower-cases the text.
    CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                         std::optional<std::vector<std::string>> aliases = std::nullopt,
                         std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                         std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                         std::optional<float> minSimilarity = std::nullopt);

    // "text" always, every other key only when present. "textLowercased" is never written.
    nlohmann::json toJson() const;
    // "text" is required; the other keys may be missing or null; other keys are ignored. A wrong
    // type, a number beyond a 32-bit float or an id that is not a whole 64-bit number throws
    // nlohmann::json::exception.
    static CustomVocabularyTerm fromJson(const nlohmann::json& json);
    bool operator==(const CustomVocabularyTerm&) const = default;
};

// The JSON document of a vocabulary file.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<int> minTermLength;  // a whole number

    nlohmann::json toJson() const;
    static CustomVocabularyConfig fromJson(const nlohmann::json& json);
};

struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;  // in file order; duplicates stay
    float alpha = ContextBiasingConstants::defaultAlpha;
    float minCtcScore = ContextBiasingConstants::defaultMinCtcScore;
    float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
    float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
    int minTermLength = ContextBiasingConstants::defaultMinTermLength;

    // The terms told apart by their lower-cased text: the size of a vocabulary as the boosting
    // settings read it, which a term listed twice does not make larger.
    std::size_t distinctTermCount() const;
    // Whether a term can be boosted at all: one of at least minTermLength characters with a
    // letter or a digit in it. The spotter and the rescorer pass over every other term.
    bool hasBoostableTerm() const;

    // Bounds on a vocabulary file, which comes from anyone: its size, the characters of one term
    // (or alias) and the number of terms. A vocabulary is names and phrases a user adds, well
    // inside them.
    static constexpr std::size_t maxFileBytes = std::size_t{4} << 20;
    static constexpr std::size_t maxTermCharacters = 100;
    static constexpr std::size_t maxTerms = 10000;

    // A file whose first byte other than space, tab, LF and CR is "{" is read as JSON, any other
    // (an empty one and one that starts with a byte-order mark included) as plain text. A file
    // that cannot be read, is not a regular file or passes a bound, JSON that does not parse or
    // decode and text that is not UTF-8 throw FileError, in one sentence that quotes nothing of
    // the file; nothing partial is returned.
    static CustomVocabularyContext load(const std::filesystem::path& file);
    static CustomVocabularyContext loadFromJSON(const std::filesystem::path& file);
    static CustomVocabularyContext loadFromText(const std::filesystem::path& file);
    // The cleaned text and the warnings about it ("contains control characters", "contains
    // diacritics - consider adding ASCII alias", "contains numbers", "contains unusual
    // characters"), in that order.
    static std::pair<std::string, std::vector<std::string>> sanitizeTerm(const std::string& text);

private:
    static CustomVocabularyContext fromJsonBytes(const std::filesystem::path& file,
                                                 const std::string& bytes);
    static CustomVocabularyContext fromTextBytes(const std::filesystem::path& file,
                                                 const std::string& bytes);

public:
    // Fills in every term's CTC token ids from the tokenizer of the CTC set in `folder`, as a
    // vocabulary loaded with its CTC models gets them; the tokenizer's errors pass unchanged.
    void encodeForCtc(const std::filesystem::path& folder);

    struct WithModels;
    // Downloads (when missing) and loads the CTC model set, reads the file and fills in every
    // term's CTC token ids. Blocks the calling worker; `stop` reaches the model hub.
    static WithModels loadWithCtcModels(const std::string& path, CtcModelVariant variant,
                                        std::stop_token stop = {});
};

}  // namespace murmeltide

#include "murmeltide/asr/customvocabulary/CtcModels.hpp"

namespace murmeltide {
struct CustomVocabularyContext::WithModels {
    CustomVocabularyContext vocabulary;
    CtcModels models;
};
}  // namespace murmeltide
