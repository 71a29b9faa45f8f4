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

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

void BM_ComputeLogProbsBesideLibTorch(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("murmeltide-ctc-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path folder = testing::writeCtcModelSet(root);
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
    fs::remove_all(root);
}
BENCHMARK(BM_ComputeLogProbsBesideLibTorch)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
