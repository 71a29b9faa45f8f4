#include "platform/room/MediaEngine.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>

#include "platform/RoomClient.h"

namespace tessarine::room {

namespace {

// webrtcdsp finds its probe by name across the process, so each engine names its own.
QString nextProbeName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("tessarine_echo_probe_%1").arg(++counter);
}

QString deviceProperty(const std::optional<QString>& device) {
    if (!device || device->isEmpty())
        return {};
    QString quoted = *device;
    quoted.replace(QLatin1Char('"'), QString());
    return QStringLiteral(" device=\"%1\"").arg(quoted);
}

}  // namespace

MediaEngine::MediaEngine(MediaSettings settings, ProcessedHandler onProcessed)
    : settings_(std::move(settings)), onProcessed_(std::move(onProcessed)) {}

MediaEngine::~MediaEngine() {
    stop();
}

void MediaEngine::start() {
    if (pipeline_)
        return;
    if (const auto missing =
            missingElement({"pulsesrc", "pulsesink", "audioconvert", "audioresample", "webrtcdsp",
                            "webrtcechoprobe", "appsrc", "appsink", "clocksync"}))
        throw RoomError(*missing);
    const QString probe = nextProbeName();
    const QString raw =
        QStringLiteral("audio/x-raw,format=S16LE,rate=%1,channels=%2,layout=interleaved")
            .arg(mediaRate)
            .arg(mediaChannels);
    const auto on = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    // The speakers play the far end as it comes (below), so no timestamp says when a buffer is
    // heard: the canceller finds the echo's delay itself (delay-agnostic).
    const bool anyProcessing =
        settings_.echoCancellation || settings_.gainControl || settings_.noiseSuppression;
    const QString dsp =
        anyProcessing
            ? QStringLiteral(
                  "webrtcdsp name=dsp probe=%1 echo-cancel=%2 gain-control=%3 noise-suppression=%4 "
                  "high-pass-filter=false voice-detection=false delay-agnostic=true ! ")
                  .arg(probe, on(settings_.echoCancellation), on(settings_.gainControl),
                       on(settings_.noiseSuppression))
            : QString();
    // The speakers do not take part in the pipeline's start (async=false): waiting for their
    // first sound, they held the whole pipeline, microphone and all, until the room sent audio.
    const QString description =
        QStringLiteral(
            "pulsesrc name=mic client-name=\"Tessarine practice call\" buffer-time=%1 "
            "latency-time=%2%3 ! audioconvert ! "
            "audioresample ! %4 ! %5appsink name=processed sync=false max-buffers=50 "
            "drop=false "
            "appsrc name=far is-live=true format=time do-timestamp=false block=false "
            "max-time=200000000 "
            "max-bytes=0 leaky-type=downstream caps=%4 ! clocksync ! webrtcechoprobe name=%6 ! "
            "pulsesink name=speaker sync=false async=false client-name=\"Tessarine practice call\" "
            "buffer-time=%7 latency-time=%8%9")
            .arg(settings_.sourceBufferTimeUs)
            .arg(settings_.sourceLatencyTimeUs)
            .arg(deviceProperty(settings_.sourceDevice), raw, dsp, probe)
            .arg(settings_.sinkBufferTimeUs)
            .arg(settings_.sinkLatencyTimeUs)
            .arg(deviceProperty(settings_.sinkDevice));
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline || error) {
        if (pipeline)
            gst_object_unref(pipeline);
        throw RoomError(QStringLiteral("The practice call's audio could not be set up: %1")
                            .arg(takeError(error)));
    }
    pipeline_ = pipeline;
    // The speakers do not wait on the clock either. Slaved to the microphone's clock, a sink
    // started after another one in the same process (a second call) set its start against that
    // clock up to a second off, blocked for as long and dropped most of the far end at the full
    // source queue; the sound server's own buffer paces it instead. This latency only seeds the
    // delay the echo probe reports to the canceller.
    gst_pipeline_set_latency(GST_PIPELINE(pipeline_),
                             GstClockTime(settings_.playbackLatencyUs) * GST_USECOND);
    {
        std::lock_guard lock(farMutex_);
        farSource_ = gst_bin_get_by_name(GST_BIN(pipeline_), "far");
    }
    GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline_), "processed"));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer self) {
        return newSample(GST_ELEMENT(appsink), self);
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);

    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The bus says why: no sound server, no such device.
        QString reason = QStringLiteral("the sound server or the microphone is not available");
        GstPtr<GstBus> bus(gst_element_get_bus(pipeline_));
        while (GstMessage* message = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)) {
            GError* e = nullptr;
            gst_message_parse_error(message, &e, nullptr);
            reason = takeError(e);
            gst_message_unref(message);
            break;
        }
        stop();
        throw RoomError(
            QStringLiteral("The practice call could not open the microphone or speakers: %1")
                .arg(reason));
    }
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline_));
    gst_bus_set_sync_handler(
        bus.get(),
        [](GstBus*, GstMessage* message, gpointer self) -> GstBusSyncReply {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                auto* engine = static_cast<MediaEngine*>(self);
                GError* e = nullptr;
                gst_message_parse_error(message, &e, nullptr);
                const QString text = takeError(e);
                if (engine->onError)
                    engine->onError(text);
            }
            // A dropped message is ours to free; each one holds its source, so a leaked one keeps
            // the whole pipeline, its ICE agents and their threads alive after the call.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        this, nullptr);
}

void MediaEngine::stop() {
    if (!pipeline_)
        return;
    {
        std::lock_guard lock(farMutex_);
        if (farSource_)
            gst_object_unref(std::exchange(farSource_, nullptr));
    }
    // Setting NULL joins the streaming threads: no handler call runs after this.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline_));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    gst_object_unref(std::exchange(pipeline_, nullptr));
}

void MediaEngine::pushFarEnd(GstBuffer* buffer) {
    std::lock_guard lock(farMutex_);
    if (!farSource_) {
        gst_buffer_unref(buffer);
        return;
    }
    // The canceller takes the far end 10 ms at a time from what the echo probe has seen pass,
    // and finds the echo's delay from how that lines up with the microphone. So the probe gets
    // it in 10 ms pieces, each let through at its time (clocksync): handed over in the far end's
    // own frames (20 ms, as WebRTC senders use) as they arrived, the probe ran ahead of the
    // speakers by an amount that changed with every packet, and the canceller mostly took out
    // only 5 to 19 dB of the echo, against 24 to 95 this way.
    constexpr gsize pieceBytes = mediaRate / 100 * sizeof(int16_t) * mediaChannels;
    const gsize size = gst_buffer_get_size(buffer);
    const bool whole = size <= pieceBytes;
    // One reading for the buffer: the sound server's clock takes its client's lock.
    const GstClockTime now = runningTime(farSource_);
    for (gsize offset = 0; offset < size; offset += pieceBytes) {
        const gsize bytes = std::min(pieceBytes, size - offset);
        GstBuffer* piece =
            whole ? buffer : gst_buffer_copy_region(buffer, GST_BUFFER_COPY_MEMORY, offset, bytes);
        const GstClockTime duration =
            gst_util_uint64_scale(bytes / (sizeof(int16_t) * mediaChannels), GST_SECOND, mediaRate);
        const std::optional<GstClockTime> pts = farEndTimeline_.place(now, duration);
        if (!pts) {
            gst_buffer_unref(piece);
            continue;
        }
        GST_BUFFER_PTS(piece) = *pts;
        GST_BUFFER_DTS(piece) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(piece) = duration;
        gst_app_src_push_buffer(GST_APP_SRC(farSource_), piece);  // takes the piece
    }
    if (!whole)
        gst_buffer_unref(buffer);
}

std::optional<GstClockTime> FarEndTimeline::place(GstClockTime now, GstClockTime duration) {
    if (!GST_CLOCK_TIME_IS_VALID(now) || !GST_CLOCK_TIME_IS_VALID(duration))
        return std::nullopt;
    if (!GST_CLOCK_TIME_IS_VALID(next_) || now > next_ + gapTolerance) {
        next_ = now;  // the first buffer, or the first after a gap: it plays from its arrival
    } else if (next_ > now + maxAhead) {
        ++dropped_;
        return std::nullopt;
    }
    const GstClockTime pts = next_;
    next_ += duration;
    return pts;
}

GstFlowReturn MediaEngine::newSample(GstElement* sink, gpointer self) {
    auto* engine = static_cast<MediaEngine*>(self);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto frames = uint32_t(map.size / (sizeof(int16_t) * mediaChannels));
        if (frames > 0 && engine->onProcessed_)
            engine->onProcessed_(reinterpret_cast<const int16_t*>(map.data), frames,
                                 GST_BUFFER_PTS(buffer));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace tessarine::room
