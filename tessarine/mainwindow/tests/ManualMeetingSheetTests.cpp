/*
 * Checks how a pasted transcript becomes a saved meeting: two tests on the text helpers alone,
 * then a fixture that loads the QML sheet over a real AppState and a local backend. A test fills
 * the fields, calls save() on the sheet's model or clicks Import, and waits for the sheet's done
 * signal, for a meetingCreated notification or for saving to stop. It then compares the footer
 * texts, the store, the backend's table and the requests the backend received. Summary and
 * insights go on after the sheet has closed, so the fixture remembers each announced meeting and
 * waits for that work before taking the state down.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include "AnalysisFunctions.h"
#include "QmlView.h"
#include "RecordingFunctions.h"
#include "RestStore.h"
#include "SignedInFixture.h"
#include "app/AppState.h"
#include "app/AppStateForMainWindow.h"
#include "app/MainWindowServices.h"
#include "app/StoresForMainWindow.h"
#include "foundation/NotificationHub.h"
#include "mainwindow/MainViewModel.h"
#include "mainwindow/ManualMeetingSheetModel.h"
#include "shared/MeetingValues.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

TEST(PastedTranscript, AttendeesAreSplitTrimmedAndKeptAsTyped) {
    const struct {
        QString text;
        QStringList expected;
    } cases[] = {
        {u""_qs, {}},
        {u" , ,\n ,, \n"_qs, {}},
        {u"Ana@X.com, bob@y.com"_qs, {u"Ana@X.com"_qs, u"bob@y.com"_qs}},
        {u"  a@x.com\nA@x.com,a@x.com , not an address "_qs,
         {u"a@x.com"_qs, u"A@x.com"_qs, u"a@x.com"_qs, u"not an address"_qs}},
        {u",\tלאה@דוגמה.ישראל\t,"_qs, {u"לאה@דוגמה.ישראל"_qs}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PastedTranscript::attendeeEmails(c.text), c.expected) << c.text.toStdString();
}

// The estimate is 150 words a minute with a floor of 60 seconds: 150 words give exactly 60, 151
// give 151 / 150 * 60 = 60.4, and 300 give 120. Even a text without words gets 60.
TEST(PastedTranscript, DurationIsAMinuteAtLeastAndThenFollowsTheWords) {
    // Joins n words with the given gap and puts white space at both ends, so a count that took
    // empty pieces for words would come out too high. The gaps cover runs of mixed white space, a
    // no-break space and a tab.
    const auto words = [](int n, const QString& gap) {
        QStringList w(n, u"word"_qs);
        return u"\n"_qs + w.join(gap) + u"  \t"_qs;
    };
    const struct {
        QString text;
        qsizetype words;
        double seconds;
    } cases[] = {
        {u"   \n\t "_qs, 0, 60},
        {words(1, u" "_qs), 1, 60},
        {words(150, u" \n\n  "_qs), 150, 60},
        {words(151, u"\u00a0"_qs), 151, 60.4},
        {words(300, u"\t"_qs), 300, 120},
        {u"مرحبا بكم في الاجتماع"_qs, 4, 60},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PastedTranscript::wordCount(c.text), c.words);
        // The duration is computed from the counted words rather than from the expected number,
        // the same chain a saved meeting's duration is compared with further down.
        EXPECT_DOUBLE_EQ(PastedTranscript::estimatedDuration(PastedTranscript::wordCount(c.text)),
                         c.seconds);
    }
}

// The sheet as the meetings list presents it, over the shared state and its store, signed in to
// the stand-in with its title, summary and insights functions.
class Sheet : public SignedInTest {
protected:
    void SetUp() override {
        // Fixes the locale for the whole process, so texts formatted with the default locale do
        // not depend on the machine. TearDown sets the C locale again.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The base comes first, because the lines below already use its backend and client.
        SignedInTest::SetUp();
        recording = std::make_unique<localbackend::RecordingFunctions>(*backend);
        analysis = std::make_unique<localbackend::AnalysisFunctions>(*backend);
        analysis->finishAtOnce = true;
        state = std::make_unique<AppState>(AppState::Dependencies{client.get()});
        // With a short pause between tries, a save that keeps getting 503 reaches its end inside
        // the ten seconds the queued-save test waits.
        state->meetingStore().timing.saveRetryPause = 0.01;
        state->meetingStore().timing.saveTimeout = 2;
        services = std::make_unique<MainWindowServices>(*state, nullptr, client.get());
        // The classic page: a short meeting still gets its insights.
        UserDefaults::standard().set(u"chapteredMeetingPage"_qs, false);
        // Both lists receive the same notification. Tests clear the first between rounds; the
        // second is never cleared, so TearDown still knows the meetings of earlier rounds.
        NotificationHub::instance().observe(Notifications::meetingCreated, &receiver,
                                            [this](const QVariantMap& info) {
                                                created.append(info);
                                                everyCreated.append(info);
                                            });
    }
    void TearDown() override {
        // The background work of every saved meeting ends before the state it runs on goes.
        for (const QVariantMap& info : everyCreated) {
            // A meeting counts as finished with a summary or with a processing note, so one whose
            // summary did not come about need not use up the time limit. A meeting not yet found
            // in the store just keeps the wait going.
            EXPECT_TRUE(waitFor(
                [&] {
                    const Meeting* m = stored(info);
                    return m && (!m->summary.isEmpty() || m->processingNote);
                },
                20000));
        }
        // At least as many insights requests as announced meetings are expected. A test that
        // announced none passes at once, as 0 >= 0.
        const auto insightsAsked = [this] {
            return requestsTo(u"/functions/v1/meeting-analyze-insights"_qs).size() >=
                   everyCreated.size();
        };
        EXPECT_TRUE(waitFor(insightsAsked, 5000));
        // The count above shows that the requests reached the backend, not that their answers were
        // handled, hence a little more time before the state goes.
        spin(50);
        QLocale::setDefault(QLocale::c());
        UserDefaults::standard().remove(u"chapteredMeetingPage"_qs);
        // Reverse order of SetUp: the view was given objects from the services, the services were
        // built on the state, and the two function sets were built on the backend, which belongs
        // to the base and therefore goes last.
        view.reset();
        services.reset();
        state.reset();
        analysis.reset();
        recording.reset();
        SignedInTest::TearDown();
    }
    void show() {
        view = std::make_unique<QmlView>(
            QmlView::Source{
                QUrl(u"qrc:/qt/qml/Tessarine/mainwindow/qml/ManualMeetingSheet.qml"_qs),
                {},
                {{u"archive"_qs, services->environment().value(u"meetingsArchive"_qs)},
                 {u"processing"_qs, services->environment().value(u"importProcessing"_qs)}}},
            QSize(560, 620));
        ASSERT_TRUE(view->root());
        done = std::make_unique<QSignalSpy>(view->root(), SIGNAL(done()));
        // Shortens the wait for a generated title, so that the title request that never answers
        // ends well within its test's five seconds. It can only be done here, since the model is
        // reached through the loaded root item; a test that needs other limits sets them after
        // show().
        model()->setTitleLimits({0.5, 0.5});
        spin(30);
    }
    // Reads the model from the root item on every call, so it must not be called before show() or
    // after view.reset().
    ManualMeetingSheetModel* model() const {
        return qvariant_cast<ManualMeetingSheetModel*>(view->root()->property("model"));
    }
    QQuickItem* importButton() const { return view->find(u"manualSheetImport"_qs); }
    // Replaces the editor's whole text through its property, without any key event. The paste key
    // has its own handling and its own test at the end.
    void paste(const QString& text) {
        view->find(u"manualTranscriptEditor"_qs)->setProperty("text", text);
        spin(10);
    }
    // The footer's texts while saving, as they change, from the moment of the call.
    void watchStatus() {
        statuses.clear();
        // The model is also the connection's context object, so the connection ends with the
        // sheet. A text is added only when it differs from the last one, because stateChanged may
        // fire for other reasons; a second save on the same sheet carries on the same list.
        ManualMeetingSheetModel* sheet = model();
        QObject::connect(sheet, &ManualMeetingSheetModel::stateChanged, sheet, [this, sheet] {
            if (sheet->isSaving() && (statuses.isEmpty() || statuses.last() != sheet->saveStatus()))
                statuses.append(sheet->saveStatus());
        });
    }
    // False until show() has made the spy. The spy is separate from the view, so its count can
    // still be read after the view is gone.
    bool closed() const { return done && done->count() > 0; }
    // Searches the store afresh by id and gives null while the meeting is not there, so callers
    // inside a wait test the pointer before reading from it.
    const Meeting* stored(const QVariantMap& info) const {
        const QUuid id = info.value(u"meetingId"_qs).toUuid();
        for (const Meeting& m : state->meetingStore().meetings())
            if (m.id == id)
                return &m;
        return nullptr;
    }
    // Reads the backend's own table rather than the app's store. It needs at least one row, so use
    // it only once a save has gone through.
    QJsonObject lastRow() const { return backend->tables().rows(u"meetings"_qs).last().toObject(); }
    // Compares the path alone, not the HTTP method, so reads and inserts on the same table are
    // counted together.
    QList<localbackend::Request> requestsTo(const QString& path) const {
        QList<localbackend::Request> out;
        for (const auto& r : backend->requests())
            if (r.path == path)
                out.append(r);
        return out;
    }

    std::unique_ptr<localbackend::RecordingFunctions> recording;
    std::unique_ptr<localbackend::AnalysisFunctions> analysis;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindowServices> services;
    std::unique_ptr<QmlView> view;
    std::unique_ptr<QSignalSpy> done;
    QObject receiver;
    QList<QVariantMap> created;
    // Filled beside the list above but never cleared; TearDown relies on it being complete.
    QList<QVariantMap> everyCreated;
    QStringList statuses;
};

TEST_F(Sheet, ImportWaitsForAVisibleCharacterAndThePlaceholderForAnyCharacter) {
    show();
    QQuickItem* placeholder = view->find(u"manualTranscriptPlaceholder"_qs);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_FALSE(importButton()->isEnabled());
    EXPECT_EQ(view->find(u"manualSheetStatus"_qs)->property("text").toString(),
              u"Summary first, insights after save."_qs);
    // The editor has the focus from the start, so a transcript can be pasted without a click.
    EXPECT_TRUE(view->find(u"manualTranscriptEditor"_qs)->hasActiveFocus());
    view->screenshot(u"mainwindow"_qs, u"manual-sheet-empty"_qs);

    // One space separates the two rules: the placeholder goes with the first character of any
    // kind, while Import needs one that is not white space.
    view->type(view->find(u"manualTranscriptEditor"_qs), u" "_qs);
    EXPECT_FALSE(placeholder->isVisible());
    EXPECT_FALSE(importButton()->isEnabled());
    QTest::keyClick(&view->window(), Qt::Key_Return);
    QTest::keyClick(&view->window(), Qt::Key_Return);
    EXPECT_FALSE(importButton()->isEnabled());
    // Return does nothing either.
    model()->save();
    // The model refuses a blank transcript by itself and does not rely on the disabled button.
    EXPECT_FALSE(model()->isSaving());
    view->type(view->find(u"manualTranscriptEditor"_qs), u"x"_qs);
    EXPECT_TRUE(importButton()->isEnabled());
    // The model holds the text exactly as typed, leading space and line breaks included. Trimming
    // shows only in what is saved.
    EXPECT_EQ(model()->transcript(), u" \n\nx"_qs);
    // Escape is the close button.
    QTest::keyClick(&view->window(), Qt::Key_Escape);
    EXPECT_TRUE(closed());
}

// Success: the title as typed (trimmed), the meeting as the Part's table has it, "meetingCreated"
// with the id alone, the sheet gone at once, then the summary and the insights in the background.
TEST_F(Sheet, ASaveOpensTheMeetingAndTheSummaryAndInsightsFollowAfterTheSheet) {
    // A main window model on the same services has to exist before the save, because its selection
    // is expected to move to the new meeting when the notification comes.
    MainViewModel::Dependencies deps;
    deps.state = &services->windowState();
    deps.pages = &services->windowPages();
    MainViewModel window(deps);
    show();
    view->type(view->find(u"manualTitleField"_qs), u"  Budget review  "_qs);
    paste(u"\n  Me: We need to cut the travel budget.\nThem: Agreed, by ten percent.  \n"_qs);
    view->type(view->find(u"manualAttendeesField"_qs), u"Ana@X.com, ana@x.com,"_qs);
    view->screenshot(u"mainwindow"_qs, u"manual-sheet-filled"_qs);
    watchStatus();
    model()->save();
    // Checked without waiting: save() marks the model as saving before it returns, and the sheet
    // cannot be cancelled or closed from then on.
    EXPECT_TRUE(model()->isSaving());
    EXPECT_FALSE(view->find(u"manualSheetCancel"_qs)->isEnabled());
    EXPECT_FALSE(view->find(u"manualSheetClose"_qs)->isEnabled());
    EXPECT_TRUE(view->find(u"manualSheetSpinner"_qs)->isVisible());

    ASSERT_TRUE(waitFor([&] { return closed(); }));
    // There is no "Generating title..." between the two, because a typed title skips that step;
    // the next check confirms that no title request was sent.
    EXPECT_EQ(statuses, QStringList({u"Generating summary..."_qs, u"Saving meeting..."_qs}));
    EXPECT_TRUE(recording->titleRequests().isEmpty());
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created[0].keys(), QStringList{u"meetingId"_qs});
    const QUuid id = created[0].value(u"meetingId"_qs).toUuid();
    EXPECT_EQ(*window.selection()->value(), SidebarSelection::meeting(id));

    // The sheet's view goes with it; what follows does not need it.
    view.reset();
    ASSERT_TRUE(waitFor([&] { return !recording->summaryRequests().isEmpty(); }));
    ASSERT_TRUE(waitFor(
        [&] { return !requestsTo(u"/functions/v1/meeting-analyze-insights"_qs).isEmpty(); }));
    const QJsonObject row = lastRow();
    // The row holds the id in upper case without braces, while QUuid writes lower case, hence the
    // conversion.
    EXPECT_EQ(row.value(u"id").toString(), id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(row.value(u"title").toString(), u"Budget review"_qs);
    EXPECT_EQ(row.value(u"transcript").toString(),
              u"Me: We need to cut the travel budget.\nThem: Agreed, by ten percent."_qs);
    EXPECT_EQ(row.value(u"source").toString(), u"manual"_qs);
    EXPECT_EQ(row.value(u"notes").toString(), u""_qs);
    // toString() gives an empty string for null and for a missing key as well, so this second
    // check is what proves that an empty string was stored.
    EXPECT_TRUE(row.value(u"notes").isString());
    // The transcript has 13 words, which would be 5.2 seconds at 150 words a minute, so the
    // one-minute floor applies.
    EXPECT_DOUBLE_EQ(row.value(u"duration").toDouble(), 60);
    EXPECT_EQ(row.value(u"attendees").toArray(), QJsonArray({u"Ana@X.com"_qs, u"ana@x.com"_qs}));
    EXPECT_TRUE(row.value(u"timestamped_transcript").isNull() ||
                row.value(u"timestamped_transcript").isUndefined());
    EXPECT_EQ(recording->summaryRequests().constFirst().value(u"transcript").toString(),
              row.value(u"transcript").toString());
    ASSERT_TRUE(waitFor([&] {
        const Meeting* m = stored(created[0]);
        return m && !m->summary.isEmpty();
    }));
}

// A blank title field asks for a title; whatever goes wrong with it, the meeting is saved under
// "Meeting <now>".
TEST_F(Sheet, ATitleThatFailsIsBlankOrTimesOutGivesTheDefaultTitle) {
    // An error status, a successful answer holding only white space, and no answer at all. The
    // last one ends only through the title limit that show() sets.
    const struct {
        const char* name;
        Fault fault;
    } cases[] = {
        {"fails", Fault("POST", u"/functions/v1/meeting-title"_qs, Fault::Kind::Respond,
                        Response::json(500, QJsonObject{{"error", "model overloaded"}}))},
        {"blank", Fault("POST", u"/functions/v1/meeting-title"_qs, Fault::Kind::Respond,
                        Response::json(200, QJsonObject{{"title", " \n\t "}}))},
        {"hangs", Fault("POST", u"/functions/v1/meeting-title"_qs, Fault::Kind::Hang)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds share one fixture, so the list and the previous fault are cleared first;
        // otherwise the count of one below would fail from the second round on.
        created.clear();
        backend->clearFaults();
        backend->addFault(c.fault);
        show();
        // Three spaces count as a blank title, so a title is still asked for.
        view->type(view->find(u"manualTitleField"_qs), u"   "_qs);
        paste(u"Them: the quarterly numbers look fine"_qs);
        watchStatus();
        // The default title contains the current time, and the clock may move on during the save.
        // The title is therefore compared with the ones for the moments before and after it.
        const QDateTime before = QDateTime::currentDateTime();
        model()->save();
        ASSERT_TRUE(waitFor([&] { return closed(); }, 5000));
        const QDateTime after = QDateTime::currentDateTime();
        EXPECT_EQ(statuses, QStringList({u"Generating summary..."_qs, u"Generating title..."_qs,
                                         u"Saving meeting..."_qs}));
        ASSERT_EQ(created.size(), 1);
        const Meeting* m = stored(created[0]);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->title == defaultMeetingTitle(before) ||
                    m->title == defaultMeetingTitle(after))
            << m->title.toStdString();
        view.reset();
    }
    backend->clearFaults();
    // With the title function working, its answer is the title.
    created.clear();
    show();
    paste(u"Them: the quarterly numbers look fine"_qs);
    model()->save();
    ASSERT_TRUE(waitFor([&] { return closed(); }));
    ASSERT_EQ(created.size(), 1);
    // The backend's title is the transcript's line without its "Them:" label, which tells it apart
    // from the default title.
    EXPECT_EQ(stored(created[0])->title, u"the quarterly numbers look fine"_qs);
}

// The window may close while a title is generated: the meeting is saved, announced and
// summarized all the same.
TEST_F(Sheet, ASheetGoneDuringTheSaveStillSavesAndSummarizes) {
    backend->addFault(Fault("POST", u"/functions/v1/meeting-title"_qs, Fault::Kind::Respond,
                            Response::json(200, QJsonObject{{"title", "Late title"}}), 300));
    show();
    paste(u"Me: let's plan the offsite"_qs);
    // Raised from the 0.5 set in show(), so that the late title is waited for and not replaced by
    // the default one.
    model()->setTitleLimits({5, 5});
    model()->save();
    // The title is on its way: the footer says so beside the spinner.
    view->screenshot(u"mainwindow"_qs, u"manual-sheet-saving"_qs);
    EXPECT_EQ(view->find(u"manualSheetStatus"_qs)->property("text").toString(),
              u"Generating title..."_qs);
    EXPECT_TRUE(view->find(u"manualSheetSpinner"_qs)->isVisible());
    view.reset();
    // Waits for the notification, since the sheet that would emit done no longer exists. From here
    // on model() must not be used.
    ASSERT_TRUE(waitFor([&] { return created.size() == 1; }, 5000));
    ASSERT_TRUE(waitFor([&] {
        const Meeting* m = stored(created[0]);
        return m && !m->summary.isEmpty();
    }));
    EXPECT_EQ(stored(created[0])->title, u"Late title"_qs);
}

// A save the store keeps for later: the store's text, "Close", and no second save.
TEST_F(Sheet, AQueuedSaveLeavesOnlyClose) {
    backend->addFault(Fault("POST", u"/rest/v1/meetings"_qs, Fault::Kind::Respond,
                            Response::json(503, QJsonObject{{"message", "database is restarting"}}),
                            0, -1));
    show();
    view->type(view->find(u"manualTitleField"_qs), u"Retro"_qs);
    paste(u"Me: what went well?"_qs);
    model()->save();
    // The sheet stays open in this case, so the wait is for the end of saving and not for done.
    ASSERT_TRUE(waitFor([&] { return !model()->isSaving(); }, 10000));
    EXPECT_FALSE(closed());
    EXPECT_TRUE(created.isEmpty());
    EXPECT_TRUE(model()->isQueued());
    EXPECT_TRUE(state->meetingStore().lastCreateWasQueued());
    const QString error = view->find(u"manualSheetError"_qs)->property("text").toString();
    EXPECT_TRUE(error.endsWith(
        u" The meeting is kept on this computer and will be saved when the connection is back."_qs))
        << error.toStdString();
    EXPECT_TRUE(view->find(u"manualSheetError"_qs)->isVisible());
    // Brought into view under the form.
    spin(30);
    // A contentY above zero means that the form has scrolled down, which is how the error below
    // the fields comes into view.
    EXPECT_GT(view->find(u"manualSheetForm"_qs)
                  ->property("contentItem")
                  .value<QQuickItem*>()
                  ->property("contentY")
                  .toReal(),
              0);
    EXPECT_EQ(view->find(u"manualSheetCancel"_qs)->property("text").toString(), u"Close"_qs);
    EXPECT_FALSE(importButton()->isEnabled());
    // The number of requests so far, first try and retries together. The second save() must leave
    // it unchanged, or the queued meeting could be stored twice; the short pause gives a stray
    // request time to show up.
    const qsizetype inserts = requestsTo(u"/rest/v1/meetings"_qs).size();
    model()->save();
    spin(50);
    EXPECT_FALSE(model()->isSaving());
    EXPECT_EQ(requestsTo(u"/rest/v1/meetings"_qs).size(), inserts);
    view->screenshot(u"mainwindow"_qs, u"manual-sheet-queued"_qs);
    view->click(view->find(u"manualSheetCancel"_qs));
    EXPECT_TRUE(closed());
}

// A failure the store does not queue leaves everything typed, and Import runs the whole sequence
// again, the title included.
TEST_F(Sheet, AFailedSaveCanBeRepeated) {
    show();
    paste(u"Me: hello"_qs);
    view->type(view->find(u"manualAttendeesField"_qs), u"sam@x.com"_qs);
    (void)awaitTask(client->auth().signOut());
    // Called once for both attempts, so the second run's texts are added after the first's.
    watchStatus();
    model()->save();
    ASSERT_TRUE(waitFor([&] { return !model()->isSaving(); }));
    // Signing out after the sheet was shown makes the store refuse the save. That failure is
    // reported but not queued, so Import stays enabled and the other button still says "Cancel".
    EXPECT_EQ(model()->errorMessage(), std::optional<QString>(u"Not authenticated"_qs));
    EXPECT_FALSE(model()->isQueued());
    EXPECT_TRUE(importButton()->isEnabled());
    EXPECT_EQ(view->find(u"manualSheetCancel"_qs)->property("text").toString(), u"Cancel"_qs);
    // The title generated in the first attempt is not written into the field. The field is still
    // blank for the second attempt, which is why a title is asked for again.
    EXPECT_EQ(view->find(u"manualTitleField"_qs)->property("text").toString(), u""_qs);
    EXPECT_EQ(view->find(u"manualAttendeesField"_qs)->property("text").toString(), u"sam@x.com"_qs);
    view->screenshot(u"mainwindow"_qs, u"manual-sheet-failed"_qs);

    signIn(*client);
    view->click(importButton());
    // The old error disappears as soon as the new attempt starts, before its outcome is known.
    EXPECT_FALSE(model()->errorMessage().has_value());
    ASSERT_TRUE(waitFor([&] { return closed(); }));
    const QStringList once{u"Generating summary..."_qs, u"Generating title..."_qs,
                           u"Saving meeting..."_qs};
    EXPECT_EQ(statuses, once + once);
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(stored(created[0])->title, u"hello"_qs);
    EXPECT_EQ(stored(created[0])->attendees, std::optional<QStringList>({u"sam@x.com"_qs}));
}

// 5 MB pasted with NUL characters and right-to-left text: saved whole, without the NULs.
TEST_F(Sheet, ALongPasteWithNulAndRightToLeftTextIsSaved) {
    show();
    const QString line =
        u"Them: \u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 budget\u0000 review\n"_qs;
    QString text;
    // QString stores two bytes per UTF-16 unit, so 5 MB is 2,621,440 units. The line has 32 of
    // them, which makes 81,920 lines.
    while (text.size() < 5 * 1024 * 1024 / 2)
        text += line;
    view->type(view->find(u"manualTitleField"_qs), u"Long one"_qs);
    paste(text);
    EXPECT_TRUE(importButton()->isEnabled());
    view->screenshot(u"mainwindow"_qs, u"manual-sheet-long-rtl"_qs);
    model()->save();
    ASSERT_TRUE(waitFor([&] { return closed(); }, 20000));
    ASSERT_EQ(created.size(), 1);
    const Meeting* m = stored(created[0]);
    ASSERT_TRUE(m);
    // The same clean-up the save is expected to do: trim the ends and drop the NULs, leaving line
    // breaks and right-to-left text alone.
    QString expected = text.trimmed();
    expected.remove(QChar(u'\0'));
    EXPECT_EQ(m->transcript, expected);
    // The store's copy was compared above; this looks at the row that reached the backend.
    EXPECT_FALSE(lastRow().value(u"transcript").toString().contains(QChar(u'\0')));
    // Five words a line give 409,600 words, or 163,840 seconds, counted on the cleaned text.
    EXPECT_DOUBLE_EQ(m->duration,
                     PastedTranscript::estimatedDuration(PastedTranscript::wordCount(expected)));
}

// The paste key with a long clipboard sets the editor's text whole (Qt Quick's text edit would
// draw every line of an insertion), with the clipboard in place of the selection and the cursor
// after it; a short one is the editor's own paste, which can be undone.
TEST_F(Sheet, ThePasteKeyPutsTheClipboardInPlaceOfTheSelection) {
    show();
    QQuickItem* editor = view->find(u"manualTranscriptEditor"_qs);
    view->type(editor, u"Me: hi"_qs);
    QTest::keyClick(&view->window(), Qt::Key_Return);
    view->type(editor, u"Them: bye"_qs);
    QString pasted;
    // Runs until the text is strictly longer than the limit, so that the whole-text path is taken
    // and not the editor's own paste.
    while (pasted.size() <= ManualMeetingSheetModel::wholePasteCharacters)
        pasted += u"Them: the budget again. "_qs;
    // Positions 4 to 6 are the "hi" after "Me: ", so text remains on both sides to show that only
    // the selection is replaced.
    QMetaObject::invokeMethod(editor, "select", Q_ARG(int, 4), Q_ARG(int, 6));
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(&view->window(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(model()->transcript(), u"Me: "_qs + pasted + u"\nThem: bye"_qs);
    EXPECT_EQ(editor->property("cursorPosition").toInt(), 4 + pasted.size());
    EXPECT_TRUE(importButton()->isEnabled());

    // One character stays under the limit and takes the editor's own paste. It lands right after
    // the long text, which also proves that the cursor was really there.
    QGuiApplication::clipboard()->setText(u"!"_qs);
    QTest::keyClick(&view->window(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(model()->transcript(), u"Me: "_qs + pasted + u"!\nThem: bye"_qs);
    // Undo takes back the "!" alone; the long text set before it stays.
    QTest::keyClick(&view->window(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(model()->transcript(), u"Me: "_qs + pasted + u"\nThem: bye"_qs);
}

}  // namespace
}  // namespace tessarine::testing
