// One meeting from the status menu's start to its analyses inside this process, where the
// notifications the rest of the application listens to can be seen in their order.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

#include "DesktopSession.h"
#include "RestStore.h"
#include "ShellFixture.h"
#include "app/AppDelegate.h"
#include "foundation/NotificationHub.h"

namespace tessarine::testing {
namespace {

class EndToEndTest : public ProcessingTest {
protected:
    void SetUp() override {
        ProcessingTest::SetUp();
        // The plain meeting page: its insights start right after the summary.
        UserDefaults::standard().set(QStringLiteral("chapteredMeetingPage"), false);
        delegate = std::make_unique<AppDelegate>(*app, *appState, delegateOptions());
        delegate->applicationDidFinishLaunching();
        // The launch's queued first look at the recording state, as the event loop would run it
        // before any menu can be opened.
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        delegate.reset();
        ProcessingTest::TearDown();
    }
    void trigger(StatusMenuEntry::Action action) {
        for (const StatusMenuEntry& entry : delegate->statusMenuEntries())
            if (entry.action == action)
                return delegate->trigger(entry);
        ADD_FAILURE() << "no such menu line";
    }

    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(EndToEndTest, TheMenusRecordingIsSavedSummarizedAndAnalysedWithItsNotificationsInOrder) {
    QStringList posted;
    QObject::connect(&NotificationHub::instance(), &NotificationHub::posted, appState.get(),
                     [&](const QString& name, const QVariantMap&) { posted.append(name); });

    trigger(StatusMenuEntry::Action::StartRecording);
    ASSERT_TRUE(waitFor([&] { return appState->isRecording(); }, 30000))
        << appState->statusMessage().toStdString();
    EXPECT_EQ(delegate->triggers().currentRecordingSource(),
              RecordingManager::RecordingSource::Manual);
    playConversation(2.5);
    appState->setMeetingNotes(QStringLiteral("ship it friday"));

    trigger(StatusMenuEntry::Action::StopRecording);
    ASSERT_TRUE(
        waitFor([&] { return posted.contains(Notifications::meetingInsightsUpdated); }, 60000))
        << appState->statusMessage().toStdString() << " " << posted.join(u' ').toStdString();

    // The finished recording, the saved meeting, then its insights; no failure on the way.
    const qsizetype ready = posted.indexOf(Notifications::meetingReady);
    const qsizetype created = posted.indexOf(Notifications::meetingCreated);
    ASSERT_GE(ready, 0);
    EXPECT_LT(ready, created);
    EXPECT_LT(created, posted.indexOf(Notifications::meetingInsightsUpdated));
    EXPECT_FALSE(posted.contains(Notifications::meetingProcessingFailed));

    ASSERT_EQ(appState->meetingStore().meetings().size(), 1);
    const Meeting meeting = appState->meetingStore().meetings().constFirst();
    EXPECT_EQ(meeting.notes, u"ship it friday");
    EXPECT_FALSE(meeting.summary.isEmpty());
    EXPECT_FALSE(meeting.processingNote) << meeting.processingNote->toStdString();
    EXPECT_EQ(appState->meetingNotes(), QString()) << "the live page's notes went with the meeting";
    EXPECT_TRUE(waitFor([&] { return !appState->isProcessingMeeting(); }, 10000));
    EXPECT_EQ(appState->statusMessage(), u"Ready");
    EXPECT_EQ(appState->meetingStore().count(), 1);
    EXPECT_EQ(requestCount("POST", QStringLiteral("/functions/v1/meeting-analyze-insights")), 1);
}

// Ctrl+R in the main window starts a recording and stops it again; the meeting is saved and
// summarized like one from the menu.
class MainWindowEndToEndTest : public ProcessingTest {};

TEST_F(MainWindowEndToEndTest, CtrlRStartsAndStopsARecordingThatIsSavedAndSummarized) {
    // The profile row the sign-in made, past the coaching onboarding.
    const QJsonObject answers{{"onboarding_answers", "Coach me on clarity."}};
    const QString id = session.user.id.toString(QUuid::WithoutBraces);
    if (!backend->tables().updateRow(QStringLiteral("profiles"), id, answers))
        backend->tables().insertRow(
            QStringLiteral("profiles"),
            QJsonObject{{"id", id}, {"onboarding_answers", answers.value("onboarding_answers")}});
    defaults->set(QStringLiteral("permissionsOnboardingComplete"), true);
    defaults->set(QStringLiteral("hasCompletedDemoOnboarding"), true);
    awaitTask(profileStore->loadProfile());
    makeApp();
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadMainWindow(engine);
    ASSERT_NE(window, nullptr);
    window->show();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(waitFor([&] { return app->rootScreen() == TessarineApp::Screen::Main; }))
        << int(app->rootScreen());
    // The shortcut works once the main view is made, not while it is made in the background.
    ASSERT_TRUE(waitFor([&] {
        const QObject* screen = routedScreen(window);
        return screen && screen->objectName() == u"mainView";
    }));
    ASSERT_NE(window->findChild<QObject*>(QStringLiteral("recordShortcut")), nullptr);

    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return appState->isRecording(); }, 30000))
        << appState->statusMessage().toStdString();
    playConversation(2);
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitFor(
        [&] {
            const QList<Meeting>& meetings = appState->meetingStore().meetings();
            return meetings.size() == 1 && !meetings.constFirst().summary.isEmpty();
        },
        60000))
        << appState->statusMessage().toStdString();
    EXPECT_FALSE(appState->isRecording());
    EXPECT_TRUE(appState->meetingStore().meetings().constFirst().transcript.contains(u"Me: "));
}

}  // namespace
}  // namespace tessarine::testing
