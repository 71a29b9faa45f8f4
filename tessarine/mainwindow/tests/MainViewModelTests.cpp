/*
 * Drives the main window's model through state setters, posted notifications and its own methods,
 * then checks the selection, the stores and the rows in the local backend. The MainWindow fixture
 * builds the state, the services and the model on one signed-in client; PracticeHandOff adds an
 * active practice call and the functions that analyse it. Some effects are checked right after the
 * event loop has run once, while those that need the backend are waited for. Where something must
 * not happen, the test lets the loop spin for a while before it looks.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "PracticeFunctions.h"
#include "RestStore.h"
#include "SignedInFixture.h"
#include "account/AboutMeStore.h"
#include "analysis/InsightStore.h"
#include "app/AppState.h"
#include "app/AppStateForMainWindow.h"
#include "app/MainWindowServices.h"
#include "app/StoresForMainWindow.h"
#include "chat/ChatStore.h"
#include "foundation/Error.h"
#include "foundation/Json.h"
#include "foundation/NotificationHub.h"
#include "foundation/Paths.h"
#include "jobs/JobsStore.h"
#include "mainwindow/MainViewModel.h"
#include "meetingpipeline/MeetingPipeline.h"

namespace tessarine::testing {
namespace {

using Kind = SidebarKind::Kind;

// The main window's rules, driven without any view, over the stand-in backend.
class MainWindow : public SignedInTest {
protected:
    // Built from the bottom up: the services take the state, and the model takes pointers into the
    // services. Whatever a later test adds has to keep to this order.
    void SetUp() override {
        SignedInTest::SetUp();
        AppState::Dependencies dependencies{client.get()};
        dependencies.demoContent = false;
        state = std::make_unique<AppState>(dependencies);
        services = std::make_unique<MainWindowServices>(*state, nullptr, client.get());
        MainViewModel::Dependencies deps;
        deps.state = &services->windowState();
        deps.pages = &services->windowPages();
        // Stands for the recorder: it flips the recording flag, which the model reacts to. A
        // failure is thrown before the flag changes, so a failed start leaves the state as not
        // recording.
        deps.startRecording = [this]() -> QCoro::Task<> {
            ++starts;
            if (startFailure)
                throw Error(*startFailure);
            state->setRecording(true);
            co_return;
        };
        // Keeps the notes of each stop, so a test can check both their text and how often a stop
        // was asked for.
        deps.stopRecording = [this](QString notes) -> QCoro::Task<> {
            stoppedWith.append(notes);
            state->setRecording(false);
            co_return;
        };
        model = std::make_unique<MainViewModel>(deps);
    }
    // The reverse of SetUp: the model holds pointers into the services, and these were built on
    // the state. The base fixture, whose client all of them were given, comes last.
    void TearDown() override {
        model.reset();
        services.reset();
        state.reset();
        SignedInTest::TearDown();
    }
    // Dereferences without a check, relying on the model to replace an empty selection with home,
    // as the first test shows.
    SidebarSelection selected() { return *model->selection()->value(); }
    // Runs the event loop once after posting, so that queued handlers have had their turn before
    // the caller checks. Work that waits for the backend can take longer and needs waitFor.
    void post(const QString& name, const QVariantMap& info) {
        NotificationHub::instance().post(name, info);
        QCoreApplication::processEvents();
    }
    // The flag is a QVariant so that a test can pass a value of the wrong type. An invalid
    // QVariant leaves the key out altogether.
    static QVariantMap created(const QUuid& id, QVariant wait) {
        QVariantMap info{{"meetingId", QVariant::fromValue(id)}};
        if (wait.isValid())
            info.insert("waitForAnalysis", wait);
        return info;
    }

    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindowServices> services;
    std::unique_ptr<MainViewModel> model;
    int starts = 0;
    std::optional<QString> startFailure;
    QStringList stoppedWith;
};

TEST_F(MainWindow, SelectionStartsHomeAndAnEmptySelectionBecomesHomeAtOnce) {
    EXPECT_EQ(selected(), SidebarSelection::home());
    model->selection()->clear();
    EXPECT_EQ(model->selection()->value(), SidebarSelection::home());
    // Counts by the start of the path, so a listing is found whatever follows the table's name.
    const auto listings = [&] {
        return std::count_if(
            backend->requests().begin(), backend->requests().end(),
            [](const auto& r) { return r.path.startsWith(u"/rest/v1/conversations"_qs); });
    };
    const auto before = listings();
    model->selection()->assign(SidebarSelection::chat());
    model->selection()->assign(SidebarSelection::chat());  // the same value again is no change
    ASSERT_TRUE(waitFor([&] { return listings() == before + 1; }));
    // waitFor returns as soon as the first listing is seen. The extra time lets a second one,
    // caused by the repeated assignment, show up before the count is checked again.
    spin(100);
    EXPECT_EQ(listings(), before + 1);
}

TEST_F(MainWindow, ARecordingSelectsItsPageUnlessItIsAPracticeCall) {
    model->selection()->assign(SidebarSelection::people());
    // Set before the recording starts, because the choice of page is made when the recording flag
    // changes.
    state->setRoleplayActive(true);
    state->setRecording(true);
    EXPECT_EQ(selected(), SidebarSelection::people());
    EXPECT_FALSE(model->hasRecordingLayer());  // a practice call never has the recording layer
    // The recording ends before the practice flag is cleared, so the next start is a fresh change
    // to an ordinary recording.
    state->setRecording(false);
    state->setRoleplayActive(false);
    state->setRecording(true);
    EXPECT_EQ(selected(), SidebarSelection::recording());
    // Another page while recording: the layer stays, hidden.
    model->selection()->assign(SidebarSelection::home());
    EXPECT_TRUE(model->hasRecordingLayer());
    EXPECT_FALSE(model->recordingLayerShown());
    // With home selected, the page layer is there together with the hidden recording layer;
    // neither replaces the other.
    EXPECT_TRUE(model->hasPageLayer());
    state->setRecording(false);
    EXPECT_FALSE(model->hasRecordingLayer());
    // `recording` with nothing running: the slot alone, shown.
    model->selection()->assign(SidebarSelection::recording());
    // Shown here although hasRecordingLayer() was false a moment ago: selecting the recording page
    // is enough to show the slot, and the page layer then goes.
    EXPECT_TRUE(model->recordingLayerShown());
    EXPECT_FALSE(model->hasPageLayer());
}

TEST_F(MainWindow, MeetingCreatedAndAnalysisFinishedFollowTheWaitRules) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    // Mistyped or missing ids are ignored.
    post(Notifications::meetingCreated, {{"meetingId", a.toString()}});
    post(Notifications::meetingCreated, {});
    EXPECT_EQ(selected(), SidebarSelection::home());

    // Waiting only while the recording page is shown.
    post(Notifications::meetingCreated, created(a, true));
    // Home was selected, so the request to wait has no effect and the meeting opens at once.
    EXPECT_EQ(selected(), SidebarSelection::meeting(a));
    EXPECT_FALSE(model->meetingOpeningAfterAnalysis());

    model->selection()->assign(SidebarSelection::recording());
    post(Notifications::meetingCreated,
         created(a, QVariant(QStringLiteral("true"))));  // not a Bool
    // The recording page was shown this time, yet the text "true" does not count as a request to
    // wait, so the meeting opens directly.
    EXPECT_EQ(selected(), SidebarSelection::meeting(a));

    model->selection()->assign(SidebarSelection::recording());
    post(Notifications::meetingCreated, created(a, true));
    // The same step with a real bool: the page stays and the meeting's id is remembered until its
    // analysis ends.
    EXPECT_EQ(selected(), SidebarSelection::recording());
    EXPECT_EQ(model->meetingOpeningAfterAnalysis(), a);
    post(Notifications::meetingAnalysisFinished, {{"meetingId", QVariant::fromValue(b)}});
    EXPECT_EQ(model->meetingOpeningAfterAnalysis(), a);  // another meeting: still waiting

    // A second recording runs: the wait ends, the page stays.
    state->setRecording(true);
    post(Notifications::meetingAnalysisFinished, {{"meetingId", QVariant::fromValue(a)}});
    EXPECT_FALSE(model->meetingOpeningAfterAnalysis());
    EXPECT_EQ(selected(), SidebarSelection::recording());
    state->setRecording(false);

    // The recording page is still selected from the step before, which is what lets this meeting
    // wait.
    post(Notifications::meetingCreated, created(b, true));
    post(Notifications::meetingAnalysisFinished, {{"meetingId", QVariant::fromValue(b)}});
    EXPECT_EQ(selected(), SidebarSelection::meeting(b));

    // "Open the meeting now", then the analysis ends: the user stays where they went.
    model->selection()->assign(SidebarSelection::recording());
    post(Notifications::meetingCreated, created(a, true));
    // Opening the meeting by hand also ends the wait. Were it kept, the notification below would
    // pull the user from the people page back to the meeting.
    model->openMeetingNow(a);
    EXPECT_EQ(selected(), SidebarSelection::meeting(a));
    model->selection()->assign(SidebarSelection::people());
    post(Notifications::meetingAnalysisFinished, {{"meetingId", QVariant::fromValue(a)}});
    EXPECT_EQ(selected(), SidebarSelection::people());
}

TEST_F(MainWindow, ProcessingFailures) {
    post(Notifications::meetingProcessingFailed, {{"message", "boom"}});
    EXPECT_EQ(selected(), SidebarSelection::home());  // another page: left alone
    model->selection()->assign(SidebarSelection::recording());
    post(Notifications::meetingProcessingFailed, {{"message", "boom"}});
    // Only the selected page differs from the post before: from the recording page a failure leads
    // to the list of meetings.
    EXPECT_EQ(selected(), SidebarSelection::meetings());

    state->setRoleplayActive(true);
    state->setRoleplayContext(RoleplayContext{"Play a tough buyer", std::nullopt, std::nullopt});
    post(Notifications::meetingProcessingFailed, {{"message", "Transcription failed"}});
    // The meetings page was selected before this post, so a failed practice call moves the window
    // even when the recording page is not shown. The practice flag and its context are cleared
    // along with it.
    EXPECT_EQ(selected(), SidebarSelection::roleplay());
    EXPECT_EQ(state->statusMessage(), u"Transcription failed"_qs);
    EXPECT_FALSE(state->isRoleplayActive());
    EXPECT_FALSE(state->roleplayContext());
}

TEST_F(MainWindow, PendingLinksAreConsumedOnce) {
    model->selection()->assign(SidebarSelection::people());
    state->setPendingDeepLink(DeepLinkDestination::page(DeepLinkDestination::Kind::Settings));
    // Settings open over the current page, so the flag is set while the selection stays on people.
    EXPECT_TRUE(model->showSettings());
    EXPECT_EQ(selected(), SidebarSelection::people());
    // The link is cleared once it has been applied; otherwise it could be applied again later.
    EXPECT_FALSE(state->pendingDeepLink());

    const QUuid conversation = QUuid::createUuid();
    model->selection()->assign(SidebarSelection::chat());
    state->setPendingDeepLink(
        DeepLinkDestination::item(DeepLinkDestination::Kind::Conversation, conversation));
    EXPECT_EQ(selected(), SidebarSelection::chat());
    // The page is right at once, but the conversation becomes the active one later, so this part
    // is waited for.
    EXPECT_TRUE(
        waitFor([&] { return services->chatStore().activeConversationId() == conversation; }));

    state->setPendingDeepLink(DeepLinkDestination::person(u"Dana@Example.com"_qs));
    // The address keeps its capitals on the way from the link to the selection.
    EXPECT_EQ(selected(), SidebarSelection::person(u"Dana@Example.com"_qs));

    // A link set before the window opened is applied when it opens.
    const QUuid meeting = QUuid::createUuid();
    // The fixture's window is watching the same state and would consume the link before the new
    // one could.
    model.reset();  // only the new window sees the link
    MainViewModel later;
    state->setPendingDeepLink(
        DeepLinkDestination::item(DeepLinkDestination::Kind::Meeting, meeting));
    // As the view does: what the window is built on comes in after it exists.
    later.setPages(&services->windowPages());
    later.setState(&services->windowState());
    // The link was already waiting when the state was attached, so no change announces it; it has
    // to be applied by the time this call returns.
    later.windowOpened();
    EXPECT_EQ(*later.selection()->value(), SidebarSelection::meeting(meeting));
    // The store belongs to the state, which outlives every window; its load ends before the test.
    EXPECT_TRUE(waitFor([&] { return !state->meetingStore().isLoading(); }));
}

TEST_F(MainWindow, TheRecordButton) {
    struct Case {
        bool recording, starting, processing;
        const char* title;
        bool active;
    };
    // The second case sets all three flags and still expects the stop button, so recording
    // outranks starting and finishing. The last two cases set one flag each and give an inactive
    // button.
    for (const Case c : {Case{false, false, false, "Start Recording", true},
                         Case{true, true, true, "Stop Recording", true},
                         Case{false, true, false, "Starting…", false},
                         Case{false, false, true, "Finishing…", false}}) {
        state->setRecording(c.recording);
        state->setStartingRecording(c.starting);
        state->setProcessingMeeting(c.processing);
        EXPECT_EQ(model->recordButtonTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(model->recordButtonActive(), c.active) << c.title;
    }
    // Ctrl+R while starting or finishing does nothing.
    state->setRecording(false);
    state->setStartingRecording(true);
    state->setProcessingMeeting(false);
    // The starting flag alone is set here, so the call has to return without reaching
    // startRecording, and the count stays at 0.
    awaitTask(model->toggleRecording());
    EXPECT_EQ(starts, 0);
    state->setStartingRecording(false);

    // Setting the recording flag in the loop above has moved the selection, so home is chosen
    // again to make the next check on it mean something.
    model->selection()->assign(SidebarSelection::home());
    startFailure = u"No microphone was found."_qs;
    awaitTask(model->toggleRecording());
    // The error does not leave toggleRecording(); its text ends up as the status message.
    EXPECT_EQ(state->statusMessage(), *startFailure);
    EXPECT_EQ(selected(), SidebarSelection::home());  // a start that failed selects nothing
    startFailure.reset();

    awaitTask(model->toggleRecording());
    EXPECT_EQ(selected(), SidebarSelection::recording());
    state->setMeetingNotes(u"ask about pricing"_qs);
    // The flag set by the previous start turns this same call into a stop, which passes on the
    // notes typed meanwhile.
    awaitTask(model->toggleRecording());
    // Comparing the whole list also proves that none of the earlier calls reached stopRecording.
    EXPECT_EQ(stoppedWith, QStringList{u"ask about pricing"_qs});
}

TEST_F(MainWindow, TheRecordingSlotShowsThePreparingStateOnlyWhenNothingElseRuns) {
    const QUuid m = QUuid::createUuid();
    state->pipeline().setAnalyzingAfterSave(m);
    state->setProcessingMeeting(true);
    // The meeting is being analysed, but processing takes precedence and hides the preparing state
    // until it ends.
    EXPECT_FALSE(model->slotShowsPreparing());
    state->setProcessingMeeting(false);
    EXPECT_TRUE(model->slotShowsPreparing());
    // The id was just made up and no stored meeting has it, so there is no title to show.
    EXPECT_EQ(model->preparingTitle(), QString());  // not listed: the view says "Your meeting"
    // No stage has been set yet, which gives this default text. The next step shows that an empty
    // stage is something else than none.
    EXPECT_EQ(model->preparingStage(), u"Building your coaching"_qs);
    state->pipeline().setPreparingStage(m, QString());
    EXPECT_EQ(model->preparingStage(), QString());  // an empty stage is shown as it is
    state->pipeline().setPreparingStage(m, u"Writing the summary"_qs);
    EXPECT_EQ(model->preparingStage(), u"Writing the summary"_qs);
    state->setRecording(true);
    // The analysis is still marked as running; a recording alone is enough to hide the preparing
    // state.
    EXPECT_FALSE(model->slotShowsPreparing());
}

TEST_F(MainWindow, SignOutEmptiesEveryStoreAndGoesHome) {
    seed(u"Planning"_qs, QDateTime::currentDateTimeUtc());
    awaitTask(state->meetingStore().loadMeetings());
    awaitTask(services->jobsStore().fetchJobs());
    (void)awaitTask(client->from("jobs")
                        .insert(QJsonObject{{"user_id", client->auth().currentUserId()->toString(
                                                            QUuid::WithoutBraces)},
                                            {"title", "Staff engineer"},
                                            {"created_at", "2025-01-01T00:00:00Z"}})
                        .execute());
    awaitTask(services->jobsStore().fetchJobs());
    // The counts are asserted before the sign-out, since stores that were empty from the start
    // would pass the later checks without proving anything.
    ASSERT_EQ(state->meetingStore().count(), 1);
    ASSERT_EQ(services->jobsStore().count(), 1);
    AboutMeStore& goals = services->goalStore();
    // Written straight into the backend's table, so the store learns of the goal only through the
    // refresh that follows.
    backend->tables().insertRow(
        "goals", {{"id", json::newUuidString()},
                  {"user_id", client->auth().currentUserId()->toString(QUuid::WithoutBraces)},
                  {"path", "ahead"},
                  {"title", "Speak up"},
                  {"timeframe_days", 30},
                  {"status", "active"},
                  {"created_at", "2025-01-05T10:00:00Z"},
                  {"source", "manual"}});
    awaitTask(goals.refreshGoals());
    ASSERT_EQ(goals.goals().size(), 1);
    // Moves off home, so that returning there after the sign-out is a visible change.
    model->selection()->assign(SidebarSelection::people());
    Conversation open;
    open.id = QUuid::createUuid();
    services->chatStore().openConversation(open);
    // The conversation becomes active some time after the call. Signing out earlier could find
    // nothing to clear.
    ASSERT_TRUE(waitFor([&] { return services->chatStore().activeConversationId().has_value(); }));
    post(Notifications::userDidSignOut, {});
    // Checked without waiting: the stores must be empty by the time post() returns, not after
    // another answer from the backend.
    EXPECT_EQ(state->meetingStore().count(), 0);
    EXPECT_EQ(services->jobsStore().count(), 0);
    EXPECT_TRUE(goals.goals().isEmpty()) << "the home page's goals go with the user";
    // Beyond the empty list, the store must also forget that it has loaded, or an empty list would
    // pass for the next user's real one.
    EXPECT_FALSE(goals.hasLoadedGoals());
    EXPECT_FALSE(services->chatStore().activeConversationId());
    EXPECT_EQ(selected(), SidebarSelection::home());
}

// The stores outlive the window: a sign-out with no window open (the window went with the
// screen it was on) still leaves nothing of the user for the next one.
TEST_F(MainWindow, SignOutWithNoWindowOpenStillEmptiesTheStores) {
    seed(u"Planning"_qs, QDateTime::currentDateTimeUtc());
    awaitTask(state->meetingStore().loadMeetings());
    (void)awaitTask(client->from("jobs")
                        .insert(QJsonObject{{"user_id", client->auth().currentUserId()->toString(
                                                            QUuid::WithoutBraces)},
                                            {"title", "Staff engineer"},
                                            {"created_at", "2025-01-01T00:00:00Z"}})
                        .execute());
    awaitTask(services->jobsStore().fetchJobs());
    ASSERT_EQ(state->meetingStore().count(), 1);
    ASSERT_EQ(services->jobsStore().count(), 1);
    // With the model gone, whatever empties the stores has to live outside the window. The state
    // and the services still exist and are what the checks below read.
    model.reset();
    post(Notifications::userDidSignOut, {});
    EXPECT_EQ(state->meetingStore().count(), 0);
    EXPECT_EQ(services->jobsStore().count(), 0);
}

TEST_F(MainWindow, JobsAreAskedForOnEveryMeetingsChangeWhileNoneAreKnown) {
    const auto jobReads = [&] {
        // Counts reads only: the insert further down goes to the same table but is not a GET, so
        // it does not disturb the numbers.
        return std::count_if(
            backend->requests().begin(), backend->requests().end(),
            [](const auto& r) { return r.method == "GET" && r.path == u"/rest/v1/jobs"_qs; });
    };
    const auto before = jobReads();
    seed(u"One"_qs, QDateTime::currentDateTimeUtc());
    awaitTask(state->meetingStore().loadMeetings());
    ASSERT_TRUE(waitFor([&] { return jobReads() > before; }));
    // Lets this load finish first, so that it cannot overlap the fetch below or be counted later
    // as a new read.
    ASSERT_TRUE(waitFor([&] { return !services->jobsStore().isLoading(); }));

    // Once jobs are known, a change of the meetings asks for none.
    (void)awaitTask(client->from("jobs")
                        .insert(QJsonObject{{"user_id", client->auth().currentUserId()->toString(
                                                            QUuid::WithoutBraces)},
                                            {"title", "Staff engineer"},
                                            {"created_at", "2025-01-01T00:00:00Z"}})
                        .execute());
    awaitTask(services->jobsStore().fetchJobs());
    ASSERT_FALSE(services->jobsStore().jobs().isEmpty());
    // Taken after the explicit fetch, so only reads caused by the second meeting could raise the
    // count.
    const auto known = jobReads();
    seed(u"Two"_qs, QDateTime::currentDateTimeUtc());
    awaitTask(state->meetingStore().loadMeetings());
    // Gives an unwanted read time to arrive; an immediate check could pass before it was sent.
    spin(50);
    EXPECT_EQ(jobReads(), known);
}

// The practice hand-off stores the call, or keeps it on disk and says why.
class PracticeHandOff : public MainWindow {
protected:
    void TearDown() override {
        // The base TearDown resets the model again, which does nothing on an empty pointer.
        model.reset();
        // After the backend is gone: a request of the call's analysis still in flight is served
        // while the window tears down.
        MainWindow::TearDown();
        functions.reset();
        // The default locale belongs to the whole process and would otherwise carry over into the
        // tests that follow.
        QLocale::setDefault(QLocale::c());
    }
    void SetUp() override {
        // Set before anything is built, because the title of a stored call contains a date whose
        // form depends on the locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        MainWindow::SetUp();
        state->setRoleplayActive(true);
        state->setRoleplayContext(
            RoleplayContext{"Play a tough buyer", u"negotiation"_qs, std::nullopt});
        state->setMeetingNotes(u"my notes"_qs);
        // A fixed time, 4 March 2025 at 15:05, which gives the title its "Mar 4, 2025".
        model->clock = [] { return QDateTime(QDate(2025, 3, 4), QTime(15, 5)); };
        functions = std::make_unique<localbackend::PracticeFunctions>(*backend);
    }
    std::unique_ptr<localbackend::PracticeFunctions> functions;  // the post-call analysis
    // Asks the backend anew on each call, so it can be used inside waitFor to watch a row change.
    QJsonArray storedRows() {
        return awaitTask(client->from("roleplay_sessions").select("*").execute()).toArray();
    }
    // The title is empty on purpose, which makes the window compose one from the clock. The audio
    // address is only a path: a test that needs the file itself has to create it.
    QVariantMap ready(bool withSegments) {
        QVariantMap info{{"title", QString()},
                         {"transcript", u"Me: hello\nThem: no"_qs},
                         {"duration", 42.5},
                         {"audioURL", QUrl::fromLocalFile(Paths::recordings() + u"/call.m4a"_qs)}};
        if (withSegments)
            info.insert("segments",
                        QVariant::fromValue(QList<TranscriptSegment>{TranscriptSegment::make(
                            TranscriptSegment::Speaker::Me, u"hello"_qs, 0, 1, 0.9)}));
        return info;
    }
};

TEST_F(PracticeHandOff, AStoredCallOpensItsSessionAndStartsItsAnalysis) {
    post(Notifications::meetingReady, ready(true));
    // The save has to wait for the backend, so right after the post the practice call still counts
    // as active. The end of that state is the sign that the save is over.
    EXPECT_TRUE(state->isRoleplayActive());  // still set while the save runs
    ASSERT_TRUE(waitFor([&] { return !state->isRoleplayActive(); }));
    const QJsonArray rows = storedRows();
    ASSERT_EQ(rows.size(), 1);
    const QJsonObject row = rows.at(0).toObject();
    // Compared only up to the word before the time, so the way the time is written does not
    // matter.
    EXPECT_TRUE(row.value("title").toString().startsWith(u"Practice Mar 4, 2025 at "_qs))
        << row.value("title").toString().toStdString();
    // The row holds the last part of the path, without the folder it was recorded in.
    EXPECT_EQ(row.value("audio_file_name").toString(), u"call.m4a"_qs);
    EXPECT_EQ(row.value("template_id").toString(), u"negotiation"_qs);
    // The selected session carries the id of the stored row, so the page that opens can find it.
    EXPECT_EQ(selected(),
              SidebarSelection::roleplaySession(QUuid::fromString(row.value("id").toString())));
    EXPECT_FALSE(state->isRoleplayActive());
    EXPECT_FALSE(state->roleplayContext());
    // The notes are cleared because they have been stored. The test of a failed save expects them
    // to stay.
    EXPECT_EQ(state->meetingNotes(), QString());
    // Its analysis runs on its own and lands on the stored row.
    EXPECT_TRUE(waitFor(
        [&] { return storedRows().at(0).toObject().value("analysis_status") == u"ready"_qs; }));
}

TEST_F(PracticeHandOff, ACallWithoutSegmentsIsStoredWithoutThem) {
    post(Notifications::meetingReady, ready(false));
    ASSERT_TRUE(waitFor([&] { return !state->isRoleplayActive(); }));
    const QJsonArray rows = storedRows();
    ASSERT_EQ(rows.size(), 1);
    // The key itself must be missing, which is stricter than holding an empty list.
    EXPECT_FALSE(rows.at(0).toObject().contains("timestamped_transcript"));
    EXPECT_EQ(rows.at(0).toObject().value("transcript").toString(), u"Me: hello\nThem: no"_qs);
}

TEST_F(PracticeHandOff, ACallThatCannotBeStoredIsKeptAndReported) {
    QDir().mkpath(Paths::recordings());
    QFile audio(Paths::recordings() + u"/call.m4a"_qs);
    // A real file is needed here, because the test follows it to its new place. Its content does
    // not matter.
    ASSERT_TRUE(audio.open(QIODevice::WriteOnly));
    audio.write("not really audio");
    audio.close();
    // Signing out after the set-up makes the save fail, and its reason appears below as the error
    // message.
    awaitTask(client->auth().signOut());
    post(Notifications::meetingReady, ready(true));
    ASSERT_TRUE(waitFor([&] { return !state->isRoleplayActive(); }));
    EXPECT_EQ(selected(), SidebarSelection::roleplay());
    EXPECT_FALSE(state->isRoleplayActive());
    EXPECT_EQ(state->meetingNotes(), u"my notes"_qs);  // the notes stay
    EXPECT_EQ(state->pipeline().meetingProcessingErrorMessage(), u"Not authenticated"_qs);
    // The transcript and audio now live where the clean-up of old recordings never looks.
    const QDir kept(Paths::dataRoot() + u"/unsaved-practice-calls"_qs);
    const QStringList records = kept.entryList({u"*.json"_qs}, QDir::Files);
    // Exactly one record: the failed call is neither lost nor written twice.
    ASSERT_EQ(records.size(), 1);
    QFile record(kept.filePath(records.first()));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(record.readAll()).object();
    EXPECT_EQ(saved.value("transcript").toString(), u"Me: hello\nThem: no"_qs);
    EXPECT_TRUE(QFile::exists(saved.value("audio_file").toString()));
    // Together with the check before it, this shows that the audio was moved and not copied.
    EXPECT_FALSE(QFile::exists(Paths::recordings() + u"/call.m4a"_qs));
}

// A call that arrives without its practice data is no practice session: the practice state
// ends, and the recording is saved as an ordinary meeting, so the window raises no alert.
TEST_F(PracticeHandOff, ACallWithoutItsPracticeDataEndsThePracticeStateAndSaysNothing) {
    // Neither a transcript nor an audio address is given. The checks follow without a wait, so the
    // practice state must end while the notification is handled.
    post(Notifications::meetingReady, {{"title", "x"}, {"duration", 3.0}});
    EXPECT_FALSE(state->isRoleplayActive());
    EXPECT_FALSE(state->roleplayContext());
    EXPECT_FALSE(state->pipeline().meetingProcessingErrorMessage());
    // Outside a practice call the notification is not the window's.
    post(Notifications::meetingReady, ready(true));
    // The post before this carries complete data, but the practice flag is already off. The pause
    // gives a mistaken save time to reach the backend before the rows are counted.
    spin(200);
    EXPECT_TRUE(storedRows().isEmpty());

    // The recorder's hand-over of a practice call whose context is gone: a meeting is stored.
    state->setRoleplayActive(true);
    state->setRoleplayContext(std::nullopt);
    // Goes to the pipeline directly and not through a notification. The practice flag is set but
    // there is no context, so the call is treated as an ordinary meeting.
    state->pipeline().handleMeetingReady(
        u"Call"_qs, u"Me: hello\nThem: no"_qs, {}, 42.5, std::nullopt, std::nullopt, QString(),
        std::nullopt, std::nullopt, AIProcessingMode::Cloud, RecordingHandoff{}, {});
    EXPECT_FALSE(state->isRoleplayActive());
    const auto meetingRows = [&] {
        return awaitTask(client->from("meetings").select("*").execute()).toArray();
    };
    // The practice flag drops at once, while the meeting's row takes a round trip to the backend.
    ASSERT_TRUE(waitFor([&] { return meetingRows().size() == 1; }));
    EXPECT_EQ(meetingRows().at(0).toObject().value("transcript").toString(),
              u"Me: hello\nThem: no"_qs);
    EXPECT_FALSE(state->pipeline().meetingProcessingErrorMessage());
    // The call ended up in the meetings table, so the table of practice sessions must still be
    // empty.
    EXPECT_TRUE(storedRows().isEmpty());
}

}  // namespace
}  // namespace tessarine::testing
