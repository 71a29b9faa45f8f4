// The real executable in a desktop session: its tray item's menu, recordings started and stopped
// there, and what a termination signal or a kill in the middle of a recording leaves for the
// next launch.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "CalendarFunctions.h"
#include "DesktopSession.h"
#include "EmbedPlayerPage.h"
#include "PlacedModels.h"
#include "RestStore.h"
#include "ShellFixture.h"
#include "WordErrorRate.hpp"
#include "design/Palette.h"
#include "foundation/BYOKSettings.h"
#include "foundation/Json.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/PendingMeetingUploads.h"
#include "recording/InterruptedRecordings.h"

namespace tessarine::testing {
namespace {

const QString kStart = QStringLiteral("Start Recording");
const QString kStop = QStringLiteral("Stop Recording");

class DesktopSession : public DesktopSessionTest {
protected:
    // The shortcut exists once the main view is routed to, which the window does not show from
    // outside: Ctrl+R is pressed until a start is under way (it leaves its marker). A press during
    // a start changes nothing, and one before the main view is not handled, so none of them stops
    // it.
    bool pressCtrlRUntilARecordingStarts(const TrayMenu& menu) {
        const auto underWay = [&] { return !markers().isEmpty() || menu.labels().contains(kStop); };
        QElapsedTimer timer;
        timer.start();
        while (!underWay() && timer.elapsed() < 30000) {
            if (!display->pressKeys({kControlL, kLetterR})) {
                ADD_FAILURE() << "no key injection on the display";
                return false;
            }
            QElapsedTimer pressed;
            pressed.start();
            while (!underWay() && pressed.elapsed() < 1500)
                spin(50);
        }
        return underWay();
    }

