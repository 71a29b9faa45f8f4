#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>

#include "ShellFixture.h"
#include "app/AppDelegate.h"
#include "recording/MeetingEndDetector.h"
#include "recording/PermissionsManager.h"
#include "recording/PromptWindows.h"
#include "recording/RecordingManager.h"
#include "shared/CalendarEvent.h"

namespace tessarine::testing {
namespace {

CalendarEvent timedEvent(const QString& id, const QDateTime& start, const QDateTime& end) {
    CalendarEvent event;
    event.id = id;
    event.summary = QStringLiteral("Design review");
    event.start = CalendarEventTime{start.toString(Qt::ISODate), std::nullopt};
    event.end = CalendarEventTime{end.toString(Qt::ISODate), std::nullopt};
    return event;
}

QVariant panelProperty(PromptWindow* prompt, const char* name) {
    return prompt && prompt->panel() ? prompt->panel()->property(name) : QVariant();
}

void press(PromptWindow* prompt, const char* action) {
    ASSERT_TRUE(prompt);
    QMetaObject::invokeMethod(prompt->panel(), action);
}

// The delegate on a signed-in stand-in, without a tray host, logind or the sound server's
// monitor: microphone activity, the meeting app and the clock come from the test, and the
// recording's timers run in tenths of a second.
class RecordingTriggerTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        signIn(*client);
        // No input device answers: a start fails at once with the microphone's permission text.
        permissions = std::make_unique<PermissionsManager>();
        permissions->probeMicrophone = [] { return false; };
        permissions->probeSystemAudio = [] { return false; };
        permissions->openSettings = [] { return true; };
        app.reset();
        AppState::Dependencies dependencies{client.get()};
        dependencies.permissions = permissions.get();
        dependencies.demoContent = false;
        appState = std::make_unique<AppState>(dependencies);
        makeApp();

        AppDelegate::Options options = delegateOptions();
        options.deleteOldRecordings = false;
        options.now = [this] { return clock; };
        options.recording.micDebounceSeconds = 0.2;
        options.recording.firstCheckInInterval = 0.3;
        options.recording.repeatCheckInInterval = 0.6;
        options.recording.maxRecordingDuration = 1.5;
        options.recording.detectMeetingApp = [this] { return detected; };
        delegate = std::make_unique<AppDelegate>(*app, *appState, options);
        delegate->applicationDidFinishLaunching();
        spin(50);
    }
    void TearDown() override {
        delegate.reset();
        spin(20);  // released prompts go at the next turn of the loop
        app.reset();
        appState.reset();
        permissions.reset();
        ShellTest::TearDown();
    }
    // The recorder's report that a recording runs (or ended), as its state callback gives it.
    void recorderReports(bool recording) {
        appState->recordingManager().onRecordingStateChange(recording);
        spin(20);
    }

