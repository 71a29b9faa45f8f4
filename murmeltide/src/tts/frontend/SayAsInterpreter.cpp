/*
 * Turns the text of a say-as element into English words, following its interpret-as key. Control
 * enters through interpret, which normalises the key, trims the value and picks one reader. A
 * reader pulls integers out with parseInteger and passes them to the word builders, which rest on
 * cardinalWords and its per-thread ICU formatter. The cardinal, ordinal, date, time and fraction
 * readers hand the value back as it came when they cannot read it. The digits and telephone
 * readers instead drop what is not a digit, so their result can be empty.
 */
#include "murmeltide/tts/frontend/SayAsInterpreter.hpp"

#include <unicode/rbnf.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tts/frontend/UnicodeText.hpp"

namespace murmeltide::tts::SayAsInterpreter {
namespace {

using icu::UnicodeString;
namespace uni = unicode;

// Indexed by n - 1, so ordinalWords must keep n within 1 to 19 before it looks here.
constexpr std::array<const char*, 19> kSmallOrdinals = {
    "first",     "second",    "third",       "fourth",     "fifth",     "sixth",      "seventh",
    "eighth",    "ninth",     "tenth",       "eleventh",   "twelfth",   "thirteenth", "fourteenth",
    "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};
constexpr std::array<const char*, 10> kDigitNames = {"zero", "one", "two",   "three", "four",
                                                     "five", "six", "seven", "eight", "nine"};
// Indexed by month number minus one; date refuses months outside 1 to 12 first.
constexpr std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// The pointers are never null, because compileOrDie ends the process on failure. The last two
// patterns want the digits directly before the quote mark, so 5'30" gives 5 as minutes and 30 as
// seconds.
struct Patterns {
    std::unique_ptr<icu::RegexPattern> digitRun{uni::compileOrDie(u"\\d+")};
    std::unique_ptr<icu::RegexPattern> minutes{uni::compileOrDie(u"(\\d+)'")};
    std::unique_ptr<icu::RegexPattern> seconds{uni::compileOrDie(u"(\\d+)\"")};
};
const Patterns& patterns() {
    // Built once, at first use, even when threads race for it. The compiled patterns stay constant
    // and can be shared, while each caller makes its own matcher, which does hold state.
    static const Patterns shared;
    return shared;
}

// A formatter is not safe to share between threads while it formats: each thread clones the
// one made at first use.
icu::RuleBasedNumberFormat& spellOutFormatter() {
    static const std::unique_ptr<icu::RuleBasedNumberFormat> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto f = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT,
                                                              icu::Locale("en_US_POSIX"), status);
        // Ending the process here lets cardinalWords go without an error path.
        if (U_FAILURE(status)) {
            std::fprintf(stderr, "murmeltide: no English spell-out rules: %s\n",
                         u_errorName(status));
            std::abort();
        }
        return f;
    }();
    // The clone lives as long as its thread, so the returned reference must not be kept or passed
    // to another thread.
    thread_local std::unique_ptr<icu::RuleBasedNumberFormat> mine(
        static_cast<icu::RuleBasedNumberFormat*>(prototype->clone()));
    return *mine;
}

// The characters of `value` (grapheme clusters) whose first scalar passes `keep`.
template <typename Keep>
UnicodeString keepCharacters(const UnicodeString& value, Keep keep) {
    // A cluster is copied whole, marks included, so a digit that carries a combining mark passes
    // `keep` but later makes parseInteger refuse the text.
    UnicodeString out;
    std::vector<int32_t> bounds = uni::clusterBoundaries(value);
    for (std::size_t i = 1; i < bounds.size(); ++i)
        if (keep(value.char32At(bounds[i - 1])))
            out.append(value, bounds[i - 1], bounds[i] - bounds[i - 1]);
    return out;
}

// parseInteger accepts ASCII digits only, so digits of another script give no number here even
// where the \d pattern has matched them.
std::optional<std::int64_t> parseUnicode(const UnicodeString& text) {
    return parseInteger(uni::toUtf8(text));
}

std::string trimmed(std::string_view text) {
    return uni::toUtf8(uni::trimHorizontalWhitespace(uni::fromUtf8(text)));
}

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test must come first: with a suffix longer than `s` the unsigned subtraction would
    // wrap.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string joinWords(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty())
            out += ' ';
        out += w;
    }
    return out;
}