    // A running application whose tray menu started a recording.
    std::unique_ptr<AppProcess> launchAndRecord(std::optional<TrayMenu>& menu) {
        auto app = launch();
        menu = trayOf(*app);
        if (!menu) {
            ADD_FAILURE() << "no tray item: " << app->output().toStdString();
            return app;
        }
        if (!menu->click(kStart))
            ADD_FAILURE() << menu->labels().join(u'|').toStdString();
        if (!waitForLine(*menu, kStop, 30000))
            ADD_FAILURE() << "no recording: " << app->output().toStdString();
        return app;
    }
    // Until the stand-in holds `count` meetings and `done` holds for them.
    bool waitForMeetings(int count, const std::function<bool(const QJsonArray&)>& done,
                         int timeoutMs) {
        return waitFor(
            [&] {
                const QJsonArray rows = meetingRows();
                return rows.size() == count && done(rows);
            },
            timeoutMs);
    }
    // Until the stand-in holds `count` meetings, each with its summary (the end of processing).
    bool waitForSummarizedMeetings(int count, int timeoutMs) {
        return waitForMeetings(
            count,
            [](const QJsonArray& rows) {
                return std::all_of(rows.begin(), rows.end(), [](const QJsonValue& row) {
                    return !row.toObject().value(u"summary").toString().isEmpty();
                });
            },
            timeoutMs);
    }
    // Until the stand-in holds `count` meetings, one of them with the played speech in its
    // transcript. A quit waits for a meeting's save, not for its summary, so a meeting saved by
    // a terminating process may have none.
    bool waitForTranscribedMeeting(int count, int timeoutMs) {
        return waitForMeetings(
            count,
            [](const QJsonArray& rows) {
                return std::any_of(rows.begin(), rows.end(), [](const QJsonValue& row) {
                    return row.toObject().value(u"transcript").toString().contains(u"speech@");
                });
            },
            timeoutMs);
    }
    QStringList tracks() const {
        return QDir(Paths::recordings())
            .entryList({QStringLiteral("mic-*.wav"), QStringLiteral("system-*.wav")}, QDir::Files);
    }
    // The shown window of the HUD's size against the screen's right edge.
    std::optional<QRect> shownHud() const {
        const QSize screen = display->size();
        for (const QRect& window : display->shownWindows())
            if (window.size() == QSize(48, 80) && window.right() >= screen.width() - 48 &&
                window.left() > screen.width() / 2)
                return window;
        return std::nullopt;
    }
    bool hudShown() const { return shownHud().has_value(); }
    int requests(const char* function) const {
        return requestCount("POST", QStringLiteral("/functions/v1/") + QLatin1String(function));
    }
    // Records `seconds` of talk and stops while the stand-in leaves the summary and the title
    // unanswered; true once the meeting, the `count`th, is saved and both have been asked for.
    bool stopWithSummaryAndTitleHeld(std::unique_ptr<AppProcess>& app,
                                     std::optional<TrayMenu>& menu, int count, double seconds) {
        for (const char* function : {"meeting-summarize", "meeting-title"})
            backend->addFault(localbackend::Fault(
                "POST", QStringLiteral("/functions/v1/") + QLatin1String(function),
                localbackend::Fault::Kind::Hang, {}, 0, -1));
        app = launchAndRecord(menu);
        if (!menu)
            return false;
        playConversation(seconds);
        return menu->click(kStop) && waitForTranscribedMeeting(count, 120000) &&
               waitFor(
                   [&] {
                       return requests("meeting-summarize") > 0 && requests("meeting-title") > 0;
                   },
                   30000);
    }
};

TEST_F(DesktopSession, TheTrayMenuStartsAndStopsARecordingThatIsSavedSummarizedAndAnalysed) {
    auto app = launch();
    std::optional<TrayMenu> menu = trayOf(*app);
    ASSERT_TRUE(menu) << app->output().toStdString();
    EXPECT_EQ(menu->labels(),
              (QStringList{QStringLiteral("Open Tessarine"), kStart,
                           QStringLiteral("Check for Updates…"), QStringLiteral("Log Out"),
                           QStringLiteral("Quit"), QStringLiteral("Quit Completely")}));

    ASSERT_TRUE(waitFor([&] { return !display->shownWindows().isEmpty(); }));
    EXPECT_FALSE(hudShown()) << "no HUD before a recording";
    EXPECT_TRUE(
        display->screenshot(outputDir(QStringLiteral("app")) + QStringLiteral("/DesktopIdle.png")));

    ASSERT_TRUE(menu->click(kStart));
    ASSERT_TRUE(waitForLine(*menu, kStop, 30000)) << app->output().toStdString();
    EXPECT_EQ(markers().size(), 1) << "a running recording leaves its marker";
    EXPECT_TRUE(waitFor([&] { return hudShown(); }))
        << "the HUD comes with the recording, at the right edge";
    EXPECT_TRUE(display->isOnAllDesktops(shownHud().value_or(QRect())))
        << "the HUD follows the user to every desktop";
    playConversation(2.5);
    EXPECT_TRUE(display->screenshot(outputDir(QStringLiteral("app")) +
                                    QStringLiteral("/DesktopRecording.png")));

    ASSERT_TRUE(menu->click(kStop));
    ASSERT_TRUE(waitForLine(*menu, kStart, 20000)) << app->output().toStdString();
    EXPECT_TRUE(waitFor([&] { return !hudShown(); }));
    ASSERT_TRUE(waitForSummarizedMeetings(1, 60000)) << app->output().toStdString();
    ASSERT_TRUE(waitFor([&] { return requests("meeting-analyze-insights") == 1; }, 30000));

    const QJsonObject meeting = meetingRows().first().toObject();
    const QString transcript = meeting.value(u"transcript").toString();
    EXPECT_TRUE(transcript.contains(u"Me: ")) << transcript.toStdString();
    EXPECT_TRUE(transcript.contains(u"Them: ")) << transcript.toStdString();
    EXPECT_FALSE(meeting.value(u"summary").toString().isEmpty());
    EXPECT_GE(requests("meeting-title"), 1);
    EXPECT_TRUE(waitFor([&] { return markers().isEmpty(); }, 10000))
        << "the saved meeting's marker goes";

    // "Quit" only closes the windows: the process and its item stay.
    ASSERT_TRUE(menu->click(QStringLiteral("Quit")));
    EXPECT_TRUE(waitFor([&] { return display->shownWindows().isEmpty(); }));
    EXPECT_TRUE(app->isRunning());
    EXPECT_TRUE(menu->labels().contains(kStart));
    // "Open Tessarine" brings the window back.
    ASSERT_TRUE(menu->click(QStringLiteral("Open Tessarine")));
    EXPECT_TRUE(waitFor([&] { return !display->shownWindows().isEmpty(); }));
    // "Quit Completely" ends it at once.
    ASSERT_TRUE(menu->click(QStringLiteral("Quit Completely")));
    ASSERT_TRUE(app->waitForExit(5000));
    EXPECT_EQ(app->process().exitCode(), 0);
}

// The title engine answers only once the meeting's page is open with the date for a title. The
// page takes the engine's title, and neither the next recording nor the quit (both take the page
// away and save what was typed into it) gives the meeting the date back.
TEST_F(DesktopSession, AGeneratedTitleIsNeverReplacedByTheDate) {
    backend->addFault(localbackend::Fault(
        "POST", QStringLiteral("/functions/v1/meeting-title"), localbackend::Fault::Kind::Respond,
        localbackend::Response::json(200, QJsonObject{{"title", "Launch plan"}}), 12000));
    std::optional<TrayMenu> menu;
    auto app = launchAndRecord(menu);
    ASSERT_TRUE(menu);
    playConversation(2.5);
    ASSERT_TRUE(menu->click(kStop));
    ASSERT_TRUE(waitForSummarizedMeetings(1, 60000)) << app->output().toStdString();
    const QString id = meetingRows().first().toObject().value(u"id").toString();
    const auto title = [&] {
        for (const QJsonValue& row : meetingRows())
            if (row.toObject().value(u"id").toString() == id)
                return row.toObject().value(u"title").toString();
        return QString();
    };
    ASSERT_TRUE(title().startsWith(u"Meeting ")) << "the engine answered before the page opened";
    ASSERT_TRUE(waitFor([&] { return title() == u"Launch plan"; }, 30000)) << title().toStdString();

    ASSERT_TRUE(menu->click(kStart));
    ASSERT_TRUE(waitForLine(*menu, kStop, 30000)) << app->output().toStdString();
    playConversation(1.0);
    ASSERT_TRUE(menu->click(kStop));
    ASSERT_TRUE(waitForSummarizedMeetings(2, 60000)) << app->output().toStdString();
    EXPECT_EQ(title(), u"Launch plan") << "after the next recording";
    app->signal(SIGTERM);
    ASSERT_TRUE(app->waitForExit(6000));
    EXPECT_EQ(title(), u"Launch plan") << "after the quit";
}

// The backend gone when a meeting is saved: the meeting waits on this computer and the window
// says so, but nothing waits for that notice: Ctrl+R in the window starts the next recording
// while it shows. Once the backend is back, both meetings are saved by themselves.
TEST_F(DesktopSession, TheNoticeOfAMeetingKeptOnThisComputerLetsTheNextRecordingStart) {
    std::optional<TrayMenu> menu;
    auto app = launchAndRecord(menu);
    ASSERT_TRUE(menu);
    playConversation(1.5);
    backend->suspend();
    ASSERT_TRUE(menu->click(kStop));
    ASSERT_TRUE(waitFor([&] { return !PendingMeetingUploads::loadAll().isEmpty(); }, 60000))
        << app->output().toStdString();
    ASSERT_TRUE(waitForLine(*menu, kStart, 20000)) << app->output().toStdString();
    ASSERT_TRUE(waitFor([&] { return markers().isEmpty(); }, 10000));
    spin(500);
    display->screenshot(outputDir(QStringLiteral("app")) +
                        QStringLiteral("/DesktopKeptNotice.png"));

    ASSERT_TRUE(pressCtrlRUntilARecordingStarts(*menu))
        << "Ctrl+R did nothing while the notice showed: " << app->output().toStdString();
    ASSERT_TRUE(waitForLine(*menu, kStop, 30000)) << app->output().toStdString();
    playConversation(1.0);
    ASSERT_TRUE(backend->resume());
    ASSERT_TRUE(menu->click(kStop));
    EXPECT_TRUE(waitForMeetings(
        2, [](const QJsonArray&) { return true; }, 90000))
        << app->output().toStdString();
    EXPECT_TRUE(waitFor([&] { return PendingMeetingUploads::loadAll().isEmpty(); }, 30000));
    app->signal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(6000));
}

// The backend goes away right after the meeting is saved, while its summary and its title are
// being made: both are asked for again by themselves once it is back, as a save would be.
TEST_F(DesktopSession, ASummaryAndTitleCutOffByTheBackendGoingAwayFollowWhenItIsBack) {
    std::optional<TrayMenu> menu;
    std::unique_ptr<AppProcess> app;
    ASSERT_TRUE(stopWithSummaryAndTitleHeld(app, menu, 1, 2.5)) << app->output().toStdString();
    backend->suspend();
    backend->clearFaults();
    spin(3000);
    ASSERT_TRUE(backend->resume());
    const auto finished = [&] {
        const QJsonObject row = meetingRows().first().toObject();
        return !row.value(u"summary").toString().isEmpty() &&
               !row.value(u"title").toString().startsWith(u"Meeting ");
    };
    EXPECT_TRUE(waitFor(finished, 90000))
        << QJsonDocument(meetingRows()).toJson().toStdString() << app->output().toStdString();
    app->signal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(6000));
}

// A tray host sends a click with the id it read with the menu, and the menu changes under it (a
// recording starts or stops, the calendar answers the menu's opening): the recording line keeps
// its id through those changes, so a click from the layout read before one still reaches it.
TEST_F(DesktopSession, TheRecordingLineKeepsItsIdWhileTheMenuChanges) {
    auto app = launch();
    std::optional<TrayMenu> menu = trayOf(*app);
    ASSERT_TRUE(menu) << app->output().toStdString();
    const std::optional<int> line = menu->idOf(kStart);
    ASSERT_TRUE(line) << menu->labels().join(u'|').toStdString();

    ASSERT_TRUE(menu->clickId(*line));
    ASSERT_TRUE(waitForLine(*menu, kStop, 30000)) << app->output().toStdString();
    EXPECT_EQ(menu->idOf(kStop), line);
    playConversation(1.0);
    ASSERT_TRUE(menu->clickId(*line));
    ASSERT_TRUE(waitForLine(*menu, kStart, 20000))
        << "the click on the line read before the start was lost: "
        << menu->labels().join(u'|').toStdString();
    EXPECT_EQ(menu->idOf(kStart), line);
    EXPECT_TRUE(waitForMeetings(
        1, [](const QJsonArray&) { return true; }, 60000))
        << app->output().toStdString();
    app->signal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(6000));
}

TEST_F(DesktopSession, SigtermWhileRecordingEndsWithinTheLimitAndNothingIsLost) {
    std::optional<TrayMenu> menu;
    auto app = launchAndRecord(menu);
    ASSERT_TRUE(menu);
    playConversation(1.5);

    QElapsedTimer timer;
    timer.start();
    app->signal(SIGTERM);
    ASSERT_TRUE(app->waitForExit(10000));
    // The quit policy allows 4 s for the stop; the rest is the process ending.
    EXPECT_LT(timer.elapsed(), 5500) << app->output().toStdString();
    EXPECT_EQ(app->process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->process().exitCode(), 0);
    // Saved in time, or left on disk with its marker for the next launch.
    EXPECT_TRUE(meetingRows().size() == 1 || markers().size() == 1)
        << meetingRows().size() << " meetings, " << markers().size() << " markers";

    // The next launch finishes what the first left: one meeting with its transcript, and no
    // marker.
    auto next = launch();
    EXPECT_TRUE(waitForTranscribedMeeting(1, 60000))
        << QJsonDocument(meetingRows()).toJson().toStdString()
        << "\nnext: " << next->output().toStdString();
    EXPECT_TRUE(waitFor([&] { return markers().isEmpty(); }, 20000));
    next->signal(SIGTERM);
    EXPECT_TRUE(next->waitForExit(6000));
}

TEST_F(DesktopSession, SigtermDuringAStartOrAStopEndsPromptlyAndLosesNothing) {
    // Right after "Start Recording": wherever the start is, the process ends in time and the
    // next launch leaves no marker behind (a recording that got going becomes a meeting).
    {
        auto app = launch();
        std::optional<TrayMenu> menu = trayOf(*app);
        ASSERT_TRUE(menu) << app->output().toStdString();
        ASSERT_TRUE(menu->click(kStart));
        QElapsedTimer timer;
        timer.start();
        app->signal(SIGTERM);
        ASSERT_TRUE(app->waitForExit(10000));
        EXPECT_LT(timer.elapsed(), 5500) << app->output().toStdString();
        EXPECT_EQ(app->process().exitCode(), 0) << app->output().toStdString();
        auto next = launch();
        ASSERT_TRUE(trayOf(*next)) << next->output().toStdString();
        EXPECT_TRUE(waitFor([&] { return markers().isEmpty(); }, 30000))
            << next->output().toStdString();
        next->signal(SIGTERM);
        ASSERT_TRUE(next->waitForExit(6000));
    }
    const qsizetype before = meetingRows().size();
    ASSERT_LE(before, 1);

    // Right after "Stop Recording": the stop under way is the one the quit waits for, and what
    // it did not save in time is finished by the next launch. The quit waits for the meeting's
    // save, not for its summary: a save that made it in time may have no summary yet.
    std::optional<TrayMenu> menu;
    auto app = launchAndRecord(menu);
    ASSERT_TRUE(menu);
    playConversation(1.5);
    ASSERT_TRUE(menu->click(kStop));
    QElapsedTimer timer;
    timer.start();
    app->signal(SIGTERM);
    ASSERT_TRUE(app->waitForExit(10000));
    EXPECT_LT(timer.elapsed(), 5500) << app->output().toStdString();
    EXPECT_EQ(app->process().exitCode(), 0);
    auto next = launch();
    EXPECT_TRUE(waitForTranscribedMeeting(int(before) + 1, 60000))
        << QJsonDocument(meetingRows()).toJson().toStdString()
        << "\nfirst: " << app->output().toStdString() << "\nnext: " << next->output().toStdString();
    EXPECT_TRUE(waitFor([&] { return markers().isEmpty(); }, 20000));
    next->signal(SIGTERM);
    EXPECT_TRUE(next->waitForExit(6000));
}

// An image that never arrives (the profile's picture on a server that starts its answer and
// stalls) holds nothing up: SIGTERM ends the idle application at once, as the quit policy says.
TEST_F(DesktopSession, SigtermWhileAnImageIsLoadingEndsWithinTheLimit) {
    QTcpServer stall;
    ASSERT_TRUE(stall.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    QObject::connect(&stall, &QTcpServer::newConnection, [&] {
        // The headers and the first bytes of a large picture, then nothing more.
        while (QTcpSocket* socket = stall.nextPendingConnection()) {
            held << socket;
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                "1000000\r\n\r\n\x89PNG");
        }
    });
    backend->tables().updateRow(
        QStringLiteral("profiles"), session.user.id.toString(QUuid::WithoutBraces),
        {{"avatar_url", QStringLiteral("http://127.0.0.1:%1/avatar.png").arg(stall.serverPort())}});
    auto app = launch();
    ASSERT_TRUE(trayOf(*app)) << app->output().toStdString();
    ASSERT_TRUE(waitFor([&] { return !held.isEmpty(); }, 30000))
        << "the picture was never asked for";
    spin(300);

    QElapsedTimer timer;
    timer.start();
    app->signal(SIGTERM);
    const bool ended = app->waitForExit(10000);
    if (!ended)
        app->signal(SIGKILL);
    ASSERT_TRUE(ended) << "still running 10 s after SIGTERM: " << app->output().toStdString();
    EXPECT_LT(timer.elapsed(), 5500) << app->output().toStdString();
    EXPECT_EQ(app->process().exitStatus(), QProcess::NormalExit);
    // The name is free again: the next launch is the running instance, not a second one.
    auto next = launch();
    EXPECT_TRUE(trayOf(*next));
    next->signal(SIGTERM);
    EXPECT_TRUE(next->waitForExit(6000));
}

TEST_F(DesktopSession, AKilledRecordingIsRecoveredAtTheNextLaunch) {
    std::optional<TrayMenu> menu;
    auto app = launchAndRecord(menu);
    ASSERT_TRUE(menu);
    playConversation(2);
    app->signal(SIGKILL);
    ASSERT_TRUE(app->waitForExit(5000));
    ASSERT_EQ(markers().size(), 1);
    EXPECT_TRUE(meetingRows().isEmpty());

    auto next = launch();
    ASSERT_TRUE(waitForSummarizedMeetings(1, 60000)) << next->output().toStdString();
    EXPECT_TRUE(markers().isEmpty());
    // Transcribed from the kept tracks, which then go.
    const QJsonObject meeting = meetingRows().first().toObject();
    EXPECT_TRUE(meeting.value(u"transcript").toString().contains(u"Me: "))
        << QJsonDocument(meeting).toJson().toStdString();
    EXPECT_GE(meeting.value(u"duration").toDouble(), 1.5);
    EXPECT_TRUE(waitFor([&] { return tracks().isEmpty(); }, 10000))
        << tracks().join(u' ').toStdString();
    next->signal(SIGTERM);
    EXPECT_TRUE(next->waitForExit(6000));
}

// The process killed at several moments of the processing after "Stop Recording" (the mix, the
// transcription, the save): each stop becomes exactly one meeting at the next launch, and the
// folder keeps one mix per meeting and no partial file, marker or track.
TEST_F(DesktopSession, AKillDuringTheStopLeavesOneMeetingAndNoStrayFile) {
    const QDir folder(Paths::recordings());
    const int delaysMs[] = {0, 400, 1200};
    int round = 0;
    for (const int delay : delaysMs) {
        SCOPED_TRACE(delay);
        ++round;
        std::optional<TrayMenu> menu;
        auto app = launchAndRecord(menu);
        ASSERT_TRUE(menu);
        playConversation(1.5);
        ASSERT_TRUE(menu->click(kStop));
        spin(delay);
        app->signal(SIGKILL);
        ASSERT_TRUE(app->waitForExit(5000));

        auto next = launch();
        // The relaunch recovers, mixes, transcribes and summarizes the cut-off stop: on two cores
        // beside the rest of the tests that takes minutes, not seconds.
        EXPECT_TRUE(waitForSummarizedMeetings(round, 240000))
            << QJsonDocument(meetingRows()).toJson().toStdString() << next->output().toStdString();
        EXPECT_TRUE(waitFor([&] { return markers().isEmpty() && tracks().isEmpty(); }, 30000))
            << folder.entryList(QDir::Files).join(u' ').toStdString();
        next->signal(SIGTERM);
        ASSERT_TRUE(next->waitForExit(6000));
        EXPECT_TRUE(folder.entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
        EXPECT_EQ(folder.entryList({QStringLiteral("recording-*.m4a")}, QDir::Files).size(), round)
            << folder.entryList(QDir::Files).join(u' ').toStdString();
        EXPECT_LE(folder.entryList({QStringLiteral("mic-only-*.m4a")}, QDir::Files).size(), round);
    }

    // Killed once the meeting is saved, while its summary and title are awaited (the stand-in
    // holds both): the stop's marker and tracks stay until they come, and the relaunch asks for
    // them again.
    SCOPED_TRACE("killed while the summary and the title are awaited");
    ++round;
    // Named by the stand-in's title engine, not by the date.
    const auto titledRows = [this] {
        const QJsonArray rows = meetingRows();
        return std::count_if(rows.begin(), rows.end(), [](const QJsonValue& row) {
            return !row.toObject().value(u"title").toString().startsWith(u"Meeting ");
        });
    };
    const auto titled = titledRows();
    std::optional<TrayMenu> menu;
    std::unique_ptr<AppProcess> app;
    ASSERT_TRUE(stopWithSummaryAndTitleHeld(app, menu, round, 1.5)) << app->output().toStdString();
    EXPECT_EQ(markers().size(), 1);
    app->signal(SIGKILL);
    ASSERT_TRUE(app->waitForExit(5000));
    backend->clearFaults();

    auto next = launch();
    EXPECT_TRUE(waitForSummarizedMeetings(round, 240000))
        << QJsonDocument(meetingRows()).toJson().toStdString() << next->output().toStdString();
    EXPECT_TRUE(waitFor([&] { return titledRows() == titled + 1; }, 60000))
        << QJsonDocument(meetingRows()).toJson().toStdString();
    EXPECT_TRUE(waitFor([&] { return markers().isEmpty() && tracks().isEmpty(); }, 30000))
        << folder.entryList(QDir::Files).join(u' ').toStdString();
    next->signal(SIGTERM);
    EXPECT_TRUE(next->waitForExit(6000));
}

// The recordings folder on a file system of 1 MiB: the recording stops by itself within a few
// seconds and its meeting is saved; once there is room, the next launch leaves one mix and no
// track behind, the meeting summarized, and every file of the folder named by the meeting (the
// mix and its microphone-only file).
TEST_F(DesktopSession, AFullDiskStopsTheRecordingAndTheNextLaunchMixesWhatItHeld) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small file system of its own needs root to mount";
    const QString folder = Paths::recordings();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray path = QFile::encodeName(folder);
    ASSERT_EQ(::mount("tessarine-full", path.constData(), "tmpfs", 0, "size=1m"), 0)
        << std::strerror(errno);
    const auto unmount = qScopeGuard([&] { ::umount2(path.constData(), MNT_DETACH); });

    std::optional<TrayMenu> menu;
    auto app = launchAndRecord(menu);
    ASSERT_TRUE(menu);
    playConversation(1.0);
    EXPECT_TRUE(waitForLine(*menu, kStart, 30000)) << "still recording on a full disk";
    ASSERT_TRUE(waitForMeetings(
        1, [](const QJsonArray&) { return true; }, 60000))
        << app->output().toStdString();
    app->signal(SIGTERM);
    ASSERT_TRUE(app->waitForExit(6000));

    ASSERT_EQ(::mount(nullptr, path.constData(), nullptr, MS_REMOUNT, "size=64m"), 0)
        << std::strerror(errno);
    auto next = launch();
    const QDir recordings(folder);
    EXPECT_TRUE(waitFor(
        [&] {
            return recordings.entryList({QStringLiteral("recording-*.m4a")}, QDir::Files).size() ==
                       1 &&
                   tracks().isEmpty();
        },
        60000))
        << recordings.entryList(QDir::Files).join(u' ').toStdString()
        << next->output().toStdString();
    EXPECT_TRUE(waitForSummarizedMeetings(1, 60000))
        << QJsonDocument(meetingRows()).toJson().toStdString() << next->output().toStdString();
    EXPECT_TRUE(waitFor([&] { return markers().isEmpty(); }, 30000));
    const QJsonObject row = meetingRows().first().toObject();
    QStringList held;
    for (const char* key : {"audio_file_name", "mic_audio_file_name"})
        if (const QString name = row.value(QLatin1String(key)).toString(); !name.isEmpty())
            held.append(name);
    held.sort();
    EXPECT_EQ(recordings.entryList(QDir::Files, QDir::Name).join(u' ').toStdString(),
              held.join(u' ').toStdString());
    next->signal(SIGTERM);
    EXPECT_TRUE(next->waitForExit(6000));
}

// Ctrl+R typed into the real window (through the display server's test extension, as a
// keyboard would) starts a recording, and again stops it; the meeting is saved and summarized.
TEST_F(DesktopSession, CtrlRTypedIntoTheWindowStartsAndStopsARecording) {
    auto app = launch();
    std::optional<TrayMenu> menu = trayOf(*app);
    ASSERT_TRUE(menu) << app->output().toStdString();
    ASSERT_TRUE(waitFor([&] { return !display->shownWindows().isEmpty(); }));
    const QList<quint32> ctrlR{kControlL, kLetterR};
    ASSERT_TRUE(pressCtrlRUntilARecordingStarts(*menu)) << app->output().toStdString();
    ASSERT_TRUE(waitForLine(*menu, kStop, 30000)) << app->output().toStdString();
    playConversation(2.0);

    ASSERT_TRUE(display->pressKeys(ctrlR));
    ASSERT_TRUE(waitForLine(*menu, kStart, 20000)) << app->output().toStdString();
    ASSERT_TRUE(waitForSummarizedMeetings(1, 60000)) << app->output().toStdString();
    const QString transcript = meetingRows().first().toObject().value(u"transcript").toString();
    EXPECT_TRUE(transcript.contains(u"Me: ")) << transcript.toStdString();
    ASSERT_TRUE(menu->click(QStringLiteral("Quit Completely")));
    EXPECT_TRUE(app->waitForExit(5000));
}

