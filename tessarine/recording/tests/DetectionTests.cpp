#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include "TestSupport.h"
#include "platform/ActiveWindow.h"
#include "platform/ProcessInfo.h"
#include "recording/AudioDeviceMonitor.h"
#include "recording/MeetingAppDetector.h"
#include "recording/MeetingEndDetector.h"

using namespace tessarine;
using namespace tessarine::MeetingAppDetector;

namespace {
// A scripted system: recording clients, applications by pid, parents and the frontmost app.
struct FakeSystem {
    std::optional<QList<InputClient>> clients = QList<InputClient>{};
    QHash<qint64, DetectedApp> apps;
    QHash<qint64, qint64> parents;
    QList<std::pair<qint64, DetectedApp>> running;
    std::optional<std::pair<qint64, DetectedApp>> frontmost;
    Environment saved = environment();

    FakeSystem() {
        Environment& env = environment();
        env.inputClients = [this] { return clients; };
        env.selfPid = [] { return qint64(100); };
        env.selfAppId = [] { return std::optional<QString>("tessarine"); };
        env.application = [this](qint64 pid, const InputClient*) -> std::optional<DetectedApp> {
            if (apps.contains(pid))
                return apps.value(pid);
            return std::nullopt;
        };
        env.parentPid = [this](qint64 pid) -> std::optional<qint64> {
            if (parents.contains(pid))
                return parents.value(pid);
            return std::nullopt;
        };
        env.runningApplications = [this] { return running; };
        env.frontmostApplication = [this] { return frontmost; };
    }
    ~FakeSystem() { environment() = saved; }
    void recording(std::initializer_list<std::optional<qint64>> pids) {
        QList<InputClient> list;
        quint32 index = 1;
        for (auto pid : pids)
            list.append({index++, true, pid, std::nullopt, std::nullopt});
        clients = list;
    }
};
}  // namespace

TEST(MeetingAppDetection, ClientsToApplications) {
    FakeSystem sys;
    sys.recording({100});  // only we record
    EXPECT_TRUE(std::holds_alternative<NoneActive>(detectActiveInput()));
    EXPECT_FALSE(detect());

    // A helper without an application of its own resolves through its parents to the browser.
    sys.recording({100, 501});
    sys.parents = {{501, 500}, {500, 400}};
    sys.apps = {{400, {"org.mozilla.firefox", "firefox"}}};
    auto r = detectActiveInput();
    ASSERT_TRUE(std::holds_alternative<Detected>(r));
    EXPECT_EQ(std::get<Detected>(r).app, (DetectedApp{"org.mozilla.firefox", "Firefox"}));

    // A chain that reaches process 1 is a dead end: unknown, and the heuristic runs.
    sys.parents = {{501, 1}};
    EXPECT_TRUE(std::holds_alternative<Unknown>(detectActiveInput()));
    sys.running = {{7, {"com.google.Chrome", "chrome"}}, {8, {"us.zoom.Zoom", "zoom"}}};
    sys.frontmost = std::make_pair(qint64(7), DetectedApp{"com.google.Chrome", "chrome"});
    EXPECT_EQ(detect(),
              (DetectedApp{"us.zoom.Zoom", "Zoom"}));  // tier 0 wins over the frontmost browser
    sys.running.append({9, {"teams-for-linux", "teams-for-linux"}});
    sys.frontmost = std::make_pair(qint64(9), DetectedApp{"teams-for-linux", "teams-for-linux"});
    EXPECT_EQ(detect(), (DetectedApp{"teams-for-linux", "Microsoft Teams"}));

    // No answer from the server: unknown.
    sys.clients.reset();
    EXPECT_TRUE(std::holds_alternative<Unknown>(detectActiveInput()));

    // A client without a process id beside a confirmed other app still gives that app; alone
    // (or beside only us) it makes the query unavailable.
    sys.recording({std::nullopt, 400});
    sys.apps = {{400, {"slack", "slack"}}};
    EXPECT_EQ(detect(), (DetectedApp{"slack", "Slack"}));
    sys.recording({std::nullopt, 100});
    EXPECT_FALSE(queryProcessesRunningInput().available);

    // Two apps, one in the table: the pool holds only that one.
    sys.recording({400, 401});
    sys.apps = {{400, {"gimp", "gimp"}}, {401, {"zoom", "zoom"}}};
    sys.frontmost = std::make_pair(qint64(400), DetectedApp{"gimp", "gimp"});
    EXPECT_EQ(detect(), (DetectedApp{"zoom", "Zoom"}));
}

