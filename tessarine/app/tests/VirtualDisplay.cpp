/*
 * Runs an Xvfb server as a child process and acts on it as an ordinary X client over XCB. The
 * constructor learns the display's name from the server, and the other methods that talk to it
 * open a DisplayConnection of their own under that name and close it on return. Windows are found
 * by mappedTopLevels, and largestTopLevel picks the one that gets keys or a new size. XCB only
 * queues requests, so methods that send input or change windows end by waiting for a reply.
 */
#include "VirtualDisplay.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

namespace tessarine::testing {

// An early return leaves display_ empty, which is how isRunning() tells that no server came up.
VirtualDisplay::VirtualDisplay() {
    // Xvfb picks the first free display and writes its number to the descriptor named.
    server_.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp")});
    if (!server_.waitForStarted(10000))
        return;
    QByteArray number;
    // The number can arrive in pieces, so reading goes on until the newline. Each wait has its own
    // limit of 15 seconds, and a server that exits ends the loop too.
    while (!number.contains('\n') && server_.waitForReadyRead(15000))
        number += server_.readAllStandardOutput();
    if (number.trimmed().isEmpty())
        return;
    // Output of "99\n" becomes ":99".
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
}

VirtualDisplay::~VirtualDisplay() {
    // True for a server that never started as well as for one that has already exited.
    if (server_.state() == QProcess::NotRunning)
        return;
    server_.terminate();
    // The polite request gets five seconds, then the process is killed. The last wait collects the
    // killed process before QProcess is destroyed; after a normal exit it returns at once.
    if (!server_.waitForFinished(5000))
        server_.kill();
    server_.waitForFinished(2000);
}

namespace {

// One short connection to the display per question: the tests ask rarely.
struct DisplayConnection {
    explicit DisplayConnection(const QString& display) {
        // xcb_connect returns an object even when it fails, and that object must be disconnected
        // too, so the destructor does it unconditionally. A null screen is the sign of failure
        // that the methods test.
        connection = xcb_connect(display.toUtf8().constData(), nullptr);
        if (xcb_connection_has_error(connection))
            return;
        // The screen data lies inside the connection's setup block, so the pointer is good only
        // until the disconnect.
        screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    }
    ~DisplayConnection() { xcb_disconnect(connection); }
    // Clicks and keys go through the XTEST extension.
    bool canFakeInput() const {
        if (!screen)
            return false;
        // This reply is cached by the connection and belongs to it; unlike the other replies here
        // it must not be freed.
        const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
        return xtest && xtest->present;
    }
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
};

}  // namespace

QSize VirtualDisplay::size() const {
    DisplayConnection x(display_);
    return x.screen ? QSize(x.screen->width_in_pixels, x.screen->height_in_pixels) : QSize();
}

namespace {

// The mapped children of the root window: without a window manager, the top-level windows.
QList<std::pair<xcb_window_t, QRect>> mappedTopLevels(const DisplayConnection& x) {
    // The server lists children in stacking order, lowest first, and the result keeps that order.
    QList<std::pair<xcb_window_t, QRect>> shown;
    if (!x.screen)
        return shown;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(x.connection, xcb_query_tree(x.connection, x.screen->root), nullptr);
    if (!tree)
        return shown;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        // A window can vanish after the tree was read. Its replies are then null and it is
        // skipped, and freeing a null pointer does nothing. The geometry is relative to the
        // parent, here the root, so the rectangles are in screen coordinates.
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            x.connection, xcb_get_window_attributes(x.connection, children[i]), nullptr);
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
            x.connection, xcb_get_geometry(x.connection, children[i]), nullptr);
        if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            shown.append(
                {children[i], QRect(geometry->x, geometry->y, geometry->width, geometry->height)});
        std::free(attributes);
        std::free(geometry);
    }
    // The children array points into this reply, so it can be freed only after the loop.
    std::free(tree);
    return shown;
}

