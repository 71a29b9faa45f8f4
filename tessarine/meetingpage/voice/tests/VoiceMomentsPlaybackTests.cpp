#include <QGuiApplication>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

#include "TestNullSink.h"
#include "VoiceSectionFixtures.h"
#include "meetingpage/MediaPlayerEngine.h"
#include "shared/AudioFile.h"

namespace tessarine {
namespace {

using testing::analysisWith;
using testing::marker;
using testing::QmlView;
using testing::spin;
using testing::waitFor;

constexpr int kRate = 16000;
constexpr int kSeconds = 30;

// The voice section over the real player, on a null sink of the test's own, with a half-minute
// recording written by the recorder's WAV writer; the page's rule that stops a moment 0.8 s
// after its end is wired as the page wires it.
class VoicePlayback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        MediaPlayerEngine::selectBackend();  // before anything of Qt Multimedia starts
        dir = new QTemporaryDir;
        QByteArray samples(qsizetype(kRate) * kSeconds * 2, Qt::Uninitialized);
        auto* pcm = reinterpret_cast<qint16*>(samples.data());
        for (int i = 0; i < kRate * kSeconds; ++i)
            pcm[i] = qint16(6000 * std::sin(2 * M_PI * 220.0 * i / kRate));
        QFile f(dir->filePath(u"meeting.wav"_qs));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(wavFileBytes(AudioFormat{double(kRate), 1, SampleType::Int16, true}, samples));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override {
        QGuiApplication::setFont(QFont(QStringLiteral("Source Sans 3")));
        nullSink = std::make_unique<testing::TestNullSink>(QStringLiteral("tessarine_voice"));
        ASSERT_TRUE(nullSink->isReady());
        const QAudioDevice device = nullSink->device();
        player = std::make_unique<AudioPlayerViewModel>(
            [device] { return std::make_unique<MediaPlayerEngine>(device); });
        playback = std::make_unique<MeetingPagePlayback>(player.get());
        QObject::connect(player.get(), &AudioPlayerViewModel::currentTimeChanged, playback.get(),
                         [this] { playback->stopIfPastEnd(player->currentTime()); });
        player->load(QUrl::fromLocalFile(dir->filePath(u"meeting.wav"_qs)));
        ASSERT_NEAR(player->duration(), kSeconds, 0.1);
        voice.setAnalysis(analysisWith(QJsonArray{marker(u"Steady"_qs, "for", 10, 12),
                                                  marker(u"Rushed"_qs, "against", 20, 22)},
                                       kSeconds));
    }
    void TearDown() override {
        if (player && player->isPlaying())
            player->togglePlayback();
        playback.reset();
        player.reset();
        nullSink.reset();
    }

    static QTemporaryDir* dir;
    std::unique_ptr<testing::TestNullSink> nullSink;
    VoiceMomentsModel voice;
    std::unique_ptr<AudioPlayerViewModel> player;
    std::unique_ptr<MeetingPagePlayback> playback;
};
QTemporaryDir* VoicePlayback::dir = nullptr;

TEST_F(VoicePlayback, ARowPlaysItsMomentFromItsStartAndStopsJustAfterItsEnd) {
    auto view = testing::showVoiceSection(voice, *playback, *player, {1000, 700});
    ASSERT_TRUE(view->root());
    QQuickItem* play = view->shown(u"voiceRowPlay"_qs).first();
    ASSERT_TRUE(play->isEnabled());
    view->click(play);
    EXPECT_EQ(view->root()->property("selected").toInt(), 0);
    EXPECT_TRUE(player->isPlaying());
    // The player's position follows a seek a little later; on a loaded machine the decoder may
    // take a while to get going.
    ASSERT_TRUE(waitFor(
        [&] {
            return (player->currentTime() >= 10 && player->currentTime() < 12) ||
                   !player->isPlaying();
        },
        30000));
    EXPECT_LT(player->currentTime(), 11);
    EXPECT_EQ(playback->momentPlaying(), 0);
    EXPECT_EQ(view->find(u"cardPlayLabel"_qs)->property("text").toString(), u"Pause"_qs);
    ASSERT_TRUE(waitFor([&] { return !player->isPlaying(); }, 15000))
        << "still playing at " << player->currentTime();
    EXPECT_GE(player->currentTime(), 12.8);
    EXPECT_LE(player->currentTime(), 13.1);
    EXPECT_EQ(playback->momentPlaying(), std::nullopt);
    spin(30);
    EXPECT_EQ(view->find(u"cardPlayLabel"_qs)->property("text").toString(), u"Play this moment"_qs);
}

TEST_F(VoicePlayback, AWaveformTapPlaysFromThatTimeWithoutAStop) {
    auto view = testing::showVoiceSection(voice, *playback, *player, {1000, 700});
    ASSERT_TRUE(view->root());
    playback->playMoment(1, 20, 22);  // a moment playing: the tap takes over from it
    // At 18 s, before the moment: a position short of the moment's start shows that the seek
    // took, and it plays in real time, so the nearer the moment's stop (22.8 s) the shorter the
    // wait to see that the stop no longer holds.
    QQuickItem* box = view->find(u"waveformBox"_qs);
    view->click(box->mapToScene({box->width() * 18 / kSeconds, 40}));
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(playback->momentPlaying(), std::nullopt);
    EXPECT_EQ(playback->stopAt(), std::nullopt);
    // From the tap (the position follows the seek a little later), on past the moment's stop.
    ASSERT_TRUE(
        waitFor([&] { return player->currentTime() >= 18 && player->currentTime() < 20; }, 30000))
        << "at " << player->currentTime();
    ASSERT_TRUE(waitFor([&] { return player->currentTime() > 23; }, 30000))
        << "at " << player->currentTime();
    EXPECT_TRUE(player->isPlaying());
    QQuickItem* playhead = view->find(u"playhead"_qs);
    EXPECT_NEAR(playhead->x() + 5, box->width() * player->currentTime() / kSeconds,
                box->width() * 0.3 / kSeconds);
}

}  // namespace
}  // namespace tessarine
