#include <QFontMetricsF>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>
#include <cmath>

#include "design/BrandFonts.h"
#include "meetingpage/ChapterBlockLayout.h"

namespace tessarine {
namespace {

using namespace ChapterBlockLayout;
using V = ChapterVerdict;

TimelineChapter chapter(qint64 n, double start, double end, V verdict = V::Quiet,
                        QString title = u"Pricing and the roadmap"_qs, bool reflect = false) {
    return {n, std::move(title), std::nullopt, start, end, verdict, reflect};
}

// Labels are measured in the brand sans they are drawn in, whatever the application's font.
class ChapterLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        design::BrandFonts::registerFonts();
        QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans Mono")));
    }
    static void TearDownTestSuite() { QGuiApplication::setFont(QFont()); }
};

TEST_F(ChapterLayout, BlocksAreSortedByStartAndScaledToTheTimeline) {
    EXPECT_TRUE(layoutBlocks({3600, {}}, 800).isEmpty());
    const TimelineAnalysis analysis{
        1000, {chapter(0, 500, 1000), chapter(1, 0, 500), chapter(2, 500, 500), chapter(3, 0, 0)}};
    const auto blocks = layoutBlocks(analysis, 1000);
    ASSERT_EQ(blocks.size(), 4);
    EXPECT_EQ(blocks[0].chapter.n, 1);  // equal starts keep their document order
    EXPECT_EQ(blocks[1].chapter.n, 3);
    EXPECT_EQ(blocks[2].chapter.n, 0);
    EXPECT_EQ(blocks[3].chapter.n, 2);
    EXPECT_EQ(blocks[2].left, 500);
    EXPECT_EQ(blocks[2].width, 500);
    EXPECT_NEAR(blocks[3].width, 6, 1e-9);  // zero length: 0.6 % of the strip
    EXPECT_EQ(blocks[3].index, 2);
}

TEST_F(ChapterLayout, MarkedBlocksBorrowWidthFromTheirContextNeighboursOnly) {
    struct Case {
        const char* what;
        QList<TimelineChapter> chapters;
        QList<std::pair<double, double>> leftAndWidth;
    };
    const Case cases[] = {
        {"40 between two 100s takes 64 from the previous alone",
         {chapter(0, 0, 100), chapter(1, 100, 140, V::WentWell), chapter(2, 140, 240)},
         {{0, 36}, {36, 104}, {140, 100}}},
        {"80 between 40 and 300 takes 12 from each side",
         {chapter(0, 0, 40), chapter(1, 40, 120, V::CouldImprove), chapter(2, 120, 420)},
         {{0, 28}, {28, 104}, {132, 288}}},
        {"two narrow marked blocks never take from each other",
         {chapter(0, 0, 40, V::WentWell), chapter(1, 40, 80, V::Quiet, u"Reflect"_qs, true)},
         {{0, 40}, {40, 40}}},
        {"a block already 104 wide is left alone",
         {chapter(0, 0, 100), chapter(1, 100, 220, V::WentWell)},
         {{0, 100}, {100, 120}}},
    };
    for (const Case& c : cases) {
        const auto blocks = layoutBlocks({1000, c.chapters}, 1000);
        ASSERT_EQ(blocks.size(), c.leftAndWidth.size()) << c.what;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            EXPECT_NEAR(blocks[i].left, c.leftAndWidth[i].first, 1e-9) << c.what << " block " << i;
            EXPECT_NEAR(blocks[i].width, c.leftAndWidth[i].second, 1e-9)
                << c.what << " block " << i;
        }
    }
}

TEST_F(ChapterLayout, ShortLabelsAreTheLabelOrThreeTitleWordsWithoutTrailingPunctuation) {
    // Five words: the first three, and the third word's comma goes; the commas inside stay.
    TimelineChapter c = chapter(0, 0, 10, V::Quiet, u"Budget, hiring, okay, follow up."_qs);
    EXPECT_EQ(shortLabel(c), u"Budget, hiring, okay"_qs);
    c.title = u"  Pricing   and  the roadmap"_qs;
    EXPECT_EQ(shortLabel(c), u"Pricing and the"_qs);
    // A label is taken whole, whatever its length, and loses its trailing marks again and again.
    c.label = u"Intro to the whole pricing talk.;"_qs;
    EXPECT_EQ(shortLabel(c), u"Intro to the whole pricing talk"_qs);
    c.label = u"Intro.;"_qs;
    EXPECT_EQ(shortLabel(c), u"Intro"_qs);
    c.label = u""_qs;
    c.title = u"  "_qs;
    EXPECT_EQ(shortLabel(c), QString());
}

