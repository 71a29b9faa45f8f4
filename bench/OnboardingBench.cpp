#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "GeneratedArchive.h"
#include "OffscreenFrames.h"
#include "onboarding/CoachingOnboardingViewModel.h"

using namespace tessarine;

// The coaching set-up screen drawn offscreen by the software renderer (run it with
// taskset -c 0,1): from building the screen to its first frame, and from a step's operation to
// the frame that shows the next step. No backend is configured, so the research fails at once
// and the steps cycle through context, waiting and goal.
namespace {

QGuiApplication& application() {
    return benchdata::offscreenApplication("bench_onboarding");
}

struct SetUpWindow {
    // The application comes before the engine.
    struct Application {
        Application() { application(); }
    } app;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;

    SetUpWindow() {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        bench::showExposed(window, QSize(1200, 780));
    }
    void open() {
        QQmlComponent component(
            &engine, QUrl(QStringLiteral(
                         "qrc:/qt/qml/Tessarine/onboarding/qml/CoachingOnboardingView.qml")));
        view.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!view)
            qFatal("%s", qPrintable(component.errorString()));
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
    }
    CoachingOnboardingViewModel* model() const {
        return qvariant_cast<CoachingOnboardingViewModel*>(view->property("model"));
    }
    double untilFrame() { return bench::untilFrame(window); }
};

void BM_OpenToFirstFrame(benchmark::State& state) {
    SetUpWindow w;
    w.open();  // the components compiled once, as at the first route
    w.untilFrame();
    w.view.reset();
    w.untilFrame();
    std::vector<double> samples;
    for (auto _ : state) {
        const double ms = bench::toFrame(w.window, [&] { w.open(); });
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        w.view.reset();
        w.untilFrame();
    }
    bench::percentiles(state, samples);
}
BENCHMARK(BM_OpenToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_StepChange(benchmark::State& state) {
    SetUpWindow w;
    w.open();
    w.untilFrame();
    CoachingOnboardingViewModel* m = w.model();
    m->setLinkedinURL(QStringLiteral("linkedin.com/in/ada"));
    m->submitLinkedIn();
    w.untilFrame();
    m->selectPathById(QStringLiteral("manager"));
    m->setContextAnswer(QStringLiteral("Two reports are struggling"));
    while (m->researchStatus() == OnboardingResearchStatus::running)
        QCoreApplication::processEvents();
    w.untilFrame();
    int phase = 0;
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        switch (phase++ % 3) {
            case 0:
                m->submitContext();
                break;  // context → waiting (the research failed)
            case 1:
                m->skipResearch();
                break;  // waiting → goal
            default:
                m->goBack();
                break;  // goal → context
        }
        w.untilFrame();
        const double ms = t.nsecsElapsed() / 1e6;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    bench::percentiles(state, samples);
}
BENCHMARK(BM_StepChange)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(60);

}  // namespace
