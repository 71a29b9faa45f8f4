/*
 * Drives the voice section's QML view against the real model, player and playback classes, with
 * only the audio engine faked, and checks what the visible items show. The fixture owns the
 * objects, and a test hands it an analysis document, shows the section, then clicks or sets a
 * property on the page root. The event loop has to turn before the items are read where bindings,
 * layout or animations need time to follow, hence the many short spins. The open moment lives in
 * the page's "selected" property, so tests write and read it there. Time moves only when a test
 * changes the clock or advances the fake engine.
 */
#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QJsonArray>

#include <cmath>

#include <gtest/gtest.h>

#include "../../tests/FakePlaybackEngine.h"
#include "QmlView.h"
#include "TestSupport.h"
#include "VoiceSectionFixtures.h"
#include "design/Palette.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/MeetingPagePlayback.h"
#include "meetingpage/voice/VoiceMomentsModel.h"
#include "meetingpage/voice/WaveformCanvas.h"

namespace tessarine {
namespace {

using design::Palette;
using testing::analysisWith;
using testing::analysisWithVoice;
using testing::FakePlaybackEngine;
using testing::marker;
using testing::QmlView;
using testing::spin;
using testing::waitFor;

// A missing item reads as an empty string, so a lookup that fails shows up as a text mismatch
// instead of a crash.
QString textOf(QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

// The voice section on a player the test moves.
class VoiceSection : public ::testing::Test {
protected:
    // Set before a test builds its view, so that text is measured in this font from the first
    // layout on; several tests check positions and widths in pixels.
    VoiceSection() { QGuiApplication::setFont(QFont(QStringLiteral("Source Sans 3"))); }

    // Loads the recording before the section is built, so the view starts with a playable player.
    // The path must be the one the fake engine has a duration for. With `loaded` false the player
    // stays empty.
    std::unique_ptr<QmlView> show(QSize size, bool loaded = true) {
        if (loaded)
            player.load(QUrl::fromLocalFile(u"/rec/call.m4a"_qs));
        return testing::showVoiceSection(voice, playback, player, size);
    }
    // Another open moment slides the rows below it over 0.15 s: the helper waits them out.
    void select(QmlView& view, QVariant index) {
        // An empty QVariant clears the selection, and an index opens that moment.
        view.root()->setProperty("selected", index);
        spin(200);
    }
    // The open moment is not among these, because its card stands in the row's place: twelve
    // moments with one open give eleven rows. An index into this list is therefore not always a
    // moment's index.
    QList<QQuickItem*> rows(QmlView& view) { return view.shown(u"voiceSectionRow"_qs); }
    // A new document, its rows all made (the model spreads them over turns of the event loop).
    void setDocument(const MeetingAnalysis& analysis) {
        // Can be called before the view exists or while it is up; the selection belongs to the
        // page and is left as it was.
        voice.setAnalysis(analysis);
        voice.publishAll();
        spin(30);
    }

    // The clock handed to the model reads this member at each call, so a test makes time pass by
    // assigning to it.
    QDateTime now = QDateTime::fromString(u"2025-03-04T10:00:00Z"_qs, Qt::ISODate);
    // The tester and the playback below hold pointers to members declared above them. Members are
    // destroyed in reverse order, so the declaration order keeps those pointers valid to the end.
    VoiceMomentsModel voice;
    // Watches the model through every test here; a change that breaks the item model contract,
    // such as a wrong row count around an insert, ends the run at once.
    QAbstractItemModelTester tester{&voice, QAbstractItemModelTester::FailureReportingMode::Fatal};
    // Borrowed from the player, which owns the engine, and null until the factory below has run.
    // It is declared before the player so that its own initializer cannot overwrite what the
    // factory stored.
    FakePlaybackEngine* fake = nullptr;
    AudioPlayerViewModel player{[this] {
        auto e = std::make_unique<FakePlaybackEngine>();
        // The playhead test seeks to 8000 s in a document of 7200 s, which needs a recording that
        // goes on past the document's end.
        e->durations.insert(u"/rec/call.m4a"_qs, 9000);  // longer than any test meeting
        fake = e.get();
        return e;
    }};
    MeetingPagePlayback playback{&player};
};

// Runs through the status cases on one view, so it also covers the change from one status to the
// next, with nothing left over from the case before.
TEST_F(VoiceSection, EachStatusSaysWhyAndOffersRetryWhereItCan) {
    voice.clock = [this] { return now; };
    // Makes a voice part that is not available. A null argument leaves its key out altogether,
    // which is a case of its own: without a reason the status says that the analysis did not run.
    const auto part = [](const char* reason, const char* startedAt = nullptr) {
        QJsonObject v{{u"available"_qs, false}};
        if (reason)
            v[u"reason"_qs] = QString::fromLatin1(reason);
        if (startedAt)
            v[u"started_at"_qs] = QString::fromLatin1(startedAt);
        return analysisWithVoice(v);
    };
    // A pass running on this computer outranks the document's reason: the first case carries
    // "no_audio" and still shows the listening status. The two "analyzing" cases differ only in
    // age: with the clock at 10:00, a start at 9:59 is 60 s old and still counts as running, while
    // one at 9:50 is 600 s old and counts as unfinished.
    const struct {
        const char* name;
        MeetingAnalysis analysis;
        bool running;
        const char16_t* title;
        bool detail, spinner, retry;
    } cases[] = {
        {"running", part("no_audio"), true, u"Listening to the recording…", false, true, false},
        {"no-voice-part", MeetingAnalysis::fromJson(QJsonObject{{u"duration"_qs, 600}}), false,
         u"Audio can’t be analyzed for this meeting.", true, false, false},
        {"analyzing", part("analyzing", "2025-03-04T09:59:00Z"), false,
         u"Listening to the recording…", false, true, false},
        {"did-not-finish", part("analyzing", "2025-03-04T09:50:00Z"), false,
         u"Voice analysis did not finish.", false, false, true},
        {"imported", part("imported"), false, u"Audio can’t be analyzed for this meeting.", true,
         false, false},
        {"no-audio", part("no_audio"), false, u"Audio can’t be analyzed for this meeting.", true,
         false, false},
        {"did-not-run", part(nullptr), false, u"Voice analysis did not run.", false, false, true},
    };
    auto view = show({900, 420});
    ASSERT_TRUE(view->root());
    for (const auto& c : cases) {
        setDocument(c.analysis);
        // Set for each case, since the flag sits in the model and outlives a change of document.
        voice.setRunning(c.running);
        spin(30);
        EXPECT_EQ(textOf(view->find(u"voiceTitle"_qs)), u"Moments worth hearing again"_qs)
            << c.name;
        EXPECT_EQ(textOf(view->find(u"voiceStatusTitle"_qs)), QString::fromUtf16(c.title))
            << c.name;
        EXPECT_EQ(view->find(u"voiceStatusDetail"_qs)->isVisible(), c.detail) << c.name;
        EXPECT_EQ(view->find(u"voiceStatusSpinner"_qs)->isVisible(), c.spinner) << c.name;
        EXPECT_EQ(view->find(u"voiceRetry"_qs)->isVisible(), c.retry) << c.name;
        EXPECT_FALSE(view->find(u"voiceStrip"_qs)->isVisible()) << c.name;
        EXPECT_GE(view->find(u"voiceStatusPanel"_qs)->height(), 150) << c.name;
        view->screenshot(u"voice"_qs, u"status-"_qs + QLatin1String(c.name));
    }
    // The click relies on the last case of the table being one that offers a retry.
    view->click(view->find(u"voiceRetry"_qs));
    EXPECT_EQ(view->root()->property("retries").toInt(), 1);
    view->root()->setProperty("retryAvailable", false);
    spin(20);
    EXPECT_FALSE(view->find(u"voiceRetry"_qs)->isVisible());
}

// The document is set once and stays the same; only the clock moves. The test calls
// refreshStatus() itself in place of the timer, so it does not wait for real time to pass.
TEST_F(VoiceSection, AStalledPassTurnsIntoDidNotFinishOnTheRefreshAlone) {
    voice.clock = [this] { return now; };
    setDocument(analysisWithVoice({{u"available"_qs, false},
                                   {u"reason"_qs, u"analyzing"_qs},
                                   {u"started_at"_qs, u"2025-03-04T09:59:00Z"_qs}}));
    auto view = show({900, 420});
    ASSERT_TRUE(view->root());
    // The pass started 60 s before the clock's time, so its status can still change through time
    // alone and the model has to keep refreshing.
    EXPECT_TRUE(voice.refreshing());
    EXPECT_EQ(textOf(view->find(u"voiceStatusTitle"_qs)), u"Listening to the recording…"_qs);
    // The 30-second refreshes: at 3:00 still listening, at 4:30 past the 240 s mark.
    now = now.addSecs(120);
    voice.refreshStatus();
    spin(20);
    EXPECT_EQ(textOf(view->find(u"voiceStatusTitle"_qs)), u"Listening to the recording…"_qs);
    now = now.addSecs(90);
    voice.refreshStatus();
    spin(20);
    EXPECT_EQ(textOf(view->find(u"voiceStatusTitle"_qs)), u"Voice analysis did not finish."_qs);
    EXPECT_TRUE(view->find(u"voiceRetry"_qs)->isVisible());

    // A pass on this computer, or the finished document, needs no refresh.
    voice.setRunning(true);
    EXPECT_FALSE(voice.refreshing());
    voice.setRunning(false);
    // By now the pass is 270 s old, past the mark, and refreshing is still expected to come back
    // once the local pass ends: it does not stop because of the age.
    EXPECT_TRUE(voice.refreshing());
    setDocument(analysisWith(testing::moments(2)));
    EXPECT_FALSE(voice.refreshing());
}

TEST_F(VoiceSection, ReadyMomentsShowTheirCountStripAndRows) {
    auto view = show({1000, 1700});
    ASSERT_TRUE(view->root());
    // Six and seven stand on either side of the change from number words to digits; zero and one
    // have wordings of their own.
    const std::pair<int, const char16_t*> counts[] = {
        {0, u"Nothing stood out in the audio"},  {1, u"One moment worth hearing again"},
        {6, u"Six moments worth hearing again"}, {7, u"7 moments worth hearing again"},
        {12, u"12 moments worth hearing again"},
    };
    for (const auto& [n, title] : counts) {
        setDocument(analysisWith(testing::moments(n)));
        // Clears the selection, so that each moment counts as a row and none as a card.
        select(*view, {});
        EXPECT_EQ(textOf(view->find(u"voiceTitle"_qs)), QString::fromUtf16(title));
        EXPECT_TRUE(view->find(u"voiceStrip"_qs)->isVisible()) << n;
        EXPECT_FALSE(view->find(u"voiceStatusPanel"_qs)->isVisible()) << n;
        // With no moments the list goes away, but the strip stays: a ready analysis that found
        // nothing still shows its waveform.
        EXPECT_EQ(view->find(u"voiceMomentList"_qs)->isVisible(), n > 0) << n;
        EXPECT_EQ(rows(*view).size(), n);
        EXPECT_EQ(view->shown(u"momentPin"_qs).size(), n);
        EXPECT_EQ(view->shown(u"markerSpan"_qs).size(), n);
        view->screenshot(u"voice"_qs, QStringLiteral("ready-%1").arg(n));
    }
    // The open moment is a card in its row's place; ready moments stay while a pass runs.
    select(*view, 2);
    voice.setRunning(true);
    spin(20);
    EXPECT_EQ(rows(*view).size(), 11);
    ASSERT_EQ(view->shown(u"voiceSectionCard"_qs).size(), 1);
    // Moment 2 takes the third name of the fixture's list. The summary and place below are found
    // in the first row, moment 0, which starts at 20 s and so falls in the chapter from 0 to 600
    // s.
    EXPECT_EQ(textOf(view->find(u"cardNamePill"_qs)->childItems().first()), u"Defensive"_qs);
    EXPECT_EQ(textOf(view->find(u"voiceRowSummary"_qs)),
              u"You slowed down and the room leaned in (1)."_qs);
    EXPECT_EQ(textOf(view->find(u"voiceRowPlace"_qs)), u"0:20 · Opening and agenda"_qs);
    EXPECT_EQ(view->find(u"voiceRowPlace"_qs)->width(), 220);
    view->screenshot(u"voice"_qs, u"ready-12-open"_qs);

    // The ticks of a 30-minute meeting: every 5 minutes up to 25:00, then the end label.
    QStringList ticks;
    for (QQuickItem* tick : view->shown(u"tickLabel"_qs))
        ticks << textOf(tick);
    EXPECT_EQ(ticks, (QStringList{u"0:00"_qs, u"5:00"_qs, u"10:00"_qs, u"15:00"_qs, u"20:00"_qs,
                                  u"25:00"_qs}));
    EXPECT_EQ(textOf(view->find(u"tickEnd"_qs)), u"30:00"_qs);
    QStringList legend;
    for (QQuickItem* text : view->shown(u"legendText"_qs))
        legend << textOf(text);
    EXPECT_EQ(legend, (QStringList{u"Your voice"_qs, u"Them"_qs, u"Worked for you"_qs,
                                   u"Undercut you"_qs, u"Worked against you"_qs}));
}

// Another document with as many moments (another meeting's): the rows, pins and spans are kept
// and show the new values, and so does the open card.
TEST_F(VoiceSection, ADocumentWithAsManyMomentsKeepsTheRowsAndShowsItsValues) {
    auto view = show({1000, 1700});
    ASSERT_TRUE(view->root());
    setDocument(analysisWith(testing::moments(3)));
    select(*view, 1);
    // Holds the item pointers, so the comparison after the second document proves that the same
    // items are in use and not just equal ones. Moment 1 is open as the card, which leaves the
    // rows of moments 0 and 2.
    const auto before = rows(*view);
    ASSERT_EQ(before.size(), 2);
    QJsonArray other;
    for (const char* name : {"Quick start", "Slow middle", "Loud end"}) {
        // The size is read before the append, so the three moments start at 100, 200 and 300 s,
        // and each lasts 9 s.
        QJsonObject m = testing::marker(QString::fromLatin1(name), "against",
                                        100.0 * (other.size() + 1), 100.0 * (other.size() + 1) + 9);
        m[u"one_liner"_qs] = QStringLiteral("Other meeting %1.").arg(other.size() + 1);
        other.append(m);
    }
    setDocument(analysisWith(other, 1200));
    EXPECT_EQ(rows(*view), before) << "the rows are kept";
    QStringList names;
    for (QQuickItem* row : rows(*view))
        names << textOf(QmlView::findIn(row, u"voiceRowName"_qs));
    EXPECT_EQ(names, (QStringList{u"Quick start"_qs, u"Loud end"_qs}));
    EXPECT_EQ(textOf(view->find(u"cardNamePill"_qs)->childItems().first()), u"Slow middle"_qs);
    QStringList pins;
    for (QQuickItem* pin : view->shown(u"pinLabel"_qs))
        pins << textOf(pin);
    EXPECT_EQ(pins, (QStringList{u"Quick start"_qs, u"Slow middle"_qs, u"Loud end"_qs}));
    // The new length reaches the strip's axis too: 1200 s is 20:00.
    EXPECT_EQ(textOf(view->find(u"tickEnd"_qs)), u"20:00"_qs);
}

TEST_F(VoiceSection, TheCardStandsWideOrCompactAndClosesToNoMoment) {
    setDocument(analysisWith(testing::moments(6)));
    auto view = show({1040, 1500});
    ASSERT_TRUE(view->root());
    select(*view, 1);
    QQuickItem* card = view->find(u"voiceSectionCard"_qs);
    ASSERT_TRUE(card);
    QQuickItem* you = view->find(u"youSoundedBox"_qs);
    QQuickItem* they = view->find(u"theyHeardBox"_qs);
    EXPECT_GT(they->x(), you->x() + you->width());
    EXPECT_NEAR(you->width(), they->width(), 1);
    EXPECT_EQ(textOf(view->find(u"deliveryArrow"_qs)), u"→"_qs);
    EXPECT_EQ(view->shown(u"cardChip"_qs).size(), 3);
    // Moment 1 of 6 starts at 20 + 1720 / 6 = 306.67 s. The card's window opens 30 s earlier, at
    // 276.67 s, which reads 4:37 to the nearest second.
    EXPECT_EQ(textOf(view->find(u"cardWindowFrom"_qs)), u"4:37"_qs);
    EXPECT_TRUE(view->find(u"cardTry"_qs)->isVisible());
    auto* wave = qobject_cast<WaveformCanvas*>(view->find(u"cardWaveform"_qs));
    ASSERT_TRUE(wave);
    EXPECT_GT(wave->barCount(), 0);
    EXPECT_LE(wave->barCount(), 160);
    QQuickItem* heard = view->find(u"cardHeard"_qs);
    EXPECT_FALSE(view->find(u"cardHeardText"_qs)->isVisible());
    view->click(QmlView::findIn(heard, u"disclosureHeader"_qs));
    EXPECT_TRUE(view->find(u"cardHeardText"_qs)->isVisible());
    view->screenshot(u"voice"_qs, u"card-wide"_qs);

    // Compact is the page's decision and is not worked out from the width in the section, so the
    // test sets both.
    view->root()->setProperty("compact", true);
    view->root()->setWidth(700);
    view->window().resize(700, 1600);
    spin(40);
    // Uses the `you` item found in the wide layout, so the box has to survive the change of
    // layout; the two boxes now stand one above the other.
    EXPECT_GT(view->find(u"theyHeardBox"_qs)->y(), you->y() + you->height());
    EXPECT_EQ(textOf(view->find(u"deliveryArrow"_qs)), u"↓"_qs);
    EXPECT_EQ(view->find(u"voiceRowPlace"_qs)->width(), 120);
    view->screenshot(u"voice"_qs, u"card-compact"_qs);

    // Closing leaves no moment open: every row back, no pin filled, every span faint.
    view->click(view->find(u"cardClose"_qs));
    // An undefined selection would read as 0 here, the same as the first moment. The -1 shows that
    // closing reports an index of its own.
    EXPECT_EQ(view->root()->property("selected").toInt(), -1);
    EXPECT_TRUE(view->shown(u"voiceSectionCard"_qs).isEmpty());
    EXPECT_EQ(rows(*view).size(), 6);
    for (QQuickItem* span : view->shown(u"markerSpan"_qs))
        EXPECT_DOUBLE_EQ(span->opacity(), 0.08);
    for (QQuickItem* label : view->shown(u"pinLabel"_qs))
        EXPECT_NE(label->property("color").value<QColor>(), QColor(Qt::white));
}

// Opening a moment makes room for its card over 0.15 s: the rows below slide down, the card
// fades in; its own disclosure then moves them at once.
TEST_F(VoiceSection, OpeningAMomentSlidesTheRowsBelowIntoPlace) {
    setDocument(analysisWith(testing::moments(3)));
    auto view = show({1040, 1500});
    ASSERT_TRUE(view->root());
    // The moment under the one that opens.
    QQuickItem* below = rows(*view)[1];
    // The row is looked up and measured before anything opens; afterwards the list of rows is one
    // shorter and its indexes have moved.
    const double closedY = below->y();
    // Sets the property directly, because select() would wait until the slide is over and the
    // check that the row has not moved yet could not be made.
    view->root()->setProperty("selected", 0);
    EXPECT_DOUBLE_EQ(below->y(), closedY) << "not at once";
    EXPECT_TRUE(
        view->root()->findChild<QObject*>(u"voiceCardFade"_qs)->property("running").toBool());
    QQuickItem* slot = view->find(u"voiceCardSlot"_qs);
    // Worked out anew at each call, since the slot's height changes as the card opens and again
    // when its disclosure does. The next row belongs 12 px below the slot's lower edge.
    const auto placed = [&] { return slot->y() + slot->height() + 4 + 8; };
    EXPECT_TRUE(waitFor([&] { return std::abs(below->y() - placed()) < 0.01; }));
    EXPECT_GT(below->y(), closedY);
    // Lets the opening animation finish, so that the check below sees only the movement caused by
    // the disclosure.
    spin(200);
    QQuickItem* heard = view->find(u"cardHeard"_qs);
    view->click(QmlView::findIn(heard, u"disclosureHeader"_qs), 0);
    EXPECT_DOUBLE_EQ(below->y(), placed()) << "the card's own growth moves the rows at once";
}

// The first three moments start 10 s apart in a strip of 1000 s, which is under 10 px each, far
// less than a pill's width; the fourth stands clear of them.
TEST_F(VoiceSection, PinsThatWouldOverlapTakeASecondRow) {
    const QJsonArray worked{
        marker(u"Steady"_qs, "for", 100, 110), marker(u"Twelve chars"_qs, "undercut", 110, 150),
        marker(u"Rushed"_qs, "against", 120, 130), marker(u"Calm"_qs, "for", 400, 410)};
    setDocument(analysisWith(worked, 1000));
    auto view = show({1000, 760});
    ASSERT_TRUE(view->root());
    // The second row of pins costs 24 px: the area is 152 high against 128 with one row, and the
    // waveform starts at 68 against 44, as the end of this test checks.
    EXPECT_EQ(view->find(u"pinArea"_qs)->height(), 152);
    EXPECT_EQ(view->find(u"waveformBox"_qs)->y(), 68);
    QList<qreal> rowsOfPins;
    for (QQuickItem* pin : view->shown(u"momentPin"_qs))
        rowsOfPins << pin->y();
    // The second pin moves down a row, and the third returns to the first row, so a run of close
    // pins alternates between the two.
    EXPECT_EQ(rowsOfPins, (QList<qreal>{0, 24, 0, 0}));
    EXPECT_EQ(textOf(view->find(u"tickEnd"_qs)), u"16:40"_qs);

    // A pin opens its moment: its pill filled and white-lettered, its span stronger.
    QQuickItem* pin = view->shown(u"momentPin"_qs).at(3);
    // The pin's pointer is used again after the click, so opening a moment must restyle the
    // existing pin and not make a new one.
    view->click(QmlView::findIn(pin, u"pinPill"_qs));
    EXPECT_EQ(view->root()->property("selected").toInt(), 3);
    EXPECT_EQ(QmlView::findIn(pin, u"pinLabel"_qs)->property("color").value<QColor>(),
              QColor(Qt::white));
    EXPECT_EQ(QmlView::findIn(pin, u"pinPill"_qs)->property("color").value<QColor>(),
              Palette::positive());
    const auto spans = view->shown(u"markerSpan"_qs);
    EXPECT_DOUBLE_EQ(spans.at(3)->opacity(), 0.16);
    EXPECT_DOUBLE_EQ(spans.at(0)->opacity(), 0.08);
    EXPECT_EQ(view->shown(u"voiceSectionCard"_qs).size(), 1);
    select(*view, {});
    view->screenshot(u"voice"_qs, u"strip-two-rows"_qs);

    setDocument(analysisWith(
        QJsonArray{marker(u"Steady"_qs, "for", 100, 110), marker(u"Calm"_qs, "for", 400, 410)},
        1000));
    spin(30);
    EXPECT_EQ(view->find(u"pinArea"_qs)->height(), 128);
    EXPECT_EQ(view->find(u"waveformBox"_qs)->y(), 44);
}

TEST_F(VoiceSection, PlayingAnotherRowOpensItsCardAndTheCardPausesIt) {
    setDocument(analysisWith(testing::moments(6)));
    auto view = show({1000, 1500});
    ASSERT_TRUE(view->root());
    select(*view, 0);
    // Moment 3 of 6 starts at 20 + 3 × 1720 / 6 = 880 s.
    const double at = voice.card(3)[u"at"_qs].toDouble();
    // Moment 0 is open as the card, so the visible row buttons belong to moments 1 to 5 and index
    // 2 is moment 3.
    view->click(view->shown(u"voiceRowPlay"_qs).at(2));  // the fourth moment's row
    EXPECT_EQ(view->root()->property("selected").toInt(), 3);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_NEAR(player.currentTime(), at, 1e-6);
    EXPECT_EQ(playback.momentPlaying(), 3);
    spin(30);
    EXPECT_EQ(textOf(view->find(u"cardPlayLabel"_qs)), u"Pause"_qs);
    view->screenshot(u"voice"_qs, u"card-playing"_qs);
    view->click(view->find(u"cardPlay"_qs));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(textOf(view->find(u"cardPlayLabel"_qs)), u"Play this moment"_qs);
    view->click(view->find(u"cardPlay"_qs));  // the same moment, paused: resumes where it was
    EXPECT_TRUE(player.isPlaying());
    // The fake engine is not advanced in this test, so the position is still the moment's start.
    EXPECT_NEAR(player.currentTime(), at, 1e-6);
}

// The view is shown without loading the player. The buttons are disabled, and a tap on the
// waveform changes neither the playback nor the selection.
TEST_F(VoiceSection, WithoutARecordingNothingPlays) {
    setDocument(analysisWith(testing::moments(3)));
    auto view = show({1000, 1100}, false);
    ASSERT_TRUE(view->root());
    select(*view, 1);
    EXPECT_FALSE(view->find(u"cardPlay"_qs)->isEnabled());
    EXPECT_FALSE(view->shown(u"voiceRowPlay"_qs).first()->isEnabled());
    view->click(view->find(u"waveformBox"_qs));
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(view->root()->property("selected").toInt(), 1);
}

TEST_F(VoiceSection, ThePlayheadMovesOverBarsThatAreNotBuiltAgain) {
    setDocument(analysisWith(testing::moments(12), 7200));
    auto view = show({1000, 700});
    ASSERT_TRUE(view->root());
    auto* canvas = qobject_cast<WaveformCanvas*>(view->find(u"stripWaveform"_qs));
    ASSERT_TRUE(canvas);
    // The 7200 s document carries 14400 levels, and the strip draws them as at most 700 bars.
    EXPECT_GT(canvas->barCount(), 600);
    EXPECT_LE(canvas->barCount(), 700);
    // Taken after the first layout; the same count after the playhead has moved shows that moving
    // it did not rebuild the bars.
    const int builds = canvas->builds();
    QQuickItem* playhead = view->find(u"playhead"_qs);
    playback.playFrom(3600);
    for (int i = 0; i < 5; ++i) {
        fake->advance(60);
        // Waits longer than one tick of the player, so that each advance is picked up before the
        // next one.
        spin(AudioPlayerViewModel::tickMilliseconds + 20);
    }
    // Five advances of 60 s from 3600 s give 3900 s, a little past the middle of the strip. The
    // item's x is 5 px left of the time it marks.
    EXPECT_NEAR(playhead->x() + 5, canvas->width() * 3900 / 7200, 0.5);
    EXPECT_EQ(canvas->builds(), builds);
    view->screenshot(u"voice"_qs, u"strip-two-hours"_qs);
    player.seek(8000);
    spin(30);
    EXPECT_NEAR(playhead->x() + 5, canvas->width(), 0.5);  // past the end: held at the right edge
}

TEST_F(VoiceSection, HostileVoicePartsNeitherCrashNorHoldTheListUp) {
    QJsonArray many;
    for (int i = 0; i < 10000; ++i)
        many.append(marker(QStringLiteral("M%1").arg(i), "undercut", i * 0.5, i * 0.5 + 2));
    // Calls the model directly, since setDocument() would publish the rows at once and hide the
    // gradual filling that is checked below. The moments start 0.5 s apart and last 2 s, so
    // neighbours overlap.
    voice.setAnalysis(analysisWith(many, 7200));  // before the view: the rows fill in with it
    auto view = show({1000, 900});
    ASSERT_TRUE(view->root());
    EXPECT_EQ(textOf(view->find(u"voiceTitle"_qs)), u"10000 moments worth hearing again"_qs);
    // The first of them in the strip and the list, filled in over a few turns; more would hold
    // every frame of the page up.
    EXPECT_TRUE(waitFor([&] { return voice.rowCount() == VoiceMomentsModel::maxShown; }, 60000));
    spin(50);
    EXPECT_EQ(view->shown(u"momentPin"_qs).size(), VoiceMomentsModel::maxShown);
    EXPECT_EQ(textOf(view->find(u"voiceShownNote"_qs)),
              u"Showing the first 120 of 10000 moments."_qs);
    // The last index that has a row, since the list stops at 120.
    select(*view, 119);
    EXPECT_EQ(view->shown(u"voiceSectionCard"_qs).size(), 1);

    // Markup is shown as typed; a long name is cut at the row's slot.
    const QString longName = QString(10000, u'x');
    QJsonObject odd = marker(u"<b>Loud</b>"_qs, "against", 10, 20);
    odd[u"one_liner"_qs] = u"<i>whispered</i>"_qs;
    // The selection is still 119, past the end of this two-moment document; both moments must then
    // appear as plain rows, with no card.
    setDocument(analysisWith(QJsonArray{odd, marker(longName, "for", 30, 40)}, 120));
    spin(30);
    EXPECT_EQ(textOf(view->find(u"voiceRowName"_qs)), u"<b>Loud</b>"_qs);
    EXPECT_EQ(textOf(view->find(u"voiceRowSummary"_qs)), u"<i>whispered</i>"_qs);
    EXPECT_LE(view->shown(u"voiceRowName"_qs).at(1)->width(), 130);

    // A million levels with a frame of 0 still make about 700 bars.
    QJsonObject part{{u"available"_qs, true},
                     {u"frame"_qs, 0},
                     {u"series"_qs, testing::series(1000000)},
                     {u"markers"_qs, QJsonArray{marker(u"One"_qs, "for", 10, 20)}}};
    // This part goes in as it stands, without chapters, a floor or a word on the other side's
    // track, so the view also has to cope with a sparse document.
    setDocument(analysisWithVoice(part, 10000));
    spin(30);
    auto* canvas = qobject_cast<WaveformCanvas*>(view->find(u"stripWaveform"_qs));
    ASSERT_TRUE(canvas);
    EXPECT_GT(canvas->barCount(), 0);
    EXPECT_LE(canvas->barCount(), 700);
    view->screenshot(u"voice"_qs, u"hostile"_qs);
}

}  // namespace
}  // namespace tessarine
