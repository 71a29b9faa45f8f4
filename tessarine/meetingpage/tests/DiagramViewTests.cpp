// The framework diagrams drawn offscreen from the values their builders give: what each shows
// at a wide and a compact width (screenshots in test-output/meetingpage), and a chapter card
// whose every timed element plays the recording from its time through the page's real player.

#include <QAccessible>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "QmlView.h"
#include "TestSupport.h"
#include "design/Palette.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/ChapterCard.h"
#include "meetingpage/FrameworkDiagram.h"
#include "meetingpage/MediaPlayerEngine.h"
#include "meetingpage/MeetingPagePlayback.h"
#include "murmeltide/audio/AudioWAV.hpp"

namespace tessarine {
namespace {

using design::Palette;
using testing::QmlView;
using testing::spin;
using testing::waitFor;
using MA = MeetingAnalysis;

// One meeting of 60 s whose chapters hold all six diagrams, with timed and untimed elements of
// every kind.
const char* const fixture = R"({"duration": 60, "chapters": [
  {"n": 0, "title": "The coffee-chain case", "kind": "case", "start": 10, "end": 40, "verdict": "could_improve",
   "notes": [{"text": "Team size"}, {"text": "Start date"}],
   "framework": {"scheme": "case", "case_type": "profitability", "industry": "cpg", "format": "mixed",
     "case_start": 10, "case_end": 40, "note": "Numbers came before the structure.",
     "parts": [
       {"key": "clarify", "name": "Clarify", "status": "clear", "elapsed": 2, "at": 11, "order": 1,
        "snippet": "Asked which stores."},
       {"key": "Structure", "status": "partial", "elapsed": 6, "at": 13, "order": 3, "snippet": "Revenue and costs."},
       {"key": "Analyze", "status": "clear", "elapsed": 14, "at": 19, "order": 4, "snippet": "Morning visits fell."},
       {"key": "MATH", "name": "Math", "status": "clear", "elapsed": 5, "at": 14.5, "order": 2},
       {"key": "Recommend", "status": "not_asked", "elapsed": 2, "at": 38}]},
   "issue_tree": {"root": "Why are profits falling?", "note": "Costs were never opened.",
     "nodes": [
       {"label": "Revenue", "status": "clear", "at": 16, "note": "Visits and spend",
        "children": [{"label": "Morning visits", "status": "clear"}, {"label": "Spend per visit", "status": "partial"}]},
       {"label": "Costs", "status": "not_asked", "note": "Not opened",
        "children": [{"label": "Rent", "status": "not_asked"}]},
       {"label": "Competition", "status": "missing"}],
     "answer": {"text": "Rent went up", "branch": "Costs", "opened": false, "at": 33}},
   "hypothesis": {"note": "Tested before concluding.",
     "steps": [{"key": "state", "name": "Hypothesis", "status": "clear", "at": 21, "note": "Pricing"},
               {"key": "test", "name": "Test", "status": "partial", "at": 24, "note": "Compared cities"},
               {"key": "revise", "name": "Revise", "status": "not_asked"},
               {"key": "conclude", "status": "missing", "note": "No final call"},
               {"key": "extra", "status": "unknown"}],
     "boxes": [{"tone": "good", "title": "Worked", "text": "You said what would prove you wrong."},
               {"tone": "Good", "title": "Next time", "text": "Let a hypothesis go as soon as the data says so."}]},
   "ledger": {"from_notes": true,
     "raised": [{"label": "Team size", "status": "clear", "at": 30}, {"label": "Start date", "status": "partial"},
                {"label": "Remote days", "status": "dropped", "at": 35.5}],
     "missed": [{"label": "How success is measured"}]},
   "points": [
     {"kind": "framework", "label": "Structure · Jumped to the math", "at": 11, "headline": "Math before structure",
      "body": "The price per cup came first.", "try": "Agree the structure before any numbers."},
     {"kind": "issue_tree", "label": "Costs · The branch you skipped", "at": 16, "headline": "The answer sat under costs"},
     {"kind": "hypothesis", "label": "Hypothesis · Tested first", "at": 21, "verdict": "went_well",
      "headline": "You tested the idea before you believed it"},
     {"kind": "ledger", "at": 30, "headline": "One question never came up"},
     {"kind": "judgment", "at": 36, "headline": "Pin the start date down", "body": "They said soon.",
      "try": "Ask which month."},
     {"kind": "reflect", "reflect": "poke", "at": 37, "headline": "Why did they pause?"}]},
  {"n": 1, "title": "A launch you led", "start": 40, "end": 50, "verdict": "could_improve",
   "framework": {"note": "The result came last.", "parts": [
     {"key": "S", "name": "Situation", "status": "clear", "share": 0.3, "seconds": 3, "at": 41, "snippet": "Checkout lost orders."},
     {"key": "T", "status": "partial", "share": 0.15, "seconds": 1, "at": 44},
     {"key": "A", "name": "Action", "status": "clear", "share": 0.45, "seconds": 4, "at": 45.5},
     {"key": "R", "name": "Result", "status": "missing", "at": 49},
     {"key": "X", "name": "Extra", "status": "folded"}]},
   "points": [{"kind": "framework", "at": 41, "headline": "The story stopped before its result"}]},
  {"n": 2, "title": "Why this role", "start": 50, "end": 60, "verdict": "went_well",
   "framework": {"scheme": "ppf", "note": "The future stayed general.", "parts": [
     {"key": "past", "status": "clear", "share": 0.5, "seconds": 4, "at": 51, "order": 2, "snippet": "Built two teams."},
     {"key": "p2", "name": "PRESENT", "status": "partial", "share": 0.2, "seconds": 2, "at": 55, "order": 1},
     {"key": "future", "status": "missing", "at": 58, "order": 3}]},
   "points": [{"kind": "framework", "at": 51, "verdict": "went_well", "headline": "From where you were to where you go"}]}
]})";

// Parses the fixture anew on each call and returns the result by value, so a test can change what
// it got without touching another test. Malformed JSON gives QJsonDocument a null document whose
// object is empty, so a typo in the fixture shows up as absent chapters and not as a parse error.
MA fixtureDocument() {
    return MA::fromJson(QJsonDocument::fromJson(fixture).object());
}

// Builds the card the page would show for one chapter. The chapter is looked up by its `n`, which
// starts at 0, and the result is dereferenced unchecked, so `n` has to be a chapter the analysis
// holds.
ChapterCard::Card diagramCardOf(const MA& analysis, qint64 n) {
    return ChapterCard::build(analysis, *ChapterSection::chapterNumbered(analysis, n));
}

// Gives the values of the first point that draws the wanted diagram. `kind` is the builder's
// diagram name, not the point's kind in the JSON: the three points of kind "framework" come back
// as "case" for chapter 0, "star" for chapter 1, which names no scheme, and "ppf" for chapter 2.
QVariantMap diagramOf(const MA& analysis, qint64 n, const QString& kind) {
    for (const auto& p : diagramCardOf(analysis, n).points) {
        if (p.diagram == kind)
            return p.diagramValues;
    }
    // The function returns a value, so it cannot use a fatal gtest assertion. It records the
    // failure and hands back an empty map, and the calling test goes on to fail at its own checks.
    ADD_FAILURE() << "no " << kind.toStdString() << " in chapter " << n;
    return {};
}

