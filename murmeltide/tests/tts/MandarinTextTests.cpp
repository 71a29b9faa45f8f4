/*
 * Runs tables of input and expected output through the Mandarin number normaliser, the pinyin
 * parsers and the tone sandhi rules. The number tests compare whole rewritten strings first, then
 * the single readers behind place values, decimals and digits. The sandhi tests write their cases
 * as numbered pinyin: syllables() turns a case into a list, the sandhi call changes that list in
 * place, and written() turns it back for comparison. Because syllables() relies on parseNumbered,
 * a fault in that parser also upsets the sandhi tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "murmeltide/tts/mandarin/MandarinNumberNormalizer.hpp"
#include "murmeltide/tts/mandarin/MandarinPinyin.hpp"
#include "tts/frontend/UnicodeText.hpp"

using namespace murmeltide::tts;
namespace numbers = MandarinNumberNormalizer;
using MandarinPinyinNormalizer::Syllable;

namespace {

// The context of a number picks its reading. 2024 before 年 is read digit by digit, alone by place
// value. A trailing zero after the point is dropped, so ¥12.50 ends in 十二点五元. A comma ends a
// number: in ¥1,000 the yen sign takes the 1 and 000 is read apart as 零. With 日 behind it,
// 2024-03-05 is no date, so its three numbers are read singly and the hyphens stay. Seventeen
// digits are read one by one, twenty come back unchanged.
TEST(MandarinNumberNormalizer, RewritesDatesTimesMoneyAndNumbers) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"2024年3月5日", "二零二四年三月五日"},
        {"2024-03-05", "二零二四年三月五日"},
        {"2024/03/05", "二零二四年三月五日"},
        {"2024年10月", "二零二四年十月"},
        {"2024年", "二零二四年"},
        {"2024年3月5号", "二零二四年三月五日"},
        {"10:30", "十点三十分"},
        {"08:05", "八点五分"},
        {"12:00", "十二点零分"},
        {"10:05:09", "十点五分九秒"},
        {"¥12.50", "十二点五元"},
        {"￥12.50", "十二点五元"},
        {"$3", "三美元"},
        {"€2.5", "二点五欧元"},
        {"£100", "一百英镑"},
        {"50%", "百分之五十"},
        {"12.5%", "百分之十二点五"},
        {"3/4", "四分之三"},
        {"1/100", "一百分之一"},
        {"3.14", "三点一四"},
        {"3.0", "三"},
        {"3.05", "三点零五"},
        {"0.5", "零点五"},
        {"100", "一百"},
        {"0", "零"},
        {"2", "二"},
        {"2024", "二千零二十四"},
        {"1000000000000", "一兆"},
        {"10000000000000000", "一零零零零零零零零零零零零零零零零"},
        {"99999999999999999999", "99999999999999999999"},
        {"-5", "-五"},
        {"¥1,000", "一元,零"},
        {"2024-03-05日", "二千零二十四-三-五日"},
        {"\uFF12\uFF10\uFF12\uFF14年", "二零二四年"},
        {"\uFF15\uFF10", "\uFF15\uFF10"},
        {"没有数字", "没有数字"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(numbers::normalize(in), out) << in;
}

// Gaps inside a number are read as one 零: 105 has it for the empty tens, 100000001 once for seven
// empty places. 100001000 has none, as its last four digits start with a nonzero thousand. A
// leading ten is plain 十, but inside 10010 it is 一十.
TEST(MandarinNumberNormalizer, ReadsByPlaceValue) {
    const std::vector<std::pair<std::int64_t, std::string>> integers = {
        {10, "十"},
        {15, "十五"},
        {20, "二十"},
        {105, "一百零五"},
        {110, "一百一十"},
        {1001, "一千零一"},
        {1010, "一千零一十"},
        {1100, "一千一百"},
        {2000, "二千"},
        {10010, "一万零一十"},
        {100000, "十万"},
        {150000, "十五万"},
        {100000001, "一亿零一"},
        {100010000, "一亿零一万"},
        {100001000, "一亿一千"},
        {-42, "负四十二"},
        {INT64_MAX, "九二二三三七二零三六八五四七七五八零七"},
    };
    for (const auto& [value, words] : integers)
        EXPECT_EQ(numbers::readInteger(value), words) << value;
    // Searching backwards from position 0 can match at the start only, so this checks the sign and
    // leaves the digits open. INT64_MIN has no positive counterpart in 64 bits; plain negation
    // would overflow.
    EXPECT_EQ(numbers::readInteger(INT64_MIN).rfind("负", 0), 0u);
    // With false the ten keeps its 一, unlike readInteger(10) above.
    EXPECT_EQ(numbers::readSection(10, false), "一十");
    EXPECT_EQ(numbers::readSection(0, true), "");
    EXPECT_EQ(numbers::readDecimal(".5"), "点五");
    EXPECT_EQ(numbers::readDecimal("12.500"), "十二点五");
    // The digit reader speaks the sign and the point, accepts a full-width 3 and drops the x,
    // whereas readIntegerText below hands "x5" back whole.
    EXPECT_EQ(numbers::readDigits("-1.\uFF13x"), "负一点三");
    EXPECT_EQ(numbers::readIntegerText("05"), "五");
    EXPECT_EQ(numbers::readIntegerText("x5"), "x5");
}

// Its rules always compile; were one broken, the process would stop naming the rule.
TEST(MandarinNumberNormalizerDeathTest, ARuleThatDoesNotCompileStopsTheProcessNamingIt) {
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern fails to compile because its group is not closed. The expected message is itself
    // a regex matched against the child's stderr, hence the doubled escaping of the bracket,
    // backslash and plus.
    EXPECT_DEATH(unicode::compileOrDie(u"(\\d+年", 0, "MandarinNumberNormalizer: invalid regex "),
                 "MandarinNumberNormalizer: invalid regex \\(\\\\d\\+年");
}

TEST(MandarinPinyinNormalizer, ReadsNumberedAndMarkedSyllables) {
    using N = std::optional<Syllable>;
    // ü comes out as v and capitals are lowered, so a base is plain a to z in these readings.
    EXPECT_EQ(MandarinPinyinNormalizer::parseNumbered("lü4"), (N{{"lv", 4, false}}));
    EXPECT_EQ(MandarinPinyinNormalizer::parseNumbered("Zhong1"), (N{{"zhong", 1, false}}));
    EXPECT_EQ(MandarinPinyinNormalizer::parseNumbered("n2"), (N{{"n", 2, false}}));
    EXPECT_EQ(MandarinPinyinNormalizer::parseNumbered("ma5"), (N{{"ma", 5, false}}));
    // Refused here: tones outside 1 to 5, a missing tone or base, two digits, a full-width digit,
    // inner spaces or apostrophes, and a vowel that already bears its mark.
    for (const char* bad :
         {"ma0", "ma6", "ma", "5", "xi'an1", "", "zi44", "ma\uFF14", "m a1", "mā1"})
        EXPECT_EQ(MandarinPinyinNormalizer::parseNumbered(bad), std::nullopt) << bad;

    // A syllable with no mark gets tone 5. Capitals are not lowered here: "MĀ" stays whole as the
    // base, also with tone 5.
    const std::vector<std::pair<std::string, Syllable>> marked = {
        {"zhōng", {"zhong", 1, false}},     {"lǜ", {"lv", 4, false}},
        {"lü", {"lv", 5, false}},           {"ḿ", {"m", 2, false}},
        {"ma", {"ma", 5, false}},           {"MĀ", {"MĀ", 5, false}},
        {"hǎo", {"hao", 3, false}},         {"ǹg", {"ng", 4, false}},
        {"a\u0301", {"a\u0301", 5, false}},  // a combining mark is no precomposed letter
    };
    for (const auto& [text, syllable] : marked)
        EXPECT_EQ(MandarinPinyinNormalizer::parseToneMarked(text), syllable) << text;
}

// "bu4 shi4" as syllables.
MandarinToneSandhi::Syllables syllables(const std::string& written) {
    MandarinToneSandhi::Syllables out;
    std::size_t from = 0;
    while (from < written.size()) {
        // For the last syllable find gives npos, which min turns into the length. Without it, from
        // would wrap round to 0 and the loop would not end. "bu4 shi4" gives space 3, from 4, then
        // space 8, from 9, and stops.
        std::size_t space = std::min(written.find(' ', from), written.size());
        // Each piece must be valid numbered pinyin, since the optional is dereferenced unchecked.
        // Two spaces in a row would make an empty piece, which parseNumbered refuses.
        out.push_back(*MandarinPinyinNormalizer::parseNumbered(written.substr(from, space - from)));
        from = space + 1;
    }
    return out;
}
std::string written(const MandarinToneSandhi::Syllables& s) {
    std::string out;
    for (const auto& x : s)
        out += (out.empty() ? "" : " ") + x.base + std::to_string(x.tone);
    return out;
}

// The three yi1 show which tone counts: the first becomes yi4 because the second still counts as
// tone 1. Were the second changed to 4 beforehand, the first would come out as yi2, as it does
// before ge4.
TEST(MandarinToneSandhi, AppliesTheSandhiOfBuYiAndThirdTones) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bu4 shi4", "bu2 shi4"},         {"yi1 ge4", "yi2 ge4"},
        {"yi1 tian1", "yi4 tian1"},       {"yi1 ge5", "yi1 ge5"},
        {"ni3 hao3", "ni2 hao3"},         {"hao3", "hao3"},
        {"wo3 ye3 hao3", "wo2 ye2 hao3"}, {"shi4 bu4 shi4", "shi4 bu2 shi4"},
        {"yi1 yi1 yi1", "yi4 yi4 yi1"},
    };
    for (const auto& [in, out] : cases) {
        auto s = syllables(in);
        MandarinToneSandhi::apply(s);
        EXPECT_EQ(written(s), out) << in;
    }
}

TEST(MandarinToneSandhi, SegmentedRulesFollowWordsAndTags) {
    struct Case {
        std::string in;
        // Half-open ranges of syllable indices: {0, 2} covers syllables 0 and 1.
        MandarinToneSandhi::WordRanges words;
        // Matched to the words by position; the list may be shorter or longer than the words.
        std::vector<std::string> tags;
        std::string out;
    };
    // The same syllables change with their grouping. In "ni3 hao3 ma3", words of two and one give
    // ni2 hao2, as hao3 still meets ma3 across the boundary. Words of one and two give ni3 hao2:
    // hao changes inside its word, and ni then no longer stands before a third tone. Without words
    // nothing changes.
    const std::vector<Case> cases = {
        {"shi4 bu4 shi4", {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}, "shi4 bu4 shi4"},
        {"bu4 shi4", {{0, 2}}, {"v"}, "bu2 shi4"},
        {"yi1 ge4", {{0, 1}, {1, 2}}, {"m", "q"}, "yi1 ge4"},
        {"yi1 ge4", {{0, 2}}, {"m"}, "yi2 ge4"},  // a two-syllable word is no lone numeral
        {"yi1 ge4", {{0, 1}}, {}, "yi2 ge4"},     // no tag for the word: the plain rule
        {"ni3 hao3 ma3", {{0, 2}, {2, 3}}, {"r", "y"}, "ni2 hao2 ma3"},
        {"ni3 hao3 ma3", {{0, 1}, {1, 3}}, {"r", "y"}, "ni3 hao2 ma3"},
        {"wo3 ni3 ta3", {{0, 1}, {1, 2}, {2, 3}}, {"r", "r", "r"}, "wo2 ni2 ta3"},
        {"wo3 ni3 ta3", {}, {}, "wo3 ni3 ta3"},
        // Outside the contract: nothing beyond the syllables is touched, and what lies inside
        // them still counts.
        {"ni3 hao3", {{1, 0}, {0, 99}}, {"x"}, "ni2 hao3"},
        {"ni3 hao3", {{5, 9}, {99, 2}}, {"x", "y", "z"}, "ni3 hao3"},
        {"ni3 hao3", {{0, 1}, {1, 2}, {7, 8}}, {}, "ni2 hao3"},
    };
    for (const Case& c : cases) {
        auto s = syllables(c.in);
        MandarinToneSandhi::applySegmented(s, c.words, c.tags);
        EXPECT_EQ(written(s), c.out) << c.in;
    }
}

}  // namespace
