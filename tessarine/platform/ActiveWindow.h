#pragma once

#include <QString>

#include <optional>

namespace tessarine {

// The process of the window the user works in: on an X11 display the root window's
// _NET_ACTIVE_WINDOW and that window's _NET_WM_PID. Other displays (Wayland) tell no one, so
// the answer is none there.
namespace ActiveWindow {

// `display` empty: $DISPLAY.
std::optional<qint64> frontmostPid(const QString& display = {});

}  // namespace ActiveWindow

}  // namespace tessarine