// One diagram view on a page `width` wide; the times it asks to play from land in `seeks`.
std::unique_ptr<QmlView> showDiagram(const char* type, const char* input, const QVariantMap& values,
                                     int width, bool compact, int height = 420) {
    // PPFCirclesView gets no `compact` line at all. In QML, binding a property that a type does
    // not declare keeps the whole document from loading, so the line cannot be written with a
    // default for it.
    const bool hasCompact = QByteArray(type) != "PPFCirclesView";
    // The page is put together as text: `type` names the diagram and `input` the property that
    // takes its values, such as "bar" or "tree". The view sits 20 in from each side, so a page 900
    // wide gives it 860 and one of 560 gives it 520. Its objectName "view" is what tests search
    // for, and each seek is added to the page's list in the order it comes.
    const QByteArray qml =
        QByteArray(R"(
        import QtQuick
        import Tessarine
        Item {
            id: page
            required property var values
            property var seeks: []
            )") +
        type + R"( {
                objectName: "view"
                x: 20; y: 20
                width: page.width - 40
                )" +
        input + R"(: page.values
                )" +
        (hasCompact ? QByteArray("compact: ") + (compact ? "true" : "false") : QByteArray()) + R"(
                onSeek: (t) => page.seeks = page.seeks.concat([t])
            }
        })";
    // `values` is a required property of the page, so it has to be handed over as the object is
    // created; setting it afterwards would be too late.
    return std::make_unique<QmlView>(
        QmlView::Source{QUrl(u"diagram.qml"_qs), qml, {{u"values"_qs, values}}},
        QSize(width, height), Palette::paperRaised());
}

// Tells a playable element from a plain one as assistive technology sees it: the tests expect
// Button for the first and StaticText for the second. An item without an accessible interface
// gives NoRole, which matches neither.
QAccessible::Role roleOf(QQuickItem* item) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
    return a ? a->role() : QAccessible::NoRole;
}

// An item without an accessible interface gives an empty string, so a lost name shows as a failed
// comparison in the test and not as a crash.
QString accessibleName(QQuickItem* item) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
    return a ? a->text(QAccessible::Name) : QString();
}

// The list holds all the times since the page was made, as nothing here clears it. A second check
// on the same view would have to expect the earlier times too.
QVariantList seeksOf(const QmlView& view) {
    return view.root()->property("seeks").toList();
}

// Clicks the items in turn and checks the times the view asked to play from, then keeps a
// screenshot of it, wide or compact.
void expectSeeks(QmlView& view, const QList<QQuickItem*>& clicked, const QVariantList& seeks,
                 const QString& name, bool compact) {
    // Callers mix in items that must not play. In the star test the clicked segments have times
    // 45.5 and 49, but the second is a missing part, so the expected list is 45.5 alone, and a
    // stray seek would make it longer.
    for (QQuickItem* item : clicked)
        view.click(item);
    // The lists must agree in length and order. Whole times can be written as ints, as in {16,
    // 33}, because QVariant compares numbers of different types by value.
    EXPECT_EQ(seeksOf(view), seeks) << name.toStdString();
    view.screenshot(u"meetingpage"_qs, compact ? name + u"-compact"_qs : name);
}

// The distinct left edges of the shown items of that name, relative to `in`.
QSet<int> columnsOf(const QmlView& view, const QString& name, QQuickItem* in) {
    // The size of the set is the number of columns in a grid. Edges are rounded to whole pixels,
    // so cells of one column whose positions differ by a tiny fraction count once. Five legend
    // cells that give two edges are therefore laid out in two columns.
    QSet<int> xs;
    for (QQuickItem* item : view.shown(name))
        xs.insert(qRound(item->mapToItem(in, QPointF()).x()));
    return xs;
}

// Chapter 1 supplies one part for each case, in this order: S clear, T partial, A clear, R missing
// but timed at 49, and X folded with no time. The indexes 0 to 4 below follow that order.
TEST(DiagramViews, StarBarSegmentsLegendAndOutlines) {
    const QVariantMap bar = diagramOf(fixtureDocument(), 1, u"star"_qs);
    for (bool compact : {false, true}) {
        auto view = showDiagram("StarBarView", "bar", bar, compact ? 560 : 900, compact, 300);
        ASSERT_TRUE(view->root());
        const auto segments = view->shown(u"starSegment"_qs);
        ASSERT_EQ(segments.size(), 5);
        // R has no share in the fixture, so this width cannot come from one; it is the same 64 on
        // the wide page and the compact one.
        EXPECT_EQ(segments[3]->width(), 64) << "a missing part stays narrow";
        EXPECT_FALSE(segments[3]->isEnabled())
            << "a missing part cannot be played even with a time";
        EXPECT_FALSE(segments[4]->isEnabled());
        EXPECT_TRUE(segments[1]->isEnabled());
        EXPECT_EQ(view->shown(u"legendCell"_qs).size(), 5);
        QQuickItem* legend = view->find(u"starLegend"_qs);
        // Five cells in four columns put the fifth on a second row; in two columns they take three
        // rows.
        EXPECT_EQ(columnsOf(*view, u"legendCell"_qs, legend).size(), compact ? 2 : 4);
        // The collapsed parts' outlines are drawn by the shared dashed outline.
        int outlines = 0;
        // findIn reaches into each segment whether or not the outline is showing, so every segment
        // must have one, and the sum counts those that are visible. Calling isVisible on the
        // result needs the item to exist.
        for (QQuickItem* s : segments)
            outlines += QmlView::findIn(s, u"dashedOutline"_qs)->isVisible();
        EXPECT_EQ(outlines, 2);
        expectSeeks(*view, {segments[2], segments[3]}, {45.5}, u"diagram-star"_qs, compact);
    }
}

// A clear part shows its time in its segment even where the segment is too narrow for it: the
// segment clips the time at its edge; a partial part shows its key alone.
TEST(DiagramViews, ANarrowClearSegmentClipsItsTime) {
    // Seconds and shares are deliberately out of step: S has the most seconds, 75, but a share of
    // just 0.05. That puts the four characters of "1:15" into a segment that gets about a
    // twentieth of the bar.
    const MA analysis = MA::fromJson(QJsonDocument::fromJson(R"({"chapters": [
      {"n": 0, "title": "A story", "start": 0, "end": 100, "verdict": "could_improve",
       "framework": {"parts": [
         {"key": "S", "status": "clear", "share": 0.05, "seconds": 75, "at": 1},
         {"key": "T", "status": "partial", "share": 0.05, "seconds": 5, "at": 2},
         {"key": "A", "status": "clear", "share": 0.9, "seconds": 40, "at": 3}]},
       "points": [{"kind": "framework", "at": 1, "headline": "Short situation"}]}]})")
                                         .object());
    const QVariantMap bar = diagramOf(analysis, 0, u"star"_qs);
    // The second width also switches the diagram to compact, since 455 is under 600 and 900 is
    // not, so both layouts are held to the same rule.
    for (const int width : {900, 455}) {
        auto view = showDiagram("StarBarView", "bar", bar, width, width < 600, 300);
        ASSERT_TRUE(view->root());
        const auto segments = view->shown(u"starSegment"_qs);
        ASSERT_EQ(segments.size(), 3);
        QQuickItem* time = QmlView::findIn(segments[0], u"segmentTime"_qs);
        ASSERT_TRUE(time);
        EXPECT_EQ(time->property("text").toString(), u"1:15"_qs);
        EXPECT_TRUE(time->isVisible()) << width;
        // isVisible stays true for an item that is cut off, so it cannot show clipping. The two
        // checks together do: the text's right edge lies past the segment's, and the segment has
        // `clip` set, which keeps the overflow off its neighbour.
        EXPECT_GT(time->x() + time->width(), segments[0]->width()) << "wider than its segment";
        EXPECT_TRUE(segments[0]->clip());
        // T has the same 0.05 share as S and has seconds of its own, so it is the partial status
        // that hides the time here, not the width.
        EXPECT_FALSE(QmlView::findIn(segments[1], u"segmentTime"_qs)->isVisible());
        EXPECT_TRUE(QmlView::findIn(segments[2], u"segmentTime"_qs)->isVisible());
        view->screenshot(u"meetingpage"_qs, width == 900 ? u"diagram-star-narrow-clear"_qs
                                                         : u"diagram-star-narrow-clear-716"_qs);
    }
}

