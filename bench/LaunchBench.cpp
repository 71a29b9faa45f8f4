#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <array>
#include <optional>
#include <vector>

#include "PairedRuns.h"
#include "account/AuthStore.h"
#include "account/ProfileStore.h"
#include "app/AppState.h"
#include "app/MissionControlObserver.h"
#include "app/TessarineApp.h"
#include "backend/SupabaseConfig.h"
#include "design/BrandFonts.h"
#include "design/Icons.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

// The application's QML types, linked in as the executable links them.
Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;

namespace {

QGuiApplication& application() {
    static int argc = 1;
    static char name[] = "bench_launch";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

// Runs the event loop until the engine's first window has drawn its first frame.
void waitForFirstFrame(QQmlApplicationEngine& engine) {
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return;
    bool drawn = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&drawn] { drawn = true; });
    while (!drawn)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The peer: the same Qt build showing an empty QML window of the main window's size (1240x780,
// as MainWindow.qml opens), so both first frames fill as many pixels.
void BM_EmptyQmlWindowFirstFrame(benchmark::State& state) {
    application();
    for (auto _ : state) {
        QQmlApplicationEngine engine;
        engine.loadData("import QtQuick\nWindow { visible: true; width: 1240; height: 780 }");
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

// The whole process, from its start to its exit after the main window's first frame, on a data
// root of its own: what a person waits for at a launch.
class LaunchedProgram {
public:
    LaunchedProgram(QString program, bool parakeetChosen) : program_(std::move(program)) {
        env_ = QProcessEnvironment::systemEnvironment();
        // No display and no session bus, as in the process-entry tests: nothing outside the
        // process takes part.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            env_.remove(QString::fromUtf8(name));
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env_.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        env_.insert(QStringLiteral("TESSARINE_QUIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
        env_.insert(QStringLiteral("TESSARINE_DATA_ROOT"), root_.path() + QStringLiteral("/data"));
        env_.insert(QStringLiteral("TESSARINE_CONFIG_DIR"),
                    root_.path() + QStringLiteral("/config"));
        if (parakeetChosen) {
            // The on-device recogniser chosen and its set on disk (its vocabulary file is what
            // marks it present; the launch opens none of the set).
            UserDefaults defaults(root_.path() + QStringLiteral("/config/defaults.json"));
            defaults.set(QString(LocalAISettings::transcriptionModelKey),
                         QStringLiteral("parakeetV3"));
            defaults.set(QString(LocalAISettings::parakeetDownloadedKey), true);
            const QString models =
                root_.path() + QStringLiteral("/data/LocalModels/parakeet-tdt-0.6b-v3");
            QDir().mkpath(models);
            QFile vocabulary(models + QStringLiteral("/parakeet_vocab.json"));
            if (vocabulary.open(QIODevice::WriteOnly))
                vocabulary.write("{}");
        }
    }

    // Seconds from the start to the first frame the program announces ("[Launch] first frame
    // drawn"; an earlier build that announces none: to its exit) and to the exit; a failed
    // launch ends the benchmark.
    struct Seconds {
        double frame = 1;
        double exit = 1;
    };
    Seconds run(benchmark::State& state) {
        QProcess process;
        process.setProcessEnvironment(env_);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        process.start(program_, QStringList{});
        QByteArray output;
        std::optional<double> frame;
        while (!frame && process.waitForReadyRead(30000)) {
            output += process.readAllStandardOutput();
            if (output.contains("[Launch] first frame drawn"))
                frame = timer.nsecsElapsed() / 1e9;
        }
        const bool ended =
            process.state() == QProcess::NotRunning || process.waitForFinished(30000);
        if (!ended || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            state.SkipWithError("a launch did not end cleanly after its first frame");
            return {};
        }
        const double exit = timer.nsecsElapsed() / 1e9;
        return {frame.value_or(exit), exit};
    }

private:
    QString program_;
    QTemporaryDir root_;
    QProcessEnvironment env_;
};

// Three programs launched in turn, each starting first, second and third by turns (a launch right
// after another finds more of the shared libraries' pages at hand): the seconds of every launch, by
// program. `timed` is the program whose launch is the iteration's time.
struct Rotation {
    std::vector<double> seconds[3];
    std::vector<double> frames[3];
    double meanMs(int p) const {
        double total = 0;
        for (double s : seconds[p])
            total += s;
        return seconds[p].empty() ? 0 : total / double(seconds[p].size()) * 1e3;
    }
    // The median of the pair-by-pair quotients of program a's launches over program b's, to
    // the exit or to the first frame.
    double medianRatio(int a, int b, bool toFrame = false) const {
        const std::vector<double>* of = toFrame ? frames : seconds;
        std::vector<double> q;
        for (std::size_t i = 0; i < of[a].size(); ++i)
            q.push_back(of[a][i] / of[b][i]);
        return bench::median(q);
    }
};

Rotation launchInTurn(benchmark::State& state, std::array<LaunchedProgram*, 3> programs,
                      int timed) {
    Rotation r;
    int turn = 0;
    for (auto _ : state) {
        LaunchedProgram::Seconds seconds[3];
        for (int k = 0; k < 3; ++k) {
            const int which = (turn + k) % 3;
            seconds[which] = programs[which]->run(state);
        }
        ++turn;
        state.SetIterationTime(seconds[timed].exit);
        for (int p = 0; p < 3; ++p) {
            r.seconds[p].push_back(seconds[p].exit);
            r.frames[p].push_back(seconds[p].frame);
        }
    }
    return r;
}

// The application's whole launch with the default settings and with the on-device recogniser
// chosen, each beside the empty QML window of the same Qt build launched as a process, all
// three in every iteration, so that a change of load meets them alike. "ratio" is
// the default launch over the empty window to the processes' exits, "frame_ratio" to their first
// frames (the exit adds each one's tear-down); "parakeet_ratio" the same with Parakeet chosen, and
// "parakeet_over_default" the median of the pair-by-pair quotients of the two.
void BM_ProcessLaunchBesideEmptyWindow(benchmark::State& state) {
    application();
    LaunchedProgram empty(QStringLiteral(EMPTY_WINDOW_RUN), false);
    LaunchedProgram standard(QStringLiteral(TESSARINE_EXECUTABLE), false);
    LaunchedProgram parakeet(QStringLiteral(TESSARINE_EXECUTABLE), true);
    // The first launch of a data root sets it up; the figures are of later launches.
    for (LaunchedProgram* program : {&empty, &standard, &parakeet})
        program->run(state);
    const Rotation r = launchInTurn(state, {&empty, &standard, &parakeet}, 1);
    state.counters["empty_ms"] = r.meanMs(0);
    state.counters["parakeet_ms"] = r.meanMs(2);
    state.counters["ratio"] = r.medianRatio(1, 0);
    state.counters["frame_ratio"] = r.medianRatio(1, 0, true);
    state.counters["parakeet_ratio"] = r.medianRatio(2, 0);
    state.counters["parakeet_over_default"] = r.medianRatio(2, 1);
}
BENCHMARK(BM_ProcessLaunchBesideEmptyWindow)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

// This build's launch beside an earlier build's (the executable named by
// TESSARINE_LAUNCH_BEFORE, built from an earlier commit), each beside the empty window, the three
// in turn in every iteration: how far a change moved the launch's ratio to the empty window.
// "ratio_before" and "ratio_after" are each build's median ratio, "after_over_before" the median
// of the pair-by-pair quotients. Skipped without an earlier build named.
void BM_ProcessLaunchBeforeAndAfter(benchmark::State& state) {
    application();
    const QString before = qEnvironmentVariable("TESSARINE_LAUNCH_BEFORE");
    if (before.isEmpty()) {
        state.SkipWithError("TESSARINE_LAUNCH_BEFORE names no earlier build");
        for (auto _ : state) {
        }
        return;
    }
    LaunchedProgram empty(QStringLiteral(EMPTY_WINDOW_RUN), false);
    LaunchedProgram earlier(before, false);
    LaunchedProgram now(QStringLiteral(TESSARINE_EXECUTABLE), false);
    for (LaunchedProgram* program : {&empty, &earlier, &now})
        program->run(state);
    const Rotation r = launchInTurn(state, {&empty, &earlier, &now}, 2);
    state.counters["empty_ms"] = r.meanMs(0);
    state.counters["before_ms"] = r.meanMs(1);
    state.counters["ratio_before"] = r.medianRatio(1, 0);
    state.counters["ratio_after"] = r.medianRatio(2, 0);
    state.counters["after_over_before"] = r.medianRatio(2, 1);
    state.counters["frame_ratio_before"] = r.medianRatio(1, 0, true);
    state.counters["frame_ratio_after"] = r.medianRatio(2, 0, true);
    state.counters["frame_after_over_before"] = r.medianRatio(2, 1, true);
}
BENCHMARK(BM_ProcessLaunchBeforeAndAfter)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace
