#pragma once

// What a test of the real executable in a desktop session needs: a virtual X display, a tray
// host on the test session bus that the application's StatusNotifierItem registers with, the
// item's menu driven over its dbusmenu interface, and the executable itself, signed in to the
// stand-in backend this process serves.

#include <QByteArray>
#include <QDBusMessage>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "AccountFixture.h"
#include "FakeTrayHost.h"
#include "VirtualDisplay.h"

namespace tessarine::localbackend {
class CalendarFunctions;
}

namespace tessarine::testing {

// One line of a tray item's menu as the host sees it.
struct TrayMenuLine {
    int id = 0;
    QString label;
    bool enabled = true;
};

// The menu of one registered item, over com.canonical.dbusmenu.
class TrayMenu {
public:
    explicit TrayMenu(QString service) : service_(std::move(service)) {}
    // The labelled lines, top to bottom (separators left out); empty when it cannot be read.
    QList<TrayMenuLine> lines() const;
    QStringList labels() const;
    // Clicks the enabled line with this label; false when there is none.
    bool click(const QString& label) const;
    // The id of the enabled line with this label, and a click on a line by its id, as a host
    // sends it from the layout it read (the line may have changed since).
    std::optional<int> idOf(const QString& label) const;
    bool clickId(int id) const;

private:
    QString menuPath() const;
    QString service_;
};

// The application in its own data root, signed in as the fixture's user.
class AppProcess {
public:
    explicit AppProcess(QProcessEnvironment environment);
    ~AppProcess();
    void start(const QStringList& arguments = {});
    // Another command in place of this build's executable (a release build under taskset, say):
    // the program and the arguments that come before the application's own.
    void setCommand(QString program, QStringList leading);
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }
    void signal(int number);
    // Spins the event loop (the stand-in serves the process meanwhile) until it ended.
    bool waitForExit(int timeoutMs);
    QProcess& process() { return process_; }
    QString output() const { return QString::fromUtf8(output_); }

private:
    QProcess process_;
    QByteArray output_;
    QString program_ = QStringLiteral(TESSARINE_EXECUTABLE);
    QStringList leading_;
};

// Plays `seconds` of a two-sided call into the test sound server's microphone and output, and
// spins the event loop until it has been played.
void playConversation(double seconds);
// Plays the test signal into the test sound server's microphone for `seconds`, spinning the
// event loop meanwhile.
void playHelloWorldOnMicrophone(double seconds);

// What /proc says of a process: its state letter, its parent and the CPU time it has used (in
// clock ticks); none once it is gone.
struct ProcessStat {
    char state = 0;
    qint64 parent = 0;
    qint64 cpuTicks = 0;
};
std::optional<ProcessStat> processStat(qint64 pid);
// The live processes (one that ended and waits to be reaped runs nothing) whose command line
// holds every one of `needles`.
QList<qint64> processesWith(const QList<QByteArray>& needles);

// A stand-in backend with its recording and analysis functions, a user signed in whose session
// is where the application looks for it, a profile past onboarding, and the tray host.
class DesktopSessionTest : public AccountTest {
protected:
    DesktopSessionTest();
    ~DesktopSessionTest() override;
    void SetUp() override;
    void TearDown() override;

    // The application's environment: this data root, the stand-in, the virtual display.
    QProcessEnvironment appEnvironment() const;
    // Starts it and waits for its tray item; the menu of that item.
    std::unique_ptr<AppProcess> launch();
    std::optional<TrayMenu> trayOf(const AppProcess& app, int timeoutMs = 20000);
    // Waits until the menu holds a line with this label.
    bool waitForLine(const TrayMenu& menu, const QString& label, int timeoutMs);

    QJsonArray meetingRows() const;
    // The bodies of the "live-brief" requests the stand-in took, in order.
    QList<QJsonObject> liveBriefRequests() const;
    QList<QJsonObject> liveAskRequests() const;
    // The stand-in's calendar, to seed the signed-in user's accounts and events.
    localbackend::CalendarFunctions& calendar() const;
    QStringList markers() const;

    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<FakeTrayHost> host;
    struct Functions;
    std::unique_ptr<Functions> functions;
    AuthSession session;
};

}  // namespace tessarine::testing
