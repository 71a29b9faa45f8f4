#pragma once

// A virtual X display (Xvfb) for the real executable, and what a person does on it: clicks and
// keys through the XTEST extension, windows closed, the screen read back.

#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>

namespace tessarine::testing {

inline constexpr quint32 kControlL = 0xffe3;  // X keysyms
inline constexpr quint32 kLetterR = 0x0072;
inline constexpr quint32 kEscape = 0xff1b;
inline constexpr quint32 kReturn = 0xff0d;
inline constexpr quint32 kLetterV = 0x0076;

// Xvfb on the first free display number, for the life of the object.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    bool isRunning() const { return !display_.isEmpty(); }
    QString display() const { return display_; }  // ":N"
    // The top-level windows mapped on the screen, and the screen's size.
    QList<QRect> shownWindows() const;
    QSize size() const;
    // Whether the shown top-level window at this place asks the window manager for every
    // desktop: the sticky state and the desktop number 0xFFFFFFFF.
    bool isOnAllDesktops(const QRect& window) const;
    // What the screen shows; null when it cannot be read.
    QImage grab() const;
    // Saves what the screen shows as a PNG; false when it cannot be read.
    bool screenshot(const QString& path) const;
    // Moves the pointer to the point and clicks the left button there (through XTEST, as a
    // mouse would); false without the extension.
    bool click(QPoint point) const;
    // Types the keys (X keysyms, pressed in order and released in reverse) into the largest
    // shown window, which gets the input focus first; false without the XTEST extension or
    // when a key is not on the keyboard map.
    bool pressKeys(const QList<quint32>& keysyms) const;
    // Moves the largest shown window to the top left corner at this size; false without one.
    bool resizeLargestWindow(QSize size) const;
    // Asks every shown top-level window to close, as its title bar's close button would
    // (WM_DELETE_WINDOW); false when the display cannot be reached.
    bool closeWindows() const;

private:
    QProcess server_;
    QString display_;
};

}  // namespace tessarine::testing
