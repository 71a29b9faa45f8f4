#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "GeneratedModelHub.h"
#include "TestSupport.h"
#include "foundation/LocalAISettings.h"
#include "foundation/UserDefaults.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/MediaPlayerModule.h"
#include "platform/RoomClient.h"
#include "shared/AudioFile.h"

namespace {

QProcessEnvironment headlessEnvironment(const tessarine::testing::TempDataRoot& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // What an AI client gives it: no display, no session bus, nothing to draw on.
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"}) {
        env.remove(QString::fromUtf8(name));
    }
    env.insert(QStringLiteral("TESSARINE_DATA_ROOT"), root.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("TESSARINE_CONFIG_DIR"), root.path() + QStringLiteral("/config"));
    return env;
}

}  // namespace

TEST(ProcessEntry, ArchiveServerModeNeedsNoDisplayAndKeepsStandardOutputClean) {
    tessarine::testing::TempDataRoot root;
    QProcess process;
    process.setProcessEnvironment(headlessEnvironment(root));
    process.start(QStringLiteral(TESSARINE_EXECUTABLE), {QStringLiteral("--mcp-serve")});
    ASSERT_TRUE(process.waitForStarted());
    process.closeWriteChannel();  // end of input ends the server
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray());
    // It never writes a file.
    EXPECT_FALSE(QDir(root.path() + QStringLiteral("/data")).exists());
}

TEST(ProcessEntry, NormalStartOpensTheMainWindow) {
    tessarine::testing::TempDataRoot root;
    QProcess process;
    QProcessEnvironment env = headlessEnvironment(root);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(TESSARINE_EXECUTABLE), QStringList{});
    ASSERT_TRUE(process.waitForStarted());
    // Still running after start-up: the window was created (a QML failure exits with 1).
    QByteArray output;
    EXPECT_FALSE(process.waitForFinished(3000)) << process.readAll().toStdString();
    output += process.readAll();
    process.terminate();
    process.waitForFinished(5000);
    output += process.readAll();
    EXPECT_EQ(tessarine::testing::qmlWarningsIn(QString::fromUtf8(output)), QStringList());
}

namespace {

QProcessEnvironment desktopEnvironment(const tessarine::testing::TempDataRoot& root) {
    QProcessEnvironment env = headlessEnvironment(root);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    return env;
}

bool waitForOutput(QProcess& process, const QByteArray& text, QByteArray& seen,
                   int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!seen.contains(text) && timer.elapsed() < timeoutMs) {
        process.waitForReadyRead(100);
        seen += process.readAllStandardOutput();
    }
    return seen.contains(text);
}

}  // namespace

TEST(ProcessEntry, ALaterLaunchHandsItsLinkToTheRunningOneAndSigtermEndsItPromptly) {
    tessarine::testing::TempDataRoot root;
    QProcess first;
    first.setProcessEnvironment(desktopEnvironment(root));
    first.start(QStringLiteral(TESSARINE_EXECUTABLE), QStringList{});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray output;
    ASSERT_FALSE(first.waitForFinished(2000)) << first.readAllStandardOutput().toStdString();

    QProcess second;
    second.setProcessEnvironment(desktopEnvironment(root));
    second.start(QStringLiteral(TESSARINE_EXECUTABLE),
                 {QStringLiteral("tessarine://meeting/3F2504E0-4F89-11D3-9A0C-0305E82C3301")});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitForOutput(first, "handed over a link to meeting", output))
        << output.toStdString();

    // Idle, a termination signal ends the process at once and cleanly.
    QElapsedTimer timer;
    timer.start();
    first.terminate();
    ASSERT_TRUE(first.waitForFinished(6000));
    EXPECT_LT(timer.elapsed(), 4500);
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

