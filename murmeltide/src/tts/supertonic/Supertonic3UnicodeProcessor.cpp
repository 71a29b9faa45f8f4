/*
 * Prepares text for a speech synthesiser in two separate steps. chunkText cuts a long text towards
 * a length limit, trying paragraphs, then sentences, clauses and words. process turns a batch of
 * texts into fixed-width rows of ids and a mask: it checks the language, runs preprocess, reads
 * the result back as Unicode scalars and looks each one up in indexer_. Chunking works on UTF-16
 * and counts clusters, while normalisation works on UTF-32, where one element is one scalar.
 */
#include "murmeltide/tts/supertonic/Supertonic3UnicodeProcessor.hpp"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>

#include <array>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "../frontend/UnicodeText.hpp"
#include "murmeltide/tts/supertonic/Supertonic3.hpp"

namespace murmeltide::tts {

namespace uni = unicode;

namespace {

// ---- normalisation, on scalars ---------------------------------------------------------------

std::u32string scalars(const icu::UnicodeString& text) {
    // Steps by whole code points, so a surrogate pair becomes one element: U+1F600 takes two
    // UTF-16 units and i moves by 2.
    std::u32string out;
    out.reserve(static_cast<std::size_t>(text.length()));
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i += U16_LENGTH(c);
    }
    return out;
}

std::string utf8(const std::u32string& text) {
    icu::UnicodeString u;
    for (char32_t c : text)
        u.append(static_cast<UChar32>(c));
    return uni::toUtf8(u);
}

// Works in a single pass and does not look at its own insertions again, so a caller that needs no
// match left must repeat it. Three quotes under the pair-to-one rule give two after the first pass
// and one after the second.
void replaceAll(std::u32string& text, std::u32string_view from, std::u32string_view to) {
    // An empty search text would be found at start again and again, and the loop would never end.
    if (from.empty())
        return;
    std::u32string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::u32string::npos;
         start = at + from.size()) {
        out.append(text, start, at - start);
        out.append(to);
    }
    out.append(text, start, std::u32string::npos);
    text.swap(out);
}

bool isEmojiScalar(char32_t c) {
    return (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF) ||
           (c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F1E6 && c <= 0x1F1FF);
}

// ICU's \s: tab, line feed, form feed, carriage return and general category Z.
bool isRegexSpace(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r' ||
           (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0;
}

// Whitespace and newlines: general category Z, U+000A to U+000D and U+0085, and the tab, which
// no reader counts as text (a chunk of one tab would be synthesised as a lone full stop).
bool isWhitespaceOrNewline(UChar32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || (U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0;
}

// A text ending in one of these gets no added full stop in preprocess. Closing quotes and brackets
// count as endings, so "(see above)" stays as it is.
constexpr std::u32string_view kFinalMarks =
    U".!?;:,'\"\u201C\u201D\u2018\u2019)]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB";

// ---- chunking, on UTF-16 text ----------------------------------------------------------------

icu::UnicodeString trimmedWhitespaceAndNewlines(const icu::UnicodeString& text) {
    int32_t start = 0, end = text.length();
    while (start < end && isWhitespaceOrNewline(text.char32At(start)))
        start += U16_LENGTH(text.char32At(start));
    while (end > start) {
        const int32_t before = text.moveIndex32(end, -1);
        if (!isWhitespaceOrNewline(text.char32At(before)))
            break;
        end = before;
    }
    return icu::UnicodeString(text, start, end - start);
}

// Chunk lengths are counted in clusters, so a letter with a combining accent is one. The boundary
// list includes both ends: three clusters give four boundaries, and one is taken off.
std::int64_t characters(const icu::UnicodeString& text) {
    return text.isEmpty() ? 0 : static_cast<std::int64_t>(uni::clusterBoundaries(text).size()) - 1;
}

// Compiled on first use and then kept. The greedy \s* takes in a whole run of blank lines, so
// "a\n\n\nb" has one break.
const icu::RegexPattern& paragraphBreak() {
    static const std::unique_ptr<icu::RegexPattern> p(uni::compileOrDie(u"\\n\\s*\\n"));
    return *p;
}
// Needs whitespace after the mark, so "3.14" is not cut and a mark at the very end of the text
// gives no match.
const icu::RegexPattern& sentenceEnd() {
    static const std::unique_ptr<icu::RegexPattern> p(uni::compileOrDie(u"([.!?])\\s+"));
    return *p;
}

// The matcher refers to text rather than copying it, so text must stay alive and unchanged while
// the matcher is in use.
std::unique_ptr<icu::RegexMatcher> matcherOver(const icu::RegexPattern& pattern,
                                               const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
    if (U_FAILURE(status) || !m)
        throw Supertonic3Error::inferenceFailed("text", "regular expression matcher unavailable");
    return m;
}

std::vector<icu::UnicodeString> splitParagraphs(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> pieces;
    auto m = matcherOver(paragraphBreak(), text);
    UErrorCode status = U_ZERO_ERROR;
    int32_t start = 0;
    bool matched = false;
    while (m->find(status) && U_SUCCESS(status)) {
        matched = true;
        pieces.emplace_back(text, start, m->start(status) - start);
        start = m->end(status);
    }
    if (!matched)
        return {text};
    if (start < text.length())
        pieces.emplace_back(text, start, text.length() - start);
    return pieces;
}

constexpr std::array<const char16_t*, 21> kAbbreviations{
    u"Dr.", u"Mr.",   u"Mrs.", u"Ms.",   u"Prof.", u"Sr.",  u"Jr.",
    u"St.", u"Ave.",  u"Rd.",  u"Blvd.", u"Dept.", u"Inc.", u"Ltd.",
    u"Co.", u"Corp.", u"etc.", u"vs.",   u"i.e.",  u"e.g.", u"Ph.D."};

// Cuts after each mark and its whitespace, except where the mark closes an abbreviation. "Dr.
// Smith left. He ran." stops first at "Dr.", which is passed over, then at "left.", which yields
// "Dr. Smith left. "; "He ran." follows as the remainder.
std::vector<icu::UnicodeString> splitSentences(const icu::UnicodeString& paragraph) {
    std::vector<icu::UnicodeString> sentences;
    auto m = matcherOver(sentenceEnd(), paragraph);
    UErrorCode status = U_ZERO_ERROR;
    int32_t start = 0;
    while (m->find(status) && U_SUCCESS(status)) {
        const int32_t matchStart = m->start(status);
        const int32_t matchEnd = m->end(status);
        icu::UnicodeString candidate =
            uni::trimHorizontalWhitespace(icu::UnicodeString(paragraph, start, matchStart - start));
        candidate.append(m->group(1, status));
        bool abbreviation = false;
        for (const char16_t* a : kAbbreviations)
            abbreviation = abbreviation || candidate.endsWith(icu::UnicodeString(a));
        // start stays where it is, so the next candidate begins at the same place and takes the
        // abbreviation along.
        if (abbreviation)
            continue;
        sentences.emplace_back(paragraph, start, matchEnd - start);
        start = matchEnd;
    }
    if (start < paragraph.length())
        sentences.emplace_back(paragraph, start, paragraph.length() - start);
    if (sentences.empty())
        sentences.push_back(paragraph);
    return sentences;
}

// The greedy packing all three levels share: pieces joined by `joiner` while they fit.
class Packer {
public:
    // Holds out by reference. Nested packers append to the same list, so an outer packer must
    // flush before an inner one starts, or the chunks come out of order.
    Packer(std::vector<std::string>& out, std::int64_t limit, const icu::UnicodeString& joiner)
        : out_(out), limit_(limit), joiner_(joiner), joinerLength_(characters(joiner)) {}

    void add(const icu::UnicodeString& piece, std::int64_t pieceLength) {
        // The joiner counts as well. With limit 10 and a one-character joiner, 4 and 5 make
        // exactly 10 and stay together, while 4 and 6 make 11 and start a new chunk.
        if (!current_.isEmpty() && currentLength_ + pieceLength + joinerLength_ > limit_)
            flush();
        // An empty buffer takes a piece whatever its length, so a single word longer than the
        // limit becomes a chunk of its own, over the limit.
        if (current_.isEmpty()) {
            current_ = piece;
            currentLength_ = pieceLength;
        } else {
            current_.append(joiner_).append(piece);
            // Counted afresh instead of added up, because clusters can merge where a piece and the
            // joiner meet.
            currentLength_ = characters(current_);
        }
    }
    void flush() {
        if (!current_.isEmpty())
            out_.push_back(uni::toUtf8(current_));
        current_.remove();
        currentLength_ = 0;
    }
    void flushTrimmed() {
        current_ = trimmedWhitespaceAndNewlines(current_);
        flush();
    }

private:
    std::vector<std::string>& out_;
    std::int64_t limit_;
    icu::UnicodeString joiner_;
    std::int64_t joinerLength_;
    icu::UnicodeString current_;
    std::int64_t currentLength_ = 0;
};

void packWords(const icu::UnicodeString& piece, std::int64_t limit, std::vector<std::string>& out) {
    Packer packer(out, limit, u" ");
    int32_t i = 0;
    while (i < piece.length()) {
        while (i < piece.length() && uni::isWhiteSpace(piece.char32At(i)))
            i += U16_LENGTH(piece.char32At(i));
        const int32_t start = i;
        while (i < piece.length() && !uni::isWhiteSpace(piece.char32At(i)))
            i += U16_LENGTH(piece.char32At(i));
        if (i > start) {
            const icu::UnicodeString word(piece, start, i - start);
            packer.add(word, characters(word));
        }
    }
    packer.flushTrimmed();
}

void packClauses(const icu::UnicodeString& sentence, std::int64_t limit,
                 std::vector<std::string>& out) {
    Packer packer(out, limit, u", ");
    int32_t start = 0;
    // The bound includes the length to cover an empty tail: after "a," start is 2, the clause is
    // empty and skipped, and start becomes 3.
    while (start <= sentence.length()) {
        int32_t comma = sentence.indexOf(u',', start);
        if (comma < 0)
            comma = sentence.length();
        const icu::UnicodeString clause =
            trimmedWhitespaceAndNewlines(icu::UnicodeString(sentence, start, comma - start));
        start = comma + 1;
        if (clause.isEmpty())
            continue;
        const std::int64_t length = characters(clause);
        if (length > limit) {
            // Clauses already waiting precede this one in the text, so they must reach out before
            // packWords writes to it.
            packer.flush();
            packWords(clause, limit, out);
        } else {
            packer.add(clause, length);
        }
    }
    packer.flush();
}

void packSentences(const icu::UnicodeString& paragraph, std::int64_t limit,
                   std::vector<std::string>& out) {
    Packer packer(out, limit, u" ");
    for (const icu::UnicodeString& raw : splitSentences(paragraph)) {
        const icu::UnicodeString sentence = trimmedWhitespaceAndNewlines(raw);
        if (sentence.isEmpty())
            continue;
        const std::int64_t length = characters(sentence);
        if (length > limit) {
            packer.flush();
            packClauses(sentence, limit, out);
        } else {
            packer.add(sentence, length);
        }
    }
    packer.flush();
}

}  // namespace

std::vector<std::int64_t> Supertonic3UnicodeProcessor::decodeIndexer(const std::string& text) {
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_array())
        throw Supertonic3Error::unicodeIndexerLoadFailed("expected a JSON array of integers");
    std::vector<std::int64_t> indexer;
    indexer.reserve(root.size());
    for (std::size_t i = 0; i < root.size(); ++i) {
        const auto& v = root[i];
        // is_number_integer also accepts unsigned values, so those above the signed maximum are
        // turned away: 9223372036854775808 would not fit the table's type. A number written as 1.0
        // is a float and fails as well.
        if (!v.is_number_integer() ||
            (v.is_number_unsigned() &&
             v.get<std::uint64_t>() >
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
            throw Supertonic3Error::unicodeIndexerLoadFailed("expected an integer at index " +
                                                             std::to_string(i));
        indexer.push_back(v.get<std::int64_t>());
    }
    return indexer;
}

// The rules run in a fixed order because later ones rely on earlier ones. "Hi  there @home" is "Hi
// there  at home" after the replacements and ends as "Hi there at home." between the language
// tags. Blank input gives the two tags with nothing between them.
std::string Supertonic3UnicodeProcessor::preprocess(const std::string& text,
                                                    const std::string& language) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    icu::UnicodeString decomposed = uni::fromUtf8(text);
    // Compatibility decomposition comes first, so full-width marks turn into the plain ones the
    // rules below look for. Without a normaliser the text goes on as it came.
    if (U_SUCCESS(status) && nfkd)
        decomposed = nfkd->normalize(decomposed, status);
    std::u32string s;
    for (char32_t c : scalars(decomposed))
        if (!isEmojiScalar(c))
            s.push_back(c);

    static constexpr std::array<std::pair<std::u32string_view, std::u32string_view>, 15>
        kReplacements{{
            {U"\u2013", U"-"},
            {U"\u2014", U"-"},
            {U"_", U" "},
            {U"\u201C", U"\""},
            {U"\u201D", U"\""},
            {U"\u2018", U"'"},
            {U"\u2019", U"'"},
            {U"`", U"'"},
            {U"[", U" "},
            {U"]", U" "},
            {U"|", U" "},
            {U"/", U" "},
            {U"#", U" "},
            {U"\u2192", U" "},
            {U"\u2190", U" "},
        }};
    for (const auto& [from, to] : kReplacements)
        replaceAll(s, from, to);
    for (std::u32string_view gone : {U"\u2665", U"\u2606", U"\u2661", U"\u00A9", U"\\"})
        replaceAll(s, gone, U"");
    replaceAll(s, U"@", U" at ");
    replaceAll(s, U"e.g.,", U"for example, ");
    replaceAll(s, U"i.e.,", U"that is, ");
    for (std::u32string_view mark : {U",", U".", U"!", U"?", U";", U":", U"'"})
        replaceAll(s, U" " + std::u32string(mark), mark);
    // Repeated until no pair is left, since one pass over four quotes still leaves two.
    while (s.find(U"\"\"") != std::u32string::npos)
        replaceAll(s, U"\"\"", U"\"");
    while (s.find(U"''") != std::u32string::npos)
        replaceAll(s, U"''", U"'");

    std::u32string collapsed;
    collapsed.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (isRegexSpace(s[i])) {
            while (i < s.size() && isRegexSpace(s[i]))
                ++i;
            collapsed.push_back(U' ');
        } else {
            collapsed.push_back(s[i++]);
        }
    }
    std::size_t start = 0, end = collapsed.size();
    while (start < end && isWhitespaceOrNewline(static_cast<UChar32>(collapsed[start])))
        ++start;
    while (end > start && isWhitespaceOrNewline(static_cast<UChar32>(collapsed[end - 1])))
        --end;
    std::u32string body = collapsed.substr(start, end - start);
    if (!body.empty() && kFinalMarks.find(body.back()) == std::u32string_view::npos)
        body.push_back(U'.');
    return "<" + language + ">" + utf8(body) + "</" + language + ">";
}

// Each text gets one row inside its own single-row list, so the shape is texts by 1 by maxLength.
// Lengths 2 and 5 with maxLength 4 give 1,1,0,0 and 1,1,1,1.
std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::makeTextMask(
    const std::vector<std::int64_t>& lengths, std::int64_t maxLength) {
    std::vector<std::vector<std::vector<float>>> mask;
    mask.reserve(lengths.size());
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(maxLength, 0));
    for (std::int64_t length : lengths) {
        std::vector<float> row(width, 0.0f);
        const auto ones = static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, maxLength));
        std::fill(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(ones), 1.0f);
        mask.push_back({std::move(row)});
    }
    return mask;
}

Supertonic3UnicodeProcessor::Batch Supertonic3UnicodeProcessor::process(
    const std::vector<std::string>& texts, const std::vector<std::string>& languages) const {
    std::vector<std::u32string> normalised;
    normalised.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // A text without a matching language gets an empty code, which has to pass the same check
        // as the others.
        const std::string& code = i < languages.size() ? languages[i] : std::string();
        if (!Supertonic3Constants::isSupportedLanguage(code))
            throw Supertonic3Error::unsupportedLanguage(code);
        normalised.push_back(scalars(uni::fromUtf8(preprocess(texts[i], code))));
    }
    constexpr std::int64_t width = Supertonic3Constants::maxTextLength;
    Batch batch;
    std::vector<std::int64_t> lengths;
    const auto tableSize = static_cast<std::uint64_t>(indexer_.size());
    for (const std::u32string& text : normalised) {
        const auto length = std::min<std::int64_t>(static_cast<std::int64_t>(text.size()), width);
        // Rows all have the same width: longer text is cut at it, shorter text is padded with 0,
        // and the mask tells padding from ids.
        std::vector<std::int64_t> row(width, 0);
        for (std::int64_t j = 0; j < length; ++j) {
            const auto v = static_cast<std::uint64_t>(text[static_cast<std::size_t>(j)]);
            // The scalar value itself is the index, so "A" reads entry 65. Scalars past the end of
            // the table become -1.
            row[static_cast<std::size_t>(j)] = v < tableSize ? indexer_[v] : -1;
        }
        lengths.push_back(length);
        batch.textIds.push_back(std::move(row));
    }
    batch.textMask = makeTextMask(lengths, width);
    return batch;
}

// maxLength counts clusters of the raw text, whereas process counts scalars after decomposition
// and tagging. A precomposed é is 1 here and 2 there, so a chunk can take more places in a row
// than its length suggests.
std::vector<std::string> Supertonic3UnicodeProcessor::chunkText(const std::string& text,
                                                                std::int64_t maxLength) {
    std::vector<std::string> chunks;
    const icu::UnicodeString whole = trimmedWhitespaceAndNewlines(uni::fromUtf8(text));
    if (whole.isEmpty())
        return chunks;
    for (const icu::UnicodeString& raw : splitParagraphs(whole)) {
        const icu::UnicodeString paragraph = trimmedWhitespaceAndNewlines(raw);
        if (paragraph.isEmpty())
            continue;
        // A paragraph that fits goes out unchanged inside, line breaks included, and is never
        // merged with its neighbours.
        if (characters(paragraph) <= maxLength)
            chunks.push_back(uni::toUtf8(paragraph));
        else
            packSentences(paragraph, maxLength, chunks);
    }
    return chunks;
}

}  // namespace murmeltide::tts