    QDateTime clock = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    std::optional<DetectedApp> detected =
        DetectedApp{QStringLiteral("us.zoom.Zoom"), QStringLiteral("Zoom")};
    std::unique_ptr<PermissionsManager> permissions;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(RecordingTriggerTest, WhichEventIsCurrent) {
    const QDateTime now = clock;
    CalendarEvent allDay;
    allDay.id = QStringLiteral("all-day");
    allDay.start = CalendarEventTime{std::nullopt, QStringLiteral("2026-03-02")};
    allDay.end = CalendarEventTime{std::nullopt, QStringLiteral("2026-03-03")};
    CalendarEvent undated;
    undated.id = QStringLiteral("undated");
    struct Case {
        const char* name;
        CalendarEvent event;
        bool current;
    };
    const QList<Case> cases = {
        {"starts in 5 minutes",
         timedEvent(QStringLiteral("a"), now.addSecs(300), now.addSecs(3600)), true},
        {"starts in exactly 10 minutes",
         timedEvent(QStringLiteral("b"), now.addSecs(600), now.addSecs(3600)), true},
        {"starts in 11 minutes",
         timedEvent(QStringLiteral("c"), now.addSecs(660), now.addSecs(3600)), false},
        {"starts now", timedEvent(QStringLiteral("d"), now, now.addSecs(1800)), true},
        {"started 10 minutes ago",
         timedEvent(QStringLiteral("e"), now.addSecs(-600), now.addSecs(1800)), true},
        {"started 11 minutes ago",
         timedEvent(QStringLiteral("f"), now.addSecs(-660), now.addSecs(1800)), false},
        {"already over", timedEvent(QStringLiteral("g"), now.addSecs(-300), now.addSecs(-1)),
         false},
        {"all day", allDay, false},
        {"no times", undated, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordingTriggers::isEventInProgressOrImminent(c.event, now), c.current)
            << c.name;
}

TEST_F(RecordingTriggerTest, MicrophonePromptFollowsActivityAndItsCoolDown) {
    // On and off within the debounce: nothing at all.
    delegate->triggers().micActivityChanged(true);
    spin(50);
    delegate->triggers().micActivityChanged(false);
    spin(400);
    EXPECT_FALSE(delegate->triggers().micPromptController());
    EXPECT_EQ(eventCount(QStringLiteral("mic_activity_detected")), 0u);

    // Still on after the debounce: a prompt that names the app.
    delegate->triggers().micActivityChanged(true);
    spin(400);
    ASSERT_TRUE(delegate->triggers().micPromptController());
    EXPECT_EQ(delegate->triggers().micPromptController()->appName(), u"Zoom");
    EXPECT_TRUE(delegate->triggers().promptHasMicContext());
    EXPECT_EQ(appState->detectedApp(), u"Zoom");
    ASSERT_EQ(eventCount(QStringLiteral("notification_shown")), 1u);
    EXPECT_EQ(analytics->events(QStringLiteral("notification_shown"))[0]
                  .properties->value("type")
                  .toString(),
              u"mic_active");

    // The user says not now; the microphone stays on and reports again within 600 s: no prompt.
    press(delegate->triggers().micPromptController(), "secondary");
    spin(20);
    EXPECT_FALSE(delegate->triggers().micPromptController());
    ASSERT_EQ(eventCount(QStringLiteral("notification_action")), 1u);
    EXPECT_EQ(analytics->events(QStringLiteral("notification_action"))[0]
                  .properties->value("action")
                  .toString(),
              u"dismissed");
    clock = clock.addSecs(599);
    delegate->triggers().micActivityChanged(true);
    spin(400);
    EXPECT_FALSE(delegate->triggers().micPromptController());
    EXPECT_EQ(eventCount(QStringLiteral("notification_shown")), 1u);

    // Silence ends the cool-down: the next activity prompts again.
    delegate->triggers().micActivityChanged(false);
    delegate->triggers().micActivityChanged(true);
    spin(400);
    ASSERT_TRUE(delegate->triggers().micPromptController());

    // The microphone falls silent while the prompt is up: it goes without a recorded action,
    // and that starts a cool-down of its own.
    delegate->triggers().micActivityChanged(false);
    spin(20);
    EXPECT_FALSE(delegate->triggers().micPromptController());
    EXPECT_EQ(eventCount(QStringLiteral("notification_action")), 1u);
    delegate->triggers().micActivityChanged(true);
    spin(400);
    EXPECT_FALSE(delegate->triggers().micPromptController());
    // After the cool-down it prompts again.
    clock = clock.addSecs(601);
    delegate->triggers().micActivityChanged(true);
    spin(400);
    EXPECT_TRUE(delegate->triggers().micPromptController());
}

TEST_F(RecordingTriggerTest, NoPromptForBlocklistedAppsNoAppOrWithoutSignIn) {
    detected = DetectedApp{QStringLiteral("com.descript.beachcube"), QStringLiteral("Descript")};
    ::testing::internal::CaptureStdout();
    delegate->triggers().micActivityChanged(true);
    spin(400);
    const QString out = QString::fromStdString(::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.contains(
        u"[AppDelegate] Mic prompt suppressed — Descript (com.descript.beachcube) is blocklisted"))
        << out.toStdString();
    EXPECT_FALSE(delegate->triggers().micPromptController());
    const auto suppressed = analytics->events(QStringLiteral("mic_prompt_suppressed"));
    ASSERT_EQ(suppressed.size(), 1u);
    EXPECT_EQ(suppressed[0].properties->value("reason").toString(), u"blocklist");
    EXPECT_EQ(suppressed[0].properties->value("detected_bundle_id").toString(),
              u"com.descript.beachcube");

    detected.reset();
    delegate->triggers().micActivityChanged(true);
    spin(400);
    EXPECT_FALSE(delegate->triggers().micPromptController());
    EXPECT_EQ(eventCount(QStringLiteral("mic_activity_detected")), 0u);

    detected = DetectedApp{QStringLiteral("us.zoom.Zoom"), QStringLiteral("Zoom")};
    awaitTask(client->auth().signOut());
    delegate->triggers().micActivityChanged(true);
    awaitTask(delegate->triggers().calendarMeetingStarting(
        timedEvent(QStringLiteral("x"), clock, clock.addSecs(1800))));
    spin(400);
    EXPECT_FALSE(delegate->triggers().micPromptController());
}

TEST_F(RecordingTriggerTest, AMeetingAboutToStartNamesThePromptAndItsStartFailureIsExplained) {
    // Eleven minutes after a meeting's start nothing matches: a plain microphone prompt.
    delegate->setCalendarEvents(
        {timedEvent(QStringLiteral("late"), clock.addSecs(-660), clock.addSecs(1800))});
    delegate->triggers().micActivityChanged(true);
    spin(400);
    ASSERT_TRUE(delegate->triggers().micPromptController());
    EXPECT_FALSE(delegate->triggers().currentCalendarEvent());
    // The meeting monitor announces a meeting while it is up: the same prompt shows the event
    // and keeps the app's name.
    PromptWindow* prompt = delegate->triggers().micPromptController();
    awaitTask(delegate->triggers().calendarMeetingStarting(
        timedEvent(QStringLiteral("now"), clock, clock.addSecs(1800))));
    EXPECT_EQ(delegate->triggers().micPromptController(), prompt);
    EXPECT_EQ(delegate->triggers().micPromptController()->appName(), u"Zoom");
    EXPECT_EQ(delegate->triggers().currentCalendarEvent()->id, u"now");
    EXPECT_EQ(eventCount(QStringLiteral("notification_shown")), 1u);
    delegate->triggers().dismissMicPrompt(false);

    // Activity five minutes before a meeting: the prompt is about the meeting, not the app.
    clock = clock.addSecs(700);  // past the cool-down of the dismissal above
    delegate->setCalendarEvents(
        {timedEvent(QStringLiteral("soon"), clock.addSecs(300), clock.addSecs(2100))});
    delegate->triggers().micActivityChanged(true);
    spin(400);
    ASSERT_TRUE(delegate->triggers().micPromptController());
    EXPECT_FALSE(delegate->triggers().micPromptController()->appName());
    EXPECT_FALSE(delegate->triggers().promptHasMicContext());

    // Accepting starts a calendar recording ending with the meeting; no input device answers,
    // so the failure prompt explains it and offers the settings.
    press(delegate->triggers().micPromptController(), "primary");
    EXPECT_EQ(delegate->triggers().currentRecordingSource(),
              RecordingManager::RecordingSource::CalendarPrompt);
    EXPECT_EQ(delegate->triggers().currentRecordingCalendarEnd(), clock.addSecs(2100));
    for (int i = 0; i < 200 && !delegate->triggers().recordingFailedController(); ++i)
        spin(25);
    ASSERT_TRUE(delegate->triggers().recordingFailedController());
    EXPECT_EQ(panelProperty(delegate->triggers().recordingFailedController(), "detail").toString(),
              u"Tessarine does not have microphone access. Allow it in the system's sound "
              u"settings, then try again.");
    EXPECT_FALSE(delegate->triggers().pendingExplainedStart());
    const auto actions = analytics->events(QStringLiteral("notification_action"));
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].properties->value("action").toString(), u"accepted");
    EXPECT_EQ(actions[1].properties->value("action").toString(), u"start_failed");
    EXPECT_EQ(actions[1].properties->value("type").toString(), u"calendar_event");

