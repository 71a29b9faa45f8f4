#include "platform/room/GstSupport.h"

namespace tessarine::room {

void ensureGstreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::optional<QString> missingElement(std::initializer_list<const char*> factories) {
    ensureGstreamer();
    for (const char* name : factories) {
        if (GstElementFactory* factory = gst_element_factory_find(name)) {
            gst_object_unref(factory);
            continue;
        }
        const QString element = QString::fromLatin1(name);
        QString package = QStringLiteral("gstreamer1.0-plugins-bad");
        if (element.startsWith(QLatin1String("pulse")) || element.startsWith(QLatin1String("rtpopus")))
            package = QStringLiteral("gstreamer1.0-plugins-good");
        else if (element.startsWith(QLatin1String("opus")) || element.startsWith(QLatin1String("audio")) ||
                 element.startsWith(QLatin1String("app")))
            package = QStringLiteral("gstreamer1.0-plugins-base");
        else if (element.startsWith(QLatin1String("nice")))
            package = QStringLiteral("gstreamer1.0-nice");
        return QStringLiteral("Practice calls need the GStreamer element \"%1\", which is not installed (package %2).")
            .arg(element, package);
    }
    return std::nullopt;
}

void disableUpnp(GstElement* pipeline) {
    g_signal_connect(pipeline, "deep-element-added",
                     G_CALLBACK(+[](GstBin*, GstBin*, GstElement* element, gpointer) {
                         GstElementFactory* factory = gst_element_get_factory(element);
                         const gchar* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
                         if (!name || (g_strcmp0(name, "nicesrc") != 0 && g_strcmp0(name, "nicesink") != 0)) return;
                         GObject* agent = nullptr;
                         g_object_get(element, "agent", &agent, nullptr);
                         if (agent) {
                             if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
                                 g_object_set(agent, "upnp", FALSE, nullptr);
                             g_object_unref(agent);
                         }
                     }),
                     nullptr);
}

QString takeError(GError* error) {
    if (!error) return QStringLiteral("unknown error");
    QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

void MainThreadPoster::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!*open_ || !context_) return;
    QMetaObject::invokeMethod(
        context_.data(),
        [open = open_, work = std::move(work)] {
            // Checked again on the main thread: what was posted before `close` does not run.
            if (*open) work();
        },
        Qt::QueuedConnection);
}

void MainThreadPoster::close() {
    std::lock_guard lock(mutex_);
    *open_ = false;
}

}  // namespace tessarine::room
