#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "foundation/Paths.h"
#include "platform/CrashReporter.h"

using namespace tessarine;

namespace {

// The recording path adds a breadcrumb at every stage, on the thread doing the work, and each
// one also refreshes the copy a crash would write; keep that cheap with a full ring of 100.
void BM_CrashReporterBreadcrumb(benchmark::State& state) {
    QTemporaryDir dir;
    Paths::setDataRootOverride(dir.path());
    CrashReporter::start({});
    const CrashReporter::Breadcrumb crumb{CrashReporter::Level::Info,
                                          "recording.audio",
                                          "debug",
                                          "start_engine_running",
                                          {{"device", "default"}, {"try", 1}}};
    for (int i = 0; i < 100; ++i)
        CrashReporter::addBreadcrumb(crumb);
    for (auto _ : state)
        CrashReporter::addBreadcrumb(crumb);
    CrashReporter::close();
    Paths::setDataRootOverride({});
}
BENCHMARK(BM_CrashReporterBreadcrumb);

// An error report with its context and a full ring of breadcrumbs, written to the log file.
void BM_CrashReporterCaptureMessage(benchmark::State& state) {
    QTemporaryDir dir;
    Paths::setDataRootOverride(dir.path());
    CrashReporter::start({});
    for (int i = 0; i < 100; ++i) {
        CrashReporter::addBreadcrumb(
            {CrashReporter::Level::Info, "recording.audio", "debug", "stage", {{"i", i}}});
    }
    const QVariantMap context{{"source", "manual"}, {"status", "Starting…"}, {"is_starting", true}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(CrashReporter::captureMessage(
            "startRecording returned without starting", "recording_start", context));
    }
    CrashReporter::close();
    Paths::setDataRootOverride({});
}
BENCHMARK(BM_CrashReporterCaptureMessage);

}  // namespace
