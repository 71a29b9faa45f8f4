/*
 * Turns English text into a phoneme string and that string into model token ids. Text is
 * normalized and split into words and marks; a word is then tried against the letter-name
 * overrides, the lexicons, letter spelling and finally the G2P model, and the first source that
 * answers wins. The pieces are joined by spaces, and the text cleaner maps each character of the
 * result to its place in one fixed symbol list. Since the ids are positions in that list, the
 * order of the symbol strings must match what the model expects.
 */
#include "murmeltide/tts/styletts2/StyleTTS2Phonemizer.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "murmeltide/tts/frontend/EnglishTextNormalizer.hpp"
#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "murmeltide/tts/g2p/G2PModel.hpp"
#include "murmeltide/tts/kokoro/KokoroAneEnglishPhonemizer.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Constants.hpp"
#include "tts/frontend/UnicodeText.hpp"

namespace murmeltide::tts {

namespace StyleTTS2TextCleaner {

const std::string_view pad = "$";
const std::string_view punctuation = ";:,.!?\u00a1\u00bf\u2014\u2026\"\u00ab\u00bb\u201c\u201d ";
const std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const std::string_view lettersIPA =
    "ɑɐɒæɓʙβɔɕçɗɖðʤəɘɚɛɜɝɞɟʄɡɠɢʛɦɧħɥʜɨɪʝɭɬɫɮʟɱɯɰŋɳɲɴøɵɸθœɶʘɹɺɾɻʀʁɽʂʃʈʧʉʊʋⱱʌɣɤʍχʎʏʑʐʒʔʡʕʢǀǁǂǃˈˌːˑʼʴʰ"
    "ʱʲʷˠˤ˞↓↑→↗↘'̩'ᵻ";

// Built once, in the order pad, punctuation, letters, lettersIPA, with one entry per grapheme
// cluster and not per byte. The pad lands at 0, the 16 punctuation marks (space included) at 1 to
// 16, and 'A' at 17. Inserting a symbol anywhere but at the end shifts the ids after it.
const std::vector<std::string>& symbols() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (std::string_view part : {pad, punctuation, letters, lettersIPA})
            for (std::string& c : graphemeClusters(part))
                out.push_back(std::move(c));
        return out;
    }();
    return all;
}

// Inverts symbols() for lookup. Because entries are assigned and not inserted, a cluster listed
// more than once would keep its last position.
const std::unordered_map<std::string, std::int32_t>& symbolTable() {
    static const std::unordered_map<std::string, std::int32_t> table = [] {
        std::unordered_map<std::string, std::int32_t> out;
        const auto& all = symbols();
        for (std::size_t i = 0; i < all.size(); ++i)
            out[all[i]] = static_cast<std::int32_t>(i);
        return out;
    }();
    return table;
}

// Clusters without an entry in the table are dropped silently, so the result can be shorter than
// the input. As an example, "a b" with addPad gives 0, 43, 16, 44.
std::vector<std::int32_t> encode(std::string_view phonemes, bool addPad) {
    const std::vector<std::string> characters = graphemeClusters(phonemes);
    const auto& table = symbolTable();
    std::vector<std::int32_t> ids;
    ids.reserve(characters.size() + (addPad ? 1 : 0));
    // Zero is the position of pad in symbols(), which holds only as long as pad comes first there.
    if (addPad)
        ids.push_back(0);
    for (const std::string& c : characters)
        if (const auto it = table.find(c); it != table.end())
            ids.push_back(it->second);
    return ids;
}

}  // namespace StyleTTS2TextCleaner

namespace {

constexpr auto isBlank = unicode::characterIsWhitespace;

// Apostrophes and hyphens count as part of a word, so "don't" and "well-known" reach the lexicon
// whole.
bool isWordCharacter(std::string_view c) {
    return c == "'" || c == "-" || unicode::characterIsLetter(c) || unicode::characterIsNumber(c);
}

bool isPunctuationSymbol(const std::string& c) {
    static const std::vector<std::string> marks =
        graphemeClusters(StyleTTS2TextCleaner::punctuation);
    return std::find(marks.begin(), marks.end(), c) != marks.end();
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& p : pieces)
        out += p;
    return out;
}

// Counts grapheme clusters, so shortening a long input for a message cannot cut through a
// multi-byte character.
std::string firstCharacters(const std::vector<std::string>& characters, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < characters.size() && i < n; ++i)
        out += characters[i];
    return out;
}

}  // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(Lexicon wordToPhonemes,
                                         Lexicon caseSensitiveWordToPhonemes,
                                         std::shared_ptr<G2PModel> g2p)
    : wordToPhonemes_(std::move(wordToPhonemes)),
      caseSensitiveWordToPhonemes_(std::move(caseSensitiveWordToPhonemes)),
      g2p_(std::move(g2p)) {}

// A null model passed to the constructor means the shared one, which is fetched at the time of
// this call and not at construction.
G2PModel& StyleTTS2Phonemizer::g2p() const {
    return g2p_ ? *g2p_ : G2PModel::shared();
}

// Blanks separate tokens and vanish, while a character that is neither blank nor part of a word
// becomes a token of its own. "don't stop.." gives "don't", "stop", "." and ".".
std::vector<std::string> StyleTTS2Phonemizer::splitTokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::string word;
    const auto endWord = [&] {
        if (!word.empty())
            tokens.push_back(std::move(word));
        // A moved-from string has unspecified content, so it is cleared before the next word is
        // collected in it.
        word.clear();
    };
    for (std::string& c : graphemeClusters(text)) {
        if (isBlank(c)) {
            endWord();
        } else if (isWordCharacter(c)) {
            word += c;
        } else {
            endWord();
            tokens.push_back(std::move(c));
        }
    }
    endWord();
    return tokens;
}

