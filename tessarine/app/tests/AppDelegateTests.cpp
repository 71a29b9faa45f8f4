#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/time.h>
#include <ctime>

#include "CalendarFunctions.h"
#include "FakeTrayHost.h"
#include "ShellFixture.h"
#include "app/AppDelegate.h"
#include "calendar/CalendarService.h"
#include "foundation/NotificationHub.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "platform/TrayIcon.h"

namespace tessarine::testing {
namespace {

using Entry = StatusMenuEntry;
using Reply = AppDelegate::TerminateReply;
using Reason = AppDelegate::QuitReason;

QJsonObject timedEvent(const QString& id, const QString& summary, const QString& start,
                       const QString& end) {
    QJsonObject event{{"id", id},
                      {"start", QJsonObject{{"dateTime", start}}},
                      {"end", QJsonObject{{"dateTime", end}}}};
    if (!summary.isNull())
        event.insert("summary", summary);
    return event;
}

// The delegate over real stores of the stand-in backend, without a tray host or logind.
class AppDelegateTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        calendarFunctions = std::make_unique<localbackend::CalendarFunctions>(*backend);
        localbackend::CalendarAccount account;
        account.id = QStringLiteral("login-1");
        account.email = QStringLiteral("ada@example.com");
        calendarFunctions->addAccount(QStringLiteral("ada@example.com"), account);
        calendar = std::make_unique<CalendarService>(*client);
        makeDelegate();
    }
    void TearDown() override {
        delegate.reset();
        calendar.reset();
        calendarFunctions.reset();
        ShellTest::TearDown();
    }
    void makeDelegate(double gracefulLimit = 4, bool statusItem = false) {
        delegate.reset();
        AppDelegate::Options options = delegateOptions();
        options.statusItem = statusItem;
        options.calendar = calendar.get();
        options.executable = QStringLiteral("/opt/tessarine/bin/tessarine");
        options.gracefulLimitSeconds = gracefulLimit;
        options.now = [this] { return clock; };
        options.terminate = [this] { ++terminations; };
        delegate = std::make_unique<AppDelegate>(*app, *appState, options);
        delegate->applicationDidFinishLaunching();
    }
    QStringList titles() const {
        QStringList list;
        for (const Entry& entry : delegate->statusMenuEntries())
            list << (entry.kind == Entry::Kind::Separator ? QStringLiteral("---") : entry.title);
        return list;
    }

    std::unique_ptr<localbackend::CalendarFunctions> calendarFunctions;
    std::unique_ptr<CalendarService> calendar;
    std::unique_ptr<AppDelegate> delegate;
    QDateTime clock = QDateTime::currentDateTimeUtc();
    int terminations = 0;
};

TEST_F(AppDelegateTest, TheStatusMenuFollowsTheRecordingAndListsTimedMeetings) {
    const QStringList tail{QStringLiteral("Open Tessarine"),
                           QStringLiteral("---"),
                           QStringLiteral("Start Recording"),
                           QStringLiteral("Check for Updates…"),
                           QStringLiteral("---"),
                           QStringLiteral("Log Out"),
                           QStringLiteral("Quit"),
                           QStringLiteral("Quit Completely")};
    EXPECT_EQ(titles(), tail);

    appState->setStartingRecording(true);
    const auto starting = delegate->statusMenuEntries()[2];
    EXPECT_EQ(starting.title, u"Starting Recording…");
    EXPECT_EQ(starting.action, Entry::Action::None) << "shown, and not to be chosen";
    appState->setRecording(true);
    EXPECT_EQ(delegate->statusMenuEntries()[2].title, u"Stop Recording");
    EXPECT_EQ(delegate->statusMenuEntries().back().shortcut,
              QKeySequence(QStringLiteral("Ctrl+Alt+Q")));
    // The real menu shows the same lines, rebuilt from the event loop.
    spin(20);
    QStringList shown;
    for (const TrayIcon::Line& line : delegate->statusItem()->lines())
        shown << (line.kind == TrayIcon::Line::Kind::Separator ? QStringLiteral("---")
                                                               : line.label);
    EXPECT_EQ(shown, titles());

    // Today's timed meetings lead the menu; an all-day one does not show; titles are cut at 30.
    QJsonObject allDay{{"id", "all-day"},
                       {"summary", "Holiday"},
                       {"start", QJsonObject{{"date", "2025-03-03"}}},
                       {"end", QJsonObject{{"date", "2025-03-04"}}}};
    calendarFunctions->setEvents(
        QStringLiteral("ada@example.com"),
        QJsonArray{
            timedEvent("a", QString(31, u'x'), "2025-03-03T09:00:00Z", "2025-03-03T09:30:00Z"),
            allDay, timedEvent("b", QString(), "2025-03-03T10:00:00Z", "2025-03-03T10:30:00Z")});
    signIn(*client);
    ASSERT_TRUE(waitFor([&] { return delegate->calendarEvents().size() == 3; }));
    const QStringList lines = titles();
    ASSERT_EQ(lines.size(), tail.size() + 4);
    EXPECT_EQ(lines[0], u"Today's Meetings");
    EXPECT_TRUE(lines[1].endsWith(QString(30, u'x') + u'…')) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(u"(No title)"));
    EXPECT_EQ(lines[3], u"---");
    EXPECT_EQ(delegate->statusMenuEntries()[1].event->id, u"a");
}

TEST_F(AppDelegateTest, TheCalendarFeedEmptiesWhenSignedOutAndKeepsItsListOnOtherFailures) {
    awaitTask(delegate->refreshCalendarEvents());
    EXPECT_TRUE(delegate->calendarEvents().isEmpty());
    ASSERT_TRUE(delegate->lastCalendarFetch()) << "signed out counts as an empty calendar";

    calendarFunctions->setEvents(
        QStringLiteral("ada@example.com"),
        QJsonArray{timedEvent("a", "Standup", "2025-03-03T09:00:00Z", "2025-03-03T09:30:00Z")});
    signIn(*client);
    ASSERT_TRUE(waitFor([&] { return delegate->calendarEvents().size() == 1; }));
    const QDateTime fetched = *delegate->lastCalendarFetch();

    backend->addFault({"POST", QStringLiteral("/functions/v1/google-calendar-events-fetch"),
                       localbackend::Fault::Kind::Respond,
                       localbackend::Response::json(500, QJsonObject{}), 0, -1});
    calendar->invalidateCache();
    clock = clock.addSecs(30);
    awaitTask(delegate->refreshCalendarEvents());
    EXPECT_EQ(delegate->calendarEvents().size(), 1);
    EXPECT_EQ(*delegate->lastCalendarFetch(), fetched);

    // Opening the menu fetches only when the list is older than a minute.
    backend->clearFaults();
    backend->clearRequests();
    delegate->menuWillOpen();
    spin(100);
    EXPECT_TRUE(backend->requests().isEmpty());
    clock = clock.addSecs(31);
    delegate->menuWillOpen();
    ASSERT_TRUE(waitFor([&] { return !backend->requests().isEmpty(); }));

    // Logging out forgets the list and the time of the last fetch.
    awaitTask(delegate->logOut());
    EXPECT_TRUE(delegate->calendarEvents().isEmpty());
    EXPECT_FALSE(delegate->lastCalendarFetch());
    EXPECT_EQ(eventCount(QStringLiteral("signed_out")), 1u);
}

// A launch before the sign-in found no calendar (signed out counts as empty, and the menu asks
// again only after a minute). The sign-in itself fetches, once its provider tokens are with the
// backend, and the tray lists the meetings without its menu being opened.
TEST_F(AppDelegateTest, ASignInFillsTheTrayWithoutItsMenuOpening) {
    awaitTask(delegate->refreshCalendarEvents());
    ASSERT_TRUE(delegate->lastCalendarFetch());
    ASSERT_TRUE(delegate->calendarEvents().isEmpty());
    calendarFunctions->setEvents(
        QStringLiteral("ada@example.com"),
        QJsonArray{timedEvent("a", "Standup", "2025-03-03T09:00:00Z", "2025-03-03T09:30:00Z")});
    backend->clearRequests();

    signIn(*client);
    ASSERT_TRUE(waitFor([&] { return delegate->calendarEvents().size() == 1; }));
    const QList<Entry> entries = delegate->statusMenuEntries();
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries[0].title, u"Today's Meetings");
    ASSERT_TRUE(entries[1].event);
    EXPECT_EQ(entries[1].event->id, u"a");
    ASSERT_TRUE(waitFor([&] {
        const auto lines = delegate->statusItem()->lines();
        return lines.size() == entries.size() && lines[1].label == entries[1].title;
    }));

    // The events were asked for once, after the token row was written.
    spin(100);
    qsizetype tokens = -1;
    QList<qsizetype> fetches;
    for (qsizetype i = 0; i < backend->requests().size(); ++i) {
        const QString& path = backend->requests()[i].path;
        if (path == u"/rest/v1/user_google_tokens" && tokens < 0)
            tokens = i;
        if (path == u"/functions/v1/google-calendar-events-fetch")
            fetches << i;
    }
    ASSERT_GE(tokens, 0);
    ASSERT_EQ(fetches.size(), 1);
    EXPECT_GT(fetches[0], tokens);
}

// The login item is asked for once per user: a launch after a registration, or after one that
// failed, leaves the autostart folder alone (the user may have taken the entry out on purpose).
TEST_F(AppDelegateTest, TheLoginItemIsRegisteredOnceEvenWhenTheFirstTryFailed) {
    QTemporaryDir xdg;
    struct ConfigHome {
        explicit ConfigHome(const QString& path) { qputenv("XDG_CONFIG_HOME", path.toUtf8()); }
        ~ConfigHome() {
            if (previous.isNull())
                qunsetenv("XDG_CONFIG_HOME");
            else
                qputenv("XDG_CONFIG_HOME", previous);
        }
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    } configHome(xdg.path());
    const QString autostart = xdg.filePath(QStringLiteral("autostart"));
    const QString entry = autostart + QStringLiteral("/tessarine.desktop");

    // Registered at the first launch, and not again after the user removed it.
    defaults->remove(QStringLiteral("hasRegisteredLoginItem"));
    makeDelegate();
    EXPECT_TRUE(QFileInfo::exists(entry));
    QFile::remove(entry);
    makeDelegate();
    EXPECT_FALSE(QFileInfo::exists(entry));

    // A first try that fails (a file stands where the folder belongs) is not tried again.
    defaults->remove(QStringLiteral("hasRegisteredLoginItem"));
    QDir(autostart).removeRecursively();
    {
        QFile blocker(autostart);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    makeDelegate();
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("hasRegisteredLoginItem")));
    QFile::remove(autostart);
    makeDelegate();
    EXPECT_FALSE(QFileInfo::exists(autostart));
}

// A kill during a state file's write leaves its temporary beside it: the next launch removes it
// from every folder of the application's own (the data root, its folders, the configuration
// folder), and leaves one that is still being written and a user's file of a like name.
TEST_F(AppDelegateTest, TheLaunchRemovesTheTemporariesOfWritesThatWereCutOff) {
    const auto put = [](const QString& path, mode_t mode, qint64 agoSeconds) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"half\": ");
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        const timeval at[2] = {{::time(nullptr) - agoSeconds, 0},
                               {::time(nullptr) - agoSeconds, 0}};
        ::utimes(QFile::encodeName(path).constData(), at);
    };
    const QString recordings = Paths::recordings();
    const QString cutOff[] = {recordings + "/.in-progress-20240101-093000.json.writing-X992ba",
                              Paths::configDir() + "/.defaults.json.writing-Ab12Cd",
                              Paths::dataRoot() + "/.processing-recovery.json.writing-Zz09Yy"};
    for (const QString& path : cutOff)
        put(path, 0600, 30);  // a kill a moment before this launch
    // Half a minute later still: a write that is on its way stays.
    const QString fresh = Paths::pendingMeetingUploads() + "/.meeting.json.writing-Fr35h1";
    put(fresh, 0600, 0);
    const QString users = recordings + "/.notes.writing-backup";
    put(users, 0644, 3600);

    makeDelegate();
    for (const QString& path : cutOff)
        EXPECT_TRUE(QFileInfo::exists(path)) << "a writer may still be renaming it";
    for (const QString& path : cutOff)
        put(path, 0600, 120);
    makeDelegate();
    for (const QString& path : cutOff)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_TRUE(QFileInfo::exists(users));
}

TEST_F(AppDelegateTest, AnOrdinaryQuitClosesToTheTrayAndQuitCompletelyEndsAtOnce) {
    FakeTrayHost panel;
    ASSERT_TRUE(panel.isPublished()) << "the test's session bus";
    makeDelegate(4, true);
    EXPECT_EQ(delegate->applicationShouldTerminate(Reason::Ordinary), Reply::Cancel);
    EXPECT_EQ(terminations, 0);
    appState->setProcessingMeeting(true);
    delegate->quitCompletely();
    EXPECT_EQ(terminations, 1) << "even while a meeting is being processed";
}

TEST_F(AppDelegateTest, WithNoPanelToComeBackThroughQuitEndsTheApplication) {
    // Closing to the background here would leave a window nobody can bring back while a
    // download or a recording goes on unseen.
    struct Case {
        const char* what;
        bool statusItem;
        bool processing;
        Reply reply;
    };
    const Case cases[] = {
        {"no tray icon at all", false, false, Reply::Now},
        {"an icon on a bus without a watcher", true, false, Reply::Now},
        {"a meeting still being saved", false, true, Reply::Later},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeDelegate(4, c.statusItem);
        terminations = 0;
        appState->setProcessingMeeting(c.processing);
        EXPECT_EQ(delegate->applicationShouldTerminate(Reason::Ordinary), c.reply);
        if (c.processing) {
            EXPECT_EQ(terminations, 0) << "the save is waited for";
            appState->setProcessingMeeting(false);
            NotificationHub::instance().post(Notifications::meetingCreated,
                                             {{"meetingId", QUuid::createUuid()}});
            ASSERT_TRUE(waitFor([&] { return terminations == 1; }));
        }
        EXPECT_EQ(terminations, 1);
    }
}

TEST_F(AppDelegateTest, AGracefulEndWaitsForTheSaveThenForTheAnalysisWait) {
    // Idle: at once.
    EXPECT_EQ(delegate->applicationShouldTerminate(Reason::SessionEnd), Reply::Now);
    EXPECT_EQ(terminations, 1);

    makeDelegate();
    terminations = 0;
    appState->setProcessingMeeting(true);
    EXPECT_EQ(delegate->applicationShouldTerminate(Reason::SessionEnd), Reply::Later);
    EXPECT_EQ(delegate->applicationShouldTerminate(Reason::PowerOff), Reply::Later)
        << "the first is still served";
    const QUuid meeting = QUuid::createUuid();
    appState->pipeline().setAnalyzingAfterSave(meeting);
    appState->setProcessingMeeting(false);
    NotificationHub::instance().post(Notifications::meetingCreated, {{"meetingId", meeting}});
    spin(50);
    EXPECT_EQ(terminations, 0) << "the main window still waits for the analysis";
    appState->pipeline().setAnalyzingAfterSave(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return terminations == 1; }));
    spin(50);
    EXPECT_EQ(terminations, 1) << "one completion for both requests";
    EXPECT_FALSE(delegate->isWaitingForGracefulTermination());
}

TEST_F(AppDelegateTest, AGracefulEndNeverOutlastsItsLimit) {
    makeDelegate(0.3);
    appState->setProcessingMeeting(true);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(delegate->applicationShouldTerminate(Reason::PowerOff), Reply::Later);
    ASSERT_TRUE(waitFor([&] { return terminations == 1; }, 3000));
    EXPECT_LT(timer.elapsed(), 2000);
}

}  // namespace
}  // namespace tessarine::testing