// Reads "7:00" as "seven o'clock", "7:05" as "seven oh five" and "7:30" as "seven thirty". A piece
// that is not a plain integer is skipped, so "7:30 PM" leaves only the 7 and comes back unchanged.
// Numbers after the second are ignored.
std::string clockTime(const std::string& value) {
    std::vector<std::int64_t> numbers;
    for (const std::string& piece : uni::splitDroppingEmpty(value, ':'))
        if (auto n = parseInteger(trimmed(piece)))
            numbers.push_back(*n);
    if (numbers.size() < 2)
        return value;
    const std::int64_t h = numbers[0], m = numbers[1];
    if (m == 0)
        return cardinalWords(h) + " o'clock";
    if (m >= 1 && m <= 9)
        return cardinalWords(h) + " oh " + cardinalWords(m);
    return cardinalWords(h) + " " + cardinalWords(m);
}

// Gives 0 when nothing matches and also when the digits do not fit in 64 bits; duration treats 0
// as a part that is absent.
std::int64_t firstGroupNumber(const icu::RegexPattern& pattern, const UnicodeString& value) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(value, status));
    if (U_FAILURE(status) || !m->find())
        return 0;
    return parseUnicode(m->group(1, status)).value_or(0);
}

// Looks for minutes and seconds independently, so either may be missing: 1'30" becomes "one minute
// thirty seconds" and 45" becomes "forty-five seconds". If both are zero or absent the value is
// returned as it is.
std::string duration(const std::string& value) {
    UnicodeString text = uni::fromUtf8(value);
    const std::int64_t minutes = firstGroupNumber(*patterns().minutes, text);
    const std::int64_t seconds = firstGroupNumber(*patterns().seconds, text);
    std::vector<std::string> pieces;
    if (minutes >= 1)
        pieces.push_back(cardinalWords(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (seconds > 0)
        pieces.push_back(cardinalWords(seconds) + (seconds == 1 ? " second" : " seconds"));
    return pieces.empty() ? value : joinWords(pieces);
}

std::optional<std::string> simpleFraction(const std::string& value) {
    std::vector<std::string> pieces = uni::splitDroppingEmpty(value, '/');
    if (pieces.size() != 2)
        return std::nullopt;
    auto a = parseInteger(trimmed(pieces[0]));
    auto d = parseInteger(trimmed(pieces[1]));
    // Refusing a denominator below 1 here is what lets fractionWords work without checking.
    if (!a || !d || *d <= 0)
        return std::nullopt;
    return fractionWords(*a, *d);
}

}  // namespace

// Accepts an optional sign followed by ASCII digits and nothing else. Spaces, separators, a lone
// sign and values outside the 64-bit range all give nullopt, so callers trim or filter first.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    // std::from_chars does not accept a leading plus, so the sign is taken off here and only a
    // minus is put back.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    // Read with the sign in place so that the most negative value fits.
    std::string signedText = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto [end, ec] =
        std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // Overflow is reported through `ec`: "9223372036854775808" is one past the largest value and
    // gives nullopt.
    if (ec != std::errc() || end != signedText.data() + signedText.size())
        return std::nullopt;
    return value;
}

// The ICU rules join tens and units with a hyphen, so 42 gives "forty-two". ordinalize depends on
// the text ending in the word for the last digits.
std::string cardinalWords(std::int64_t n) {
    UnicodeString out;
    spellOutFormatter().format(static_cast<int64_t>(n), out);
    return uni::toUtf8(out);
}

std::string ordinalWords(std::int64_t n) {
    // The table serves the small numbers; zero, negative numbers and those from 20 up get their
    // ordinal by changing the end of the cardinal.
    if (n >= 1 && n <= 19)
        return kSmallOrdinals[static_cast<std::size_t>(n - 1)];
    std::string words = cardinalWords(n);
    if (words.empty())
        return std::to_string(n) + "th";
    return ordinalize(words, n);
}

// `words` must be the cardinal of `n`: the number selects the rule, and the spelling must agree
// before anything is cut. For 21, "twenty-one" loses three letters and gains "first", which gives
// "twenty-first". Negating as an unsigned value keeps the most negative `n` well defined.
std::string ordinalize(std::string_view words, std::int64_t n) {
    // Remainders of the magnitude, so that a negative n keeps its last word's ordinal.
    const std::uint64_t magnitude =
        n < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string w(words);
    const std::uint64_t hundred = magnitude % 100;
    struct Teen {
        std::uint64_t value;
        const char* word;
        const char* ordinal;
    };
    // Tested before the single digits. "twelve" is the one that needs it, since the rule for 2
    // looks for "two" and the plain "th" below would give "twelveth". 112 gives "one hundred
    // twelfth".
    static constexpr Teen kTeens[] = {
        {11, "eleven", "eleventh"}, {12, "twelve", "twelfth"}, {13, "thirteen", "thirteenth"}};
    for (const Teen& t : kTeens)
        if (hundred == t.value && endsWith(w, t.word))
            return w.substr(0, w.size() - std::string_view(t.word).size()) + t.ordinal;
    // `drop` counts the letters removed, which can differ from the length of the matched `ending`:
    // "twenty" is matched by its "y" and loses that one letter before "ieth" is added.
    struct Ending {
        std::uint64_t digit;
        const char* ending;
        std::size_t drop;
        const char* append;
    };
    static constexpr Ending kEndings[] = {{0, "y", 1, "ieth"},     {1, "one", 3, "first"},
                                          {2, "two", 3, "second"}, {3, "three", 5, "third"},
                                          {5, "five", 4, "fifth"}, {8, "eight", 5, "eighth"},
                                          {9, "nine", 4, "ninth"}};
    for (const Ending& e : kEndings)
        if (magnitude % 10 == e.digit && endsWith(w, e.ending))
            return w.substr(0, w.size() - e.drop) + e.append;
    // Reached by last digits such as 4, 6 and 7, and by round numbers whose last word has no
    // special form: 24 gives "twenty-fourth" and 100 gives "one hundredth".
    return w + "th";
}

