#pragma once

// The media of a call that outlives its connections: the microphone through the sound server,
// echo cancellation, gain control and noise suppression (webrtcdsp), and the playback of the
// far end through the echo probe to the speakers. A rejoin replaces only the transport; this
// keeps running until the room disconnects, which releases the microphone.
//
//   pulsesrc → audioconvert → audioresample → S16 48 kHz mono → webrtcdsp → appsink (processed)
//   appsrc (far end, in 10 ms pieces) → clocksync → webrtcechoprobe → pulsesink

#include <gst/gst.h>

#include <QString>

#include <functional>
#include <optional>

#include "platform/room/GstSupport.h"
#include "platform/room/RoomMediaSettings.h"

namespace tessarine::room {

// Timestamps of the far end, on the media pipeline's clock. Its audio comes in bursts (the
// network, the jitter buffer catching up); stamped by arrival, a burst shared one time, so the
// source queue could not tell how much it held and the echo probe not what came when. Buffers
// follow each other without gaps instead; after a pause the timeline starts again at the
// arrival, and what would run further ahead of the clock than `maxAhead` is dropped, so the
// speakers' delay stays bounded.
class FarEndTimeline {
public:
    static constexpr GstClockTime gapTolerance = 20 * GST_MSECOND;
    static constexpr GstClockTime maxAhead = 100 * GST_MSECOND;

    // The time for a buffer of `duration` arriving at running time `now`; none: drop it.
    std::optional<GstClockTime> place(GstClockTime now, GstClockTime duration);
    long long dropped() const { return dropped_; }

private:
    GstClockTime next_ = GST_CLOCK_TIME_NONE;
    long long dropped_ = 0;
};

class MediaEngine {
public:
    // Called on the media thread with each processed buffer of S16 interleaved samples and its
    // presentation time (nanoseconds of the pipeline's running time).
    using ProcessedHandler =
        std::function<void(const int16_t* samples, uint32_t frames, GstClockTime pts)>;

    MediaEngine(MediaSettings settings, ProcessedHandler onProcessed);
    ~MediaEngine();

    // Starts capture and playback; throws RoomError (a missing element, no sound server or source).
    void start();
    // Stops both and releases the devices; no handler call runs or follows once it returns.
    void stop();

    // Hands far-end audio (S16 48 kHz mono) to the speakers; any thread.
    void pushFarEnd(GstBuffer* buffer);

    const MediaSettings& settings() const { return settings_; }
    // Errors the pipeline reported while running (a source that vanished, say); any thread.
    std::function<void(const QString&)> onError;

private:
    static GstFlowReturn newSample(GstElement* sink, gpointer self);

    const MediaSettings settings_;
    const ProcessedHandler onProcessed_;
    GstElement* pipeline_ = nullptr;
    GstElement* farSource_ = nullptr;
    FarEndTimeline farEndTimeline_;  // under farMutex_
    std::mutex farMutex_;
};

}  // namespace tessarine::room
