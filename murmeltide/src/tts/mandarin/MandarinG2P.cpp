/*
 * Converts Chinese text into a phoneme string in bopomofo. phonemize rewrites numbers and
 * punctuation, segment cuts the characters into typed pieces, an optional model replaces the
 * readings of ambiguous characters, and a last pass joins neighbouring syllables so that erhua and
 * tone sandhi work on whole groups. Polyphone targets refer to segments by index, so nothing may
 * be inserted into or removed from the segment list between segment and the model step.
 */
#include "murmeltide/tts/mandarin/MandarinG2P.hpp"

#include <algorithm>
#include <map>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "murmeltide/tts/kokoro/KokoroAne.hpp"
#include "murmeltide/tts/mandarin/MandarinBopomofo.hpp"
#include "murmeltide/tts/mandarin/MandarinNumberNormalizer.hpp"
#include "tts/frontend/UnicodeText.hpp"
#include "tts/mandarin/BinaryAsset.hpp"

namespace murmeltide::tts {
namespace {

namespace uni = unicode;
using Segment = MandarinG2P::Segment;
using Kind = MandarinG2P::Segment::Kind;

const AppLogger& logger() {
    static const AppLogger shared("MandarinG2P");
    return shared;
}

// Looks only at the first code point of a grapheme cluster, so a letter with combining marks is
// judged by its base letter.
char32_t firstScalar(const std::string& character) {
    return static_cast<char32_t>(uni::fromUtf8(character).char32At(0));
}

bool isWhiteSpaceCharacter(const std::string& character) {
    return !character.empty() && uni::isWhiteSpace(static_cast<UChar32>(firstScalar(character)));
}

Segment textSegment(Kind kind, std::string text) {
    Segment s{kind, {}, 0, {}, std::move(text)};
    return s;
}

// The walk of one segmentation: a pending literal and a pending run of unmatched characters.
struct Segmenter {
    // This and chars are borrowed references, so a Segmenter must not outlive the segment call
    // that builds it.
    const MandarinPinyinDict& dict;
    // May be null, in which case flushRun treats each character of the run as its own word.
    const MandarinJiebaHmm* hmm;
    const std::vector<std::string>& chars;
    MandarinG2P::Segmentation out;
    std::string literal;
    std::vector<std::string> run;
    // Index in chars of the run's first character, meaningful only while run is not empty. It
    // turns offsets inside the run back into text positions.
    std::size_t runStart = 0;

    void flushLiteral() {
        if (!literal.empty())
            out.segments.push_back(textSegment(Kind::literal, std::move(literal)));
        // A moved-from string has an unspecified value, so it is cleared before it is filled
        // again.
        literal.clear();
    }

    // Turns the unmatched characters into segments, word by word. A word known as a phrase gives
    // one segment, and any other word gives one segment per character.
    void flushRun() {
        if (run.empty())
            return;
        // A pending literal is older than the run, because segment flushes the run before it adds
        // to the literal. Writing it first keeps text order.
        flushLiteral();
        std::vector<std::vector<std::string>> words;
        if (hmm) {
            std::string text;
            for (const std::string& c : run)
                text += c;
            for (const std::string& w : hmm->cut(text))
                words.push_back(graphemeClusters(w));
        } else {
            for (const std::string& c : run)
                words.push_back({c});
        }
        std::size_t offset = 0;
        for (const std::vector<std::string>& word : words) {
            if (word.size() > 1) {
                std::string key;
                for (const std::string& c : word)
                    key += c;
                auto hit = dict.phrases.find(key);
                if (hit != dict.phrases.end()) {
                    out.segments.push_back(Segment{
                        Kind::pinyin, hit->second, static_cast<std::int64_t>(word.size()), {}, {}});
                    // Every path has to advance offset by the word's full length, or the target
                    // positions of later words would point at the wrong characters.
                    offset += word.size();
                    continue;
                }
            }
            for (std::size_t k = 0; k < word.size(); ++k) {
                auto hit = dict.singles.find(static_cast<std::uint32_t>(firstScalar(word[k])));
                if (hit != dict.singles.end() && !hit->second.empty()) {
                    // Only characters with more than one reading go to the model. The segment
                    // index is taken before the push, so it is the index the next segment gets.
                    // With runStart 5, offset 2 and k 1, the character position is 8.
                    if (hit->second.size() > 1)
                        out.targets.push_back({static_cast<std::int64_t>(out.segments.size()),
                                               static_cast<std::int64_t>(runStart + offset + k)});
                    out.segments.push_back(Segment{Kind::pinyin, {hit->second.front()}, 1, {}, {}});
                } else {
                    // A character without a reading passes through unchanged as a literal.
                    out.segments.push_back(textSegment(Kind::literal, word[k]));
                }
            }
            offset += word.size();
        }
        run.clear();
    }

