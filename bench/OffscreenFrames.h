#pragma once

// Frames of an offscreen window for the benchmarks that draw pages: waiting for one, and the
// spread of their times.

#include <benchmark/benchmark.h>

#include <sched.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickWindow>

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

// Without a display to pace it, Qt holds every requested frame back by an idle time (5 ms by
// default, QT_QPA_UPDATE_IDLE_TIME): a change timed to its frame would read that wait, the same
// for every change, in place of the work. Called before the application object exists; an idle
// time set from outside stays.
inline void frameWithoutIdleWait() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
}

// Holds the process to two of the cores it may use, as on a two-core machine.
inline void holdToTwoCores() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    }
    sched_setaffinity(0, sizeof two, &two);
}

// Shows the window at `size` and serves the event loop until it is exposed (5 s at most).
inline void showExposed(QQuickWindow& window, QSize size) {
    window.resize(size);
    window.show();
    QElapsedTimer wait;
    wait.start();
    while (!window.isExposed() && wait.elapsed() < 5000)
        QCoreApplication::processEvents();
}

// Serves the event loop until the window has drawn a frame (10 s at most); its time in
// milliseconds.
inline double untilFrame(QQuickWindow& window) {
    bool swapped = false;
    const auto connection =
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { swapped = true; });
    QElapsedTimer t;
    t.start();
    window.update();
    while (!swapped && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(connection);
    return t.nsecsElapsed() / 1e6;
}

// The milliseconds from the start of `change` (building a view, setting a value) to the frame
// that shows it.
template <typename Change>
double toFrame(QQuickWindow& window, Change&& change) {
    QElapsedTimer t;
    t.start();
    change();
    untilFrame(window);
    return t.nsecsElapsed() / 1e6;
}

// The median, the 95th percentile and the largest of `samples` (milliseconds) as counters.
inline void percentiles(benchmark::State& state, std::vector<double> samples) {
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p95_ms"] = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
    state.counters["max_ms"] = samples.back();
}

}  // namespace bench
