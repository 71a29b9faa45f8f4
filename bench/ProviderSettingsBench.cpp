// The provider section of the Models & AI page, drawn offscreen by the software renderer (run it
// held to two cores: taskset -c 0,1): opening the section to its first frame, one character typed
// into the key field, and the readiness of the seven providers that every redraw asks.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <memory>
#include <vector>

#include "GeneratedArchive.h"
#include "OffscreenFrames.h"
#include "design/BrandFonts.h"
#include "design/Icons.h"
#include "foundation/BYOKSettings.h"
#include "foundation/Paths.h"
#include "localai/BYOKSettingsModel.h"

Q_IMPORT_QML_PLUGIN(TessarinePlugin)

using namespace tessarine;

namespace {

struct Fixture {
    QTemporaryDir root;
    Fixture() {
        benchdata::offscreenApplication("bench_provider_settings");
        Paths::setDataRootOverride(root.path() + QStringLiteral("/data"));
        Paths::setConfigDirOverride(root.path() + QStringLiteral("/config"));
        // As the process entry does before its first window.
        design::BrandFonts::registerFonts();
        design::Icons::registerFont();
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

// The section in a window of its own, as wide as the settings sheet shows it.
struct SectionWindow {
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> section;

    SectionWindow() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // By the time a person opens the settings, the window's own pages have brought the
        // layouts and control templates into its engine: not part of this section's figures.
        QQmlComponent templates(&engine);
        templates.setData(
            "import QtQuick\nimport QtQuick.Layouts\nimport QtQuick.Templates as T\n"
            "ColumnLayout { T.TextField {} T.AbstractButton {} GridLayout {} }",
            {});
        delete templates.create();
        bench::showExposed(window, QSize(640, 560));
    }
    void open() {
        QQmlComponent component(
            &engine,
            QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/localai/qml/BYOKSettingsSection.qml")));
        section.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!section)
            qFatal("%s", qPrintable(component.errorString()));
        section->setParentItem(window.contentItem());
        section->setPosition({28, 24});
        section->setWidth(584);
    }
    double untilFrame() { return bench::untilFrame(window); }
    QQuickItem* find(const QString& name) const {
        std::vector<QQuickItem*> items{section.get()};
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
    BYOKSettingsModel* model() const {
        return section->property("model").value<BYOKSettingsModel*>();
    }
};

using bench::percentiles;

// From making the section to its first frame; the first one of the engine (which also loads the
// section's types) is reported apart as "cold_ms".
void BM_SectionFirstFrame(benchmark::State& state) {
    fixture();
    BYOKSettings::setProvider(BYOKProvider::Anthropic);
    SectionWindow window;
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
        window.section.reset();
        window.untilFrame();
    }
    state.counters["cold_ms"] = samples.front();
    percentiles(state, samples);
}
BENCHMARK(BM_SectionFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

// One character typed into the masked key field: the key event through the field, the stored
// text, the section's redraw with the seven tiles' readiness and its bindings (the figure); the
// frame that then shows it is reported apart as "to_frame_median_ms".
void BM_KeyFieldKeystroke(benchmark::State& state) {
    fixture();
    BYOKSettings::setProvider(BYOKProvider::Anthropic);
    SectionWindow window;
    window.open();
    window.untilFrame();
    QQuickItem* field = window.find(QStringLiteral("keyField"));
    field->forceActiveFocus();
    window.untilFrame();
    std::vector<double> handled, frames;
    int typed = 0;
    for (auto _ : state) {
        // A long field is another test: start again every 40 characters, untimed.
        if (++typed % 40 == 0) {
            window.model()->setKeyInput({});
            window.untilFrame();
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_K, Qt::NoModifier, QStringLiteral("k"));
        QElapsedTimer t;
        t.start();
        QCoreApplication::sendEvent(&window.window, &press);
        QCoreApplication::sendEvent(&window.window, &release);
        const double ms = t.nsecsElapsed() / 1e6;
        handled.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        window.untilFrame();
        frames.push_back(t.nsecsElapsed() / 1e6);
    }
    if (window.model()->keyInput().isEmpty())
        state.SkipWithError("the keystrokes did not reach the field");
    percentiles(state, handled);
    std::sort(frames.begin(), frames.end());
    state.counters["to_frame_median_ms"] = frames[frames.size() / 2];
}
BENCHMARK(BM_KeyFieldKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

// What every redraw asks of the settings, the key store's record and the coding-agent locator.
void BM_SevenTilesReadiness(benchmark::State& state) {
    fixture();
    BYOKSettings::setCustomServerURL(QStringLiteral("http://localhost:11434/v1"));
    for (auto _ : state)
        benchmark::DoNotOptimize(BYOKSettingsModel::readinessOfAll());
}
BENCHMARK(BM_SevenTilesReadiness)->Unit(benchmark::kMicrosecond);

}  // namespace
