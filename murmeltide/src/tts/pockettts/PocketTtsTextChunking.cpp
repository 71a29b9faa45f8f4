/*
 * Cuts text into chunks that aim to stay within a token limit, then shapes each chunk for
 * synthesis. chunkText normalises the text and returns it whole if it fits; otherwise it cuts at
 * sentence ends, then clause marks, then words, and finally joins small neighbours again.
 * prepareChunkText takes one chunk with its isMidSentence flag and returns the final text with a
 * count of extra frames. embedTokens and frameBudget stand apart from that path: one looks up
 * embedding rows for token ids, the other derives a frame limit from the word count.
 */
#include "murmeltide/tts/pockettts/PocketTtsTextChunking.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>

#include "murmeltide/common/AppLogger.hpp"
#include "tts/frontend/UnicodeText.hpp"

namespace murmeltide::tts::pockettts::PocketTtsSynthesizer {

namespace {

using icu::UnicodeString;

// Entries are lower case and carry no final dot, because splitSentences removes the dot and
// lowercases the word before the lookup; an entry written "Dr." would never match.
const std::set<std::string>& englishAbbreviations() {
    static const std::set<std::string> words = {
        "dr",  "mr",   "mrs",  "ms",   "prof", "sr",     "jr",   "st",  "vs",  "etc", "inc", "ltd",
        "co",  "corp", "dept", "univ", "govt", "approx", "avg",  "est", "gen", "gov", "hon", "sgt",
        "cpl", "pvt",  "capt", "lt",   "col",  "maj",    "cmdr", "adm", "rev", "sen", "rep"};
    return words;
}

const std::set<std::string>& frenchAbbreviations() {
    static const std::set<std::string> words = {
        "m",    "mm",  "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",   "drs",
        "pr",   "prs", "me",  "mes",  "st",   "ste",   "sts",  "stes",  "etc",  "cf",
        "ibid", "op",  "cit", "ndlr", "nb",   "p",     "pp",   "vol",   "chap", "tome",
        "fig",  "av",  "bd",  "bld",  "rte",  "no",    "nos"};
    return words;
}

bool isNewline(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// Works by code point, so a surrogate pair is never cut in half. With withNewlines false, line
// breaks at the edges are left in place. Text made only of blanks comes back empty, because the
// second loop stops at start.
UnicodeString trimBoth(const UnicodeString& text, bool withNewlines) {
    auto blank = [&](UChar32 c) {
        return unicode::isHorizontalWhitespace(c) ||
               (withNewlines && (isNewline(c) || unicode::isWhiteSpace(c)));
    };
    int32_t start = 0, end = text.length();
    while (start < end && blank(text.char32At(start)))
        start = text.moveIndex32(start, 1);
    while (end > start) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!blank(text.char32At(previous)))
            break;
        end = previous;
    }
    return UnicodeString(text, start, end - start);
}

// Trims before replacing. For French, guillemets become plain quotes and the two no-break spaces
// become ordinary ones, which matters because words() separates at ' ' alone. The space inside the
// quotes stays: « Oui » turns into " Oui ".
UnicodeString normalizeQuotes(std::string_view text, PocketTtsLanguage language) {
    UnicodeString s = trimBoth(unicode::fromUtf8(text), true);
    s.findAndReplace(UnicodeString(u'\u2018'), UnicodeString(u'\''));
    s.findAndReplace(UnicodeString(u'\u2019'), UnicodeString(u'\''));
    s.findAndReplace(UnicodeString(u'\u201C'), UnicodeString(u'"'));
    s.findAndReplace(UnicodeString(u'\u201D'), UnicodeString(u'"'));
    if (language == PocketTtsLanguage::french24L) {
        s.findAndReplace(UnicodeString(u'\u00AB'), UnicodeString(u'"'));
        s.findAndReplace(UnicodeString(u'\u00BB'), UnicodeString(u'"'));
        s.findAndReplace(UnicodeString(u'\u00A0'), UnicodeString(u' '));
        s.findAndReplace(UnicodeString(u'\u202F'), UnicodeString(u' '));
    }
    return s;
}

// Runs of spaces give no empty words, but a tab or line break does not separate: it stays inside
// its word.
std::vector<std::string> words(std::string_view text) {
    return unicode::splitDroppingEmpty(std::string(text), ' ');
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& piece : pieces) {
        if (!out.empty())
            out += ' ';
        out += piece;
    }
    return out;
}

