#include "app/AppDelegate.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QSessionManager>

#include <QCoroSignal>

#include "account/AuthStore.h"
#include "app/AppState.h"
#include "app/RecorderHUDWindowController.h"
#include "app/StoresForPipeline.h"
#include "app/TessarineApp.h"
#include "backend/SupabaseConfig.h"
#include "calendar/CalendarMeetingMonitor.h"
#include "calendar/CalendarService.h"
#include "design/AppIcon.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Log.h"
#include "foundation/NotificationHub.h"
#include "foundation/Paths.h"
#include "foundation/SignalWait.h"
#include "foundation/StateFile.h"
#include "foundation/UserDefaults.h"
#include "localai/BYOKKeychain.h"
#include "localai/LocalLanguageModel.h"
#include "localai/LocalModelManager.h"
#include "localai/OnDeviceSetup.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "meetings/ProcessingRecoveryStore.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "platform/ReportingSettings.h"
#include "platform/ShutdownInhibitor.h"
#include "platform/SystemWake.h"
#include "platform/TrayIcon.h"
#include "platform/UrlSchemeRegistration.h"
#include "recording/PermissionsManager.h"
#include "recording/RecordingManager.h"
#include "recording/RecordingPipeline.h"
#include "settings/AppUpdateStatus.h"
#include "settings/FeedUpdater.h"