// Reads a four-digit year as two pairs: 1984 is "nineteen eighty-four". Numbers outside 1000 to
// 9999 are read as plain cardinals.
std::string yearWords(std::int64_t n) {
    if (n < 1000 || n > 9999)
        return cardinalWords(n);
    const std::int64_t lo = n % 100, hi = n / 100;
    // Must precede the test for a low pair of up to 9, or 1900 would become "nineteen oh zero"
    // instead of "nineteen hundred".
    if (lo == 0)
        return n == 2000 ? std::string("two thousand") : cardinalWords(hi) + " hundred";
    // Keeps 2005 as "two thousand five"; the next rule would make it "twenty oh five". From 2010
    // on the pairs apply again, giving "twenty ten".
    if (n >= 2001 && n <= 2009)
        return "two thousand " + cardinalWords(lo);
    if (lo <= 9)
        return cardinalWords(hi) + " oh " + cardinalWords(lo);
    return cardinalWords(hi) + " " + cardinalWords(lo);
}

// Expects `d` of at least 1. Any numerator but 1 takes the plural, zero included: 1/8 is "one
// eighth", 2/3 is "two thirds" and 3/4 is "three quarters".
std::string fractionWords(std::int64_t a, std::int64_t d) {
    if (d == 2)
        return a == 1 ? std::string("one half") : cardinalWords(a) + " halves";
    if (d == 4)
        return a == 1 ? std::string("one quarter") : cardinalWords(a) + " quarters";
    return cardinalWords(a) + " " + ordinalWords(d) + (a != 1 ? "s" : "");
}

// Splits by grapheme cluster, so a letter stays with its accents. "A1" becomes "A 1"; a space
// inside the value counts as a character of its own and ends up between two added ones.
std::string characters(std::string_view value) {
    UnicodeString text = uni::fromUtf8(value);
    std::vector<int32_t> bounds = uni::clusterBoundaries(text);
    UnicodeString out;
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        if (i > 1)
            out.append(u' ');
        out.append(text, bounds[i - 1], bounds[i] - bounds[i - 1]);
    }
    return uni::toUtf8(out);
}

// Filtering first lets "1,234" be read as 1234. Hyphens are kept wherever they stand, so "10-20"
// fails to parse and is returned unchanged.
std::string cardinal(std::string_view value) {
    UnicodeString kept = keepCharacters(uni::fromUtf8(value),
                                        [](UChar32 c) { return uni::isNumeric(c) || c == u'-'; });
    auto n = kept.isEmpty() ? std::nullopt : parseUnicode(kept);
    return n ? cardinalWords(*n) : std::string(value);
}

// Dropping the letters turns "21st" into 21 and then "twenty-first". Unlike in cardinal, a minus
// sign is dropped too.
std::string ordinal(std::string_view value) {
    UnicodeString kept = keepCharacters(uni::fromUtf8(value), uni::isNumeric);
    auto n = kept.isEmpty() ? std::nullopt : parseUnicode(kept);
    return n ? ordinalWords(*n) : std::string(value);
}

std::string digits(std::string_view value) {
    UnicodeString text = uni::fromUtf8(value);
    std::vector<int32_t> bounds = uni::clusterBoundaries(text);
    std::vector<std::string> names;
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        // The whole character must be the digit: "1" with a keycap mark is no digit.
        if (bounds[i] - bounds[i - 1] != 1)
            continue;
        // The cluster is known to be one UTF-16 unit long, so a single charAt sees all of it. Only
        // ASCII digits have a name; other characters are skipped, and "4a2" gives "four two".
        char16_t c = text.charAt(bounds[i - 1]);
        if (c >= u'0' && c <= u'9')
            names.push_back(kDigitNames[c - u'0']);
    }
    return joinWords(names);
}

