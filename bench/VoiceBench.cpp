// The voice measurement's inner loops on an hour of speech-like sound at 16 kHz: the 10 ms levels
// beside numpy's cumulative-sum version of the same formula (numpy times its own loop), and the
// YIN contour of the whole hour on one and on two threads of the pool (the scaling figure is
// the ratio of the two rows). The whole-process comparisons with ffmpeg and aubiopitch use
// voice_measure_run (see its header). The hour is written once by `voice_measure_run fixtures`
// into the temporary folder's tessarine-bench/voice.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThreadPool>

#include "PairedRuns.h"
#include "voice/VoiceFeatureExtractor.h"
#include "voice/YinPitchTracker.h"

using namespace tessarine;

namespace {

QString folder() {
    return QDir::temp().filePath(QStringLiteral("tessarine-bench/voice"));
}

const std::vector<float>& hourOfSpeech() {
    static const std::vector<float> samples = [] {
        QProcess::execute(QStringLiteral(VOICE_MEASURE_RUN),
                          {QStringLiteral("fixtures"), folder()});
        QFile raw(QDir(folder()).filePath(QStringLiteral("speech-16k.f32")));
        std::vector<float> out;
        if (!raw.open(QIODevice::ReadOnly))
            return out;
        out.resize(std::size_t(raw.size() / 4));
        raw.read(reinterpret_cast<char*>(out.data()), qint64(out.size() * 4));
        return out;
    }();
    return samples;
}

// numpy's levels of the same samples; the seconds its own loop took, or a negative value.
double numpyLevels() {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VOICE_REFERENCE_SCRIPT), QStringLiteral("levels"),
                  QDir(folder()).filePath(QStringLiteral("speech-16k.f32"))});
    if (!python.waitForFinished(600000) || python.exitCode() != 0)
        return -1;
    return python.readAllStandardOutput().trimmed().toDouble();
}

void BM_Levels(benchmark::State& state) {
    const std::vector<float>& samples = hourOfSpeech();
    if (samples.empty() || numpyLevels() < 0) {
        state.SkipWithError("the hour of speech or numpy is missing");
        return;
    }
    bench::runPaired(
        state, [&] { benchmark::DoNotOptimize(VoiceFeatureExtractor::frameLevels(samples)); },
        [] { return numpyLevels(); });
}
BENCHMARK(BM_Levels)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The pitch of the whole hour with the pool allowed `threads` threads, the caller included.
void BM_Pitch(benchmark::State& state) {
    const std::vector<float>& samples = hourOfSpeech();
    if (samples.empty()) {
        state.SkipWithError("the hour of speech is missing");
        return;
    }
    const std::vector<double> levels = VoiceFeatureExtractor::frameLevels(samples);
    QThreadPool* pool = QThreadPool::globalInstance();
    const int saved = pool->maxThreadCount();
    pool->setMaxThreadCount(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(YinPitchTracker::track(samples, levels, {}));
    pool->setMaxThreadCount(saved);
    state.counters["frames"] = double(levels.size());
}
BENCHMARK(BM_Pitch)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
