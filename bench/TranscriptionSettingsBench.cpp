// The transcription settings page on two cores (the process held to two of them and the worker
// pool to two threads), drawn offscreen by the software renderer: opening the page to its first
// frame, and its frames while a model download reports progress 200 times a second into the
// model manager.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <QCoroTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "AwaitTask.h"
#include "GeneratedArchive.h"
#include "OffscreenFrames.h"
#include "design/BrandFonts.h"
#include "design/Icons.h"
#include "foundation/Cancellation.h"
#include "foundation/Paths.h"
#include "localai/LocalModelManager.h"

Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;

namespace {

// The transcriber's model-set operations over a temporary data root: the download runs until
// it is stopped and hands its reporter to the benchmark, which reports from a thread of its own
// as the library does.
struct Download {
    OnDevice::DownloadProgress report;
    bool running = false;

    LocalModelManager::Transcriber transcriber() {
        return {
            [] { return Paths::localModels() + QStringLiteral("/parakeet-tdt-0.6b-v3"); },
            [] { return false; },
            [this](OnDevice::DownloadProgress progress, std::stop_token stop) {
                return run(std::move(progress), stop);
            },
            [] {},
            [] { return qint64(0); },
            [] {},
        };
    }
    QCoro::Task<> run(OnDevice::DownloadProgress progress, std::stop_token stop) {
        report = std::move(progress);
        running = true;
        while (!stop.stop_requested())
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        running = false;
        throw CancelledError();
    }
};

struct Fixture {
    QTemporaryDir root;
    Download download;
    std::unique_ptr<LocalModelManager> manager;
    Fixture() {
        bench::holdToTwoCores();
        benchdata::offscreenApplication("bench_transcription_settings");
        Paths::setDataRootOverride(root.path() + QStringLiteral("/data"));
        Paths::setConfigDirOverride(root.path() + QStringLiteral("/config"));
        // As the process entry does before its first window.
        design::BrandFonts::registerFonts();
        design::Icons::registerFont();
        manager = std::make_unique<LocalModelManager>(download.transcriber());
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

// The page in a window of its own, as the settings window shows it.
struct PageWindow {
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> page;

    PageWindow() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // By the time a person opens the settings, the screens the application makes after the
        // main window's first frame have brought the controls and their style into its engine:
        // not part of this page's figures.
        QQmlComponent controls(&engine);
        controls.setData(
            "import QtQuick\nimport QtQuick.Controls\nItem { ProgressBar {} Menu { MenuItem {} } }",
            {});
        delete controls.create();
        bench::showExposed(window, QSize(640, 330));
    }
    void open() {
        QQmlComponent component(
            &engine, QUrl(QStringLiteral(
                         "qrc:/qt/qml/Tessarine/localai/qml/TranscriptionSettingsPage.qml")));
        page.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("manager"), QVariant::fromValue(fixture().manager.get())}})));
        if (!page)
            qFatal("%s", qPrintable(component.errorString()));
        page->setParentItem(window.contentItem());
        page->setPosition({28, 24});
        page->setWidth(584);
    }
    double untilFrame() { return bench::untilFrame(window); }
    // The percentage the progress row shows, found through the visual tree.
    QString shownPercent() const {
        std::vector<QQuickItem*> items{page.get()};
        while (!items.empty()) {
            QQuickItem* item = items.back();
            items.pop_back();
            if (item->objectName() == QStringLiteral("parakeetPercent"))
                return item->property("text").toString();
            const QList<QQuickItem*> children = item->childItems();
            items.insert(items.end(), children.begin(), children.end());
        }
        return {};
    }
};

using bench::percentiles;

// From making the page to its first frame; the first page of the engine (which also loads its
// types) is reported apart as "cold_ms".
void BM_OpenToFirstFrame(benchmark::State& state) {
    fixture();
    PageWindow window;
    window.untilFrame();
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        window.open();
        window.untilFrame();
        const double ms = t.nsecsElapsed() / 1e6;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        window.page.reset();
        window.untilFrame();
    }
    state.counters["cold_ms"] = samples.front();
    percentiles(state, samples);
}
BENCHMARK(BM_OpenToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// Three seconds of a download that reports 200 times a second from its own thread: for each
// change the manager applies (it applies at most one per 16 ms), the time from that change to
// the frame that shows it, with the page's bindings, layout and drawing between.
void BM_FramesUnderProgressReports(benchmark::State& state) {
    Fixture& f = fixture();
    // Connected before the page, so that it sees each change before the page's bindings run.
    std::vector<QElapsedTimer> changes;
    const auto stamp =
        QObject::connect(f.manager.get(), &LocalModelManager::parakeetStateChanged, [&] {
            changes.emplace_back();
            changes.back().start();
        });
    PageWindow window;
    window.open();
    window.untilFrame();
    std::vector<double> frames;
    const auto swap = QObject::connect(&window.window, &QQuickWindow::frameSwapped, [&] {
        for (const QElapsedTimer& change : changes)
            frames.push_back(change.nsecsElapsed() / 1e6);
        changes.clear();
    });
    constexpr int reports = 600;
    int applied = 0;
    std::vector<double> measured;
    bool lastShown = false;
    for (auto _ : state) {
        f.manager->download(false);
        window.untilFrame();
        frames.clear();
        changes.clear();
        std::atomic<bool> done{false};
        std::thread reporter([&] {
            auto next = std::chrono::steady_clock::now();
            for (int i = 1; i <= reports; ++i) {
                f.download.report({.fraction = double(i) / reports});
                next += std::chrono::milliseconds(5);
                std::this_thread::sleep_until(next);
            }
            done = true;
        });
        const int before = applied;
        const auto counting = QObject::connect(
            f.manager.get(), &LocalModelManager::parakeetStateChanged, [&] { ++applied; });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        reporter.join();
        // The last report's frame.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QObject::disconnect(counting);
        lastShown = f.manager->progress() == 1 && window.shownPercent() == QStringLiteral("100%");
        measured.insert(measured.end(), frames.begin(), frames.end());
        state.SetIterationTime(double(reports) / 200);
        state.counters["changes_applied"] = applied - before;
        bench::awaitTask(f.manager->deleteDownload());
        window.untilFrame();
    }
    QObject::disconnect(stamp);
    QObject::disconnect(swap);
    state.counters["frames"] = double(measured.size());
    state.counters["last_report_shown"] = lastShown ? 1 : 0;
    percentiles(state, measured);
}
BENCHMARK(BM_FramesUnderProgressReports)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace
