// The streaming and file recognisers per window or chunk on the generated sets, each beside the
// same model calls made straight through LibTorch on tensors made once (bench/RawTorchLoops)
// plus its front end's own time on that window, in the same run (bench/PairedRuns.h). Counters:
// the median ratio ours / peer, and the arrays the runtime layer made per window and per decoder
// step.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "StreamingModels.hpp"
#include "murmeltide/asr/paraformer/ParaformerManager.hpp"
#include "murmeltide/asr/sensevoice/SenseVoiceManager.hpp"
#include "murmeltide/asr/streaming/StreamingEouAsrManager.hpp"
#include "murmeltide/asr/streaming/StreamingNemotronAsrManager.hpp"
#include "murmeltide/asr/streaming/StreamingUnifiedAsrManager.hpp"
#include "murmeltide/asr/streaming/UnifiedAsrManager.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModel.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Sets {
    fs::path root =
        fs::temp_directory_path() / ("murmeltide-streaming-bench-" + std::to_string(::getpid()));
    Sets() {
        fs::remove_all(root);
        ModelHub::setOfflineMode(true);
        // One intra-op thread for both sides (the setting is process-wide): the pairs then
        // compare the work, not how a loaded machine schedules a thread pool.
        MLModel::limitIntraOpThreads(1);
        testing::writeEouModelSet(root / "eou");
        testing::writeNemotronModelSet(root / "nemotron");
        testing::writeUnifiedModelSet(root / "unified");
        testing::writeParaformerModelSet(root / "paraformer");
        testing::writeSenseVoiceModelSet(root / "sensevoice");
        testing::writeSenseVoiceModelSet(root / "sensevoice-full", {.fullWidthBlocks = 2});
    }
    ~Sets() { fs::remove_all(root); }
};

const Sets& sets() {
    static const Sets s;
    return s;
}

