// The whole-recording diarization stages over an hour of audio, each beside its peer in the same
// run: the segmentation processor and the PLDA projection beside raw LibTorch forwards of the
// same generated models on the same batches (RawTorchLoops.cpp), the PLDA projection also beside
// a LibTorch program making the same rows of doubles, one embedding call beside one
// raw forward, powerset decoding beside scipy's log_softmax and numpy's argmax and table look-up,
// and mask resampling beside numpy.interp (bench/offline_diarization_numpy.py, one thread, timed
// inside its process). Reconstruction has no peer: an hour and four hours of 20 clusters, each
// on the heap the last call left and on memory freshly paged in (see BM_ReconstructionHours). Run
// on two cores: taskset -c 0,1, with OMP_NUM_THREADS=1 or 2 for the figures at one and at two
// intra-op threads (the setting is the process's, so both sides share it). The page faults a call
// takes on each side are counters of their own: which side pays for fresh memory depends on where
// the allocator put the previous call's.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "NumpyPeer.h"
#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "SizedOfflineModels.hpp"
#include "TinyModels.hpp"
#include "murmeltide/audio/AudioSampleSource.hpp"
#include "murmeltide/diarization/offline/FrameWeightResampling.hpp"
#include "murmeltide/diarization/offline/OfflineEmbeddingExtractor.hpp"
#include "murmeltide/diarization/offline/OfflineReconstruction.hpp"
#include "murmeltide/diarization/offline/OfflineSegmentationProcessor.hpp"
#include "murmeltide/diarization/offline/PLDATransform.hpp"
#include "murmeltide/diarization/offline/PowersetDecoding.hpp"
#include "murmeltide/ml/ANEMemoryUtils.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;

