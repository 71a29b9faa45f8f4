#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace murmeltide::tts {

// Normalised English text to a Kokoro phoneme string: custom lexicon, letter names, the two
// pronunciation lexicons, acronyms, then the shared English G2P model.
struct KokoroAneEnglishPhonemizer {
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
    Lexicon wordToPhonemes;
    Lexicon caseSensitiveWordToPhonemes;
    std::map<std::string, std::string> customLexicon;
    std::set<std::string> allowedPunctuation;

    static const std::set<std::string>& leadingApostropheWords();
    static const std::set<std::string>& letterNameOverrides();

    // Words (apostrophes and hyphens inside them kept) and single other characters.
    static std::vector<std::string> tokenize(std::string_view text);
    static bool isLeadingApostropheWord(const std::vector<std::string>& characters, std::size_t at);
    // Lower-cased letters, marks, decimal digits and "'".
    static std::string normalizeWord(std::string_view word);
    static std::optional<std::string> spellLetters(std::string_view word,
                                                   const Lexicon& caseSensitive);

    std::optional<std::string> phonemizeWord(const std::string& word) const;
    // Fails with inputProcessingFailed for blank text or when nothing is left.
    std::string phonemize(std::string_view text) const;
};

}  // namespace murmeltide::tts
