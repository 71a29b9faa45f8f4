#pragma once

// The media of a call that outlives its connections: the microphone through the sound server,
// echo cancellation, gain control and noise suppression (webrtcdsp), and the playback of the
// far end through the echo probe to the speakers. A rejoin replaces only the transport; this
// keeps running until the room disconnects, which releases the microphone.
//
//   pulsesrc → audioconvert → audioresample → S16 48 kHz mono → webrtcdsp → appsink (processed)
//   appsrc (far end) → webrtcechoprobe → pulsesink

#include <gst/gst.h>

#include <QString>

#include <functional>
#include <optional>

#include "platform/room/GstSupport.h"
#include "platform/room/RoomMediaSettings.h"

namespace tessarine::room {


class MediaEngine {
public:
    // Called on the media thread with each processed buffer of S16 interleaved samples and its
    // presentation time (nanoseconds of the pipeline's running time).
    using ProcessedHandler = std::function<void(const int16_t* samples, uint32_t frames, GstClockTime pts)>;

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
    std::mutex farMutex_;
};

}  // namespace tessarine::room
