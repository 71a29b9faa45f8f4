// Supertonic-3: one 70-character chunk at 8 denoising steps through the manager, with the
// bucketed and the dynamic vector estimator, beside the same eleven forwards (duration, encoder,
// 8 steps, vocoder) made straight through LibTorch on pre-made tensors of the same shapes; both
// real-time factors are reported. The models are the tests' stand-ins at a realistic width
// (each multiplies 256-wide blocks, so a forward does real work). Also the noise of a 512-frame
// latent (144 x 512 values from the system's random source).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "SupertonicFixtures.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/tts/supertonic/Supertonic3Manager.hpp"
#include "murmeltide/tts/supertonic/Supertonic3ModelStore.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::tts;

namespace {

// Exactly 70 characters: one chunk.
const std::string kChunk = "The quick brown fox jumps over the lazy dog by the river at sunrise ok";

// Written once per process. The path returned is the root above "supertonic-3": the manager and
// the voice style loader take the root, while the raw forwards add the subfolder themselves.
fs::path models() {
    static const fs::path p = [] {
        const fs::path root =
            fs::temp_directory_path() / ("supertonic-bench-" + std::to_string(::getpid()));
        murmeltide::testing::SupertonicFixtureOptions options;
        options.workWidth = 256;
        murmeltide::testing::writeSupertonicModelFolder(root / "supertonic-3", options);
        return root;
    }();
    return p;
}

void chunkBesideRawForwards(benchmark::State& state, Supertonic3VectorEstimator option) {
    // Set before the manager loads its models, which are to come from the generated folder.
    ModelHub::setOfflineMode(true);
    Supertonic3Manager manager({.directory = models(), .vectorEstimator = option});
    manager.loadModels();
    const Supertonic3VoiceStyle style =
        Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, models());
    // An untimed first run. It proves the text is a single chunk, which the raw forwards assume,
    // and its sample count gives the latent length their tensors need.
    const Supertonic3SynthesisResult first = manager.synthesize(kChunk, "en", style, 8);
    if (first.chunks != 1) {
        state.SkipWithError("the text is not one chunk");
        return;
    }
    // One latent frame stands for 3,072 samples, rounded up: 30,720 samples are 10 frames and
    // 30,721 are 11.
    const auto frames = static_cast<std::int64_t>((first.samples.size() + 3071) / 3072);
    // The bucketed estimator works on a fixed 128 frames, the dynamic one on the exact length. The
    // vocoder below takes the exact length in both cases.
    const std::int64_t tb =
        option.kind == Supertonic3VectorEstimator::Kind::aneBucketed ? 128 : frames;
    const fs::path folder = models() / "supertonic-3";
    bench::RawForward duration(folder / "DurationPredictor.mlmodelc",
                               {{1, 128}, {1, 1, 128}, {1, 8, 16}});
    bench::RawForward encoder(folder / "TextEncoder.mlmodelc",
                              {{1, 128}, {1, 1, 128}, {1, 50, 256}});
    // The same length picks the model file and shapes two of the inputs, so these must change
    // together.
    bench::RawForward estimator(
        folder / option.modelFile(tb),
        {{1, 144, tb}, {1, 4, 128}, {1, 50, 256}, {1, 1, tb}, {1, 1, 128}, {1}, {1}});
    bench::RawForward vocoder(folder / "Vocoder.mlmodelc", {{1, 144, frames}});

    double audio = 0;
    Supertonic3StageTimings stages;
    std::int64_t runs = 0;
    double oursSeconds = 0;
    bench::runPaired(
        state,
        [&] {
            // Timed here as well, because the real-time factor needs the total seconds of our
            // side.
            const auto t0 = std::chrono::steady_clock::now();
            const Supertonic3SynthesisResult r = manager.synthesize(kChunk, "en", style, 8);
            oursSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // Samples are at 44.1 kHz. The text and step count do not change, so the last run's
            // length stands for all of them.
            audio = static_cast<double>(r.samples.size()) / 44100.0;
            // Stage times add up over the runs and are divided by their number below.
            stages += r.timings;
            ++runs;
            benchmark::DoNotOptimize(r.samples.data());
        },
        [&] {
            // One duration, one encoder, eight estimator and one vocoder forward, eleven in all.
            // The 8 has to match the step count given to synthesize.
            duration.run();
            encoder.run();
            for (int s = 0; s < 8; ++s)
                estimator.run();
            benchmark::DoNotOptimize(vocoder.run());
        });
    // Without a finished run or any audio, the divisions below would be by zero.
    if (runs == 0 || audio <= 0)
        return;
    const double n = static_cast<double>(runs);
    state.counters["audio_s"] = audio;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["working_frames"] = static_cast<double>(tb);
    state.counters["duration_ms"] = stages.durationPredictor / n;
    state.counters["encoder_ms"] = stages.textEncoder / n;
    state.counters["estimator_ms"] = stages.vectorEstimator / n;
    state.counters["vocoder_ms"] = stages.vocoder / n;
    // Real-time factors: seconds of work per second of audio.
    state.counters["rtf"] = oursSeconds / n / audio;
    // Reads the peer_us counter, in microseconds, so it must come after the paired run. 500,000 µs
    // for 4 s of audio would give 0.125.
    state.counters["peer_rtf"] = state.counters["peer_us"] * 1e-6 / audio;
}

void bucketed(benchmark::State& state) {
    chunkBesideRawForwards(state,
                           Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int4));
}
void dynamic(benchmark::State& state) {
    chunkBesideRawForwards(state,
                           Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8));
}

// Has no peer and no manual time, so the library's own clock applies. The buffer is made once,
// which keeps its allocation out of the loop.
void noiseFor512Frames(benchmark::State& state) {
    std::vector<float> noise(144 * 512);
    for (auto _ : state) {
        fillStandardNormal(noise.data(), noise.size());
        benchmark::DoNotOptimize(noise.data());
    }
    // 73,728 values a pass, so the items per second reported are noise values per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(noise.size()));
}

}  // namespace

// The registered names replace the plain function names in reports and filters.
BENCHMARK(bucketed)
    ->Name("Supertonic/chunk70_8steps/bucketed")
    ->UseManualTime()
    ->Iterations(24)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(dynamic)
    ->Name("Supertonic/chunk70_8steps/dynamic")
    ->UseManualTime()
    ->Iterations(24)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(noiseFor512Frames)->Name("Supertonic/noise_T512")->Unit(benchmark::kMicrosecond);

// Expands to main(), so no other source linked into this program may define one.
BENCHMARK_MAIN();
