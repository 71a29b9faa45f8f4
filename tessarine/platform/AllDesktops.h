#pragma once

class QWindow;

namespace tessarine {

// Asks the window manager to show a window on every desktop (workspace), as a floating panel
// that follows the user must be. On X11 this is the EWMH sticky state and the "all desktops"
// desktop number, written on the window before it is mapped, which is when a window manager
// reads them (it drops them again when the window is withdrawn, so it is done before every
// show). Wayland has no such request for an ordinary client: there the compositor decides,
// and the call does nothing. False when nothing was asked.
bool keepOnAllDesktops(QWindow& window);

}  // namespace tessarine