// The tiles stand in the order the stages were reached, while the legend keeps its own order.
// Indexes into `tiles` are therefore places in the flow: 1 is Math, which comes fourth in the
// fixture's list, and 2 is Recommend.
TEST(DiagramViews, CaseFlowTilesAxisLegendAndMeta) {
    const QVariantMap flow = diagramOf(fixtureDocument(), 0, u"case"_qs);
    for (bool compact : {false, true}) {
        auto view = showDiagram("CaseFlowView", "flow", flow, compact ? 560 : 900, compact, 320);
        ASSERT_TRUE(view->root());
        const auto tiles = view->shown(u"caseTile"_qs);
        ASSERT_EQ(tiles.size(), 5);
        QStringList names, titles;
        for (QQuickItem* t : tiles) {
            // The name joins the part's title and its status. Structure, Analyze and Recommend
            // have no "name" in the fixture and show their key, while the part keyed "MATH" shows
            // its given name, "Math".
            names << accessibleName(t);
            titles << (QmlView::findIn(t, u"caseTileTitle"_qs)->isVisible() ? u"title"_qs
                                                                            : u"-"_qs);
        }
        // Flow order: Clarify 1, Math 2, Recommend after Math (2.01), Structure 3, Analyze 4.
        EXPECT_EQ(names,
                  (QStringList{u"Clarify: Clear"_qs, u"Math: Clear"_qs, u"Recommend: Not asked"_qs,
                               u"Structure: Partial"_qs, u"Analyze: Clear"_qs}));
        EXPECT_EQ(roleOf(tiles[2]), QAccessible::StaticText)
            << "a tile that cannot be played is no button";
        EXPECT_EQ(roleOf(tiles[0]), QAccessible::Button);
        // The detail is the elapsed time, except for Recommend, which reads "Not asked" although
        // the fixture gives it 2 elapsed seconds: the status wins over the number.
        QStringList details;
        for (QQuickItem* t : tiles)
            details << QmlView::findIn(t, u"caseTileDetail"_qs)->property("text").toString();
        EXPECT_EQ(details,
                  (QStringList{u"2 s"_qs, u"5 s"_qs, u"Not asked"_qs, u"6 s"_qs, u"14 s"_qs}));
        // Clarify took 2 s and Analyze 14 s, the shortest and the longest of the timed stages, so
        // the outcome is the same at both page widths. The titles of Math and Structure, at 5 and
        // 6 s, are collected but not checked.
        EXPECT_EQ(titles.first(), u"-") << "a short timed stage on a narrow tile shows no title";
        EXPECT_EQ(titles[2], u"title") << "an unasked stage keeps its title";
        EXPECT_EQ(titles.last(), u"title");
        EXPECT_EQ(tiles[2]->width(), 80);
        EXPECT_FALSE(tiles[2]->isEnabled()) << "not asked, though it has a time";
        EXPECT_TRUE(tiles[0]->isEnabled());

        QQuickItem* legend = view->find(u"caseLegend"_qs);
        // All five cells fit in one row on the wide page; in the compact layout they fall into two
        // columns.
        EXPECT_EQ(columnsOf(*view, u"legendCell"_qs, legend).size(), compact ? 2 : 5);
        QStringList legendNames;
        for (QQuickItem* n : view->shown(u"legendName"_qs))
            legendNames << n->property("text").toString();
        EXPECT_EQ(legendNames, (QStringList{u"Clarify"_qs, u"Structure"_qs, u"Analyze"_qs,
                                            u"Math"_qs, u"Recommend"_qs}))
            << "the legend keeps the stage order";
        EXPECT_EQ(view->shown(u"caseTick"_qs).size(), 1) << "a 30 s case has its 0:00 tick only";
        QQuickItem* span = view->find(u"caseSpan"_qs);
        // The span is the case's own length, case_end 40 minus case_start 10, and not the 60 s of
        // the meeting.
        EXPECT_EQ(span->property("text").toString(), u"0:30");
        EXPECT_TRUE(span->property("font").value<QFont>().bold());
        // The line is made from three codes in the fixture: "profitability" becomes "Profitability
        // case", "cpg" becomes "Consumer goods" and "mixed" becomes "Mixed lead". Showing the raw
        // codes would fail here.
        EXPECT_EQ(view->find(u"caseMeta"_qs)->property("text").toString(),
                  u"Profitability case · Consumer goods · Mixed lead");
        expectSeeks(*view, {tiles[1], tiles[2]}, {14.5}, u"diagram-case"_qs, compact);
    }
}

// The columns run past, present, future although the fixture numbers them 2, 1 and 3. `order` only
// decides the digit shown beside a circle, so the columns must not be sorted by it.
TEST(DiagramViews, PastPresentFutureColumnsAndCircledDigits) {
    const QVariantMap circles = diagramOf(fixtureDocument(), 2, u"ppf"_qs);
    for (int width : {900, 560}) {
        auto view = showDiagram("PPFCirclesView", "circles", circles, width, false, 300);
        ASSERT_TRUE(view->root());
        const auto columns = view->shown(u"ppfColumn"_qs);
        ASSERT_EQ(columns.size(), 3);
        // The width ratio does not follow the shares: past has 0.5 and present 0.2, which would
        // give 2.5. The comparison allows for rounding in the division.
        EXPECT_NEAR(columns[0]->width() / columns[1]->width(), 1.2, 1e-6);
        EXPECT_EQ(columns[1]->y(), columns[0]->y()) << "never stacked";
        EXPECT_EQ(view->shown(u"ppfDivider"_qs).size(), 2) << "after the first two columns only";
        const auto shownCircles = view->shown(u"ppfCircle"_qs);
        ASSERT_EQ(shownCircles.size(), 3);
        EXPECT_EQ(shownCircles[0]->width(), 75);
        EXPECT_EQ(shownCircles[2]->width(), 56) << "a missing part";
        EXPECT_FALSE(shownCircles[2]->isEnabled());
        QQuickItem* order = QmlView::findIn(shownCircles[0], u"ppfOrder"_qs);
        // The past has order 2, so it shows the circled digit two, U+2461, followed by a space.
        EXPECT_EQ(order->property("text").toString(), u"\u2461 ");
        // The digit must be drawn in the family that FrameworkDiagram picks for circled digits, so
        // a change of the surrounding text's font should not carry over to this item.
        EXPECT_EQ(order->property("font").value<QFont>().family(),
                  FrameworkDiagram::circledDigitFamily());
        // The circles look the same on a narrow page, which is no compact layout of theirs.
        expectSeeks(*view, {shownCircles[1], shownCircles[2]}, {55}, u"diagram-ppf"_qs,
                    width < 700);
    }
}

