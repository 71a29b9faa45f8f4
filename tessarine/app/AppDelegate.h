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
#include "meetingpipeline/RecordingTriggers.h"
#include "platform/SoftwareUpdater.h"
#include "shared/CalendarEvent.h"

class QQmlEngine;

namespace tessarine {

class AppState;
class AppStateForPipeline;
class BackendClient;
class CalendarMeetingMonitor;
class CalendarService;
class RecorderHUDWindowController;
class ShutdownInhibitor;
class TessarineApp;
class TrayIcon;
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
// calendar events it lists, the floating HUD, the recording triggers it builds and tells of
// each recording's start and end, and what quitting means. Main thread only.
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
        bool statusItem = true;  // the tray icon on the bus (tests of the menu itself go without)
        bool shutdownListener = true;  // logind's power-off announcement
        QString shutdownBusAddress;    // empty: the system bus
        double gracefulLimitSeconds = 4;
        int calendarFirstFetchMs = 3000;
        int calendarRefreshMs = 300 * 1000;
        std::function<QDateTime()> now;  // the system clock
        // Ends the process; QCoreApplication::quit unless replaced.
        std::function<void()> terminate;
        bool deleteOldRecordings = true;
        // The prompts' and the running recording's timers and detection (their client none:
        // the delegate's).
        RecordingTriggers::Options recording;
    };

    AppDelegate(TessarineApp& app, AppState& state, Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Steps 2 to 17 of the launch: the archive-server check happens before any of this exists.
    void applicationDidFinishLaunching();

    // The status menu.
    QList<StatusMenuEntry> statusMenuEntries() const;
    void rebuildStatusMenu();
    // The tray icon and the lines its menu shows (on the bus only with the statusItem option).
    TrayIcon* statusItem() const { return statusItem_.get(); }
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

    // What starts a recording and what runs while one records.
    RecordingTriggers& triggers() const { return *triggers_; }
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
    void recordingStateChanged(bool isRecording);
    QDateTime now() const;

    TessarineApp& app_;
    AppState& appState_;
    Options options_;
    UserDefaults& defaults_;
    CalendarService* calendar_;

    std::unique_ptr<TrayIcon> statusItem_;
    QList<StatusMenuEntry> shownEntries_;  // what statusItem_'s menu shows, line by line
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

    std::unique_ptr<AppStateForPipeline> triggerHost_;
    std::unique_ptr<RecordingTriggers> triggers_;
};

}  // namespace tessarine
