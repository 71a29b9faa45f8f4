#pragma once

#include <QDateTime>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "shared/CalendarEvent.h"

class QQuickWindow;
class QQuickItem;
class QScreen;

namespace tessarine {

// The texts of the meeting-detected prompt.
namespace MicActivePrompt {
QString title(const std::optional<QString>& appName, const std::optional<CalendarEvent>& event);
// None: the prompt shows no detail line.
std::optional<QString> detailText(const std::optional<QString>& appName,
                                  const std::optional<CalendarEvent>& event);
std::optional<QString> detailLine(const CalendarEvent& event);
std::optional<QString> timeRangeText(const CalendarEvent& event);
}  // namespace MicActivePrompt

namespace StillRecordingPrompt {
// "45 minutes" under an hour, "1h 0m" from then on.
QString durationText(const QDateTime& recordingStart, const QDateTime& now);
}  // namespace StillRecordingPrompt

// One floating prompt: a frameless window above all others in the top-right corner of the
// primary screen (16 from the right, 56 below the top of the free area), sized to its card. It
// never closes itself: its owner answers each action with `dismiss()` and builds a new
// controller for the next prompt. On displays that do not let windows place themselves
// (Wayland) it still appears and answers Return and Escape.
class PromptWindow : public QObject {
    Q_OBJECT
public:
    ~PromptWindow() override;

    void show();
    void dismiss();
    bool isVisible() const;

    QQuickWindow* window() const { return window_; }
    QQuickItem* panel() const;
    // Where a window of that size goes on `screen`; none without a screen.
    static std::optional<QPoint> cornerOrigin(QSize size, const QScreen* screen);
    // Whether the desktop asks for less motion; tests replace it.
    static std::function<bool()>& reduceMotion();
    // The countdown's tick length in milliseconds (1000); tests shorten it.
    static int& tickInterval();

protected:
    PromptWindow(bool animateEntrance, QObject* parent);
    // Loads (or replaces) the prompt's panel and places the window.
    void install(const QVariantMap& properties);
    void placeAtCorner();

    std::function<void()> onPrimary;
    std::function<void()> onSecondary;
    std::function<void()> onExtra;
    std::function<void()> onTimedOut;

private slots:
    void primaryTriggered();
    void secondaryTriggered();
    void extraTriggered();
    void timedOutTriggered();

private:
    void connectPanel();

    bool animateEntrance_;
    QQuickWindow* window_ = nullptr;
};

class MicActivePromptWindowController : public PromptWindow {
    Q_OBJECT
public:
    MicActivePromptWindowController(std::optional<QString> appName,
                                    std::optional<CalendarEvent> event,
                                    std::function<void()> onStartRecording,
                                    std::function<void()> onDismiss, QObject* parent = nullptr);
    // A new prompt in the same window: texts and countdown start afresh, placed in the corner
    // again.
    void configure(std::optional<QString> appName, std::optional<CalendarEvent> event);
    const std::optional<QString>& appName() const { return appName_; }

private:
    std::optional<QString> appName_;
};

class StillRecordingPromptWindowController : public PromptWindow {
    Q_OBJECT
public:
    StillRecordingPromptWindowController(QDateTime recordingStartTime,
                                         std::function<void()> onKeepRecording,
                                         std::function<void()> onStopRecording,
                                         std::function<void()> onTimeout,
                                         QObject* parent = nullptr);
};

class RecordingFailedPromptWindowController : public PromptWindow {
    Q_OBJECT
public:
    // "Open Settings" shows when `canOpenSettings` and a sound-settings program is installed;
    // it opens that program and then dismisses.
    RecordingFailedPromptWindowController(QString reason, bool canOpenSettings,
                                          std::function<void()> onRetry,
                                          std::function<void()> onDismiss,
                                          QObject* parent = nullptr);
    // Replaced by tests.
    static std::function<bool()>& openSettings();
    static std::function<bool()>& settingsAvailable();
};

}  // namespace tessarine