// Revenue has a time and two children, Costs has no time and one child, and Competition has
// neither. That makes the boxes 0, 1 and 2 and gives 2 + 1 + 0 = 3 sub-branches.
TEST(DiagramViews, IssueTreeBranchesSubBranchesAndAnswer) {
    const QVariantMap tree = diagramOf(fixtureDocument(), 0, u"issue_tree"_qs);
    for (bool compact : {false, true}) {
        auto view = showDiagram("IssueTreeView", "tree", tree, compact ? 560 : 900, compact, 360);
        ASSERT_TRUE(view->root());
        EXPECT_EQ(view->find(u"treeQuestion"_qs)->width(), compact ? 110 : 150);
        const auto boxes = view->shown(u"treeBranchBox"_qs);
        ASSERT_EQ(boxes.size(), 3);
        for (QQuickItem* b : boxes) {
            if (!compact)
                EXPECT_LE(b->width(), 260);
        }
        // The 260 limit holds for the wide layout only. Compact leaves out the sub-branch column,
        // and its boxes may then grow past that limit.
        if (compact)
            EXPECT_GT(boxes[2]->width(), 260) << "a compact branch takes the width it has";
        EXPECT_EQ(view->shown(u"treeSubBranch"_qs).size(), compact ? 0 : 3)
            << "no sub-branches when compact";
        EXPECT_FALSE(boxes[1]->isEnabled());
        EXPECT_EQ(roleOf(boxes[1]), QAccessible::StaticText) << "an untimed branch is no button";
        EXPECT_EQ(roleOf(boxes[0]), QAccessible::Button);
        // The sentence is built as rich text: the answer gets a full stop, the branch name goes in
        // bold, and the ending comes from "opened" being false. As the result is markup, text from
        // the analysis has to be escaped before it goes in.
        EXPECT_EQ(view->find(u"treeAnswerText"_qs)->property("text").toString(),
                  u"Rent went up. It sat under <b>Costs</b>, the branch you didn\u2019t open.");
        // Three clicks give two times: Revenue plays from 16, Costs has no time and adds nothing,
        // and the answer plays from its own 33.
        expectSeeks(*view, {boxes[0], boxes[1], view->find(u"treeAnswer"_qs)}, {16, 33},
                    u"diagram-tree"_qs, compact);
    }
}

// Sub-branches kept across a compact round trip: hidden while compact, all back after it, each
// line still placed beside its branch.
TEST(DiagramViews, IssueTreeSubBranchesAcrossTheCompactWidth) {
    const QVariantMap tree = diagramOf(fixtureDocument(), 0, u"issue_tree"_qs);
    auto view = showDiagram("IssueTreeView", "tree", tree, 900, false, 360);
    ASSERT_TRUE(view->root());
    // The flag is changed on the live diagram while the page stays 900 wide. Making a new view for
    // each state would not show whether the sub-branches come through the change.
    QQuickItem* diagram = view->find(u"view"_qs);
    const auto before = view->shown(u"treeSubBranch"_qs);
    ASSERT_EQ(before.size(), 3);
    // The rectangle is taken in scene coordinates, so it also catches a shift of any parent
    // between the branch and the window.
    const QRectF wide = before[0]->mapRectToScene(before[0]->boundingRect());
    // Going out and back twice shows a fault that appears only when a diagram has already been
    // restored once. The sequence must end on false, because the rectangle compared below belongs
    // to the wide layout.
    for (bool compact : {true, false, true, false}) {
        diagram->setProperty("compact", compact);
        QTest::qWait(30);
        EXPECT_EQ(view->shown(u"treeSubBranch"_qs).size(), compact ? 0 : 3)
            << "compact " << compact;
    }
    const auto after = view->shown(u"treeSubBranch"_qs);
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0]->mapRectToScene(after[0]->boundingRect()), wide);
}

// Chapter 0 has five steps, the last with a key and a status but no name, note or time, and two
// boxes whose tones are spelled "good" and "Good". All of them must be drawn.
TEST(DiagramViews, HypothesisStepsTrackLineAndBoxes) {
    const QVariantMap track = diagramOf(fixtureDocument(), 0, u"hypothesis"_qs);
    for (bool compact : {false, true}) {
        auto view =
            showDiagram("HypothesisTrackView", "track", track, compact ? 560 : 900, compact, 360);
        ASSERT_TRUE(view->root());
        const auto steps = view->shown(u"trackStep"_qs);
        ASSERT_EQ(steps.size(), 5);
        EXPECT_NEAR(steps[0]->width(), steps[4]->width(), 0.01) << "the cells share the row";
        QQuickItem* line = view->find(u"trackLine"_qs);
        EXPECT_EQ(line->y(), 13);
        EXPECT_EQ(line->x(), 40);
        // The line starts 40 in and ends 40 before the other side, so it is 860 - 80 = 780 long on
        // the wide page and 520 - 80 = 440 on the compact one.
        EXPECT_EQ(line->width(), view->find(u"view"_qs)->width() - 80);
        // A step without a time holds a single space, not an empty string.
        EXPECT_EQ(QmlView::findIn(steps[2], u"trackStepTime"_qs)->property("text").toString(),
                  u" ");
        // With no name given, the title falls back to the key.
        EXPECT_EQ(QmlView::findIn(steps[4], u"trackStepTitle"_qs)->property("text").toString(),
                  u"extra");
        EXPECT_FALSE(steps[2]->isEnabled());
        EXPECT_EQ(roleOf(steps[2]), QAccessible::StaticText);
        const auto boxes = view->shown(u"trackBox"_qs);
        ASSERT_EQ(boxes.size(), 2);
        if (compact) {
            EXPECT_EQ(boxes[1]->x(), boxes[0]->x());
            EXPECT_EQ(boxes[1]->y(), boxes[0]->y() + boxes[0]->height() + 20) << "stacked 20 apart";
            EXPECT_EQ(boxes[0]->width(), view->find(u"trackBoxes"_qs)->width());
        } else {
            EXPECT_EQ(boxes[1]->y(), boxes[0]->y());
            // The first box starts at 0, so its width plus the 12 gap is where the second begins.
            EXPECT_EQ(boxes[1]->x(), boxes[0]->width() + 12);
        }
        expectSeeks(*view, {steps[1], steps[2]}, {24}, u"diagram-hypothesis"_qs, compact);
    }
}

TEST(DiagramViews, LedgerRowsAndDashedMissedAsks) {
    const QVariantMap ledger = diagramOf(fixtureDocument(), 0, u"ledger"_qs);
    for (bool compact : {false, true}) {
        auto view = showDiagram("LedgerView", "ledger", ledger, compact ? 560 : 900, compact, 420);
        ASSERT_TRUE(view->root());
        const auto asks = view->shown(u"ledgerAsk"_qs);
        ASSERT_EQ(asks.size(), 3);
        const auto missed = view->shown(u"ledgerMissed"_qs);
        ASSERT_EQ(missed.size(), 1);
        // The missed row and its empty circle are both dashed outlines.
        int dashed = 0;
        // Only outlines somewhere inside the missed row are counted, so an outline drawn elsewhere
        // in the ledger does not disturb the number.
        for (QQuickItem* d : view->shown(u"dashedOutline"_qs))
            dashed += missed[0]->isAncestorOf(d);
        EXPECT_EQ(dashed, 2);
        // Scene positions make the two lists comparable, since their rows have different parents.
        // When compact, the missed row must lie lower than three raised rows stacked from the
        // first. When wide, taking each row's own y from its scene y leaves the top of its parent,
        // so equal values mean both lists start at the same height whatever stands above their
        // first rows.
        const QPointF raisedAt = asks[0]->mapToScene({}), missedAt = missed[0]->mapToScene({});
        if (compact)
            EXPECT_GT(missedAt.y(), raisedAt.y() + 3 * asks[0]->height());
        else
            EXPECT_EQ(missedAt.y() - missed[0]->y(), raisedAt.y() - asks[0]->y());
        EXPECT_FALSE(asks[1]->isEnabled());
        // "Remote days" was dropped but has a time, so it plays from 35.5. "Start date" has no
        // time and the missed ask has none either, so those two clicks add nothing.
        expectSeeks(*view, {asks[1], asks[2], missed[0]}, {35.5}, u"diagram-ledger"_qs, compact);
    }
}

// Diagrams far larger than any analysis draws: the card shows at once with their first rows, and
// the rest is made a chunk a frame, whole.
TEST(DiagramViews, AHugeDiagramIsMadeAChunkAFrame) {
    // The sizes matter for the counts at the end: 300 branches of 50 children make 15000
    // sub-branches, and the ledger holds 1000 asks.
    QJsonArray nodes, raised;
    for (int b = 0; b < 300; ++b) {
        QJsonArray children;
        for (int c = 0; c < 50; ++c)
            children.append(
                QJsonObject{{"label", QStringLiteral("Child %1").arg(c)}, {"status", "clear"}});
        nodes.append(QJsonObject{{"label", QStringLiteral("Branch %1").arg(b)},
                                 {"status", "partial"},
                                 {"at", b % 60},
                                 {"children", children}});
    }
    for (int i = 0; i < 1000; ++i)
        raised.append(QJsonObject{{"label", QStringLiteral("Ask %1").arg(i)}, {"status", "clear"}});
    const MA analysis = MA::fromJson(QJsonObject{
        {"chapters",
         QJsonArray{QJsonObject{
             {"n", 0},
             {"verdict", "could_improve"},
             {"issue_tree", QJsonObject{{"root", "Why?"}, {"nodes", nodes}}},
             {"ledger", QJsonObject{{"raised", raised}}},
             {"points", QJsonArray{QJsonObject{{"kind", "issue_tree"}, {"headline", "Tree"}},
                                   QJsonObject{{"kind", "ledger"}, {"headline", "Ledger"}}}}}}}});
    // The card sits in an inactive Loader, so that the window and the frame counter exist before
    // any of the card is made.
    const QByteArray qml = R"(
        import QtQuick
        import Tessarine
        Item {
            id: page
            required property var card
            Loader {
                objectName: "host"
                active: false
                width: page.width
                sourceComponent: ChapterCardView { card: page.card }
            }
        })";
    QmlView view({QUrl(u"huge.qml"_qs),
                  qml,
                  {{u"card"_qs, ChapterCard::toVariant(diagramCardOf(analysis, 0))}}},
                 QSize(1000, 800));
    ASSERT_TRUE(view.root());
    // Connected before the Loader is switched on, so no frame drawn with the card in it can be
    // missed.
    QSignalSpy frames(view.root()->window(), &QQuickWindow::frameSwapped);
    // A Loader is synchronous unless told otherwise, so the card's first part exists when this
    // call returns. The checks that follow rely on that and run with no wait between.
    view.find(u"host"_qs)->setProperty("active", true);
    ASSERT_TRUE(view.find(u"chapterCard"_qs));
    // The tree's point is taller than the window: the ledger's, wholly below it, comes in the
    // frames after the first, under everything already there, which stays where it was.
    const auto headlines = view.shown(u"pointHeadline"_qs);
    ASSERT_EQ(headlines.size(), 1) << "the point that can be seen is there at once";
    EXPECT_EQ(view.shown(u"treeBranchBox"_qs).size(), 4) << "its first chunk: four branches of 50";
    EXPECT_EQ(view.shown(u"ledgerAsk"_qs).size(), 0);
    // Waiting for one more frame than were counted here makes sure the card has been laid out and
    // drawn before the headline's position is noted. The same position is compared again once the
    // second point has been added.
    const int before = frames.count();
    ASSERT_TRUE(waitFor([&] { return frames.count() > before; }));
    const QPointF headlineAt = headlines[0]->mapToScene({});
    QQuickItem* card = view.find(u"host"_qs)->property("item").value<QQuickItem*>();
    ASSERT_TRUE(card);
    // Reading a property that does not exist gives an invalid QVariant, which converts to false.
    // Without this check a renamed property would look like a card that never finishes.
    ASSERT_TRUE(card->property("complete").isValid());
    ASSERT_TRUE(waitFor([&] { return card->property("complete").toBool(); }));
    EXPECT_EQ(view.shown(u"pointHeadline"_qs).size(), 2);
    // `complete` means that both points are in place, not that their diagrams are whole: at that
    // moment the ledger has 250 of its 1000 asks.
    EXPECT_EQ(view.shown(u"ledgerAsk"_qs).size(), 250) << "the ledger's first chunk";
    EXPECT_EQ(headlines[0]->mapToScene({}), headlineAt);
    QQuickItem* chunks = view.find(u"treeChunks"_qs);
    // The tree keeps its own count of chunks made, and this is the long wait of the test, so it is
    // given its own limit.
    ASSERT_TRUE(waitFor(
        [&] { return chunks->property("made").toInt() >= chunks->property("count").toInt(); },
        120000));
    // Only the tree's chunks were waited for. The extra time lets any remaining work reach the
    // scene before the totals are counted.
    spin(100);
    EXPECT_EQ(view.shown(u"treeSubBranch"_qs).size(), 15000);
    EXPECT_EQ(view.shown(u"ledgerAsk"_qs).size(), 1000);
}

// A quiet chapter's card, on the page's width and in a 716-point window: its context line (the
// kind and the time range) wraps rather than being cut, and the card casts a shadow blurred
// over 15 points, 10 down, that fades below it.
TEST(DiagramViews, AQuietCardWrapsItsContextAndCastsABlurredShadow) {
    // The kind is one long snake_case name, which has to come out as a sentence with spaces and a
    // capital. With the range added, 0 to 125 s as 0:00–2:05, the line is too long for the narrow
    // page.
    const MA analysis = MA::fromJson(QJsonObject{
        {"chapters",
         QJsonArray{QJsonObject{{"n", 0},
                                {"title", "Before the agenda"},
                                {"kind", "quarterly_roadmap_and_budget_review_with_finance"},
                                {"start", 0},
                                {"end", 125},
                                {"gist", "Everyone arrived."}}}}});
    const QByteArray qml = R"(
        import QtQuick
        import Tessarine
        Item {
            id: page
            required property var card
            ChapterCardView { x: 30; y: 20; width: page.width - 60; card: page.card }
        })";
    for (const int width : {1000, 455}) {
        QmlView view({QUrl(u"quiet.qml"_qs),
                      qml,
                      {{u"card"_qs, ChapterCard::toVariant(diagramCardOf(analysis, 0))}}},
                     QSize(width, 700), Palette::paperSunken());
        ASSERT_TRUE(view.root());
        QQuickItem* context = view.find(u"contextText"_qs);
        ASSERT_TRUE(context);
        EXPECT_EQ(context->property("text").toString(),
                  u"Quarterly roadmap and budget review with finance \u00B7 0:00\u20132:05"_qs);
        // `truncated` says whether the Text had to cut its content, and it must be false at both
        // widths. That more than one line is used is checked at 455 only.
        EXPECT_FALSE(context->property("truncated").toBool()) << width;
        if (width == 455)
            EXPECT_GT(context->property("lineCount").toInt(), 1);
        EXPECT_TRUE(QmlView::cutOffTexts(view.root()).isEmpty())
            << QmlView::cutOffTexts(view.root()).join(u'\n').toStdString();

        QQuickItem* shadow = view.find(u"chapterCardShadow"_qs);
        ASSERT_TRUE(shadow);
        EXPECT_DOUBLE_EQ(shadow->property("blur").toDouble(), 15);
        EXPECT_DOUBLE_EQ(shadow->y(), 10);
        QQuickItem* card = view.find(u"chapterCard"_qs);
        // The card's corners are needed in scene coordinates, because the position is used below
        // to pick pixels out of the window's image.
        const QRectF box = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        // The shadow is followed for 34 pixels below the card, starting one past its edge, so the
        // 40 leaves room for the whole walk inside the 700-high window.
        ASSERT_LT(box.bottom() + 40, 700) << "the card ends inside the window";
        const QImage image =
            view.screenshot(u"meetingpage"_qs, width == 1000 ? u"chapter-card-quiet"_qs
                                                             : u"chapter-card-quiet-716"_qs);
        // The walk goes straight down from the middle of the bottom edge, away from the
        // rounded-off ends. Rounding up and adding one skips a row the card may cover in part.
        // With an offset of 10 and a blur of 15 the shadow reaches about 25 down, so 34 steps run
        // on into the plain background.
        const auto fall =
            QmlView::fallOff(image, QPoint(int(box.center().x()), int(std::ceil(box.bottom())) + 1),
                             QPoint(0, 1), 34, Palette::paperSunken());
        EXPECT_TRUE(QmlView::fadesSmoothly(fall)) << ::testing::PrintToString(fall);
    }
}

// Chapters opened in turn: going back to one shown a moment ago puts its card back as it was
// made (its notes closed again), only the card shown is visible, and a chapter whose values
// changed since, even deep in a diagram, is made afresh.
TEST(DiagramViews, ACardOpenedAgainIsPutBackUnlessItChanged) {
    const MA analysis = fixtureDocument();
    const QByteArray qml = R"(
        import QtQuick
        import Tessarine
        Item {
            id: page
            required property var card
            ChapterCardView { objectName: "card"; width: page.width; card: page.card }
        })";
    QmlView view({QUrl(u"kept.qml"_qs),
                  qml,
                  {{u"card"_qs, ChapterCard::toVariant(diagramCardOf(analysis, 0))}}},
                 QSize(1000, 3000));
    ASSERT_TRUE(view.root());
    QQuickItem* cardView = view.find(u"card"_qs);
    // A lambda and not a stored item, because the Loader found depends on which card is showing
    // when it is called.
    const auto diagram = [&] {
        return view.find(u"pointDiagram"_qs)->property("item").value<QQuickItem*>();
    };
    const auto title = [&] { return view.find(u"chapterTitle"_qs)->property("text").toString(); };
    // The whole card value is replaced, as when a reader picks another chapter; the wait lets the
    // view swap cards before anything is looked up.
    const auto open = [&](const ChapterCard::Card& card) {
        view.root()->setProperty("card", ChapterCard::toVariant(card));
        spin(30);
    };
    // Kept for its address alone: later checks compare this pointer to tell a card that was put
    // back from one made again, and do not read through it.
    QQuickItem* first = diagram();
    ASSERT_TRUE(first);
    const QString firstTitle = title();
    // Opened on purpose, so the check after the return shows that the notes were closed again and
    // not merely left as they started.
    cardView->setProperty("notesOpen", true);

    open(diagramCardOf(analysis, 1));
    EXPECT_EQ(title(), diagramCardOf(analysis, 1).title);
    // Cards kept for later stay out of sight, so just one may be found among the shown items.
    EXPECT_EQ(view.shown(u"chapterCard"_qs).size(), 1);
    open(diagramCardOf(analysis, 2));
    open(diagramCardOf(analysis, 0));
    EXPECT_EQ(title(), firstTitle);
    EXPECT_EQ(diagram(), first) << "the card made before, put back";
    EXPECT_FALSE(cardView->property("notesOpen").toBool());
    EXPECT_EQ(view.shown(u"chapterCard"_qs).size(), 1);
    EXPECT_GT(cardView->height(), 100);
    // Put back and shelved again and again, with frames drawn between (their shapes too).
    for (int round = 0; round < 8; ++round)
        for (qint64 n : {1, 2, 0})
            open(diagramCardOf(analysis, n));
    // Each round opens 1, 2 and then 0, so after 24 openings chapter 0 is up again and its diagram
    // must still be the very same object.
    EXPECT_EQ(diagram(), first);

    // The same chapter after a new analysis: one label deep in its first diagram differs.
    ChapterCard::Card changed = diagramCardOf(analysis, 0);
    // The first text inside a list of the diagram's values.
    std::function<bool(QVariant&, bool)> touch = [&](QVariant& v, bool inList) {
        // Texts outside a list are passed over, and the first one inside a list gets a suffix.
        // Once a list has been entered the flag stays true through any maps below it, so the label
        // of a part in a list counts.
        if (v.typeId() == QMetaType::QString && inList) {
            v = v.toString() + u" again"_qs;
            return true;
        }
        // toMap and toList give copies, so the changed copy has to be stored back in `v` at each
        // level on the way out; otherwise the edit would be lost. Returning true at once keeps it
        // to one changed text.
        if (v.typeId() == QMetaType::QVariantMap) {
            QVariantMap m = v.toMap();
            for (auto i = m.begin(); i != m.end(); ++i)
                if (touch(i.value(), inList))
                    return (v = m), true;
        }
        if (v.typeId() == QMetaType::QVariantList) {
            QVariantList l = v.toList();
            for (QVariant& item : l)
                if (touch(item, true))
                    return (v = l), true;
        }
        return false;
    };
    // Works on a copy and stores it back afterwards. The assertion guards against a diagram with
    // no text inside a list, where nothing would change and the comparison below would mean
    // nothing.
    QVariant values = changed.points.first().diagramValues;
    ASSERT_TRUE(touch(values, false));
    changed.points.first().diagramValues = values.toMap();
    open(changed);
    EXPECT_NE(diagram(), first) << "another card for changed values";
    EXPECT_EQ(view.shown(u"chapterCard"_qs).size(), 1);
}

// A card much taller than its scrolled window, resized across the compact width and back: the
// blocks below the window may wait with the new width, but wherever the page is scrolled to,
// every block in the window already has it before the frame, and each frame drawn on the way
// down is the one drawn there once the whole card has caught up.
TEST(DiagramViews, AResizedCardShowsNoBlockAtItsOldWidth) {
    const QByteArray qml = R"(
        import QtQuick
        import Tessarine
        Item {
            id: page
            required property var card
            Flickable {
                objectName: "scroll"
                anchors.fill: parent
                contentWidth: width
                contentHeight: view.height
                ChapterCardView {
                    id: view
                    objectName: "card"
                    width: page.width
                    card: page.card
                    compact: MeetingPageStyle.isCompact(page.width)
                }
            }
        })";
    QmlView view({QUrl(u"scrolled.qml"_qs),
                  qml,
                  {{u"card"_qs, ChapterCard::toVariant(diagramCardOf(fixtureDocument(), 0))}}},
                 QSize(1100, 500), Palette::paperSunken());
    ASSERT_TRUE(view.root());
    QQuickItem* cardView = view.find(u"card"_qs);
    // The card must be whole before the first resize. Blocks still being made would otherwise be
    // mistaken for blocks waiting at their old width.
    ASSERT_TRUE(waitFor([&] { return cardView->property("complete").toBool(); }));
    ASSERT_GT(cardView->height(), 4 * 500) << "the card must reach well past the window";
    QQuickItem* scroll = view.find(u"scroll"_qs);
    // Climbs three parents from the title to the item whose width the point blocks share. This
    // depends on how ChapterCardView nests its title, so a change of that nesting has to be
    // followed here.
    QQuickItem* content = view.find(u"chapterTitle"_qs)->parentItem()->parentItem()->parentItem();
    const auto holders = [&] { return view.shown(u"pointBlockHolder"_qs); };
    const auto scrollTo = [&](qreal y) {
        // Setting contentY directly does not keep a Flickable within its bounds, so the value is
        // limited here to the last full window: a card 2300 high scrolls to 1800 at most, and a
        // request for 2250 ends there too.
        scroll->setProperty("contentY", std::min(y, std::max<qreal>(0, cardView->height() - 500)));
    };
    // The view starts at 1100, so the first pass narrows it and the second widens it again;
    // starting with 1100 would change nothing.
    for (int width : {680, 1100}) {
        scrollTo(0);
        spin(30);
        // The root is resized by hand together with the window, so the card's width changes at
        // once.
        view.window().resize(width, 500);
        view.root()->setSize(QSizeF(width, 500));
        spin(50);
        int waiting = 0;
        for (QQuickItem* h : holders())
            waiting += h->property("held").toBool();
        EXPECT_GT(waiting, 0) << "blocks below the window wait at " << width;
        // Before any frame: every block reaching into the window has the card's width.
        const auto expectSeenAtWidth = [&](qreal windowHeight) {
            // A block counts as seen when any part of it lies between the window's top and bottom.
            // One at -100 that is 90 high ends at -10 and is skipped; one at 480 in a 500-high
            // window is checked.
            for (QQuickItem* h : holders()) {
                const qreal top = h->mapToScene(QPointF()).y();
                if (top < windowHeight && top + h->height() > 0)
                    EXPECT_EQ(h->width(), content->width())
                        << "a block at " << top << " seen at " << width;
            }
        };
        // A taller window shows more of the card at once: checked as the window grows.
        const QMetaObject::Connection grown =
            QObject::connect(&view.window(), &QWindow::heightChanged, [&](int h) {
                // Runs while the window reports its new height, so a block the growth brings into
                // sight is checked before a frame can show it at the old width.
                expectSeenAtWidth(h);
                view.root()->setSize(QSizeF(width, h));
            });
        view.window().resize(width, 1000);
        EXPECT_TRUE(waitFor([&] { return view.root()->height() == 1000; }));
        // The handler refers to locals of this pass, among them the width being tested, so it has
        // to be gone before they are. It must also not run for the resize back to 500.
        QObject::disconnect(grown);
        spin(30);
        view.window().resize(width, 500);
        view.root()->setSize(QSizeF(width, 500));
        spin(30);
        // The first trip down, in steps of 450 in a 500-high window, so neighbouring pictures
        // overlap by 50 and no strip is left out. The width check comes straight after the scroll,
        // before the wait lets a frame through. The card's height is read again at each step, as
        // blocks that take their new width can change it.
        QList<QImage> down;
        for (qreal y = 0; y < cardView->height(); y += 450) {
            scrollTo(y);
            expectSeenAtWidth(500);
            spin(30);
            down << view.window().grabWindow();
        }
        waiting = 0;
        for (QQuickItem* h : holders()) {
            waiting += h->property("held").toBool();
            EXPECT_EQ(h->width(), content->width());
        }
        EXPECT_EQ(waiting, 0) << "every block came into the window on the way down";
        // The second trip stops at the same places once no block is waiting. Equal pictures mean
        // the first trip already showed the final layout, with no block moving or changing
        // afterwards.
        for (qsizetype i = 0; i < down.size(); ++i) {
            scrollTo(450 * qreal(i));
            spin(30);
            EXPECT_EQ(view.window().grabWindow(), down[i])
                << "scrolled to " << 450 * i << " at " << width;
        }
    }
}

// A chapter card over the page's real player and a generated recording on the test sound server:
// every timed element plays from its own time, and nothing else moves the player.
class CardPlayback : public ::testing::Test {
protected:
    // One minute of silence, 16000 × 60 = 960000 samples, is written once and shared by the tests
    // of the suite. The backend is selected first, before any player is made. Sixty seconds covers
    // all the fixture's times.
    static void SetUpTestSuite() {
        MediaPlayerEngine::selectBackend();
        dir = new QTemporaryDir;
        const auto wav =
            murmeltide::AudioWAV::data(std::vector<float>(16000 * 60, 0.0f), 16000, false);
        QFile f(dir->filePath(u"meeting.wav"_qs));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(wav.data()), qsizetype(wav.size()));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // Each test gets its own player, which is given a way to make its engine. `playback` holds a
    // plain pointer to the player, so the player has to be made first. The duration is checked
    // right after loading, with no wait.
    void SetUp() override {
        player = std::make_unique<AudioPlayerViewModel>(
            [] { return std::make_unique<MediaPlayerEngine>(); });
        playback = std::make_unique<MeetingPagePlayback>(player.get());
        player->load(QUrl::fromLocalFile(dir->filePath(u"meeting.wav"_qs)));
        ASSERT_NEAR(player->duration(), 60, 0.1);
    }
    // The order is the reverse of the making: the view goes first because its page points to
    // `playback`, and `playback` goes before the player it was given. gtest also runs this when
    // SetUp stopped at its assertion; by then the player exists.
    void TearDown() override {
        view.reset();
        if (player->isPlaying())
            player->togglePlayback();
        playback.reset();
        player.reset();
    }

    // The window is 3400 high so that the diagrams low on the card can be clicked without
    // scrolling. The new view is made before the old one is dropped, and items found in an earlier
    // view must not be used after this call.
    void show(const ChapterCard::Card& card, int width, bool compact) {
        const QByteArray qml = R"(
            import QtQuick
            import Tessarine
            Item {
                id: page
                required property var card
                required property MeetingPagePlayback playback
                property bool compact
                ChapterCardView {
                    objectName: "card"
                    x: 20; y: 20
                    width: page.width - 40
                    card: page.card
                    playback: page.playback
                    compact: page.compact
                }
            })";
        view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"card.qml"_qs),
                            qml,
                            {{u"card"_qs, ChapterCard::toVariant(card)},
                             {u"playback"_qs, QVariant::fromValue(playback.get())},
                             {u"compact"_qs, compact}}},
            QSize(width, 3400), Palette::paperSunken());
    }

    // Pauses the player at the recording's end, clicks, and says where it went.
    std::optional<double> afterClick(QQuickItem* item) {
        // Playback is stopped first, since a player still running from the previous click would
        // look as if this one had started it. No element in the fixture is timed at 59, so a
        // player found there has not been moved.
        if (player->isPlaying())
            player->togglePlayback();
        player->seek(59);
        view->click(item);
        if (!player->isPlaying())
            return std::nullopt;
        return player->currentTime();
    }

    static QTemporaryDir* dir;
    std::unique_ptr<AudioPlayerViewModel> player;
    std::unique_ptr<MeetingPagePlayback> playback;
    std::unique_ptr<QmlView> view;
};
QTemporaryDir* CardPlayback::dir = nullptr;

