/*
 * Derives one flag, whether the window can be seen, from several sources of window state. Scene
 * changes lead to attach(), which connects the window's signals and installs an event filter; X11
 * visibility events come through the native filter and set covered_. All of these end in report(),
 * which combines the state and passes on a change through setOnScreen(). The watch on covering
 * needs a native window, so it is tried again on signals and exposures.
 */
#include "livemeeting/WindowOnScreenReader.h"

#include <QtGui/qguiapplication_platform.h>
#include <QEvent>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

#include "foundation/Log.h"

namespace tessarine {

WindowOnScreenReader::WindowOnScreenReader(QQuickItem* parent) : QQuickItem(parent) {}

WindowOnScreenReader::~WindowOnScreenReader() {
    detach();
    // A nonzero id means that the native filter was installed. The application object may already
    // be gone at shutdown.
    if (watchedWindowId_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void WindowOnScreenReader::setOnScreen(bool value) {
    if (onScreen_ == value)
        return;
    onScreen_ = value;
    emit onScreenChanged();
}

void WindowOnScreenReader::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange)
        attach(data.window);
}

void WindowOnScreenReader::detach() {
    for (const auto& c : observers_)
        disconnect(c);
    observers_.clear();
    if (window_)
        window_->removeEventFilter(this);
    // The value described the window being left, and must not hide the next one.
    covered_ = false;
}

void WindowOnScreenReader::watchCovering() {
    // Only on the X11 platform itself: others may answer for X11 without a connection.
    if (!qGuiApp || QGuiApplication::platformName() != u"xcb" || !window_ || !window_->handle())
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    const quintptr id = window_->winId();
    // Called on every exposure, so a known id ends it here. A recreated native window has a new id
    // and is set up again.
    if (id == watchedWindowId_)
        return;
    const auto window = xcb_window_t(id);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    if (!attributes)
        return;
    // Qt's own choice of events is kept; only the visibility events are added.
    const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    // xcb hands the reply over to the caller, who frees it; the mask has been copied out by now.
    std::free(attributes);
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    // Installed with the first window alone; later ids share the one filter, which compares
    // against watchedWindowId_.
    if (!watchedWindowId_)
        QCoreApplication::instance()->installNativeEventFilter(this);
    watchedWindowId_ = id;
}

bool WindowOnScreenReader::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !watchedWindowId_)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, so it is masked off before the type is
    // compared.
    if ((event->response_type & ~0x80) != XCB_VISIBILITY_NOTIFY)
        return false;
    const auto* visibility = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
    if (!window_ || visibility->window != xcb_window_t(watchedWindowId_))
        return false;
    covered_ = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
    report();
    // False lets Qt handle the event as well.
    return false;
}

void WindowOnScreenReader::attach(QQuickWindow* window) {
    if (window == window_.data())
        return;
    detach();
    window_ = window;
    if (!window) {
        report(false);
        return;
    }
    auto derive = [this] {
        watchCovering();
        report();
    };
    observers_ = {
        connect(window, &QWindow::visibleChanged, this, derive),
        connect(window, &QWindow::windowStateChanged, this, derive),
    };
    // Exposure (covered, uncovered) and closing arrive as events, not signals.
    window->installEventFilter(this);
    report();
}

bool WindowOnScreenReader::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.data()) {
        // At this moment the window is still visible and exposed, so the derived state would say
        // true; the value is given instead.
        if (event->type() == QEvent::Close)
            report(false);
        else if (event->type() == QEvent::Expose) {
            watchCovering();
            report();
        }
    }
    return QQuickItem::eventFilter(watched, event);
}

void WindowOnScreenReader::report(std::optional<bool> value) {
    const bool now = value.value_or(window_ && window_->isVisible() && window_->isExposed() &&
                                    !covered_ && !(window_->windowStates() & Qt::WindowMinimized));
    // Signals and exposures often repeat a known state; they end here, before the log line.
    if (now == onScreen_)
        return;
    logLine(u"LiveBrief", QStringLiteral("window on screen: ") +
                              (now ? QStringLiteral("true") : QStringLiteral("false")));
    setOnScreen(now);
}

}  // namespace tessarine

#include "moc_WindowOnScreenReader.cpp"