namespace tessarine {

namespace {

constexpr Logger appDelegateLog{u"AppDelegate"};
const QString kLoginItemKey = QStringLiteral("hasRegisteredLoginItem");
constexpr qint64 kMenuRefreshAfterSeconds = 60;

using Entry = StatusMenuEntry;

Entry item(QString title, Entry::Action action, QKeySequence shortcut = {}) {
    return {Entry::Kind::Item, std::move(title), action, std::move(shortcut), std::nullopt};
}
Entry separator() {
    return {Entry::Kind::Separator, {}, Entry::Action::None, {}, std::nullopt};
}

// The application's mark for the tray, in the sizes panels pick from: the whistle on its tile,
// as every screen that shows the icon draws it. A panel does not tint a tray icon as a template
// image is tinted, and the tile keeps the whistle legible on a light panel and a dark one alike.
QList<QImage> trayIconSizes() {
    QList<QImage> sizes;
    for (const int size : {16, 22, 32, 48})
        sizes.append(design::AppIcon::image(size));
    return sizes;
}

// A one-shot "this happened" that a coroutine can wait for.
class Latch : public QObject {
    Q_OBJECT
public:
    void fire() {
        if (fired_)
            return;
        fired_ = true;
        emit done();
    }
    bool fired() const { return fired_; }
signals:
    void done();

private:
    bool fired_ = false;
};

}  // namespace

AppDelegate::AppDelegate(TessarineApp& app, AppState& state, Options options, QObject* parent)
    : QObject(parent),
      app_(app),
      appState_(state),
      options_(std::move(options)),
      defaults_(options_.defaults ? *options_.defaults : UserDefaults::standard()),
      calendar_(options_.calendar) {
    calendarInitialFetch_.setSingleShot(true);
    connect(&calendarInitialFetch_, &QTimer::timeout, this, [this] { refreshCalendarEvents(); });
    RecordingTriggers::Options recording = options_.recording;
    if (!recording.client)
        recording.client = options_.client;
    if (!recording.blocklist)
        recording.blocklist = &MicNotificationBlocklist::shared();
    triggerHost_ = std::make_unique<AppStateForPipeline>(state);
    triggers_ = std::make_unique<RecordingTriggers>(
        *triggerHost_, state.recordingManager(), state.permissions(), std::move(recording),
        [this] { return calendarEvents_; }, [this] { return now(); });
    connect(&calendarRefreshTimer_, &QTimer::timeout, this, [this] { refreshCalendarEvents(); });
    connect(&app_, &TessarineApp::quitRequested, this,
            [this] { applicationShouldTerminate(QuitReason::Ordinary); });
    connect(&app_, &TessarineApp::quitCompletelyRequested, this, &AppDelegate::quitCompletely);
}

AppDelegate::~AppDelegate() {
    lifetime_.cancel();
}

QDateTime AppDelegate::now() const {
    return options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
}

void AppDelegate::applicationDidFinishLaunching() {
    // The process entry reads the fonts beside the launch; what draws text waits for them
    // (TessarineApp::afterFirstFrame).
    CrashReporter::Options crash;
    crash.address = ReportingSettings::crashReportAddress();
    CrashReporter::start(crash);
    Analytics::capture(Analytics::Event::appOpened);
    updaterController();

    // The login item, once per user; a failure is not tried again. A run on a data root of its
    // own (tests, side-by-side builds) leaves the user's login items alone.
    if (!defaults_.boolValue(kLoginItemKey) && options_.registerLoginItem) {
        const QString executable = options_.executable.isEmpty()
                                       ? QCoreApplication::applicationFilePath()
                                       : options_.executable;
        if (!UrlSchemeRegistration::registerLoginItem(executable).ok)
            appDelegateLog(QStringLiteral("could not register the login item"));
        defaults_.set(kLoginItemKey, true);
    }

    // The tray's icon and menu, and everything that asks the sound server, wait for the
    // main window's first frame, in the order of the launch; without a window they run now.
    app_.afterFirstFrame(this, [this] { createStatusItem(); });

    if (options_.engine)
        hudController_ = std::make_unique<RecorderHUDWindowController>(
            appState_, *options_.engine, [this] { app_.bringMainWindowForward(); });

    app_.afterFirstFrame(this, [this] {
        // Wakes from sleep (which recordings' reports name) are known from when the login
        // manager is heard: from here, its system-bus connection not holding the frame back.
        SystemWakeWatcher::shared();
        appState_.permissions().startRefresh();
        triggers_->startMicMonitor();
    });

    observeAppState();

    auto& hub = NotificationHub::instance();
    for (const QString& name :
         {Notifications::meetingCreated, Notifications::meetingProcessingFailed}) {
        hub.observe(name, this, [this](const QVariantMap&) {
            if (!isWaitingForGracefulTermination_ && !appState_.isRoleplayActive())
                bringMainWindowForward();
        });
    }
    hub.observe(Notifications::checkForUpdatesRequested, this,
                [this](const QVariantMap&) { checkForUpdates(); });

    startCalendarUpdates();

    QPointer<AppDelegate> self(this);
    calendarMonitor_ = std::make_unique<CalendarMeetingMonitor>(
        [self] { return self ? self->calendarEvents_ : QList<CalendarEvent>(); },
        options_.now ? CalendarMeetingMonitor::Clock(options_.now)
                     : CalendarMeetingMonitor::Clock());
    calendarMonitor_->onMeetingStarting = [self](const CalendarEvent& event) {
        if (self)
            self->triggers_->calendarMeetingStarting(event);
    };
    calendarMonitor_->start();

    if (options_.deleteOldRecordings)
        RecordingPipeline::deleteOldRecordings(ProcessingRecoveryStore::allSourceAudioFileNames);
    // What a kill or a power cut left of a state file's write is gone before anything is written
    // again; then room for the files that name a recording's tracks once those tracks have filled
    // the disk.
    app_.afterFirstFrame(this, [] {
        for (const QString& folder : Paths::stateFolders())
            for (const QString& name : StateFile::removeAbandonedTemporaries(folder))
                appDelegateLog(QStringLiteral("removed the unfinished write ") + name);
        StateFile::keepReserve(Paths::dataRoot());
    });

    // The power-off listener's system-bus connection waits for the first frame too, and goes
    // before the model manager's set-up as the launch orders them.
    if (options_.shutdownListener)
        app_.afterFirstFrame(this, [this] {
            ShutdownInhibitor::Options shutdown;
            shutdown.busAddress = options_.shutdownBusAddress;
            shutdownInhibitor_ = std::make_unique<ShutdownInhibitor>(shutdown);
            connect(shutdownInhibitor_.get(), &ShutdownInhibitor::shutdownStarting, this, [this] {
                systemIsPoweringOff_ = true;
                applicationShouldTerminate(QuitReason::PowerOff);
            });
        });

    // The on-device recogniser: its live sessions, the first launch's set-up of its model and,
    // when it is chosen, its models loaded in the background; after the first frame, so that the
    // launch maps no model runtime.
    OnDevice::installLiveSessionFactory();
    app_.afterFirstFrame(this, [] {
        LocalModelManager::shared().autoSetup();
        if (LocalAISettings::usesParakeet())
            OnDevice::prewarm();
        // Which model providers hold a key, asked of the keyring once, so that no readiness
        // check waits on it later; then Private Mode's language model: the default provider of
        // a user who never chose one (and holds no key for the provider unset means), and its
        // engine started when Private Mode is on and the model is made. Nothing is fetched
        // here: the model comes when the user asks for it.
        []() -> QCoro::Task<> {
            co_await BYOKKeychain::refresh();
            LocalLanguageModel::shared().writeFirstLaunchDefaults();
        }();
    });

    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // A logout of the desktop session ends the application like a shutdown would.
        connect(gui, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { applicationShouldTerminate(QuitReason::SessionEnd); });
    }
}