TEST_F(CardPlayback, EveryTimedElementPlaysFromItsTime) {
    const MA analysis = fixtureDocument();
    for (qint64 n : {0, 1, 2}) {
        show(diagramCardOf(analysis, n), 1100, false);
        ASSERT_TRUE(view->root());
        struct Element {
            const char16_t* name;
            int index;
            // Empty when a click must leave the player paused where it was.
            std::optional<double> at;
        };
        std::vector<Element> elements;
        if (n == 0) {
            // For the tiles, `index` is the place in the flow, so 1 is Math at 14.5 and 4 is
            // Analyze at 19. Tile 2, Recommend, has the time 38 in the fixture but was not asked,
            // so it must not play. The two listen buttons belong to the first and the last of the
            // six points.
            elements = {{u"caseTile", 0, 11},
                        {u"caseTile", 1, 14.5},
                        {u"caseTile", 2, std::nullopt},
                        {u"caseTile", 4, 19},
                        {u"treeBranchBox", 0, 16},
                        {u"treeBranchBox", 1, std::nullopt},
                        {u"treeBranchBox", 2, std::nullopt},
                        {u"treeAnswer", 0, 33},
                        {u"trackStep", 0, 21},
                        {u"trackStep", 1, 24},
                        {u"trackStep", 2, std::nullopt},
                        {u"ledgerAsk", 0, 30},
                        {u"ledgerAsk", 1, std::nullopt},
                        {u"ledgerAsk", 2, 35.5},
                        {u"ledgerMissed", 0, std::nullopt},
                        {u"pointListen", 0, 11},
                        {u"pointListen", 5, 37}};
        } else if (n == 1) {
            // Segment 3 is the missing result, which stays silent despite its time of 49; segment
            // 4 has no time at all.
            elements = {{u"starSegment", 0, 41},
                        {u"starSegment", 1, 44},
                        {u"starSegment", 2, 45.5},
                        {u"starSegment", 3, std::nullopt},
                        {u"starSegment", 4, std::nullopt}};
        } else {
            elements = {
                {u"ppfCircle", 0, 51}, {u"ppfCircle", 1, 55}, {u"ppfCircle", 2, std::nullopt}};
        }
        for (const Element& e : elements) {
            const auto shown = view->shown(QString::fromUtf16(e.name));
            // Stops before indexing past the end when fewer items are shown than the table
            // expects.
            ASSERT_LT(e.index, shown.size()) << QString::fromUtf16(e.name).toStdString();
            const auto playedFrom = afterClick(shown[e.index]);
            const std::string what =
                QString::fromUtf16(e.name).toStdString() + " " + std::to_string(e.index);
            // This has to be a fatal check: the next step dereferences `playedFrom` wherever the
            // table gives a time.
            ASSERT_EQ(playedFrom.has_value(), e.at.has_value()) << what;
            // The recording is running when its position is read, hence the half second. Different
            // times listed for one chapter lie at least 1.5 apart, so the tolerance cannot take
            // one element for another.
            if (e.at)
                EXPECT_NEAR(*playedFrom, *e.at, 0.5) << what;
            else
                EXPECT_EQ(player->currentTime(), 59) << what << " moved the player";
        }
        view->screenshot(u"meetingpage"_qs, QStringLiteral("card-diagrams-%1").arg(n));
    }
}

TEST_F(CardPlayback, TheCardWithEveryPointKindAtACompactWidth) {
    const MA analysis = fixtureDocument();
    const auto card = diagramCardOf(analysis, 0);
    show(card, 640, true);
    ASSERT_TRUE(view->root());
    QStringList diagrams;
    // Counts each kind of diagram in a fixed order. Chapter 0 uses a case framework, so its first
    // point loads the case flow and neither the star bar nor the circles.
    for (const char16_t* name :
         {u"caseFlow", u"issueTree", u"hypothesisTrack", u"ledger", u"starBar", u"ppfCircles"})
        diagrams << QString::number(view->shown(QString::fromUtf16(name)).size());
    EXPECT_EQ(diagrams.join(u','), u"1,1,1,1,0,0") << "each block loads the one diagram it draws";
    EXPECT_EQ(view->shown(u"pointDiagram"_qs).size(), 4)
        << "the judgment and reflect points draw none";
    EXPECT_EQ(view->shown(u"treeSubBranch"_qs).size(), 0)
        << "the card's compact flag reaches the tree";
    EXPECT_EQ(view->shown(u"notesDisclosure"_qs).size(), 1);
    const auto boxes = view->shown(u"trackBox"_qs);
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[1]->x(), boxes[0]->x()) << "and the hypothesis boxes";
    view->screenshot(u"meetingpage"_qs, u"card-every-point-compact"_qs);
}

// An answer or branch written as markup shows as typed and loads nothing.
TEST_F(CardPlayback, AHostileAnswerSentenceFetchesNothing) {
    // A server on this machine stands in for the place an image would be fetched from, so a
    // request can be counted without any outside network.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        ++connections;
        // Taking the connection off the queue and deleting it closes it; the count has already
        // been raised.
        delete server.nextPendingConnection();
    });
    const QString url = QStringLiteral("http://127.0.0.1:%1/pixel.png").arg(server.serverPort());
    // The markup goes into the question, a branch label, the answer and the answer's branch, with
    // quoted and unquoted attributes. The answer also has a ready-made entity and a line break.
    const QJsonObject tree{
        {"root", "<b>Why?</b>"},
        {"nodes",
         QJsonArray{QJsonObject{{"label", "<img src=\"" + url + "\">"}, {"status", "clear"}}}},
        {"answer", QJsonObject{{"text", "<img src=\"" + url + "\"> &amp; more\nlines"},
                               {"branch", "<img src=" + url + ">"}}}};
    const MA analysis = MA::fromJson(QJsonObject{
        {"chapters",
         QJsonArray{QJsonObject{{"n", 0},
                                {"verdict", "could_improve"},
                                {"issue_tree", tree},
                                {"points", QJsonArray{QJsonObject{{"kind", "issue_tree"}}}}}}}});
    show(diagramCardOf(analysis, 0), 1000, false);
    ASSERT_TRUE(view->root());
    // A fetch would start only after the items are made, so time has to pass before a count of
    // zero says anything.
    spin(300);
    EXPECT_EQ(connections, 0);
    // The sentence is itself rich text, so what came from the analysis must appear in it escaped:
    // "<" as &lt; and the quote as &quot;. The address has no character that needs escaping and is
    // found unchanged.
    const QString answer = view->find(u"treeAnswerText"_qs)->property("text").toString();
    EXPECT_FALSE(answer.contains(u"<img")) << answer.toStdString();
    EXPECT_TRUE(answer.contains(QStringLiteral("&lt;img src=&quot;") + url))
        << answer.toStdString();
    view->screenshot(u"meetingpage"_qs, u"card-hostile-answer"_qs);
}

}  // namespace
}  // namespace tessarine