TEST_F(ChapterLayout, LabelsShrinkToWhatFitsAndGiveUpBelowTheirReserve) {
    const QString title = u"Negotiation strategy, and pricing"_qs;
    const auto only = [&](double width, V verdict, bool reflect = false) {
        return layoutBlocks({100, {chapter(4, 0, 100, verdict, title, reflect)}}, width).first();
    };
    // The widest label is the title's first three words, never the whole title.
    EXPECT_EQ(only(900, V::WentWell).label, u"Negotiation strategy, and"_qs);
    EXPECT_TRUE(only(900, V::WentWell).showsChevron);
    // Across every width a label is one of the three words, the first two, the first word, a cut
    // of the first word ending in "…", the number, or nothing: only a cut word has an ellipsis.
    // The width it is drawn in holds it on two lines.
    const QSet<QString> whole{u"Negotiation strategy, and"_qs, u"Negotiation strategy,"_qs,
                              u"Negotiation"_qs, u"5"_qs, QString()};
    QSet<QString> seen;
    for (double w = 40; w <= 400; w += 2) {
        const Block b = only(w, V::WentWell);
        seen.insert(b.label);
        if (!b.label.isEmpty())
            EXPECT_TRUE(fits(b.label, b.labelWidth, design::FontWeight::bold))
                << w << " " << b.label.toStdString();
        if (whole.contains(b.label))
            continue;
        EXPECT_TRUE(b.label.endsWith(QChar(0x2026))) << w << " " << b.label.toStdString();
        EXPECT_TRUE(u"Negotiation"_qs.startsWith(b.label.chopped(1))) << b.label.toStdString();
        EXPECT_GE(b.label.size(), 6) << "at least five letters before the ellipsis";
    }
    for (const QString& label : whole)
        if (!label.isEmpty() && label != u"5"_qs)
            EXPECT_TRUE(seen.contains(label)) << label.toStdString();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const QString& l) {
        return l.endsWith(QChar(0x2026));
    })) << "a cut of the first word";
    // A context block gives up without a cut: the words that fit, or nothing.
    for (double w = 30; w <= 400; w += 2) {
        const QString label = only(w, V::Quiet).label;
        EXPECT_TRUE(label.isEmpty() || label == u"Negotiation strategy, and"_qs ||
                    label == u"Negotiation strategy,"_qs)
            << w << " " << label.toStdString();
    }

    const Block number = only(60, V::WentWell);  // no five letters fit: the number
    EXPECT_EQ(number.label, u"5"_qs);

    // At or under the reserve nothing fits: inner 37 for a marked block, 24 for a context one.
    EXPECT_EQ(only(42, V::Quiet, true).label, QString());
    EXPECT_FALSE(only(42, V::Quiet, true).showsChevron);
    EXPECT_EQ(only(29, V::Quiet).label, QString());
    EXPECT_EQ(only(600, V::Quiet).label, u"Negotiation strategy, and"_qs);
}

// The label "The launch you led" (a label is taken whole) in a block with room for it is drawn
// whole, as measured in the face and weight it is drawn in, whatever the application's own font.
TEST_F(ChapterLayout, TheDrawnFaceDecidesWhatFits) {
    EXPECT_EQ(measuringFont(13, design::FontWeight::bold).family(),
              design::BrandFonts::brandSans(13, design::FontWeight::bold).family());
    const QFontMetricsF drawn(design::BrandFonts::brandSans(13, design::FontWeight::bold));
    const QString title = u"The launch you led"_qs;
    const double exact = drawn.horizontalAdvance(title) + 5 + 54 + 1;
    TimelineChapter c = chapter(1, 0, 100, V::CouldImprove, u"Launch"_qs);
    c.label = title;
    const Block b = layoutBlocks({100, {c}}, exact).first();
    EXPECT_EQ(b.label, title);
    EXPECT_TRUE(b.showsChevron);
}

TEST_F(ChapterLayout, OddDocumentsLayOutWithoutFailing) {
    const double nan = std::nan("");
    const TimelineAnalysis odd{nan,
                               {chapter(0, nan, nan), chapter(0, 50, 20, V::WentWell),
                                chapter(1, 10, nan, V::CouldImprove)}};
    EXPECT_EQ(odd.effectiveDuration(), 20);
    const auto blocks = layoutBlocks(odd, 400);
    ASSERT_EQ(blocks.size(), 3);
    for (const Block& b : blocks) {
        EXPECT_TRUE(std::isfinite(b.left) && std::isfinite(b.width));
        EXPECT_GT(b.width, 0);
    }
    // Two chapters numbered 0 stay two blocks, told apart by their place in the document.
    EXPECT_NE(blocks[0].index, blocks[2].index);
}

TEST_F(ChapterLayout, RulerTicksStopWellBeforeTheEnd) {
    const auto ticks = [](double total) { return rulerTicks(total); };
    EXPECT_TRUE(ticks(30).isEmpty());
    EXPECT_EQ(ticks(1500).size(), 25);
    EXPECT_EQ(ticks(1500).last(), 1440);
    EXPECT_EQ(ticks(3000), (QList<double>{0, 300, 600, 900, 1200, 1500, 1800, 2100, 2400, 2700}));
    EXPECT_EQ(ticks(7200).size(), 12);
    EXPECT_EQ(ticks(7200).last(), 6600);
    EXPECT_TRUE(ticks(std::nan("")).isEmpty());
}

TEST_F(ChapterLayout, HoverTextsAndTheAccessibilityLabel) {
    TimelineChapter c = chapter(0, 65, 130, V::CouldImprove, u"Pricing"_qs);
    EXPECT_EQ(accessibilityLabel(c), u"Chapter 1, Pricing, could improve"_qs);
    EXPECT_EQ(timeRange(c), u"1:05–2:10"_qs);
    c.verdict = V::Unknown;
    c.hasReflectPoint = true;
    EXPECT_EQ(verdictWord(c), u"to think about"_qs);
    c.title = QString(400, u'w');
    EXPECT_EQ(hoverPillWidth(c, 300), 292);
}

}  // namespace
}  // namespace tessarine