TEST(MeetingAppDetection, LabelsByExactIdOrDottedPrefix) {
    EXPECT_EQ(displayName("com.google.Chrome"), "Google Meet (Chrome)");
    EXPECT_EQ(displayName("com.google.Chrome.beta"), "Google Meet (Chrome)");
    EXPECT_FALSE(displayName("com.google.Chromex"));
    EXPECT_FALSE(displayName("COM.GOOGLE.CHROME"));
}

TEST(MicBlocklist, PrefixesAndNames) {
    const auto& list = MicNotificationBlocklist::shared();
    EXPECT_EQ(MicNotificationBlocklist::blockedBundleIDPrefixes().size(), 39);
    EXPECT_EQ(MicNotificationBlocklist::blockedAppNames().size(), 8);
    EXPECT_TRUE(list.isBlocklisted(QString("  ORG.GNOME.SOUNDRECORDER\n"), std::nullopt));
    EXPECT_TRUE(list.isBlocklisted(QString("org.gnome.SoundRecorder.Devel"), std::nullopt));
    EXPECT_FALSE(list.isBlocklisted(QString("org.gnome.SoundRecorde"), std::nullopt));
    EXPECT_TRUE(list.isBlocklisted(QString("unknown.app"), QString("  LOOM ")));
    EXPECT_FALSE(list.isBlocklisted(QString("unknown.app"), QString("loom video")));
    EXPECT_FALSE(list.isBlocklisted(std::nullopt, std::nullopt));
}

TEST(ProcessInfoTest, ScopeUnitsAndTheParentChain) {
    EXPECT_EQ(ProcessInfo::appIdFromUnit("app-gnome-org.mozilla.firefox-4242.scope"),
              "org.mozilla.firefox");
    EXPECT_EQ(ProcessInfo::appIdFromUnit("app-gnome-teams\\x2dfor\\x2dlinux-99.scope"),
              "teams-for-linux");
    EXPECT_EQ(ProcessInfo::appIdFromUnit("app-org.kde.konsole@3f2a.service"), "org.kde.konsole");
    EXPECT_FALSE(ProcessInfo::appIdFromUnit("session-2.scope"));
    const qint64 self = QCoreApplication::applicationPid();
    EXPECT_TRUE(ProcessInfo::parentPid(self).has_value());
    EXPECT_FALSE(ProcessInfo::parentPid(999999999));  // no such process: none, not a crash
    EXPECT_FALSE(ProcessInfo::binaryName(999999999));
}

TEST(MeetingEnd, GraceAfterTheAppIsGoneAndAfterTheCalendarEnd) {
    MeetingEndDetector detector;
    detector.appGoneGracePeriod = 0.05;
    detector.calendarEndGracePeriod = 0.05;
    detector.appPollInterval = 0.01;
    detector.calendarCheckInterval = 0.01;
    ActiveInputDetection state = Detected{{"zoom", "Zoom"}};
    detector.detect = [&] { return state; };
    QStringList reasons;
    detector.onMeetingEnded = [&](const QString& reason) { reasons << reason; };

    detector.startMonitoring(std::nullopt);
    EXPECT_TRUE(detector.meetingAppDetectedThisSession());
    state = NoneActive{};
    tessarine::testing::spin(30);
    state = Unknown{};  // inconclusive polls neither start nor cancel the grace
    ASSERT_TRUE(tessarine::testing::waitFor([&] { return !reasons.isEmpty(); }, 2000));
    tessarine::testing::spin(100);
    EXPECT_EQ(reasons, QStringList{"app_gone"});  // once

    // Never seen, calendar end in the past: only the calendar path fires.
    reasons.clear();
    state = NoneActive{};
    detector.startMonitoring(QDateTime::currentDateTime().addSecs(-1));
    ASSERT_TRUE(tessarine::testing::waitFor([&] { return !reasons.isEmpty(); }, 2000));
    EXPECT_EQ(reasons, QStringList{"calendar_end"});

    // Every poll unknown: the app counts as active and nothing fires.
    reasons.clear();
    state = Unknown{};
    detector.startMonitoring(QDateTime::currentDateTime().addSecs(-1));
    tessarine::testing::spin(200);
    EXPECT_TRUE(reasons.isEmpty());
    detector.stop();
}

// A real client of the test environment's sound server, seen with its program's name, and one
// that poses as a listed app through its properties.
TEST(MeetingAppDetection, SeesARealRecordingClient) {
    if (QStandardPaths::findExecutable("parecord").isEmpty())
        GTEST_SKIP() << "parecord missing";
    auto detectWith = [](const QString& props) {
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!props.isEmpty())
            env.insert("PULSE_PROP", props);
        client.setProcessEnvironment(env);
        client.start("parecord", {"--device=tessarine_mic", "--format=float32le", "/dev/null"});
        EXPECT_TRUE(client.waitForStarted());
        std::optional<DetectedApp> app;
        for (int i = 0; i < 50 && !app; ++i) {
            tessarine::testing::spin(50);
            app = detect();
        }
        client.kill();
        client.waitForFinished();
        return app;
    };
    const auto plain = detectWith({});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->bundleID, "pacat");  // parecord is pacat under another name
    EXPECT_FALSE(MicNotificationBlocklist::shared().isBlocklisted(plain->bundleID, plain->label));

    const auto zoom = detectWith("application.process.binary=zoom application.name=Zoom");
    ASSERT_TRUE(zoom);
    EXPECT_EQ(*zoom, (DetectedApp{"zoom", "Zoom"}));
    const auto obs = detectWith("application.process.binary=obs application.name=OBS");
    ASSERT_TRUE(obs);
    EXPECT_TRUE(MicNotificationBlocklist::shared().isBlocklisted(obs->bundleID, obs->label));
}

// Under a private X server the test sets the active window itself.
TEST(ActiveWindowTest, ReadsTheActiveWindowsProcess) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        GTEST_SKIP() << "Xvfb missing";
    // Xvfb picks a free display and writes its number to the descriptor named: a display
    // chosen here could be another server's, whose windows would answer instead.
    QProcess xvfb;
    xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp",
                        "-noreset"});  // keep properties between clients
    ASSERT_TRUE(xvfb.waitForStarted());
    QByteArray number;
    while (!number.contains('\n') && xvfb.waitForReadyRead(15000))
        number += xvfb.readAllStandardOutput();
    ASSERT_FALSE(number.trimmed().isEmpty()) << "Xvfb named no display";
    const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    auto xprop = [&](QStringList args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        p.setProcessEnvironment(env);
        p.start("xprop", args);
        p.waitForFinished(5000);
        return p.exitCode() == 0;
    };
    if (QStandardPaths::findExecutable("xprop").isEmpty()) {
        xvfb.kill();
        xvfb.waitForFinished();
        GTEST_SKIP() << "xprop missing";
    }
    bool ready = false;
    for (int i = 0; i < 50 && !ready; ++i) {
        tessarine::testing::spin(100);
        ready = xprop({"-root", "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", "4242"});
    }
    ASSERT_TRUE(ready);
    EXPECT_FALSE(ActiveWindow::frontmostPid(display));  // no active window yet
    // The root window stands in for the active one: it carries _NET_WM_PID too.
    QProcess info;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    info.setProcessEnvironment(env);
    info.start("xwininfo", {"-root"});
    info.waitForFinished(5000);
    const QString text = info.readAllStandardOutput();
    const qsizetype at = text.indexOf("Window id: ");
    ASSERT_GE(at, 0) << text.toStdString();
    const QString rootId = text.mid(at + 11).section(' ', 0, 0);
    ASSERT_TRUE(
        xprop({"-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW", rootId}));
    EXPECT_EQ(ActiveWindow::frontmostPid(display), 4242);
    EXPECT_FALSE(ActiveWindow::frontmostPid(":9999"));  // no such display
    xvfb.kill();
    xvfb.waitForFinished();
}

// The monitor tells its owner after every change whether anything records from an input.
TEST(ActivityMonitor, NoticesARecordingClientComingAndGoing) {
    if (QStandardPaths::findExecutable("parecord").isEmpty())
        GTEST_SKIP() << "parecord missing";
    AudioDeviceMonitor monitor;
    std::vector<bool> reports;
    monitor.onActiveChange = [&](bool active) { reports.push_back(active); };
    monitor.start();
    ASSERT_TRUE(tessarine::testing::waitFor([&] { return !reports.empty(); }, 5000));
    EXPECT_FALSE(reports.back());
    QProcess client;
    client.start("parecord", {"--device=tessarine_mic", "/dev/null"});
    ASSERT_TRUE(client.waitForStarted());
    EXPECT_TRUE(tessarine::testing::waitFor([&] { return reports.back(); }, 5000));
    client.kill();
    client.waitForFinished();
    EXPECT_TRUE(tessarine::testing::waitFor([&] { return !reports.back(); }, 5000));
}
