#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide::tts {

// The single-character and phrase pinyin dictionaries of the Mandarin front end. Immutable.
struct MandarinPinyinDict {
    using Phrases = std::unordered_map<std::string, std::vector<std::string>>;
    using Singles = std::unordered_map<std::uint32_t, std::vector<std::string>>;

    // A malformed file: "Mandarin G2P dict <part> is truncated".
    struct LoadError : MurmeltideError {
        explicit LoadError(std::string part);
        std::string part;
    };

    Phrases phrases;  // phrase -> its syllables
    Singles singles;  // code point -> readings, the default first
    std::size_t maxPhraseCharCount = 1;

    MandarinPinyinDict() = default;
    MandarinPinyinDict(Phrases phrases, Singles singles);

    // "pinyin_single.bin": code point (4), count (1), then length-prefixed (1) UTF-8 readings.
    static Singles parseSingles(std::string_view data);
    // "pinyin_phrases.bin": key length (2), key, count (1), then length-prefixed syllables.
    static Phrases parsePhrases(std::string_view data);
    // Characters (grapheme clusters) of the longest key, at least 1.
    static std::size_t longestKeyLength(const Phrases& phrases);
    // Reads and parses the singles file, then the phrases file; the first failure ends it
    // (FileError or LoadError).
    static MandarinPinyinDict load(const std::filesystem::path& singlesFile,
                                   const std::filesystem::path& phrasesFile);
};

}  // namespace murmeltide::tts