    // Groups neighbouring tokens of one kind into one segment. The tokens zi4, hao3 and a bopomofo
    // literal give a segment of two syllables and then a literal, so sandhi can still see the two
    // syllables together.
    void appendCustomTokens(const std::vector<MandarinCustomLexicon::Token>& tokens) {
        MandarinToneSandhi::Syllables syllables;
        std::string bopomofo;
        auto flushSyllables = [&] {
            if (!syllables.empty())
                out.segments.push_back(Segment{Kind::syllables, {}, 0, std::move(syllables), {}});
            syllables.clear();
        };
        auto flushBopomofo = [&] {
            if (!bopomofo.empty())
                out.segments.push_back(textSegment(Kind::literal, std::move(bopomofo)));
            bopomofo.clear();
        };
        for (const MandarinCustomLexicon::Token& token : tokens) {
            if (auto* s = std::get_if<MandarinPinyinNormalizer::Syllable>(&token)) {
                flushBopomofo();
                syllables.push_back(*s);
            } else {
                flushSyllables();
                bopomofo += std::get<MandarinCustomLexicon::Bopomofo>(token).text;
            }
        }
        // At most one of the two buffers holds anything here, since adding to one flushes the
        // other, so the order of these calls does not matter.
        flushSyllables();
        flushBopomofo();
    }
};

// Closes one sandhi group: merges erhua, applies tone sandhi to the merged list, then spells the
// result. Merging comes first so that the tone rules see the syllables that will be spoken.
void flushSyllables(MandarinToneSandhi::Syllables& pending, std::string& phonemes) {
    if (pending.empty())
        return;
    MandarinErhua::merge(pending);
    MandarinToneSandhi::apply(pending);
    for (const auto& s : pending) {
        // A syllable without a spelling is logged and skipped, so one bad reading does not lose
        // the rest of the sentence.
        if (auto spelled = MandarinBopomofoMap::encode(s.base, s.tone, s.erhua))
            phonemes += *spelled;
        else
            logger().warning("Mandarin G2P dropped untranslatable syllable '" + s.base +
                             std::to_string(s.tone) + "'");
    }
    pending.clear();
}

}  // namespace

MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict,
                         std::shared_ptr<const MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)),
      jiebaHmm_(std::move(jiebaHmm)),
      g2pw_(std::move(g2pw)),
      customLexicon_(MandarinCustomLexicon::empty()) {}

// Sets neither the HMM nor the polyphone model, so runs are split by character and the first
// dictionary reading stands.
MandarinG2P::MandarinG2P(std::shared_ptr<const MandarinPinyinDict> dict,
                         MandarinCustomLexicon lexicon)
    : dict_(std::move(dict)), customLexicon_(std::move(lexicon)) {}

// Steps by code point, so ideographs above U+FFFF are tested whole and not as two surrogates.
// U+3007, the ideographic zero, is listed by itself because it lies outside the ranges.
bool MandarinG2P::containsHanzi(std::string_view text) {
    const icu::UnicodeString s = uni::fromUtf8(text);
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
        const UChar32 c = s.char32At(i);
        if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
            (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F) ||
            (c >= 0x30000 && c <= 0x3134F) || c == 0x3007)
            return true;
    }
    return false;
}

// Also trims and collapses white space. A space is written only when another character follows it,
// so leading and trailing runs vanish and two spaces between words become one.
std::string MandarinG2P::normalizePunctuation(std::string_view text) {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"},
        {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "“"}, {"『", "“"}, {"」", "”"}, {"』", "”"}};
    std::string out;
    bool inSpace = false;
    for (const std::string& c : graphemeClusters(text)) {
        if (isWhiteSpaceCharacter(c)) {
            inSpace = true;
            continue;
        }
        if (inSpace && !out.empty())
            out += ' ';
        inSpace = false;
        auto hit = table.find(c);
        out += hit == table.end() ? c : hit->second;
    }
    return out;
}