// The largest of them: the main window, beside the small floating ones.
std::optional<std::pair<xcb_window_t, QRect>> largestTopLevel(const DisplayConnection& x) {
    std::optional<std::pair<xcb_window_t, QRect>> target;
    for (const auto& window : mappedTopLevels(x)) {
        const auto area = [](const QRect& r) { return qint64(r.width()) * r.height(); };
        // The comparison is strict, so of two windows with equal area the lower in the stack is
        // kept.
        if (!target || area(window.second) > area(target->second))
            target = window;
    }
    return target;
}

xcb_atom_t atomNamed(const DisplayConnection& x, const char* name) {
    // The argument 1 means "only if it exists": a name that no client has interned gives
    // XCB_ATOM_NONE instead of a new atom. No window can carry a property of that name, so
    // values() stops there.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        x.connection, xcb_intern_atom(x.connection, 1, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

// The 32-bit values of a window's property (atoms or cardinals).
QList<quint32> values(const DisplayConnection& x, xcb_window_t window, const char* property) {
    QList<quint32> found;
    const xcb_atom_t name = atomNamed(x, property);
    if (name == XCB_ATOM_NONE)
        return found;
    // Reads without deleting, from the start and up to 1024 units of four bytes.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        x.connection, xcb_get_property(x.connection, 0, window, name, XCB_ATOM_ANY, 0, 1024),
        nullptr);
    // A property the window does not have is answered with format 0, so it gives an empty list.
    if (reply && reply->format == 32) {
        const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply));
        // The length is in bytes: 8 bytes hold two values.
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i)
            found.append(data[i]);
    }
    std::free(reply);
    return found;
}

}  // namespace

bool VirtualDisplay::isOnAllDesktops(const QRect& place) const {
    DisplayConnection x(display_);
    // The first window with exactly this rectangle decides the answer. Its desktop property must
    // hold the one value alone, while its state may list other atoms beside the sticky one.
    for (const auto& [window, rect] : mappedTopLevels(x))
        if (rect == place)
            return values(x, window, "_NET_WM_DESKTOP") == QList<quint32>{0xFFFFFFFF} &&
                   values(x, window, "_NET_WM_STATE")
                       .contains(atomNamed(x, "_NET_WM_STATE_STICKY"));
    return false;
}

QList<QRect> VirtualDisplay::shownWindows() const {
    QList<QRect> shown;
    // The list holds copies of ids and rectangles, so it outlives the temporary connection.
    for (const auto& window : mappedTopLevels(DisplayConnection(display_)))
        shown.append(window.second);
    return shown;
}

