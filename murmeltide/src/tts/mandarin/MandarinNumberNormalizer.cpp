/*
 * Rewrites digits in Chinese text, with their dates, times, currencies, percentages and fractions,
 * as Chinese numeral words. normalize runs an ordered list of regex rules, each on the output of
 * the one before, so the specific forms have to come before the bare numbers. The rules call
 * readers that spell a number either digit by digit, as for years, or by value in groups of four
 * digits.
 */
#include "murmeltide/tts/mandarin/MandarinNumberNormalizer.hpp"

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "murmeltide/tts/frontend/RegexReplace.hpp"
#include "murmeltide/tts/frontend/SayAsInterpreter.hpp"
#include "tts/frontend/UnicodeText.hpp"

namespace murmeltide::tts::MandarinNumberNormalizer {
namespace {

using icu::UnicodeString;
namespace uni = unicode;

constexpr std::array<const char*, 10> kDigits = {"零", "一", "二", "三", "四",
                                                 "五", "六", "七", "八", "九"};
// Indexed by the position of a four-digit group, lowest first. The four entries cover 16 digits,
// which sets the limit in readMagnitude.
constexpr std::array<const char*, 4> kGroupUnits = {"", "万", "亿", "兆"};

using Groups = std::vector<std::string>;
using Reader = std::string (*)(std::string_view);

// The transform receives the whole match as group 0 and the captures from group 1 on.
struct Rule {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::function<std::string(const Groups&)> transform;
};

// The first group through the rule's own reader, each further group through readIntegerText,
// each followed by its word.
std::function<std::string(const Groups&)> composed(Reader first, std::vector<const char*> words) {
    // The pattern needs at least as many captures as there are words. 2024年3月5日 gives 二零二四年三月五日:
    // the year digit by digit, month and day by value.
    return [first, words](const Groups& g) {
        std::string out;
        for (std::size_t i = 0; i < words.size(); ++i)
            out += (i == 0 ? first(g[1]) : readIntegerText(g[i + 1])) + words[i];
        return out;
    };
}

std::string digitsReader(std::string_view t) {
    return readDigits(t);
}
std::string integerReader(std::string_view t) {
    return readIntegerText(t);
}
std::string decimalReader(std::string_view t) {
    return readDecimal(t);
}

// Order matters. If the bare number rule ran before the year rules, 2024年 would become 二千零二十四年
// instead of 二零二四年.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> list = [] {
        std::vector<Rule> r;
        auto add = [&](const char16_t* pattern, std::function<std::string(const Groups&)> f) {
            r.push_back(Rule{std::unique_ptr<icu::RegexPattern>(uni::compileOrDie(
                                 pattern, 0, "MandarinNumberNormalizer: invalid regex ")),
                             std::move(f)});
        };
        add(u"(\\d{4})年(\\d{1,2})月(\\d{1,2})[日号]", composed(digitsReader, {"年", "月", "日"}));
        add(u"(\\d{4})年(\\d{1,2})月", composed(digitsReader, {"年", "月"}));
        // Has to come before the fraction rule, which would take 2024/3 out of 2024/3/5. The
        // closing word boundary keeps it from matching when the last number has more than two
        // digits.
        add(u"(\\d{4})[-/](\\d{1,2})[-/](\\d{1,2})\\b", composed(digitsReader, {"年", "月", "日"}));
        add(u"(\\d{4})年", composed(digitsReader, {"年"}));
        // Tried before the two-part form, which would match only 12:30 in 12:30:45 and leave the
        // seconds behind.
        add(u"(\\d{1,2}):(\\d{2}):(\\d{2})", composed(integerReader, {"点", "分", "秒"}));
        add(u"(\\d{1,2}):(\\d{2})", composed(integerReader, {"点", "分"}));
        add(u"[¥￥](\\d+(?:\\.\\d+)?)", composed(decimalReader, {"元"}));
        add(u"\\$(\\d+(?:\\.\\d+)?)", composed(decimalReader, {"美元"}));
        add(u"€(\\d+(?:\\.\\d+)?)", composed(decimalReader, {"欧元"}));
        add(u"£(\\d+(?:\\.\\d+)?)", composed(decimalReader, {"英镑"}));
        add(u"(\\d+(?:\\.\\d+)?)%", [](const Groups& g) { return "百分之" + readDecimal(g[1]); });
        // Chinese names the denominator first, so the groups are swapped: 3/4 becomes 四分之三.
        add(u"(\\d+)/(\\d+)",
            [](const Groups& g) { return readIntegerText(g[2]) + "分之" + readIntegerText(g[1]); });
        // Comes before the whole-number rule, which would read the two sides of 3.14 as separate
        // numbers and leave the point.
        add(u"\\d+\\.\\d+", [](const Groups& g) { return readDecimal(g[0]); });
        add(u"\\d+", [](const Groups& g) { return readIntegerText(g[0]); });
        return r;
    }();
    return list;
}

// Splits the value into groups of four digits, lowest first, and reads them from the top. 10500
// gives the groups 500 and 1, read as 一万, then 零 because 500 is below 1000, then 五百.
std::string readMagnitude(std::uint64_t value) {
    if (value == 0)
        return kDigits[0];
    std::vector<int> groups;
    for (std::uint64_t v = value; v > 0; v /= 10000)
        groups.push_back(static_cast<int>(v % 10000));
    // Five groups mean 10^16 or more, past the largest unit, so the number is read digit by digit.
    if (groups.size() >= 5)
        return readDigits(std::to_string(value));
    std::string out;
    for (std::size_t k = groups.size(); k-- > 0;) {
        if (groups[k] == 0)
            continue;
        if (!out.empty() && groups[k] < 1000)
            out += kDigits[0];
        out += readSection(groups[k], out.empty()) + kGroupUnits[k];
    }
    return out;
}

}  // namespace

// Reads 1 to 9999 and gives an empty string for anything else. leading says that the section opens
// the number: 15 is then 十五, but inside 10015 it is 一十五.
std::string readSection(int value, bool leading) {
    if (value <= 0 || value > 9999)
        return {};
    const int t = value / 1000, h = value / 100 % 10, n = value / 10 % 10, o = value % 10;
    std::string out;
    if (t > 0)
        out += std::string(kDigits[t]) + "千";
    if (h > 0)
        out += std::string(kDigits[h]) + "百";
    if (n > 0) {
        // Marks missing hundreds between thousands and tens: 1050 is 一千零五十.
        if (t > 0 && h == 0)
            out += kDigits[0];
        if (leading && value >= 10 && value <= 19)
            out += "十";
        else
            out += std::string(kDigits[n]) + "十";
    }
    if (o > 0) {
        // Marks missing tens. 1005 lacks hundreds and tens but gets a single 零, since the branch
        // above runs only when there are tens.
        if (n == 0 && (t > 0 || h > 0))
            out += kDigits[0];
        out += kDigits[o];
    }
    return out;
}

std::string readInteger(std::int64_t value) {
    // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose magnitude
    // does not fit the signed type.
    if (value < 0)
        return "负" + readMagnitude(std::uint64_t(0) - static_cast<std::uint64_t>(value));
    return readMagnitude(static_cast<std::uint64_t>(value));
}

// Text that does not parse as an integer comes back unchanged.
std::string readIntegerText(std::string_view text) {
    auto n = SayAsInterpreter::parseInteger(text);
    return n ? readInteger(*n) : std::string(text);
}

// 2.50 is read as 二点五, and 5.00 as plain 五. Without whole digits the result starts with 点.
std::string readDecimal(std::string_view text) {
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos) {
        auto n = SayAsInterpreter::parseInteger(text);
        return n ? readInteger(*n) : readDigits(text);
    }
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = text.substr(point + 1);
    // Leaves one digit in place, so a fraction of zeros shrinks to "0" and is caught below.
    while (fraction.size() > 1 && fraction.back() == '0')
        fraction.remove_suffix(1);
    std::string out;
    if (!whole.empty()) {
        auto n = SayAsInterpreter::parseInteger(whole);
        out = n ? readInteger(*n) : readDigits(whole);
    }
    if (fraction.empty() || fraction == "0")
        return out;
    return out + "点" + readDigits(fraction);
}

// Characters that are no digit, minus or point are dropped without notice, so the result can be
// empty. "-1.5" becomes 负一点五.
std::string readDigits(std::string_view text) {
    const UnicodeString s = uni::fromUtf8(text);
    std::vector<int32_t> bounds = uni::clusterBoundaries(s);
    std::string out;
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        const UChar32 c = s.char32At(bounds[i - 1]);
        // A character of one scalar with a whole-number value: digits of any script.
        if (s.moveIndex32(bounds[i - 1], 1) == bounds[i]) {
            const double v = u_getNumericValue(c);
            // The range and whole-number tests shut out characters such as 十, whose value is 10,
            // and ½.
            if (v != U_NO_NUMERIC_VALUE && v >= 0 && v <= 9 && v == static_cast<int>(v)) {
                out += kDigits[static_cast<int>(v)];
                continue;
            }
        }
        if (c == u'-' && bounds[i] - bounds[i - 1] == 1)
            out += "负";
        else if (c == u'.' && bounds[i] - bounds[i - 1] == 1)
            out += "点";
    }
    return out;
}

std::string normalize(std::string_view text) {
    UnicodeString current = uni::fromUtf8(text);
    const UnicodeString original = current;
    for (const Rule& rule : rules()) {
        current =
            replaceRegexMatches(*rule.pattern, current, [&](const std::vector<UnicodeString>& g) {
                Groups groups;
                groups.reserve(g.size());
                for (const UnicodeString& s : g)
                    groups.push_back(uni::toUtf8(s));
                return std::optional<UnicodeString>(uni::fromUtf8(rule.transform(groups)));
            });
    }
    // Unchanged text is returned with the caller's own bytes, not after a round trip through
    // UTF-16.
    return current == original ? std::string(text) : uni::toUtf8(current);
}

}  // namespace murmeltide::tts::MandarinNumberNormalizer
