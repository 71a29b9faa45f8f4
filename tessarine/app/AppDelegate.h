#pragma once

#include <QDateTime>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Cancellation.h"
#include "platform/SoftwareUpdater.h"
#include "recording/MeetingAppDetector.h"
#include "recording/RecordingManager.h"
#include "shared/CalendarContext.h"
#include "shared/CalendarEvent.h"

class QMenu;
class QQmlEngine;
class QSystemTrayIcon;

namespace tessarine {

class AppState;
class AudioDeviceMonitor;
class BackendClient;
class CalendarMeetingMonitor;
class CalendarService;
class MeetingEndDetector;
class MicActivePromptWindowController;
class RecorderHUDWindowController;
class RecordingFailedPromptWindowController;
class StillRecordingPromptWindowController;
class ShutdownInhibitor;
class TessarineApp;
class UpdaterController;
class UserDefaults;

// One line of the status menu, as data: the menu is rebuilt from these.
struct StatusMenuEntry {
    enum class Kind { Header, Item, Separator };
    enum class Action {
        None,
        StartRecordingForEvent,
        OpenMainWindow,
        StartRecording,
        StopRecording,
        CheckForUpdates,
        LogOut,
        Quit,
        QuitCompletely,
    };
    Kind kind = Kind::Item;
    QString title;
    Action action = Action::None;  // None: shown disabled
    QKeySequence shortcut;
    std::optional<CalendarEvent> event;  // the calendar line's event
};

// The application delegate: the launch sequence, the status item with its menu and the
// calendar events it lists, the floating HUD, and what quitting means. Main thread only.
class AppDelegate : public QObject, public SoftwareUpdaterDelegate {
    Q_OBJECT

public:
    // Why the application is asked to end.
    enum class QuitReason {
        Ordinary,    // the window's Quit command
        SessionEnd,  // the desktop session logs out, or the process got SIGTERM
        PowerOff,    // the system powers off or restarts
        UpdateRelaunch,
    };
    enum class TerminateReply { Now, Cancel, Later };

    struct Options {
        UserDefaults* defaults = nullptr;     // none: the standard defaults
        CalendarService* calendar = nullptr;  // none: the shared service
        BackendClient* client = nullptr;      // none: the application's one client
        QQmlEngine* engine = nullptr;         // where the HUD's view is made; none: no HUD
        QString executable;                   // for the login item; empty: the running one
        bool registerLoginItem = true;
        bool statusItem = true;        // a tray icon (tests of the menu itself go without)
        bool shutdownListener = true;  // logind's power-off announcement
        QString shutdownBusAddress;    // empty: the system bus
        double gracefulLimitSeconds = 4;
        int calendarFirstFetchMs = 3000;
        int calendarRefreshMs = 300 * 1000;
        std::function<QDateTime()> now;  // the system clock
        // Ends the process; QCoreApplication::quit unless replaced.
        std::function<void()> terminate;
        // The recording's timers, in seconds: first check-in, the ones after, the maximum.
        double firstCheckInInterval = 3600;
        double repeatCheckInInterval = 1800;
        double maxRecordingDuration = 7200;
        double micPromptCooldown = 600;
        double micDebounceSeconds = 2;
        bool micMonitor = true;  // listen to other applications' use of the microphone
        bool deleteOldRecordings = true;
        // Which application is in a call; the system's detection unless replaced.
        std::function<std::optional<DetectedApp>()> detectMeetingApp;
    };
    using RecordingSource = RecordingManager::RecordingSource;
    // The start the delegate waits on, with what a retry needs.
    struct PendingStart {
        QUuid token;
        RecordingSource source = RecordingSource::Manual;
        std::optional<CalendarContext> calendarContext;
        std::optional<QDateTime> calendarEnd;
    };