// Types lower-case letters and spaces into the window, one key at a time, as a keyboard would.
bool typeText(const VirtualDisplay& display, const QString& text) {
    for (QChar c : text) {
        if (!display.pressKeys({quint32(c.unicode())}))
            return false;
        spin(15);
    }
    return true;
}

// Ctrl+R typed into the real window opens the recording page; the tones played into the fake
// microphone and the output become its live transcript, which the page's brief sends to the
// stand-in's "live-brief" once it holds 200 characters. Typed into the page meanwhile: a title,
// a known person through the people picker, notes, and a question in the ask card that goes to
// "live-ask"; after the stop the saved meeting keeps the title, the notes and the person.
TEST_F(DesktopSession, CtrlROpensTheRecordingPageWhoseLiveTranscriptGetsABrief) {
    const QString user = session.user.id.toString(QUuid::WithoutBraces);
    backend->tables().insertRow(QStringLiteral("people"),
                                {{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                 {"user_id", user},
                                 {"canonical_id", "grace@example.com"},
                                 {"display_name", "Grace Hopper"},
                                 {"aliases", QJsonArray{"grace@example.com"}}});
    auto app = launch();
    std::optional<TrayMenu> menu = trayOf(*app);
    ASSERT_TRUE(menu) << app->output().toStdString();
    ASSERT_TRUE(waitFor([&] { return !display->shownWindows().isEmpty(); }));
    // The whole width of the screen, so the recording page is wide enough for its brief pane.
    ASSERT_TRUE(display->resizeLargestWindow(display->size()));
    const QList<quint32> ctrlR{kControlL, kLetterR};
    ASSERT_TRUE(pressCtrlRUntilARecordingStarts(*menu)) << app->output().toStdString();
    ASSERT_TRUE(waitForLine(*menu, kStop, 30000)) << app->output().toStdString();
    EXPECT_TRUE(liveBriefRequests().isEmpty()) << "nothing to brief before anything was said";

    // The page in the 1280 x 800 window at the screen's corner (the main window's sidebar is
    // 260 wide, its toolbar 52 high): the title at the top of the writing surface, the people
    // row under the status chips (its picker after the label), the notes editor below.
    spin(1500);
    const QString shots =
        outputDir(QStringLiteral("app")) + QStringLiteral("/DesktopRecordingPage");
    ASSERT_TRUE(display->click({400, 98}));
    spin(200);
    ASSERT_TRUE(typeText(*display, u"roadmap sync"_qs));
    ASSERT_TRUE(display->click({420, 194}));
    spin(200);
    ASSERT_TRUE(typeText(*display, u"grace"_qs));
    spin(300);
    ASSERT_TRUE(display->pressKeys({kReturn}));
    spin(300);
    ASSERT_TRUE(display->click({500, 380}));
    spin(200);
    ASSERT_TRUE(typeText(*display, u"ship it friday"_qs));
    display->screenshot(shots + u"Typed.png"_qs);

    // Some 20 turns of each side: "Me: speech@…" and "Them: speech@…" lines, well past 200
    // characters once the chunks are transcribed.
    playConversation(14.0);
    ASSERT_TRUE(waitFor([&] { return !liveBriefRequests().isEmpty(); }, 60000))
        << app->output().toStdString();
    const QJsonObject first = liveBriefRequests().first();
    const QString transcript = first.value(u"transcript").toString();
    EXPECT_GE(transcript.size(), 200);
    EXPECT_TRUE(transcript.contains(u"Me: speech@")) << transcript.toStdString();
    EXPECT_TRUE(transcript.contains(u"Them: speech@")) << transcript.toStdString();
    EXPECT_EQ(first.value(u"sessionId").toString(), first.value(u"sessionId").toString().toUpper());
    EXPECT_TRUE(app->output().contains(u"[LiveBrief]")) << app->output().toStdString();
    EXPECT_TRUE(waitFor(
        [&] { return liveBriefRequests().last().value(u"title").toString() == u"roadmap sync"; },
        30000))
        << "the brief reads the typed title";

    // "Ask anything" at the foot of the page opens the ask card, its field at the card's foot
    // above the control row; the question goes to the stand-in with the transcript.
    ASSERT_TRUE(display->click({600, 754}));
    spin(800);
    ASSERT_TRUE(display->click({500, 686}));
    spin(200);
    ASSERT_TRUE(typeText(*display, u"what about speech"_qs));
    ASSERT_TRUE(display->pressKeys({kReturn}));
    ASSERT_TRUE(waitFor([&] { return !liveAskRequests().isEmpty(); }, 30000))
        << (display->screenshot(shots + u"Ask.png"_qs), app->output().toStdString());
    const QJsonObject asked = liveAskRequests().first();
    EXPECT_EQ(asked.value(u"question").toString(), u"what about speech"_qs);
    EXPECT_TRUE(asked.value(u"transcript").toString().contains(u"speech@"))
        << QJsonDocument(asked).toJson().toStdString();
    spin(1000);
    display->screenshot(shots + u"Answered.png"_qs);

    ASSERT_TRUE(display->pressKeys(ctrlR));
    ASSERT_TRUE(waitForLine(*menu, kStart, 20000)) << app->output().toStdString();
    ASSERT_TRUE(waitForSummarizedMeetings(1, 60000)) << app->output().toStdString();
    const QJsonObject meeting = meetingRows().first().toObject();
    EXPECT_EQ(meeting.value(u"title").toString(), u"roadmap sync"_qs);
    EXPECT_EQ(meeting.value(u"notes").toString(), u"ship it friday"_qs);
    EXPECT_EQ(meeting.value(u"manual_person_emails").toArray(), QJsonArray{u"grace@example.com"_qs})
        << QJsonDocument(meeting).toJson().toStdString();
    ASSERT_TRUE(menu->click(QStringLiteral("Quit Completely")));
    EXPECT_TRUE(app->waitForExit(5000));
}

// Nothing on the idle main view changes, so nothing may be drawn: a window that keeps producing
// frames (an animation left running, a binding re-evaluated every frame, a layout that never
// settles) costs a core all day. Drawn with GL, as on a desktop.
TEST_F(DesktopSession, TheIdleMainViewDrawsNoFrames) {
    QProcessEnvironment env = appEnvironment();
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    env.insert(QStringLiteral("TESSARINE_LOG_FRAMES"), QStringLiteral("1"));
    AppProcess app(env);
    app.start();
    ASSERT_TRUE(trayOf(app)) << app.output().toStdString();
    const auto frames = [&] { return app.output().count(u"[Frames] mainWindow swapped a frame"); };
    // Home is made behind the loading screen and its lists arrive from the stand-in: settled
    // once a second passes without a frame.
    QElapsedTimer settling;
    settling.start();
    for (qsizetype last = -1; settling.elapsed() < 30000 && last != frames();) {
        last = frames();
        spin(1000);
    }
    EXPECT_GT(frames(), 0) << "the window drew its screen";
    const qsizetype before = frames();
    spin(10000);
    EXPECT_LE(frames() - before, 3) << "frames drawn in 10 s untouched";
    display->screenshot(outputDir(QStringLiteral("app")) + QStringLiteral("/DesktopIdleHome.png"));
}

// A meeting of the calendar that has just started brings up its prompt, whose main button is
// drawn on the accent colour (its QML warnings, if any, fail the test when the process ends).
TEST_F(DesktopSession, AStartingCalendarMeetingPromptsWithItsButtonsDrawn) {
    localbackend::CalendarAccount account;
    account.id = QStringLiteral("login-1");
    account.email = QStringLiteral("ada@example.com");
    calendar().addAccount(account.email, account);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto at = [](const QDateTime& time) {
        return QJsonObject{{"dateTime", json::formatIso8601(time)}};
    };
    calendar().setEvents(account.email, QJsonArray{QJsonObject{{"id", "review"},
                                                               {"summary", "Design review"},
                                                               {"start", at(now.addSecs(-5))},
                                                               {"end", at(now.addSecs(1800))}}});
    auto app = launch();
    ASSERT_TRUE(trayOf(*app)) << app->output().toStdString();
    const auto prompt = [&]() -> std::optional<QRect> {
        for (const QRect& window : display->shownWindows())
            if (window.width() == 340)
                return window;
        return std::nullopt;
    };
    // The meeting monitor looks at the calendar every 30 seconds.
    ASSERT_TRUE(waitFor([&] { return bool(prompt()); }, 45000)) << app->output().toStdString();
    spin(600);  // its entrance
    const QRect window = *prompt();
    const QImage screen = display->grab();
    ASSERT_FALSE(screen.isNull());
    display->screenshot(outputDir(QStringLiteral("app")) + QStringLiteral("/DesktopPrompt.png"));
    const QColor accent = design::Palette::accent();
    int accentPixels = 0;
    for (int y = window.top(); y <= window.bottom(); ++y)
        for (int x = window.left(); x <= window.right(); ++x) {
            const QColor pixel = screen.pixelColor(x, y);
            accentPixels += std::abs(pixel.red() - accent.red()) <= 3 &&
                            std::abs(pixel.green() - accent.green()) <= 3 &&
                            std::abs(pixel.blue() - accent.blue()) <= 3;
        }
    // "Start recording" on its accent background: more than the header's small mark and the
    // countdown's bar together.
    EXPECT_GT(accentPixels, 1000);
}

// The first run's demo video, from the stand-in's storage as a local run serves it (an HLS
// playlist of a moving test pattern), plays in its panel beside the main window once ▶ is
// pressed: the picture is not black, and it moves.
TEST_F(DesktopSession, TheDemoVideoPlaysInItsPanel) {
    QTemporaryDir media;
    QProcess script;
    script.start(QStringLiteral(DEMO_MEDIA_SCRIPT), {media.path(), QStringLiteral("video")});
    ASSERT_TRUE(script.waitForFinished(60000) && script.exitCode() == 0)
        << script.readAllStandardError().toStdString();
    const QString folder = QStringLiteral("onboarding/mac_app_onboarding_video/");
    for (const QString& name :
         QDir(media.filePath(u"public_files/"_qs + folder)).entryList(QDir::Files)) {
        QFile file(media.filePath(u"public_files/"_qs + folder + name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(backend->putObject(u"public_files"_qs, folder + name, file.readAll()));
    }
    UserDefaults(Paths::configDir() + QStringLiteral("/defaults.json"))
        .set(QStringLiteral("hasCompletedDemoOnboarding"), false);
    QProcessEnvironment env = appEnvironment();
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    AppProcess app(env);
    app.start();
    ASSERT_TRUE(trayOf(app)) << app.output().toStdString();
    // The panel is the smaller of the two windows.
    std::optional<QRect> panel;
    ASSERT_TRUE(waitFor(
        [&] {
            const QList<QRect> shown = display->shownWindows();
            if (shown.size() < 2)
                return false;
            panel =
                *std::min_element(shown.begin(), shown.end(), [](const QRect& a, const QRect& b) {
                    return a.width() * a.height() < b.width() * b.height();
                });
            return true;
        },
        30000))
        << app.output().toStdString();
    spin(1500);
    // The picture: 16:9, as wide as the panel allows, centred between the heading (42 px) and
    // the foot with "End demo" (72 px); ▶ sits at its bottom left.
    const int area = panel->height() - 42 - 72;
    const double width = std::min(panel->width() - 32.0, (area - 32) * 16.0 / 9);
    const QRectF picture(panel->x() + (panel->width() - width) / 2,
                         panel->y() + 42 + (area - width * 9 / 16) / 2, width, width * 9 / 16);
    ASSERT_TRUE(display->click(QPointF(picture.left() + 24, picture.bottom() - 24).toPoint()));
    // The pattern above the controls: its counter counts the seconds.
    const QRect middle = picture.toRect().adjusted(8, 8, -8, -int(width / 6));
    const auto shownPicture = [&] { return display->grab().copy(middle); };
    const auto black = [](const QImage& image) {
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                if (qGray(image.pixel(x, y)) > 40)
                    return false;
        return true;
    };
    QImage first;
    EXPECT_TRUE(waitFor([&] { return !black(first = shownPicture()); }, 30000))
        << (display->screenshot(outputDir(u"app"_qs) + u"/DemoVideoBlack.png"_qs),
            app.output().toStdString());
    EXPECT_TRUE(waitFor([&] { return shownPicture() != first; }, 10000))
        << "the picture stays still";
    display->screenshot(outputDir(QStringLiteral("app")) + QStringLiteral("/DemoVideoPlaying.png"));
}

// The example insight's video is a web view. Run by root (as these tests are), the web engine
// refuses its sandbox, which would end the whole application the moment the insight opens:
// run without it there, the page loads and the application lives on.
TEST_F(DesktopSession, AnInsightsVideoOpensInTheWebEngineWhenRunAsRoot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root's web engine is refused its sandbox";
    localbackend::EmbedPlayerPage embedPage(*backend);
    QProcessEnvironment env = appEnvironment();
    // Nothing from outside decides it: the application alone.
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    env.insert(QStringLiteral("TESSARINE_VIDEO_EMBED_URL"), backend->url().toString());
    AppProcess app(env);
    app.start({QStringLiteral("tessarine://insight/00000000-0000-0000-0000-000000000001")});
    const auto embedded = [&] {
        for (const localbackend::Request& r : backend->requests())
            if (r.path.startsWith(u"/embed/"))
                return true;
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return embedded() || !app.isRunning(); }, 25000))
        << app.output().toStdString();
    EXPECT_TRUE(embedded()) << "the video's page was never asked for";
    spin(1000);
    EXPECT_TRUE(app.isRunning()) << app.output().toStdString();
    display->screenshot(outputDir(QStringLiteral("app")) + QStringLiteral("/InsightAsRoot.png"));
}

// Private Mode turned on after the user chose cloud transcription, with the on-device model set
// on this computer: Private Mode transcribes nowhere else, so the recording is transcribed here
// with that set instead of being saved without a transcript.
TEST_F(DesktopSession, PrivateModeTranscribesWithTheInstalledModelWhateverTheCloudChoice) {
    writeHelloWorldModels(Paths::localModels());
    UserDefaults defaults(Paths::configDir() + QStringLiteral("/defaults.json"));
    defaults.set(LocalAISettings::processingModeKey, QStringLiteral("privateOffline"));
    defaults.set(LocalAISettings::transcriptionModelKey, QStringLiteral("appleSpeech"));
    defaults.set(LocalAISettings::parakeetDownloadedKey, true);

    std::optional<TrayMenu> menu;
    auto app = launchAndRecord(menu);
    ASSERT_TRUE(menu);
    playHelloWorldOnMicrophone(3.5);
    ASSERT_TRUE(menu->click(kStop));
    std::optional<Meeting> saved;
    ASSERT_TRUE(waitFor(
        [&] {
            const QList<Meeting> meetings = LocalMeetingRepository::loadAll();
            saved = meetings.size() == 1 ? std::optional(meetings.first()) : std::nullopt;
            return saved && (!saved->transcript.isEmpty() || saved->processingNote);
        },
        90000))
        << app->output().toStdString();
    EXPECT_TRUE(saved->transcript.contains(u"hello world")) << saved->transcript.toStdString();
    EXPECT_FALSE(saved->processingNote && saved->processingNote->startsWith(u"Transcription"))
        << saved->processingNote->toStdString();
    EXPECT_TRUE(meetingRows().isEmpty()) << "a Private Mode meeting stays on this computer";
    app->signal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(6000));
}

