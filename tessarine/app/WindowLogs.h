#pragma once

// What the benchmarks and idle tests read off the real executable's windows, each turned on by
// an environment variable and otherwise not installed:
//
// - TESSARINE_LOG_FRAMES: every frame a window of ours swaps is one "[Frames]" line; the idle
//   tests and benchmarks count them, since a screen nobody touches must draw nothing.
// - TESSARINE_LOG_CAPTIONS: every swapped frame that changed the live captions is one
//   "[Captions]" line: every caption line of the recording page's transcript card, and which of
//   them lie wholly inside its list, timed by the clock of this computer (milliseconds since the
//   epoch) as the frame was swapped; and where the page's transcript toggle is on the screen.
//   bench/LiveWindowRun.cpp reads them.

#include <QObject>

class QQuickWindow;

namespace tessarine {

// Installed on the application: calls watch() once for each of our windows, at its first show.
class WindowLog : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    virtual void watch(QQuickWindow& window) = 0;
};

class FrameLog final : public WindowLog {
protected:
    void watch(QQuickWindow& window) override;
};

class CaptionLog final : public WindowLog {
protected:
    void watch(QQuickWindow& window) override;
};

}  // namespace tessarine
