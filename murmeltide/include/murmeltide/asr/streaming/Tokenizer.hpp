#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmeltide {

// The vocabulary of a streaming model folder ("vocab.json", or the Nemotron sets'
// "tokenizer.json"): one JSON object from decimal token ids to pieces, a word start marked by
// U+2581. Made once per loaded folder and shared by reference; immutable.
class Tokenizer {
public:
    // Reads and parses the file. A missing or unreadable file throws FileError (readFailed),
    // text that is not JSON FileError (invalidContent), and JSON that is not one object of texts
    // ASRError::processingFailed naming the file.
    explicit Tokenizer(const std::filesystem::path& vocabularyFile);
    // The same over a document already in memory; `name` names it in the error.
    static Tokenizer fromJson(const std::string& text, std::string_view name = "vocab.json");

    // The object as read: id text to piece.
    const std::map<std::string, std::string>& vocab() const noexcept { return vocab_; }
    // The entries whose key is a decimal integer within 64 bits (optional sign, digits only).
    const std::unordered_map<std::int64_t, std::string>& idToToken() const noexcept {
        return idToToken_;
    }

    // Pieces of the ids in order (ids without a piece skipped), U+2581 turned into blanks, and
    // horizontal white space (tab and the Unicode space separators, not line breaks) trimmed
    // from both ends.
    std::string decode(const std::vector<std::int64_t>& ids) const;
    std::optional<std::string> tokenString(std::int64_t id) const;

    // The pieces joined with U+2581 turned into blanks, untrimmed: the step every family's
    // decoding shares; each then trims as its own format says.
    static std::string joinPieces(const std::vector<std::string_view>& pieces);

private:
    Tokenizer() = default;
    std::map<std::string, std::string> vocab_;
    std::unordered_map<std::int64_t, std::string> idToToken_;
};

}  // namespace murmeltide
