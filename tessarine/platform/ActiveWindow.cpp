/*
 * Finds the pid with two property reads over a short-lived X connection: the root window of the
 * connection's default screen names the active window, and that window names its process. A
 * failure on the way, from connecting to a missing property, gives an empty result.
 */
#include "platform/ActiveWindow.h"

#include <xcb/xcb.h>

#include <cstring>
#include <memory>

namespace tessarine::ActiveWindow {

namespace {
// The 1 asks for existing atoms only, so a name nobody has interned on this server gives
// XCB_ATOM_NONE, which cardinal() turns into no value.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr),
        &free);
    return reply ? reply->atom : XCB_ATOM_NONE;
}

std::optional<uint32_t> cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                 xcb_atom_t type) {
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1), nullptr),
        &free);
    // A property that is not set still gets a reply, with format 0, so format and length are
    // checked before the four bytes are read.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
}
}  // namespace

std::optional<qint64> frontmostPid(const QString& display) {
    const QByteArray name = display.isEmpty() ? qgetenv("DISPLAY") : display.toUtf8();
    if (name.isEmpty())
        return std::nullopt;
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name.constData(), &screenNumber);
    // xcb_connect reports failure through an error state on the returned connection, which must
    // still be disconnected to free it.
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return std::nullopt;
    }
    std::optional<qint64> pid;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (screens.rem) {
        const xcb_window_t root = screens.data->root;
        if (auto window = cardinal(c, root, atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_ANY);
            window && *window) {
            if (auto value = cardinal(c, *window, atom(c, "_NET_WM_PID"), XCB_ATOM_ANY);
                value && *value > 0) {
                pid = qint64(*value);
            }
        }
    }
    xcb_disconnect(c);
    return pid;
}

}  // namespace tessarine::ActiveWindow