    AppDelegate(TessarineApp& app, AppState& state, Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Steps 2 to 17 of the launch: the archive-server check happens before any of this exists.
    void applicationDidFinishLaunching();

    // The status menu.
    QList<StatusMenuEntry> statusMenuEntries() const;
    void rebuildStatusMenu();
    QMenu* statusMenu() const { return statusMenu_.get(); }
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    void menuWillOpen();
    void trigger(const StatusMenuEntry& entry);

    // The calendar events of the menu and the prompts.
    const QList<CalendarEvent>& calendarEvents() const { return calendarEvents_; }
    const std::optional<QDateTime>& lastCalendarFetch() const { return lastCalendarFetch_; }
    void refreshCalendarEventsIfStale();
    QCoro::Task<> refreshCalendarEvents();

    void openMainWindow();
    void bringMainWindowForward();
    void checkForUpdates();
    QCoro::Task<> logOut();
    void quitCompletely();

    // Quitting.
    TerminateReply applicationShouldTerminate(QuitReason reason);
    void closeToBackground();
    void applicationWillTerminate();
    bool shouldTerminateCompletely() const { return shouldTerminateCompletely_; }
    bool isWaitingForGracefulTermination() const { return isWaitingForGracefulTermination_; }
    bool systemIsPoweringOff() const { return systemIsPoweringOff_; }
    void setSystemIsPoweringOff() { systemIsPoweringOff_ = true; }
    // The software updater: made on first use, started at launch right after "app_opened".
    UpdaterController& updaterController();
    void updaterDidFindValidUpdate(qint64 build) override;
    void updaterWillRelaunchApplication() override { isRelaunchingForUpdate_ = true; }

    // --- Starting recordings: the menu, the prompts, the one start routine. ---
    void startRecording();
    void stopRecording();
    void startRecordingForEvent(const CalendarEvent& event);
    QCoro::Task<> beginRecording(RecordingSource source,
                                 std::optional<CalendarContext> calendarContext,
                                 std::optional<QDateTime> calendarEnd);
    void micActivityChanged(bool active);
    QCoro::Task<> evaluateMicPrompt();
    QCoro::Task<> calendarMeetingStarting(CalendarEvent event);
    void acceptPrompt();
    void dismissMicPrompt(bool userInitiated);
    void handleRecordingStartError(const QString& message);
    void retryRecordingStart(RecordingSource source, std::optional<CalendarContext> calendarContext,
                             std::optional<QDateTime> calendarEnd);
    void dismissRecordingFailedPrompt();
    static bool isEventInProgressOrImminent(const CalendarEvent& event, const QDateTime& now);

    // --- While a recording runs: HUD, check-ins, maximum, automatic stop. ---
    void recordingStateChanged(bool isRecording);
    void stopCheckInTimers();
    void showCheckIn();
    void keepRecordingAfterCheckIn();
    void maxDurationReached();
    void startMeetingEndDetection();
    void autoStopRecording(const QString& reason);

    MicActivePromptWindowController* micPromptController() const {
        return micPromptController_.get();
    }
    StillRecordingPromptWindowController* stillRecordingController() const {
        return stillRecordingController_.get();
    }
    RecordingFailedPromptWindowController* recordingFailedController() const {
        return recordingFailedController_.get();
    }
    MeetingEndDetector& meetingEndDetector() const { return *meetingEndDetector_; }
    const std::optional<PendingStart>& pendingExplainedStart() const {
        return pendingExplainedStart_;
    }
    const std::optional<RecordingSource>& currentRecordingSource() const {
        return currentRecordingSource_;
    }
    const std::optional<QDateTime>& currentRecordingCalendarEnd() const {
        return currentRecordingCalendarEnd_;
    }
    const std::optional<CalendarEvent>& currentCalendarEvent() const {
        return currentCalendarEvent_;
    }
    bool promptHasMicContext() const { return promptHasMicContext_; }
    bool isCheckInPending() const { return checkInTimer_.isActive(); }
    bool isMaxDurationPending() const { return maxDurationTimer_.isActive(); }
    // Replaces the calendar events (the feed's result; tests set them directly).
    void setCalendarEvents(QList<CalendarEvent> events);

    RecorderHUDWindowController* hudController() const { return hudController_.get(); }
    CalendarMeetingMonitor* calendarMonitor() const { return calendarMonitor_.get(); }

signals:
    // The platform's termination request was answered "later" and is now settled.
    void terminationSettled();

private:
    TerminateReply beginGracefulTermination();
    QCoro::Task<> runGracefulTermination(std::shared_ptr<bool> finished);
    QCoro::Task<> waitForMeetingProcessingToFinish();
    QCoro::Task<> waitForAnalyzingAfterSaveToClear();
    void finishGracefulTermination(const std::shared_ptr<bool>& finished);
    void terminateNow();
    void createStatusItem();
    void startCalendarUpdates();
    void observeAppState();
    QDateTime now() const;
    QCoro::Task<bool> hasSession();
    void showRecordingFailedPrompt(const QString& reason, bool canOpenSettings,
                                   const PendingStart& attempt);
    void clearPendingStart(const QUuid& token);
    int elapsedRecordingSeconds() const;
    void dismissCheckInPrompt();
    void armCheckIn(double seconds);

    TessarineApp& app_;
    AppState& appState_;
    Options options_;
    UserDefaults& defaults_;
    CalendarService* calendar_;

    std::unique_ptr<QSystemTrayIcon> statusItem_;
    std::unique_ptr<QMenu> statusMenu_;
    QList<StatusMenuEntry> shownEntries_;  // what statusMenu_ shows, line by line
    bool shouldTerminateCompletely_ = false;
    bool isRelaunchingForUpdate_ = false;
    bool isWaitingForGracefulTermination_ = false;
    bool systemIsPoweringOff_ = false;
    bool terminating_ = false;
    QDateTime terminationStarted_;
    std::unique_ptr<RecorderHUDWindowController> hudController_;
    std::unique_ptr<UpdaterController> updaterController_;
    std::unique_ptr<ShutdownInhibitor> shutdownInhibitor_;

    QList<CalendarEvent> calendarEvents_;
    quint64 calendarRefresh_ = 0;  // the current fetch; an older one's result is dropped
    std::optional<QDateTime> lastCalendarFetch_;
    QTimer calendarInitialFetch_;
    QTimer calendarRefreshTimer_;
    std::unique_ptr<CalendarMeetingMonitor> calendarMonitor_;
    CancellationSource lifetime_;

    // The prompts and the start attempt.
    std::unique_ptr<AudioDeviceMonitor> micMonitor_;
    QTimer micDebounce_;
    std::unique_ptr<MicActivePromptWindowController> micPromptController_;
    std::optional<CalendarEvent> currentCalendarEvent_;
    bool promptHasMicContext_ = false;
    std::optional<QDateTime> lastMicPromptDismissedAt_;
    std::unique_ptr<RecordingFailedPromptWindowController> recordingFailedController_;
    std::optional<PendingStart> pendingExplainedStart_;
    std::optional<RecordingSource> currentRecordingSource_;
    std::optional<QDateTime> currentRecordingCalendarEnd_;

    // The running recording's timers and check-in.
    QTimer checkInTimer_;
    QTimer maxDurationTimer_;
    std::unique_ptr<StillRecordingPromptWindowController> stillRecordingController_;
    std::unique_ptr<MeetingEndDetector> meetingEndDetector_;
};

}  // namespace tessarine
