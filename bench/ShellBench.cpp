#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/AppState.h"
#include "foundation/Paths.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "meetings/MeetingStore.h"
#include "recording/RecordingManager.h"
#include "shared/Summarizer.h"
#include "shared/TranscriptionService.h"

using namespace tessarine;

namespace {

// Two hours of speech at 150 words a minute, with a pause now and then and the last few words
// still tentative, as a side's live output stands near the end of a long meeting.
LiveTranscriptionOutput twoHoursOfWords(double phase) {
    LiveTranscriptionOutput output;
    const int words = 2 * 60 * 150;
    double t = phase;
    for (int i = 0; i < words; ++i) {
        output.wordSegments.append({QStringLiteral("word%1").arg(i % 997), t, 0.3, i >= words - 8});
        t += (i % 23 == 22) ? 2.0 : 0.4;
    }
    return output;
}

struct StateUnderTest {
    QTemporaryDir dir;
    std::unique_ptr<AppState> state;
    StateUnderTest() {
        // The state's stores expect an application object, as in the running program.
        static int argc = 1;
        static char name[] = "bench_shell";
        static char* argv[] = {name, nullptr};
        static QCoreApplication* app =
            QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
        (void)app;
        Paths::setDataRootOverride(dir.path());
        state = std::make_unique<AppState>();
    }
    ~StateUnderTest() {
        state.reset();
        Paths::setDataRootOverride({});
    }
};

// One live update of one side while both sides hold two hours of words: the side's lines are
// rebuilt and the list model changes only the rows that differ (here the tentative tail).
void BM_LiveTranscriptUpdate(benchmark::State& bench) {
    StateUnderTest s;
    RecordingManager& recorder = s.state->recordingManager();
    const LiveTranscriptionOutput mic = twoHoursOfWords(0);
    LiveTranscriptionOutput system = twoHoursOfWords(0.2);
    recorder.onLiveTranscriptUpdate(TranscriptSegment::Speaker::Me, mic, 0);
    recorder.onLiveTranscriptUpdate(TranscriptSegment::Speaker::Them, system, 1.5);
    int n = 0;
    for (auto _ : bench) {
        // The recogniser revises its last word, as it does between two results.
        system.wordSegments.last().text = QStringLiteral("revised%1").arg(++n & 7);
        recorder.onLiveTranscriptUpdate(TranscriptSegment::Speaker::Them, system, 1.5);
    }
    bench.counters["lines"] = double(s.state->liveTranscript().size());
}
BENCHMARK(BM_LiveTranscriptUpdate)->Unit(benchmark::kMillisecond);

// A delta of a streaming summary appended to a summary already 20,000 characters long.
void BM_SummaryDeltaAppend(benchmark::State& bench) {
    StateUnderTest s;
    const QUuid id = QUuid::createUuid();
    s.state->meetingStore().setStreamingSummary(id, QString(20000, u'x'));
    const SummaryStreamEvent delta =
        SummaryStreamEvent::delta(QStringLiteral(" and then the next point"));
    for (auto _ : bench)
        s.state->pipeline().applySummaryStreamEvent(delta, id);
    bench.counters["chars"] = double(s.state->meetingStore().streamingSummaries().value(id).size());
}
BENCHMARK(BM_SummaryDeltaAppend)->Unit(benchmark::kMicrosecond);

}  // namespace
