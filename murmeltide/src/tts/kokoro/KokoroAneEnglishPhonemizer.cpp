/*
 * Converts English text into one phoneme string. phonemize trims and tokenizes the text, sends
 * words to phonemizeWord, and attaches allowed punctuation to the piece before it. A word is
 * looked up in the custom lexicon, then the letter-name overrides and the bundled lexicons, then
 * spelled out if it looks like an acronym, and finally given to the shared G2PModel. The lexicons
 * are members that these methods read and do not change.
 */
#include "murmeltide/tts/kokoro/KokoroAneEnglishPhonemizer.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "murmeltide/tts/g2p/G2PModel.hpp"
#include "murmeltide/tts/kokoro/KokoroAne.hpp"
#include "tts/frontend/UnicodeText.hpp"

namespace murmeltide::tts {

namespace {

const AppLogger& logger() {
    static const AppLogger instance("KokoroAneEnglishPhonemizer");
    return instance;
}

using unicode::firstScalar;
constexpr auto isLetter = unicode::characterIsLetter;
constexpr auto isNumber = unicode::characterIsNumber;
constexpr auto isWhitespace = unicode::characterIsWhitespace;

// Judged by the first scalar of the cluster; an empty or ill-formed one is not upper case.
bool isUppercaseLetter(std::string_view c) {
    const UChar32 cp = firstScalar(c);
    return cp >= 0 && u_isalpha(cp) && u_hasBinaryProperty(cp, UCHAR_UPPERCASE);
}

// The root locale keeps the lexicon keys independent of the user's language; Turkish rules would
// turn "I" into a dotless i.
std::string lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string joined(const std::vector<std::string>& tokens) {
    std::string out;
    for (const std::string& t : tokens)
        out += t;
    return out;
}

}  // namespace

// Entries must be lower case and start with the apostrophe, because isLeadingApostropheWord builds
// its lookup key that way.
const std::set<std::string>& KokoroAneEnglishPhonemizer::leadingApostropheWords() {
    static const std::set<std::string> words{"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
    return words;
}

// Matched with its case intact, so "US" is spelled out while "us" stays the ordinary word.
const std::set<std::string>& KokoroAneEnglishPhonemizer::letterNameOverrides() {
    static const std::set<std::string> words{"AI", "US"};
    return words;
}

// `at` is the index of the apostrophe. The letters after it are collected and lowered, so "'Twas"
// is looked up as "'twas", while a longer run such as "'twasn" does not match.
bool KokoroAneEnglishPhonemizer::isLeadingApostropheWord(const std::vector<std::string>& cs,
                                                         std::size_t at) {
    if (at + 1 >= cs.size() || !isLetter(cs[at + 1]))
        return false;
    std::string run;
    for (std::size_t i = at + 1; i < cs.size() && isLetter(cs[i]); ++i)
        run += cs[i];
    return leadingApostropheWords().count("'" + lower(run)) > 0;
}

// "don't stop, 'tis" gives "don't", "stop", ",", "'tis". White space ends a word and yields no
// token.
std::vector<std::string> KokoroAneEnglishPhonemizer::tokenize(std::string_view text) {
    const std::vector<std::string> cs = graphemeClusters(text);
    std::vector<std::string> tokens;
    std::string word;
    auto push = [&] {
        if (!word.empty())
            tokens.push_back(std::move(word));
        // A moved-from string has an unspecified value, so it is cleared before reuse.
        word.clear();
    };
    for (std::size_t i = 0; i < cs.size(); ++i) {
        const std::string& c = cs[i];
        if (isWhitespace(c)) {
            push();
        } else if (c == "'") {
            // Inside a word an apostrophe stays if a letter or number follows. In "dogs' " none
            // does, so "dogs" and "'" become separate tokens.
            const bool followed = i + 1 < cs.size() && (isLetter(cs[i + 1]) || isNumber(cs[i + 1]));
            if (!word.empty() && followed) {
                word += c;
            } else if (!word.empty()) {
                push();
                tokens.push_back("'");
            } else if (isLeadingApostropheWord(cs, i)) {
                word = "'";
            } else {
                tokens.push_back("'");
            }
        } else if (isLetter(c) || isNumber(c) || c == "-") {
            // A hyphen joins its neighbours, so "well-known" is one token; standing alone, it is a
            // token of its own.
            word += c;
        } else {
            push();
            tokens.push_back(c);
        }
    }
    push();
    return tokens;
}

// Builds the lookup key: lower case, with letters, marks, decimal digits and apostrophes kept.
// "Well-Known" becomes "wellknown", and "-" becomes empty.
std::string KokoroAneEnglishPhonemizer::normalizeWord(std::string_view word) {
    const std::string low = lower(word);
    std::string out;
    std::int32_t i = 0;
    const auto n = static_cast<std::int32_t>(low.size());
    while (i < n) {
        const std::int32_t start = i;
        UChar32 cp;
        U8_NEXT(low.data(), i, n, cp);
        // U8_NEXT has already moved i past the ill-formed bytes, so skipping them cannot stall the
        // loop.
        if (cp < 0)
            continue;
        const auto mask = U_GET_GC_MASK(cp);
        if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK)) != 0 || cp == '\'')
            out.append(low, start, i - start);
    }
    return out;
}

