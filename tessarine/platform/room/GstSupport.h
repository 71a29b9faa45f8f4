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
        if (object) gst_object_unref(object);
    }
};
template <typename T>
using GstPtr = std::unique_ptr<T, GstObjectUnref>;

// Keeps the ICE agents of every webrtcbin in `pipeline` from asking routers for port mappings
// (UPnP), which would send discovery packets beyond the addresses the call is limited to.
void disableUpnp(GstElement* pipeline);

// The text of a GError (and frees it).
QString takeError(GError* error);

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
