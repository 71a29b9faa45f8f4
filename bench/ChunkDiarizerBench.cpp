// A 10 s chunk through the chunk diarizer beside its raw LibTorch forwards on the voice-aware
// fixture models: the segmentation on the window and one embedding call per speaker the chunk
// hears (three here), made straight on tensors prepared once. Both sides run in each iteration;
// the ratio is the median of the pair-by-pair ratios ours / raw.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "TinyModels.hpp"
#include "murmeltide/diarization/chunk/DiarizerManager.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

// Voices 0, 1 and 2 in turn over ten seconds.
std::vector<float> threeVoices() {
    std::vector<float> samples(160000, 0.0f);
    const double turns[3][2] = {{0.0, 3.5}, {3.5, 7.0}, {7.0, 10.0}};
    for (int voice = 0; voice < 3; ++voice) {
        const auto& tones = testing::voiceToneFrequencies[voice];
        for (auto i = std::size_t(turns[voice][0] * 16000);
             i < std::size_t(turns[voice][1] * 16000); ++i) {
            const double t = double(i) / 16000;
            samples[i] = float(testing::voiceToneAmplitude * (std::sin(2 * M_PI * tones[0] * t) +
                                                              std::sin(2 * M_PI * tones[1] * t)));
        }
    }
    return samples;
}

void BM_ChunkBesideRawForwards(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / "murmeltide-bench-chunk-diarizer";
    fs::remove_all(root);
    const fs::path set = testing::writeVoiceDiarizerSet(root);
    DiarizerManager diarizer;
    diarizer.loadModels(DiarizerModels::load(set));
    const std::vector<float> audio = threeVoices();

    std::set<std::string> heard;
    for (const auto& s : diarizer.diarize(audio).segments)
        heard.insert(s.speakerId);
    if (heard.size() != 3)
        return state.SkipWithError("the chunk should hold three speakers");

    bench::RawForward segmentation(set / "pyannote_segmentation.mlmodelc", {{1, 1, 160000}});
    bench::RawForward embedding(set / "wespeaker_v2.mlmodelc", {{3, 160000}, {3, 589}});
    const auto raw = [&] {
        benchmark::DoNotOptimize(segmentation.run());
        for (std::size_t k = 0; k < heard.size(); ++k)
            benchmark::DoNotOptimize(embedding.run());
    };
    const auto ours = [&] { benchmark::DoNotOptimize(diarizer.diarize(audio).segments.size()); };
    ours();
    raw();
    bench::runPaired(state, ours, raw);
    fs::remove_all(root);
}
BENCHMARK(BM_ChunkBesideRawForwards)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace
