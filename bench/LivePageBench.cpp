// The recording page on the GUI thread with a 3-hour live transcript of 6,000 lines: a keystroke
// in the transcript search, one new line, and a keystroke in the notes, each timed from the
// change to the frame that shows it (offscreen, the software renderer: the frame is drawn on
// the GUI thread too); and the frames while lines arrive at 10 a second. Frames come when asked,
// without Qt's idle wait (OffscreenFrames.h).

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <memory>
#include <vector>

#include "GeneratedArchive.h"
#include "OffscreenFrames.h"
#include "app/AppState.h"
#include "app/LiveRecordingForPage.h"
#include "livemeeting/RecordingSessionModel.h"

Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;

namespace {

QGuiApplication& application() {
    bench::frameWithoutIdleWait();
    return benchdata::offscreenApplication("bench_live_page");
}

LiveTranscriptLine line(int i) {
    const auto side = i % 3 ? TranscriptSegment::Speaker::Them : TranscriptSegment::Speaker::Me;
    return {QString::number(i),
            side,
            QStringLiteral(
                "Line %1: so we moved the cut-over to July, and the budget \"stays\" — right? 👍 "
                "Let's check the numbers again next week.")
                .arg(i),
            i * 1.8,
            false,
            1.8};
}

QList<LiveTranscriptLine> meeting(int count) {
    QList<LiveTranscriptLine> lines;
    for (int i = 0; i < count; ++i)
        lines.append(line(i));
    return lines;
}

// The page in a window of its own over a shared state that records.
struct Page {
    AppState state;
    LiveRecordingForPage recording{state};
    QQmlEngine engine;
    std::unique_ptr<QQuickItem> view;
    QQuickWindow window;
    bool swapped = false;
    int nextLine = 6000;  // after the meeting's own lines

    bool open() {
        application();
        state.setRecordingStartTime(QDateTime::currentDateTime().addSecs(-3 * 3600));
        state.setRecording(true);
        state.setLiveTranscript(meeting(6000));
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(
            &engine,
            QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/livemeeting/qml/RecordingSessionView.qml")));
        view.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("recording"), QVariant::fromValue<QObject*>(&recording)},
             {QStringLiteral("peopleStore"), QVariant::fromValue(state.peopleStorePointer())}})));
        if (!view)
            return false;
        engine.setIncubationController(window.incubationController());
        window.resize(1280, 820);
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] { swapped = true; });
        window.show();
        QElapsedTimer wait;
        wait.start();
        while (!window.isExposed() && wait.elapsed() < 5000)
            QCoreApplication::processEvents();
        settle();
        return true;
    }
    // Until the window has drawn every change made so far.
    void settle() {
        for (int i = 0; i < 3; ++i)
            frameAfter([] {});
    }
    // Milliseconds from the change to the frame after it.
    double frameAfter(const std::function<void()>& change) {
        swapped = false;
        QElapsedTimer clock;
        clock.start();
        change();
        window.update();
        while (!swapped && clock.elapsed() < 5000)
            QCoreApplication::processEvents();
        return double(clock.nsecsElapsed()) / 1e6;
    }
    // Milliseconds from one more transcript line to its frame.
    double frameAfterNewLine() {
        QList<LiveTranscriptLine> lines = state.liveTranscript();
        lines.append(line(nextLine++));
        return frameAfter([&] { state.setLiveTranscript(std::move(lines)); });
    }
    QQuickItem* item(const char* name) const {
        return view->findChild<QQuickItem*>(QLatin1String(name));
    }
    RecordingSessionModel* session() const {
        return view->property("session").value<RecordingSessionModel*>();
    }
};

void report(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["max_ms"] = ms.back();
}

void type(QQuickWindow& window, QChar c) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(&window, &press);
    QCoreApplication::sendEvent(&window, &release);
}

void BM_SearchKeystroke(benchmark::State& state) {
    application();
    Page page;
    if (!page.open())
        return state.SkipWithError("the page did not load");
    page.session()->toggleTranscript();
    page.settle();
    QQuickItem* field = page.item("transcriptSearchField");
    if (!field)
        return state.SkipWithError("no search field");
    field->forceActiveFocus();
    const QString word = QStringLiteral("budget");
    std::vector<double> ms;
    for (auto _ : state) {
        for (QChar c : word) {
            const double t = page.frameAfter([&] { type(page.window, c); });
            ms.push_back(t);
            state.SetIterationTime(t / 1000);
        }
        // Erased again, untimed, as the user would.
        for (qsizetype i = 0; i < word.size(); ++i)
            page.frameAfter([&] {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier);
                QCoreApplication::sendEvent(&page.window, &press);
                QCoreApplication::sendEvent(&page.window, &release);
            });
    }
    report(state, ms);
}
BENCHMARK(BM_SearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_NewLine(benchmark::State& state) {
    application();
    Page page;
    if (!page.open())
        return state.SkipWithError("the page did not load");
    page.session()->toggleTranscript();
    page.settle();
    std::vector<double> ms;
    for (auto _ : state) {
        const double t = page.frameAfterNewLine();
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
    }
    report(state, ms);
}
BENCHMARK(BM_NewLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

// Ten lines a second for three seconds, the card open: each line's time to its frame, the
// event loop idle in between as it is while the user watches.
void BM_FramesAtTenLinesASecond(benchmark::State& state) {
    application();
    Page page;
    if (!page.open())
        return state.SkipWithError("the page did not load");
    page.session()->toggleTranscript();
    page.settle();
    std::vector<double> frames;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 30; ++i) {
            frames.push_back(page.frameAfterNewLine());
            while (clock.elapsed() < (i + 1) * 100)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    report(state, frames);
}
BENCHMARK(BM_FramesAtTenLinesASecond)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same window drawn again with nothing changed: what every figure above holds of the
// software renderer's own frame.
void BM_UnchangedFrame(benchmark::State& state) {
    application();
    Page page;
    if (!page.open())
        return state.SkipWithError("the page did not load");
    page.session()->toggleTranscript();
    page.settle();
    std::vector<double> ms;
    for (auto _ : state) {
        const double t = page.frameAfter([] {});
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
    }
    report(state, ms);
}
BENCHMARK(BM_UnchangedFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_NotesKeystroke(benchmark::State& state) {
    application();
    Page page;
    if (!page.open())
        return state.SkipWithError("the page did not load");
    QQuickItem* notes = page.item("notesEditor");
    if (!notes)
        return state.SkipWithError("no notes editor");
    notes->forceActiveFocus();
    page.settle();
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const QChar c = QLatin1Char("ship it friday "[i++ % 15]);
        const double t = page.frameAfter([&] { type(page.window, c); });
        ms.push_back(t);
        state.SetIterationTime(t / 1000);
    }
    report(state, ms);
}
BENCHMARK(BM_NotesKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
