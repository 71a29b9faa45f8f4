#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"

namespace murmeltide::tts {

class G2PModel;

// The models' vocabulary: the pad "$", 16 punctuation marks (the space last), the Latin letters
// and 108 IPA and prosody symbols, 177 in all. A symbol is one user-perceived character, so
// "'" followed by U+0329 is one symbol and the bare "'" another.
namespace StyleTTS2TextCleaner {
extern const std::string_view pad;
extern const std::string_view punctuation;
extern const std::string_view letters;
extern const std::string_view lettersIPA;
inline constexpr int symbolCount = 177;
const std::vector<std::string>& symbols();
const std::unordered_map<std::string, std::int32_t>& symbolTable();
// One id per known character, the pad id 0 first when addPad; unknown characters are dropped.
std::vector<std::int32_t> encode(std::string_view phonemes, bool addPad);
}  // namespace StyleTTS2TextCleaner

// English text to one IPA string: numbers read out, then per word the letter-name overrides,
// the lexicon, letter-by-letter reading of short capitals and the G2P model; a word nothing
// resolves stands as its letters. Immutable; usable from any thread.
class StyleTTS2Phonemizer {
public:
    using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;

    // `g2p` is the model that reads unknown words; none means the library's shared one.
    StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes,
                        std::shared_ptr<G2PModel> g2p = nullptr);

    // Fails with phonemizationFailed when no word of a non-blank text was resolved.
    std::string phonemize(std::string_view text) const;
    std::vector<std::int32_t> tokenIds(std::string_view text) const;

    // Words (letters, numbers, "'" and "-") and every other non-blank character on its own.
    static std::vector<std::string> splitTokens(std::string_view text);
    // The lexicon notation's one-letter diphthongs (A, O, I, Y, W) written out in IPA.
    static std::string expandDiphthongs(std::string_view phonemes);
    // The entry of the word as written, else of its lookup key (case-sensitive map first).
    const std::vector<std::string>* lookupLexicon(const std::string& word) const;

    const Lexicon& wordToPhonemes() const noexcept { return wordToPhonemes_; }
    const Lexicon& caseSensitiveWordToPhonemes() const noexcept {
        return caseSensitiveWordToPhonemes_;
    }

private:
    std::optional<std::string> spellLetters(const std::string& word) const;
    G2PModel& g2p() const;

    AppLogger logger_{"StyleTTS2Phonemizer"};
    Lexicon wordToPhonemes_;
    Lexicon caseSensitiveWordToPhonemes_;
    std::shared_ptr<G2PModel> g2p_;
};

}  // namespace murmeltide::tts
