// The keyword spotter's CTC log-probabilities of 15 s of audio (the generated CTC model set: its
// front end and encoder, then the log-softmax into frames) beside two LibTorch peers timed in the
// same iterations, in turn: the two forward calls alone on tensors made once (`ratio`, ours /
// theirs, pair by pair; `peer_us`), and the whole window as a LibTorch program would make it,
// the forwards, torch::log_softmax and a vector per frame (`like_for_like_ratio`,
// `like_for_like_us`). `max_difference`: the largest gap between our frames and the latter's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
    const fs::path root =
        fs::temp_directory_path() / ("murmeltide-ctc-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    testing::CtcFixtureOptions options;
    if (state.range(0) != 0) {
        for (int id = 7; id < 1024; ++id)
            options.vocabulary[id] = "p" + std::to_string(id);
        options.workWidth = 512;
        options.workProducts = 17;
    }
    const fs::path folder = testing::writeCtcModelSet(root, options);
    CtcKeywordSpotter spotter;
    spotter.loadModels(CtcModels::load(folder, CtcModelVariant::ctc110m));
    const std::vector<float> samples(240000, 0.03f);
    const int frames = (240000 + 1279) / 1280;
    bench::RawForward mel(folder / "MelSpectrogram.mlmodelc", {{1, 240000}, {1}});
    bench::RawForward encoder(folder / "AudioEncoder.mlmodelc", {{1, 1, frames}, {1}}, 1);
    bench::RawCtcLogProbs whole(folder, samples);
    LogProbMatrix ours, theirs;
    bench::runBesideTwoPeers(
        state, [&] { ours = spotter.computeLogProbs(samples).logProbs; },
        [&] { benchmark::DoNotOptimize(mel.run() + encoder.run()); },
        [&] { theirs = whole.run(); });
    state.counters["max_difference"] = bench::maxDifference(ours, theirs);
    const std::size_t rows = ours.size();
    state.counters["frames"] = static_cast<double>(rows);
    state.counters["classes"] = static_cast<double>(spotter.blankId + 1);
    fs::remove_all(root);
}
BENCHMARK(BM_ComputeLogProbsBesideLibTorch)
    ->ArgName("real_size")
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComputeLogProbsBesideLibTorch)
    ->ArgName("real_size")
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMicrosecond);

// A 10-minute chunked run's join beside its forwards: the chunks' frames (15 s windows, 2 s
// overlapping) made once by the spotter, then their join timed alone on copies of them, beside
// the raw forwards of that many windows (`merge_share`: join / forwards). At the generated set's
// 8 classes and at the real model's 1,025 (where a frame's average costs what the real one does).
void BM_TenMinuteJoinBesideForwards(benchmark::State& state) {
    MLModel::limitIntraOpThreads(1);
    const fs::path root =
        fs::temp_directory_path() / ("murmeltide-ctc-join-" + std::to_string(::getpid()));
    fs::remove_all(root);
    testing::CtcFixtureOptions options;
    if (state.range(0) != 0) {
        for (int id = 7; id < 1024; ++id)
            options.vocabulary[id] = "p" + std::to_string(id);
        options.workWidth = 512;
        options.workProducts = 17;
    }
    const fs::path folder = testing::writeCtcModelSet(root, options);
    CtcKeywordSpotter spotter;
    spotter.loadModels(CtcModels::load(folder, CtcModelVariant::ctc110m));
    const std::int64_t total = 10 * 60 * 16000;
    const std::int64_t size = spotter.maxModelSamples;
    const std::int64_t stride = size - spotter.chunkOverlapSamples;
    std::vector<float> samples(static_cast<std::size_t>(total));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.03f * std::sin(0.01f * static_cast<float>(i % 100000));
    std::vector<CtcKeywordSpotter::CtcLogProbResult> chunks;
    for (std::int64_t start = 0;; start += stride) {
        const std::int64_t end = std::min(start + size, total);
        chunks.push_back(spotter.computeLogProbs(
            std::vector<float>(samples.begin() + start, samples.begin() + end)));
        if (start + size >= total || start + stride >= total)
            break;
    }
    const double duration = chunks.front().frameDuration;
    const auto overlapFrames = static_cast<std::int64_t>(spotter.chunkOverlapSamples /
                                                         double(spotter.sampleRate) / duration);
    const int frames = (240000 + 1279) / 1280;
    bench::RawForward mel(folder / "MelSpectrogram.mlmodelc", {{1, 240000}, {1}});
    bench::RawForward encoder(folder / "AudioEncoder.mlmodelc", {{1, 1, frames}, {1}}, 1);
    using Clock = std::chrono::steady_clock;
    std::vector<double> joins, forwards;
    std::size_t joined = 0;
    for (auto _ : state) {
        auto copy = chunks;
        const auto t0 = Clock::now();
        const LogProbMatrix merged = CtcKeywordSpotter::joinChunks(std::move(copy), overlapFrames);
        const double join = std::chrono::duration<double>(Clock::now() - t0).count();
        joined = merged.size();
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(mel.run() + encoder.run());
        const double forward =
            std::chrono::duration<double>(Clock::now() - t1).count() * double(chunks.size());
        state.SetIterationTime(join);
        joins.push_back(join);
        forwards.push_back(forward);
    }
    state.counters["chunks"] = double(chunks.size());
    state.counters["frames"] = double(joined);
    state.counters["classes"] = double(spotter.blankId + 1);
    state.counters["join_ms"] = bench::median(joins) * 1e3;
    state.counters["forwards_ms"] = bench::median(forwards) * 1e3;
    state.counters["merge_share"] = bench::median(joins) / bench::median(forwards);
    fs::remove_all(root);
}
BENCHMARK(BM_TenMinuteJoinBesideForwards)
    ->ArgName("real_size")
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenMinuteJoinBesideForwards)
    ->ArgName("real_size")
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