void AppDelegate::createStatusItem() {
    statusItem_ = std::make_unique<TrayIcon>(QDBusConnection::sessionBus());
    connect(statusItem_.get(), &TrayIcon::aboutToShowMenu, this, &AppDelegate::menuWillOpen);
    // The line's entry as it is when chosen, which an update in place may have changed; a copy,
    // as the action may rebuild the menu.
    connect(statusItem_.get(), &TrayIcon::lineTriggered, this, [this](qsizetype i) {
        if (i < shownEntries_.size())
            trigger(Entry(shownEntries_[i]));
    });
    // A plain click on the item opens the window, as the dock icon would.
    connect(statusItem_.get(), &TrayIcon::activated, this, &AppDelegate::openMainWindow);
    rebuildStatusMenu();
    // Shown by the desktop's panel when it has one (a StatusNotifierWatcher on the session bus),
    // also one that starts after the application.
    if (options_.statusItem) {
        statusItem_->setIcon(trayIconSizes());
        statusItem_->setToolTip(QStringLiteral("Tessarine"));
        if (!statusItem_->publish())
            appDelegateLog(
                QStringLiteral("no tray icon: the session bus is not there or refused it"));
    }
}

void AppDelegate::observeAppState() {
    connect(
        &appState_, &AppState::recordingStartErrorMessageChanged, this,
        [this] {
            if (const auto& message = appState_.recordingStartErrorMessage())
                triggers_->handleRecordingStartError(*message);
        },
        Qt::QueuedConnection);
    // The current value first, then every later one, each from the event loop.
    QMetaObject::invokeMethod(
        this, [this] { recordingStateChanged(appState_.isRecording()); }, Qt::QueuedConnection);
    connect(
        &appState_, &AppState::isRecordingChanged, this,
        [this] { recordingStateChanged(appState_.isRecording()); }, Qt::QueuedConnection);
    connect(&appState_, &AppState::isStartingRecordingChanged, this,
            &AppDelegate::rebuildStatusMenu, Qt::QueuedConnection);
}

void AppDelegate::recordingStateChanged(bool isRecording) {
    rebuildStatusMenu();
    if (hudController_) {
        if (isRecording && !appState_.isRoleplayActive())
            hudController_->show();
        else
            hudController_->hide();
    }
    triggers_->recordingStateChanged(isRecording);
}

void AppDelegate::setCalendarEvents(QList<CalendarEvent> events) {
    calendarEvents_ = std::move(events);
    rebuildStatusMenu();
}

// The status menu ---------------------------------------------------------------------------

