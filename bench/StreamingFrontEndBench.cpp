// The streaming recognisers' own arithmetic beside numpy doing the same steps in a process of
// its own (bench/streaming_numpy.py, one thread, timed inside the process): the unified front end
// (769 frames with normalisation), the Nemotron front end (one 2240 ms chunk), and Paraformer's
// integrate-and-fire with its token choice; and the punctuation commit layer's processText.
// Counters: both medians, their ratio (numpy / ours), the largest difference of the results.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "NumpyPeer.h"
#include "murmeltide/PunctuationCommitLayer.hpp"
#include "murmeltide/asr/cohere/CohereAsr.hpp"
#include "murmeltide/asr/paraformer/ParaformerManager.hpp"
#include "murmeltide/asr/streaming/NemotronStreamingConfig.hpp"
#include "murmeltide/asr/streaming/UnifiedConfig.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

using bench::medianSeconds;
using bench::readFloats;
using bench::writeFloats;

std::vector<float> noise(std::size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// Noise whose spectrum falls with frequency as speech does (the inverse of the front ends'
// pre-emphasis), so that after it every band holds energy well above single precision's
// rounding; white noise would leave the lowest bands at -30 dB.
std::vector<float> speechLikeNoise(std::size_t n, unsigned seed) {
    std::vector<float> v = noise(n, seed);
    float previous = 0;
    for (float& x : v) {
        x = 0.1f * x + 0.97f * previous;
        previous = x;
    }
    return v;
}

fs::path folder() {
    const fs::path f = fs::temp_directory_path() / "murmeltide-streaming-bench";
    fs::create_directories(f);
    return f;
}

// Runs the numpy peer; returns the median of its timed repetitions, or a negative number.
double numpyPeer(const std::string& arguments, const fs::path& times) {
    return bench::pythonPeerSeconds(STREAMING_NUMPY_SCRIPT, arguments, times);
}

// One front end beside numpy: `ours` over `samples` (its median of `repetitions` runs per
// iteration), numpy's `mode` over the same samples, and the largest difference of the results.
template <class Ours>
void frontEndBesideNumpy(benchmark::State& state, const std::string& name,
                         const std::vector<float>& samples, const std::string& modeArguments,
                         int repetitions, std::size_t values, Ours&& ours) {
    const fs::path input = folder() / (name + ".f32");
    const fs::path output = folder() / (name + "-numpy.f32");
    writeFloats(input, samples);
    MLMultiArrayPtr mel;
    std::vector<double> oursSeconds, theirs;
    for (auto _ : state) {
        oursSeconds.push_back(medianSeconds([&] { mel = ours(); }, repetitions));
        state.SetIterationTime(oursSeconds.back());
        const std::string mode = modeArguments.substr(0, modeArguments.find(' '));
        const std::string rest = modeArguments.substr(mode.size());
        const double t = numpyPeer(mode + " '" + input.string() + "' '" + output.string() + "' " +
                                       std::to_string(repetitions) + rest,
                                   folder() / (name + "-times.txt"));
        if (t < 0)
            return state.SkipWithError("numpy did not run (python3-numpy installed?)");
        theirs.push_back(t);
    }
    const auto reference = readFloats(output, values);
    if (reference.empty())
        return state.SkipWithError("numpy's result has another shape");
    double worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        worst =
            std::max(worst, std::abs(static_cast<double>(mel->data<float>()[i]) - reference[i]));
    bench::reportBesideNumpy(state, oursSeconds, theirs, worst);
}

// The unified front end of the 2080 ms window: 122880 samples, 769 frames, all valid.
void BM_UnifiedFrontEndBesideNumpy(benchmark::State& state) {
    const UnifiedMelExtractor extractor(128, 122880);
    const auto samples = speechLikeNoise(122880, 1);
    frontEndBesideNumpy(state, "unified", samples, "unified 122880", 5, 128 * 769,
                        [&] { return extractor.extract(samples, 122880).first; });
}
BENCHMARK(BM_UnifiedFrontEndBesideNumpy)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);

// The Nemotron front end of one 2240 ms chunk: 35840 samples, [1, 128, 225].
void BM_NemotronFrontEndBesideNumpy(benchmark::State& state) {
    const auto extractor = NemotronMelExtractor::make(128);
    const auto samples = speechLikeNoise(35840, 2);
    frontEndBesideNumpy(state, "nemotron", samples, "mel", 20, 128 * 225,
                        [&] { return extractor.extract(samples); });
}
BENCHMARK(BM_NemotronFrontEndBesideNumpy)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);