// --- Private Mode with the language model of this computer ---------------------------------------

// Private Mode as a user has it on this computer, on the real executable: the recogniser
// converted from NVIDIA's checkpoint and the language model made from SmolLM2 135M Instruct (each
// by the set-up of the speech library's tests on it) in the folders the application reads them
// from, and a LibriVox reader's own voice played into the fake microphone.
class PrivateLanguageModelSession : public DesktopSession {
protected:
    void SetUp() override {
        const QDir work(QStringLiteral(REAL_SPEECH_WORK));
        if (const auto skipped = realSpeechSkipped(work.path()))
            GTEST_SKIP() << *skipped;
        if (QDir(QStringLiteral(LANGUAGE_MODEL_SET))
                .entryList({QStringLiteral("*.gguf")}, QDir::Files)
                .isEmpty())
            GTEST_SKIP() << "no language model in " LANGUAGE_MODEL_SET
                            " (its set-up is skipped where the engine is not installed: "
                            "scripts/install-deps installs it)";
        readSpeech(work.filePath(QStringLiteral("speech/librivox")));
        DesktopSession::SetUp();
        ASSERT_TRUE(xdg.isValid());

        placeModels(std::filesystem::path(REAL_SPEECH_WORK) / "Models" / "parakeet-tdt-0.6b-v3");
        // The default model's folder, where the application looks for the set it made.
        setFolder = QDir(xdg.path()).canonicalPath() +
                    QStringLiteral("/data/Murmeltide/Models/smollm3-3b/q4_k_m");
        placeLanguageModelSet(LANGUAGE_MODEL_SET, setFolder.toStdString());

        UserDefaults defaults(Paths::configDir() + QStringLiteral("/defaults.json"));
        defaults.set(LocalAISettings::processingModeKey, QStringLiteral("privateOffline"));
        defaults.set(LocalAISettings::transcriptionModelKey, QStringLiteral("parakeetV3"));
        defaults.set(LocalAISettings::parakeetDownloadedKey, true);
    }

