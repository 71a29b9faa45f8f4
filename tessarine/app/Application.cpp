#include "app/Application.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPromise>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <optional>
#include <thread>

#include "account/AuthStore.h"
#include "account/ProfileStore.h"
#include "app/AppDelegate.h"
#include "app/AppState.h"
#include "app/LocalBackendHelpers.h"
#include "app/MissionControlObserver.h"
#include "app/TessarineApp.h"
#include "app/WindowLogs.h"
#include "archiveserver/MCPServer.h"
#include "backend/SupabaseConfig.h"
#include "calendar/CalendarService.h"
#include "chat/ChatLinks.h"
#include "design/BrandFonts.h"
#include "design/ControlsStyle.h"
#include "design/Icons.h"
#include "foundation/HeapTrim.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/RunMode.h"
#include "platform/Analytics.h"
#include "platform/ApplicationInstance.h"
#include "platform/MediaBackend.h"
#include "platform/QuitDeadline.h"
#include "platform/TerminationSignals.h"
#include "platform/UrlSchemeRegistration.h"
#include "platform/WebEngineSandbox.h"

namespace tessarine {

namespace {

void setIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Tessarine"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessarine"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSARINE_VERSION));
}

// Keeps the real standard output for protocol replies and points file descriptor 1 at standard
// error, so every log line of every component lands there instead.
int reserveStandardOutput() {
    std::fflush(stdout);
    const int replies = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return replies;
}

}  // namespace

int runArchiveServerProcess(int argc, char** argv) {
    const int replies = reserveStandardOutput();
    // A client that goes away must not kill us mid-write; the failed write ends the server.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    setIdentity();
    // The reader thread does all the serving; the main thread only runs the event loop until
    // the end of input.
    std::thread reader([replies] {
        MCPServer::readLoop(STDIN_FILENO, replies);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    const int status = app.exec();
    reader.join();
    if (replies >= 0)
        ::close(replies);
    return status;
}

int runDesktopApplication(int argc, char** argv) {
    HeapTrim::keepLargeBlocksMapped();
    // The insight page's video player is a QtWebEngine view where that QML module is installed;
    // the web engine needs the windows' GL contexts shared, set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    prepareWebEngineSandbox();
    selectMediaBackend();
    QGuiApplication app(argc, argv);
    setIdentity();
    // Quitting ends the process within its bound, whatever the teardown would wait for.
    QuitDeadline::install();
    QGuiApplication::setDesktopFileName(QStringLiteral("tessarine"));
    // Closing the window only hides it: the application keeps running in the background.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // One instance per user: a later launch (a link opened from the browser) hands its links
    // to the running one and ends.
    ApplicationInstance instance;
    const QStringList launchLinks = ApplicationInstance::linksFromArguments(app.arguments());
    const QStringList commands = ApplicationInstance::commandsFromArguments(app.arguments());
    if (instance.handToRunningInstance(launchLinks, commands))
        return 0;
    // "Quit Completely" from the desktop entry with nothing running: nothing to do.
    if (commands.contains(ApplicationInstance::quitCompletelyCommand))
        return 0;
    // Without the name, later launches cannot reach this one: a sign-in link opened from the
    // browser would start a second instance instead of completing the sign-in here. The name is
    // taken now, before any window; what later launches hand over is read once the main window
    // has drawn its first frame.
    if (!instance.claim())
        logLine(u"Application",
                QStringLiteral("Could not become the running instance on ") +
                    ApplicationInstance::defaultServerName() +
                    QStringLiteral("; links opened from the browser will not reach this window."));
    // A run on a data root of its own (tests, side-by-side builds) leaves the user's link
    // handler alone.
    if (qEnvironmentVariableIsEmpty("TESSARINE_DATA_ROOT"))
        UrlSchemeRegistration::registerForUser(QCoreApplication::applicationFilePath());

    // The window's file and the module it imports (Qt Quick's type registrations) are read on
    // the engine's loader thread while the stores are made; the load below then waits for that
    // reading, not a second one. The engine goes before the stores its window shows
    // (releaseEngine).
    // One controls style for every view, set before the engine exists.
    design::useControlsStyle();
    auto enginePtr = std::make_unique<QQmlApplicationEngine>();
    QQmlApplicationEngine& engine = *enginePtr;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QUrl mainWindowUrl(QStringLiteral("qrc:/qt/qml/Tessarine/app/qml/MainWindow.qml"));
    auto reading =
        std::make_unique<QQmlComponent>(&engine, mainWindowUrl, QQmlComponent::Asynchronous);
    // The first time fonts are asked for, fontconfig reads the system's font settings (some
    // seventy files) and Qt lists every font: more than the rest of the way to the first frame.
    // That goes on beside the set-up on a thread of its own (the font database is thread-safe):
    // the brand fonts handed to fontconfig before Qt first lists fonts, then the icon font. The
    // first frame (the loading screen's spinner) draws no text, and the GUI thread touches no
    // font before the reading is done: what draws text waits for it (fontsWereRead).
    QPromise<void> fontsRead;
    QFuture<void> fontsReadFuture = fontsRead.future();
    std::jthread fontReader([&fontsRead] {
        fontsRead.start();
        design::BrandFonts::announceToQt(
            design::BrandFonts::addToFontconfig(Paths::resources() + QStringLiteral("/fonts")));
        design::Icons::registerFont();
        fontsRead.finish();
    });

    // Without a backend address, the local stand-in the user signs in to, started before the
    // first store asks where the backend is (its settings are read once).
    std::optional<LocalBackendHelpers> localBackend;
    if (LocalBackendHelpers::needed()) {
        localBackend.emplace();
        localBackend->start();
    }

    AuthStore::Options authOptions = AuthStore::defaultOptions();
    authOptions.invalidateCalendarCache = [] { CalendarService::shared().invalidateCache(); };
    if (localBackend) {
        authOptions.openBrowser = [&localBackend, open = authOptions.openBrowser](const QUrl& url) {
            open(localBackend->browserLink(url));
        };
    }
    AuthStore authStore(SupabaseConfig::client(), authOptions);
    ProfileStore profileStore(SupabaseConfig::client());
    MissionControlObserver missionControl;
    // Analytics are set up with the application type (never in the archive-server process,
    // which does not get here).
    Analytics::setup();
    TessarineApp::Options appOptions;
    appOptions.awaitFirstFrame = true;
    appOptions.awaitFonts = true;
    TessarineApp tessarineApp(AppState::shared(), authStore, profileStore, missionControl,
                              appOptions);
    // A settings link in the coach's text becomes this process's own pending deep link.
    ChatLinks::setAppLinkHandler(
        [](const DeepLinkDestination& link) { AppState::shared().setPendingDeepLink(link); });
    QFutureWatcher<void> fontsWatcher;
    QObject::connect(&fontsWatcher, &QFutureWatcherBase::finished, &tessarineApp,
                     &TessarineApp::fontsWereRead);
    fontsWatcher.setFuture(fontsReadFuture);

    FrameLog frameLog;
    if (qEnvironmentVariableIsSet("TESSARINE_LOG_FRAMES"))
        app.installEventFilter(&frameLog);
    CaptionLog captionLog;
    if (qEnvironmentVariableIsSet("TESSARINE_LOG_CAPTIONS"))
        app.installEventFilter(&captionLog);

    const auto releaseEngine = qScopeGuard([&enginePtr] { enginePtr.reset(); });
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] {
            logLine(u"AppDelegate", QStringLiteral("the main window could not be created"));
            QCoreApplication::exit(1);
        },
        Qt::QueuedConnection);
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&tessarineApp)}});
    engine.load(mainWindowUrl);
    reading.reset();
    // The window's content, and with it the application's QML module (the registration of its
    // hundreds of types), is read on the loader thread while the first frame is drawn; the
    // window makes the content once that frame is shown, and then waits for no reading.
    auto contentReading = std::make_unique<QQmlComponent>(
        &engine, QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/app/qml/RootContent.qml")),
        QQmlComponent::Asynchronous);
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* mainWindow = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    tessarineApp.setMainWindow(mainWindow);
    tessarineApp.afterFirstFrame(&tessarineApp, [&contentReading] { contentReading.reset(); });
    // Launch benchmarks time the whole process up to the main window's first frame, which it
    // announces as it swaps, and to its end.
    if (mainWindow && qEnvironmentVariableIsSet("TESSARINE_QUIT_AFTER_FIRST_FRAME"))
        QObject::connect(
            mainWindow, &QQuickWindow::frameSwapped, &app,
            [] {
                logLine(u"Launch", QStringLiteral("first frame drawn"));
                QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);

    // Links from later launches, and those this one was started with, once the window exists.
    const auto openLink = [&tessarineApp](const QString& link) {
        tessarineApp.bringMainWindowForward();
        tessarineApp.handleOpenURL(link);
    };
    QObject::connect(
        &instance, &ApplicationInstance::linkReceived, &tessarineApp,
        [openLink](const QString& link) {
            // The route only: a sign-in link carries a one-time code.
            logLine(u"Application",
                    QStringLiteral("a later launch handed over a link to ") + QUrl(link).host());
            openLink(link);
        });
    QObject::connect(&instance, &ApplicationInstance::activationRequested, &tessarineApp,
                     &TessarineApp::bringMainWindowForward);
    tessarineApp.afterFirstFrame(&instance, [&instance] { instance.serve(); });
    QTimer::singleShot(0, &tessarineApp, [openLink, launchLinks] {
        for (const QString& link : launchLinks)
            openLink(link);
    });

    AppDelegate::Options delegateOptions;
    delegateOptions.engine = &engine;
    delegateOptions.registerLoginItem = qEnvironmentVariableIsEmpty("TESSARINE_DATA_ROOT");
    AppDelegate delegate(tessarineApp, AppState::shared(), delegateOptions);
    QObject::connect(&instance, &ApplicationInstance::commandReceived, &delegate,
                     [&delegate](const QString& command) {
                         if (command == ApplicationInstance::quitCompletelyCommand)
                             delegate.quitCompletely();
                     });
    // SIGTERM (a service manager, the session ending, `kill`) ends gracefully: a recording is
    // stopped and saved first, within the quit policy's limit.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &delegate,
                     [&delegate](int) {
                         delegate.applicationShouldTerminate(AppDelegate::QuitReason::SessionEnd);
                     });
    delegate.applicationDidFinishLaunching();
    const int status = app.exec();
    // The engine's teardown waits for Qt Quick's image reader, the application's for the thread
    // pool: a load that never ends, or a long inference, would hold the process here.
    QuitDeadline::arm(QuitDeadline::teardownBound, status);
    return status;
}

int runApplication(int argc, char** argv) {
    if (isMCPServeMode())
        return runArchiveServerProcess(argc, argv);
    return runDesktopApplication(argc, argv);
}

}  // namespace tessarine
