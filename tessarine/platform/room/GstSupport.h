#pragma once

// Small pieces shared by the room client's GStreamer sources: initialisation, the check that
// the elements a call needs are installed, owning pointers, and the hand-over of events from
// GStreamer's threads to the main thread that stops for good when its owner goes.

#include <gst/gst.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>

namespace tessarine::room {

// Initialises GStreamer once per process.
void ensureGstreamer();

// A message naming the first element that is not installed and the package it comes in; none
// when all are there.
std::optional<QString> missingElement(std::initializer_list<const char*> factories);

struct GstObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            gst_object_unref(object);
    }
};
template <typename T>
using GstPtr = std::unique_ptr<T, GstObjectUnref>;

// Keeps the ICE agents of every webrtcbin in `pipeline` from asking routers for port mappings
// (UPnP), which would send discovery packets beyond the addresses the call is limited to.
void disableUpnp(GstElement* pipeline);

// The pipeline's running time now, by the element's clock; none before it runs.
GstClockTime runningTime(GstElement* element);

// The text of a GError (and frees it).
QString takeError(GError* error);

// A promise for a call on a webrtcbin whose reply `onReply` handles on webrtcbin's own thread,
// with the element (held for as long as the promise lives) and the reply.
GstPromise* makePromise(GstElement* webrtc,
                        std::function<void(GstElement*, const GstStructure*)> onReply);

// Sets the description a "create-offer" or "create-answer" reply holds (`field` "offer" or
// "answer") as `webrtc`'s local one and returns its SDP; empty when the reply holds none.
QString applyLocalDescription(GstElement* webrtc, const GstStructure* reply, const char* field);

// Sets `sdp` as `webrtc`'s remote offer or answer, `promise` (may be null) resolving when it is
// set. False, and nothing set, when the text is no SDP with a media section.
bool applyRemoteDescription(GstElement* webrtc, bool offer, const QString& sdp,
                            GstPromise* promise = nullptr);

// Posts work from any thread to the main thread for as long as it is open; `close` (on the main
// thread) makes every later post a no-op and drops what was posted but has not run.
class MainThreadPoster {
public:
    explicit MainThreadPoster(QObject* context) : context_(context) {}
    void post(std::function<void()> work);
    void close();

private:
    std::mutex mutex_;
    QPointer<QObject> context_;
    std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};

}  // namespace tessarine::room
