/*
 * Wraps GStreamer and webrtcbin calls that have ownership or threading rules, so callers can work
 * with QString, std::optional and std::function. In an SDP exchange, makePromise delivers
 * webrtcbin's reply to a handler, applyLocalDescription turns such a reply into SDP text, and
 * applyRemoteDescription takes the other side's text. MainThreadPoster shares one flag with the
 * work it queues, so closing it also silences calls still waiting in Qt's event queue.
 */
#include "platform/room/GstSupport.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace tessarine::room {

void ensureGstreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// The first miss ends the search, so the message names one element even if several are absent. The
// package is chosen by name prefix: "appsink" gives the base plugins, while "webrtcdsp" matches no
// prefix and keeps the bad-plugins default.
std::optional<QString> missingElement(std::initializer_list<const char*> factories) {
    ensureGstreamer();
    for (const char* name : factories) {
        if (GstElementFactory* factory = gst_element_factory_find(name)) {
            gst_object_unref(factory);
            continue;
        }
        const QString element = QString::fromLatin1(name);
        QString package = QStringLiteral("gstreamer1.0-plugins-bad");
        if (element == QLatin1String("clocksync"))
            package = QStringLiteral("libgstreamer1.0-0");  // one of GStreamer's own core elements
        else if (element.startsWith(QLatin1String("pulse")) ||
                 element.startsWith(QLatin1String("rtpopus")))
            package = QStringLiteral("gstreamer1.0-plugins-good");
        else if (element.startsWith(QLatin1String("opus")) ||
                 element.startsWith(QLatin1String("audio")) ||
                 element.startsWith(QLatin1String("app")))
            package = QStringLiteral("gstreamer1.0-plugins-base");
        else if (element.startsWith(QLatin1String("nice")))
            package = QStringLiteral("gstreamer1.0-nice");
        return QStringLiteral(
                   "Practice calls need the GStreamer element \"%1\", which is not installed "
                   "(package %2).")
            .arg(element, package);
    }
    return std::nullopt;
}

// Connect this before webrtcbin creates its ICE elements: the signal reports elements added at any
// depth from now on, not those already present.
void disableUpnp(GstElement* pipeline) {
    g_signal_connect(
        pipeline, "deep-element-added",
        G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
            GstElementFactory* factory = gst_element_get_factory(element);
            const gchar* name =
                factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
            if (!name || (g_strcmp0(name, "nicesrc") != 0 && g_strcmp0(name, "nicesink") != 0))
                return;
            GObject* agent = nullptr;
            g_object_get(element, "agent", &agent, nullptr);
            if (agent) {
                // Setting a property the agent's class lacks would make GLib log a warning, hence
                // the lookup.
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
                    g_object_set(agent, "upnp", FALSE, nullptr);
                g_object_unref(agent);
            }
        }),
        nullptr);
}

GstClockTime runningTime(GstElement* element) {
    GstClock* clock = gst_element_get_clock(element);
    if (!clock)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    // The times are unsigned, so a clock still behind the base gives 0 instead of wrapping; a
    // clock at 5 s with a base of 3 s gives 2 s.
    return now >= base ? now - base : 0;
}

QString takeError(GError* error) {
    if (!error)
        return QStringLiteral("unknown error");
    QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

namespace {

struct PromiseContext {
    GstElement* webrtc;
    std::function<void(GstElement*, const GstStructure*)> onReply;
    ~PromiseContext() { gst_object_unref(webrtc); }
};

}  // namespace

GstPromise* makePromise(GstElement* webrtc,
                        std::function<void(GstElement*, const GstStructure*)> onReply) {
    auto* context = new PromiseContext{GST_ELEMENT(gst_object_ref(webrtc)), std::move(onReply)};
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* c = static_cast<PromiseContext*>(data);
            // The result is already decided when this function runs, so the wait does not block.
            // An interrupted or expired promise never reaches onReply.
            if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED)
                c->onReply(c->webrtc, gst_promise_get_reply(promise));
            // Gives up the reference from creation; once the last one goes, the notify below
            // deletes the context, which releases the element.
            gst_promise_unref(promise);
        },
        context, [](gpointer data) { delete static_cast<PromiseContext*>(data); });
}

QString applyLocalDescription(GstElement* webrtc, const GstStructure* reply, const char* field) {
    // gst_structure_get hands out a copy of the boxed description, so it is freed here after use
    // while the reply stays with its promise.
    GstWebRTCSessionDescription* description = nullptr;
    if (!reply ||
        !gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                           nullptr) ||
        !description)
        return {};
    g_signal_emit_by_name(webrtc, "set-local-description", description, nullptr);
    gchar* text = gst_sdp_message_as_text(description->sdp);
    QString sdp = QString::fromUtf8(text);
    g_free(text);
    gst_webrtc_session_description_free(description);
    return sdp;
}

bool applyRemoteDescription(GstElement* webrtc, bool offer, const QString& sdp,
                            GstPromise* promise) {
    GstSDPMessage* message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK ||
        !message || gst_sdp_message_medias_len(message) == 0) {
        if (message)
            gst_sdp_message_free(message);
        // No reply will come on this path, so the promise's reference is released here; the caller
        // must not use it after false.
        if (promise)
            gst_promise_unref(promise);
        return false;
    }
    // The description takes over the message, so freeing the description below frees both.
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(
        offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    g_signal_emit_by_name(webrtc, "set-remote-description", description, promise);
    gst_webrtc_session_description_free(description);
    return true;
}

void MainThreadPoster::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!*open_ || !context_)
        return;
    // The lambda holds its own share of the flag, so it can outlive the poster. With the context
    // as receiver, Qt discards the call if that object is destroyed first.
    QMetaObject::invokeMethod(
        context_.data(),
        [open = open_, work = std::move(work)] {
            // Checked again on the main thread: what was posted before `close` does not run.
            if (*open)
                work();
        },
        Qt::QueuedConnection);
}

void MainThreadPoster::close() {
    std::lock_guard lock(mutex_);
    *open_ = false;
}

}  // namespace tessarine::room