AudioPCMBuffer pcm(const std::vector<float>& samples) {
    AudioPCMBuffer buffer(AudioFormat::standard(16000), static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    buffer.setFrameLength(static_cast<std::uint32_t>(samples.size()));
    return buffer;
}

template <class Work>
double secondsOf(Work&& work) {
    const auto t0 = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One end-of-utterance window (160 ms) per iteration: 1280 new samples of a held tone, so every
// window is the same and both sides decide alike (one blank step per frame after the first).
void BM_EouWindowBesideRawTorch(benchmark::State& state) {
    const auto& s = sets();
    StreamingEouAsrManager m;
    m.loadModels(StreamingEouModels::load(s.root / "eou"));
    const auto hop = testing::toneAudio({{5, 0.08}});
    m.appendAudio(pcm(hop));
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f);
    std::vector<float> window(hop);
    window.insert(window.end(), hop.begin(), hop.end());
    const auto features = mel.computeFlat(window).mel;
    bench::RawEouWindow raw(s.root / "eou", features, 17, 16, 2);
    const std::uint64_t arraysBefore = MLMultiArray::createdCount();
    bench::runPaired(
        state,
        [&] {
            m.appendAudio(pcm(hop));
            m.processBufferedAudio();
        },
        [&] {
            return secondsOf([&] { benchmark::DoNotOptimize(mel.computeFlat(window)); }) +
                   secondsOf([&] { raw.run(); });
        });
    const double windows = static_cast<double>(state.iterations());
    // Two decoder steps a window (one per frame, each the blank).
    state.counters["arrays_per_window"] =
        static_cast<double>(MLMultiArray::createdCount() - arraysBefore) / windows;
    state.counters["steps_per_window"] = 2;
}
BENCHMARK(BM_EouWindowBesideRawTorch)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// One Nemotron chunk (560 ms, 7 frames, the fused decoder-joint) per iteration.
void BM_NemotronChunkBesideRawTorch(benchmark::State& state) {
    const auto& s = sets();
    StreamingNemotronAsrManager m({.chunkSize = NemotronChunkSize::ms560});
    m.loadModels(StreamingNemotronModels::load(s.root / "nemotron"));
    const auto chunk = testing::toneAudio({{6, 0.56}});
    const auto extractor = NemotronMelExtractor::make(128);
    const auto chunkMel = extractor.extract(chunk);
    std::vector<float> input(128 * 65, 0.0f);
    for (int b = 0; b < 128; ++b)
        for (int f = 0; f < 56; ++f)
            input[b * 65 + 9 + f] = chunkMel->data<float>()[b * 57 + f];
    bench::RawNemotronChunk raw(s.root / "nemotron", input, 65, testing::kNemotronBlank);
    const std::uint64_t arraysBefore = MLMultiArray::createdCount();
    bench::runPaired(
        state,
        [&] {
            m.appendAudio(pcm(chunk));
            m.processBufferedAudio();
        },
        [&] {
            return secondsOf([&] { benchmark::DoNotOptimize(extractor.extract(chunk)); }) +
                   secondsOf([&] { raw.run(); });
        });
    state.counters["arrays_per_chunk"] =
        static_cast<double>(MLMultiArray::createdCount() - arraysBefore) /
        static_cast<double>(state.iterations());
    state.counters["steps_per_chunk"] = 7;
}
BENCHMARK(BM_NemotronChunkBesideRawTorch)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// One unified streaming window of the 320 ms variant (74 frames, 2 decoded) per iteration, in
// the steady state where every window slides.
void BM_UnifiedStreamingWindowBesideRawTorch(benchmark::State& state) {
    const auto& s = sets();
    UnifiedConfig c;
    c.chunkFrames = 2;
    c.rightFrames = 2;
    StreamingUnifiedAsrManager m({.geometry = c});
    m.loadModels(UnifiedModels::load(s.root / "unified", m.encoder()));
    const std::vector<float> quiet(2560, 0.0f);
    m.appendAudio(pcm(std::vector<float>(static_cast<std::size_t>(c.windowSamples()), 0.0f)));
    m.processBufferedAudio();
    const UnifiedMelExtractor extractor(128, c.windowSamples());
    const std::vector<float> window(static_cast<std::size_t>(c.windowSamples()), 0.0f);
    const auto [melInput, length] = extractor.extract(window, c.windowSamples());
    const std::vector<float> melValues(melInput->data<float>(),
                                       melInput->data<float>() + melInput->count());
    bench::RawUnifiedWindow raw(
        s.root / "unified" / "parakeet_unified_encoder_streaming_70_2_2_int8.mlmodelc",
        s.root / "unified", melValues, static_cast<int>(extractor.totalFrames),
        static_cast<int>(length->numberAt(0)), 70, 72, false);
    const std::uint64_t arraysBefore = MLMultiArray::createdCount();
    bench::runPaired(
        state,
        [&] {
            m.appendAudio(pcm(quiet));
            m.processBufferedAudio();
        },
        [&] {
            return secondsOf([&] {
                       benchmark::DoNotOptimize(extractor.extract(window, c.windowSamples()));
                   }) +
                   secondsOf([&] { raw.run(); });
        });
    state.counters["arrays_per_window"] =
        static_cast<double>(MLMultiArray::createdCount() - arraysBefore) /
        static_cast<double>(state.iterations());
}
BENCHMARK(BM_UnifiedStreamingWindowBesideRawTorch)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// One 15 s window of the offline recogniser (187 frames) per iteration.
void BM_UnifiedOfflineWindowBesideRawTorch(benchmark::State& state) {
    const auto& s = sets();
    UnifiedAsrManager m;
    m.loadModels(UnifiedModels::load(s.root / "unified", m.encoder()));
    std::vector<float> audio(239360, 0.0f);
    const auto words = testing::unifiedAudio({3, 5, 2});
    std::copy(words.begin(), words.end(), audio.begin() + 1280 * 20);
    const UnifiedMelExtractor extractor(128, 240000);
    std::vector<float> buffer(240000, 0.0f);
    std::copy(audio.begin(), audio.end(), buffer.begin());
    const auto [melInput, length] = extractor.extract(buffer, 239360);
    const std::vector<float> melValues(melInput->data<float>(),
                                       melInput->data<float>() + melInput->count());
    bench::RawUnifiedWindow raw(s.root / "unified" / "parakeet_unified_encoder_int8.mlmodelc",
                                s.root / "unified", melValues, 1501,
                                static_cast<int>(length->numberAt(0)), 0, 187, true);
    bench::runPaired(
        state, [&] { benchmark::DoNotOptimize(m.transcribe(audio)); },
        [&] {
            return secondsOf([&] { benchmark::DoNotOptimize(extractor.extract(buffer, 239360)); }) +
                   secondsOf([&] { raw.run(); });
        });
}
BENCHMARK(BM_UnifiedOfflineWindowBesideRawTorch)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A Paraformer transcription of 20 tokens (about 3.6 s) and its raw peer.
std::vector<float> twentyParaformerTokens() {
    std::vector<int> levels;
    for (int i = 0; i < 20; ++i)
        levels.push_back(1 + i % 9);
    return testing::paraformerAudio(levels);
}
struct ParaformerCall {
    ParaformerManager manager;
    const std::vector<float> audio = twentyParaformerTokens();
    bench::RawParaformer raw{sets().root / "paraformer", audio, 128, 20};
    ParaformerCall() {
        manager.loadModels(
            ParaformerModels::load(sets().root / "paraformer", ParaformerPrecision::fp16));
    }
};

// The whole transcription beside its four raw forwards.
void BM_ParaformerBesideRawForwards(benchmark::State& state) {
    ParaformerCall c;
    bench::runPaired(
        state, [&] { benchmark::DoNotOptimize(c.manager.transcribe(c.audio)); },
        [&] { c.raw.run(); });
}
BENCHMARK(BM_ParaformerBesideRawForwards)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The same transcription beside a peer doing the same job the cheapest way it can (the samples
// scaled into its kept waveform input, the features copied into its kept bucket, the forwards,
// the integrate-and-fire and the encoder's rows into the decoder's kept inputs, each token row's
// arg-max, in plain loops). The forwards alone skip all of that, which the recogniser cannot:
// `job_us` is the peer's own time outside its forwards, that work measured alone.
void BM_ParaformerBesideRawSameJob(benchmark::State& state) {
    ParaformerCall c;
    double loops = 0;
    std::size_t ids = 0;
    bench::runPaired(
        state, [&] { benchmark::DoNotOptimize(c.manager.transcribe(c.audio)); },
        [&] {
            double seconds = 0;
            ids = c.raw.runSameJob(c.audio, &seconds);
            loops += seconds;
        });
    const double n = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["job_us"] = loops / n * 1e6;
    state.counters["peer_tokens"] = static_cast<double>(ids);
}
BENCHMARK(BM_ParaformerBesideRawSameJob)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A whole SenseVoice transcription of 200 frames (12 s, bucket 256) beside its two raw forwards:
// on the toy set, whose encoder is a few element-wise operations, and on one that also does the
// work of SenseVoice-Small's widths with 2 of its 70 blocks (some 10 GFLOP a call of the real
// model's 130 at this bucket) and answers with its 25055-token logits, which the decode reads.
void BM_SenseVoiceBesideRawForwards(benchmark::State& state) {
    const auto& s = sets();
    const fs::path folder = s.root / (state.range(0) > 0 ? "sensevoice-full" : "sensevoice");
    SenseVoiceManager m;
    m.loadModels(SenseVoiceModels::load(folder, SenseVoiceEncoderPrecision::fp16));
    std::vector<int> levels;
    for (int i = 0; i < 200; ++i)
        levels.push_back(i % 5);
    const auto audio = testing::senseVoiceAudio(levels);
    bench::RawSenseVoice raw(folder, audio, 256);
    bench::runPaired(
        state, [&] { benchmark::DoNotOptimize(m.transcribe(audio)); }, [&] { raw.run(); });
}
BENCHMARK(BM_SenseVoiceBesideRawForwards)
    ->ArgName("full_width_blocks")
    ->Arg(0)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// Seconds a call on this machine's reference BLAS: a few pairs are enough.
BENCHMARK(BM_SenseVoiceBesideRawForwards)
    ->ArgName("full_width_blocks")
    ->Arg(2)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A whole SenseVoice transcription of 200 frames beside a LibTorch program doing all of it from
// the samples, `peer` being one of RawSenseVoice's whole runs.
void senseVoiceBesideWholeRun(
    benchmark::State& state, std::size_t (bench::RawSenseVoice::*peer)(const std::vector<float>&)) {
    const auto& s = sets();
    SenseVoiceManager m;
    m.loadModels(SenseVoiceModels::load(s.root / "sensevoice", SenseVoiceEncoderPrecision::fp16));
    std::vector<int> levels;
    for (int i = 0; i < 200; ++i)
        levels.push_back(i % 5);
    const auto audio = testing::senseVoiceAudio(levels);
    bench::RawSenseVoice raw(s.root / "sensevoice", audio, 256);
    bench::runPaired(
        state, [&] { benchmark::DoNotOptimize(m.transcribe(audio)); },
        [&] { benchmark::DoNotOptimize((raw.*peer)(audio)); });
}

// The peer in LibTorch's own operations (their scaling, the features into the bucket, the
// forwards, the arg-max): the input's one pass over the audio, which the forwards alone leave
// out, is most of what the recogniser adds to them.
void BM_SenseVoiceBesideRawWholeRun(benchmark::State& state) {
    senseVoiceBesideWholeRun(state, &bench::RawSenseVoice::runFromSamples);
}
BENCHMARK(BM_SenseVoiceBesideRawWholeRun)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The peer doing the same job the cheapest way it can: the samples scaled into its kept waveform
// input, the features copied into its kept bucket, the forwards and each row's arg-max in plain
// loops. The forwards alone skip that pass over the audio, the copy and the decode, which the
// recogniser cannot.
void BM_SenseVoiceBesideRawSameJob(benchmark::State& state) {
    senseVoiceBesideWholeRun(state, &bench::RawSenseVoice::runSameJob);
}
BENCHMARK(BM_SenseVoiceBesideRawSameJob)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The same transcription step by step beside the raw forwards, each side first in every other
// iteration: the preprocessor step (the samples scaled into the waveform input, then the call)
// beside the raw preprocessor forward, the encoder step (the features into the bucket's input,
// then the call) beside the raw encoder forward, and the decode, in microseconds a run; and the
// page faults a run takes on each side, which tell fresh memory from memory kept between runs.
void BM_SenseVoiceStepsBesideRawForwards(benchmark::State& state) {
    const auto& s = sets();
    SenseVoiceManager m;
    m.loadModels(SenseVoiceModels::load(s.root / "sensevoice", SenseVoiceEncoderPrecision::fp16));
    std::vector<int> levels;
    for (int i = 0; i < 200; ++i)
        levels.push_back(i % 5);
    const auto audio = testing::senseVoiceAudio(levels);
    bench::RawSenseVoice raw(s.root / "sensevoice", audio, 256);
    double pre = 0, enc = 0, dec = 0, rawPre = 0, rawEnc = 0;
    long faults = 0, rawFaults = 0;
    std::vector<double> ratios;
    bool peerFirst = false;
    const auto micros = [](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count();
    };
    for (auto _ : state) {
        double ours = 0, peer = 0;
        const auto runOurs = [&] {
            const long f0 = bench::minorFaults();
            const auto t0 = Clock::now();
            const auto features = m.preprocess(audio);
            const auto t1 = Clock::now();
            const auto [logits, valid] = m.encode(*features);
            const auto t2 = Clock::now();
            benchmark::DoNotOptimize(m.decode(*logits, valid));
            const auto t3 = Clock::now();
            faults += bench::minorFaults() - f0;
            pre += micros(t1 - t0);
            enc += micros(t2 - t1);
            dec += micros(t3 - t2);
            ours = micros(t3 - t0);
        };
        const auto runPeer = [&] {
            const long f0 = bench::minorFaults();
            const auto seconds = raw.runTimed();
            rawFaults += bench::minorFaults() - f0;
            rawPre += seconds.preprocessor * 1e6;
            rawEnc += seconds.encoder * 1e6;
            peer = (seconds.preprocessor + seconds.encoder) * 1e6;
        };
        if (peerFirst) {
            runPeer();
            runOurs();
        } else {
            runOurs();
            runPeer();
        }
        peerFirst = !peerFirst;
        ratios.push_back(ours / peer);
        state.SetIterationTime(ours / 1e6);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["pre_us"] = pre / n;
    state.counters["raw_pre_us"] = rawPre / n;
    state.counters["enc_us"] = enc / n;
    state.counters["raw_enc_us"] = rawEnc / n;
    state.counters["dec_us"] = dec / n;
    state.counters["faults"] = static_cast<double>(faults) / n;
    state.counters["raw_faults"] = static_cast<double>(rawFaults) / n;
    state.counters["ratio"] = bench::median(ratios);
}
BENCHMARK(BM_SenseVoiceStepsBesideRawForwards)
    ->MinWarmUpTime(0.5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
