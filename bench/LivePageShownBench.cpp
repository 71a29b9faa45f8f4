// The recording page shown from another page of the real main window, to its first frame
// (offscreen, the software renderer, held to two cores): when a recording starts from the
// meetings list (the page is made then; also over 6,000 lines already, as when the window is
// made again mid-meeting), and when the user comes back to a 3-hour recording
// of 6,000 live lines from that list (the page was kept), with its transcript card closed and
// open; beside the same window drawn again with nothing changed.

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>
#include <vector>

#include "GeneratedArchive.h"
#include "LoopbackSignIn.h"
#include "OffscreenFrames.h"
#include "RestStore.h"
#include "app/AppState.h"
#include "app/MainWindowServices.h"
#include "foundation/Json.h"
#include "livemeeting/RecordingSessionModel.h"
#include "mainwindow/MainViewModel.h"
#include "shared/SidebarSelection.h"

Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;

namespace {

QList<LiveTranscriptLine> meeting(int count) {
    QList<LiveTranscriptLine> lines;
    for (int i = 0; i < count; ++i) {
        const auto side = i % 3 ? TranscriptSegment::Speaker::Them : TranscriptSegment::Speaker::Me;
        lines.append(
            {QString::number(i), side,
             QStringLiteral("Line %1: so we moved the cut-over to July, and the budget \"stays\" — "
                            "right? 👍 Let's check the numbers again next week.")
                 .arg(i),
             i * 1.8, false, 1.8});
    }
    return lines;
}

struct MainWindow {
    benchsupport::SignedInLoopback loopback;
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindowServices> services;
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> view;
    QQuickWindow window;

    MainWindow() {
        // A list worth drawing: 300 meetings of the signed-in user.
        const QString user =
            loopback.client->auth().currentUserId()->toString(QUuid::WithoutBraces);
        const QString now = json::formatIso8601(QDateTime::currentDateTimeUtc());
        QRandomGenerator rng(11);
        for (int i = 0; i < 300; ++i) {
            loopback.backend.tables().insertRow(QStringLiteral("meetings"),
                                                {{"id", json::uuidString(QUuid::createUuid())},
                                                 {"user_id", user},
                                                 {"title", benchdata::sentence(rng, 5)},
                                                 {"transcript", benchdata::sentence(rng, 80)},
                                                 {"notes", ""},
                                                 {"summary", benchdata::sentence(rng, 30)},
                                                 {"duration", 1800 + i},
                                                 {"source", "mac"},
                                                 {"created_at", now},
                                                 {"updated_at", now}});
        }
        AppState::Dependencies dependencies{loopback.client.get()};
        dependencies.demoContent = false;
        state = std::make_unique<AppState>(dependencies);
        services = std::make_unique<MainWindowServices>(*state, nullptr, loopback.client.get());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.setIncubationController(window.incubationController());
    }
    ~MainWindow() { view.reset(); }
    bool open() {
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/mainwindow/qml/MainView.qml")));
        view.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("environment"), services->environment()}})));
        if (!view)
            return false;
        view->setParentItem(window.contentItem());
        view->setSize(QSizeF(1280, 820));
        bench::showExposed(window, QSize(1280, 820));
        select(SidebarSelection::meetings());
        QElapsedTimer wait;
        wait.start();
        while (!item("meetingRow_0") && wait.elapsed() < 10000)
            QCoreApplication::processEvents();
        settle();
        return item("meetingRow_0") != nullptr;
    }
    // Until the window has drawn every change made so far, and the pages it let go are gone (as
    // the application's event loop deletes them; serving events by hand does not).
    void settle() {
        for (int i = 0; i < 3; ++i)
            bench::untilFrame(window);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    MainViewModel* model() const { return view->property("model").value<MainViewModel*>(); }
    void select(const SidebarSelection& selection) { model()->selection()->assign(selection); }
    // Found among the drawn items too: list rows are made by delegates.
    QQuickItem* item(const char* name) const {
        std::vector<QQuickItem*> left{view.get()};
        while (!left.empty()) {
            QQuickItem* item = left.back();
            left.pop_back();
            if (item->objectName() == QLatin1String(name))
                return item;
            for (QQuickItem* child : item->childItems())
                left.push_back(child);
        }
        return nullptr;
    }
};

MainWindow* window() {
    bench::holdToTwoCores();
    bench::frameWithoutIdleWait();
    benchdata::offscreenApplication("bench_live_page_shown");
    static MainWindow* w = [] {
        auto* made = new MainWindow;
        if (!made->open()) {
            delete made;
            return static_cast<MainWindow*>(nullptr);
        }
        return made;
    }();
    return w;
}

// The meetings list shown again, its rows drawn.
void untilListed(MainWindow& w) {
    QElapsedTimer wait;
    wait.start();
    while (!w.item("meetingRow_0") && wait.elapsed() < 10000)
        QCoreApplication::processEvents();
    w.settle();
}

// The item drawn at its full size, and the meetings list gone.
bool shows(const MainWindow& w, const char* name) {
    QQuickItem* item = w.item(name);
    return item && item->isVisible() && item->width() > 900 && !w.item("meetingRow_0");
}

// A recording starting while the meetings list is shown: the recording page is made and drawn.
// With `lines`, the page is made over a transcript already that long (the window made again
// in the middle of a 3-hour meeting).
void madeFromTheList(benchmark::State& state, int lines) {
    MainWindow* shown = window();
    if (!shown)
        return state.SkipWithError("the main window did not load");
    MainWindow& w = *shown;
    std::vector<double> ms;
    for (auto _ : state) {
        w.state->setLiveTranscript(meeting(lines));
        w.select(SidebarSelection::meetings());
        untilListed(w);
        w.state->setRecordingStartTime(QDateTime::currentDateTime().addSecs(-qint64(lines * 1.8)));
        const double t = bench::toFrame(w.window, [&] { w.state->setRecording(true); });
        if (!shows(w, "liveRecordingPage"))
            return state.SkipWithError("no recording page");
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
        w.state->setRecording(false);
    }
    w.state->setLiveTranscript({});
    bench::percentiles(state, ms);
}
void BM_ShownAtRecordingStart(benchmark::State& state) {
    madeFromTheList(state, 0);
}
void BM_MadeOverSixThousandLines(benchmark::State& state) {
    madeFromTheList(state, 6000);
}
BENCHMARK(BM_ShownAtRecordingStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_MadeOverSixThousandLines)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// Back to a running 3-hour recording from the meetings list: the page was kept, the list goes.
void comeBack(benchmark::State& state, bool transcriptOpen) {
    MainWindow* shown = window();
    if (!shown)
        return state.SkipWithError("the main window did not load");
    MainWindow& w = *shown;
    w.state->setRecordingStartTime(QDateTime::currentDateTime().addSecs(-3 * 3600));
    w.state->setRecording(true);
    w.state->setLiveTranscript(meeting(6000));
    w.settle();
    QQuickItem* page = w.item("liveRecordingPage");
    if (!page)
        return state.SkipWithError("no recording page");
    auto* session = page->property("session").value<RecordingSessionModel*>();
    if (session && (session->cardName() == u"transcript") != transcriptOpen)
        session->toggleTranscript();
    w.settle();
    std::vector<double> ms;
    for (auto _ : state) {
        w.select(SidebarSelection::meetings());
        untilListed(w);
        const double t = bench::toFrame(w.window, [&] { w.select(SidebarSelection::recording()); });
        if (w.item("liveRecordingPage") != page || !shows(w, "liveRecordingPage"))
            return state.SkipWithError("the page was not kept");
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
    }
    if (session && session->cardName() == u"transcript")
        session->toggleTranscript();
    w.state->setRecording(false);
    bench::percentiles(state, ms);
}
void BM_ShownAgainTranscriptClosed(benchmark::State& state) {
    comeBack(state, false);
}
void BM_ShownAgainTranscriptOpen(benchmark::State& state) {
    comeBack(state, true);
}
BENCHMARK(BM_ShownAgainTranscriptClosed)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_ShownAgainTranscriptOpen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The same window drawn again with nothing changed: the software renderer's own share.
void BM_UnchangedFrame(benchmark::State& state) {
    MainWindow* shown = window();
    if (!shown)
        return state.SkipWithError("the main window did not load");
    MainWindow& w = *shown;
    std::vector<double> ms;
    for (auto _ : state) {
        const double t = bench::toFrame(w.window, [] {});
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
    }
    bench::percentiles(state, ms);
}
BENCHMARK(BM_UnchangedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