namespace {

using bench::medianSeconds;
using bench::readFloats;
using bench::writeFloats;

constexpr std::int64_t kWindow = 160000;  // 10 s at 16 kHz
constexpr std::int64_t kHourSamples = 3600 * 16000;
constexpr std::int64_t kHourWindows = 1800;  // 57 predictions of up to 32 windows
constexpr std::int64_t kFrames = 589;
constexpr std::int64_t kClasses = 7;

struct Fixture {
    fs::path root =
        fs::temp_directory_path() / ("murmeltide-offline-bench-" + std::to_string(::getpid()));
    fs::path set;
    Fixture() {
        fs::remove_all(root);
        set = testing::writeVoiceDiarizerSet(root);
        bench::writeSizedPldaRho(root / "sized" / "PldaRho.mlmodelc");
    }
    ~Fixture() { fs::remove_all(root); }
    fs::path model(const std::string& name) const { return set / (name + ".mlmodelc"); }
    fs::path sized(const std::string& name) const { return root / "sized" / (name + ".mlmodelc"); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::vector<float> noise(std::size_t n, unsigned seed, float low = -0.3f, float high = 0.3f) {
    // 24 random bits a value: an hour of audio is 57.6 million of them.
    std::mt19937 rng(seed);
    std::vector<float> v(n);
    const float scale = (high - low) / 16777216.0f;
    for (float& x : v)
        x = low + float(rng() >> 8) * scale;
    return v;
}

fs::path scratch() {
    const fs::path f = fs::temp_directory_path() / "murmeltide-offline-bench";
    fs::create_directories(f);
    return f;
}

double numpyPeer(const std::string& arguments) {
    return bench::pythonPeerSeconds(OFFLINE_DIARIZATION_NUMPY_SCRIPT, arguments,
                                    scratch() / "times.txt");
}

// The raw side of a batched stage: one forward per batch of `perBatch` rows over `rows` rows,
// each input [batch, rest...].
struct RawBatches {
    std::vector<std::unique_ptr<bench::RawForward>> forwards;
    std::vector<int> plan;  // index into forwards per call
    RawBatches(const fs::path& folder, std::int64_t rows, std::int64_t perBatch,
               const std::vector<std::int64_t>& rest) {
        const auto shape = [&](std::int64_t b) {
            std::vector<std::int64_t> s{b};
            s.insert(s.end(), rest.begin(), rest.end());
            return std::vector<std::vector<std::int64_t>>{s};
        };
        forwards.push_back(std::make_unique<bench::RawForward>(folder, shape(perBatch)));
        const std::int64_t last = rows % perBatch;
        if (last > 0)
            forwards.push_back(std::make_unique<bench::RawForward>(folder, shape(last)));
        for (std::int64_t i = 0; i < rows / perBatch; ++i)
            plan.push_back(0);
        if (last > 0)
            plan.push_back(1);
    }
    void run() {
        for (int i : plan)
            benchmark::DoNotOptimize(forwards[std::size_t(i)]->run());
    }
};

// --- Segmentation -----------------------------------------------------------------------------

// An hour of audio through the processor (1,800 windows, 57 predictions, overlap reuse, decoding
// of every window) beside the raw forwards of the same model on the same 57 batches.
void BM_SegmentationHourBesideRawTorch(benchmark::State& state) {
    const auto model = MLModel::load(fixture().model("Segmentation"));
    const ArrayAudioSampleSource source(noise(std::size_t(kHourSamples), 11));
    const OfflineDiarizerConfig config;
    OfflineSegmentationProcessor processor;
    RawBatches raw(fixture().model("Segmentation"), kHourWindows,
                   OfflineSegmentationProcessor::maxWindowsPerPrediction, {1, kWindow});
    std::int64_t chunks = 0;
    long oursFaults = 0, peerFaults = 0;
    // Both sides once before the timed pairs: each module's first calls also optimise its graph.
    processor.process(source, *model, config);
    raw.run();
    bench::runPaired(
        state,
        [&] {
            const long f = bench::minorFaults();
            const auto out = processor.process(source, *model, config);
            chunks = out.numChunks;
            oursFaults += bench::minorFaults() - f;
        },
        [&] {
            const long f = bench::minorFaults();
            raw.run();
            peerFaults += bench::minorFaults() - f;
        });
    state.counters["windows"] = double(chunks);
    state.counters["ours_faults"] = double(oursFaults) / double(state.iterations());
    state.counters["peer_faults"] = double(peerFaults) / double(state.iterations());
    state.counters["raw_forwards"] = double(raw.plan.size());
}
BENCHMARK(BM_SegmentationHourBesideRawTorch)
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

// --- Powerset decoding ------------------------------------------------------------------------

// An hour of scores (1,800 windows × 589 frames × 7 classes) decoded into log-probabilities and
// local-speaker activity, as the processor decodes each window (one matrix of each a window).
void BM_PowersetDecodingHourBesideNumpy(benchmark::State& state) {
    const std::size_t windows = kHourWindows, F = kFrames, C = kClasses;
    const auto scores = noise(windows * F * C, 12, -4.0f, 4.0f);
    const fs::path input = scratch() / "scores.f32";
    const fs::path output = scratch() / "decoded.f32";
    writeFloats(input, scores);
    std::vector<FrameMatrix> weights;
    const auto decodeAll = [&] {
        PowersetDiagnostics diagnostics(offlinePowersetTable(), 0.5f);
        std::vector<FrameMatrix> logProbs;
        weights.clear();
        logProbs.reserve(windows);
        weights.reserve(windows);
        for (std::size_t j = 0; j < windows; ++j) {
            FrameMatrix l(F, C), w(F, 3);
            diagnostics.decodeFrames(scores.data() + j * F * C, F, C, l.data(), w.data());
            logProbs.push_back(std::move(l));
            weights.push_back(std::move(w));
        }
        benchmark::DoNotOptimize(logProbs.data());
    };
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        ours.push_back(medianSeconds(decodeAll, 5));
        state.SetIterationTime(ours.back());
        const double t =
            numpyPeer("decode '" + input.string() + "' '" + output.string() + "' 5 " +
                      std::to_string(windows) + " " + std::to_string(F) + " " + std::to_string(C));
        if (t < 0)
            return state.SkipWithError(
                "numpy did not run (python3-numpy, python3-scipy installed?)");
        theirs.push_back(t);
    }
    // The decoding alone, into rows made once: what the windows' matrices of the output cost.
    std::vector<float> flatLogProbs(windows * F * C), flatWeights(windows * F * 3);
    state.counters["ours_into_flat_rows_us"] =
        medianSeconds(
            [&] {
                PowersetDiagnostics diagnostics(offlinePowersetTable(), 0.5f);
                diagnostics.decodeFrames(scores.data(), windows * F, C, flatLogProbs.data(),
                                         flatWeights.data());
                benchmark::DoNotOptimize(flatWeights.data());
            },
            5) *
        1e6;
    const auto reference = readFloats(output, windows * F * 3);
    if (reference.empty())
        return state.SkipWithError("numpy's result has another shape");
    double worst = 0;
    for (std::size_t j = 0; j < windows; ++j)
        for (std::size_t f = 0; f < F; ++f)
            for (std::size_t s = 0; s < 3; ++s)
                worst = std::max(
                    worst, double(std::abs(weights[j][f][s] - reference[(j * F + f) * 3 + s])));
    bench::reportBesideNumpy(state, ours, theirs, worst);
}
BENCHMARK(BM_PowersetDecodingHourBesideNumpy)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// --- Resampling -------------------------------------------------------------------------------

// 5,400 masks (an hour's 1,800 windows × 3 local speakers) of 589 weights brought to 998 (the
// frame count of a 10 ms filter bank over the window), the plan made once.
void BM_ResamplingBesideNumpyInterp(benchmark::State& state) {
    constexpr std::size_t masks = 5400, n = kFrames, m = 998;
    const auto values = noise(masks * n, 13, 0.0f, 1.0f);
    std::vector<std::vector<float>> rows(masks);
    for (std::size_t i = 0; i < masks; ++i)
        rows[i].assign(values.begin() + i * n, values.begin() + (i + 1) * n);
    const fs::path input = scratch() / "masks.f32";
    const fs::path output = scratch() / "resampled.f32";
    writeFloats(input, values);
    std::vector<std::vector<float>> out(masks);
    const auto all = [&] {
        const auto plan = makeLinearResamplingPlan(std::int64_t(n), std::int64_t(m));
        for (std::size_t i = 0; i < masks; ++i)
            out[i] = resample(rows[i], plan);
    };
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        ours.push_back(medianSeconds(all, 5));
        state.SetIterationTime(ours.back());
        const double t =
            numpyPeer("interp '" + input.string() + "' '" + output.string() + "' 5 " +
                      std::to_string(masks) + " " + std::to_string(n) + " " + std::to_string(m));
        if (t < 0)
            return state.SkipWithError("numpy did not run (python3-numpy installed?)");
        theirs.push_back(t);
    }
    const auto reference = readFloats(output, masks * m);
    if (reference.empty())
        return state.SkipWithError("numpy's result has another shape");
    double worst = 0;
    for (std::size_t i = 0; i < masks; ++i)
        for (std::size_t k = 0; k < m; ++k)
            worst = std::max(worst, double(std::abs(out[i][k] - reference[i * m + k])));
    bench::reportBesideNumpy(state, ours, theirs, worst);
}
BENCHMARK(BM_ResamplingBesideNumpyInterp)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// --- PLDA ---------------------------------------------------------------------------------------

// 5,400 embeddings projected (168 predictions of 32 and one of 24, after the warm-up) beside two
// LibTorch peers of the same model timed in the same iterations, in a rotating order: the bare
// forwards on the same batch shapes (`ratio`, `peer_us`), and the same result made by the plainest
// LibTorch means, the caller's rows into a tensor per batch, the forward and a vector of doubles
// per output row (`like_for_like_ratio`, `like_for_like_us`; `max_difference` between its rows and
// ours). On the tests' stand-in (a slice and a product: what is timed is all call overhead and
// the 5,400 rows of doubles) and on a model of the downloaded one's size
// (bench/SizedOfflineModels.cpp).
void pldaBesideRawTorch(benchmark::State& state, const fs::path& folder) {
    constexpr std::int64_t embeddings = 5400;
    const PLDATransform plda(MLModel::load(folder), {});
    const auto flat = noise(std::size_t(embeddings) * PLDATransform::embeddingDimension, 14);
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(embeddings));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i].assign(flat.begin() + std::ptrdiff_t(i * 256),
                       flat.begin() + std::ptrdiff_t((i + 1) * 256));
    RawBatches raw(folder, embeddings, PLDATransform::maxBatchSize, {256});
    bench::RawPldaRows whole(folder);
    // Every side once before the timed runs, each result dropped: a result kept here would make
    // the next run of its side take fresh memory the others' first runs do not.
    benchmark::DoNotOptimize(plda.transform(rows));
    benchmark::DoNotOptimize(whole.run(rows, PLDATransform::maxBatchSize));
    raw.run();
    // Each side's result is dropped inside its own timing, as a caller that is done with it
    // frees it.
    bench::runBesideTwoPeers(
        state, [&] { benchmark::DoNotOptimize(plda.transform(rows)); }, [&] { raw.run(); },
        [&] { benchmark::DoNotOptimize(whole.run(rows, PLDATransform::maxBatchSize)); });
    state.counters["max_difference"] =
        bench::maxDifference(plda.transform(rows), whole.run(rows, PLDATransform::maxBatchSize));
    // The same batches with each batch's rows dropped at once: the call's own cost without the
    // 5,400 result rows kept.
    state.counters["ours_batches_dropped_us"] =
        medianSeconds(
            [&] {
                for (std::size_t first = 0; first < rows.size();
                     first += PLDATransform::maxBatchSize)
                    benchmark::DoNotOptimize(plda.transformBatch(
                        rows, first, std::min(PLDATransform::maxBatchSize, rows.size() - first)));
            },
            20) *
        1e6;
}

void BM_PldaBesideRawTorch(benchmark::State& state) {
    pldaBesideRawTorch(state, fixture().model("PldaRho"));
}
BENCHMARK(BM_PldaBesideRawTorch)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PldaSizedBesideRawTorch(benchmark::State& state) {
    pldaBesideRawTorch(state, fixture().sized("PldaRho"));
}
BENCHMARK(BM_PldaSizedBesideRawTorch)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// --- runEmbedding -------------------------------------------------------------------------------

// One embedding call (a window's features [1, 589, 12] and its weights [1, 589]) beside one raw
// forward of the same model on inputs of the same shapes; 200 calls a side per iteration.
void BM_RunEmbeddingBesideRawTorch(benchmark::State& state) {
    const OfflineEmbeddingExtractor extractor(
        MLModel::load(fixture().model("FBank")), MLModel::load(fixture().model("Embedding")),
        PLDATransform(MLModel::load(fixture().model("PldaRho")), {}), OfflineDiarizerConfig{});
    const auto samples = noise(std::size_t(kWindow), 15);
    const auto features = extractor.runFbank(extractor.makeAudioInput(samples, kWindow));
    std::vector<float> mask(std::size_t(kFrames), 0.0f);
    std::fill_n(mask.begin(), 295, 1.0f);
    const auto weights = extractor.makeWeightsInput(mask);
    bench::RawForward raw(fixture().model("Embedding"), {features->shape(), {1, kFrames}});
    constexpr int calls = 200;
    bench::runPaired(
        state,
        [&] {
            for (int i = 0; i < calls; ++i)
                benchmark::DoNotOptimize(extractor.runEmbedding(features, weights));
        },
        [&] {
            for (int i = 0; i < calls; ++i)
                benchmark::DoNotOptimize(raw.run());
        });
    state.counters["calls"] = calls;
}
BENCHMARK(BM_RunEmbeddingBesideRawTorch)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// --- Reconstruction -----------------------------------------------------------------------------

