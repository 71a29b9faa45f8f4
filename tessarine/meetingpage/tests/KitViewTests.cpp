/*
 * Small QML views are built from inline source or from the player's own QML, and their properties,
 * geometry, pixels and answers to clicks are compared with expected values. A QmlView holds the
 * scene: a test asserts that the root exists before it looks up items by objectName, because the
 * lines after that use the found items directly. Inline scenes keep shared state on their root
 * item, where a test can read or change it. The player tests share a fixture that puts a view
 * model over a fake engine into the view, so the recording's length is fixed in advance. Animated
 * and freshly laid out items need a wait or a spin before their final sizes are read.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "FakePlaybackEngine.h"
#include "QmlView.h"
#include "TestSupport.h"
#include "design/Icons.h"
#include "design/Palette.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/ChapterTimelineModel.h"
#include "meetingpage/MeetingPagePlayback.h"

namespace tessarine {
namespace {

using testing::FakePlaybackEngine;
using testing::QmlView;
using testing::spin;

// Gives an empty text for a null item, so a child that was not found shows up as a failed
// comparison rather than a crash inside the helper.
QString textOf(QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

// A player on the fake engine that knows one recording of `seconds`.
std::unique_ptr<AudioPlayerViewModel> fakePlayer(double seconds,
                                                 FakePlaybackEngine** engine = nullptr) {
    // The view model receives a factory, not an engine, so the fake is made when the view model
    // calls it. The lambda copies the address in `engine`, so the caller's pointer variable must
    // still exist at that time.
    return std::make_unique<AudioPlayerViewModel>([seconds, engine] {
        auto e = std::make_unique<FakePlaybackEngine>();
        // The length is keyed by path, and this path has to stay equal to the one PlayerView::show
        // loads. With a different key the loaded recording would not have the length the tests
        // expect.
        e->durations.insert(QStringLiteral("/rec/call.m4a"), seconds);
        // The raw pointer is taken before `e` is returned, since returning hands the ownership
        // over. The caller only borrows the engine and must not delete it or use it after its
        // owner is gone.
        if (engine)
            *engine = e.get();
        return e;
    });
}

TEST(KitViews, SmallViewsDrawTheirInputs) {
    // The handlers write to `parent`, which is the root Column, so a click's effect can be read
    // from the root. `isOpen` is bound to the root's `open` and the toggle flips that property, so
    // the disclosure is driven from outside, as its users would drive it.
    QmlView view({QUrl(u"kit.qml"_qs),
                  QByteArrayLiteral(R"(
        import QtQuick
        import Tessarine
        Column {
            spacing: 12
            property int playClicks: 0
            property bool open: false
            PageEyebrow { objectName: "eyebrow"; label: "Last 7 days" }
            ListenAtButton { objectName: "listen"; time: 65.4 }
            ListenAtButton { objectName: "listenOdd"; time: NaN }
            RoundPlayButton { objectName: "disabledPlay"; isPlaying: true; disabled: true
                              onClicked: parent.playClicks++ }
            DisclosureLine { objectName: "disclosure"; width: 300; summary: "Why it matters"
                             isOpen: parent.open; onToggled: parent.open = !parent.open
                             Text { text: "Because." } }
            DisclosureLine { objectName: "bare"; width: 300; summary: "Bare"; topBorder: false }
            BulletList { objectName: "bullets"; width: 300; items: ["a", "a", "b"] }
            BulletList { objectName: "noBullets"; width: 300; items: [] }
            TryBox { objectName: "shortTry"; width: 300; eyebrow: "Try"; text: "Ask first." }
            TryBox { objectName: "longTry"; width: 300; eyebrow: "Try"
                     text: "Open with the question you most want answered, then let the silence work for you before you add anything." }
            VerdictPill { text: "Went well"; fill: MeetingPageStyle.verdictColor(Verdict.WentWell) }
            IconTile { symbol: "sparkles"; tileSize: 48; symbolSize: 22 }
            RoundCloseButton {}
        })"),
                  {}},
                 QSize(420, 760), design::Palette::paperSunken());
    ASSERT_TRUE(view.root());
    QQuickItem* eyebrow = view.find(u"eyebrow"_qs);
    EXPECT_EQ(textOf(eyebrow), u"LAST 7 DAYS"_qs);
    EXPECT_NEAR(eyebrow->property("font").value<QFont>().letterSpacing(), 1.54, 0.02);
    EXPECT_EQ(eyebrow->property("color").value<QColor>().rgba(),
              design::Palette::inkSubtle().rgba());
    // 65.4 seconds is one minute and 5.4 seconds, and the fraction is dropped, giving 1:05. A time
    // that is not a number reads 0:00 instead of reaching the label as NaN.
    EXPECT_EQ(textOf(QmlView::findIn(view.find(u"listen"_qs), u"listenTime"_qs)), u"1:05"_qs);
    EXPECT_EQ(textOf(QmlView::findIn(view.find(u"listenOdd"_qs), u"listenTime"_qs)), u"0:00"_qs);

    QQuickItem* play = view.find(u"disabledPlay"_qs);
    // The symbol follows `isPlaying` even when the button is disabled, so the pause glyph is
    // expected here, while the click that follows must leave the counter at 0.
    EXPECT_EQ(textOf(QmlView::findIn(play, u"playSymbol"_qs)), design::Icons::glyph(u"pause.fill"));
    view.click(play);
    EXPECT_EQ(view.root()->property("playClicks").toInt(), 0);

    QQuickItem* disclosure = view.find(u"disclosure"_qs);
    QQuickItem* content = QmlView::findIn(disclosure, u"disclosureContent"_qs);
    EXPECT_FALSE(content->isVisible());
    // The click goes to the header, not to the whole disclosure, whose area also takes in the
    // content once that is open.
    view.click(QmlView::findIn(disclosure, u"disclosureHeader"_qs));
    EXPECT_TRUE(view.root()->property("open").toBool());
    EXPECT_TRUE(content->isVisible());
    EXPECT_EQ(textOf(QmlView::findIn(disclosure, u"disclosureMarker"_qs)), u"▾"_qs);
    // The content eases open rather than appearing at once, and eases shut again.
    EXPECT_LT(content->height(), content->implicitHeight() / 2);
    // The height reaching the implicit height marks the end of the opening. Closing is tried only
    // after that, so the check that the content is still visible right after the click starts from
    // a fully open state.
    EXPECT_TRUE(testing::waitFor([&] { return content->height() == content->implicitHeight(); }));
    view.click(QmlView::findIn(disclosure, u"disclosureHeader"_qs));
    EXPECT_TRUE(content->isVisible()) << "closed at once";
    // Visibility drops only when the closing has run its course, which is why this is polled,
    // whereas the check before it is made at once.
    EXPECT_TRUE(testing::waitFor([&] { return !content->isVisible(); }));
    // Opening once more shows that a closed disclosure can be reused, and it leaves the content at
    // full height for the screenshot at the end.
    view.click(QmlView::findIn(disclosure, u"disclosureHeader"_qs));
    EXPECT_TRUE(testing::waitFor([&] { return content->height() == content->implicitHeight(); }));
    // Without a top border the header has to start at the very top of its disclosure. Mapping the
    // header's origin into the disclosure measures this however deeply the header is nested.
    EXPECT_EQ(QmlView::findIn(view.find(u"bare"_qs), u"disclosureHeader"_qs)
                  ->mapToItem(view.find(u"bare"_qs), {0, 0})
                  .y(),
              0);

    EXPECT_EQ(QmlView::findIn(view.find(u"bullets"_qs), u"bulletRow"_qs) != nullptr, true);
    // `shown` searches the whole scene, so rows are counted only if their parent is this list;
    // each match adds 1. The items are "a", "a" and "b", so a count of 3 also proves that equal
    // texts are not merged into one row.
    int rows = 0;
    for (QQuickItem* row : view.shown(u"bulletRow"_qs))
        rows += row->parentItem() == view.find(u"bullets"_qs);
    EXPECT_EQ(rows, 3);
    // A list without items takes up no height, so it leaves no blank block where it stands.
    EXPECT_EQ(view.find(u"noBullets"_qs)->height(), 0);
    // Both boxes are 300 wide and differ only in their text, so the extra height comes from the
    // longer text wrapping. The margin of 20 keeps a tiny difference from passing as a wrapped
    // line.
    EXPECT_GT(view.find(u"longTry"_qs)->height(), view.find(u"shortTry"_qs)->height() + 20);
    view.screenshot(u"meetingpage"_qs, u"kit-views"_qs);
}

// Four column sets cover side by side, stacked, zero width and a wrapping text. The expected
// numbers rest on a gap of 24 between columns and of 20 between stacked children.
TEST(KitViews, ProportionalColumnsPlaceTheirChildren) {
    QmlView view({QUrl(u"columns.qml"_qs),
                  QByteArrayLiteral(R"(
        import QtQuick
        import Tessarine
        Column {
            ProportionalColumns {
                objectName: "side"; width: 300; fractions: [2, 1]
                Rectangle { objectName: "a"; implicitWidth: 50; implicitHeight: 40; color: "red" }
                Rectangle { objectName: "b"; implicitWidth: 70; implicitHeight: 90; color: "blue" }
            }
            ProportionalColumns {
                objectName: "stack"; width: 300; stacked: true
                Rectangle { objectName: "s1"; implicitWidth: 50; implicitHeight: 40 }
                Rectangle { objectName: "s2"; implicitWidth: 50; implicitHeight: 60 }
                Rectangle { objectName: "s3"; implicitWidth: 50; implicitHeight: 20 }
            }
            ProportionalColumns {
                objectName: "none"; width: 0
                Rectangle { implicitWidth: 50; implicitHeight: 40 }
            }
            // A wrapping text in a column is laid out once, at its column's width, not at none
            // while it is made and again when the columns are placed.
            ProportionalColumns {
                width: 300; fractions: [2, 1]
                Column {
                    Text {
                        objectName: "wrapped"
                        property real widthWhenMade: -1
                        property int layouts: 0
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "Words enough to wrap over a few lines at the width of the column"
                        onLineLaidOut: (line) => { if (line.number === 0) ++layouts }
                        Component.onCompleted: widthWhenMade = width
                    }
                }
                Rectangle { implicitWidth: 20; implicitHeight: 20 }
            }
        })"),
                  {}},
                 QSize(320, 400));
    ASSERT_TRUE(view.root());
    // Everything is read after this spin, so that a second layout pass happening in that time
    // would be included in the count checked at the end.
    spin(20);
    // x and y are relative to the item's parent, so the expected rectangles start at the corner of
    // their own column set, wherever the outer Column puts it.
    const auto geometry = [&](const char16_t* name) {
        QQuickItem* i = view.find(QString::fromUtf16(name));
        return QRectF(i->x(), i->y(), i->width(), i->height());
    };
    // The gap comes off first: 300 - 24 = 276, shared 2 to 1 as 184 and 92. The second column
    // therefore starts at 184 + 24 = 208. The children's implicit widths of 50 and 70 play no part
    // in this.
    EXPECT_EQ(geometry(u"a"), QRectF(0, 0, 184, 40));
    EXPECT_EQ(geometry(u"b"), QRectF(208, 0, 92, 90));  // top-aligned, own height
    // Side by side, the tallest child sets the height: the larger of 40 and 90.
    EXPECT_EQ(view.find(u"side"_qs)->implicitHeight(), 90);
    EXPECT_EQ(view.find(u"side"_qs)->implicitWidth(), 50 + 70 + 24);
    // Stacked children take the full 300 and sit 20 apart: the second starts at 40 + 20 = 60, the
    // third at 60 + 60 + 20 = 140, and the whole is 140 + 20 = 160 high.
    EXPECT_EQ(geometry(u"s2"), QRectF(0, 60, 300, 60));
    EXPECT_EQ(geometry(u"s3").y(), 140);
    EXPECT_EQ(view.find(u"stack"_qs)->implicitHeight(), 160);
    // The implicit width is three children of 50 and two gaps of 24, or 198. It does not change
    // with stacking, so a parent can compare it with the room it has without the answer flipping
    // once the children are stacked.
    EXPECT_EQ(view.find(u"stack"_qs)->implicitWidth(), 150 + 48);  // side by side, even stacked
    EXPECT_EQ(view.find(u"none"_qs)->implicitHeight(), 0);
    QQuickItem* wrapped = view.find(u"wrapped"_qs);
    // The width was recorded when the text was completed; -1 would mean that never happened.
    // Having 184 already at that point shows that the column's width was known before the first
    // layout.
    EXPECT_EQ(wrapped->property("widthWhenMade").toReal(), 184);
    EXPECT_EQ(wrapped->width(), 184);
    // The text has to wrap for the layout count to mean anything. The count goes up only for line
    // number 0, so it counts passes over the text and not its lines.
    EXPECT_GT(wrapped->property("lineCount").toInt(), 1);
    EXPECT_EQ(wrapped->property("layouts").toInt(), 1);
}

// The outline strokes dashes inside its edge and fills nothing; without a colour it is hidden and
// draws nothing, and a colour given as text counts.
TEST(KitViews, DashedOutlineStrokesDashesInsideItsEdge) {
    // `boxColor` is a `var` so that it can hold a text as well as no value at all, which a
    // property of type color could not do.
    QmlView view({QUrl(u"outline.qml"_qs),
                  QByteArrayLiteral(R"(
        import QtQuick
        import Tessarine
        Item {
            property var boxColor: "#ff0000"
            DashedOutline { objectName: "box"; x: 10; y: 10; width: 100; height: 40; color: parent.boxColor
                            radius: 8; lineWidth: 2; dash: [5, 4] }
            DashedOutline { objectName: "none"; x: 10; y: 60; width: 100; height: 40; color: undefined; lineWidth: 2 }
            DashedOutline { objectName: "ring"; x: 130; y: 10; width: 40; height: 40; color: "#0000ff"; circle: true
                            lineWidth: 2; dash: [5, 4] }
        })"),
                  {}},
                 QSize(200, 120), QColor(Qt::white));
    ASSERT_TRUE(view.root());
    // Colours are read from the rendered picture, since an outline's properties would not show
    // where its dashes really fall.
    const QImage shot = view.screenshot(u"meetingpage"_qs, u"dashed-outline"_qs);
    const auto at = [&](int x, int y) { return shot.pixelColor(x, y); };
    // The top edge: the line's centre 1 below the edge, the first dash from the corner's end
    // (1 + 7 in) for 5, then a gap of 4.
    EXPECT_EQ(at(10 + 10, 10 + 1), QColor(Qt::red));
    // The box starts at x 10, so its first dash runs from 18 to 23 and the gap from 23 to 27. The
    // red sample at 20 lies in the dash and this one at 25 in the gap.
    EXPECT_EQ(at(10 + 15, 10 + 1), QColor(Qt::white)) << "a gap between dashes";
    EXPECT_EQ(at(10 + 50, 10 + 4), QColor(Qt::white))
        << "drawn inside the edge, no wider than the line";
    EXPECT_EQ(at(10 + 50, 10 + 20), QColor(Qt::white)) << "nothing filled";
    EXPECT_TRUE(view.find(u"box"_qs)->isVisible());
    EXPECT_FALSE(view.find(u"none"_qs)->isVisible());
    // The whole width is scanned in a row the stroke would cover, because a single sample could
    // land in a gap and pass although dashes were drawn.
    for (int x = 10; x < 110; ++x)
        ASSERT_EQ(at(x, 61), QColor(Qt::white)) << "no colour, no outline";
    // Where the dashes fall on the circle is not fixed by the test, so it looks for at least one
    // bluish pixel near the top. White has full blue too, hence the second condition that red is
    // low.
    int blue = 0;
    for (int x = 130; x < 170; ++x)
        blue += at(x, 11).blue() > 200 && at(x, 11).red() < 200;
    EXPECT_GT(blue, 0) << "the ring's top";
    // The circle's centre is at (150, 30) with a radius of 20. This pixel is 18 away in both
    // directions, about 25 from the centre, so a stroke here would mean a square outline.
    EXPECT_EQ(at(130 + 2, 10 + 2), QColor(Qt::white)) << "a circle leaves its box's corners";
    // Losing the colour hides it.
    view.root()->setProperty("boxColor", QVariant());
    // An empty QVariant reaches QML as undefined, and the binding on `parent.boxColor` passes it
    // on, so a visible outline must react to a change and not just to its first value.
    EXPECT_FALSE(view.find(u"box"_qs)->isVisible());
}

// The view gets the view model as a plain pointer and does not own it. Tests therefore declare the
// player before the view, so that the view is destroyed first.
class PlayerView : public ::testing::Test {
protected:
    // Passes the model, the recording's URL and the loading choice as initial properties. The
    // local path is the one the fake engine has a length for.
    std::unique_ptr<QmlView> show(AudioPlayerViewModel* vm, bool loadsOnAppear,
                                  QSize size = QSize(640, 40)) {
        auto view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"qrc:/qt/qml/Tessarine/meetingpage/qml/AudioPlayerView.qml"_qs),
                            {},
                            {{u"vm"_qs, QVariant::fromValue(vm)},
                             {u"url"_qs, QUrl::fromLocalFile(u"/rec/call.m4a"_qs)},
                             {u"loadsOnAppear"_qs, loadsOnAppear}}},
            size, design::Palette::paperRaised());
        return view;
    }
};

// The engine would know a length of 3900, but with `loadsOnAppear` off nothing asks for it, so the
// duration stays 0 and the controls that need a recording are disabled.
TEST_F(PlayerView, WithNothingLoadedEverythingButTheSlidersRests) {
    auto vm = fakePlayer(3900);
    auto view = show(vm.get(), false);
    ASSERT_TRUE(view->root());
    EXPECT_EQ(vm->duration(), 0);
    EXPECT_EQ(textOf(view->find(u"elapsedLabel"_qs)), u"0:00"_qs);
    EXPECT_EQ(textOf(view->find(u"remainingLabel"_qs)), u"-0:00"_qs);
    EXPECT_FALSE(view->find(u"playButton"_qs)->isEnabled());
    EXPECT_FALSE(view->find(u"rateButton"_qs)->isEnabled());
    EXPECT_FALSE(view->find(u"backButton"_qs)->isEnabled());
    EXPECT_TRUE(view->find(u"volumeSlider"_qs)->isEnabled());
    // With a duration of 0 the scrubber's end is still 1, which keeps its range from collapsing to
    // nothing.
    EXPECT_EQ(view->find(u"scrubber"_qs)->property("to").toDouble(), 1);
    view->screenshot(u"meetingpage"_qs, u"player-empty"_qs);
}

TEST_F(PlayerView, ALoadedRecordingShowsItsTimesRateAndVolume) {
    FakePlaybackEngine* engine = nullptr;
    auto vm = fakePlayer(3900, &engine);
    auto view = show(vm.get(), true);
    ASSERT_TRUE(view->root());
    EXPECT_EQ(vm->duration(), 3900);
    // 3900 seconds are 65 minutes, and the label goes on counting minutes past 60 instead of
    // turning to hours.
    EXPECT_EQ(textOf(view->find(u"remainingLabel"_qs)), u"-65:00"_qs);
    EXPECT_TRUE(view->find(u"playButton"_qs)->isEnabled());
    QQuickItem* rate = view->find(u"rateLabel"_qs);
    EXPECT_EQ(textOf(rate), u"1x"_qs);
    EXPECT_EQ(rate->property("color").value<QColor>().rgba(), design::Palette::inkSubtle().rgba());
    // The label has one decimal, and 1.25 reads as 1.2, not 1.3. Its colour changes as well, which
    // sets a changed rate apart from the normal one.
    vm->setRate(1.25f);
    EXPECT_EQ(textOf(rate), u"1.2x"_qs);
    EXPECT_EQ(rate->property("color").value<QColor>().rgba(), design::Palette::forest().rgba());
    vm->setVolume(0);
    EXPECT_EQ(textOf(view->find(u"speakerSymbol"_qs)), design::Icons::glyph(u"speaker.slash.fill"));
    // The seek puts the position at 10 so that the back button has something to undo; the result
    // must stop at 0 and not go below it.
    vm->seek(10);
    view->click(view->find(u"backButton"_qs));
    EXPECT_EQ(vm->currentTime(), 0);
    view->click(view->find(u"playButton"_qs));
    EXPECT_TRUE(vm->isPlaying());
    view->screenshot(u"meetingpage"_qs, u"player-loaded"_qs);
}

// The scrubber keeps a track to seek on wherever the row stands: at a wide page, on the meeting
// page of a 716-point window and in a chat's excerpt card. Where the volume would leave it too
// short, the volume gives way; the knob never stands over the times beside it.
TEST_F(PlayerView, TheScrubberKeepsATrackInNarrowPlaces) {
    // `track` is the least width the scrubber may have, not its exact width. The volume group is
    // expected in the 640 row only; at 300 even the scrubber's minimum drops from 120 to 42.
    const struct {
        int width;
        bool volume;
        double track;
    } cases[] = {{640, true, 120}, {391, false, 120}, {300, false, 42}};
    for (const auto& c : cases) {
        auto vm = fakePlayer(3900);
        auto view = show(vm.get(), true, QSize(c.width, 40));
        ASSERT_TRUE(view->root());
        spin(20);
        // The three items may have different parents, so their rectangles are mapped to the scene
        // before their edges are compared. Edges may touch but not overlap.
        const auto rect = [](QQuickItem* item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        const QRectF scrubber = rect(view->find(u"scrubber"_qs));
        const QRectF elapsed = rect(view->find(u"elapsedLabel"_qs));
        const QRectF remaining = rect(view->find(u"remainingLabel"_qs));
        EXPECT_EQ(view->find(u"volumeGroup"_qs)->isVisible(), c.volume) << c.width;
        EXPECT_GE(scrubber.width(), c.track) << c.width;
        EXPECT_LE(elapsed.right(), scrubber.left()) << c.width;
        EXPECT_LE(scrubber.right(), remaining.left()) << c.width;
        EXPECT_LE(remaining.right(), c.width) << c.width;
        EXPECT_LE(view->find(u"scrubber"_qs)->property("knob").toDouble(), 14) << c.width;
        view->screenshot(u"meetingpage"_qs, u"player-%1"_qs.arg(c.width));
    }
}

}  // namespace
}  // namespace tessarine
