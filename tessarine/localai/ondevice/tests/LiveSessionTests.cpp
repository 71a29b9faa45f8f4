// The sliding-window live session on the generated model set, fed as the capture feeds it.
#include <QCoreApplication>

#include <condition_variable>
#include <limits>

#include "OnDeviceFixture.h"
#include "TestSupport.h"

using namespace tessarine;
using namespace tessarine::testing;
using OnDevice::AudioSide;
using OnDevice::LiveKind;

namespace {

// Four seconds with "hello world" in its first frames.
std::vector<float> helloWorldThenSilence() {
    std::vector<int> frames(50, 0);
    const int words[] = {0, 1, 2, 0, 3, 4};
    std::copy(std::begin(words), std::end(words), frames.begin());
    return murmeltide::testing::tdtAudioForFrameTokens(frames);
}

class LiveSessionTest : public OnDeviceTest {
protected:
    std::shared_ptr<LiveTranscriptionSession> session(OnDevice::ModelSetSource source) {
        auto s = engine->makeLiveSession(LiveKind::SlidingWindow, AudioSide::Microphone,
                                         std::move(source));
        s->onUpdate = updates.handler();
        return s;
    }
    Updates updates;
};

}  // namespace

TEST_F(LiveSessionTest, RecognisesTheAudioThroughFinish) {
    auto live = session(lendModels());
    const auto audio = helloWorldThenSilence();
    appendInPieces(*live, audio, 1600, [](const std::vector<float>& s) { return planarBuffer(s); });
    // Dropped without counting: no frames, a rate of 0 or NaN (the buffer cannot be made).
    live->append(planarBuffer({}));
    live->append(planarBuffer(std::vector<float>(1600, 0.1f), 0));
    live->append(
        planarBuffer(std::vector<float>(1600, 0.1f), std::numeric_limits<double>::quiet_NaN()));
    // Harmless: not-a-number samples in the silence after the words.
    live->append(planarBuffer(std::vector<float>(1600, std::numeric_limits<float>::quiet_NaN())));

    const auto output = awaitTask(live->finish());
    EXPECT_EQ(output.text, QStringLiteral("hello world"));
    // The final text is confirmed at the audio received: 4 s, and 0.1 s of the silent buffer.
    ASSERT_EQ(output.wordSegments.size(), 1);
    EXPECT_EQ(output.wordSegments[0].text, QStringLiteral("hello world"));
    EXPECT_NEAR(output.wordSegments[0].startTime, 4.1, 1e-9);
    EXPECT_FALSE(output.wordSegments[0].isTentative);
    // The windows' updates, then the final one.
    const auto seen = updates.all();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().text, QStringLiteral("hello world"));
    live->append(planarBuffer(audio));  // after the end: dropped
    expectWorkerEnds(live);
}

TEST_F(LiveSessionTest, OtherRatesAndLayoutsReachTheRecogniser) {
    // 48 kHz interleaved stereo, 16-bit: the recogniser converts; the time base is the frames
    // at their own rate.
    std::vector<float> resampled;
    for (float s : helloWorldThenSilence())
        resampled.insert(resampled.end(), 3, s);
    auto live = session(lendModels());
    appendInPieces(*live, resampled, 4800,
                   [](const std::vector<float>& s) { return interleavedInt16Buffer(s, 48000, 2); });
    const auto output = awaitTask(live->finish());
    EXPECT_EQ(output.text, QStringLiteral("hello world"));
    ASSERT_EQ(output.wordSegments.size(), 1);
    EXPECT_NEAR(output.wordSegments[0].startTime, 4.0, 1e-9);
    expectWorkerEnds(live);
}

TEST_F(LiveSessionTest, ModelsThatCannotBeHadTurnCaptionsOff) {
    ::testing::internal::CaptureStdout();
    auto live = session(failingModels());
    live->append(planarBuffer(helloWorldThenSilence()));
    const auto output = awaitTask(live->finish());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("[ParakeetLive] model load failed, live captions off: no models here\n"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(output.text.isEmpty());
    EXPECT_TRUE(output.wordSegments.isEmpty());
    EXPECT_TRUE(updates.all().empty());
    expectWorkerEnds(live);
}

TEST_F(LiveSessionTest, CancelDuringTheLoadReturnsAtOnceAndEndsTheWorker) {
    // The load waits until it is stopped, as the shared transcriber's wait does.
    auto token = std::make_shared<int>(0);
    workerAlive = token;
    auto live = session([token = std::move(token)](std::stop_token stop) -> OnDevice::ModelSetPtr {
        std::mutex m;
        std::condition_variable_any woken;
        std::unique_lock lock(m);
        woken.wait(lock, stop, [] { return false; });
        throw std::runtime_error("stopped");
    });
    live->append(planarBuffer(helloWorldThenSilence()));
    ::testing::internal::CaptureStdout();
    live->cancel();
    expectWorkerEnds(live);
    // A cancelled session says nothing about the models.
    EXPECT_EQ(::testing::internal::GetCapturedStdout().find("model load failed"),
              std::string::npos);
    EXPECT_TRUE(updates.all().empty());
}

TEST_F(LiveSessionTest, DroppingASessionWhileItWorks) {
    // Windows are decoding when the recorder lets the session go: the worker ends on its own
    // and frees the recogniser on its thread.
    std::vector<float> long_(16000 * 40);
    const auto words = helloWorldThenSilence();
    for (std::size_t at = 0; at + words.size() <= long_.size(); at += words.size()) {
        std::copy(words.begin(), words.end(), long_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    auto live = session(lendModels());
    appendInPieces(*live, long_, 16000,
                   [](const std::vector<float>& s) { return planarBuffer(s); });
    waitFor([&] { return !updates.all().empty(); });
    live.reset();
    expectWorkerEnds(live);

    // And one dropped while its finish is still awaited: the await still completes.
    auto finishing = session(lendModels());
    appendInPieces(*finishing, long_, 16000,
                   [](const std::vector<float>& s) { return planarBuffer(s); });
    auto task = finishing->finish();
    finishing.reset();
    const auto text = awaitTask(std::move(task)).text;
    EXPECT_TRUE(text.startsWith(QStringLiteral("hello world"))) << text.toStdString();
    expectWorkerEnds(finishing);
}
