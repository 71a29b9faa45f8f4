// One meeting in Private Mode on the real executable with the language model of this computer:
// the application signed in to the local stand-in, the converted recogniser placed as its
// download leaves it, the language model's set where the application makes it, and real speech
// played into the test microphone and the output it records as the other side, one recording a
// turn. The recording is started and stopped from the status menu; from the stop on, the meeting's
// file is read every 100 ms for the moment its transcript, its notes, a title of its own and its
// insights are there. Everything is written to OUT as JSON (bench/private_mode_real.py reads it).
//
//   scripts/with-test-services scripts/with-own-sound-server build/bench/bench/private_mode_run
//
// Environment: OUT (the JSON's path), AUDIO (the recordings, separated by ':'; they take turns,
// the first on the microphone), LANGUAGE_MODEL_SET (the set's folder, default the user's made
// SmolLM3-3B at Q4_K_M), APP (the executable, default this build's), APP_CORES (the cores the
// application and so its engine run on, through taskset), REAL_SPEECH_WORK (the real-speech folder
// of a build whose tests on real speech ran, for the recogniser's set).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "DesktopSession.h"
#include "PlacedModels.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "meetings/LocalMeetingRepository.h"

namespace tessarine::testing {
namespace {

QString setting(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

// The application's own lines about the notes and the insights (retries, refused replies).
QStringList summarizerAndInsightsLines(const QString& output) {
    QStringList lines;
    for (const QString& line : output.split(u'\n'))
        if (line.startsWith(u"[LocalSummarizer]") || line.startsWith(u"[LocalInsightsGenerator]") ||
            line.contains(u"nsights"))
            lines.append(line.left(300));
    return lines;
}

class PrivateMode : public DesktopSessionTest {
protected:
    void SetUp() override {
        DesktopSessionTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(xdg.isValid());
        const QString work = setting("REAL_SPEECH_WORK", QStringLiteral(REAL_SPEECH_WORK));
        placeModels(std::filesystem::path(work.toStdString()) / "Models" / "parakeet-tdt-0.6b-v3");
        setFolder = QDir(xdg.path()).canonicalPath() +
                    QStringLiteral("/data/Murmeltide/Models/smollm3-3b/q4_k_m");
        placeLanguageModelSet(
            setting("LANGUAGE_MODEL_SET",
                    QDir::homePath() + QStringLiteral("/.local/share/Murmeltide/Models/"
                                                      "smollm3-3b/q4_k_m"))
                .toStdString(),
            setFolder.toStdString());
        UserDefaults defaults(Paths::configDir() + QStringLiteral("/defaults.json"));
        defaults.set(QStringLiteral("LocalAI.processingMode"), QStringLiteral("privateOffline"));
        defaults.set(QStringLiteral("LocalAI.transcriptionModel"), QStringLiteral("parakeetV3"));
        defaults.set(QStringLiteral("LocalAI.parakeetDownloaded"), true);
    }

    QTemporaryDir xdg;
    QString setFolder;
};

TEST_F(PrivateMode, OneMeetingOfRealSpeech) {
    const QStringList audio = setting("AUDIO", {}).split(u':', Qt::SkipEmptyParts);
    ASSERT_FALSE(audio.isEmpty()) << "AUDIO names no recordings";
    QProcessEnvironment environment = appEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), xdg.filePath(QStringLiteral("data")));
    auto app = std::make_unique<AppProcess>(environment);
    const QString program = setting("APP", QStringLiteral(TESSARINE_EXECUTABLE));
    if (const QString cores = qEnvironmentVariable("APP_CORES"); !cores.isEmpty())
        app->setCommand(QStringLiteral("taskset"), {QStringLiteral("-c"), cores, program});
    else
        app->setCommand(program, {});
    app->start();
    std::optional<TrayMenu> menu = trayOf(*app, 60000);
    ASSERT_TRUE(menu) << app->output().toStdString();
    const QString start = QStringLiteral("Start Recording");
    const QString stop = QStringLiteral("Stop Recording");
    ASSERT_TRUE(waitForLine(*menu, start, 30000)) << menu->labels().join(u'|').toStdString();
    const QString ready = QStringLiteral("tessarine: Private Mode's notes are written by");
    QElapsedTimer launched;
    launched.start();
    ASSERT_TRUE(waitFor([&] { return app->output().contains(ready); }, 300000))
        << app->output().toStdString();
    const double engineStart = launched.elapsed() / 1000.0;
    std::optional<qint64> engine;
    for (const qint64 pid :
         processesWith({QByteArrayLiteral("language-model-server"), setFolder.toUtf8()}))
        if (processStat(pid).value_or(ProcessStat{}).parent == app->pid())
            engine = pid;
    ASSERT_TRUE(engine) << "no engine of the application's own";
    // The launch's loads done, the process quiet.
    spin(5000);

