#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

#include "BackendFixture.h"
#include "TestNullSink.h"
#include "TestSupport.h"
#include "foundation/Paths.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/MediaPlayerEngine.h"
#include "meetingpage/MeetingPagePlayback.h"
#include "shared/DemoData.h"
#include "shared/MeetingValues.h"

namespace tessarine::testing {
namespace {

constexpr int kRate = 48000;

// The stand-in's real demo recordings, spoken by the script that makes them for `make run`,
// served from its public storage; the user's Recordings folder is a temporary one, and the
// player sounds into a sink of this program's own. Under CTest the recordings are made by a
// test of their own beforehand (TESSARINE_DEMO_MEDIA); run alone, the program speaks them once.
class DemoPlayback : public BackendTest {
protected:
    static void SetUpTestSuite() {
        MediaPlayerEngine::selectBackend();  // before anything of Qt Multimedia starts
        const QString made = qEnvironmentVariable("TESSARINE_DEMO_MEDIA");
        if (!made.isEmpty()) {
            mediaPath = made;
            return;
        }
        ownMedia = new QTemporaryDir;
        mediaPath = ownMedia->path();
        QProcess script;
        script.start(QStringLiteral(DEMO_MEDIA_SCRIPT), {mediaPath});
        if (!script.waitForFinished(180000) || script.exitStatus() != QProcess::NormalExit ||
            script.exitCode() != 0)
            ADD_FAILURE() << "make-demo-media: " << script.readAllStandardError().toStdString();
    }
    static void TearDownTestSuite() {
        delete ownMedia;
        ownMedia = nullptr;
    }
    void SetUp() override {
        BackendTest::SetUp();
        const QString dir = u"/public_files/onboarding/demo_meeting_recordings/"_qs;
        for (const QString& name : {u"example_1_1.m4a"_qs, u"example_team_presentation.m4a"_qs}) {
            QFile file(mediaPath + dir + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly))
                << "make-demo-media made no " << name.toStdString();
            ASSERT_TRUE(backend->putObject(u"public_files"_qs,
                                           u"onboarding/demo_meeting_recordings/"_qs + name,
                                           file.readAll()));
        }
        nullSink = std::make_unique<TestNullSink>(QStringLiteral("tessarine_demo"));
        ASSERT_TRUE(nullSink->isReady());
    }
    void TearDown() override {
        nullSink.reset();
        BackendTest::TearDown();
    }
    void startCapture() {
        capture.start(QStringLiteral("parec"),
                      {QStringLiteral("--device=") + nullSink->name() + QStringLiteral(".monitor"),
                       QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                       QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10"),
                       QStringLiteral("--raw")});
        ASSERT_TRUE(capture.waitForStarted());
        spin(300);
    }
    // The loudness of what reached the sink, one value per 20 ms.
    std::vector<double> stopCapture() {
        spin(300);
        capture.terminate();
        capture.waitForFinished();
        const QByteArray raw = capture.readAllStandardOutput();
        const auto* pcm = reinterpret_cast<const qint16*>(raw.constData());
        const qsizetype n = raw.size() / 2;
        constexpr int window = kRate / 50;
        std::vector<double> rms;
        for (qsizetype i = 0; i + window <= n; i += window) {
            double energy = 0;
            for (int j = 0; j < window; ++j)
                energy += double(pcm[i + j]) * pcm[i + j];
            rms.push_back(std::sqrt(energy / window));
        }
        return rms;
    }

    static inline QTemporaryDir* ownMedia = nullptr;
    static inline QString mediaPath;
    TempDataRoot root;
    std::unique_ptr<TestNullSink> nullSink;
    QProcess capture;
};

TEST_F(DemoPlayback, TheDownloadedOneOnOnePlaysItsMomentsAsSpeechInTheApplicationsPlayer) {
    awaitTask(DemoData::downloadDemoAudio(DemoData::demoAudio(backend->url()), Paths::recordings()),
              20000);
    const Meeting& meeting = DemoData::oneOnOneMeeting();
    const std::optional<QString> path = audioPath(meeting);
    ASSERT_TRUE(path && QFileInfo(*path).isFile())
        << "the meeting's recording is in the Recordings folder";

    AudioPlayerViewModel player(
        [this] { return std::make_unique<MediaPlayerEngine>(nullSink->device()); });
    MeetingPagePlayback playback(&player);
    QObject::connect(&player, &AudioPlayerViewModel::currentTimeChanged, &playback,
                     [&] { playback.stopIfPastEnd(player.currentTime()); });
    player.load(QUrl::fromLocalFile(*path));
    EXPECT_NEAR(player.duration(), meeting.duration, 0.5)
        << "the recording is as long as the meeting";

    // A moment of the other side well into the meeting: it starts where its line starts and
    // what sounds is speech, not the silence between lines.
    const auto& segments = *meeting.timestampedTranscript;
    const auto moment =
        std::find_if(segments.begin(), segments.end(), [](const TranscriptSegment& s) {
            return s.speaker != TranscriptSegment::Speaker::Me && s.startTime > 60 &&
                   s.endTime - s.startTime >= 4;
        });
    ASSERT_NE(moment, segments.end());
    startCapture();
    playback.playMoment(1, moment->startTime, moment->startTime + 3);
    ASSERT_TRUE(player.isPlaying());
    ASSERT_TRUE(waitFor(
        [&] { return player.currentTime() > moment->startTime + 0.2 || !player.isPlaying(); },
        30000))
        << "the position stayed at " << player.currentTime();
    ASSERT_TRUE(waitFor([&] { return !player.isPlaying(); }, 15000))
        << "still playing at " << player.currentTime();
    EXPECT_GE(player.currentTime(), moment->startTime + 3);
    // The position is published every 100 ms, later on a busy machine: it stops soon after.
    EXPECT_LE(player.currentTime(), moment->startTime + 4);
    const std::vector<double> rms = stopCapture();
    const auto loud = std::count_if(rms.begin(), rms.end(), [](double v) { return v > 300; });
    EXPECT_GE(loud, 50) << "about a second and a half of the three seconds is voiced: " << loud * 20
                        << " ms heard of \"" << moment->text.toStdString() << '"';
}

}  // namespace
}  // namespace tessarine::testing