    // A second failure replaces the prompt on screen.
    QPointer<PromptWindow> failed = delegate->triggers().recordingFailedController();
    press(failed, "primary");
    for (int i = 0; i < 200 && (failed || !delegate->triggers().recordingFailedController()); ++i)
        spin(25);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(delegate->triggers().recordingFailedController());
    delegate->triggers().dismissRecordingFailedPrompt();
    EXPECT_FALSE(delegate->triggers().recordingFailedController());
}

TEST_F(RecordingTriggerTest, CheckInsComeAfterTheFirstIntervalThenAfterEachAnswer) {
    recorderReports(true);
    appState->setRecordingStartTime(clock);
    EXPECT_TRUE(delegate->triggers().isCheckInPending());
    EXPECT_TRUE(delegate->triggers().isMaxDurationPending());
    clock = clock.addSecs(3600);
    for (int i = 0; i < 40 && !delegate->triggers().stillRecordingController(); ++i)
        spin(25);
    ASSERT_TRUE(delegate->triggers().stillRecordingController());
    EXPECT_FALSE(delegate->triggers().isCheckInPending());  // none while the prompt waits
    const auto shown = analytics->events(QStringLiteral("recording_checkin_shown"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NEAR(shown[0].properties->value("elapsed_seconds").toInt(), 3600, 2);

    press(delegate->triggers().stillRecordingController(), "primary");
    spin(20);
    EXPECT_FALSE(delegate->triggers().stillRecordingController());
    EXPECT_EQ(eventCount(QStringLiteral("recording_checkin_continued")), 1u);
    EXPECT_TRUE(delegate->triggers().isCheckInPending());

    // The maximum keeps its time from the start: it closes the next check-in and stops.
    for (int i = 0; i < 80 && eventCount(QStringLiteral("recording_auto_stopped")) == 0; ++i)
        spin(25);
    const auto stopped = analytics->events(QStringLiteral("recording_auto_stopped"));
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].properties->value("reason").toString(), u"max_duration");
    EXPECT_FALSE(delegate->triggers().stillRecordingController());
    EXPECT_EQ(eventCount(QStringLiteral("recording_checkin_shown")), 2u);

    // The recording ends: timers, prompt and detector go.
    recorderReports(false);
    EXPECT_FALSE(delegate->triggers().isCheckInPending());
    EXPECT_FALSE(delegate->triggers().isMaxDurationPending());
}

TEST_F(RecordingTriggerTest, AMenuStartedRecordingOutlivesTheMaximumButNotACheckIn) {
    // The menu's start fails here (no input device) but marks the recording as the menu's.
    delegate->triggers().startRecording();
    EXPECT_EQ(delegate->triggers().currentRecordingSource(),
              RecordingManager::RecordingSource::Manual);
    for (int i = 0; i < 200 && !delegate->triggers().recordingFailedController(); ++i)
        spin(25);
    delegate->triggers().dismissRecordingFailedPrompt();
    recorderReports(true);
    ASSERT_EQ(delegate->triggers().currentRecordingSource(),
              RecordingManager::RecordingSource::Manual);
    ::testing::internal::CaptureStdout();
    delegate->triggers().maxDurationReached();
    const QString out = QString::fromStdString(::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(out.contains(
        u"[MeetingEndDetector] autoStopRecording blocked — source is manual (reason=max_duration)"))
        << out.toStdString();
    EXPECT_EQ(eventCount(QStringLiteral("recording_auto_stopped")), 0u);

    // An unanswered check-in does stop it.
    delegate->triggers().showCheckIn();
    ASSERT_TRUE(delegate->triggers().stillRecordingController());
    QMetaObject::invokeMethod(delegate->triggers().stillRecordingController()->panel(), "timedOut");
    spin(20);
    const auto stopped = analytics->events(QStringLiteral("recording_auto_stopped"));
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].properties->value("reason").toString(), u"checkin_no_response");
}

TEST_F(RecordingTriggerTest, PracticeCallsGetNoTimersAndDetectorStopsWithTheRecording) {
    appState->setRoleplayActive(true);
    recorderReports(true);
    EXPECT_FALSE(delegate->triggers().isCheckInPending());
    EXPECT_FALSE(delegate->triggers().isMaxDurationPending());
    appState->setRoleplayActive(false);
    recorderReports(false);

    // A prompt-started recording during a meeting: the detector watches until that meeting's end.
    recorderReports(true);
    delegate->setCalendarEvents(
        {timedEvent(QStringLiteral("now"), clock.addSecs(-60), clock.addSecs(1800))});
    delegate->triggers().startMeetingEndDetection();  // the source is none: a start from elsewhere
    delegate->triggers().meetingEndDetector().onMeetingEnded(QStringLiteral("app_gone"));
    spin(20);
    const auto stopped = analytics->events(QStringLiteral("recording_auto_stopped"));
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].properties->value("reason").toString(), u"app_gone");
    recorderReports(false);
    // A late report once nothing records is ignored.
    delegate->triggers().autoStopRecording(QStringLiteral("calendar_end"));
    EXPECT_EQ(eventCount(QStringLiteral("recording_auto_stopped")), 1u);
}

}  // namespace
}  // namespace tessarine::testing
