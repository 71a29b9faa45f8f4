/*
 * Checks how a format is described, how loudness is measured over the frames in use, and how a
 * live session's shared silence helper hands zeroed buffers to append().
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "recording/AudioBuffer.h"
#include "recording/TranscriptionService.h"

using namespace tessarine;

TEST(AudioFormat, DescriptionDropsTheFraction) {
    EXPECT_EQ(describeAudioFormat(AudioFormat::floatPlanar(48000, 2)), u"48000 Hz, 2 ch");
    EXPECT_EQ(describeAudioFormat(AudioFormat::floatPlanar(44100, 1)), u"44100 Hz, 1 ch");
    EXPECT_EQ(describeAudioFormat(AudioFormat::floatPlanar(22050.9, 1)), u"22050 Hz, 1 ch");
}

TEST(AudioBuffer, RmsIsTheLoudestChannel) {
    AudioPCMBuffer buffer(AudioFormat::floatPlanar(16000, 2), 4);
    buffer.setFrameLength(4);
    for (int i = 0; i < 4; ++i) {
        buffer.floatChannelData(0)[i] = 0.5f;
        buffer.floatChannelData(1)[i] = i % 2 ? 1.0f : -1.0f;
    }
    EXPECT_FLOAT_EQ(bufferRMS(buffer.view()).level, 1.0f);
    EXPECT_EQ(bufferRMS(buffer.view()).frames, 4u);
    buffer.setFrameLength(3);  // only the frames in use count
    EXPECT_FLOAT_EQ(bufferRMS(buffer.view()).level, 1.0f);
    // Channel 1 now holds 0, 1, -1 over three frames, so its level is sqrt(2/3), about 0.816,
    // still above channel 0's 0.5.
    buffer.floatChannelData(1)[0] = 0.0f;
    EXPECT_FLOAT_EQ(bufferRMS(buffer.view()).level, float(std::sqrt(2.0 / 3)));
    buffer.setFrameLength(0);
    EXPECT_EQ(bufferRMS(buffer.view()).level, 0.0f);
    // Integer samples are not measured: the level is 0 whatever the buffer holds.
    AudioPCMBuffer ints({16000, 1, SampleType::Int16, true}, 4);
    ints.setFrameLength(4);
    EXPECT_EQ(bufferRMS(ints.view()).level, 0.0f);
    EXPECT_TRUE(AudioPCMBuffer(AudioFormat::floatPlanar(0, 1), 4).isNull());
}

namespace {
// Keeps a copy of each buffer, because append() gets only a reference and the test looks at the
// contents after appendSilence() has returned.
struct CollectingSession : LiveTranscriptionSession {
    std::vector<AudioPCMBuffer> appended;
    void append(const AudioPCMBuffer& buffer) override { appended.push_back(buffer.copy()); }
    QCoro::Task<LiveTranscriptionOutput> finish() override { co_return {}; }
    void cancel() override {}
};
}  // namespace

TEST(LiveTranscriptionSession, SharedSilenceZeroesEveryChannel) {
    CollectingSession session;
    // Zero frames must not reach append() at all, not even as an empty buffer.
    session.appendSilence(0, AudioFormat::floatPlanar(48000, 2));
    EXPECT_TRUE(session.appended.empty());
    session.appendSilence(480, AudioFormat::floatPlanar(48000, 2));
    ASSERT_EQ(session.appended.size(), 1u);
    const AudioPCMBuffer& silence = session.appended.front();
    EXPECT_EQ(silence.frameLength(), 480u);
    for (std::uint32_t c = 0; c < 2; ++c) {
        std::vector<float> zeros(480, 0.0f);
        // A byte comparison is stricter than comparing floats: -0.0f equals 0.0f but would fail
        // here.
        EXPECT_EQ(std::memcmp(silence.floatChannelData(c), zeros.data(), 480 * sizeof(float)), 0);
    }
}