// Replaces five capital letters that stand for diphthongs; "dA" becomes "deɪ". Going byte by byte
// is fine because an ASCII letter never occurs inside a multi-byte UTF-8 sequence. Use it on
// lexicon or G2P output, not on plain spelling, where a real capital would be rewritten.
std::string StyleTTS2Phonemizer::expandDiphthongs(std::string_view phonemes) {
    std::string out;
    out.reserve(phonemes.size() + 8);
    for (const char c : phonemes) {
        switch (c) {
            case 'A':
                out += "e\u026a";
                break;
            case 'O':
                out += "o\u028a";
                break;
            case 'I':
                out += "a\u026a";
                break;
            case 'Y':
                out += "\u0254\u026a";
                break;
            case 'W':
                out += "a\u028a";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The exact spelling is tried first, then the normalized key, again in the case-sensitive map
// before the general one. The returned pointer refers into this object's maps and must not outlive
// them.
const std::vector<std::string>* StyleTTS2Phonemizer::lookupLexicon(const std::string& word) const {
    if (const auto it = caseSensitiveWordToPhonemes_.find(word);
        it != caseSensitiveWordToPhonemes_.end())
        return &it->second;
    const std::string key = KokoroAneEnglishPhonemizer::normalizeWord(word);
    if (key.empty())
        return nullptr;
    if (const auto it = caseSensitiveWordToPhonemes_.find(key);
        it != caseSensitiveWordToPhonemes_.end())
        return &it->second;
    if (const auto it = wordToPhonemes_.find(key); it != wordToPhonemes_.end())
        return &it->second;
    return nullptr;
}

std::optional<std::string> StyleTTS2Phonemizer::spellLetters(const std::string& word) const {
    // The letters' pronunciations joined by single spaces; no diphthong letter is a space.
    auto spelled = KokoroAneEnglishPhonemizer::spellLetters(word, caseSensitiveWordToPhonemes_);
    if (!spelled)
        return std::nullopt;
    return expandDiphthongs(*spelled);
}

// Blank text gives an empty string, whereas text in which no token could be resolved raises
// phonemizationFailed. If at least one token resolves, the others go through as plain spelling.
std::string StyleTTS2Phonemizer::phonemize(std::string_view text) const {
    const std::string trimmed = unicode::trimWhitespace(text);
    if (trimmed.empty())
        return {};

    const std::vector<std::string> tokens = splitTokens(EnglishTextNormalizer::normalize(trimmed));
    std::vector<std::string> pieces;
    pieces.reserve(tokens.size());
    int lexiconHits = 0, g2pHits = 0;
    bool resolved = false;
    for (const std::string& token : tokens) {
        if (token.empty())
            continue;
        const std::vector<std::string> cs = graphemeClusters(token);
        // A token made only of marks passes unchanged and counts as resolved, so input such as "!"
        // alone does not end in the error below.
        if (std::all_of(cs.begin(), cs.end(), isPunctuationSymbol)) {
            pieces.push_back(token);
            resolved = true;
            continue;
        }
        // Comes before the lexicon so that a word entry with the same spelling cannot win. If the
        // token cannot be spelled, it carries on with the steps below.
        if (KokoroAneEnglishPhonemizer::letterNameOverrides().count(token)) {
            if (auto spelled = spellLetters(token)) {
                pieces.push_back(std::move(*spelled));
                ++lexiconHits;
                resolved = true;
                continue;
            }
            logger_.notice("Letter-name override '" + token +
                           "' unspellable (missing per-letter lexicon entries); falling back to "
                           "the bundled pronunciation");
        }
        if (const auto* entry = lookupLexicon(token); entry && !entry->empty()) {
            pieces.push_back(expandDiphthongs(joined(*entry)));
            ++lexiconHits;
            resolved = true;
            continue;
        }
        // Capitals that the lexicon does not know are read letter by letter when there are two to
        // five of them: "USB" qualifies, "A" and "USB2" do not.
        const bool shortCapitals = cs.size() >= 2 && cs.size() <= 5 &&
                                   std::all_of(cs.begin(), cs.end(), [](const std::string& c) {
                                       return c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z';
                                   });
        if (shortCapitals) {
            if (auto spelled = spellLetters(token)) {
                pieces.push_back(std::move(*spelled));
                ++lexiconHits;
                resolved = true;
                continue;
            }
        }
        // An empty answer or an exception affects this token alone: its spelling is passed on
        // without diphthong expansion, and resolved stays as it was.
        try {
            const auto g2pPieces = g2p().phonemize(token);
            if (g2pPieces && !g2pPieces->empty()) {
                pieces.push_back(expandDiphthongs(joined(*g2pPieces)));
                ++g2pHits;
                resolved = true;
            } else {
                logger_.notice("G2P returned nil for '" + token + "'; passing graphemes");
                pieces.push_back(token);
            }
        } catch (const std::exception& e) {
            logger_.warning("G2P failed for '" + token + "': " + e.what() + "; passing graphemes");
            pieces.push_back(token);
        }
    }
    if (!wordToPhonemes_.empty())
        logger_.debug("Phonemized " + std::to_string(tokens.size()) +
                      " tokens \u2014 lexicon hits: " + std::to_string(lexiconHits) +
                      ", G2P fallback: " + std::to_string(g2pHits));
    if (!resolved)
        throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                  firstCharacters(graphemeClusters(text), 40) +
                                                  "')");
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i)
            out += ' ';
        out += pieces[i];
    }
    return out;
}

// Blank text still yields one id, the leading pad.
std::vector<std::int32_t> StyleTTS2Phonemizer::tokenIds(std::string_view text) const {
    return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

}  // namespace murmeltide::tts
