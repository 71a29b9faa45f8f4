// The live brief's request for a 3-hour meeting of 6,000 finished lines: its transcript text,
// fingerprint and JSON body, beside python3's json.dumps of the same object (only its call
// timed, by the script itself), paired in one run; and the same request built as a Qt JSON
// object and written by Qt, as it was sent before.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>

#include "PairedRuns.h"
#include "app/AppState.h"
#include "app/LiveRecordingForPage.h"
#include "livemeeting/LiveBriefModel.h"

using namespace tessarine;

namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_live_brief";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

QList<LiveTranscriptLine> meeting() {
    QList<LiveTranscriptLine> lines;
    for (int i = 0; i < 6000; ++i) {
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

constexpr char dumpsScript[] = R"py(import json, sys, time
body = json.loads(sys.stdin.read())
best = []
for _ in range(5):
    start = time.perf_counter()
    json.dumps(body, ensure_ascii=False, separators=(",", ":"))
    best.append(time.perf_counter() - start)
best.sort()
print(best[2])
)py";

// Ours: the fingerprint, the request (its transcript text) and its body, written as the model
// sends it, or (`viaQtObject`) built as a QJsonObject and written by Qt, the way it was sent
// before.
void requestBesidePythonDumps(benchmark::State& state, bool viaQtObject) {
    application();
    AppState app;
    app.setRecordingStartTime(QDateTime::currentDateTime().addSecs(-3 * 3600));
    app.setLiveTranscript(meeting());
    LiveRecordingForPage recording(app);
    LiveBriefModel model;
    const QByteArray body = model.makeRequest(recording)->encoded();
    bool failed = false;
    const auto python = [&]() -> double {
        QProcess process;
        process.start(QStringLiteral("python3"),
                      {QStringLiteral("-c"), QString::fromLatin1(dumpsScript)});
        process.write(body);
        process.closeWriteChannel();
        process.waitForFinished(-1);
        bool ok = false;
        const double seconds = process.readAllStandardOutput().trimmed().toDouble(&ok);
        if (!ok || process.exitCode() != 0)
            failed = true;
        return ok ? seconds : 1;
    };
    qint64 bytes = 0;
    bench::runPaired(
        state,
        [&] {
            benchmark::DoNotOptimize(TranscriptFingerprint::of(app.liveTranscript()));
            const QByteArray written = viaQtObject
                                           ? QJsonDocument(model.makeRequest(recording)->toJson())
                                                 .toJson(QJsonDocument::Compact)
                                           : model.makeRequest(recording)->encoded();
            bytes = written.size();
            benchmark::DoNotOptimize(written.constData());
        },
        python);
    state.counters["body_bytes"] = double(bytes);
    if (failed)
        state.SkipWithError("python3 did not run json.dumps");
}
void BM_RequestBesidePythonDumps(benchmark::State& state) {
    requestBesidePythonDumps(state, false);
}
void BM_QtObjectRequestBesidePythonDumps(benchmark::State& state) {
    requestBesidePythonDumps(state, true);
}
BENCHMARK(BM_RequestBesidePythonDumps)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtObjectRequestBesidePythonDumps)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
