// The timing of the call's audio: gaps in the microphone track's capture become silence by the
// clock, a renderer that was removed gets no further call, even when removal races a delivery,
// and the far end plays on a timeline of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/room/GstRoomClient.h"
#include "platform/room/MediaEngine.h"

namespace tessarine::room {
namespace {

using namespace std::chrono_literals;

class Recorder final : public AudioRenderer {
public:
    void render(const AudioBufferView& buffer) override {
        inside = true;
        if (blockFor.count() > 0) std::this_thread::sleep_for(blockFor);
        frames += buffer.frames;
        for (uint32_t f = 0; f < buffer.frames; ++f)
            if (buffer.sample(0, f) == 0.f) ++silent;
        inside = false;
        ++calls;
    }
    std::chrono::milliseconds blockFor{0};
    std::atomic<bool> inside{false};
    std::atomic<long long> frames{0}, silent{0}, calls{0};
};

std::vector<int16_t> tone(uint32_t frames) {
    std::vector<int16_t> samples(frames);
    for (uint32_t i = 0; i < frames; ++i) samples[i] = int16_t(1000 + i % 7);
    return samples;
}

TEST(LocalAudioTrack, CaptureGapsBecomeSilenceOfTheirLength) {
    GstLocalAudioTrack track;
    auto recorder = std::make_shared<Recorder>();
    track.addAudioRenderer(recorder);
    const auto buffer = tone(480);
    // 200 ms of steady capture, then the source stalls for 400 ms, then goes on.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_until(start + i * 10ms);
        track.deliver(buffer.data(), 480, 48000, 1);
    }
    std::this_thread::sleep_until(start + 600ms);
    track.deliver(buffer.data(), 480, 48000, 1);
    EXPECT_EQ(track.framesDelivered(), 21 * 480);
    // The 390 ms the source missed (less the tolerance of the clock's reading) are silence.
    EXPECT_NEAR(double(track.silenceFramesFilled()) / 48, 390, 30);
    EXPECT_EQ(recorder->silent, track.silenceFramesFilled());
    EXPECT_EQ(recorder->frames, track.framesDelivered() + track.silenceFramesFilled());

    // Steady capture fills nothing, and a new capture starts a new clock.
    track.restartTimeline();
    const long long filled = track.silenceFramesFilled();
    std::this_thread::sleep_for(300ms);
    const auto again = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_until(again + i * 10ms);
        track.deliver(buffer.data(), 480, 48000, 1);
    }
    EXPECT_EQ(track.silenceFramesFilled(), filled);
}

TEST(LocalAudioTrack, RemovalWaitsForARunningCallAndNoneFollows) {
    GstLocalAudioTrack track;
    auto slow = std::make_shared<Recorder>();
    slow->blockFor = 200ms;
    track.addAudioRenderer(slow);
    const auto buffer = tone(480);
    std::thread media([&] { track.deliver(buffer.data(), 480, 48000, 1); });
    while (!slow->inside) std::this_thread::yield();
    track.removeAudioRenderer(slow);
    // It returned only after the call into the renderer ended.
    EXPECT_FALSE(slow->inside);
    EXPECT_EQ(slow->calls, 1);
    media.join();
    track.deliver(buffer.data(), 480, 48000, 1);
    EXPECT_EQ(slow->calls, 1);
    EXPECT_EQ(track.rendererCount(), 0u);
}

TEST(LocalAudioTrack, ARendererMayRemoveItselfOrAnotherDuringItsCall) {
    GstLocalAudioTrack track;
    auto second = std::make_shared<Recorder>();
    struct Remover final : AudioRenderer {
        GstLocalAudioTrack* track = nullptr;
        std::shared_ptr<AudioRenderer> self, other;
        void render(const AudioBufferView&) override {
            track->removeAudioRenderer(other);
            track->removeAudioRenderer(self);
        }
    };
    auto remover = std::make_shared<Remover>();
    remover->track = &track;
    remover->self = remover;
    remover->other = second;
    track.addAudioRenderer(remover);
    track.addAudioRenderer(second);
    const auto buffer = tone(480);
    track.deliver(buffer.data(), 480, 48000, 1);
    EXPECT_EQ(second->calls, 0);  // removed before its turn came
    EXPECT_EQ(track.rendererCount(), 0u);
    remover->self.reset();
}

// The far end's timestamps: a burst follows on without gaps, a pause starts the timeline again
// at the arrival, and a burst that would run too far ahead of the clock is cut.
TEST(FarEndTimeline, BurstsFollowOnPausesRestartAndOverrunsAreDropped) {
    constexpr GstClockTime ms = GST_MSECOND;
    constexpr GstClockTime none = GST_CLOCK_TIME_NONE;
    struct Arrival {
        GstClockTime now;
        GstClockTime expected;  // none: dropped
    };
    const std::vector<Arrival> arrivals = {
        {none, none},       // the speakers' clock does not run yet
        {1000 * ms, 1000 * ms},
        {1010 * ms, 1010 * ms},  // steady
        {1025 * ms, 1020 * ms},  // jitter within the tolerance keeps the timeline
        {1025 * ms, 1030 * ms},  // a burst at one moment still follows on
        {1025 * ms, 1040 * ms},
        {1100 * ms, 1100 * ms},  // a pause: the timeline starts again at the arrival
    };
    FarEndTimeline timeline;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        SCOPED_TRACE(i);
        const auto pts = timeline.place(arrivals[i].now, 10 * ms);
        EXPECT_EQ(pts.value_or(none), arrivals[i].expected);
    }
    // A burst of 200 ms arriving at once: what lies more than 100 ms ahead is dropped.
    int kept = 0;
    for (int i = 0; i < 20; ++i) kept += timeline.place(1110 * ms, 10 * ms).has_value();
    EXPECT_EQ(kept, 11);  // 1110 up to 1210 ms
    EXPECT_EQ(timeline.dropped(), 9);
    EXPECT_EQ(timeline.place(1300 * ms, 10 * ms).value_or(none), 1300 * ms);
}

}  // namespace
}  // namespace tessarine::room
