// The multilingual streaming recogniser on its generated set, each figure beside its peer in the
// same run (bench/PairedRuns.h):
//  - a chunk decoded frame by frame (the fused decoder-joint on the projected frames) beside the
//    same model calls straight through LibTorch plus the chunk's mel (ratio ours / peer);
//  - the decoding of a chunk whose frames are nearly all blank through the speculative windows
//    beside the same chunk decoded frame by frame on the fused decoder-joint (ratio
//    speculative / per-frame, decode time only);
//  - a stream's time per chunk with the look-ahead beside the larger of the chunk's encoding
//    (mel and encoder) and decoding, timed in the same iteration without the look-ahead
//    (ratio pipelined / max), on the set as it is, whose stages last about as long as a thread
//    takes to wake, and on one whose encoder is made to outweigh that; on streams of 8 chunks,
//    where filling and draining the pipeline is an eighth of the run, and of 256 (2.4 minutes,
//    a meeting's backlog in one call), where it is not.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "StreamingModels.hpp"
#include "murmeltide/asr/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModel.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Models = SharedNemotronMultilingualModels;

namespace {

// The published encoder has 24 conformer layers.
constexpr int kPublishedLayers = 24;

struct Sets {
    fs::path root =
        fs::temp_directory_path() / ("murmeltide-multilingual-bench-" + std::to_string(::getpid()));
    Sets() {
        fs::remove_all(root);
        ModelHub::setOfflineMode(true);
        // One intra-op thread for every side (process-wide): the pairs compare the work.
        MLModel::limitIntraOpThreads(1);
        testing::writeNemotronMultilingualModelSet(root / "560");
        testing::writeNemotronMultilingualModelSet(root / "2240", {.chunkMs = 2240, .window = 8});
        // Stages far longer than a thread's wake-up, as a full-size encoder's are.
        testing::writeNemotronMultilingualModelSet(root / "560-heavy", {.encoderMatmuls = 40});
    }
    ~Sets() { fs::remove_all(root); }
};

const Sets& sets() {
    static const Sets s;
    return s;
}

// A set of the published model's widths (see writeNemotronMultilingualModelSet), written only
// for the benchmark that uses it: its weights take a while to make.
const fs::path& publishedSet() {
    static const struct Published {
        fs::path folder = sets().root / "560-published";
        Published() {
            testing::writeNemotronMultilingualModelSet(folder,
                                                       {.publishedLayers = kPublishedLayers});
        }
    } set;
    return set.folder;
}

template <class Work>
double secondsOf(Work&& work) {
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One 560 ms chunk of a held tone per iteration: after the first, every frame is one blank step
// on both sides.
void BM_MultilingualChunkBesideRawTorch(benchmark::State& state) {
    const auto& s = sets();
    Models set = Models::load(s.root / "560");
    set.jointNoEncProjBatched = nullptr;
    StreamingNemotronMultilingualAsrManager m;
    m.loadModels(set);
    const auto chunk = testing::toneAudio({{6, 0.56}});
    const auto extractor = NemotronMelExtractor::make(128);
    const auto chunkMel = extractor.extract(chunk);
    std::vector<float> input(128 * 65, 0.0f);
    for (int b = 0; b < 128; ++b)
        for (int f = 0; f < 56; ++f)
            input[b * 65 + 9 + f] = chunkMel->data<float>()[b * 57 + f];
    bench::RawMultilingualChunk raw(s.root / "560", input, 65,
                                    static_cast<int>(testing::kMultilingualBlank));
    const std::uint64_t arraysBefore = MLMultiArray::createdCount();
    bench::runPaired(
        state, [&] { m.processSamples(chunk); },
        [&] {
            return secondsOf([&] { benchmark::DoNotOptimize(extractor.extract(chunk)); }) +
                   secondsOf([&] { raw.run(); });
        });
    state.counters["arrays_per_chunk"] =
        static_cast<double>(MLMultiArray::createdCount() - arraysBefore) /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_MultilingualChunkBesideRawTorch)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// 2240 ms chunks (28 frames, windows of 8) whose word alternates from chunk to chunk and lasts 3
// frames: one token and 27 blank frames a chunk, on both recognisers alike.
void BM_MultilingualSpeculativeBesidePerFrame(benchmark::State& state) {
    const auto& s = sets();
    const Models all = Models::load(s.root / "2240");
    Models perFrameSet = all;
    perFrameSet.jointNoEncProjBatched = nullptr;
    StreamingNemotronMultilingualAsrManager speculative, perFrame;
    speculative.loadModels(all);
    perFrame.loadModels(perFrameSet);
    const std::vector<std::vector<float>> chunks = {testing::toneAudio({{0, 2.0}, {3, 0.24}}),
                                                    testing::toneAudio({{0, 2.0}, {4, 0.24}})};
    std::size_t next = 0, nextPerFrame = 0;
    const auto decodeSeconds = [](StreamingNemotronMultilingualAsrManager& r,
                                  const std::vector<float>& chunk) {
        const std::uint64_t before = r.diagnostics().decNanos;
        r.processSamples(chunk);
        return static_cast<double>(r.diagnostics().decNanos - before) * 1e-9;
    };
    bench::runPaired(
        state, [&] { return decodeSeconds(speculative, chunks[next++ % 2]); },
        [&] { return decodeSeconds(perFrame, chunks[nextPerFrame++ % 2]); });
    const auto d = speculative.diagnostics();
    state.counters["windows_per_chunk"] =
        static_cast<double>(d.specWindowsTotal) / static_cast<double>(d.processedChunks);
}
BENCHMARK(BM_MultilingualSpeculativeBesidePerFrame)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Streams of 560 ms chunks, each with a word, so both stages have work; one intra-op thread, so
// the two stages take two cores at most.
void lookAheadBesideItsStages(benchmark::State& state, const fs::path& folder, int chunks) {
    Models set = Models::load(folder);
    set.jointNoEncProjBatched = nullptr;  // frame by frame, so decoding has weight too
    StreamingNemotronMultilingualAsrManager m;
    m.loadModels(set);
    std::vector<testing::ToneSegment> segments;
    for (int k = 0; k < chunks; ++k) {
        segments.push_back({0, 0.16});
        segments.push_back({3 + k % 2, 0.4});
    }
    const auto audio = testing::toneAudio(segments);
    const double kChunks = chunks;
    const auto stream = [&](bool lookAhead) {
        m.reset();
        const auto before = m.diagnostics();
        if (!lookAhead) {
            ::setenv("MURMELTIDE_DISABLE_TRIPLE_STAGE", "1", 1);
        }
        const auto t0 = Clock::now();
        m.processSamples(audio);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        ::unsetenv("MURMELTIDE_DISABLE_TRIPLE_STAGE");
        const auto after = m.diagnostics();
        const double encoding = static_cast<double>((after.prepNanos - before.prepNanos) +
                                                    (after.encNanos - before.encNanos)) *
                                1e-9;
        const double decoding = static_cast<double>(after.decNanos - before.decNanos) * 1e-9;
        return std::array<double, 4>{seconds / kChunks, std::max(encoding, decoding) / kChunks,
                                     encoding / kChunks, decoding / kChunks};
    };
    double sequential = 0, encoding = 0, decoding = 0, pipelinedDecoding = 0;
    bench::runPaired(
        state,
        [&] {
            const auto pipelined = stream(true);
            pipelinedDecoding += pipelined[3];
            return pipelined[0];
        },
        [&] {
            const auto stages = stream(false);
            sequential += stages[0];
            encoding += stages[2];
            decoding += stages[3];
            return stages[1];
        });
    const double n = static_cast<double>(state.iterations());
    state.counters["sequential_us"] = sequential / n * 1e6;
    state.counters["encoding_us"] = encoding / n * 1e6;
    state.counters["decoding_us"] = decoding / n * 1e6;
    // The decoding's own time while the next chunk encodes beside it.
    state.counters["pipelined_decoding_us"] = pipelinedDecoding / n * 1e6;
}

void BM_MultilingualLookAheadBesideItsStages(benchmark::State& state) {
    const auto& s = sets();
    lookAheadBesideItsStages(state, s.root / (state.range(0) ? "560-heavy" : "560"),
                             static_cast<int>(state.range(1)));
}
BENCHMARK(BM_MultilingualLookAheadBesideItsStages)
    ->ArgNames({"heavy_encoder", "chunks"})
    ->Args({0, 8})
    ->Args({1, 8})
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// The time counted is a chunk's, so a run of whole streams is given its length in streams.
BENCHMARK(BM_MultilingualLookAheadBesideItsStages)
    ->ArgNames({"heavy_encoder", "chunks"})
    ->Args({0, 256})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The same on the set of the published widths, where a chunk's encoding takes seconds on this
// machine's reference BLAS: short streams and a few of them.
void BM_MultilingualLookAheadPublishedSize(benchmark::State& state) {
    lookAheadBesideItsStages(state, publishedSet(), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_MultilingualLookAheadPublishedSize)
    ->ArgName("chunks")
    ->Arg(3)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
