// The "Import transcript" sheet drawn offscreen by the software renderer (run it held to two
// cores: taskset -c 0,1): one character typed into a transcript of 1 MB that was pasted, timed
// from the key event to the model's new state on the GUI thread; the frame that then shows it is
// reported apart as "to_frame_median_ms".
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>
#include <vector>

#include "GeneratedArchive.h"
#include "OffscreenFrames.h"
#include "design/BrandFonts.h"
#include "design/Icons.h"
#include "foundation/Paths.h"
#include "mainwindow/ManualMeetingSheetModel.h"

Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;

namespace {

struct Fixture {
    QTemporaryDir root;
    Fixture() {
        benchdata::offscreenApplication("bench_manual_meeting_sheet");
        Paths::setDataRootOverride(root.path() + QStringLiteral("/data"));
        Paths::setConfigDirOverride(root.path() + QStringLiteral("/config"));
        design::BrandFonts::registerFonts();
        design::Icons::registerFont();
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

// A pasted call transcript: two speakers taking turns, about 1 MB of text.
QString pastedTranscript(qsizetype bytes) {
    const QStringList turns{
        QStringLiteral("Me: Thanks for making time today, I wanted to walk through the roadmap and "
                       "the budget."),
        QStringLiteral(
            "Them: Happy to. The second quarter looks tight, we moved two hires into July."),
        QStringLiteral("Me: That works if the migration lands first; otherwise we keep the "
                       "contractors longer."),
        QStringLiteral(
            "Them: Agreed. Let's check the numbers again on Friday with finance in the room."),
    };
    QString text;
    for (int i = 0; text.size() * 2 < bytes; ++i)
        text += turns[i % turns.size()] + u'\n';
    return text;
}

QQuickItem* findIn(QQuickItem* root, const QString& name) {
    std::vector<QQuickItem*> items{root};
    while (!items.empty()) {
        QQuickItem* item = items.back();
        items.pop_back();
        if (item->objectName() == name)
            return item;
        const QList<QQuickItem*> children = item->childItems();
        items.insert(items.end(), children.begin(), children.end());
    }
    qFatal("no item %s", qPrintable(name));
}

void BM_KeystrokeInPastedTranscript(benchmark::State& state) {
    fixture();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickWindow window;
    bench::showExposed(window, QSize(560, 620));
    QQmlComponent component(
        &engine,
        QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/mainwindow/qml/ManualMeetingSheet.qml")));
    // The keystroke never reaches the store or the shared state: the sheet stands on none.
    std::unique_ptr<QQuickItem> sheet(
        qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("archive"), QVariant::fromValue<QObject*>(nullptr)},
             {QStringLiteral("processing"), QVariant::fromValue<QObject*>(nullptr)}})));
    if (!sheet)
        qFatal("%s", qPrintable(component.errorString()));
    sheet->setParentItem(window.contentItem());
    sheet->setSize({560, 620});
    QQuickItem* editor = findIn(sheet.get(), QStringLiteral("manualTranscriptEditor"));
    editor->setProperty("text", pastedTranscript(1024 * 1024));
    editor->forceActiveFocus();
    // Typing goes on in the middle of the transcript, where the user scrolled to.
    editor->setProperty("cursorPosition", editor->property("length").toInt() / 2);
    bench::untilFrame(window);
    bench::untilFrame(window);
    auto* model = sheet->property("model").value<ManualMeetingSheetModel*>();
    const qsizetype before = model->transcript().size();

    std::vector<double> handled, frames;
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
        QElapsedTimer t;
        t.start();
        QCoreApplication::sendEvent(&window, &press);
        QCoreApplication::sendEvent(&window, &release);
        const double ms = t.nsecsElapsed() / 1e6;
        handled.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        bench::untilFrame(window);
        frames.push_back(t.nsecsElapsed() / 1e6);
    }
    if (model->transcript().size() != before + qsizetype(handled.size()))
        state.SkipWithError("the keystrokes did not reach the sheet's model");
    bench::percentiles(state, handled);
    std::sort(frames.begin(), frames.end());
    state.counters["to_frame_median_ms"] = frames[frames.size() / 2];
}
BENCHMARK(BM_KeystrokeInPastedTranscript)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(200);

}  // namespace