// The characters (grapheme clusters) of a text, each with its first scalar.
struct Characters {
    explicit Characters(const UnicodeString& s) : text(s), bounds(unicode::clusterBoundaries(s)) {}
    // Relies on bounds holding one more entry than there are clusters, the last being the end of
    // the text. An empty vector would wrap round to a huge size.
    std::size_t size() const { return bounds.size() - 1; }
    UnicodeString at(std::size_t i) const {
        return UnicodeString(text, bounds[i], bounds[i + 1] - bounds[i]);
    }
    UChar32 first(std::size_t i) const { return text.char32At(bounds[i]); }
    // Compares whole clusters, so a mark followed by a combining accent does not match.
    bool is(std::size_t i, char16_t c) const {
        return bounds[i + 1] - bounds[i] == 1 && text.charAt(bounds[i]) == c;
    }
    // A reference, not a copy: the string passed in must outlive this object.
    const UnicodeString& text;
    std::vector<int32_t> bounds;
};

// Cuts after every mark `ends` accepts; pieces are trimmed of white space, empty ones dropped.
template <typename Ends>
std::vector<std::string> splitAfter(const UnicodeString& text, Ends&& ends) {
    const Characters chars(text);
    std::vector<std::string> out;
    UnicodeString buffer;
    auto flush = [&] {
        const UnicodeString trimmed = trimBoth(buffer, false);
        if (!trimmed.isEmpty())
            out.push_back(unicode::toUtf8(trimmed));
        buffer.remove();
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // The mark is added before ends is asked, so the buffer it sees already finishes with that
        // mark and the mark stays with the piece it closes.
        buffer.append(chars.at(i));
        if (ends(chars, i, buffer))
            flush();
    }
    // Keeps the text after the last mark: "Hi. there" gives "Hi." and "there".
    flush();
    return out;
}

std::string lowerUtf8(const UnicodeString& s) {
    UnicodeString lower(s);
    // The root locale keeps the result independent of the machine's settings; Turkish rules, for
    // example, would turn "I" into a dotless i and miss entries.
    lower.toLower(icu::Locale::getRoot());
    return unicode::toUtf8(lower);
}

}  // namespace

int tokenCount(std::string_view text, const SentencePieceTokenizer& tokenizer) {
    return text.empty() ? 0 : int(tokenizer.encode(text).size());
}

// "!" and "?" cut without further checks, while a dot has to pass several. In "Dr. Smith paid
// 3.50. Thanks!" the first dot follows an abbreviation and the second stands before a digit, so
// neither cuts; the third does, giving "Dr. Smith paid 3.50." and "Thanks!". An abbreviation at
// the end of a sentence does not cut either, so "etc. Then" stays together.
std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language) {
    const auto& abbreviations =
        language == PocketTtsLanguage::french24L ? frenchAbbreviations() : englishAbbreviations();
    return splitAfter(unicode::fromUtf8(text), [&](const Characters& chars, std::size_t i,
                                                   const UnicodeString& buffer) {
        if (chars.is(i, u'!') || chars.is(i, u'?'))
            return true;
        if (!chars.is(i, u'.'))
            return false;
        UnicodeString w = trimBoth(buffer, false);
        // The dot was appended last, so dropping one unit removes exactly that dot and leaves the
        // word before it at the end.
        w.truncate(w.length() - 1);
        const auto pieces = words(unicode::toUtf8(w));
        const UnicodeString word = pieces.empty() ? w : unicode::fromUtf8(pieces.back());
        if (abbreviations.contains(lowerUtf8(word)))
            return false;
        // A single capital counts as an initial, which keeps "J. Smith" in one piece.
        const Characters wordChars(word);
        if (wordChars.size() == 1 && unicode::isLetter(wordChars.first(0)) &&
            u_isUUppercase(wordChars.first(0)))
            return false;
        // Must come before the look-ahead below, since the last character has no successor to
        // read.
        if (i + 1 == chars.size())
            return true;
        return !unicode::isNumeric(chars.first(i + 1));
    });
}

std::vector<std::string> splitClauses(std::string_view text) {
    return splitAfter(
        unicode::fromUtf8(text), [](const Characters& chars, std::size_t i, const UnicodeString&) {
            if (chars.is(i, u';') || chars.is(i, u':'))
                return true;
            if (!chars.is(i, u','))
                return false;
            // A comma between digits belongs to a number: "costs 1,000, then" is cut only after
            // the second comma. A missing neighbour at either edge of the text counts as a digit.
            const bool digitBefore = i == 0 || unicode::isNumeric(chars.first(i - 1));
            const bool digitAfter = i + 1 == chars.size() || unicode::isNumeric(chars.first(i + 1));
            return !(digitBefore && digitAfter);
        });
}

