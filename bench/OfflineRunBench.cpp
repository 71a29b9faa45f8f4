// An hour of four synthesised voices through the offline run beside the raw LibTorch forwards
// of the model calls that run makes, on the voice-aware fixture set: the segmentation's warm-up
// and its batches of up to 32 windows, the embedding warm-up and one FBANK call per window, one
// embedding call per speaker mask not reused, and each PLDA batch with its warm-up. The calls
// are counted from the run's own debug lines in a first run, then both sides run in each
// iteration (the raw forwards one after another, on tensors made once). Counters: the median
// pair ratio ours / raw, the raw side's mean, the calls, and the first run's stage times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LogCapture.hpp"
#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "TinyModels.hpp"
#include "VoiceConversation.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerManager.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

constexpr std::int64_t windowSamples = 160000, batch = 32;

// The number after `key` in the first line holding it.
std::optional<std::int64_t> numberAfter(const std::vector<std::string>& lines,
                                        const std::string& key) {
    for (const std::string& line : lines)
        if (const auto at = line.find(key); at != std::string::npos)
            return std::stoll(line.substr(at + key.size()));
    return std::nullopt;
}

struct Calls {
    std::int64_t windows = 0, masks = 0, reused = 0, pldaBatches = 0;
};

void BM_OfflineHourBesideRawForwards(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / "murmeltide-bench-offline-run";
    fs::remove_all(root);
    const fs::path set = testing::writeVoiceDiarizerSet(root);
    OfflineDiarizerManager manager;
    manager.loadModels(OfflineDiarizerModels::downloadAndLoad(root));
    const auto talk =
        testing::VoiceConversation::synthesise({.speakers = 4, .seconds = 3600, .seed = 3});

    Calls calls;
    {
        testing::LogCapture log;
        const PipelineTimings t = *manager.process(talk.samples).timings;
        state.counters["segmentation_s"] = t.segmentationSeconds;
        state.counters["embedding_s"] = t.embeddingExtractionSeconds;
        state.counters["clustering_s"] = t.speakerClusteringSeconds;
        state.counters["post_s"] = t.postProcessingSeconds;
        state.counters["total_s"] = t.totalProcessingSeconds;
        const auto lines = log.lines();
        for (const std::string& line : lines)
            if (line.find("answered fewer windows") != std::string::npos)
                return state.SkipWithError("the segmentation fell back to single windows");
        const auto windows = numberAfter(lines, "Segmentation timings: windows=");
        const auto masks = numberAfter(lines, "Embedding masks generated: ");
        const auto plda = numberAfter(lines, "plda=");
        if (!windows || !masks || !plda)
            return state.SkipWithError("the run's debug lines did not give its calls");
        calls = {*windows, *masks, numberAfter(lines, "skipped=").value_or(0), *plda};
    }

    const auto full = [&](std::vector<std::vector<std::int64_t>> shapes, const char* model) {
        return std::make_unique<bench::RawForward>(set / model, shapes);
    };
    const auto segmentationWarm = full({{1, 1, windowSamples}}, "Segmentation.mlmodelc");
    const auto segmentationBatch = full({{batch, 1, windowSamples}}, "Segmentation.mlmodelc");
    const auto segmentationRest =
        full({{std::max<std::int64_t>(1, calls.windows % batch), 1, windowSamples}},
             "Segmentation.mlmodelc");
    const auto fbank = full({{1, 1, windowSamples}}, "FBank.mlmodelc");
    const auto embedding = full({{1, 589, 12}, {1, 589}}, "Embedding.mlmodelc");
    const auto pldaWarm = full({{1, 256}}, "PldaRho.mlmodelc");
    const auto pldaBatch = full({{batch, 256}}, "PldaRho.mlmodelc");
    const std::int64_t lastRows = calls.masks - batch * (calls.pldaBatches - 1);
    const auto pldaRest = full({{std::max<std::int64_t>(1, lastRows), 256}}, "PldaRho.mlmodelc");

    const auto raw = [&] {
        segmentationWarm->run();
        for (std::int64_t i = 0; i < calls.windows / batch; ++i)
            segmentationBatch->run();
        if (calls.windows % batch)
            segmentationRest->run();
        for (std::int64_t i = 0; i < calls.windows + 1; ++i)  // the extractor's warm-up first
            fbank->run();
        for (std::int64_t i = 0; i < calls.masks - calls.reused + 1; ++i)
            embedding->run();
        for (std::int64_t i = 0; i < calls.pldaBatches; ++i) {
            pldaWarm->run();
            (i + 1 < calls.pldaBatches ? pldaBatch : pldaRest)->run();
        }
    };
    const auto ours = [&] {
        benchmark::DoNotOptimize(manager.process(talk.samples).segments.size());
    };
    bench::runPaired(state, ours, raw);
    state.counters["windows"] = double(calls.windows);
    state.counters["embedding_calls"] = double(calls.masks - calls.reused);
    state.counters["plda_batches"] = double(calls.pldaBatches);
    fs::remove_all(root);
}
BENCHMARK(BM_OfflineHourBesideRawForwards)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

}  // namespace