QList<StatusMenuEntry> AppDelegate::statusMenuEntries() const {
    QList<Entry> entries;
    QList<Entry> meetings;
    for (const CalendarEvent& event : calendarEvents_) {
        if (event.isAllDay())
            continue;
        Entry line = item(event.menuTitle(), Entry::Action::StartRecordingForEvent);
        line.event = event;
        meetings.append(line);
    }
    if (!meetings.isEmpty()) {
        entries.append(
            {Entry::Kind::Header, QStringLiteral("Today's Meetings"), Entry::Action::None, {}, {}});
        entries += meetings;
        entries.append(separator());
    }
    entries.append(item(QStringLiteral("Open Tessarine"), Entry::Action::OpenMainWindow,
                        QKeySequence(Qt::CTRL | Qt::Key_O)));
    entries.append(separator());
    if (appState_.isRecording())
        entries.append(item(QStringLiteral("Stop Recording"), Entry::Action::StopRecording,
                            QKeySequence(Qt::CTRL | Qt::Key_S)));
    else if (appState_.isStartingRecording())
        entries.append(item(QStringLiteral("Starting Recording…"), Entry::Action::None));
    else
        entries.append(item(QStringLiteral("Start Recording"), Entry::Action::StartRecording,
                            QKeySequence(Qt::CTRL | Qt::Key_S)));
    entries.append(item(QStringLiteral("Check for Updates…"), Entry::Action::CheckForUpdates,
                        QKeySequence(Qt::CTRL | Qt::Key_U)));
    entries.append(separator());
    entries.append(item(QStringLiteral("Log Out"), Entry::Action::LogOut));
    entries.append(
        item(QStringLiteral("Quit"), Entry::Action::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));
    entries.append(item(QStringLiteral("Quit Completely"), Entry::Action::QuitCompletely,
                        QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Q)));
    return entries;
}

namespace {

// Whether a shown line can take `entry` in place: the same kind, and for a calendar line the same
// event.
bool sameLine(const Entry& shown, const Entry& entry) {
    const auto eventId = [](const Entry& e) {
        return e.event ? std::optional(e.event->id) : std::nullopt;
    };
    return shown.kind == entry.kind && eventId(shown) == eventId(entry);
}

TrayIcon::Line trayLine(const Entry& entry) {
    if (entry.kind == Entry::Kind::Separator)
        return {TrayIcon::Line::Kind::Separator, {}, false, {}};
    return {TrayIcon::Line::Kind::Item, entry.title, entry.action != Entry::Action::None,
            entry.shortcut};
}

}  // namespace

void AppDelegate::rebuildStatusMenu() {
    if (!statusItem_)
        return;
    const QList<Entry> entries = statusMenuEntries();
    // A tray host addresses a line by the id it read with the menu, and a line made again gets a
    // new one: a click sent just before a rebuild (the calendar's answer to the menu's opening, a
    // recording that starts or stops) would reach no line and do nothing. Lines that stay are
    // changed in place and keep their ids; only a change of the calendar's lines makes them anew.
    bool inPlace = shownEntries_.size() == entries.size();
    for (qsizetype i = 0; inPlace && i < entries.size(); ++i)
        inPlace = sameLine(shownEntries_[i], entries[i]);
    shownEntries_ = entries;
    QList<TrayIcon::Line> lines;
    for (const Entry& entry : entries)
        lines.append(trayLine(entry));
    if (inPlace)
        statusItem_->updateLines(std::move(lines));
    else
        statusItem_->setLines(std::move(lines));
}

void AppDelegate::trigger(const StatusMenuEntry& entry) {
    switch (entry.action) {
        case Entry::Action::OpenMainWindow:
            return openMainWindow();
        case Entry::Action::CheckForUpdates:
            return checkForUpdates();
        case Entry::Action::LogOut:
            logOut();
            return;
        case Entry::Action::Quit:
            return closeToBackground();
        case Entry::Action::QuitCompletely:
            return quitCompletely();
        case Entry::Action::StartRecording:
            return triggers_->startRecording();
        case Entry::Action::StopRecording:
            return triggers_->stopRecording();
        case Entry::Action::StartRecordingForEvent:
            if (entry.event)
                triggers_->startRecordingForEvent(*entry.event);
            return;
        case Entry::Action::None:
            return;
    }
}

void AppDelegate::menuWillOpen() {
    refreshCalendarEventsIfStale();
}

void AppDelegate::refreshCalendarEventsIfStale() {
    if (!lastCalendarFetch_ || lastCalendarFetch_->secsTo(now()) > kMenuRefreshAfterSeconds)
        refreshCalendarEvents();
}