// The Cohere front end of one whole 35 s window: 560000 samples, [128, 3501].
void BM_CohereFrontEndBesideNumpy(benchmark::State& state) {
    const CohereMelSpectrogram front(CohereMelSpectrogram::Config{});
    const auto samples = speechLikeNoise(560000, 3);
    frontEndBesideNumpy(state, "cohere", samples, "cohere", 3, 128 * 3501, [&] {
        const auto out = front.compute(samples);
        // Rows into one band-major array, as the encoder's input is laid out.
        auto mel = MLMultiArray::make({128, 3501}, MLMultiArrayDataType::float32);
        for (std::size_t b = 0; b < out.mel.size(); ++b) {
            std::copy(out.mel[b].begin(), out.mel[b].end(), mel->data<float>() + b * 3501);
        }
        return mel;
    });
}
BENCHMARK(BM_CohereFrontEndBesideNumpy)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Integrate-and-fire over 512 frames of 512 values (weights about 0.3, so some 150 fire) and
// the token choice over the fired rows of [128, 8404] logits, on the same arrays.
void BM_ParaformerCifBesideNumpy(benchmark::State& state) {
    constexpr int T = 512, D = 512, Rows = 128, V = 8404;
    const auto flat = noise(static_cast<std::size_t>(T) * D, 3);
    std::vector<std::vector<float>> frames(T);
    for (int t = 0; t < T; ++t)
        frames[t].assign(flat.begin() + t * D, flat.begin() + (t + 1) * D);
    std::vector<float> weights = noise(T, 4);
    for (float& w : weights)
        w = 0.3f + w * 0.5f;
    const auto logitValues = noise(static_cast<std::size_t>(Rows) * V, 5);
    auto logits = MLMultiArray::make({1, Rows, V}, MLMultiArrayDataType::float32);
    std::copy(logitValues.begin(), logitValues.end(), logits->data<float>());
    ParaformerModels models;
    for (int id = 3; id < V; ++id)
        models.vocabulary[id] = "x";
    ParaformerManager manager;
    manager.loadModels(std::move(models));
    const fs::path dir = folder();
    writeFloats(dir / "cif-frames.f32", flat);
    writeFloats(dir / "cif-weights.f32", weights);
    writeFloats(dir / "cif-logits.f32", logitValues);
    std::size_t fired = 0;
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        ours.push_back(medianSeconds(
            [&] {
                const auto embeddings =
                    ParaformerManager::continuousIntegrateAndFire(frames, weights);
                fired = embeddings.size();
                benchmark::DoNotOptimize(manager.decodeTokens(
                    *logits, std::min<std::int64_t>(static_cast<std::int64_t>(fired), Rows)));
            },
            20));
        state.SetIterationTime(ours.back());
        const double t = numpyPeer(
            "cif '" + (dir / "cif-frames.f32").string() + "' '" +
                (dir / "cif-weights.f32").string() + "' '" + (dir / "cif-logits.f32").string() +
                "' '" + (dir / "cif-out.txt").string() + "' 5 512 512 128 8404 2> '" +
                (dir / "cif-alone.txt").string() + "'",
            dir / "cif-times.txt");
        if (t < 0)
            return state.SkipWithError("numpy did not run (python3-numpy installed?)");
        theirs.push_back(t);
    }
    // The two halves on their own.
    state.counters["ours_cif_us"] =
        medianSeconds(
            [&] {
                benchmark::DoNotOptimize(
                    ParaformerManager::continuousIntegrateAndFire(frames, weights));
            },
            20) *
        1e6;
    state.counters["ours_tokens_us"] =
        medianSeconds([&] { benchmark::DoNotOptimize(manager.decodeTokens(*logits, Rows)); }, 20) *
        1e6;
    double numpyCif = 0;
    std::ifstream(dir / "cif-alone.txt") >> numpyCif;
    state.counters["numpy_cif_us"] = numpyCif * 1e6;
    state.counters["cif_numpy_over_ours"] = numpyCif * 1e6 / state.counters["ours_cif_us"];
    std::ifstream in(dir / "cif-out.txt");
    std::size_t numpyFired = 0;
    in >> numpyFired;
    bench::reportBesideNumpy(
        state, ours, theirs,
        std::abs(static_cast<double>(fired) - static_cast<double>(numpyFired)));
    state.counters["fired"] = static_cast<double>(fired);
}
BENCHMARK(BM_ParaformerCifBesideNumpy)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMicrosecond);

// processText of a 2000-character hypothesis: `state.range(0)` 0 without a mark (the whole
// text searched, the pause armed), 1 with one mark near its start.
void BM_CommitLayerProcessText(benchmark::State& state) {
    auto layer = PunctuationCommitLayer::create(3600.0, {".", "?", "!", "\u3002"}, true);
    std::string text;
    while (text.size() < 2000)
        text += "word ";
    text.resize(2000);
    if (state.range(0) == 1)
        text[20] = '.';
    for (auto _ : state) {
        benchmark::DoNotOptimize(layer->processText(text));
        if (state.range(0) == 1) {
            state.PauseTiming();
            layer->reset();  // the committed text stays one commit long
            state.ResumeTiming();
        }
    }
    state.counters["pending_pauses"] = layer->pausePending() ? 1 : 0;
}
BENCHMARK(BM_CommitLayerProcessText)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 100,000 hypotheses in a row: one pause is pending at the end, however many were armed.
void BM_CommitLayerHundredThousandCalls(benchmark::State& state) {
    for (auto _ : state) {
        auto layer = PunctuationCommitLayer::create(3600.0, {"."}, true);
        for (int i = 0; i < 100000; ++i)
            layer->processText("hypothesis " + std::to_string(i));
        state.counters["pending_pauses"] = layer->pausePending() ? 1 : 0;
    }
}
BENCHMARK(BM_CommitLayerHundredThousandCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