// At each position the first match wins: punctuation or ASCII, then the custom lexicon, then the
// longest dictionary phrase, then the run of unmatched characters. The lexicon is therefore asked
// only at characters that are neither ASCII nor punctuation.
MandarinG2P::Segmentation MandarinG2P::segment(const std::vector<std::string>& chars) const {
    Segmenter s{*dict_, jiebaHmm_.get(), chars, {}, {}, {}, 0};
    const std::size_t limit = std::max<std::size_t>(dict_->maxPhraseCharCount, 2);
    std::size_t i = 0;
    while (i < chars.size()) {
        const std::string& c = chars[i];
        // The run is flushed before the literal grows. flushRun depends on this, as it assumes
        // that any pending literal came earlier in the text.
        if (MandarinBopomofoMap::isPunctuation(c) || firstScalar(c) < 0x80) {
            s.flushRun();
            if (MandarinBopomofoMap::isPunctuation(c)) {
                s.flushLiteral();
                s.out.segments.push_back(textSegment(Kind::punctuation, c));
            } else {
                s.literal += c;
            }
            ++i;
            continue;
        }
        if (auto match = customLexicon_.longestMatch(chars, i)) {
            s.flushRun();
            s.flushLiteral();
            s.appendCustomTokens(*match->tokens);
            i += match->length;
            continue;
        }
        bool phrase = false;
        if (chars.size() - i >= 2) {
            // Longer phrases are tried first, so a short phrase cannot cut a longer one that
            // starts at the same character. Length 1 is left to the run, where single readings are
            // handled.
            for (std::size_t length = std::min(limit, chars.size() - i); length >= 2; --length) {
                std::string key;
                for (std::size_t k = 0; k < length; ++k)
                    key += chars[i + k];
                auto hit = dict_->phrases.find(key);
                if (hit == dict_->phrases.end())
                    continue;
                s.flushRun();
                // Has an effect only when the run was empty, as flushRun otherwise writes the
                // literal itself.
                s.flushLiteral();
                s.out.segments.push_back(
                    Segment{Kind::pinyin, hit->second, static_cast<std::int64_t>(length), {}, {}});
                i += length;
                phrase = true;
                break;
            }
        }
        if (phrase)
            continue;
        if (s.run.empty())
            s.runStart = i;
        s.run.push_back(c);
        ++i;
    }
    s.flushRun();
    s.flushLiteral();
    return std::move(s.out);
}

// Throws on input that is empty after normalising and on input that gives no phonemes, so a
// returned string is never empty.
std::string MandarinG2P::phonemize(std::string_view text) const {
    const std::string normalised = normalizePunctuation(MandarinNumberNormalizer::normalize(text));
    if (normalised.empty())
        throw KokoroAneError::inputProcessingFailed("(empty input)");
    const std::vector<std::string> chars = graphemeClusters(normalised);
    Segmentation seg = segment(chars);

    if (g2pw_ && !seg.targets.empty()) {
        std::vector<std::int64_t> positions;
        positions.reserve(seg.targets.size());
        for (const PolyphoneTarget& t : seg.targets)
            positions.push_back(t.charPos);
        // Segments are changed only after disambiguate has returned. If it throws, the
        // dictionary's first readings are still in place and synthesis goes on with them.
        try {
            const auto chosen = g2pw_->disambiguate(chars, positions);
            // Each replacement keeps its slot, so the indices of the remaining targets stay right.
            // Positions missing from the result keep their dictionary reading.
            for (const PolyphoneTarget& t : seg.targets) {
                auto hit = chosen.find(t.charPos);
                if (hit != chosen.end())
                    seg.segments[static_cast<std::size_t>(t.segmentIdx)] =
                        textSegment(Kind::bopomofoOverride,
                                    MandarinPolyphoneCatalog::numberedBopomofo(hit->second));
            }
        } catch (const std::exception& e) {
            logger().warning(std::string("g2pW disambiguation failed (") + e.what() +
                             ") \u2014 falling back to dict pick");
        }
    }

    std::string phonemes;
    MandarinToneSandhi::Syllables pending;
    // Pinyin and custom syllables collect in pending across segments, so sandhi also works between
    // neighbouring words.
    for (const Segment& s : seg.segments) {
        switch (s.kind) {
            case Kind::pinyin:
                for (const std::string& r : s.readings)
                    pending.push_back(MandarinPinyinNormalizer::parseToneMarked(r));
                break;
            case Kind::syllables:
                pending.insert(pending.end(), s.syllables.begin(), s.syllables.end());
                break;
            // Literals, punctuation and model overrides are already text. Pending syllables have
            // to be spelled before the text is added to keep the order, and this also ends the
            // sandhi group.
            default:
                flushSyllables(pending, phonemes);
                phonemes += s.text;
        }
    }
    flushSyllables(pending, phonemes);
    if (phonemes.empty())
        throw KokoroAneError::inputProcessingFailed(
            "Mandarin G2P produced no phonemes for input '" + std::string(text) + "'");
    return phonemes;
}

}  // namespace murmeltide::tts