void AppDelegate::startCalendarUpdates() {
    calendarInitialFetch_.start(options_.calendarFirstFetchMs);
    calendarRefreshTimer_.start(options_.calendarRefreshMs);
    NotificationHub::instance().observe(Notifications::calendarEventsInvalidated, this,
                                        [this](const QVariantMap&) { refreshCalendarEvents(); });
    // The first fetch of a launch made before the user signed in found no calendar, and the
    // timer would leave it so for minutes: a sign-in fetches at once, past any events cached for
    // whoever was signed in before.
    connect(app_.authStore(), &AuthStore::signedIn, this, [this] {
        (calendar_ ? *calendar_ : CalendarService::shared()).invalidateCache();
        refreshCalendarEvents();
    });
}

QCoro::Task<> AppDelegate::refreshCalendarEvents() {
    // A newer fetch replaces this one: its result is dropped.
    const quint64 fetch = ++calendarRefresh_;
    QPointer<AppDelegate> self(this);
    CalendarService& service = calendar_ ? *calendar_ : CalendarService::shared();
    std::optional<QList<CalendarEvent>> events;
    try {
        events = co_await service.fetchEvents();
    } catch (const CalendarError& error) {
        if (error.kind() == CalendarErrorKind::NotAuthenticated ||
            error.kind() == CalendarErrorKind::NoCalendarAccess)
            events = QList<CalendarEvent>();
    } catch (const std::exception& error) {
        appDelegateLog(QStringLiteral("calendar refresh failed: ") +
                       QString::fromUtf8(error.what()));
    }
    if (!self || fetch != calendarRefresh_ || !events)
        co_return;
    lastCalendarFetch_ = now();
    setCalendarEvents(std::move(*events));
}

void AppDelegate::openMainWindow() {
    app_.bringMainWindowForward();
}

void AppDelegate::bringMainWindowForward() {
    app_.bringMainWindowForward();
}

UpdaterController& AppDelegate::updaterController() {
    if (!updaterController_) {
        FeedUpdater::Options options;
        options.engine = options_.engine;
        updaterController_ = std::make_unique<UpdaterController>(this, std::move(options));
    }
    return *updaterController_;
}

void AppDelegate::checkForUpdates() {
    updaterController().checkForUpdates();
}

void AppDelegate::updaterDidFindValidUpdate(qint64) {
    AppUpdateStatus::shared().markUpdateAvailable();
}

