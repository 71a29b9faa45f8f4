// The timing of the call's audio: gaps in the microphone track's capture become silence by the
// clock, a renderer that was removed gets no further call, even when removal races a delivery,
// the far end plays on a timeline of its own, and the remote tracks join into one output.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/room/GstRoomClient.h"
#include "platform/room/MediaEngine.h"
#include "platform/room/WebRtcTransport.h"

#include <gst/app/gstappsink.h>

#include <QString>

#include <mutex>

namespace tessarine::room {
namespace {

using namespace std::chrono_literals;

class Recorder final : public AudioRenderer {
public:
    void render(const AudioBufferView& buffer) override {
        inside = true;
        if (blockFor.count() > 0)
            std::this_thread::sleep_for(blockFor);
        frames += buffer.frames;
        for (uint32_t f = 0; f < buffer.frames; ++f)
            if (buffer.sample(0, f) == 0.f)
                ++silent;
        inside = false;
        ++calls;
    }
    std::chrono::milliseconds blockFor{0};
    std::atomic<bool> inside{false};
    std::atomic<long long> frames{0}, silent{0}, calls{0};
};

std::vector<int16_t> tone(uint32_t frames) {
    std::vector<int16_t> samples(frames);
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = int16_t(1000 + i % 7);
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
    while (!slow->inside)
        std::this_thread::yield();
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
        {none, none},  // the speakers' clock does not run yet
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
    for (int i = 0; i < 20; ++i)
        kept += timeline.place(1110 * ms, 10 * ms).has_value();
    EXPECT_EQ(kept, 11);  // 1110 up to 1210 ms
    EXPECT_EQ(timeline.dropped(), 9);
    EXPECT_EQ(timeline.place(1300 * ms, 10 * ms).value_or(none), 1300 * ms);
}

// The remote tracks' audio: one plays straight to the output, a second brings in a mixer
// without stopping the first, and from then on all of them are heard together.
TEST(RemoteAudioJoin, OneTrackPlaysStraightAndASecondBringsInTheMixer) {
    ensureGstreamer();
    struct Output {
        std::mutex mutex;
        long long frames = 0;
        float peak = 0;  // since the last reset
        void reset() {
            std::lock_guard lock(mutex);
            peak = 0;
        }
    } output;
    GstPtr<GstElement> pipeline(gst_pipeline_new(nullptr));
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    GstCaps* raw =
        gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved");
    g_object_set(sink, "sync", FALSE, "async", FALSE, "caps", raw, nullptr);
    gst_caps_unref(raw);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) {
        auto* out = static_cast<Output*>(data);
        GstSample* sample = gst_app_sink_pull_sample(appsink);
        GstMapInfo map;
        if (gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
            std::lock_guard lock(out->mutex);
            const auto* s = reinterpret_cast<const int16_t*>(map.data);
            for (size_t i = 0; i < map.size / 2; ++i)
                out->peak = std::max(out->peak, std::abs(s[i]) / 32768.f);
            out->frames += long(map.size / 2);
            gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &output, nullptr);
    gst_bin_add(GST_BIN(pipeline.get()), sink);
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    RemoteAudioJoin join(pipeline.get(), sink);

    // A track as the transport builds one: added to the running pipeline, linked, then started.
    const auto addTrack = [&](int frequency) {
        const QString description =
            QStringLiteral(
                "audiotestsrc is-live=true samplesperbuffer=480 volume=0.1 freq=%1 ! audioconvert "
                "! "
                "audioresample ! capsfilter caps=audio/x-raw,format=S16LE,rate=48000,channels=1")
                .arg(frequency);
        GstElement* bin =
            gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, nullptr);
        gst_bin_add(GST_BIN(pipeline.get()), bin);
        GstPtr<GstPad> src(gst_element_get_static_pad(bin, "src"));
        EXPECT_TRUE(join.add(src.get()));
        gst_element_sync_state_with_parent(bin);
    };
    const auto heardFor = [&](std::chrono::milliseconds span) {
        long long before;
        {
            std::lock_guard lock(output.mutex);
            before = output.frames;
        }
        std::this_thread::sleep_for(span);
        std::lock_guard lock(output.mutex);
        return std::chrono::milliseconds((output.frames - before) / 48);
    };

    addTrack(440);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(join.mixing());
    EXPECT_GT(heardFor(500ms), 400ms);
    output.reset();
    EXPECT_GT(heardFor(300ms), 200ms);
    EXPECT_NEAR(output.peak, 0.1f, 0.02f);

    for (int frequency : {660, 1000}) {
        SCOPED_TRACE(frequency);
        addTrack(frequency);
        EXPECT_TRUE(join.mixing());
        std::this_thread::sleep_for(300ms);
        output.reset();
        // The output goes on at the pace of one track, with the tracks added up.
        EXPECT_GT(heardFor(500ms), 400ms);
        EXPECT_GT(output.peak, 0.15f);
    }
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    GstMessage* error = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR);
    EXPECT_EQ(error, nullptr) << "the pipeline reported an error";
    if (error)
        gst_message_unref(error);
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

}  // namespace
}  // namespace tessarine::room