// `hours` of segmentation (windows every 2 s, 589 frames, three local speakers each active about
// a third of the time) with every local speaker assigned to one of 20 clusters of 256 values.
struct Reconstructed {
    SegmentationOutput segmentation;
    std::vector<std::vector<std::int64_t>> assignments;
    std::vector<std::vector<double>> centroids;

    explicit Reconstructed(int hours) {
        const std::int64_t windows = kHourWindows * hours;
        std::mt19937 rng(16);
        std::uniform_int_distribution<int> cluster(0, 19);
        segmentation.numChunks = windows;
        segmentation.numFrames = kFrames;
        segmentation.numSpeakers = 3;
        segmentation.frameDuration = 10.0 / double(kFrames);
        for (std::int64_t c = 0; c < windows; ++c) {
            segmentation.chunkOffsets.push_back(double(c) * 2.0);
            FrameMatrix w(std::size_t(kFrames), 3);
            // Turns of about 2 s: each local speaker takes its third of the window, with a
            // little overlap.
            for (std::size_t f = 0; f < w.size(); ++f) {
                const std::size_t s = (f * 3) / w.size();
                w[f][s] = 1.0f;
                if (f % 196 > 186 && s < 2)
                    w[f][s + 1] = 1.0f;
            }
            segmentation.speakerWeights.push_back(std::move(w));
            assignments.push_back({cluster(rng), cluster(rng), cluster(rng)});
        }
        for (int k = 0; k < 20; ++k) {
            const auto v = noise(256, 100 + unsigned(k));
            centroids.emplace_back(v.begin(), v.end());
        }
    }
};

