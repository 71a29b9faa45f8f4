// The keyword spotter's CTC log-probabilities of 15 s of audio (the generated CTC model set: its
// front end and encoder, then the log-softmax into frames) beside the same two forward calls made
// straight through LibTorch on tensors made once. Counter `ratio`: ours / LibTorch, pair by pair.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/customvocabulary/CtcKeywordSpotter.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

// The generated set as the tests have it (8 classes, a few tensor operations: what is measured
// is mostly the calls' own cost), or at the real 110m model's size: 1,024 pieces and the blank,
// and an encoder doing the multiply-adds of a 512-wide, 17-layer encoder over the window's 188
// frames (about 22 products of 512 x 512 per frame and layer, ~18 G multiply-adds).
void BM_ComputeLogProbsBesideLibTorch(benchmark::State& state) {
    // One intra-op thread for both sides (the setting is process-wide): on the one core the
    // bench is pinned to, a pool of threads only spins against itself.
    MLModel::limitIntraOpThreads(1);
    const fs::path root = fs::temp_directory_path() / ("murmeltide-ctc-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    testing::CtcFixtureOptions options;
    if (state.range(0) != 0) {
        for (int id = 7; id < 1024; ++id) options.vocabulary[id] = "p" + std::to_string(id);
        options.workWidth = 512;
        options.workProducts = 17;
    }
    const fs::path folder = testing::writeCtcModelSet(root, options);
    auto models = CtcModels::loadDirectly(folder, CtcModelVariant::ctc110m);
    const auto blank = static_cast<std::int64_t>(models.vocabulary.size());
    const CtcKeywordSpotter spotter(std::move(models), blank);
    const std::vector<float> samples(240000, 0.03f);
    const int frames = (240000 + 1279) / 1280;
    bench::RawForward mel(folder / "MelSpectrogram.mlmodelc", {{1, 240000}, {1}});
    bench::RawForward encoder(folder / "AudioEncoder.mlmodelc", {{1, 1, frames}, {1}}, 1);
    std::size_t rows = 0;
    bench::runPaired(
        state, [&] { rows = spotter.computeLogProbs(samples).logProbs.size(); },
        [&] { benchmark::DoNotOptimize(mel.run() + encoder.run()); });
    state.counters["frames"] = static_cast<double>(rows);
    state.counters["classes"] = static_cast<double>(blank + 1);
    fs::remove_all(root);
}
BENCHMARK(BM_ComputeLogProbsBesideLibTorch)->ArgName("real_size")->Arg(0)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComputeLogProbsBesideLibTorch)->ArgName("real_size")->Arg(1)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace
