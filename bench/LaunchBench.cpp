#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>


#include "account/AuthStore.h"
#include "account/ProfileStore.h"
#include "app/AppState.h"
#include "app/MissionControlObserver.h"
#include "app/TessarineApp.h"
#include "backend/SupabaseConfig.h"
#include "design/BrandFonts.h"
#include "design/Icons.h"
#include "foundation/Paths.h"

// The application's QML types, linked in as the executable links them.
Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;

namespace {

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "bench_launch";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

// Runs the event loop until the engine's first window has drawn its first frame.
void waitForFirstFrame(QQmlApplicationEngine& engine) {
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return;
    bool drawn = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&drawn] { drawn = true; });
    while (!drawn) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The peer: the same Qt build showing an empty QML window of the main window's size (1200x780,
// as MainWindow.qml opens), so both first frames fill as many pixels.
void BM_EmptyQmlWindowFirstFrame(benchmark::State& state) {
    application();
    for (auto _ : state) {
        QQmlApplicationEngine engine;
        engine.loadData("import QtQuick\nWindow { visible: true; width: 1200; height: 780 }");
        waitForFirstFrame(engine);
    }
}
BENCHMARK(BM_EmptyQmlWindowFirstFrame)->Unit(benchmark::kMillisecond);

// What the process entry does from the shared state to the main window's first frame: the
// state with its recorder and stores, the sign-in and profile stores, the routing and the
// window with its first screen.
void BM_MainWindowFirstFrame(benchmark::State& state) {
    application();
    QTemporaryDir dir;
    Paths::setDataRootOverride(dir.path());
    design::BrandFonts::registerFonts();
    design::Icons::registerFont();
    BackendClient& client = SupabaseConfig::client();
    for (auto _ : state) {
        AppState appState;
        AuthStore::Options authOptions;
        authOptions.openBrowser = [](const QUrl&) {};
        AuthStore authStore(client, authOptions);
        ProfileStore profileStore(client);
        MissionControlObserver::Options overview;
        overview.service = QStringLiteral("org.example.NoShell");
        MissionControlObserver missionControl(overview);
        TessarineApp::Options appOptions;
        appOptions.awaitFirstFrame = true;
        TessarineApp app(appState, authStore, profileStore, missionControl, appOptions);
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&app)}});
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/app/qml/MainWindow.qml")));
        app.setMainWindow(qobject_cast<QWindow*>(engine.rootObjects().value(0)));
        waitForFirstFrame(engine);
    }
    Paths::setDataRootOverride({});
}
BENCHMARK(BM_MainWindowFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace
