#include <QAudioDevice>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cmath>

#include "TestNullSink.h"
#include "TestSupport.h"
#include "meetingpage/AudioFileProbe.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/MediaPlayerEngine.h"
#include "meetingpage/MeetingPagePlayback.h"
#include "murmeltide/audio/AudioWAV.hpp"

namespace tessarine {
namespace {

using testing::spin;
using testing::waitFor;

constexpr int kRate = 48000;
constexpr int kSeconds = 20;
// Every second of the file has a tone of its own, so the captured sound tells which part of
// the file was heard.
double toneOfSecond(int s) {
    return 300.0 + 60.0 * s;
}

QByteArray run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString()
                      << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}

class PlayerSound : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MediaPlayerEngine::selectBackend();  // before anything of Qt Multimedia starts
        dir = new QTemporaryDir;
        std::vector<float> samples;
        samples.reserve(size_t(kRate) * kSeconds);
        double phase = 0;
        for (int s = 0; s < kSeconds; ++s) {
            for (int i = 0; i < kRate; ++i) {
                samples.push_back(float(0.3 * std::sin(phase)));
                phase += 2 * M_PI * toneOfSecond(s) / kRate;
            }
        }
        const auto wav = murmeltide::AudioWAV::data(samples, kRate, false);
        QFile f(path("steps.wav"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(wav.data()), qsizetype(wav.size()));
        f.close();
        run(QStringLiteral("ffmpeg"),
            {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-i"), path("steps.wav"), QStringLiteral("-c:a"), QStringLiteral("aac"),
             QStringLiteral("-b:a"), QStringLiteral("128k"), path("steps.m4a")});
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static QString path(const QString& name) { return dir->path() + u'/' + name; }

    void SetUp() override {
        nullSink = std::make_unique<testing::TestNullSink>(QStringLiteral("tessarine_player"));
        ASSERT_TRUE(nullSink->isReady());
        sink = nullSink->name();
        device = nullSink->device();
    }
    void TearDown() override { nullSink.reset(); }

    void startCapture() {
        capture.start(QStringLiteral("parec"),
                      {QStringLiteral("--device=") + sink + QStringLiteral(".monitor"),
                       QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                       QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10"),
                       QStringLiteral("--raw")});
        ASSERT_TRUE(capture.waitForStarted());
        spin(300);
    }
    // What reached the sink, one entry per 10 ms of sound: which second of the file it was
    // (by its tone, the rate dividing the pitch out), or -1 for silence.
    std::vector<int> stopCapture(double rate) {
        spin(400);
        capture.terminate();
        capture.waitForFinished();
        const QByteArray raw = capture.readAllStandardOutput();
        const auto* pcm = reinterpret_cast<const qint16*>(raw.constData());
        const qsizetype n = raw.size() / 2;
        constexpr int window = kRate / 25, hop = kRate / 100;  // 40 ms windows every 10 ms
        std::vector<int> heard;
        for (qsizetype i = 0; i + window <= n; i += hop) {
            double energy = 0;
            int crossings = 0;
            for (int j = 0; j < window; ++j) {
                energy += double(pcm[i + j]) * pcm[i + j];
                if (j && (pcm[i + j - 1] < 0) != (pcm[i + j] < 0))
                    ++crossings;
            }
            const double rms = std::sqrt(energy / window);
            const double frequency = crossings / 2.0 / (double(window) / kRate) / rate;
            heard.push_back(rms < 1000 ? -1 : int(std::lround((frequency - 300.0) / 60.0)));
        }
        return heard;
    }

    static QTemporaryDir* dir;
    std::unique_ptr<testing::TestNullSink> nullSink;
    QString sink;
    QAudioDevice device;
    QProcess capture;
};
QTemporaryDir* PlayerSound::dir = nullptr;

// The tones of the capture: where the first window of each second's tone lies, in 10 ms
// steps from the first sound, and how many windows each second sounded. Windows that straddle
// a change of tone or a gap read as stray seconds; only runs of three or more count.
struct Heard {
    std::map<int, int> firstWindow, windows;
    int first = -1, last = -1;
    explicit Heard(const std::vector<int>& seconds) {
        int start = -1;
        for (size_t i = 0; i < seconds.size();) {
            size_t end = i;
            while (end < seconds.size() && seconds[end] == seconds[i])
                ++end;
            const int s = seconds[i];
            if (s >= 0 && end - i >= 3) {
                if (start < 0)
                    start = int(i);
                if (first < 0)
                    first = s;
                last = s;
                firstWindow.try_emplace(s, int(i) - start);
                windows[s] += int(end - i);
            }
            i = end;
        }
    }
};

TEST(AudioFileProbe, PlaysOnlyReadableAudioAndNeverWaitsOnASpecialFile) {
    QTemporaryDir tmp;
    const auto file = [&](const char* name, const QByteArray& bytes) {
        QFile f(tmp.path() + u'/' + QLatin1String(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const auto wav = murmeltide::AudioWAV::data(std::vector<float>(kRate * 2, 0.1f), kRate, false);
    const QByteArray whole(reinterpret_cast<const char*>(wav.data()), qsizetype(wav.size()));
    const QString fifo = tmp.path() + QStringLiteral("/fifo.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir(tmp.path()).mkdir(QStringLiteral("folder.wav"));

    const struct {
        QString path;
        std::optional<double> duration;
    } cases[] = {
        {file("two-seconds.wav", whole), 2.0},
        {file("half-cut.wav", whole.left(44 + kRate)), 0.5},
        {file("header-only.wav", whole.left(44)), std::nullopt},
        {file("empty.m4a", {}), std::nullopt},
        {file("notes.m4a", "Meeting notes, not sound at all.\n"), std::nullopt},
        {tmp.path() + QStringLiteral("/missing.wav"), std::nullopt},
        {tmp.path() + QStringLiteral("/folder.wav"), std::nullopt},
        {fifo, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto info = probeAudioFile(c.path);
        ASSERT_EQ(info.has_value(), c.duration.has_value()) << c.path.toStdString();
        if (info)
            EXPECT_NEAR(info->duration, *c.duration, 0.02) << c.path.toStdString();
    }
}

class MomentSound : public PlayerSound, public ::testing::WithParamInterface<const char*> {};

// A moment of 10-12 s, played as the chaptered page plays it: from 10 s, paused when a
// published position reaches 12.8 s; the sound heard ends where that position says.
TEST_P(MomentSound, AMomentStartsOnTimeAndTheSoundStopsWithThePublishedPosition) {
    AudioPlayerViewModel vm([this] { return std::make_unique<MediaPlayerEngine>(device); });
    MeetingPagePlayback playback(&vm);
    QObject::connect(&vm, &AudioPlayerViewModel::currentTimeChanged, &playback,
                     [&] { playback.stopIfPastEnd(vm.currentTime()); });
    vm.load(QUrl::fromLocalFile(path(QLatin1String(GetParam()))));
    ASSERT_NEAR(vm.duration(), kSeconds, 0.1);

    startCapture();
    playback.playMoment(7, 10, 12);
    ASSERT_TRUE(vm.isPlaying());
    // The sound has started once the position moves past the moment's start; on a loaded
    // machine the decoder may take a while to get there.
    ASSERT_TRUE(waitFor([&] { return vm.currentTime() > 10.1 || !vm.isPlaying(); }, 30000))
        << "the position stayed at " << vm.currentTime();
    ASSERT_TRUE(waitFor([&] { return !vm.isPlaying(); }, 15000))
        << "still playing at " << vm.currentTime();
    const double pausedAt = vm.currentTime();
    EXPECT_GE(pausedAt, 12.8);
    EXPECT_LE(pausedAt, 13.0);
    EXPECT_EQ(playback.momentPlaying(), std::nullopt);

    const Heard heard(stopCapture(1.0));
    EXPECT_EQ(heard.first, 10);
    // The file position where the sound ended: the last second heard plus how long its tone
    // sounded.
    ASSERT_GE(heard.last, 12);
    const double soundEnd = heard.last + heard.windows.at(heard.last) / 100.0;
    EXPECT_NEAR(soundEnd, pausedAt, 0.25)
        << "heard second " << heard.last << " for " << heard.windows.at(heard.last) * 10 << " ms";
}

INSTANTIATE_TEST_SUITE_P(Formats, MomentSound, ::testing::Values("steps.wav", "steps.m4a"));

TEST_F(PlayerSound, AtRateTwoFourSecondsOfTheFileSoundInTwo) {
    AudioPlayerViewModel vm([this] { return std::make_unique<MediaPlayerEngine>(device); });
    vm.load(QUrl::fromLocalFile(path(QStringLiteral("steps.wav"))));
    vm.setRate(2);
    vm.seek(2);
    startCapture();
    vm.togglePlayback();
    ASSERT_TRUE(waitFor([&] { return vm.currentTime() >= 10; }, 15000));
    vm.togglePlayback();
    // Read at twice the pitch: the rate changes the pitch as well.
    const Heard heard(stopCapture(2.0));
    ASSERT_TRUE(heard.firstWindow.count(4) && heard.firstWindow.count(8));
    EXPECT_NEAR((heard.firstWindow.at(8) - heard.firstWindow.at(4)) / 100.0, 2.0, 0.15);
}

}  // namespace
}  // namespace tessarine
