#include <QGuiApplication>

#include <gtest/gtest.h>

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

// Measurements are pinned to one font, so label fitting does not follow the machine's fonts.
class ChapterLayout : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        design::BrandFonts::registerFonts();
        QGuiApplication::setFont(QFont(QStringLiteral("Source Sans 3")));
    }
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

TEST_F(ChapterLayout, ShortLabelsDropTrailingPunctuation) {
    TimelineChapter c = chapter(0, 0, 10, V::Quiet, u"Budget, hiring, okay, follow up"_qs);
    EXPECT_EQ(shortLabel(c), u"Budget, hiring, okay"_qs);
    c.label = u"Intro.;"_qs;
    EXPECT_EQ(shortLabel(c), u"Intro"_qs);
    c.label = u""_qs;
    c.title = u"  "_qs;
    EXPECT_EQ(shortLabel(c), QString());
}

TEST_F(ChapterLayout, LabelsShrinkToWhatFitsAndGiveUpBelowTheirReserve) {
    const QString title = u"Negotiation strategy and pricing"_qs;
    const auto only = [&](double width, V verdict, bool reflect = false) {
        return layoutBlocks({100, {chapter(4, 0, 100, verdict, title, reflect)}}, width).first();
    };
    const Block wide = only(600, V::WentWell);
    EXPECT_EQ(wide.label, u"Negotiation strategy and"_qs);
    EXPECT_TRUE(wide.showsChevron);

    const Block cut = only(130, V::WentWell);  // not even two words: the first word, cut
    EXPECT_FALSE(cut.showsChevron);
    EXPECT_TRUE(cut.label.endsWith(QChar(0x2026)) || cut.label == u"Negotiation"_qs)
        << cut.label.toStdString();
    EXPECT_GE(cut.label.size(), 6);

    const Block number = only(60, V::WentWell);  // no five letters fit: the number
    EXPECT_EQ(number.label, u"5"_qs);

    // At or under the reserve nothing fits: inner 37 for a marked block, 24 for a context one.
    EXPECT_EQ(only(42, V::Quiet, true).label, QString());
    EXPECT_FALSE(only(42, V::Quiet, true).showsChevron);
    EXPECT_EQ(only(29, V::Quiet).label, QString());
    EXPECT_EQ(only(600, V::Quiet).label, u"Negotiation strategy and"_qs);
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
