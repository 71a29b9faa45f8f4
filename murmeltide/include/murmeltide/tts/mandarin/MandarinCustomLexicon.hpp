#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "murmeltide/tts/mandarin/MandarinPinyin.hpp"

namespace murmeltide::tts {

// A caller's own readings of words: numbered pinyin ("chong2") or ready-made phoneme-alphabet
// tokens ("@ㄌㄜ4"), checked when the lexicon is built so that lookups never fail. Failures
// are KokoroAneError inputProcessingFailed with the line or word at fault.
class MandarinCustomLexicon {
public:
    struct Bopomofo {
        std::string text;
        bool operator==(const Bopomofo&) const = default;
    };
    using Token = std::variant<MandarinPinyinNormalizer::Syllable, Bopomofo>;
    using Entries = std::unordered_map<std::string, std::vector<Token>>;

    MandarinCustomLexicon() = default;
    explicit MandarinCustomLexicon(Entries entries);

    static const MandarinCustomLexicon& empty();
    static MandarinCustomLexicon validate(
        const std::map<std::string, std::vector<std::string>>& raw);
    // One entry a line: the word, then its tokens, separated by white space; "#" lines and
    // blank lines skipped. A carriage return before the line feed is dropped.
    static MandarinCustomLexicon parse(std::string_view text);
    static MandarinCustomLexicon load(const std::filesystem::path& file);
    static Token parseToken(const std::string& word, const std::string& raw);

    MandarinCustomLexicon merging(const MandarinCustomLexicon& other) const;

    struct Match {
        std::size_t length;  // characters
        const std::vector<Token>* tokens;
    };
    // The longest word equal to the characters from `start`.
    std::optional<Match> longestMatch(const std::vector<std::string>& characters,
                                      std::size_t start) const;

    bool isEmpty() const noexcept { return entries_.empty(); }
    const Entries& entries() const noexcept { return entries_; }
    std::int64_t maxKeyCharCount() const noexcept { return maxKeyCharCount_; }
    bool operator==(const MandarinCustomLexicon& other) const {
        return entries_ == other.entries_ && maxKeyCharCount_ == other.maxKeyCharCount_;
    }

private:
    Entries entries_;
    std::int64_t maxKeyCharCount_ = 0;
};

}  // namespace murmeltide::tts