QCoro::Task<> AppDelegate::logOut() {
    QPointer<AppDelegate> self(this);
    Analytics::capture(Analytics::Event::signedOut);
    Analytics::reset();
    try {
        co_await (options_.client ? *options_.client : SupabaseConfig::client()).auth().signOut();
    } catch (const std::exception& error) {
        appDelegateLog(QStringLiteral("sign-out failed: ") + QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    (calendar_ ? *calendar_ : CalendarService::shared()).invalidateCache();
    ++calendarRefresh_;  // a fetch still on its way belongs to the signed-out user
    calendarEvents_.clear();
    lastCalendarFetch_.reset();
    rebuildStatusMenu();
}

void AppDelegate::quitCompletely() {
    shouldTerminateCompletely_ = true;
    applicationShouldTerminate(QuitReason::Ordinary);
}

// Quitting ----------------------------------------------------------------------------------

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate(QuitReason reason) {
    if (!terminationStarted_.isValid())
        terminationStarted_ = QDateTime::currentDateTimeUtc();
    TerminateReply reply;
    if (isRelaunchingForUpdate_ || reason == QuitReason::UpdateRelaunch) {
        reply = beginGracefulTermination();
    } else if (shouldTerminateCompletely_) {
        reply = TerminateReply::Now;
    } else if (systemIsPoweringOff_ || reason == QuitReason::PowerOff ||
               reason == QuitReason::SessionEnd) {
        reply = beginGracefulTermination();
    } else if (!statusItem_ || !statusItem_->isShownByAPanel()) {
        // Closed to the background with no tray icon to come back through, the window would be
        // gone while the application went on (a model download, a recording) out of sight: Quit
        // ends it, once what it is saving is saved.
        reply = beginGracefulTermination();
    } else {
        closeToBackground();
        terminationStarted_ = QDateTime();
        return TerminateReply::Cancel;
    }
    if (reply == TerminateReply::Now)
        terminateNow();
    return reply;
}

AppDelegate::TerminateReply AppDelegate::beginGracefulTermination() {
    if (!appState_.isRecording() && !appState_.isProcessingMeeting() &&
        !appState_.pipeline().analyzingAfterSave())
        return TerminateReply::Now;
    if (isWaitingForGracefulTermination_)
        return TerminateReply::Later;
    isWaitingForGracefulTermination_ = true;
    auto finished = std::make_shared<bool>(false);
    runGracefulTermination(finished);
    // The wait never outlasts the limit.
    QTimer::singleShot(int(options_.gracefulLimitSeconds * 1000), this,
                       [this, finished] { finishGracefulTermination(finished); });
    return TerminateReply::Later;
}

QCoro::Task<> AppDelegate::runGracefulTermination(std::shared_ptr<bool> finished) {
    QPointer<AppDelegate> self(this);
    if (appState_.isRecording()) {
        // The stop writes the tracks out and hands the meeting on; what it cannot finish in
        // the time left is recovered at the next launch.
        co_await appState_.stopRecording();
        if (self)
            finishGracefulTermination(finished);
        co_return;
    }
    co_await waitForMeetingProcessingToFinish();
    if (!self)
        co_return;
    co_await waitForAnalyzingAfterSaveToClear();
    if (self)
        finishGracefulTermination(finished);
}

QCoro::Task<> AppDelegate::waitForMeetingProcessingToFinish() {
    if (!appState_.isProcessingMeeting())
        co_return;
    Latch latch;
    auto& hub = NotificationHub::instance();
    hub.observe(Notifications::meetingCreated, &latch,
                [&latch](const QVariantMap&) { latch.fire(); });
    hub.observe(Notifications::meetingProcessingFailed, &latch,
                [&latch](const QVariantMap&) { latch.fire(); });
    // The processing may have ended while the observers were put in place.
    if (!appState_.isProcessingMeeting())
        co_return;
    if (!latch.fired())
        co_await qCoro(&latch, &Latch::done);
}

QCoro::Task<> AppDelegate::waitForAnalyzingAfterSaveToClear() {
    // A save can clear the flag and the next one set it again in one go: the wake-ups come in
    // bursts.
    MeetingPipeline* pipeline = &appState_.pipeline();
    co_await waitUntil(pipeline, &MeetingPipeline::analyzingAfterSaveChanged,
                       [pipeline] { return !pipeline->analyzingAfterSave(); });
}

void AppDelegate::finishGracefulTermination(const std::shared_ptr<bool>& finished) {
    if (*finished)
        return;
    *finished = true;
    isWaitingForGracefulTermination_ = false;
    emit terminationSettled();
    terminateNow();
}

void AppDelegate::terminateNow() {
    if (terminating_)
        return;
    terminating_ = true;
    applicationWillTerminate();
    // Reports and events go out in what is left of the limit; what does not leave stays on disk.
    const qint64 spent = terminationStarted_.isValid()
                             ? terminationStarted_.msecsTo(QDateTime::currentDateTimeUtc())
                             : 0;
    const int budget =
        int(std::clamp<qint64>(qint64(options_.gracefulLimitSeconds * 1000) - spent, 300, 2000));
    Analytics::shutdown(budget);
    CrashReporter::close(budget);
    if (shutdownInhibitor_)
        shutdownInhibitor_->release();
    if (options_.terminate)
        options_.terminate();
    else
        QCoreApplication::quit();
}

void AppDelegate::closeToBackground() {
    if (hudController_)
        hudController_->hide();
    triggers_->closeToBackground();
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible())
            continue;
        if (window->flags().testFlag(Qt::Tool) || window->width() > 300)
            window->close();
    }
}

void AppDelegate::applicationWillTerminate() {
    calendarInitialFetch_.stop();
    calendarRefreshTimer_.stop();
    ++calendarRefresh_;
    if (calendarMonitor_)
        calendarMonitor_->stop();
    calendarMonitor_.reset();
    triggers_->stop();
}

}  // namespace tessarine

#include "AppDelegate.moc"

#include "moc_AppDelegate.cpp"
