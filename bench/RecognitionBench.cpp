// The recognisers' own costs on the generated models, each beside its peer: the greedy loop
// beside the same decoder and joint calls made straight through LibTorch, chunked recognition on
// 1, 2 and 4 workers, a voice-activity chunk beside its raw forward, the merge of a two-hour
// chunk plan, and the live recogniser per 11 s window.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>

#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/asr/ChunkProcessor.hpp"
#include "murmeltide/asr/SlidingWindowAsrManager.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/vad/VadManager.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path root =
        fs::temp_directory_path() / ("murmeltide-recognition-bench-" + std::to_string(::getpid()));
    fs::path set;
    AsrModels models;
    Fixture() {
        fs::remove_all(root);
        ModelHub::setOfflineMode(true);
        // Side by side the workers get one intra-op thread each; set first, so it holds for every
        // run here.
        MLModel::limitIntraOpThreads(1);
        set = testing::writeTdtModelSet(root);
        models = AsrModels::load(set, std::nullopt, AsrModelVersion::v3);
        testing::writeVadModel(root / "vad" / "Models");
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// One 188-frame window: a token every fourth frame, blanks between.
constexpr int kFrames = 188;
constexpr int kHidden = 1024;

std::vector<float> windowEncoderValues() {
    std::vector<float> values(static_cast<std::size_t>(kHidden) * kFrames, 0.0f);
    for (int t = 0; t < kFrames; t += 4) {
        const float level = static_cast<float>(1 + (t / 4) % 5) / 100.0f;
        for (int h = 0; h < kHidden; ++h) {
            values[static_cast<std::size_t>(h) * kFrames + static_cast<std::size_t>(t)] = level;
        }
    }
    return values;
}

// Twelve nearly full chunks (about 2.6 minutes of audio) of "hello world" every 1.6 s: three
// rounds on four workers, so the pool's speed-up can reach 4.
std::vector<float> twelveChunkAudio() {
    std::vector<int> frames(1956, 0);
    for (std::size_t t = 0; t + 5 < frames.size(); t += 20) {
        frames[t] = 1;
        frames[t + 1] = 2;
        frames[t + 4] = 3;
        frames[t + 5] = 4;
    }
    return testing::tdtAudioForFrameTokens(frames);
}

// The greedy loop on one window beside the same decoder and joint calls made straight through
// LibTorch.
void BM_GreedyDecodeBesideRawTorch(benchmark::State& state) {
    auto& f = fixture();
    const auto values = windowEncoderValues();
    auto encoder = MLMultiArray::make({1, kHidden, kFrames}, MLMultiArrayDataType::float32);
    std::copy(values.begin(), values.end(), encoder->data<float>());
    bench::RawTdtLoop loop(f.set / "Decoder.mlmodelc", f.set / "JointDecisionv3.mlmodelc", values,
                           kHidden, kFrames, 8192);
    std::size_t tokens = 0;
    int rawTokens = 0;
    bench::runPaired(
        state,
        [&] {
            auto decoderState = TdtDecoderState::make(2);
            TdtDecoderV3 decoder(ASRConfig::defaultConfig());
            auto h = decoder.decodeWithTimings(encoder, kFrames, kFrames, *f.models.decoder,
                                               *f.models.joint, decoderState, 0, false, 0,
                                               std::nullopt, nullptr, std::nullopt, std::nullopt);
            tokens = h.ySequence.size();
        },
        [&] { rawTokens = loop.run(); });
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["raw_tokens"] = rawTokens;
    state.counters["joint_calls"] = kFrames;
}
BENCHMARK(BM_GreedyDecodeBesideRawTorch)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The twelve chunks on pools of 1, 2 and 4 recognisers.
void BM_ChunkedTranscription(benchmark::State& state) {
    auto& f = fixture();
    const auto audio = twelveChunkAudio();
    AsrManager manager(ASRConfig{.parallelChunkConcurrency = static_cast<int>(state.range(0))});
    manager.loadModels(f.models);
    for (auto _ : state) {
        auto decoderState = TdtDecoderState::make(2);
        benchmark::DoNotOptimize(manager.transcribe(audio, decoderState));
    }
    state.counters["chunks"] = 12;
}
// TorchScript optimises a graph over its first calls; the warm-up keeps that out of the figures.
BENCHMARK(BM_ChunkedTranscription)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->MinWarmUpTime(1.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same twelve chunks on one worker and on four in turn: "ratio" is the four-worker run's time
// over the one-worker run's, so its inverse is the pool's speed-up.
void BM_ChunkedFourWorkersBesideOne(benchmark::State& state) {
    auto& f = fixture();
    const auto audio = twelveChunkAudio();
    AsrManager four(ASRConfig{.parallelChunkConcurrency = 4});
    four.loadModels(f.models);
    AsrManager one(ASRConfig{.parallelChunkConcurrency = 1});
    one.loadModels(f.models);
    bench::runPaired(
        state,
        [&] {
            auto decoderState = TdtDecoderState::make(2);
            benchmark::DoNotOptimize(four.transcribe(audio, decoderState));
        },
        [&] {
            auto decoderState = TdtDecoderState::make(2);
            benchmark::DoNotOptimize(one.transcribe(audio, decoderState));
        });
    state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_ChunkedFourWorkersBesideOne)
    ->MinWarmUpTime(1.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One voice-activity chunk with its carried state beside the model's raw forward.
void BM_VadChunkBesideRawTorch(benchmark::State& state) {
    auto& f = fixture();
    VadManager vad(VadConfig::defaultConfig());
    vad.loadModels(VadModels::downloadAndLoad(f.root / "vad" / "Models"));
    bench::RawVadStep step(f.root / "vad" / "Models" / "silero-vad" /
                           "silero-vad-unified-256ms-v6.2.1.mlmodelc");
    const std::vector<float> chunk(4096, 0.3f);
    const std::vector<float> input(4160, 0.3f);
    VadState carried = VadState::initial();
    bench::runPaired(
        state, [&] { carried = vad.processChunk(chunk, carried).outputState; },
        [&] { benchmark::DoNotOptimize(step.run(input)); });
}
BENCHMARK(BM_VadChunkBesideRawTorch)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The token lists of a two-hour recording's 560 chunks (186 frames each, 161 apart), four
// tokens a second, neighbours repeating their shared 25 frames exactly, merged as the chunked
// recogniser merges them.
void BM_MergeTwoHourPlan(benchmark::State& state) {
    Vocabulary vocabulary;
    for (int id = 0; id < 200; ++id) {
        vocabulary[id] = (id % 3 == 0 ? "\u2581w" : "p") + std::to_string(id);
    }
    std::mt19937 rng(7);
    std::vector<int> tokenAt(560 * 161 + 200, -1);
    for (std::size_t t = 0; t < tokenAt.size(); t += 3) {
        tokenAt[t] = static_cast<int>(rng() % 200);
    }
    std::vector<std::vector<DecodedToken>> chunks(560);
    for (int k = 0; k < 560; ++k) {
        for (int t = k * 161; t < k * 161 + 186; ++t) {
            if (tokenAt[static_cast<std::size_t>(t)] >= 0) {
                chunks[static_cast<std::size_t>(k)].push_back(
                    {tokenAt[static_cast<std::size_t>(t)], t, 0.9f, 1});
            }
        }
    }
    ChunkProcessor processor;
    std::size_t merged = 0;
    for (auto _ : state) {
        merged = processor.mergeChunkResults(chunks, vocabulary).size();
    }
    state.counters["chunks"] = 560;
    state.counters["tokens"] = static_cast<double>(merged);
}
BENCHMARK(BM_MergeTwoHourPlan)->Unit(benchmark::kMillisecond);

// Eleven windows of the streaming preset: 13 s, then 11 s each.
void BM_LiveWindows(benchmark::State& state) {
    auto& f = fixture();
    std::vector<int> frames(1700, 0);
    for (std::size_t t = 0; t + 1 < frames.size(); t += 20) {
        frames[t] = 1;
        frames[t + 1] = 2;
    }
    const auto audio = testing::tdtAudioForFrameTokens(frames);
    constexpr int windows = 11;
    const std::size_t needed = 208000 + (windows - 1) * 176000;
    for (auto _ : state) {
        state.PauseTiming();
        SlidingWindowAsrManager live(SlidingWindowAsrConfig::streaming());
        live.loadModels(f.models);
        live.startStreaming(AudioSource::microphone);
        AudioPCMBuffer buffer(AudioFormat::standard(16000), static_cast<std::uint32_t>(needed));
        buffer.setFrameLength(static_cast<std::uint32_t>(needed));
        std::copy(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(needed),
                  buffer.floatChannelData(0));
        state.ResumeTiming();
        live.streamAudio(buffer);
        benchmark::DoNotOptimize(live.finish());
    }
    state.counters["windows"] = windows + 1;  // and the flush of the rest
}
BENCHMARK(BM_LiveWindows)->MinWarmUpTime(1.0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
