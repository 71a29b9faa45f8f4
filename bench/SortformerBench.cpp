// Ten minutes of one voice through the streaming Sortformer (1,250 chunks: front end, model step,
// state update and timeline) beside as many raw LibTorch forwards of the same generated model on
// tensors made once. Both sides run in each iteration; the ratio is the median of the
// pair-by-pair ratios ours / raw. The raw side's tensors are zeros, so its cache and FIFO are
// empty and the generated model does less per call than on the diarizer's filled state.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "TinyModels.hpp"
#include "murmeltide/diarization/SortformerDiarizer.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

void BM_StreamingSortformerBesideRawForwards(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / "murmeltide-bench-sortformer";
    fs::remove_all(root);
    const fs::path model = testing::writeSortformerModelSet(root);
    std::vector<float> audio(16000 * 600, 0.0f);
    testing::soundVoice(audio, 1, 0.0, 600.0);
    SortformerDiarizer diarizer;
    diarizer.initialize(model, MLComputeUnits::cpuOnly);
    bench::RawForward raw(model, {{1, 112, 128}, {1}, {1, 188, 512}, {1}, {1, 40, 512}, {1}});
    std::int64_t chunks = 0;
    const auto ours = [&] {
        diarizer.processComplete(audio, 16000.0, false, true, [&](auto, auto, auto c) { chunks = c; });
    };
    const auto peer = [&] {
        for (std::int64_t k = 0; k < chunks; ++k)
            benchmark::DoNotOptimize(raw.run());
    };
    ours();
    peer();
    state.counters["chunks"] = double(chunks);
    bench::runPaired(state, ours, peer);
    fs::remove_all(root);
}
BENCHMARK(BM_StreamingSortformerBesideRawForwards)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