// Fills each piece greedily with as many words as the limit allows. Text of fewer than two words
// is returned unchanged, whatever its token count.
std::vector<std::string> splitByWords(std::string_view text,
                                      const SentencePieceTokenizer& tokenizer, int maxTokens) {
    const auto all = words(text);
    if (all.size() < 2)
        return {std::string(text)};
    std::vector<std::vector<std::string>> pieces;
    std::vector<std::string> current;
    std::string currentText;
    for (const auto& word : all) {
        const std::string candidate = current.empty() ? word : currentText + " " + word;
        // The joined candidate is tokenised anew for each word, because token counts of separate
        // words need not add up to the count of the whole. The check for an empty piece lets a
        // word that alone exceeds the limit still start one.
        if (!current.empty() && tokenCount(candidate, tokenizer) > maxTokens) {
            pieces.push_back(std::move(current));
            current = {word};
            currentText = word;
        } else {
            current.push_back(word);
            currentText = candidate;
        }
    }
    if (!current.empty())
        pieces.push_back(std::move(current));
    // No widowed last word: it takes the last word of the piece before along.
    if (pieces.size() >= 2 && pieces.back().size() == 1 && pieces[pieces.size() - 2].size() > 1) {
        // Pieces "a b c" and "d" become "a b" and "c d". The piece before must have more than one
        // word, or it would be left empty.
        auto& before = pieces[pieces.size() - 2];
        pieces.back().insert(pieces.back().begin(), before.back());
        before.pop_back();
    }
    std::vector<std::string> out;
    for (const auto& piece : pieces)
        out.push_back(joined(piece));
    return out;
}

// Packs clauses greedily. With a limit of 10, if A and B together take 9 tokens, adding C makes 14
// and C alone takes 6, the result is "A B" and "C". Only a clause that is too long by itself goes
// to splitByWords; its pieces are final, and the next clause starts afresh rather than joining the
// last of them.
std::vector<std::string> splitLongSentence(std::string_view sentence,
                                           const SentencePieceTokenizer& tokenizer, int maxTokens) {
    std::vector<std::string> out;
    std::string current;
    for (const auto& clause : splitClauses(sentence)) {
        const std::string candidate = current.empty() ? clause : current + " " + clause;
        if (tokenCount(candidate, tokenizer) <= maxTokens) {
            current = candidate;
            continue;
        }
        if (!current.empty())
            out.push_back(current);
        if (tokenCount(clause, tokenizer) > maxTokens) {
            for (auto& piece : splitByWords(clause, tokenizer, maxTokens))
                out.push_back(std::move(piece));
            current.clear();
        } else {
            current = clause;
        }
    }
    if (!current.empty())
        out.push_back(current);
    // A sentence that yields no clauses, such as a blank one, is handed back whole so the caller
    // gets at least one piece.
    if (out.empty())
        out.emplace_back(sentence);
    return out;
}

std::vector<TextChunk> chunkText(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                 int maxTokens, PocketTtsLanguage language) {
    const std::string normalized = unicode::toUtf8(normalizeQuotes(text, language));
    // Empty text counts as 0 tokens, so it too normally leaves here, as one empty chunk.
    if (tokenCount(normalized, tokenizer) <= maxTokens)
        return {{normalized, false}};

    std::vector<TextChunk> emitted;
    for (auto& sentence : splitSentences(normalized, language)) {
        if (tokenCount(sentence, tokenizer) <= maxTokens) {
            emitted.push_back({std::move(sentence), false});
            continue;
        }
        // The first piece of a cut sentence is flagged false, like a whole sentence; only the
        // later pieces are flagged as mid-sentence.
        bool first = true;
        for (auto& piece : splitLongSentence(sentence, tokenizer, maxTokens)) {
            emitted.push_back({std::move(piece), !first});
            first = false;
        }
    }
    if (emitted.empty())
        return {{normalized, false}};

    // Joins neighbours while they fit. With a limit of 10, sentences of 3, 4 and 5 tokens become
    // two chunks, the first two together and the third alone, if joining adds no tokens. Chunks
    // with different flags stay apart, because a chunk has one flag and prepareChunkText treats
    // the two kinds differently.
    std::vector<TextChunk> merged;
    TextChunk current = std::move(emitted.front());
    for (std::size_t i = 1; i < emitted.size(); ++i) {
        TextChunk& next = emitted[i];
        if (next.isMidSentence != current.isMidSentence) {
            merged.push_back(std::exchange(current, std::move(next)));
            continue;
        }
        std::string candidate = current.text + " " + next.text;
        if (tokenCount(candidate, tokenizer) > maxTokens)
            merged.push_back(std::exchange(current, std::move(next)));
        else
            current.text = std::move(candidate);
    }
    // The loop pushes a chunk only when the next one replaces it, so the last is still pending
    // here.
    merged.push_back(std::move(current));
    return merged;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    return unicode::toUtf8(trimBoth(unicode::fromUtf8(text), true));
}