std::string telephone(std::string_view value) {
    return digits(uni::toUtf8(keepCharacters(uni::fromUtf8(value), uni::isNumeric)));
}

// Takes the runs of digits in the order they stand, whatever separates them, and reads each by its
// letter in the format. With the default order, "03/05/2024" becomes "March fifth twenty
// twenty-four".
std::string date(std::string_view value, const std::optional<std::string>& format) {
    UnicodeString text = uni::fromUtf8(value);
    std::vector<std::int64_t> parts;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(patterns().digitRun->matcher(text, status));
    if (U_SUCCESS(status))
        while (m->find())
            if (auto n = parseUnicode(m->group(status)))
                parts.push_back(*n);
    if (parts.empty())
        return std::string(value);

    std::string fmt = "mdy";
    if (format) {
        UnicodeString lower = uni::fromUtf8(*format);
        // The root locale keeps the result independent of the machine's language settings.
        lower.toLower(icu::Locale::getRoot());
        fmt = uni::toUtf8(lower);
    }
    // The readers index `parts` without a check, so they may run only after the size test below.
    // Only the month can refuse, and one refusal returns the whole value unread.
    auto month = [&](std::size_t i) -> std::optional<std::string> {
        if (parts[i] < 1 || parts[i] > 12)
            return std::nullopt;
        return kMonthNames[static_cast<std::size_t>(parts[i] - 1)];
    };
    auto day = [&](std::size_t i) { return std::optional<std::string>(ordinalWords(parts[i])); };
    auto year = [&](std::size_t i) { return std::optional<std::string>(yearWords(parts[i])); };

    // Each format names its readers in order: 'm' month, 'd' day, 'y' year.
    static const std::array<const char*, 8> kFormats = {"mdy", "dmy", "ymd", "md",
                                                        "dm",  "y",   "m",   "d"};
    // A format that is not in the list keeps this order instead of failing.
    std::string order = "mdy";
    for (const char* f : kFormats)
        if (fmt == f) {
            order = f;
            break;
        }
    // Too few numbers return the value unchanged, while surplus ones are ignored: format "y" on
    // "2024-05-06" reads just 2024.
    if (parts.size() < order.size())
        return std::string(value);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::optional<std::string> w = order[i] == 'm'   ? month(i)
                                       : order[i] == 'd' ? day(i)
                                                         : year(i);
        if (!w)
            return std::string(value);
        words.push_back(*w);
    }
    return joinWords(words);
}

// Quote marks are tested before the colon, so a value that has both is taken as a duration.
std::string time(std::string_view value) {
    std::string v(value);
    if (v.find('\'') != std::string::npos || v.find('"') != std::string::npos)
        return duration(v);
    if (v.find(':') != std::string::npos)
        return clockTime(v);
    return v;
}

// A plus counts as a space, so "1+1/2" and "1 1/2" both become "one and one half".
std::string fraction(std::string_view value) {
    std::string spaced(value);
    for (char& c : spaced)
        if (c == '+')
            c = ' ';
    std::vector<std::string> pieces = uni::splitDroppingEmpty(spaced, ' ');
    if (pieces.size() == 2)
        if (auto whole = parseInteger(pieces[0]))
            if (auto part = simpleFraction(pieces[1]))
                return cardinalWords(*whole) + " and " + *part;
    // Goes back to the original value, because spaces around the slash split it above: "3 / 4"
    // makes three pieces there, but is trimmed and read as "three quarters" here.
    if (auto part = simpleFraction(std::string(value)))
        return *part;
    return std::string(value);
}

std::string interpret(std::string_view text, std::string_view interpretAs,
                      const std::optional<std::string>& format) {
    UnicodeString keyText = uni::fromUtf8(interpretAs);
    keyText.toLower(icu::Locale::getRoot());
    const std::string key = uni::toUtf8(uni::trimHorizontalWhitespace(keyText));
    const std::string value = trimmed(text);
    if (key == "characters" || key == "spell-out")
        return characters(value);
    if (key == "cardinal" || key == "number")
        return cardinal(value);
    if (key == "ordinal")
        return ordinal(value);
    if (key == "digits")
        return digits(value);
    if (key == "date")
        return date(value, format);
    if (key == "time")
        return time(value);
    if (key == "telephone")
        return telephone(value);
    if (key == "fraction")
        return fraction(value);
    // An unknown key returns the text as it was passed in, with its outer spaces, not the trimmed
    // value.
    return std::string(text);
}

}  // namespace murmeltide::tts::SayAsInterpreter