// Everything that can fail is checked before the first request that acts, so false means that no
// key was pressed and the focus did not move.
bool VirtualDisplay::pressKeys(const QList<quint32>& keysyms) const {
    DisplayConnection x(display_);
    if (!x.canFakeInput())
        return false;
    const std::optional<std::pair<xcb_window_t, QRect>> target = largestTopLevel(x);
    if (!target)
        return false;

    const xcb_setup_t* setup = xcb_get_setup(x.connection);
    // Both ends count: keycodes 8 to 255 make 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        x.connection, xcb_get_keyboard_mapping(x.connection, setup->min_keycode, count), nullptr);
    if (!mapping)
        return false;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    const int perCode = mapping->keysyms_per_keycode;
    QList<xcb_keycode_t> codes;
    for (quint32 keysym : keysyms) {
        xcb_keycode_t code = 0;
        // The map is one flat table with perCode symbols for each keycode. With a lowest keycode
        // of 8 and 7 symbols a key, index 212 is in row 30, so keycode 38. The column is dropped,
        // so a symbol that needs Shift needs Shift's own keysym in the list. Code 0 can mean "not
        // found" because X keycodes start at 8.
        for (int i = 0; i < count * perCode && !code; ++i)
            if (symbols[i] == keysym)
                code = xcb_keycode_t(setup->min_keycode + i / perCode);
        if (code)
            codes.append(code);
    }
    std::free(mapping);
    if (codes.size() != keysyms.size())
        return false;

    // XTEST keys go to the window with the focus, and without a window manager nothing else here
    // hands it out.
    xcb_set_input_focus(x.connection, XCB_INPUT_FOCUS_POINTER_ROOT, target->first,
                        XCB_CURRENT_TIME);
    // All keys stay down until the last is pressed, so Control followed by R arrives as a chord; R
    // is then released before Control.
    for (xcb_keycode_t code : codes)
        xcb_test_fake_input(x.connection, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto code = codes.crbegin(); code != codes.crend(); ++code)
        xcb_test_fake_input(x.connection, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
    // A round trip: the server has taken every request before the connection closes.
    std::free(xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
    return true;
}

bool VirtualDisplay::resizeLargestWindow(QSize size) const {
    DisplayConnection x(display_);
    const std::optional<std::pair<xcb_window_t, QRect>> target = largestTopLevel(x);
    if (!target)
        return false;
    // No window manager redirects it: the server applies it, and the application is told.
    const uint32_t values[] = {0, 0, uint32_t(size.width()), uint32_t(size.height())};
    // The server reads the values in the order of the mask's bits: x, y, width, height.
    xcb_configure_window(x.connection, target->first,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // The reply shows that the server has handled the resize, not that the application has drawn
    // itself at the new size.
    std::free(xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
    return true;
}

QImage VirtualDisplay::grab() const {
    DisplayConnection x(display_);
    if (!x.screen || x.screen->root_depth != 24)
        return {};
    const int width = x.screen->width_in_pixels;
    const int height = x.screen->height_in_pixels;
    xcb_get_image_reply_t* image =
        xcb_get_image_reply(x.connection,
                            xcb_get_image(x.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, x.screen->root,
                                          0, 0, width, height, ~0u),
                            nullptr);
    if (!image)
        return {};
    // Depth 24 comes as 32 bits a pixel, blue first: Qt's RGB32 on this byte order.
    QImage shown;
    // A 1280 by 800 screen needs 4,096,000 bytes; a shorter answer leaves the image null. QImage
    // only wraps the reply's memory, so copy() must come before the free.
    if (xcb_get_image_data_length(image) >= width * height * 4)
        shown = QImage(xcb_get_image_data(image), width, height, QImage::Format_RGB32).copy();
    std::free(image);
    return shown;
}

bool VirtualDisplay::screenshot(const QString& path) const {
    const QImage shown = grab();
    // QImage takes the format from the path's suffix, and a failed write gives false as well.
    return !shown.isNull() && shown.save(path);
}

bool VirtualDisplay::click(QPoint point) const {
    DisplayConnection x(display_);
    if (!x.canFakeInput())
        return false;
    // Detail 0 makes the motion absolute, in root coordinates. It must come before the press,
    // which lands wherever the pointer is.
    xcb_test_fake_input(x.connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.screen->root,
                        qint16(point.x()), qint16(point.y()), 0);
    xcb_test_fake_input(x.connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(x.connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // A round trip: the server has taken every request before the connection closes.
    std::free(xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
    return true;
}

bool VirtualDisplay::closeWindows() const {
    DisplayConnection x(display_);
    if (!x.screen)
        return false;
    const auto atom = [&](const char* name) {
        // Here the argument 0 creates a missing atom, unlike in atomNamed, so the message can be
        // built even if no client has used these names.
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            x.connection, xcb_intern_atom(x.connection, 0, uint16_t(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return value;
    };
    const xcb_atom_t protocols = atom("WM_PROTOCOLS"), deleteWindow = atom("WM_DELETE_WINDOW");
    for (const auto& window : mappedTopLevels(x)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window.first;
        event.type = protocols;
        // The window manager protocols expect the protocol's atom first and a timestamp second.
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask the event goes to the client that created the window. That
        // client decides what to do, so true means the windows were asked, not that they are gone.
        xcb_send_event(x.connection, 0, window.first, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
    }
    std::free(xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
    return true;
}

}  // namespace tessarine::testing
