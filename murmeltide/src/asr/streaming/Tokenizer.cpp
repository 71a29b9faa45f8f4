/*
 * Loads a vocabulary of token ids and text pieces from JSON and turns ids back into text. fromJson
 * fills two maps, one by the keys as written and one by 64-bit id; the lookups use only the
 * second. tokenString returns a piece as stored, while decode joins pieces, replaces the word
 * boundaries and trims the result.
 */
#include "murmeltide/asr/streaming/Tokenizer.hpp"

#include <nlohmann/json.hpp>

#include "../HorizontalSpace.hpp"
#include "../VocabularyFile.hpp"
#include "murmeltide/asr/ASRError.hpp"

namespace murmeltide {

Tokenizer::Tokenizer(const std::filesystem::path& vocabularyFile)
    : Tokenizer(fromJson(readWholeFile(vocabularyFile), vocabularyFile.filename().string())) {}

Tokenizer Tokenizer::fromJson(const std::string& text, std::string_view name) {
    const nlohmann::json json = detail::parseJsonDocument(text, std::string(name));
    // Only an object of texts is a vocabulary: an array, or an object holding numbers, would
    // give ids that mean nothing and is refused whole.
    const bool objectOfTexts =
        json.is_object() && std::all_of(json.begin(), json.end(),
                                        [](const nlohmann::json& v) { return v.is_string(); });
    if (!objectOfTexts) {
        throw ASRError::processingFailed("Invalid " + std::string(name) +
                                         ": expected an object of token ids to pieces");
    }
    Tokenizer tokenizer;
    for (const auto& [key, value] : json.items()) {
        const auto& piece = value.get_ref<const std::string&>();
        tokenizer.vocab_.insert_or_assign(key, piece);
        // A key that yields no id stays in vocab_ alone, where no lookup by id finds it. If two
        // keys yield the same id, the later one in iteration order wins.
        if (const auto id = detail::vocabularyKey64(key)) {
            tokenizer.idToToken_.insert_or_assign(*id, piece);
        }
    }
    return tokenizer;
}

// Unknown ids are skipped without an error, so the text may hold fewer pieces than there were ids.
// The views point into idToToken_ and are used up before returning.
std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
    std::vector<std::string_view> pieces;
    pieces.reserve(ids.size());
    for (std::int64_t id : ids) {
        if (const auto it = idToToken_.find(id); it != idToToken_.end()) {
            pieces.push_back(it->second);
        }
    }
    return detail::trimHorizontalSpace(joinPieces(pieces));
}

std::optional<std::string> Tokenizer::tokenString(std::int64_t id) const {
    const auto it = idToToken_.find(id);
    if (it == idToToken_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Sizes are summed first so that the string is allocated once. Nothing is trimmed here, which lets
// streaming code append the result token by token.
std::string Tokenizer::joinPieces(const std::vector<std::string_view>& pieces) {
    std::size_t size = 0;
    for (auto piece : pieces) {
        size += piece.size();
    }
    std::string joined;
    joined.reserve(size);
    for (auto piece : pieces) {
        joined += piece;
    }
    return detail::replaceWordBoundaries(joined);
}

}  // namespace murmeltide