// Collapses each run of white space and line breaks to one space. Text that is not mid-sentence
// also gets a capital first letter and a closing mark; a mid-sentence piece keeps its case and
// trailing punctuation.
PreparedChunk prepareChunkText(std::string_view text, bool isMidSentence,
                               PocketTtsLanguage language) {
    const UnicodeString normalized = normalizeQuotes(text, language);
    UnicodeString s;
    bool inRun = false;
    for (int32_t i = 0; i < normalized.length(); i = normalized.moveIndex32(i, 1)) {
        const UChar32 c = normalized.char32At(i);
        if (unicode::isWhiteSpace(c) || isNewline(c)) {
            if (!inRun)
                s.append(u' ');
            inRun = true;
        } else {
            s.append(c);
            inRun = false;
        }
    }
    if (!isMidSentence) {
        // Runs before the full stop is added, so "yes," ends up as "Yes." and not "Yes,.".
        while (!s.isEmpty()) {
            const char16_t last = s.charAt(s.length() - 1);
            if (last != u',' && last != u';' && last != u':')
                break;
            s.truncate(s.length() - 1);
        }
        s = trimBoth(s, false);
        if (!s.isEmpty()) {
            const Characters chars(s);
            if (unicode::isLetter(chars.first(0))) {
                UnicodeString upper = chars.at(0);
                upper.toUpper(icu::Locale::getRoot());
                // Replaces the whole first cluster, because upper-casing can change its length:
                // "ß" becomes "SS".
                s.replace(0, chars.bounds[1], upper);
            }
            const char16_t last = s.charAt(s.length() - 1);
            if (last != u'.' && last != u'!' && last != u'?')
                s.append(u'.');
        }
    }
    std::string prepared = unicode::toUtf8(s);
    // Four words or fewer count as short and get leading spaces and their own frame count, but a
    // mid-sentence piece is never padded. If nothing is left of the text, the result is those
    // spaces alone.
    if (isMidSentence || words(prepared).size() > 4)
        return {std::move(prepared), PocketTtsConstants::extraFrames};
    return {std::string(PocketTtsConstants::shortTextPrefixSpaces, ' ') + prepared,
            PocketTtsConstants::shortTextExtraFrames};
}

// The table is flat, one row of embeddingDim floats after another, and must hold at least one full
// row for clamping to have a target. With 100 rows, id 250 reads row 99 and id -3 reads row 0,
// each with a warning.
std::vector<std::vector<float>> embedTokens(const std::vector<std::int64_t>& ids,
                                            const std::vector<float>& table) {
    static const AppLogger logger("PocketTtsSynthesizer");
    constexpr std::size_t width = PocketTtsConstants::embeddingDim;
    const auto rows = std::int64_t(table.size() / width);
    std::vector<std::vector<float>> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids) {
        std::int64_t row = id;
        if (id < 0 || id >= rows) {
            logger.warning("Token ID " + std::to_string(id) + " out of range [0, " +
                           std::to_string(rows) + "), clamping");
            row = std::min(rows - 1, std::max<std::int64_t>(id, 0));
        }
        const auto begin = table.begin() + std::ptrdiff_t(std::size_t(row) * width);
        out.emplace_back(begin, begin + std::ptrdiff_t(width));
    }
    return out;
}

int frameBudget(std::string_view text) {
    // The fraction is cut off: five words give 7 * 12.5 = 87.5, so 87. Empty text still gets 25.
    return int((double(words(text).size()) + 2.0) * 12.5);
}

}  // namespace murmeltide::tts::pockettts::PocketTtsSynthesizer
