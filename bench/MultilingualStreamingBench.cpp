// The multilingual streaming recogniser on its generated set, each figure beside its peer in the
// same run (bench/PairedRuns.h):
//  - a chunk decoded frame by frame (the fused decoder-joint on the projected frames) beside the
//    same model calls straight through LibTorch plus the chunk's mel (ratio ours / peer);
//  - the decoding of a chunk whose frames are nearly all blank through the speculative windows
//    beside the same chunk decoded frame by frame on the fused decoder-joint (ratio
//    speculative / per-frame, decode time only).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "StreamingModels.hpp"
#include "murmeltide/asr/StreamingNemotronMultilingualAsrManager.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModel.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Models = SharedNemotronMultilingualModels;

namespace {

struct Sets {
    fs::path root = fs::temp_directory_path() / ("murmeltide-multilingual-bench-" + std::to_string(::getpid()));
    Sets() {
        fs::remove_all(root);
        ModelHub::setOfflineMode(true);
        // One intra-op thread for every side (process-wide): the pairs compare the work.
        MLModel::limitIntraOpThreads(1);
        testing::writeNemotronMultilingualModelSet(root / "560");
        testing::writeNemotronMultilingualModelSet(root / "2240", {.chunkMs = 2240, .window = 8});
    }
    ~Sets() { fs::remove_all(root); }
};

const Sets& sets() {
    static const Sets s;
    return s;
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
    m.initialize(set);
    const auto chunk = testing::toneAudio({{6, 0.56}});
    const auto extractor = NemotronMelExtractor::make(128);
    const auto chunkMel = extractor.extract(chunk);
    std::vector<float> input(128 * 65, 0.0f);
    for (int b = 0; b < 128; ++b)
        for (int f = 0; f < 56; ++f)
            input[b * 65 + 9 + f] = chunkMel->data<float>()[b * 57 + f];
    bench::RawMultilingualChunk raw(s.root / "560", input, 65, static_cast<int>(testing::kMultilingualBlank));
    const std::uint64_t arraysBefore = MLMultiArray::createdCount();
    bench::runPaired(
        state, [&] { m.processSamples(chunk); },
        [&] { return secondsOf([&] { benchmark::DoNotOptimize(extractor.extract(chunk)); }) +
                     secondsOf([&] { raw.run(); }); });
    state.counters["arrays_per_chunk"] =
        static_cast<double>(MLMultiArray::createdCount() - arraysBefore) /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_MultilingualChunkBesideRawTorch)->MinWarmUpTime(0.5)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 2240 ms chunks (28 frames, windows of 8) whose word alternates from chunk to chunk and lasts 3
// frames: one token and 27 blank frames a chunk, on both recognisers alike.
void BM_MultilingualSpeculativeBesidePerFrame(benchmark::State& state) {
    const auto& s = sets();
    const Models all = Models::load(s.root / "2240");
    Models perFrameSet = all;
    perFrameSet.jointNoEncProjBatched = nullptr;
    StreamingNemotronMultilingualAsrManager speculative, perFrame;
    speculative.initialize(all);
    perFrame.initialize(perFrameSet);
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
BENCHMARK(BM_MultilingualSpeculativeBesidePerFrame)->MinWarmUpTime(0.5)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

