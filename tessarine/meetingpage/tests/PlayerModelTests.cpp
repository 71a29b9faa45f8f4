#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "FakePlaybackEngine.h"
#include "TestSupport.h"
#include "meetingpage/AudioPlayerViewModel.h"
#include "meetingpage/MeetingPagePlayback.h"

namespace tessarine {
namespace {

using testing::FakePlaybackEngine;
using testing::spin;

const QUrl a = QUrl::fromLocalFile(QStringLiteral("/rec/a.m4a"));
const QUrl b = QUrl::fromLocalFile(QStringLiteral("/rec/b.wav"));

// A model on a fake player that knows a.m4a (60 s) and b.wav (30 s).
class PlayerModel : public ::testing::Test {
protected:
    PlayerModel()
        : vm([this] {
              auto e = std::make_unique<FakePlaybackEngine>();
              e->durations = {{a.toLocalFile(), 60.0}, {b.toLocalFile(), 30.0}};
              fake = e.get();
              return e;
          }) {}
    // Plays on by `seconds` and lets one progress tick publish the position.
    void playOn(double seconds) {
        fake->advance(seconds);
        spin(AudioPlayerViewModel::tickMilliseconds + 40);
    }
    FakePlaybackEngine* fake = nullptr;
    AudioPlayerViewModel vm;
};

TEST_F(PlayerModel, LoadingTheLoadedFileKeepsItPlayingAndAnotherStartsPausedAtZero) {
    vm.load(a);
    EXPECT_EQ(vm.duration(), 60);
    EXPECT_FALSE(vm.isPlaying());
    vm.playMoment(20);
    playOn(5);
    vm.load(a);
    EXPECT_TRUE(vm.isPlaying());
    EXPECT_EQ(fake->opens, 1);
    EXPECT_NEAR(vm.currentTime(), 24, 1e-9);

    vm.load(b);
    EXPECT_FALSE(vm.isPlaying());
    EXPECT_FALSE(vm.isTicking());
    EXPECT_EQ(vm.currentTime(), 0);
    EXPECT_EQ(vm.duration(), 30);
    EXPECT_EQ(vm.lastMomentTimestamp(), std::nullopt);
}

TEST_F(PlayerModel, AFailedLoadLeavesItEmptyAndTheNextLoadTriesAgain) {
    const QUrl missing = QUrl::fromLocalFile(QStringLiteral("/rec/gone.m4a"));
    vm.load(a);
    vm.load(missing);
    EXPECT_EQ(vm.duration(), 0);
    EXPECT_FALSE(vm.isPlaying());
    vm.load(missing);
    EXPECT_EQ(fake->opens, 3);
    vm.togglePlayback();  // nothing loaded: ignored
    vm.seek(10);
    EXPECT_FALSE(vm.isPlaying());
    EXPECT_EQ(vm.currentTime(), 0);
    vm.load(QUrl(QStringLiteral("https://example.com/a.m4a")));  // not a local file
    EXPECT_EQ(vm.duration(), 0);
}

TEST_F(PlayerModel, SeeksAndMomentsAreClampedToTheFile) {
    vm.load(a);
    const struct {
        double asked, lands;
    } seeks[] = {{-5, 0}, {75, 60}, {std::nan(""), 0}, {12.5, 12.5}};
    for (const auto& s : seeks) {
        vm.seek(s.asked);
        EXPECT_EQ(vm.currentTime(), s.lands) << s.asked;
    }
    vm.seek(5);
    vm.setCurrentTime(40);  // the scrubber's write alone moves nothing
    vm.skip(-15);           // from the player's position, not the published one
    EXPECT_EQ(vm.currentTime(), 0);

    vm.playMoment(0.4);
    EXPECT_EQ(vm.currentTime(), 0);
    EXPECT_TRUE(vm.isPlaying());
    vm.playMoment(30);  // while playing: seeks and plays on
    EXPECT_EQ(vm.currentTime(), 29);
    EXPECT_TRUE(vm.isPlaying());
    EXPECT_TRUE(vm.isPlayingMoment(30));
    EXPECT_FALSE(vm.isPlayingMoment(0.4));
    vm.togglePlayback();
    EXPECT_FALSE(vm.isPlayingMoment(30));  // paused
}

TEST_F(PlayerModel, AMomentWithNothingLoadedIsRememberedButNotPlayed) {
    vm.playMoment(12);
    EXPECT_EQ(vm.lastMomentTimestamp(), 12.0);
    EXPECT_FALSE(vm.isPlaying());
    EXPECT_FALSE(vm.isPlayingMoment(12));
}

TEST_F(PlayerModel, TheEndOfTheFileRewindsAndTheNextPlayStartsAtZero) {
    vm.load(b);
    vm.playMoment(25);
    playOn(10);  // past the end at 30 s
    EXPECT_FALSE(vm.isPlaying());
    EXPECT_EQ(vm.currentTime(), 0);
    EXPECT_EQ(vm.lastMomentTimestamp(), std::nullopt);
    EXPECT_FALSE(vm.isTicking());
    EXPECT_EQ(vm.loadedURL(), b);  // still loaded
    vm.togglePlayback();
    playOn(2);
    EXPECT_NEAR(vm.currentTime(), 2, 1e-9);
}

TEST_F(PlayerModel, PausingKeepsTheLastTickAndRateAndVolumeApplyNowAndToTheNextFile) {
    vm.setRate(1.5f);
    vm.setVolume(0.25f);
    vm.load(a);
    EXPECT_EQ(fake->appliedRate, 1.5f);
    EXPECT_EQ(fake->appliedVolume, 0.25f);
    vm.togglePlayback();
    playOn(2);  // 3 s of file at 1.5
    EXPECT_NEAR(vm.currentTime(), 3, 1e-9);
    vm.setRate(2);
    EXPECT_EQ(fake->appliedRate, 2.0f);
    fake->advance(1);  // played on, but no tick before the pause
    vm.togglePlayback();
    EXPECT_NEAR(vm.currentTime(), 3, 1e-9);
    vm.unload();
    EXPECT_EQ(vm.playbackRate(), 2.0f);  // survives the unload
    EXPECT_EQ(vm.volume(), 0.25f);
}

// The moment playback on the same fake, fed every published position as the page does.
class MomentPlayback : public PlayerModel {
protected:
    MomentPlayback() {
        QObject::connect(&vm, &AudioPlayerViewModel::currentTimeChanged, &playback,
                         [this] { playback.stopIfPastEnd(vm.currentTime()); });
        vm.load(a);
    }
    MeetingPagePlayback playback{&vm};
};

TEST_F(MomentPlayback, AMomentStopsOnceThePositionReachesItsEndAndAHalf) {
    playback.playMoment(1, 10, 20);
    EXPECT_EQ(vm.currentTime(), 10);
    EXPECT_TRUE(playback.isPlayingMoment(1));
    playOn(10.7);
    EXPECT_TRUE(vm.isPlaying());  // 20.7: not yet
    playOn(0.1);
    EXPECT_FALSE(vm.isPlaying());
    EXPECT_EQ(playback.momentPlaying(), std::nullopt);
    EXPECT_NEAR(vm.currentTime(), 20.8, 1e-9);

    playback.toggleMoment(1, 10, 20);  // after its stop: from its start again
    EXPECT_EQ(vm.currentTime(), 10);
    EXPECT_TRUE(vm.isPlaying());
}

TEST_F(MomentPlayback, TheMomentButtonPausesResumesAndGivesWayToAnother) {
    playback.toggleMoment(1, 10, 20);
    playOn(3);
    playback.toggleMoment(1, 99, 100);  // same id, other times: the same moment
    EXPECT_FALSE(vm.isPlaying());
    EXPECT_EQ(playback.momentPlaying(), 1);
    EXPECT_FALSE(playback.isPlayingMoment(1));
    playback.toggleMoment(1, 10, 20);  // resumes where it paused
    EXPECT_NEAR(vm.currentTime(), 13, 1e-9);
    EXPECT_EQ(playback.stopAt(), 20.8);

    playback.toggleMoment(2, 40, 45);
    EXPECT_EQ(vm.currentTime(), 40);
    EXPECT_FALSE(playback.isPlayingMoment(1));
    EXPECT_TRUE(playback.isPlayingMoment(2));

    vm.seek(46);  // a seek to the stop point stops the moment
    EXPECT_FALSE(vm.isPlaying());
    EXPECT_EQ(playback.momentPlaying(), std::nullopt);
}

// The scrubber and the skips seek the player itself: inside a playing moment (before its start
// too) the moment keeps its stop and still ends 0.8 s after its end.
TEST_F(MomentPlayback, SeeksOnThePlayerKeepTheMomentsStop) {
    struct Case {
        const char* what;
        std::function<void()> seek;
        double playsFor;  // from where the seek left it to just before the stop at 20.8
    } cases[] = {
        {"the scrubber inside the moment", [&] { vm.seek(14); }, 6.7},
        {"the scrubber before its start", [&] { vm.seek(4); }, 16.7},
        {"a skip back", [&] { vm.skip(-15); }, 20.7},
        {"a skip forward inside it", [&] { vm.skip(5); }, 4.7},
    };
    for (const Case& c : cases) {
        playback.playMoment(1, 10, 20);
        playOn(1);
        c.seek();
        EXPECT_EQ(playback.momentPlaying(), 1) << c.what;
        EXPECT_EQ(playback.stopAt(), 20.8) << c.what;
        EXPECT_TRUE(playback.isPlayingMoment(1)) << c.what;
        playOn(c.playsFor);
        EXPECT_TRUE(vm.isPlaying()) << c.what;
        playOn(0.1);
        EXPECT_FALSE(vm.isPlaying()) << c.what << ": stopped at " << vm.currentTime();
        EXPECT_EQ(playback.momentPlaying(), std::nullopt) << c.what;
    }
}

TEST_F(MomentPlayback, FreePlaybackForgetsTheMoment) {
    playback.playMoment(3, 10, 11);
    playback.playFrom(5);
    EXPECT_EQ(playback.momentPlaying(), std::nullopt);
    playOn(8);  // past the old stop point: plays on
    EXPECT_TRUE(vm.isPlaying());
    playback.togglePlayback();
    EXPECT_FALSE(vm.isPlaying());

    // A time that is not a number neither seeks nor plays.
    for (double odd : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        playback.playFrom(odd);
        EXPECT_FALSE(vm.isPlaying());
        EXPECT_NE(vm.currentTime(), 0);
    }
}

TEST(MomentPlaybackEmpty, DoesNothingWithoutARecording) {
    AudioPlayerViewModel vm([] { return std::make_unique<FakePlaybackEngine>(); });
    MeetingPagePlayback playback(&vm);
    EXPECT_FALSE(playback.canPlay());
    playback.playMoment(1, 10, 20);
    playback.toggleMoment(1, 10, 20);
    playback.playFrom(3);
    EXPECT_EQ(playback.momentPlaying(), std::nullopt);
    EXPECT_FALSE(playback.isPlayingMoment(1));
    EXPECT_FALSE(vm.isPlaying());
}

}  // namespace
}  // namespace tessarine