void BM_ReconstructionHours(benchmark::State& state) {
    const int hours = int(state.range(0));
    const Reconstructed input(hours);
    const OfflineReconstruction reconstruction(OfflineDiarizerConfig{});
    std::size_t segments = 0;
    // fresh_memory: the freed heap goes back to the system before every call, so each call
    // pages in its arrays as a recording's one call does. Without it, glibc keeps an hour's
    // freed arrays for the next call but hands four hours' back every time (they pass its trim
    // threshold): in a loop the hour alone would run on memory already mapped.
    const bool cold = state.range(1) != 0;
    const long before = bench::minorFaults();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            malloc_trim(0);
            state.ResumeTiming();
        }
        const auto out =
            reconstruction.buildSegments(input.segmentation, input.assignments, input.centroids);
        segments = out.size();
        benchmark::DoNotOptimize(reconstruction.buildSpeakerDatabase(out));
    }
    state.counters["segments"] = double(segments);
    state.counters["faults_per_call"] =
        double(bench::minorFaults() - before) / double(state.iterations());
    // What the segments say (times, speaker, quality), folded into 48 bits: equal across a
    // change that must keep the result.
    std::uint64_t digest = 1469598103934665603ull;
    const auto fold = [&](const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            digest = (digest ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
    };
    for (const auto& s :
         reconstruction.buildSegments(input.segmentation, input.assignments, input.centroids)) {
        fold(&s.startTimeSeconds, sizeof s.startTimeSeconds);
        fold(&s.endTimeSeconds, sizeof s.endTimeSeconds);
        fold(&s.qualityScore, sizeof s.qualityScore);
        fold(s.speakerId.data(), s.speakerId.size());
    }
    state.counters["digest"] = double(digest >> 16);
}
BENCHMARK(BM_ReconstructionHours)
    ->ArgNames({"hours", "fresh_memory"})
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