// All or nothing: one character without a lexicon entry gives up the whole spelling. The letters'
// phonemes are separated by spaces.
std::optional<std::string> KokoroAneEnglishPhonemizer::spellLetters(std::string_view word,
                                                                    const Lexicon& caseSensitive) {
    if (caseSensitive.empty() || word.empty())
        return std::nullopt;
    std::string out;
    bool first = true;
    for (const std::string& c : graphemeClusters(word)) {
        const auto it = caseSensitive.find(c);
        if (it == caseSensitive.end() || it->second.empty())
            return std::nullopt;
        out += (first ? "" : " ") + joined(it->second);
        first = false;
    }
    return out;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::phonemizeWord(
    const std::string& word) const {
    const std::string key = normalizeWord(word);
    if (!customLexicon.empty()) {
        // The exact spelling wins over the normalized key, and a custom entry wins over every
        // other source.
        if (auto it = customLexicon.find(word); it != customLexicon.end())
            return it->second;
        if (auto it = customLexicon.find(key); it != customLexicon.end())
            return it->second;
    }
    // Must come before the lexicon lookup, which would otherwise try "US" under its normalized key
    // "us" as well.
    if (letterNameOverrides().count(word)) {
        if (auto spelled = spellLetters(word, caseSensitiveWordToPhonemes))
            return spelled;
        logger().warning("Letter-name override '" + word +
                         "' unspellable (missing per-letter lexicon entries); "
                         "falling back to the bundled pronunciation");
    }
    // Tried in order: the exact word, then the key in the case-sensitive lexicon, then the key in
    // the general one. An entry with no phonemes counts as no hit.
    const std::vector<std::string>* hit = nullptr;
    if (!caseSensitiveWordToPhonemes.empty()) {
        if (auto it = caseSensitiveWordToPhonemes.find(word);
            it != caseSensitiveWordToPhonemes.end())
            hit = &it->second;
        else if (auto k = caseSensitiveWordToPhonemes.find(key);
                 k != caseSensitiveWordToPhonemes.end())
            hit = &k->second;
    }
    if (!hit && !wordToPhonemes.empty())
        if (auto it = wordToPhonemes.find(key); it != wordToPhonemes.end())
            hit = &it->second;
    if (hit && !hit->empty())
        return joined(*hit);
    const std::vector<std::string> cs = graphemeClusters(word);
    // Two to five upper-case letters that no lexicon knows are read letter by letter. If a letter
    // has no entry, the word goes on to the model.
    if (cs.size() >= 2 && cs.size() <= 5 &&
        std::all_of(cs.begin(), cs.end(),
                    [](const std::string& c) { return isUppercaseLetter(c); }))
        if (auto spelled = spellLetters(word, caseSensitiveWordToPhonemes))
            return spelled;
    // A token such as "--" has nothing left to pronounce after normalization.
    if (key.empty())
        return std::nullopt;
    std::optional<std::vector<std::string>> tokens;
    try {
        tokens = G2PModel::shared().phonemize(key);
    } catch (const std::exception& e) {
        logger().warning("G2P failed on word '" + key + "': " + e.what());
        // A thrown error ends the phonemization of the whole text, whereas an empty result below
        // skips just this word.
        throw;
    }
    if (!tokens || tokens->empty()) {
        logger().warning("G2P returned nil for word '" + key + "' \u2014 skipping");
        return std::nullopt;
    }
    return joined(*tokens);
}

// With "," and "!" allowed, "Hi, Bob!" gives two pieces, each with its mark attached, joined by
// one space. Throws when the input is blank or nothing could be pronounced.
std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view text) const {
    const std::string trimmedText = unicode::trimWhitespace(text);
    if (trimmedText.empty())
        throw KokoroAneError::inputProcessingFailed("(empty input)");
    std::vector<std::string> pieces;
    for (const std::string& token : tokenize(trimmedText)) {
        if (token.empty())
            continue;
        const std::vector<std::string> cs = graphemeClusters(token);
        // Tokens of two or more clusters come from the word branch of tokenize; a single cluster
        // has to be a letter or number to count as a word.
        if (cs.size() >= 2 || isLetter(token) || isNumber(token)) {
            if (auto p = phonemizeWord(token))
                pieces.push_back(*p);
        } else if (allowedPunctuation.count(token)) {
            // Appending to the last piece keeps a space from appearing before the mark. A mark
            // with no piece before it starts one of its own.
            if (pieces.empty())
                pieces.push_back(token);
            else
                pieces.back() += token;
        }
    }
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        out += (i ? " " : "") + pieces[i];
    // Reached when the words were all skipped and no allowed punctuation was found.
    if (out.empty())
        throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" +
                                                    trimmedText + "'");
    return out;
}

}  // namespace murmeltide::tts