    // The first utterances of the reader and the words they say, from the recordings'
    // transcript ("<s> words </s> (name)" a line).
    void readSpeech(const QString& folder) {
        QFile transcript(folder + QStringLiteral("/transcription"));
        ASSERT_TRUE(transcript.open(QIODevice::ReadOnly)) << folder.toStdString();
        const QStringList lines = QString::fromUtf8(transcript.readAll()).split(u'\n');
        for (const QString& line : lines.mid(0, 2)) {
            const qsizetype open = line.lastIndexOf(u'(');
            const QString name = line.mid(open + 1).chopped(1).trimmed();
            speech.append(folder + u'/' + name.left(name.indexOf(u')')) + QStringLiteral(".wav"));
            const QString words =
                line.left(open).remove(QStringLiteral("<s>")).remove(QStringLiteral("</s>"));
            const auto normalised = murmeltide::testing::normalisedWords(words.toStdString());
            said.insert(said.end(), normalised.begin(), normalised.end());
        }
    }

    std::unique_ptr<AppProcess> start() {
        QProcessEnvironment env = appEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), xdg.filePath(QStringLiteral("data")));
        // The engine's command as a run from the source tree names it, held until the test
        // opens the gate (the same process then: the script replaces the shell).
        QFile runner(xdg.filePath(QStringLiteral("run-language-model")));
        EXPECT_TRUE(runner.open(QIODevice::WriteOnly));
        runner.write("#!/bin/sh\nwhile [ ! -e '" + QFile::encodeName(gate()) +
                     "' ]; do sleep 0.1; done\nexec '" RUN_LANGUAGE_MODEL "' \"$@\"\n");
        runner.close();
        runner.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("TESSARINE_RUN_LANGUAGE_MODEL"), runner.fileName());
        auto app = std::make_unique<AppProcess>(env);
        // On two of the cores this test may use, as `make test` gives each unit: the engine takes
        // a thread for each core it may run on, and one for every core of a loaded machine fell
        // minutes behind.
        cpu_set_t cores;
        CPU_ZERO(&cores);
        QStringList two;
        if (sched_getaffinity(0, sizeof cores, &cores) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE && two.size() < 2; ++cpu)
                if (CPU_ISSET(cpu, &cores))
                    two.append(QString::number(cpu));
        app->setCommand(QStringLiteral("taskset"), {QStringLiteral("-c"), two.join(u','),
                                                    QStringLiteral(TESSARINE_EXECUTABLE)});
        app->start();
        return app;
    }

    QString gate() const { return xdg.filePath(QStringLiteral("engine-may-start")); }
    // The engine the application started on this test's set: a child of its own.
    std::optional<qint64> engineOf(const AppProcess& app) const {
        for (const qint64 pid :
             processesWith({QByteArrayLiteral("language-model-server"), setFolder.toUtf8()}))
            if (const auto stat = processStat(pid); stat && stat->parent == app.pid())
                return pid;
        return std::nullopt;
    }

    // The one meeting kept on this computer once its title is the engine's and its notes are
    // settled: written, or refused with the reason.
    std::optional<Meeting> settledMeeting() const {
        const QList<Meeting> meetings = LocalMeetingRepository::loadAll();
        if (meetings.size() != 1 || isDefaultTitle(meetings.first().title) ||
            (meetings.first().summary.isEmpty() && !meetings.first().processingNote))
            return std::nullopt;
        return meetings.first();
    }
    static bool isDefaultTitle(const QString& title) {
        return title.isEmpty() ||
               (title.startsWith(u"Meeting ") &&
                title.contains(QRegularExpression(QStringLiteral("\\d:\\d\\d"))));
    }

    QTemporaryDir xdg;
    QString setFolder;
    QStringList speech;
    std::vector<std::string> said;
};

