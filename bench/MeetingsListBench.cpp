#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <vector>

#include "GeneratedArchive.h"
#include "app/MeetingServicesOnBackend.h"
#include "app/MeetingStoreForPages.h"
#include "backend/SupabaseConfig.h"
#include "foundation/LocalAISettings.h"
#include "mainwindow/MeetingsListModel.h"
#include "meetingpage/ChapterBlockLayout.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/MeetingStore.h"
#include "shared/SidebarSelection.h"

Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;

// The meetings list over the generated archive of 2,000 hour-long meetings, on two cores (the
// worker pool is held to two threads): loading the list off the main thread, its first paint,
// search as the user types, and laying out a long chapter timeline.
namespace {

QGuiApplication& application() {
    static QGuiApplication& app = []() -> QGuiApplication& {
        auto& a = benchdata::offscreenApplication("bench_meetings_list");
        // Two decoding threads beside the store's waiting listing task.
        LocalMeetingRepository::detail::decodePool()->setMaxThreadCount(3);
        return a;
    }();
    return app;
}

// The archive's meetings listed by a store in private mode (no backend: only this machine's).
MeetingStore& loadedStore() {
    static MeetingStore* store = [] {
        application();
        benchdata::Archive::shared();
        LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
        auto* s = new MeetingStore(nullptr, meetingServicesOnBackend(SupabaseConfig::client()));
        bool done = false;
        [](MeetingStore* s, bool* done) -> QCoro::Task<> {
            co_await s->loadMeetings();
            *done = true;
        }(s, &done);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return s;
    }();
    return *store;
}

void BM_ListingDecode(benchmark::State& state) {
    application();
    benchdata::Archive::shared();
    double cpu = 0;
    for (auto _ : state) {
        const double before = benchdata::processCpuMs();
        benchmark::DoNotOptimize(LocalMeetingRepository::loadAllMapped(
            MeetingStore::listingDecodeOptions(), [](Meeting&& m) { return std::move(m); }));
        cpu += benchdata::processCpuMs() - before;
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}
BENCHMARK(BM_ListingDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// From the start of the first load after a launch (every file decoded) to the first frame that
// shows rows, with the view on screen (offscreen) the whole time; the longest the main thread
// went without serving its event loop until the whole list was in (a 4 ms timer measures the
// gaps); and when the whole list was in.
void BM_FirstPaint(benchmark::State& state) {
    application();
    const benchdata::Archive& archive = benchdata::Archive::shared();
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    double worstGapMs = 0, wholeListMs = 0;
    for (auto _ : state) {
        archive.touchAll();
        MeetingStore store(nullptr, meetingServicesOnBackend(SupabaseConfig::client()));
        MeetingStoreForPages pages(store);
        SelectionBinding selection;
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(
            &engine,
            QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/mainwindow/qml/MeetingsListView.qml")));
        QVariantMap environment{
            {QStringLiteral("meetingsArchive"), QVariant::fromValue<QObject*>(&pages)},
            {QStringLiteral("mainWindowState"), QVariant::fromValue<QObject*>(nullptr)},
            {QStringLiteral("calendarConnection"), QVariant::fromValue<QObject*>(nullptr)}};
        std::unique_ptr<QQuickItem> view(
            qobject_cast<QQuickItem*>(component.createWithInitialProperties(
                {{QStringLiteral("selection"), QVariant::fromValue(&selection)},
                 {QStringLiteral("environment"), environment}})));
        if (!view) {
            state.SkipWithError(component.errorString().toUtf8().constData());
            return;
        }
        QQuickWindow window;
        // As the application's window does for its engine: work that may wait is done between
        // frames.
        engine.setIncubationController(window.incubationController());
        window.resize(1000, 760);
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
        window.show();
        QElapsedTimer wait;
        wait.start();
        while (!window.isExposed() && wait.elapsed() < 5000)
            QCoreApplication::processEvents();

        bool painted = false;
        QElapsedTimer clock;
        const auto rowsShown = [&] {
            const auto* list = view->findChild<QQuickItem*>(QStringLiteral("meetingsList"));
            return list && list->isVisible() && list->property("count").toInt() > 0;
        };
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
            if (!painted && rowsShown())
                painted = true;
        });
        double lastTick = 0, gap = 0;
        QTimer ticker;
        ticker.setInterval(4);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const double now = clock.nsecsElapsed() / 1e6;
            gap = std::max(gap, now - lastTick);
            lastTick = now;
        });
        clock.start();
        ticker.start();
        store.loadMeetings();
        QElapsedTimer limit;
        limit.start();
        while (!painted && limit.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (!painted) {
            const auto* list = view->findChild<QQuickItem*>(QStringLiteral("meetingsList"));
            fprintf(stderr, "not painted: meetings=%d loading=%d list=%p visible=%d count=%d\n",
                    int(store.count()), int(store.isLoading()), (void*)list,
                    list ? list->isVisible() : -1, list ? list->property("count").toInt() : -1);
            state.SkipWithError("the list never showed rows");
            return;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        while (store.isLoading() && limit.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        wholeListMs += clock.nsecsElapsed() / 1e6;
        // The frames and the index that follow the last rows.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 150)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        ticker.stop();
        worstGapMs = std::max(worstGapMs, gap);
    }
    state.counters["main_thread_longest_gap_ms"] = worstGapMs;
    state.counters["whole_list_ms"] = wholeListMs / double(state.iterations());
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Each keystroke of typing a query: the search and the rebuilt rows, on the main thread. Median
// and 95th percentile over the keystrokes.
void BM_SearchAsYouType(benchmark::State& state, const char* query) {
    MeetingStore& store = loadedStore();
    MeetingStoreForPages pages(store);
    MeetingsListModel model(&pages);
    bool ready = false;
    QObject::connect(&model, &MeetingsListModel::searchIndexReady, [&] { ready = true; });
    while (!ready)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const QString text = QString::fromUtf8(query);
    std::vector<double> keystrokes;
    int hits = 0;
    for (auto _ : state) {
        model.setSearchText(QString());
        for (qsizetype n = 1; n <= text.size(); ++n) {
            QElapsedTimer t;
            t.start();
            model.setSearchText(text.left(n));
            keystrokes.push_back(t.nsecsElapsed() / 1e6);
        }
        hits = model.count();
    }
    std::sort(keystrokes.begin(), keystrokes.end());
    state.counters["median_ms"] = keystrokes[keystrokes.size() / 2];
    state.counters["p95_ms"] =
        keystrokes[std::min(keystrokes.size() - 1, keystrokes.size() * 95 / 100)];
    state.counters["max_ms"] = keystrokes.back();
    state.counters["hits"] = hits;
}
// A title ("Meeting 1234 about …"), a phrase only some transcripts hold deep inside, and
// nothing at all.
BENCHMARK_CAPTURE(BM_SearchAsYouType, title, "meeting 1234 about")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_SearchAsYouType, deep_transcripts, "pricing roadmap we should")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_SearchAsYouType, nothing, "zeitgeist")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// 40 chapters laid out at a new width, as a window resize asks for.
void BM_ChapterBlockLayout(benchmark::State& state) {
    application();
    TimelineAnalysis analysis{3600, {}};
    for (int i = 0; i < 40; ++i) {
        const ChapterVerdict verdict = i % 3 == 0   ? ChapterVerdict::WentWell
                                       : i % 3 == 1 ? ChapterVerdict::CouldImprove
                                                    : ChapterVerdict::Quiet;
        analysis.chapters.append({i, QStringLiteral("Chapter %1 about the pricing roadmap").arg(i),
                                  std::nullopt, i * 90.0, i * 90.0 + (i % 5 == 0 ? 12 : 85),
                                  verdict, i % 4 == 2});
    }
    double width = 700;
    for (auto _ : state) {
        width = width > 1400 ? 700 : width + 13;
        benchmark::DoNotOptimize(ChapterBlockLayout::layoutBlocks(analysis, width));
    }
}
BENCHMARK(BM_ChapterBlockLayout)->Unit(benchmark::kMillisecond);

}  // namespace
