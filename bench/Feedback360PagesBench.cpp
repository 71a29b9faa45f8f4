// The 360 feedback pages drawn offscreen by the software renderer (run it with taskset -c 0,1):
// the list page of 20 cycles and a cycle page of 500 participants from building to their first
// frame, and one participant's change on that page to the frame that shows it. The store loads
// from the local backend, which answers the reads with the generated rows.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUuid>

#include "GeneratedArchive.h"
#include "LocalBackend.h"
#include "OffscreenFrames.h"
#include "backend/BackendClient.h"
#include "feedback360/Feedback360Models.h"
#include "feedback360/Feedback360Store.h"
#include "shared/SidebarSelection.h"

using namespace tessarine;

namespace {

using localbackend::Fault;
using localbackend::Response;

// Every use goes through one shared application object, which selects offscreen drawing unless the
// environment already says otherwise.
QGuiApplication& application() {
    return benchdata::offscreenApplication("bench_feedback360_pages");
}

// Builds one cycle as the backend would return it. Participant ids come from the index, so number
// 7 ends in 000000000007 in each reply and a refetch can match rows by id. Only participant 0
// takes changedStatus; the others are submitted when odd and invited when even, so two replies for
// the same cycle differ in one participant's status.
QJsonObject cycleRow(const QString& id, int participants,
                     const QString& changedStatus = QStringLiteral("invited")) {
    QJsonArray rows;
    for (int p = 0; p < participants; ++p)
        rows.append(QJsonObject{
            {"id",
             QUuid::fromString(
                 QStringLiteral("00000000-0000-4000-8000-%1").arg(p, 12, 10, QLatin1Char('0')))
                 .toString(QUuid::WithoutBraces)},
            {"feedback_360_id", id},
            {"full_name", QStringLiteral("Person %1 Example").arg(p)},
            {"email", QStringLiteral("p%1@example.com").arg(p)},
            {"role", p % 5 == 4 ? "manager_exec" : "peer"},
            {"visibility_bucket", p % 5 == 4 ? "owner_visible" : "anonymous"},
            {"status", p == 0 ? changedStatus : (p % 2 ? "submitted" : "invited")}});
    return {{"id", id},
            {"user_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {"title", "Engineering review"},
            {"status", "collecting"},
            {"created_at", "2026-03-01T10:00:00Z"},
            {"updated_at", "2026-03-01T10:00:00Z"},
            {"feedback_due_at", "2026-03-20T10:00:00Z"},
            {"feedback_360_participants", rows}};
}

// Holds everything a page needs, from the backend to the window. Members are built in the order
// declared and destroyed in reverse: the page goes before the window, engine, selection and store
// it uses, and the store goes before the client it refers to. Keep that order when adding members.
struct Pages {
    // Being the first member, this creates the QGuiApplication before the engine and the window
    // below are constructed; a QQuickWindow cannot exist without one.
    struct Application {
        Application() { application(); }
    } app;
    localbackend::LocalBackend backend;
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<Feedback360Store> store;
    SelectionBinding selection;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;

    // The backend has to listen before its address is read into the options. The window is shown
    // here, once, so that its exposure is not part of a page's measured time.
    Pages() {
        backend.listen();
        BackendOptions options;
        options.url = backend.url();
        options.anonKey = backend.anonKey();
        options.keychainService = QStringLiteral("Tessarine.Bench.Feedback360");
        client = std::make_unique<BackendClient>(options);
        store = std::make_unique<Feedback360Store>(*client);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        bench::showExposed(window, QSize(1200, 780));
    }
    // Replaces the faults set so far with one reply to reads of the cycle list, so call it before
    // load().
    void answer(const QJsonValue& rows) {
        backend.clearFaults();
        backend.addFault(Fault("GET", "/rest/v1/feedback_360_cycles", Fault::Kind::Respond,
                               Response::json(200, rows), 0, -1));
    }
    // Drives the event loop until the store has finished loading. The task is held in a local so
    // that it outlives the wait, and WaitForMoreEvents sleeps between events instead of spinning.
    void load() {
        QEventLoop loop;
        auto task = store->fetchCycles();
        while (store->isLoading())
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    // Creates a page from the QML resources and puts it in the window at full size. The store and
    // selection go in as initial properties, so bindings see them from their first evaluation;
    // properties set after creation would first be evaluated without them.
    void open(const QString& file, QVariantMap properties = {}) {
        properties.insert("feedback360Store", QVariant::fromValue(store.get()));
        properties.insert("selection", QVariant::fromValue(&selection));
        QQmlComponent component(&engine, QUrl("qrc:/qt/qml/Tessarine/feedback360/qml/" + file));
        // The unique_ptr owns the item. The parent item set below is only its visual parent and
        // does not delete it.
        view.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
        if (!view)
            qFatal("%s", qPrintable(component.errorString()));
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
    }
    // Waits for a frame without the page, so the next opening starts from an empty window and does
    // not count the removal of the last page.
    void close() {
        view.reset();
        bench::untilFrame(window);
    }
};

// Times open() up to the frame that shows the page, once per iteration, with closing left out of
// the time. The open callable must leave its page in p.view, since close() removes it from there.
template <typename Open>
void toFirstFrame(benchmark::State& state, Pages& p, Open&& open) {
    open();  // the components compiled once, as at the first route
    bench::untilFrame(p.window);
    p.close();
    std::vector<double> samples;
    for (auto _ : state) {
        const double ms = bench::toFrame(p.window, open);
        samples.push_back(ms);
        // The library takes seconds while the sample is in milliseconds: 25 ms is passed as 0.025.
        state.SetIterationTime(ms / 1e3);
        p.close();
    }
    // The samples are kept because the library itself reports a mean over the iterations, which
    // hides the spread.
    bench::percentiles(state, samples);
}

// The store is loaded before the timing, so the figure covers building and drawing the page, not
// the first fetch. Each of the 20 cycles has 10 participants.
void BM_ListPageToFirstFrame(benchmark::State& state) {
    bench::holdToTwoCores();
    Pages p;
    QJsonArray rows;
    for (int c = 0; c < 20; ++c)
        rows.append(cycleRow(QUuid::createUuid().toString(QUuid::WithoutBraces), 10));
    p.answer(rows);
    p.load();
    toFirstFrame(state, p, [&] { p.open("Feedback360ListView.qml"); });
}
BENCHMARK(BM_ListPageToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The first load takes an array of cycles, while the page's refresh of one cycle takes a bare
// object; that is why the reply is set twice in different shapes.
void BM_CyclePageOf500ToFirstFrame(benchmark::State& state) {
    bench::holdToTwoCores();
    Pages p;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    p.answer(QJsonArray{cycleRow(id, 500)});
    p.load();
    // The page's own refresh on appearing answers with the same cycle.
    p.backend.addFault(Fault("GET", "/rest/v1/feedback_360_cycles", Fault::Kind::Respond,
                             Response::json(200, cycleRow(id, 500)), 0, -1));
    toFirstFrame(state, p, [&] { p.open("Feedback360DetailView.qml", {{"cycleId", id}}); });
}
BENCHMARK(BM_CyclePageOf500ToFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// Opens the page once and keeps it open, then changes participant 0 in each iteration. Besides the
// time, it counts what the list model tells its view, so a change that redraws far more than one
// row shows in the counters even when the time hardly moves.
void BM_OneParticipantChange(benchmark::State& state) {
    bench::holdToTwoCores();
    Pages p;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    p.answer(QJsonArray{cycleRow(id, 500)});
    p.load();
    p.open("Feedback360DetailView.qml", {{"cycleId", id}});
    bench::untilFrame(p.window);
    // What the participant list is told to redraw: the rows of its changes, and whole resets.
    auto* cycle = p.view->findChild<Feedback360CycleModel*>();
    // The model is looked up by type among the page's child objects. Without it nothing could be
    // counted, so the run aborts.
    if (!cycle)
        qFatal("the cycle page holds no cycle model");
    Feedback360ParticipantsModel* list = cycle->participants();
    // The long list fills in after the first frame; the changes are timed on the whole list.
    while (list->count() < list->total())
        bench::untilFrame(p.window);
    // One more frame lets the last rows be drawn before the counters are connected, so the filling
    // of the list is not counted as a change.
    bench::untilFrame(p.window);
    qint64 rowsChanged = 0, resets = 0;
    QObject::connect(list, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         // Both ends of the range are included, so a change from row 0 to row 0
                         // counts as 1.
                         rowsChanged += to.row() - from.row() + 1;
                     });
    QObject::connect(list, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int from, int to) { rowsChanged += to - from + 1; });
    QObject::connect(list, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int from, int to) { rowsChanged += to - from + 1; });
    QObject::connect(list, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // A layout change makes a view reconsider all its rows, so it is counted with the resets.
    QObject::connect(list, &QAbstractItemModel::layoutChanged, [&] { ++resets; });
    std::vector<double> samples;
    bool submitted = false;
    for (auto _ : state) {
        // The loaded page shows invited, so the first iteration sends submitted, the second
        // invited again, and so on. Each reply thus differs from the one before; the wait below
        // ends only when the store signals a change.
        submitted = !submitted;
        p.backend.clearFaults();
        p.backend.addFault(Fault(
            "GET", "/rest/v1/feedback_360_cycles", Fault::Kind::Respond,
            Response::json(200, cycleRow(id, 500, submitted ? "submitted" : "invited")), 0, -1));
        // The reply is fetched first; the time counted is from the store's change to the frame.
        QEventLoop loop;
        bool changed = false;
        // Connected before the fetch starts, so the signal cannot be missed.
        auto connection = QObject::connect(p.store.get(), &Feedback360Store::cycleChanged,
                                           [&] { changed = true; });
        QElapsedTimer t;
        auto task = p.store->fetchCycle(QUuid::fromString(id));
        while (!changed)
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        // The loop leaves once cycleChanged has been delivered, so the request and the parsing of
        // its reply are already over when the clock starts.
        t.start();
        bench::untilFrame(p.window);
        const double ms = t.nsecsElapsed() / 1e6;
        // The lambda refers to this iteration's changed flag, so it must be disconnected before
        // the flag goes out of scope.
        QObject::disconnect(connection);
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    bench::percentiles(state, samples);
    // One participant's change should redraw its one row: 1 and 0.
    state.counters["rows_redrawn_per_change"] = double(rowsChanged) / double(state.iterations());
    state.counters["list_resets"] = double(resets);
}
BENCHMARK(BM_OneParticipantChange)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
