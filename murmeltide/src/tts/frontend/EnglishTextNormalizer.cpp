/*
 * Spells out numbers in English text as words, and splits text into chunks of bounded length.
 * normalize runs its regex passes in a fixed order, each on the output of the one before, and
 * takes the readings from SayAsInterpreter; a match whose reading is refused keeps its text and is
 * still open to later passes. The patterns are compiled once, on first use, and shared between
 * calls. Splitting measures length in character clusters, not bytes.
 */
#include "murmeltide/tts/frontend/EnglishTextNormalizer.hpp"

#include <memory>
#include <stdexcept>

#include "murmeltide/tts/frontend/RegexReplace.hpp"
#include "murmeltide/tts/frontend/SayAsInterpreter.hpp"
#include "tts/frontend/UnicodeText.hpp"

namespace murmeltide::tts {
namespace {

using icu::UnicodeString;
namespace uni = unicode;

// The lookbehind rejects a number that directly follows a letter, digit, dot, comma or colon,
// which keeps pieces of longer figures from being read alone: in "1.2.3" neither `decimal` nor
// `whole` finds a match.
struct Passes {
    // Needs an hour from 1 to 12 and an am or pm marker, so "13:05 pm" and a bare "3:05" stay as
    // written. The dotted marker takes its final dot along when there is one.
    std::unique_ptr<icu::RegexPattern> clock{
        uni::compileOrDie(u"(?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\\s*([AaPp])(?:\\.[Mm]\\."
                          u"?|[Mm])(?![A-Za-z])")};
    std::unique_ptr<icu::RegexPattern> decimal{
        uni::compileOrDie(u"(?<![A-Za-z0-9.,:])([0-9]+)\\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])")};
    std::unique_ptr<icu::RegexPattern> ordinal{
        uni::compileOrDie(u"(?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z])")};
    std::unique_ptr<icu::RegexPattern> leadingZeros{
        uni::compileOrDie(u"(?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])")};
    std::unique_ptr<icu::RegexPattern> whole{
        uni::compileOrDie(u"(?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])")};
};
const Passes& passes() {
    static const Passes shared;
    return shared;
}

// The interpreter's words, refused when a numeric character is left in them.
std::optional<UnicodeString> words(const UnicodeString& text, const char* interpretAs,
                                   bool hyphensToSpaces) {
    UnicodeString out = uni::fromUtf8(SayAsInterpreter::interpret(uni::toUtf8(text), interpretAs));
    if (hyphensToSpaces)
        out.findAndReplace(u"-", u" ");
    if (uni::containsNumeric(out))
        return std::nullopt;
    return out;
}

// g[3] holds just the first letter of the marker: "3:05 PM" asks for the "time" reading of "3:05"
// and then appends " p m".
std::optional<UnicodeString> clockTime(const std::vector<UnicodeString>& g) {
    UnicodeString value = g[1];
    value.append(u':').append(g[2]);
    auto spoken = words(value, "time", true);
    if (!spoken)
        return std::nullopt;
    UnicodeString marker = g[3];
    marker.toLower(icu::Locale::getRoot());
    spoken->append(marker == u"p" ? u" p m" : u" a m");
    return spoken;
}

// The fraction is read digit by digit: "3.14" joins the "cardinal" reading of 3 and the "digits"
// reading of 14 with "point". If either is refused, the whole match stays as it was.
std::optional<UnicodeString> decimal(const std::vector<UnicodeString>& g) {
    auto whole = words(g[1], "cardinal", true);
    if (!whole)
        return std::nullopt;
    auto fraction = words(g[2], "digits", false);
    if (!fraction)
        return std::nullopt;
    whole->append(u" point ").append(*fraction);
    return whole;
}

// Reads the number only when its suffix fits: "21st" passes, "21th" is left alone. Remainders 11
// to 13 of a hundred take "th" whatever the last digit, so 111 needs "th" and not "st".
std::optional<UnicodeString> ordinal(const std::vector<UnicodeString>& g) {
    auto n = SayAsInterpreter::parseInteger(uni::toUtf8(g[1]));
    if (!n)
        return std::nullopt;
    const std::int64_t hundred = *n % 100, ten = *n % 10;
    const char16_t* expected = u"th";
    if (hundred < 11 || hundred > 13) {
        if (ten == 1)
            expected = u"st";
        else if (ten == 2)
            expected = u"nd";
        else if (ten == 3)
            expected = u"rd";
    }
    if (g[2] != UnicodeString(expected))
        return std::nullopt;
    return words(g[1], "ordinal", true);
}

}  // namespace

std::string EnglishTextNormalizer::normalize(std::string_view text) {
    const Passes& p = passes();
    UnicodeString original = uni::fromUtf8(text);
    UnicodeString out = replaceRegexMatches(*p.clock, original, clockTime);
    out = replaceRegexMatches(*p.decimal, out, decimal);
    out = replaceRegexMatches(*p.ordinal, out, ordinal);
    // Must come before the whole-number pass, whose pattern matches these too: "007" is to be read
    // as digits, not as the number 7.
    out = replaceRegexMatches(*p.leadingZeros, out, [](const std::vector<UnicodeString>& g) {
        return words(g[1], "digits", false);
    });
    out = replaceRegexMatches(*p.whole, out, [](const std::vector<UnicodeString>& g) {
        return words(g[1], "cardinal", true);
    });
    // Untouched text goes back byte for byte (invalid UTF-8 included).
    if (out == original)
        return std::string(text);
    return uni::toUtf8(out);
}

const std::set<std::string>& chunkBreakCharacters() {
    static const std::set<std::string> characters = {",", ".", ";", ":", "!", "?", "…", "—"};
    return characters;
}

std::vector<std::string> splitTextIntoChunks(std::string_view text, long long maxLength,
                                             const std::set<std::string>& breakCharacters) {
    if (maxLength < 1)
        throw std::invalid_argument("splitTextIntoChunks: maxLength must be at least 1, not " +
                                    std::to_string(maxLength));
    UnicodeString utf16 = uni::fromUtf8(text);
    std::vector<int32_t> bounds = uni::clusterBoundaries(utf16);
    // n clusters have n + 1 boundaries; cluster i spans bounds[i] to bounds[i + 1].
    const std::size_t n = bounds.size() - 1;
    std::vector<std::string> chunks;
    if (n == 0)
        return chunks;
    std::vector<bool> space(n), breaks(n);
    for (std::size_t i = 0; i < n; ++i) {
        space[i] = uni::isWhiteSpace(utf16.char32At(bounds[i]));
        breaks[i] = space[i] || breakCharacters.count(uni::toUtf8(
                                    UnicodeString(utf16, bounds[i], bounds[i + 1] - bounds[i])));
    }
    // Characters [from, to), trimmed of whitespace; empty when nothing is left.
    auto take = [&](std::size_t from, std::size_t to) {
        while (from < to && space[from])
            ++from;
        while (to > from && space[to - 1])
            --to;
        if (from < to)
            chunks.push_back(
                uni::toUtf8(UnicodeString(utf16, bounds[from], bounds[to] - bounds[from])));
    };
    const std::size_t limit = static_cast<std::size_t>(maxLength);
    if (n <= limit) {
        take(0, n);
        return chunks;
    }
    std::size_t start = 0;
    while (start < n && space[start])
        ++start;
    // Each round cuts off at least one cluster, because limit is at least 1, so the loop ends.
    while (start < n && n - start > limit) {
        const std::size_t limitEnd = start + limit;
        std::size_t cut = limitEnd;
        // Looks back for the last break in the window and cuts after it. With a limit of 5, "ab,
        // cdef" is cut after the space, giving "ab," and "cdef". A window without a break is cut
        // at the full limit, even inside a word.
        for (std::size_t i = limitEnd - 1; i > start; --i)
            if (breaks[i]) {
                cut = i + 1;
                break;
            }
        take(start, cut);
        start = cut;
        // Whitespace after a cut is dropped here so that it does not count towards the next
        // chunk's limit.
        while (start < n && space[start])
            ++start;
    }
    if (start < n)
        take(start, n);
    return chunks;
}

}  // namespace murmeltide::tts