TEST_F(PrivateLanguageModelSession, RealSpeechIsKeptHereWithTitleNotesAndInsightsAskedOfTheModel) {
    auto app = start();
    std::optional<TrayMenu> menu = trayOf(*app);
    ASSERT_TRUE(menu) << app->output().toStdString();
    ASSERT_TRUE(menu->click(kStart));
    ASSERT_TRUE(waitForLine(*menu, kStop, 30000)) << app->output().toStdString();
    for (const QString& file : speech) {
        QProcess player;
        player.start(QStringLiteral("paplay"),
                     {QStringLiteral("--device=tessarine_mic_sink"), file});
        ASSERT_TRUE(player.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return player.state() == QProcess::NotRunning; }, 30000));
    }
    // The sound server hands over the last of the speech a little after the player ends.
    spin(1500);

    // Stopped while the engine is still starting, as a short recording right after a launch is
    // with the default model: the meeting is kept with its transcript at once, and its calls
    // wait for the engine instead of going to an address no engine answers.
    ASSERT_TRUE(menu->click(kStop));
    ASSERT_TRUE(waitFor(
        [&] {
            const QList<Meeting> saved = LocalMeetingRepository::loadAll();
            return saved.size() == 1 && !saved.first().transcript.isEmpty();
        },
        60000))
        << app->output().toStdString();
    spin(500);
    EXPECT_FALSE(engineOf(*app));
    EXPECT_TRUE(QFile(gate()).open(QIODevice::WriteOnly));

    // The engine runs as the application's child once Private Mode is on and the set is made;
    // the CPU time it takes once it has named its address is the meeting's calls.
    std::optional<qint64> engine;
    ASSERT_TRUE(waitFor([&] { return bool(engine = engineOf(*app)); }, 30000))
        << app->output().toStdString();
    const QString ready = QStringLiteral("tessarine: Private Mode's notes are written by");
    ASSERT_TRUE(waitFor([&] { return app->output().contains(ready); }, 60000))
        << app->output().toStdString();
    const qint64 idleTicks = processStat(*engine).value_or(ProcessStat{}).cpuTicks;

    std::optional<Meeting> meeting;
    ASSERT_TRUE(waitFor([&] { return bool(meeting = settledMeeting()); }, 360000))
        << "no meeting with its title and notes under "
        << LocalMeetingRepository::directory().toStdString() << ": " << app->output().toStdString();
    const qint64 busyTicks = processStat(*engine).value_or(ProcessStat{}).cpuTicks - idleTicks;
    // The insights follow written notes (refused ones leave them unasked). SmolLM2 135M rarely
    // ends an answer of its own and these may run to their 16,000 tokens: the engine is seen at
    // work on them, unless they are in.
    const qint64 notesTicks = processStat(*engine).value_or(ProcessStat{}).cpuTicks;
    spin(3000);
    if (const auto now = LocalMeetingRepository::load(meeting->id))
        meeting = now;
    if (meeting->summary.isEmpty()) {
        EXPECT_EQ(meeting->insightsStatus, InsightsStatus::Pending);
    } else {
        EXPECT_TRUE(meeting->insightsStatus == InsightsStatus::Ready ||
                    meeting->insightsStatus == InsightsStatus::Failed ||
                    processStat(*engine).value_or(ProcessStat{}).cpuTicks > notesTicks + 100)
            << "the insights were not asked of the engine";
    }

    // Kept on this computer, nothing of it sent to the backend.
    EXPECT_TRUE(LocalMeetingRepository::isLocalMeeting(*meeting));
    EXPECT_TRUE(meetingRows().isEmpty());
    for (const char* function : {"meeting-title", "meeting-summarize", "meeting-analyze-insights",
                                 "transcription-realtime-file"})
        EXPECT_EQ(requests(function), 0) << function;

    // The reader's words, as the recogniser of this computer heard them.
    QStringList mine;
    for (const TranscriptSegment& segment :
         meeting->timestampedTranscript.value_or(QList<TranscriptSegment>()))
        if (segment.speaker == TranscriptSegment::Speaker::Me)
            mine.append(segment.text);
    const std::string heard = mine.join(u' ').toStdString();
    EXPECT_LE(murmeltide::testing::wordErrorRate(said, heard), 0.15) << heard;
    EXPECT_TRUE(meeting->transcript.contains(u"Dashwood", Qt::CaseInsensitive))
        << meeting->transcript.toStdString();

    // The title, notes and insights are the engine's: it worked for them, no text is the made-up
    // provider's, no title the default, no thinking kept. Notes the small model did not shape
    // are refused (nothing stands in for them) and the reason kept.
    EXPECT_GT(busyTicks, 0) << "the engine did no work for the meeting";
    const QString insights =
        QString::fromUtf8(QJsonDocument(meeting->insights.value_or(QJsonObject())).toJson());
    for (const QString& text : {meeting->summary, meeting->title, insights})
        EXPECT_FALSE(text.contains(u"<think>") || text.contains(u"</think>")) << text.toStdString();
    for (const char* fixed : {"transcript lines in all", "Owner unclear: follow up"})
        EXPECT_FALSE(meeting->summary.contains(QLatin1String(fixed)))
            << meeting->summary.toStdString();
    if (meeting->summary.isEmpty())
        EXPECT_TRUE(meeting->processingNote->startsWith(u"Summary failed: Custom"))
            << meeting->processingNote->toStdString();
    for (const char* fixed : {"Meeting Recap", "Hello World"})
        EXPECT_NE(meeting->title, QLatin1String(fixed));
    EXPECT_FALSE(insights.contains(u"You could close by restating who does what by when."))
        << insights.toStdString();
    std::printf("title: %s\nnotes: %s\nnote: %s\ninsights: %s\n", qPrintable(meeting->title),
                qPrintable(meeting->summary), qPrintable(meeting->processingNote.value_or(u""_qs)),
                qPrintable(toString(meeting->insightsStatus)));

    // The Custom provider is the engine's address, written by the application; one start.
    const UserDefaults defaults(Paths::configDir() + QStringLiteral("/defaults.json"));
    EXPECT_EQ(defaults.string(BYOKSettings::providerKey).value_or(QString()), u"custom");
    EXPECT_EQ(defaults.string(BYOKSettings::customServerURLKey),
              defaults.string(QStringLiteral("LocalLanguageModel.serverURL")));
    EXPECT_EQ(app->output().count(ready), 1) << app->output().toStdString();

    // Quit Completely ends the engine with the application, in the middle of an answer too.
    ASSERT_TRUE(menu->click(QStringLiteral("Quit Completely")));
    EXPECT_TRUE(app->waitForExit(15000)) << app->output().toStdString();
    EXPECT_TRUE(waitFor([&] { return processesWith({setFolder.toUtf8()}).isEmpty(); }, 10000))
        << "an engine outlived the application";
}

}  // namespace
}  // namespace tessarine::testing