// The first launch downloads the recogniser's set; a quit while the hub holds back the rest of a
// file stops the transfer at once and ends cleanly, inside the quit's bounds, and what arrived
// stays for the next launch to go on from.
TEST(ProcessEntry, QuittingDuringTheModelDownloadEndsCleanlyAndKeepsWhatArrived) {
    tessarine::testing::TempDataRoot root;
    tessarine::testing::GeneratedModelHub hub;
    const std::int64_t size = 4 << 20;
    hub.serve({.paddingBytes = size});
    const std::string weights = "/" + tessarine::testing::GeneratedModelHub::repoId +
                                "/resolve/main/Encoder.mlmodelc/weights/weight.bin";
    const std::string body(static_cast<std::size_t>(size), '\x5a');
    struct Stall {
        std::mutex turn;
        std::condition_variable changed;
        bool reached = false, over = false;
    };
    const auto stall = std::make_shared<Stall>();
    hub.server.on(weights, [stall, body](const murmeltide::testing::HubRequest& r) {
        auto reply = murmeltide::testing::LoopbackHubServer::file(r, body, "\"w1\"");
        reply.dropAfter = std::size_t(size / 2);
        reply.afterDrop = [stall] {
            std::unique_lock lock(stall->turn);
            stall->reached = true;
            stall->changed.notify_all();
            stall->changed.wait_for(lock, std::chrono::seconds(30), [&] { return stall->over; });
        };
        return reply;
    });
    const auto letGo = qScopeGuard([stall] {
        const std::lock_guard lock(stall->turn);
        stall->over = true;
        stall->changed.notify_all();
    });

    QProcess app;
    app.setProcessEnvironment(desktopEnvironment(root));
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(TESSARINE_EXECUTABLE), QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    {
        std::unique_lock lock(stall->turn);
        if (!stall->changed.wait_for(lock, std::chrono::seconds(20),
                                     [&] { return stall->reached; })) {
            app.kill();
            app.waitForFinished();
            GTEST_SKIP() << "the first launch did not download (this computer's memory or the data "
                            "root's free space is below the set-up's bounds): "
                         << app.readAll().toStdString();
        }
    }
    QString partial;
    QElapsedTimer arriving;
    arriving.start();
    while (arriving.elapsed() < 10000) {
        QDirIterator files(root.path(), {QStringLiteral("weight.bin.partial")}, QDir::Files,
                           QDirIterator::Subdirectories);
        if (files.hasNext()) {
            partial = files.next();
            if (QFileInfo(partial).size() == size / 2)
                break;
        }
        QThread::msleep(20);
    }
    ASSERT_EQ(QFileInfo(partial).size(), size / 2) << partial.toStdString();

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    const QByteArray output = app.readAll();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_FALSE(output.contains("the quit took too long")) << output.toStdString();
    EXPECT_EQ(QFileInfo(partial).size(), size / 2);
    EXPECT_TRUE(QFileInfo::exists(partial + QStringLiteral(".etag")));
}

TEST(ProcessEntry, TheDesktopEntrysQuitCompletelyEndsTheRunningInstance) {
    tessarine::testing::TempDataRoot root;
    QProcess first;
    first.setProcessEnvironment(desktopEnvironment(root));
    first.start(QStringLiteral(TESSARINE_EXECUTABLE), QStringList{});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_FALSE(first.waitForFinished(2000));
    QProcess action;
    action.setProcessEnvironment(desktopEnvironment(root));
    action.start(QStringLiteral(TESSARINE_EXECUTABLE), {QStringLiteral("--quit-completely")});
    ASSERT_TRUE(action.waitForFinished(10000));
    EXPECT_EQ(action.exitCode(), 0);
    ASSERT_TRUE(first.waitForFinished(6000));
    EXPECT_EQ(first.exitCode(), 0);

    // With nothing running the action starts nothing.
    QProcess alone;
    alone.setProcessEnvironment(desktopEnvironment(root));
    alone.start(QStringLiteral(TESSARINE_EXECUTABLE), {QStringLiteral("--quit-completely")});
    ASSERT_TRUE(alone.waitForFinished(5000));
    EXPECT_EQ(alone.exitCode(), 0);
}

// FFmpeg, Poppler, the room client's GStreamer and WebSockets, the player's Qt Multimedia with
// the sound server's client library, the on-device recogniser's LibTorch, the model hub's libcurl
// and the video player's web engine bring well over a hundred shared libraries: a launch up to the
// main window's first frame loads none of them (they come with the first audio file, PDF, practice
// call, played recording, sound-server check, download or model load, the last three right after
// that frame), also with the on-device recogniser chosen. Nor do the controls: the routed screens
// that draw with them are made after that frame.
class FirstFrame : public ::testing::TestWithParam<bool> {};

TEST_P(FirstFrame, LoadsNoLibraryThatWaitsForItsFirstUse) {
    tessarine::testing::TempDataRoot root;
    if (GetParam()) {
        tessarine::UserDefaults defaults(root.path() + QStringLiteral("/config/defaults.json"));
        defaults.set(QString(tessarine::LocalAISettings::transcriptionModelKey),
                     QStringLiteral("parakeetV3"));
        defaults.set(QString(tessarine::LocalAISettings::parakeetDownloadedKey), true);
        const QString models =
            root.path() + QStringLiteral("/data/LocalModels/parakeet-tdt-0.6b-v3");
        ASSERT_TRUE(QDir().mkpath(models));
        QFile vocabulary(models + QStringLiteral("/parakeet_vocab.json"));
        ASSERT_TRUE(vocabulary.open(QIODevice::WriteOnly));
        vocabulary.write("{}");
    }
    QProcess process;
    QProcessEnvironment env = desktopEnvironment(root);
    env.insert(QStringLiteral("TESSARINE_QUIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(TESSARINE_EXECUTABLE), QStringList{});
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0);
    const QString loaded = QString::fromLocal8Bit(process.readAll());
    ASSERT_TRUE(loaded.contains(u"libQt6Quick.so")) << "the loader's trace is missing";
    for (const char* library :
         {"libavformat.so", "libavcodec.so", "libswresample.so", "libpoppler", "libgstreamer-1.0",
          "libgstwebrtc", "libQt6WebSockets", "libtessarine_room", "libQt6Multimedia", "libpulse",
          "libtessarine_player", "libQt6QuickTemplates2", "libQt6QuickControls2", "libtorch",
          "libtessarine_ondevice", "libtessarine_modelhub", "libcurl", "libQt6WebEngine"})
        EXPECT_FALSE(loaded.contains(QLatin1String(library))) << library << " was loaded at launch";
}
INSTANTIATE_TEST_SUITE_P(ProcessEntry, FirstFrame, ::testing::Bool(), [](const auto& info) {
    return info.param ? "OnDeviceChosen" : "Default";
});

// The practice call's client opens its module, and GStreamer with it, on the first room: the
// client alone (as a call screen holds it) opens nothing.
TEST(RoomModule, OpensWithTheFirstRoom) {
    const auto mapped = [](const char* name) {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
    };
    const std::shared_ptr<tessarine::RoomClient> client = tessarine::applicationRoomClient();
    EXPECT_FALSE(mapped("libtessarine_room.so"));
    const std::shared_ptr<tessarine::Room> room = client->createRoom();
    ASSERT_NE(room, nullptr);
    EXPECT_TRUE(mapped("libtessarine_room.so"))
        << "the room module did not open (its reason is logged)";
    EXPECT_TRUE(mapped("libgstwebrtc"));
    EXPECT_EQ(room->remoteParticipantCount(), 0);
}

// The player opens its module, and Qt Multimedia with it, with the first player, and plays a
// recording through it: the model alone opens nothing.
TEST(PlayerModule, OpensWithTheFirstPlayer) {
    const auto mapped = [](const char* name) {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(name);
    };
    tessarine::AudioPlayerViewModel model;
    EXPECT_FALSE(mapped("libtessarine_player.so"));
    EXPECT_FALSE(mapped("libQt6Multimedia"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("half-second.wav"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const tessarine::AudioFormat format{16000, 1};
    file.write(tessarine::wavFileBytes(format, QByteArray(16000 * 2, '\0')));
    file.close();
    const std::unique_ptr<tessarine::AudioPlaybackEngine> engine =
        tessarine::makeMediaPlayerEngine();
    EXPECT_TRUE(mapped("libtessarine_player.so"))
        << "the player module did not open (its reason is logged)";
    EXPECT_TRUE(mapped("libQt6Multimedia"));
    ASSERT_TRUE(engine->open(path));
    EXPECT_NEAR(engine->duration(), 0.5, 0.01);
    EXPECT_FALSE(engine->open(dir.path())) << "a folder is no recording";
}
