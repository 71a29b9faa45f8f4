/*
 * Checks how audio formats are described, how loudness is measured, and how audio and silence
 * reach a live session. Two fake sessions stand at the receiving end: one keeps copies of the
 * buffers and inherits appendSilence, so the shared implementation runs, while the other overrides
 * it and logs each call in order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "shared/AudioBuffer.h"
#include "shared/LiveSessions.h"
#include "shared/TranscriptionService.h"

using namespace tessarine;

TEST(AudioFormat, DescriptionDropsTheFraction) {
    EXPECT_EQ(describeAudioFormat(AudioFormat::floatPlanar(48000, 2)), u"48000 Hz, 2 ch");
    EXPECT_EQ(describeAudioFormat(AudioFormat::floatPlanar(44100, 1)), u"44100 Hz, 1 ch");
    // 22050.9 gives 22050: the fraction is cut off, not rounded.
    EXPECT_EQ(describeAudioFormat(AudioFormat::floatPlanar(22050.9, 1)), u"22050 Hz, 1 ch");
}

TEST(AudioBuffer, RmsIsTheLoudestChannel) {
    AudioPCMBuffer buffer(AudioFormat::floatPlanar(16000, 2), 4);
    buffer.setFrameLength(4);
    // Channel 0 has an RMS of 0.5 and channel 1, alternating between -1 and 1, an RMS of 1, so an
    // average over channels would not give the expected 1.
    for (int i = 0; i < 4; ++i) {
        buffer.floatChannelData(0)[i] = 0.5f;
        buffer.floatChannelData(1)[i] = i % 2 ? 1.0f : -1.0f;
    }
    EXPECT_FLOAT_EQ(bufferRMS(buffer.view()).level, 1.0f);
    EXPECT_EQ(bufferRMS(buffer.view()).frames, 4u);
    buffer.setFrameLength(3);  // only the frames in use count
    EXPECT_FLOAT_EQ(bufferRMS(buffer.view()).level, 1.0f);
    // The three frames in use are now 0, 1 and -1, giving the root of 2/3, about 0.816. Counting
    // the unused fourth frame would give the root of 3/4, about 0.866.
    buffer.floatChannelData(1)[0] = 0.0f;
    EXPECT_FLOAT_EQ(bufferRMS(buffer.view()).level, float(std::sqrt(2.0 / 3)));
    // With no frames the level is 0, not the NaN that a division by the frame count would give.
    buffer.setFrameLength(0);
    EXPECT_EQ(bufferRMS(buffer.view()).level, 0.0f);
    AudioPCMBuffer ints({16000, 1, SampleType::Int16, true}, 4);
    ints.setFrameLength(4);
    EXPECT_EQ(bufferRMS(ints.view()).level, 0.0f);
    EXPECT_TRUE(AudioPCMBuffer(AudioFormat::floatPlanar(0, 1), 4).isNull());
}

namespace {
struct CollectingSession : LiveTranscriptionSession {
    std::vector<AudioPCMBuffer> appended;
    // The buffer arrives by reference, so a copy is kept to be examined after appendSilence has
    // returned.
    void append(const AudioPCMBuffer& buffer) override { appended.push_back(buffer.copy()); }
    QCoro::Task<LiveTranscriptionOutput> finish() override { co_return {}; }
    void cancel() override {}
};
}  // namespace

TEST(LiveTranscriptionSession, SharedSilenceZeroesEveryChannel) {
    CollectingSession session;
    // Zero frames must not reach append at all, not even as an empty buffer.
    session.appendSilence(0, AudioFormat::floatPlanar(48000, 2));
    EXPECT_TRUE(session.appended.empty());
    session.appendSilence(480, AudioFormat::floatPlanar(48000, 2));
    ASSERT_EQ(session.appended.size(), 1u);
    const AudioPCMBuffer& silence = session.appended.front();
    EXPECT_EQ(silence.frameLength(), 480u);
    for (std::uint32_t c = 0; c < 2; ++c) {
        std::vector<float> zeros(480, 0.0f);
        // The comparison is by bytes, so a negative zero would fail too.
        EXPECT_EQ(std::memcmp(silence.floatChannelData(c), zeros.data(), 480 * sizeof(float)), 0);
    }
}

// The capture's feeds reach the session on a thread of their own: in order, in pieces of at
// most 4096 frames, everything queued appended before the feeds are gone.
TEST(LiveTranscriptionSession, FeedsKeepTheOrderOfAudioAndSilence) {
    struct Recording : LiveTranscriptionSession {
        std::vector<std::pair<bool, std::uint32_t>> calls;  // (silence, frames)
        // The first sample of each audio piece shows where in the source that piece began.
        std::vector<float> firstSamples;
        void append(const AudioPCMBuffer& b) override {
            calls.emplace_back(false, b.frameLength());
            firstSamples.push_back(b.floatChannelData(0)[0]);
        }
        void appendSilence(std::uint32_t frames, const AudioFormat&) override {
            calls.emplace_back(true, frames);
        }
        QCoro::Task<LiveTranscriptionOutput> finish() override { co_return {}; }
        void cancel() override {}
    };
    auto session = std::make_shared<Recording>();
    std::vector<float> samples(10000);
    // Each sample holds its own index, which a float represents exactly at this size.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i);
    std::vector<float> stereo(2048);
    {
        // The feeds live only in this block: their end waits for the queued work, so the
        // expectations after it read the session's lists when nothing writes to them any more.
        SessionFeeds feeds = sessionFeeds(session);
        feeds.audio(AudioBufferView::interleavedFloat(samples.data(), 10000, 16000, 1));
        feeds.silence(480, AudioFormat::floatPlanar(16000, 1));
        feeds.audio(
            AudioBufferView::interleavedFloat(stereo.data(), 1024, 16000, 2));  // not mono: dropped
        feeds.audio(AudioBufferView::interleavedFloat(samples.data() + 5, 100, 16000, 1));
        // Without a session the audio feed is an empty function, which callers can test for.
        EXPECT_FALSE(sessionFeeds(nullptr).audio);
    }
    using Call = std::pair<bool, std::uint32_t>;
    // The 10000 frames arrive as 4096 + 4096 + 1808, and the silence keeps its place between the
    // two mono feeds.
    EXPECT_EQ(session->calls,
              (std::vector<Call>{
                  {false, 4096}, {false, 4096}, {false, 1808}, {true, 480}, {false, 100}}));
    // There are four values for five calls because silence records no sample; the last is 5 since
    // that feed starts at samples + 5.
    EXPECT_EQ(session->firstSamples, (std::vector<float>{0, 4096, 8192, 5}));
}
