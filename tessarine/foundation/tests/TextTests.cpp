/*
 * Checks two text helpers: minutesSeconds() against a table of written-out results, and
 * graphemeCount() against Qt's own boundary finder, so no expected counts need to be kept by hand.
 * Each sample is counted alone, inside a long text and with a limit, because a shortcut for plain
 * ASCII can go wrong just where such a run meets a combining character.
 */
#include <gtest/gtest.h>

#include <QTextBoundaryFinder>

#include <cmath>

#include "foundation/Text.h"

namespace tessarine {
namespace {

// Qt's boundary finder over the whole text, the count the quick paths must agree with.
qsizetype finderCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    // The finder starts at 0 and each step returns the end of one more grapheme, then -1 past the
    // last. "a" gives 1, then -1, so the count is 1; an empty text gives -1 at once and counts 0.
    while (finder.toNextBoundary() > 0)
        ++n;
    return n;
}

// Every time within 64 bits reads in full; a negative time, NaN, infinity and anything from 2^63
// on read 0:00.
TEST(MinutesSeconds, WholeSecondsCutTowardZeroAndNothingOddBelowZero) {
    // Minutes are never turned into hours: 3725 = 62 * 60 + 5 reads 62:05. 9.2e18 still fits a
    // signed 64-bit integer, while 9223372036854775808.0 is exactly 2^63, the first double that
    // does not; converting it would be undefined behaviour.
    const std::pair<double, const char*> times[] = {{0, "0:00"},
                                                    {59.99, "0:59"},
                                                    {75.9, "1:15"},
                                                    {65, "1:05"},
                                                    {3600, "60:00"},
                                                    {3725, "62:05"},
                                                    {0.4, "0:00"},
                                                    {-3, "0:00"},
                                                    {-65, "0:00"},
                                                    {std::nan(""), "0:00"},
                                                    {INFINITY, "0:00"},
                                                    {-INFINITY, "0:00"},
                                                    {1e8, "1666666:40"},
                                                    {9.2e18, "153333333333333333:20"},
                                                    {9223372036854775808.0, "0:00"},
                                                    {1e300, "0:00"}};
    for (const auto& [t, text] : times)
        EXPECT_EQ(minutesSeconds(t), QString::fromUtf8(text)) << t;
}

TEST(GraphemeCount, AgreesWithTheBoundaryFinderWhereverAsciiMeetsOtherCharacters) {
    // CR LF is one grapheme but LF CR is two, so "a\r\nb\n\r" counts 5. Regional indicators pair
    // up from the left, so two flags and a single indicator count 3.
    const char16_t* texts[] = {
        u"",
        u"a",
        u"plain words",
        u"\r\n",
        u"a\r\nb\n\r",
        u"\r",
        u"e\u0301",
        u"ae\u0301b",
        u"e\u0301\u0302x",
        u"x\u200d",
        u"a\u200d👍",
        u"👍🏽b",
        u"👩‍💻 at work",
        u"a👨‍👩‍👧‍👦",
        u"🇩🇪🇫🇷🇮",
        u"x🇩🇪y",
        u"\r\u0301",
        u"\n\u0301",
        u"so — right? 👍 Let's",
        u"\u0915\u094d\u0937a",
        u"\u1100\u1161\u11a8a",
        u"a\u0600b",
        u"\u0600a",
        u"ab\u0308\u0308cd",
        u"\u05e9\u05dc\u05d5\u05dd and ok",
        u"a🏽",
        u"👍🏽👍",
        u"👍\ufe0f!",
        u"©\u200d👍",
        u"\u2014\u0301",
        u"€\u0301x",
        u"\u00ad\u0301",
        u"é\u0308",
        u"🇩🇪—🇫🇷",
        u"x\r\n\u0301",
        u"\u1f600",
        u"😀😃\u200d😄",
        u"\u0101\u0300\u02ff\u0300",
        u"\u205f\u2060a",
    };
    QStringList all;
    for (const char16_t* t : texts)
        all.append(QString::fromUtf16(t));
    // Halves of a surrogate pair on their own.
    all.append(QString(QChar(0xd83d)));
    all.append(QStringLiteral("a") + QChar(0xdc4d) + QStringLiteral("b"));
    for (const QString& text : all) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(graphemeCount(text), finderCount(text));
        // Copies can join where they touch, so the count is not simply 300 times that of one: five
        // regional indicators count 3 alone, but 1500 in a row make 750 pairs, not 900. The 700
        // letters then give a long ASCII run with the sample right behind it.
        const QString long_ = text.repeated(300) + QString(700, u'z') + text;
        EXPECT_EQ(graphemeCount(long_), finderCount(long_));
        // The letters alone exceed 200, so the expected value is the limit itself each time; 0
        // must give 0 even though there is text.
        for (qsizetype limit : {0, 1, 2, 200})
            EXPECT_EQ(graphemeCount(long_, limit), std::min(limit, finderCount(long_)));
    }
}

}  // namespace
}  // namespace tessarine
