// The streaming diarizers' speaker timeline: one default chunk (6 finalized and 7 tentative frames
// of 4 speakers) with nothing emitted and with one open segment, the allocations it makes
// counted, and a rebuild of an hour of frames (45,000 at 80 ms) with turns every few seconds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "murmeltide/diarization/timeline/DiarizerTimeline.hpp"

namespace {

std::atomic<bool> counting = false;
std::atomic<long> allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

using namespace murmeltide;

namespace {

// One default chunk, timed alone (the chunk's matrices are made before the clock starts). With
// `talking`, speaker 0 talks throughout, so every update reports its open tentative segment; else
// all four are silent and nothing is emitted.
void addChunks(benchmark::State& state, bool talking) {
    auto config = DiarizerTimelineConfig::defaultConfig();
    config.maxStoredFrames = 6000;  // a bounded store, as a long stream would keep
    DiarizerTimeline timeline(config);
    std::vector<float> finalized(6 * 4, 0.05f), tentative(7 * 4, 0.05f);
    if (talking) {
        for (std::size_t f = 0; f < 6; ++f)
            finalized[f * 4] = 0.9f;
        for (std::size_t f = 0; f < 7; ++f)
            tentative[f * 4] = 0.9f;
    }
    // Past the first chunks: the store has reached its bound.
    for (int i = 0; i < 2000; ++i)
        timeline.addChunk(finalized, tentative);
    const DiarizerChunkResult chunk{0, finalized, 6, tentative, 7};
    long chunks = 0;
    allocations = 0;
    for (auto _ : state) {
        DiarizerChunkResult next = chunk;
        const auto t0 = std::chrono::steady_clock::now();
        counting = true;
        auto update = timeline.addChunk(std::move(next));
        counting = false;
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(update);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ++chunks;
    }
    state.counters["allocations_per_chunk"] = double(allocations) / double(chunks);
}

void BM_AddChunkNothingEmitted(benchmark::State& state) {
    addChunks(state, false);
}
BENCHMARK(BM_AddChunkNothingEmitted)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_AddChunkOneOpenSegment(benchmark::State& state) {
    addChunks(state, true);
}
BENCHMARK(BM_AddChunkOneOpenSegment)->UseManualTime()->Unit(benchmark::kMicrosecond);

// An hour of 80 ms frames: one of four speakers at a time, turns of 2 to 8 s, short pauses.
void BM_RebuildAnHour(benchmark::State& state) {
    constexpr std::size_t frames = 45000, speakers = 4;
    std::mt19937 rng(7);
    std::vector<float> predictions(frames * speakers, 0.02f);
    for (std::size_t f = 0; f < frames;) {
        const std::size_t who = rng() % speakers;
        const std::size_t turn = 25 + rng() % 75;
        for (std::size_t i = f; i < std::min(frames, f + turn); ++i)
            predictions[i * speakers + who] = 0.93f;
        f += turn + rng() % 10;
    }
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig());
    std::size_t segments = 0;
    for (auto _ : state) {
        std::vector<float> handed = predictions;  // a caller hands its matrix over
        const auto t0 = std::chrono::steady_clock::now();
        segments = timeline.rebuild(std::move(handed), {}, false, true).finalizedSegments.size();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["segments"] = double(segments);
}
BENCHMARK(BM_RebuildAnHour)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
