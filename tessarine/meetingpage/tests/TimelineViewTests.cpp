/*
 * Shows the chapter timeline in a small QML page, drives it with mouse moves, clicks and
 * scrolling, then reads back item properties and the player's state. The fixture owns the model,
 * the player and the playback, and show() hands pointers to them to the page, so clicks in QML act
 * on the same objects the tests inspect. The position moves on when a test advances the fake
 * engine and reaches the page with the next progress tick, so a test has to spin the event loop
 * before it looks.
 */
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "FakePlaybackEngine.h"
#include "QmlView.h"
#include "TestSupport.h"
#include "design/BrandFonts.h"
#include "design/Palette.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/ChapterTimelineModel.h"
#include "meetingpage/MeetingPagePlayback.h"

namespace tessarine {
namespace {

using testing::FakePlaybackEngine;
using testing::QmlView;
using testing::spin;
using V = ChapterVerdict;

// A 10-minute meeting in five chapters, one of each kind and a short one, played by a fake.
class TimelineView : public ::testing::Test {
protected:
    TimelineView() {
        testing::checkModel(&timeline);
        design::BrandFonts::registerFonts();
        QGuiApplication::setFont(QFont(QStringLiteral("Source Sans 3")));
        // Each chapter starts where the one before ends, and its number equals its place in the
        // list, so one number serves for block names, open and hoveredBlock. Chapter 3 lasts only
        // 5 of the 600 seconds, which makes it the case for a block too narrow for its content.
        timeline.setAnalysis(
            {600,
             {{0, u"Opening and agenda"_qs, u"Agenda"_qs, 0, 90, V::WentWell, false},
              {1, u"Status of the launch"_qs, std::nullopt, 90, 250, V::Quiet, false},
              {2, u"Pricing pushback from the client"_qs, std::nullopt, 250, 420, V::CouldImprove,
               false},
              {3, u"Side note"_qs, std::nullopt, 420, 425, V::Quiet, false},
              {4, u"What would you change next time"_qs, std::nullopt, 425, 600, V::Unknown,
               true}}});
    }
    // With loaded false no file is given to the player. The page keeps pointers into the fixture,
    // so the returned view must be destroyed before it, as a local of the test is.
    std::unique_ptr<QmlView> show(bool loaded, QSize size = QSize(940, 220)) {
        if (loaded)
            player.load(QUrl::fromLocalFile(u"/rec/call.m4a"_qs));
        // The page, not the view, holds which chapter is open: the view asks through
        // openChapterRequested and gets the answer back in openChapter. Each transport report is
        // kept in transportShown, and the content height of 1200 leaves room to scroll in a
        // 220-high window.
        auto view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"timeline.qml"_qs),
                            R"(
                import QtQuick
                import Tessarine
                Flickable {
                    id: page
                    required property ChapterTimelineModel timeline
                    required property MeetingPagePlayback playback
                    required property AudioPlayerViewModel audioPlayer
                    property var open: undefined
                    property var transportShown: []
                    contentHeight: 1200
                    ChapterTimelineView {
                        objectName: "timelineView"
                        y: 20
                        width: page.width - 40
                        x: 20
                        timeline: page.timeline
                        playback: page.playback
                        audioPlayer: page.audioPlayer
                        openChapter: page.open
                        onOpenChapterRequested: (n) => page.open = n
                        onTransportVisibility: (shown) => page.transportShown.push(shown)
                    }
                })",
                            {{u"timeline"_qs, QVariant::fromValue(&timeline)},
                             {u"playback"_qs, QVariant::fromValue(&playback)},
                             {u"audioPlayer"_qs, QVariant::fromValue(&player)}}},
            size, design::Palette::paperSunken());
        spin(30);
        return view;
    }

    // Borrowed: the player owns the engine, and this stays null until the factory has run. It is
    // declared before the player because the factory writes to it.
    FakePlaybackEngine* fake = nullptr;
    AudioPlayerViewModel player{[this] {
        auto e = std::make_unique<FakePlaybackEngine>();
        e->durations.insert(u"/rec/call.m4a"_qs, 600);
        fake = e.get();
        return e;
    }};
    MeetingPagePlayback playback{&player};
    ChapterTimelineModel timeline;
};

