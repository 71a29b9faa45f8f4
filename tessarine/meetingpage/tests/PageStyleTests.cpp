/*
 * Runs the meeting page's label, text, colour and column helpers over fixed inputs and compares
 * what comes back with values written out here. The tables for times, line spacing and column
 * widths put ordinary rows next to NaN ones, which must come out as zero. The tests call the
 * helpers directly and share only the two constants below, so they can run alone or in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "design/Palette.h"
#include "meetingpage/MeetingPageStyle.h"
#include "meetingpage/PlayerLabels.h"
#include "meetingpage/ProportionalColumns.h"

namespace tessarine {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Rounding comes before the split into minutes and seconds: 59.5 becomes 60 and reads 1:00, not
// 0:60. Minutes do not roll over into hours, so 5999.5 reads 100:00.
TEST(MeetingPageStyle, TimeLabelRoundsHalvesUpAndShowsNothingOddAsZero) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{0, "0:00"},        {0.49, "0:00"}, {0.5, "0:01"},   {59.4, "0:59"},
                 {59.5, "1:00"},     {754, "12:34"}, {3600, "60:00"}, {4000, "66:40"},
                 {5999.5, "100:00"}, {-3, "0:00"},   {-0.4, "0:00"},  {nan, "0:00"},
                 {inf, "0:00"},      {-inf, "0:00"}, {1e300, "0:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(MeetingPageStyle::timeLabel(c.seconds), QLatin1String(c.text)) << c.seconds;
}

// Unlike timeLabel, a fraction is dropped here: 59.9 stays 0:59. The rate rows all fit two
// significant digits, so 0.75 keeps both decimals while 1.25 comes out as 1.2.
TEST(PlayerLabels, TimesAreCutToWholeSecondsAndRatesKeepTheirDecimals) {
    const struct {
        double seconds;
        const char* text;
    } times[] = {
        {75 * 60 + 3.9, "75:03"}, {3900, "65:00"}, {59.9, "0:59"}, {-1, "0:00"}, {nan, "0:00"},
        {1e300, "0:00"}};
    for (const auto& c : times)
        EXPECT_EQ(PlayerLabels::formatTime(c.seconds), QLatin1String(c.text)) << c.seconds;
    const struct {
        double rate;
        const char* text;
    } rates[] = {{1, "1x"},       {2, "2x"},      {0.5, "0.5x"},
                 {0.75, "0.75x"}, {1.25, "1.2x"}, {1.5, "1.5x"}};
    for (const auto& c : rates)
        EXPECT_EQ(PlayerLabels::rateLabel(c.rate), QLatin1String(c.text));
}

// The spacing is what the wanted line height adds to the font's own. The Sans rows fit an own
// height of 1.424 times the size: 15 * 1.55 - 15 * 1.424 = 1.89. At a multiple of 1.3 the
// difference is -1.86 and becomes 0.
TEST(MeetingPageStyle, LineSpacingIsNeverNegative) {
    using F = MeetingPageStyle::Family;
    const struct {
        F family;
        double size, multiple, spacing;
    } cases[] = {{F::Sans, 15, 1.55, 1.89}, {F::Sans, 18, 1.5, 1.368}, {F::Display, 24, 1.2, 0},
                 {F::Sans, 15, 1.3, 0},     {F::Sans, 0, 2, 0},        {F::Sans, 15, 1.424, 0},
                 {F::Sans, nan, 1.5, 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(MeetingPageStyle::lineSpacing(c.family, c.size, c.multiple), c.spacing, 1e-9);
}

TEST(MeetingPageStyle, TextOperations) {
    using MeetingPageStyle::capitalizingFirstLetter;
    using MeetingPageStyle::humanized;
    EXPECT_EQ(capitalizingFirstLetter({}), QString());
    EXPECT_EQ(capitalizingFirstLetter(u"a"_qs), u"A"_qs);
    EXPECT_EQ(capitalizingFirstLetter(u"status update"_qs), u"Status update"_qs);
    EXPECT_EQ(capitalizingFirstLetter(u"already Capital"_qs), u"Already Capital"_qs);
    EXPECT_EQ(capitalizingFirstLetter(u"1st place"_qs), u"1st place"_qs);
    // One letter may become two, so the result can be longer than the input.
    EXPECT_EQ(capitalizingFirstLetter(u"ßig"_qs), u"SSig"_qs);
    EXPECT_EQ(humanized(std::nullopt), QString());
    // Each underscore becomes one space and nothing is trimmed.
    EXPECT_EQ(humanized(u"__"_qs), u"  "_qs);
    EXPECT_EQ(capitalizingFirstLetter(humanized(u"no_change_needed"_qs)), u"No change needed"_qs);
}

TEST(MeetingPageStyle, VerdictLooksAndTheCompactWidth) {
    using design::Palette;
    EXPECT_EQ(MeetingPageStyle::color(ChapterVerdict::Unknown),
              MeetingPageStyle::color(ChapterVerdict::Quiet));
    EXPECT_EQ(MeetingPageStyle::background(ChapterVerdict::Unknown), Palette::sandDeep());
    EXPECT_EQ(MeetingPageStyle::label(ChapterVerdict::Unknown), u"Context"_qs);
    EXPECT_EQ(MeetingPageStyle::color(ChapterVerdict::CouldImprove), Palette::amber());
    const QColor against = MeetingPageStyle::background(MomentVerdict::Against);
    // A colour rounded to 8 bits a channel would fail at 1e-4: 0.965 would come back as 246/255,
    // about 0.9647.
    EXPECT_NEAR(against.redF(), 0.965, 1e-4);
    EXPECT_NEAR(against.greenF(), 0.89, 1e-4);
    EXPECT_NEAR(against.blueF(), 0.882, 1e-4);
    EXPECT_NE(against, Palette::dangerTint());
    // The limit is exclusive: a width of exactly 700 is not compact.
    EXPECT_FALSE(MeetingPageStyle::isCompact(700));
    EXPECT_TRUE(MeetingPageStyle::isCompact(699.5));
    EXPECT_NEAR(MeetingPageStyle::cardShadow().alphaF(), 0.07, 1e-3);
}

// Gaps come off first and the rest is shared by weight: (300 - 24) * 2 / 3 = 184. The rows fit a
// divisor of at least 0.001, which gives 300 * 0.0005 / 0.001 = 150 and keeps all-zero weights
// from dividing by zero. Widths are compared without a tolerance.
TEST(ProportionalColumns, ColumnWidthsFollowTheWeights) {
    const struct {
        const char* what;
        qsizetype n;
        QList<qreal> fractions;
        qreal width, spacing;
        QList<qreal> widths;
    } cases[] = {
        {"two of [2, 1]", 2, {2, 1}, 300, 24, {184, 92}},
        {"a third without a weight weighs 1", 3, {2, 1}, 300, 24, {126, 63, 63}},
        {"[2] over three", 3, {2}, 400, 0, {200, 100, 100}},
        {"extra weights are ignored", 2, {1, 1, 2}, 124, 24, {50, 50}},
        {"one column takes no gap", 1, {1}, 300, 24, {300}},
        {"a tiny fraction over the floor", 1, {0.0005}, 300, 24, {150}},
        {"all zero", 2, {0, 0}, 300, 24, {0, 0}},
        {"gaps wider than the layout", 3, {1, 1, 1}, 40, 24, {0, 0, 0}},
        {"negative and NaN weigh 0", 3, {-2, nan, 1}, 348, 24, {0, 0, 300}},
        {"NaN width", 2, {1, 1}, nan, 24, {0, 0}},
        {"none", 0, {1}, 300, 24, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProportionalColumns::columnWidths(c.n, c.fractions, c.width, c.spacing), c.widths)
            << c.what;
}

}  // namespace
}  // namespace tessarine
