/*
 * Checks the live meeting page at two levels: the models on their own, and the QML page driven by
 * mouse and keyboard input. Tests of a running meeting change AppState, which reaches the models
 * and the page through LiveRecordingForPage, and then read back texts, visibility or signal
 * counts. The models' static functions work on plain lists, so they also serve as the yardstick
 * for model instances that follow a changing transcript. Objects handed over by pointer or
 * reference are declared before their users, so that they outlive them. Where a result arrives
 * through the event loop or an animation, the test spins or waits before it looks.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include "QmlView.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "app/LiveRecordingForPage.h"
#include "design/Palette.h"
#include "foundation/UserDefaults.h"
#include "livemeeting/MeetingPeopleRowModel.h"
#include "livemeeting/RecordingSessionModel.h"
#include "livemeeting/TranscriptSearchModel.h"
#include "livemeeting/WindowOnScreenReader.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "shared/CalendarContext.h"

namespace tessarine::testing {
namespace {

using Speaker = TranscriptSegment::Speaker;
using Model = RecordingSessionModel;

// The counter runs on across tests, so ids are unique but depend on which tests ran before. A test
// that compares ids has to write its lines out by hand, as the transcript search test does.
LiveTranscriptLine line(Speaker speaker, QString text, bool tentative = false) {
    static int n = 0;
    return {QString::number(n++), speaker, std::move(text), 0, tentative, 0};
}

// A count of 0 gives the empty string, so the zero case below still has lines of mine, just
// without words.
QString words(int count) {
    QStringList w(count, QStringLiteral("word"));
    return w.join(QStringLiteral("  "));  // doubled spaces leave empty pieces, which do not count
}

TEST(RecordingSessionSpeaking, WordsAtOneHundredFiftyAMinute) {
    struct Case {
        int words;
        QString shown;
    };
    // At 150 words a minute a word takes 0.4 seconds, and both units round down. 149 words are
    // 59.6 seconds and read "59s"; 299 words are 119.6 seconds and still read "1 min"; 500 words
    // are 200 seconds and read "3 min". From one minute on the seconds are no longer shown.
    const Case cases[] = {{0, "0s"},      {105, "42s"},   {149, "59s"},  {150, "1 min"},
                          {299, "1 min"}, {300, "2 min"}, {500, "3 min"}};
    // An odd count splits unevenly without losing a word: 105 becomes 52 final and 53 tentative.
    // If the other side's 77 words were counted too, that case would reach 72.8 seconds and read
    // "1 min" instead of "42s".
    for (const Case& c : cases) {
        // Split over a final and a tentative line; the other side's words never count.
        const QList<LiveTranscriptLine> lines = {
            line(Speaker::Me, words(c.words / 2)), line(Speaker::Them, words(77)),
            line(Speaker::Me, words(c.words - c.words / 2), true)};
        EXPECT_EQ(Model::speakingText(Model::speakingSeconds(lines, Speaker::Me)), c.shown)
            << c.words;
    }
    // Cut at spaces, the text leaves three pieces that are not empty: the line break alone, "a\tb"
    // and "c". The line break counts as a word, and the tab does not split one, so the result is 3
    // / 2.5 = 1.2 seconds.
    EXPECT_DOUBLE_EQ(Model::speakingSeconds({line(Speaker::Me, u" \n a\tb  c "_qs)}, Speaker::Me),
                     3 / 2.5)
        << "only the space separates words";
    // Without a start time there is no date to write, so the text falls back to a word.
    EXPECT_EQ(Model::dateText(std::nullopt), u"Today"_qs);
}

// Members are built in this order and destroyed in reverse. The data root is in place before the
// state is created, and the model, which holds a pointer to the recording, goes before the
// recording and the state behind it.
class RecordingSession : public ::testing::Test {
protected:
    TempDataRoot root;
    AppState state;
    LiveRecordingForPage recording{state};
    Model model;
    // Together these settings meet each condition for the brief pane, so a test can take away one
    // at a time and see that one alone hide it. Nothing is stored about the brief's visibility,
    // which counts as visible.
    void SetUp() override {
        model.setRecording(&recording);
        model.setOfferedWidth(1200);
        model.setBriefAvailable(true);
        state.setRecording(true);
    }
};

TEST_F(RecordingSession, TheBriefPaneFollowsWidthModeSelectionWindowAndBrief) {
    // The spy starts after SetUp, with the pane already on screen, so the first change it records
    // is a disappearance.
    QSignalSpy onScreen(&model, &Model::briefPaneOnScreenChanged);
    EXPECT_TRUE(model.briefPaneOnScreen());
    model.setOfferedWidth(959);
    EXPECT_FALSE(model.showsBriefPane());
    model.setOfferedWidth(960);
    EXPECT_TRUE(model.showsBriefPane()) << "960 itself shows the pane";
    // An assertion rather than an expectation, because the next two lines index into the recorded
    // signals.
    ASSERT_EQ(onScreen.size(), 2);
    EXPECT_FALSE(onScreen[0][0].toBool());
    EXPECT_TRUE(onScreen[1][0].toBool());

    model.setSelectedPage(false);  // another page of the window
    // The two answers part here: showsBriefPane is about whether the page has the pane in its
    // layout, while briefPaneOnScreen also needs the page selected and the window on screen.
    EXPECT_TRUE(model.showsBriefPane());
    EXPECT_FALSE(model.briefPaneOnScreen());
    model.setSelectedPage(true);
    model.setWindowOnScreen(false);  // minimised
    EXPECT_FALSE(model.briefPaneOnScreen());
    model.setWindowOnScreen(true);

    model.setBriefAvailable(false);  // private mode, whatever the setting says
    // briefVisible is the user's own choice and must survive a spell in which no brief is
    // available; otherwise the pane would not return afterwards.
    EXPECT_TRUE(model.briefVisible());
    EXPECT_FALSE(model.showsBriefPane());
    model.setBriefAvailable(true);

    // After the stop the pane stays only with a brief.
    state.setRecording(false);
    EXPECT_FALSE(model.showsBriefPane());
    model.setHasBrief(true);
    EXPECT_TRUE(model.showsBriefPane());
    // Five conditions were each broken and met again: width, page, window, availability and
    // recording. That makes ten signals, alternating false and true. A repeated signal for an
    // unchanged value would put two equal letters side by side.
    QString seen;
    for (const auto& args : onScreen)
        seen += args[0].toBool() ? u'T' : u'F';
    EXPECT_EQ(seen, u"FTFTFTFTFT"_qs) << "each change of what is on screen, once";
}

TEST_F(RecordingSession, HidingTheBriefIsKeptForTheNextLaunch) {
    // The key has to be absent at first, or the value found below could be a leftover rather than
    // the result of the call.
    EXPECT_FALSE(UserDefaults::standard().contains(Model::briefVisibleKey));
    model.setBriefVisible(false);
    EXPECT_FALSE(model.showsBriefPane());
    EXPECT_EQ(UserDefaults::standard().value(Model::briefVisibleKey), QVariant(false));
    // A second model stands in for the next launch. It gets no recording and no width, so the
    // stored value is the one thing that can make its answer false.
    Model next;
    EXPECT_FALSE(next.briefVisible());
}

TEST_F(RecordingSession, CardsOpenAndCloseAsTheTogglesSay) {
    EXPECT_EQ(model.cardName(), QString());
    model.toggleTranscript();
    EXPECT_EQ(model.cardName(), u"transcript"_qs);
    model.toggleTranscript();
    EXPECT_EQ(model.cardName(), QString());
    model.openAsk();
    EXPECT_EQ(model.cardName(), u"ask"_qs);
    // The toggle closes the card only if the transcript is the one open. From the ask card it
    // switches over, without passing through a state with no card.
    model.toggleTranscript();  // the transcript replaces the ask card
    EXPECT_EQ(model.cardName(), u"transcript"_qs);
    state.setRecording(false);
    EXPECT_EQ(model.cardName(), u"transcript"_qs) << "stopping keeps the card";
    model.closeCard();
    EXPECT_EQ(model.cardName(), QString());
}

// There are two sources for the stage: the state's status message while a meeting is processing,
// and the pipeline's preparing stage after that. The status is matched by its text, so rewording a
// message in the app needs the same change here.
TEST_F(RecordingSession, TheStageTextFollowsThePipeline) {
    state.setRecording(false);
    state.setProcessingMeeting(true);
    EXPECT_TRUE(model.showsProcessingChip());
    const std::pair<QString, QString> cases[] = {
        {u"Stopping recording…"_qs, u"Transcribing…"_qs},
        {u"Finalizing audio…"_qs, u"Saving the recording…"_qs},
        {u"Saving meeting…"_qs, u"Saving the meeting…"_qs}};
    for (const auto& [status, shown] : cases) {
        state.setStatusMessage(status);
        EXPECT_EQ(model.processingStageText(), shown) << status.toStdString();
    }
    // Once saved, the stage of the meeting being analysed; only while no meeting is processing.
    const QUuid id = QUuid::createUuid();
    state.pipeline().setAnalyzingAfterSave(id);
    state.pipeline().setPreparingStage(id, u"Building your coaching"_qs);
    // The pipeline already has a stage for this meeting, but processing is still on, so the last
    // status message wins.
    EXPECT_EQ(model.processingStageText(), u"Saving the meeting…"_qs);
    state.setProcessingMeeting(false);
    // The pipeline's stage is stored without an ellipsis, and the model adds it for display.
    EXPECT_EQ(model.processingStageText(), u"Building your coaching…"_qs);
    EXPECT_TRUE(model.showsProcessingChip());
    // A new recording hides the chip even though the earlier meeting is still marked as being
    // analysed.
    state.setRecording(true);
    EXPECT_FALSE(model.showsProcessingChip());
}

TEST(WindowOnScreen, FollowsShowHideMinimiseCloseAndTheWindowItSitsIn) {
    // Declared before the reader, so the reader is destroyed first and does not outlive the window
    // it watches.
    QQuickWindow first, second;
    first.resize(200, 100);
    second.resize(200, 100);
    first.show();
    second.show();
    // Showing a window completes through the event loop. Attaching the reader earlier could add a
    // change of its own and upset the signal counts.
    ASSERT_TRUE(waitFor([&] { return first.isExposed() && second.isExposed(); }));
    WindowOnScreenReader reader;
    QSignalSpy writes(&reader, &WindowOnScreenReader::onScreenChanged);
    // The reader finds its window through its place in the item tree, so setting the parent is all
    // it takes to attach it.
    reader.setParentItem(first.contentItem());
    EXPECT_TRUE(reader.onScreen());
    EXPECT_EQ(writes.size(), 0) << "already visible: nothing written";

    first.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(reader.onScreen());
    first.setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(reader.onScreen());
    first.hide();
    EXPECT_FALSE(reader.onScreen());
    first.show();
    ASSERT_TRUE(waitFor([&] { return reader.onScreen(); }));
    // One signal each for minimising, restoring, hiding and showing again.
    EXPECT_EQ(writes.size(), 4);

    // Moved into the second window: the first no longer counts.
    reader.setParentItem(second.contentItem());
    // If the reader still listened to its former window, this would turn it off although the
    // second window is showing.
    first.hide();
    EXPECT_TRUE(reader.onScreen());
    second.close();  // still visible while the close arrives
    EXPECT_FALSE(reader.onScreen());

    reader.setParentItem(nullptr);
    // The reader was left at false by the close. Setting it to true first makes it visible if
    // attaching to nothing wrote a value.
    reader.setOnScreen(true);
    reader.attach(nullptr);
    EXPECT_TRUE(reader.onScreen()) << "no window held and none given: nothing to do";
}

TEST_F(RecordingSession, ThePageShowsChipsNotesAndItsCards) {
    // The 150 words of mine are one minute exactly, which the chip's text is checked against
    // below. The two lines are also the two transcript bubbles expected later.
    state.setLiveTranscript(
        {line(Speaker::Me, words(150)), line(Speaker::Them, u"<b>hello</b> there"_qs)});
    // The page gets the recording and the people store, not the fixture's model, so it is tested
    // through AppState alone. The recording is passed as a plain QObject pointer and stays owned
    // by the fixture, which outlives this local view.
    QmlView view({QUrl(u"qrc:/qt/qml/Tessarine/livemeeting/qml/RecordingSessionView.qml"_qs),
                  {},
                  {{u"recording"_qs, QVariant::fromValue<QObject*>(&recording)},
                   {u"peopleStore"_qs, QVariant::fromValue(state.peopleStorePointer())}}},
                 {1000, 760});
    ASSERT_TRUE(view.root());
    spin(30);
    EXPECT_TRUE(view.find(u"youChip"_qs)->isVisible());
    EXPECT_EQ(QmlView::findIn(view.find(u"youChip"_qs), u"speakingTime"_qs)->property("text"),
              u"1 min"_qs);
    EXPECT_TRUE(view.find(u"themChip"_qs)->isVisible());
    EXPECT_FALSE(view.find(u"processingChip"_qs)->isVisible());
    EXPECT_EQ(view.find(u"dateChipText"_qs)->property("text"), u"Today"_qs);
    EXPECT_FALSE(view.find(u"appChip"_qs)->isVisible());

    QQuickItem* placeholder = view.find(u"notesPlaceholder"_qs);
    EXPECT_TRUE(placeholder->isVisible());
    // Typing is checked at both ends: the placeholder goes, and the text has reached the shared
    // state rather than just the editor.
    view.type(view.find(u"notesEditor"_qs), u"A"_qs);
    EXPECT_FALSE(placeholder->isVisible());
    EXPECT_EQ(state.meetingNotes(), u"A"_qs);
    view.type(view.find(u"titleField"_qs), u"Weekly"_qs);
    EXPECT_EQ(state.liveMeetingTitle(), u"Weekly"_qs);
    view.screenshot(u"livemeeting"_qs, u"page-recording"_qs);
    // The transcript toggle's chevron at 11 bold; the controls cast their shadow 4 points down,
    // blurred over 10.
    QQuickItem* chevron =
        view.find(u"transcriptToggle"_qs)->property("contentItem").value<QQuickItem*>();
    EXPECT_EQ(chevron->property("size").toInt(), 11);
    EXPECT_EQ(chevron->property("font").value<QFont>().weight(), QFont::Bold);
    for (const char* name : {"controlCapsule", "askEntry"}) {
        QQuickItem* shadow =
            QmlView::findIn(view.find(QString::fromUtf8(name)), u"capsuleShadow"_qs);
        ASSERT_NE(shadow, nullptr) << name;
        EXPECT_EQ(shadow->y(), 4) << name;
        EXPECT_EQ(shadow->property("blur").toDouble(), 10) << name;
    }
    // The "People" label's symbol is set like its text: 12 semibold, ink muted.
    QQuickItem* people = view.find(u"peopleLabelSymbol"_qs);
    EXPECT_EQ(people->property("size").toInt(), 12);
    EXPECT_EQ(people->property("color").value<QColor>().name(), design::Palette::inkMuted().name());

    view.click(view.find(u"askEntry"_qs));
    EXPECT_TRUE(view.find(u"controlRow"_qs)->isVisible()) << "the controls stay over the ask card";
    // The click lands on the toggle while the ask card is open, which only works because the
    // controls stay above that card. The transcript card then takes their place, so it has to be
    // closed by its own button.
    view.click(view.find(u"transcriptToggle"_qs));
    EXPECT_FALSE(view.find(u"controlRow"_qs)->isVisible());
    ASSERT_TRUE(waitFor([&] { return view.shown(u"transcriptBubble"_qs).size() == 2; }));
    spin(350);  // past the card's rise
    // The floating card's shadow: blurred over 18 points, 6 down.
    QQuickItem* cardShadow =
        QmlView::findIn(view.find(u"liveTranscriptCard"_qs), u"floatingCardShadow"_qs);
    ASSERT_NE(cardShadow, nullptr);
    EXPECT_EQ(cardShadow->y(), 6);
    EXPECT_EQ(cardShadow->property("blur").toDouble(), 18);
    view.screenshot(u"livemeeting"_qs, u"page-transcript"_qs);
    view.click(view.find(u"cardCloseButton"_qs), 0);
    EXPECT_TRUE(view.find(u"controlRow"_qs)->isVisible());
    // The transcript card sinks away before it is gone, as the transcript card to the last.
    EXPECT_TRUE(view.find(u"cardSlot"_qs)->isVisible()) << "still closing";
    EXPECT_EQ(view.shown(u"transcriptBubble"_qs).size(), 2u);
    // The slot is checked right after the click, without a spin, to catch it while closing; here
    // the test waits for the end of that animation.
    EXPECT_TRUE(waitFor([&] { return !view.find(u"cardSlot"_qs)->isVisible(); }));

    // This is the order of a real stop as the page sees it: recording ends, processing begins,
    // then the status names the stage.
    state.setRecording(false);
    state.setProcessingMeeting(true);
    state.setStatusMessage(u"Finalizing audio…"_qs);
    spin(20);
    EXPECT_TRUE(view.find(u"processingChip"_qs)->isVisible());
    EXPECT_EQ(view.find(u"capsuleStageText"_qs)->property("text"), u"Saving the recording…"_qs);
    EXPECT_FALSE(view.find(u"stopButton"_qs)->isVisible());
    view.screenshot(u"livemeeting"_qs, u"page-finishing"_qs);
}

// The page's buttons explain themselves in the application's own tooltip: the brand sans on a
// rounded panel, as the meeting page's, not the controls style's square box.
TEST_F(RecordingSession, ItsTooltipsAreTheApplicationsOwn) {
    QmlView view({QUrl(u"qrc:/qt/qml/Tessarine/livemeeting/qml/RecordingSessionView.qml"_qs),
                  {},
                  {{u"recording"_qs, QVariant::fromValue<QObject*>(&recording)},
                   {u"peopleStore"_qs, QVariant::fromValue(state.peopleStorePointer())}}},
                 {1000, 760});
    ASSERT_TRUE(view.root());
    spin(30);
    // The tooltip on show: a popup's item in the window's overlay.
    const auto shownTip = [&]() -> QQuickItem* {
        // A lambda cannot call itself by name, so the walk is held in a std::function that it
        // captures by reference. It goes depth first and returns the first visible match, or null
        // if no tooltip is showing.
        std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
            if (item->isVisible() &&
                QByteArray(item->metaObject()->className()).contains("PopupItem"))
                return item;
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* found = walk(child))
                    return found;
            return nullptr;
        };
        return walk(view.window().contentItem());
    };
    const struct {
        const char* button;
        QString text;
    } cases[] = {{"transcriptToggle", u"Show the transcript"_qs},
                 {"stopButton", u"Stop recording"_qs}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        QQuickItem* button = view.find(QString::fromUtf8(c.button));
        ASSERT_TRUE(button && button->isVisible());
        // The pointer goes to the centre as measured now. A button still moving with the layout
        // could slide away from under it, and no tooltip would come up.
        ASSERT_TRUE(QmlView::waitUntilStill(button));
        view.move(QmlView::centerOf(button));
        QQuickItem* tip = nullptr;
        // The lambda stores what it finds in tip on each try, so after the wait tip is the item
        // that ended it.
        ASSERT_TRUE(waitFor([&] { return (tip = shownTip()) != nullptr; }, 3000));
        QQuickItem* label = nullptr;
        QQuickItem* panel = nullptr;
        // The parts of the tooltip are told apart by what they offer: the label is the child with
        // the expected text, the panel another child with a radius property. A wrong text
        // therefore shows up as a missing label.
        for (QQuickItem* child : tip->childItems()) {
            if (child->property("text").toString() == c.text)
                label = child;
            else if (child->metaObject()->indexOfProperty("radius") >= 0)
                panel = child;
        }
        ASSERT_TRUE(label) << "no tooltip reading " << c.text.toStdString();
        EXPECT_EQ(label->property("font").value<QFont>().family().toStdString(), "Source Sans 3");
        ASSERT_TRUE(panel);
        EXPECT_GT(panel->property("radius").toReal(), 0) << "rounded";
        view.screenshot(u"livemeeting"_qs, u"tooltip-"_qs + QString::fromUtf8(c.button));
        // The pointer leaves and the tooltip must be gone before the next round, or the search
        // would find this button's tooltip again.
        view.move(QPointF(5, 5));
        EXPECT_TRUE(waitFor([&] { return shownTip() == nullptr; }, 3000));
    }
}

DetectedPerson person(QString id, QString name, QStringList aliases = {}) {
    DetectedPerson p;
    p.id = std::move(id);
    p.displayName = std::move(name);
    p.aliases = std::move(aliases);
    return p;
}

TEST(MeetingPeopleRow, InvitedThenAddedEachOnce) {
    using Row = MeetingPeopleRowModel;
    // Ana can be reached by two addresses, her id and an alias, which is what makes the duplicates
    // below possible.
    const QList<DetectedPerson> known = {person(u"ana@x.io"_qs, u"Ana"_qs, {u"ana.l@corp.io"_qs}),
                                         person(u"bo@x.io"_qs, u"Bo"_qs),
                                         person(u"cy@x.io"_qs, u"Cy"_qs)};
    const QStringList invited = {u"Ana <ANA@x.io>"_qs, u"team@x.io"_qs,
                                 u"\"Lee, Ana\" <ana.l@corp.io>"_qs, u"<>"_qs, u"Bo <bo@x.io>"_qs};
    EXPECT_EQ(Row::calendarAttendees(invited, {u"Bo <bo@x.io>"_qs, u"bo@x.io"_qs}).size(), 4)
        << "only the exact text is left out";

    // Ana is invited and added by hand: one chip, as invited. Cy is added in capitals; an address
    // of nobody known shows nothing; a group mailbox and "<>" match no one.
    const auto row = Row::meetingPeople(
        Row::calendarAttendees(invited, {u"Bo <bo@x.io>"_qs}),
        {u"ana@x.io"_qs, u"CY@X.IO"_qs, u"nobody@x.io"_qs, u"cy@x.io"_qs}, known);
    // The first and third invitations both lead to Ana, the first despite its capitals, and adding
    // her by hand brings nothing new. Bo's text was left out, so he has no chip. Cy was added
    // twice in different letter case and appears once, after the invited.
    ASSERT_EQ(row.size(), 2);
    EXPECT_EQ(row[0].person.id, u"ana@x.io"_qs);
    EXPECT_TRUE(row[0].fromCalendar);
    EXPECT_EQ(row[1].person.id, u"cy@x.io"_qs);
    EXPECT_FALSE(row[1].fromCalendar);

    // Both invitation texts of Ana lead to her, so removing her marks both.
    EXPECT_EQ(Row::attendeeTextsOf(known[0], invited), (QStringList{invited[0], invited[2]}));
}

TEST(MeetingPeopleRow, RemovingAndAddingChangeTheSharedLists) {
    TempDataRoot root;
    AppState state;
    LiveRecordingForPage recording{state};
    state.setLiveCalendarContext(
        CalendarContext(u"e"_qs, u"Sync"_qs, {u"Ana <ana@x.io>"_qs}, std::nullopt, std::nullopt));
    MeetingPeopleRowModel row;
    row.setRecording(&recording);
    // Set up after the recording is attached, so that attaching does not count among the changes.
    QSignalSpy changed(&row, &MeetingPeopleRowModel::changed);

    row.add(u"Cy <CY@x.io>"_qs);
    EXPECT_EQ(state.liveManualPersonEmails(), QStringList{u"cy@x.io"_qs}) << "kept as the address";
    row.add(u"cy@X.io"_qs);
    row.add(u"Cy"_qs);  // no address: nothing
    EXPECT_EQ(state.liveManualPersonEmails(), QStringList{u"cy@x.io"_qs});
    // Writing the list directly gets both spellings of Cy in, which add would have prevented.
    state.setLiveManualPersonEmails({u"cy@x.io"_qs, u"bo@x.io"_qs, u"CY@X.IO"_qs});
    row.remove(u"cy@x.io"_qs, false);
    EXPECT_EQ(state.liveManualPersonEmails(), QStringList{u"bo@x.io"_qs})
        << "every letter case goes";
    // The first add, the direct write and the removal each change the list. The count is a lower
    // bound, so further signals are allowed.
    EXPECT_GE(changed.size(), 3);
    EXPECT_TRUE(row.isPresent()) << "real people data: shown even when empty";
}

// The date chip writes the recording's day in the abbreviated style of the user's locale, in the
// locale's own order, as the other pages do: "Dec 29, 2026", "29 Dec 2026". At the page's
// default width and in a 716-pixel window.
TEST_F(RecordingSession, TheDateChipWritesTheAbbreviatedDateOfTheLocale) {
    const QDateTime start(QDate(2026, 12, 29), QTime(18, 57, 32));
    state.setRecordingStartTime(start);
    struct Case {
        QLocale locale;
        const char* text;
    } cases[] = {{QLocale(QLocale::English, QLocale::UnitedStates), "Dec 29, 2026"},
                 {QLocale(QLocale::English, QLocale::UnitedKingdom), "29 Dec 2026"}};
    // The default locale belongs to the whole process. The guard copies the present one and puts
    // it back however the test ends, including the early return of a failed assertion.
    const auto restore = qScopeGuard([before = QLocale()] { QLocale::setDefault(before); });
    for (const Case& c : cases) {
        // The locale is set before the view is made, so the page writes its date under it from the
        // start.
        QLocale::setDefault(c.locale);
        EXPECT_EQ(Model::dateText(start), QString::fromUtf8(c.text));
        for (const int width : {1000, 716}) {
            SCOPED_TRACE(width);
            QmlView view(
                {QUrl(u"qrc:/qt/qml/Tessarine/livemeeting/qml/RecordingSessionView.qml"_qs),
                 {},
                 {{u"recording"_qs, QVariant::fromValue<QObject*>(&recording)},
                  {u"peopleStore"_qs, QVariant::fromValue(state.peopleStorePointer())}}},
                {width, 760});
            ASSERT_TRUE(view.root());
            spin(30);
            EXPECT_EQ(view.find(u"dateChipText"_qs)->property("text").toString(),
                      QString::fromUtf8(c.text));
            // Both locales are checked at both widths, but only the American one is pictured,
            // which keeps the two file names from being written twice.
            if (c.locale.territory() == QLocale::UnitedStates)
                view.screenshot(u"livemeeting"_qs,
                                width == 1000 ? u"date-chip"_qs : u"date-chip-716"_qs);
        }
    }
}

// The row is one line: the label, the chips and the picker from the leading edge, then free
// space. At the page's default width and in a 716-pixel window, where the chips give up width
// (their names cut) rather than wrap under the label.
TEST_F(RecordingSession, ThePeopleRowIsOneLineEndingInFreeSpace) {
    // Not signed in, the store shows the demo persons; the invited ones get chips.
    state.peopleStore().refresh();
    // Refreshing finishes later, and reading the people before that could give an empty list.
    ASSERT_TRUE(waitFor([&] { return state.peopleStore().isShowingDemoData(); }));
    QStringList invited;
    for (const DetectedPerson& p : state.peopleStore().people())
        invited.append(p.displayName + u" <"_qs + p.id + u'>');
    // With fewer persons the narrow window might have room for full chips, and giving up width
    // would go untested.
    ASSERT_GE(invited.size(), 3);
    state.setLiveCalendarContext(
        CalendarContext(u"e"_qs, u"Sync"_qs, invited, std::nullopt, std::nullopt));
    for (const int width : {1000, 716}) {
        SCOPED_TRACE(width);
        QmlView view({QUrl(u"qrc:/qt/qml/Tessarine/livemeeting/qml/RecordingSessionView.qml"_qs),
                      {},
                      {{u"recording"_qs, QVariant::fromValue<QObject*>(&recording)},
                       {u"peopleStore"_qs, QVariant::fromValue(state.peopleStorePointer())}}},
                     {width, 760});
        ASSERT_TRUE(view.root());
        // The main column eases to its width over 200 ms.
        spin(300);
        QQuickItem* row = view.find(u"peopleRow"_qs);
        ASSERT_TRUE(row && row->isVisible());
        const QList<QQuickItem*> chips = view.shown(u"personChip"_qs);
        // Each invited person must have a visible chip; one dropped for lack of room fails here.
        ASSERT_EQ(chips.size(), invited.size());
        // The height is that of a single line, so a chip wrapped onto a second one would exceed
        // it.
        EXPECT_NEAR(row->height(), 26, 0.5);
        // The items are listed in their order from the leading edge, with the free space last. The
        // helper returns those that break the line, so an empty list is the pass.
        QList<QQuickItem*> line{view.find(u"peopleLabel"_qs)};
        line += chips;
        line.append(view.find(u"peopleRowSpacer"_qs));
        EXPECT_EQ(QmlView::offTheLine(row, line, 8), QStringList());
        view.screenshot(u"livemeeting"_qs, width == 1000 ? u"people-row"_qs : u"people-row-716"_qs);
    }
}

TEST(TranscriptSearch, MatchesStepWrapAndCopy) {
    using Search = TranscriptSearchModel;
    TempDataRoot root;
    AppState state;
    LiveRecordingForPage recording{state};
    const QList<LiveTranscriptLine> lines = {
        {u"Me-0"_qs, Speaker::Me, u"The budget is tight"_qs, 0, false, 0},
        {u"Them-0"_qs, Speaker::Them, u"Budgets (2025) [draft] 👩‍👩‍👧 e\u0301"_qs, 1,
         true, 0},
        {u"Them-1"_qs, Speaker::Them, u"no"_qs, 2, false, 0},
        {u"Me-1"_qs, Speaker::Me, QString(), 3, false, 0},
        {u"Them-2"_qs, Speaker::Them, u"BUDGET\r\nline"_qs, 4, false, 0},
    };
    struct Case {
        QString query;
        QStringList ids;
    };
    // A query is plain text: ".*" finds nothing, where a pattern would match each line. A
    // combining accent is found on its own, without the letter that carries it. A query of blanks
    // matches nothing rather than each line with a space.
    const Case cases[] = {{u"BUDGET"_qs, {u"Me-0"_qs, u"Them-0"_qs, u"Them-2"_qs}},
                          {u"   "_qs, {}},
                          {u" (2025) [d"_qs, {u"Them-0"_qs}},  // no pattern characters
                          {u".*"_qs, {}},
                          {u"\u0301"_qs, {u"Them-0"_qs}},
                          {u"\r\nl"_qs, {u"Them-2"_qs}}};
    for (const Case& c : cases)
        EXPECT_EQ(Search::matchingIds(lines, c.query), c.ids) << c.query.toStdString();
    // My own lines carry no label, not even at the start of a run, as the last of these checks
    // shows. The empty line of mine at index 3 still ends the run before it.
    EXPECT_EQ(Search::label(lines, 1), u"Them"_qs);
    EXPECT_EQ(Search::label(lines, 2), QString()) << "only the first of a run";
    EXPECT_EQ(Search::label(lines, 4), u"Them"_qs) << "a line of mine between starts a new run";
    EXPECT_EQ(Search::label(lines, 0), QString());

    state.setLiveTranscript(lines);
    Search search;
    search.setRecording(&recording);
    search.step(1);  // nothing to step through
    EXPECT_EQ(search.matchIndex(), 0);
    // Three lines match: Me-0, Them-0 and Them-2. The index starts at 0, so two steps reach
    // Them-2, and a third wraps to Me-0.
    search.setQuery(u"budget"_qs);
    search.step(1);
    search.step(1);
    EXPECT_EQ(search.currentId(), u"Them-2"_qs);
    search.step(1);
    EXPECT_EQ(search.currentId(), u"Me-0"_qs) << "from the last to the first";
    search.step(-1);
    EXPECT_EQ(search.currentId(), u"Them-2"_qs) << "and back";
    // Only Them-0 has the longer word. The index stood at 2, past the end of the new list, so it
    // has to be reset.
    search.setQuery(u"budgets"_qs);
    EXPECT_EQ(search.matchIndex(), 0) << "an edit starts at the first match";

    search.copyTranscript();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), state.liveTranscriptText());
    EXPECT_TRUE(
        QGuiApplication::clipboard()->text().startsWith(u"Me: The budget is tight\nThem: "_qs));
}

// Both keep what they worked out per line between changes; after any edit they must agree with
// working the whole transcript out again.
TEST_F(RecordingSession, SpeakingTimesAndMatchesFollowEveryEdit) {
    TranscriptSearchModel search;
    search.setRecording(&recording);
    // The query is set before any transcript, so from here on the matches can change only by
    // following the transcript.
    search.setQuery(u"budget"_qs);
    QList<LiveTranscriptLine> lines = {line(Speaker::Me, words(20) + u" budget"_qs),
                                       line(Speaker::Them, u"The BUDGET "_qs + words(12)),
                                       line(Speaker::Me, words(9), true)};
    // Each edit works on what the one before it left, so their order matters: index 3 exists only
    // because the first edit appended a line. In "The BUDGET" index 4 is the B, and the third edit
    // makes it "The NUDGET". The length stays the same there, so comparing lengths would miss the
    // change.
    const std::function<void()> edits[] = {
        [&] { lines.append(line(Speaker::Them, u"no match "_qs + words(30))); },
        [&] { lines[2].text += u" budget "_qs + words(4); },  // the tentative line grows
        [&] { lines[1].text[4] = u'N'; },  // changed in place, same length: a match goes
        [&] { lines[1].text = u"nothing here"_qs; },
        [&] { lines[3].text.replace(u"match"_qs, u"Budgt"_qs); },   // still no match
        [&] { lines[3].text.replace(u"Budgt"_qs, u"Budget"_qs); },  // and now one
        [&] { lines.insert(0, line(Speaker::Them, words(15))); },   // every later row moves
        [&] { lines[0].speaker = Speaker::Me; },                    // same text, other side
        [&] { lines.removeLast(); },
        [&] { lines.clear(); },
        [&] { lines = {line(Speaker::Me, u"budget "_qs + words(3))}; },
    };
    // Counts the edits from 0, so a failure message names the one after which the kept values went
    // wrong.
    int step = 0;
    for (const auto& edit : edits) {
        edit();
        state.setLiveTranscript(lines);
        EXPECT_EQ(model.meSpeakingText(),
                  Model::speakingText(Model::speakingSeconds(lines, Speaker::Me)))
            << step;
        EXPECT_EQ(model.themSpeakingText(),
                  Model::speakingText(Model::speakingSeconds(lines, Speaker::Them)))
            << step;
        EXPECT_EQ(search.matches(), TranscriptSearchModel::matchingIds(lines, search.query()))
            << step;
        ++step;
    }
    // After the last edit a single line is left, and it has the word. This makes sure the
    // comparisons above did not pass on empty lists alone.
    EXPECT_EQ(search.matches().size(), 1);
}

}  // namespace
}  // namespace tessarine::testing