TEST_F(TimelineView, BlocksOpenOnClickAndTheHoverPillNamesTheChapter) {
    auto view = show(true);
    ASSERT_TRUE(view->root());
    // The page takes 20 from 940 on either side, and the model gets 80 less than the remaining
    // 900, so 820.
    EXPECT_EQ(timeline.width(), 940 - 40 - 80);
    EXPECT_EQ(timeline.count(), 5);

    QQuickItem* pricing = view->find(u"chapterBlock_2"_qs);
    view->move(QmlView::centerOf(pricing));
    spin(30);
    QQuickItem* pill = view->find(u"hoverPill"_qs);
    EXPECT_TRUE(pill->isVisible());
    EXPECT_EQ(QmlView::findIn(pill, u"hoverPillTitle"_qs)->property("text").toString(),
              u"Pricing pushback from the client"_qs);
    // y grows downwards, so the hovered block has risen by 2 points.
    EXPECT_EQ(pricing->y(), -2);
    // The pill and the raised block cast shadows blurred over 8 points, 6 down.
    for (QQuickItem* shadow : {QmlView::findIn(pill, u"hoverPillShadow"_qs),
                               QmlView::findIn(pricing, u"blockShadow"_qs)}) {
        ASSERT_TRUE(shadow);
        EXPECT_TRUE(shadow->isVisible());
        EXPECT_DOUBLE_EQ(shadow->property("blur").toDouble(), 8);
        EXPECT_DOUBLE_EQ(shadow->y(), 6);
    }
    view->screenshot(u"meetingpage"_qs, u"timeline-hover"_qs);

    view->click(pricing);
    EXPECT_EQ(view->root()->property("open").toInt(), 2);
    EXPECT_TRUE(view->find(u"openBand"_qs)->isVisible());
    EXPECT_TRUE(view->find(u"openMarker"_qs)->isVisible());
    view->screenshot(u"meetingpage"_qs, u"timeline-open"_qs);
    view->click(pricing);
    // Closing leaves open undefined, so validity is checked: toInt() would give 0, which is the
    // number of the first chapter.
    EXPECT_FALSE(view->root()->property("open").isValid());
    EXPECT_FALSE(view->find(u"openBand"_qs)->isVisible());

    // Hovering straight from one block to the next leaves the next one hovered.
    view->move(QmlView::centerOf(view->find(u"chapterBlock_0"_qs)));
    view->move(QmlView::centerOf(view->find(u"chapterBlock_1"_qs)));
    spin(30);
    // This depends on event order: if block 0's leave came after block 1's enter and simply
    // cleared the value, it would not be 1 here.
    EXPECT_EQ(view->find(u"timelineView"_qs)->property("hoveredBlock").toInt(), 1);

    // The short context chapter has no room: no dot, no text, no chevron.
    QQuickItem* side = view->find(u"chapterBlock_3"_qs);
    EXPECT_FALSE(QmlView::findIn(side, u"blockDot"_qs)->isVisible());
    EXPECT_FALSE(QmlView::findIn(side, u"blockLabel"_qs)->isVisible());
    EXPECT_FALSE(QmlView::findIn(side, u"blockChevron"_qs)->isVisible());
}

TEST_F(TimelineView, TheRulerSeeksAndPlayingNeverLaysTheBlocksOutAgain) {
    auto view = show(true);
    ASSERT_TRUE(view->root());
    QQuickItem* ruler = view->find(u"timelineRuler"_qs);
    // A quarter of the ruler stands for 150 of the 600 seconds.
    view->click(ruler->mapToScene({ruler->width() / 4, 15}));
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(player.currentTime(), 150, 1);

    // Read after the click, so only layouts caused by playing on can change it.
    const int layouts = timeline.layouts();
    QQuickItem* block = view->find(u"chapterBlock_0"_qs);
    // Five steps of 30 s lead from 150 to 300. Each spin outlasts a tick, so every step is
    // published and has its chance to cause a layout.
    for (int i = 0; i < 5; ++i) {
        fake->advance(30);
        spin(AudioPlayerViewModel::tickMilliseconds + 20);
    }
    // Tighter than the check after the click: this holds only if the click landed on 150 itself.
    EXPECT_NEAR(player.currentTime(), 300, 1e-6);
    EXPECT_EQ(timeline.layouts(), layouts);
    EXPECT_EQ(view->find(u"chapterBlock_0"_qs), block);  // the same block items
    EXPECT_EQ(QmlView::findIn(view->find(u"timelineTransport"_qs), u"timelineCurrentTime"_qs)
                  ->property("text")
                  .toString(),
              u"5:00"_qs);
    EXPECT_NEAR(view->find(u"playedPart"_qs)->width(), ruler->width() / 2, 1);
    // 10 minutes: a tick a minute, the last at 9:00.
    EXPECT_EQ(view->shown(u"rulerTick"_qs).size(), 10);
    EXPECT_EQ(view->find(u"rulerEndLabel"_qs)->property("text").toString(), u"10:00"_qs);
    view->screenshot(u"meetingpage"_qs, u"timeline-playing"_qs);
}

// Every minute tick has its label, beside the end label too, at the page's usual width and in the
// page beside the sidebar of a 716-wide window.
TEST_F(TimelineView, EveryTickOfTheRulerIsLabelled) {
    for (const int width : {940, 455}) {
        SCOPED_TRACE(width);
        auto view = show(false, QSize(width, 220));
        ASSERT_TRUE(view->root());
        const QList<QQuickItem*> ticks = view->shown(u"rulerTick"_qs);
        ASSERT_EQ(ticks.size(), 10);
        QStringList labels;
        for (QQuickItem* label : view->shown(u"rulerTickLabel"_qs))
            labels.append(label->property("text").toString());
        // Compared as a whole list, so a label that is missing, doubled or out of order fails.
        EXPECT_EQ(labels,
                  (QStringList{u"0:00"_qs, u"1:00"_qs, u"2:00"_qs, u"3:00"_qs, u"4:00"_qs,
                               u"5:00"_qs, u"6:00"_qs, u"7:00"_qs, u"8:00"_qs, u"9:00"_qs}));
        view->screenshot(u"meetingpage"_qs, u"timeline-ruler-"_qs + QString::number(width));
    }
}

TEST_F(TimelineView, WithoutARecordingTheTransportRestsAndScrollingItAwayIsReported) {
    auto view = show(false);
    ASSERT_TRUE(view->root());
    EXPECT_FALSE(view->find(u"timelinePlayButton"_qs)->isEnabled());
    QQuickItem* ruler = view->find(u"timelineRuler"_qs);
    // With a recording loaded, a click here would seek to the middle and start playing.
    view->click(ruler->mapToScene({ruler->width() / 2, 15}));
    EXPECT_FALSE(player.isPlaying());

    view->root()->setProperty("contentY", 110);
    spin(30);
    // Only the last report counts, as the view may have reported the transport visible before the
    // scroll. The list must have an entry before last() is read.
    const QVariantList shown = view->root()->property("transportShown").toList();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_FALSE(shown.last().toBool());
}

}  // namespace
}  // namespace tessarine
