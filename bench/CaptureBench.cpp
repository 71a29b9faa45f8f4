// The per-buffer path of the capture: what every 1024-frame buffer costs on the audio thread
// (level, gate, silence check, ring) and on the writer thread (ring to file).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/AudioRing.h"
#include "platform/WavFileWriter.h"
#include "recording/CaptureBuffers.h"
#include "recording/TrackFileWriter.h"
#include "shared/LiveSessions.h"
#include "shared/TranscriptionService.h"

using namespace tessarine;

namespace {
std::vector<float> tone(uint32_t frames, uint32_t channels) {
    std::vector<float> s(size_t(frames) * channels);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = 0.3f * std::sin(float(i) * 0.05f);
    return s;
}
}  // namespace

static void BM_LevelAndGate(benchmark::State& state) {
    const auto samples = tone(1024, 2);
    const auto view = AudioBufferView::interleavedFloat(samples.data(), 1024, 48000, 2);
    SystemAudioGate gate;
    for (auto _ : state) {
        benchmark::DoNotOptimize(meterLevel(channelZeroRMS(view)));
        gate.update(view);
        benchmark::DoNotOptimize(gate.isActive());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_LevelAndGate);

static void BM_SilenceCheckAndDownmix(benchmark::State& state) {
    const auto samples = tone(1024, 2);
    const auto view = AudioBufferView::interleavedFloat(samples.data(), 1024, 48000, 2);
    MicSilenceWatchdog silence(1 << 30, std::nullopt, {});
    std::vector<float> mono(1024);
    for (auto _ : state) {
        silence.check(view);
        benchmark::DoNotOptimize(downmixToMono(view, mono.data()));
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_SilenceCheckAndDownmix);

static void BM_RingPushAndDrain(benchmark::State& state) {
    const auto samples = tone(1024, 2);
    AudioRing ring(48000 * 2 * 10);
    for (auto _ : state) {
        ring.write(samples.data(), samples.size());
        const auto spans = ring.readable();
        benchmark::DoNotOptimize(spans.first);
        ring.consume(spans.total());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(samples.size() * sizeof(float)));
}
BENCHMARK(BM_RingPushAndDrain);

// The whole file side: pushes from this thread, the writer thread writing to a real file.
static void BM_TrackWriter(benchmark::State& state) {
    QTemporaryDir dir;
    const auto samples = tone(1024, 2);
    TrackFileWriter writer(dir.filePath("track.wav"), interleavedFloatFormat(48000, 2), {}, true);
    for (auto _ : state) {
        if (!writer.push(samples.data(), 1024)) {
            // Far faster than real time: give the writer thread (quarter-second rounds) time
            // to drain, unmeasured, and count only the audio thread's side.
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            state.ResumeTiming();
            if (!writer.push(samples.data(), 1024))
                state.SkipWithError("ring full");
        }
    }
    writer.finish();
    state.SetBytesProcessed(state.iterations() * int64_t(samples.size() * sizeof(float)));
}
BENCHMARK(BM_TrackWriter)->Iterations(20000);

static void BM_WavWrite(benchmark::State& state) {
    QTemporaryDir dir;
    const auto samples = tone(1024, 2);
    WavFileWriter writer(dir.filePath("direct.wav"), 48000, 2);
    for (auto _ : state)
        writer.write(samples.data(), samples.size());
    state.SetBytesProcessed(state.iterations() * int64_t(samples.size() * sizeof(float)));
}
BENCHMARK(BM_WavWrite)->Iterations(20000);

// The audio thread's side of a live session's feed: a mono buffer queued for the feeding thread.
static void BM_SessionFeed(benchmark::State& state) {
    struct Discard : LiveTranscriptionSession {
        void append(const AudioPCMBuffer& buffer) override {
            benchmark::DoNotOptimize(buffer.frameLength());
        }
        QCoro::Task<LiveTranscriptionOutput> finish() override { co_return {}; }
        void cancel() override {}
    };
    const auto samples = tone(1024, 1);
    const auto view = AudioBufferView::interleavedFloat(samples.data(), 1024, 48000, 1);
    SessionFeeds feeds = sessionFeeds(std::make_shared<Discard>());
    int n = 0;
    for (auto _ : state) {
        feeds.audio(view);
        if (++n % 256 == 0) {
            // Keep within the ten-second backlog, as real time does.
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_SessionFeed)->Iterations(20000);