    ASSERT_TRUE(menu->click(start));
    ASSERT_TRUE(waitForLine(*menu, stop, 30000)) << app->output().toStdString();
    QElapsedTimer played;
    played.start();
    for (int turn = 0; turn < audio.size(); ++turn) {
        QProcess player;
        player.start(QStringLiteral("paplay"),
                     {turn % 2 == 0 ? QStringLiteral("--device=tessarine_mic_sink")
                                    : QStringLiteral("--device=tessarine_null"),
                      audio[turn]});
        ASSERT_TRUE(player.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return player.state() == QProcess::NotRunning; }, 120000));
        spin(600);
    }
    const double speechSeconds = played.elapsed() / 1000.0;
    // The sound server hands the capture the player's last audio a little later.
    spin(2000);
    const qint64 idleTicks = processStat(*engine).value_or(ProcessStat{}).cpuTicks;

    ASSERT_TRUE(menu->click(stop));
    QElapsedTimer stopped;
    stopped.start();
    const QRegularExpression defaultTitle(QStringLiteral("^Meeting .*\\d:\\d\\d"));
    std::optional<double> toTranscript, toNotes, toTitle, toInsights;
    std::optional<Meeting> meeting;
    while (!toInsights && stopped.elapsed() < 1'800'000) {
        spin(100);
        const QList<Meeting> meetings = LocalMeetingRepository::loadAll();
        if (meetings.size() != 1)
            continue;
        meeting = meetings.first();
        const double now = stopped.elapsed() / 1000.0;
        if (!toTranscript && !meeting->transcript.isEmpty())
            toTranscript = now;
        if (!toNotes && !meeting->summary.isEmpty())
            toNotes = now;
        if (!toTitle && !meeting->title.isEmpty() && !defaultTitle.match(meeting->title).hasMatch())
            toTitle = now;
        if (!toInsights && !meeting->summary.isEmpty() &&
            meeting->insightsStatus != InsightsStatus::Analyzing &&
            meeting->insightsStatus != InsightsStatus::Pending)
            toInsights = now;
    }
    ASSERT_TRUE(meeting) << "no meeting was saved";
    const qint64 busyTicks = processStat(*engine).value_or(ProcessStat{}).cpuTicks - idleTicks;
    const auto seconds = [](const std::optional<double>& t) {
        return t ? QJsonValue(*t) : QJsonValue(QJsonValue::Null);
    };
    const QJsonObject result{
        {"speechSeconds", speechSeconds},
        {"meetingSeconds", meeting->duration},
        {"engineReadyAfterLaunchSeconds", engineStart},
        {"stopToTranscript", seconds(toTranscript)},
        {"stopToNotes", seconds(toNotes)},
        {"stopToTitle", seconds(toTitle)},
        {"stopToInsights", seconds(toInsights)},
        {"engineCpuSeconds", double(busyTicks) / double(sysconf(_SC_CLK_TCK))},
        {"insightsStatus", toString(meeting->insightsStatus)},
        {"processingNote", meeting->processingNote.value_or(QString())},
        {"title", meeting->title},
        {"notes", meeting->summary},
        {"transcript", meeting->transcript},
        {"insights", meeting->insights.value_or(QJsonObject())},
        {"engineStarts", int(app->output().count(ready))},
        {"backendMeetingRows", int(meetingRows().size())},
        {"log", QJsonArray::fromStringList(summarizerAndInsightsLines(app->output()))},
    };
    const QString out = setting("OUT", QStringLiteral("private-mode-run.json"));
    QSaveFile file(out);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << out.toStdString();
    file.write(QJsonDocument(result).toJson());
    ASSERT_TRUE(file.commit()) << out.toStdString();
    std::printf("written to %s\n", qPrintable(out));

    ASSERT_TRUE(menu->click(QStringLiteral("Quit Completely")));
    EXPECT_TRUE(app->waitForExit(30000));
    EXPECT_TRUE(waitFor([&] { return processesWith({setFolder.toUtf8()}).isEmpty(); }, 10000))
        << "an engine outlived the application";
}

}  // namespace
}  // namespace tessarine::testing
