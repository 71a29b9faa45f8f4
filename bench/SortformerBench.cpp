// An hour of four voices through LS-EEND (3,600 steps of a second: front end, model step,
// timeline) beside as many raw LibTorch forwards of the same generated model on tensors made
// once, with the arrays the run makes per step counted, and the front end timed alone.
//
// The speaker-cache compression alone (scores, boosts, selection and the kept rows) beside a numpy
// port of it (bench/sortformer_state_numpy.py, one thread, timed inside its process) on the same
// caches, with the kept predictions compared.
//
// An hour of four voices through the offline Sortformer (one log-mel pass, then windows of 3,072
// mel frames every 2,272, realigned and averaged) beside the same log-mel pass plus raw LibTorch
// forwards of the same generated model on the same windows.
//
// Ten minutes of one voice through the streaming Sortformer (1,250 chunks: front end, model step,
// state update and timeline) beside as many raw LibTorch forwards of the same generated model on
// tensors made once. Both sides run in each iteration; the ratio is the median of the
// pair-by-pair ratios ours / raw. The raw side's tensors hold the diarizer's state at the end of
// its run (a full cache) and a chunk of the same audio, made once; before each forward it is given
// the chunk, cache and FIFO lengths the diarizer's model was given for that chunk (the FIFO's
// fill changes the model's cost). The end state's lengths on every call are timed beside it
// ("end_state_ratio"). The same again over 3 s with a model that also does a full-sized model's
// work on every call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "NumpyPeer.h"
#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "TinyModels.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"
#include "murmeltide/diarization/lseend/LSEENDDiarizer.hpp"
#include "murmeltide/diarization/sortformer/OfflineSortformerDiarizer.hpp"
#include "murmeltide/diarization/sortformer/SortformerDiarizer.hpp"
#include "murmeltide/diarization/sortformer/SortformerStateUpdater.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

void streamingBesideRawForwards(benchmark::State& state, int seconds, bool fullSized) {
    const fs::path root =
        fs::temp_directory_path() /
        (fullSized ? "murmeltide-bench-sortformer-full" : "murmeltide-bench-sortformer");
    fs::remove_all(root);
    testing::SortformerFixtureOptions options;
    options.fullSizedCompute = fullSized;
    const fs::path set = testing::writeSortformerSet(root, options);
    const fs::path model = set / *ModelNames::Sortformer::bundle(SortformerConfig::defaultConfig());
    std::vector<float> audio(std::size_t(16000 * seconds), 0.0f);
    testing::soundVoice(audio, 1, 0.0, double(seconds));
    // The diarizer's models share their input arrays with this copy: after each chunk they hold
    // the lengths that chunk's call was given.
    const SortformerModels models =
        SortformerModels::load(set, SortformerConfig::defaultConfig(), MLComputeUnits::cpuOnly);
    SortformerDiarizer diarizer;
    diarizer.loadModels(models);
    bench::RawForward raw(model, {{1, 112, 128}, {1}, {1, 188, 512}, {1}, {1, 40, 512}, {1}});
    std::int64_t chunks = 0;
    struct Lengths {
        float chunk, spkcache, fifo;
    };
    std::vector<Lengths> seen;
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point t0) {
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    double oursSeconds = 0;
    const auto ours = [&] {
        const auto t0 = Clock::now();
        diarizer.processComplete(audio, 16000.0, false, true,
                                 [&](auto, auto, auto c) { chunks = c; });
        return oursSeconds = since(t0);
    };
    diarizer.processComplete(audio, 16000.0, false, true, [&](auto, auto, auto c) {
        chunks = c;
        seen.push_back({float(models.chunkLengthArray->data<std::int32_t>()[0]),
                        float(models.spkcacheLengthArray->data<std::int32_t>()[0]),
                        float(models.fifoLengthArray->data<std::int32_t>()[0])});
    });
    // The raw side runs on what the diarizer's model saw once its cache had filled: the state the
    // run ended with and a chunk of the same audio. On zeros its cache and FIFO would be empty,
    // and the model would skip the rows that, filled, take most of its time.
    const SortformerStreamingState filled = diarizer.state();
    SortformerFeatureLoader loader(
        SortformerConfig::defaultConfig(),
        std::span<const float>(audio.data(), std::size_t(16000 * std::min(seconds, 20))));
    std::optional<SortformerFeatureLoader::Chunk> sample;
    while (auto next = loader.nextChunk())
        sample = std::move(next);
    raw.setInput(0, sample->features);
    raw.setInput(1, {float(sample->length)});
    raw.setInput(2, filled.spkcache);
    raw.setInput(3, {float(filled.spkcacheLength)});
    raw.setInput(4, filled.fifo);
    raw.setInput(5, {float(filled.fifoLength)});
    // The model's cost grows with the cache and FIFO rows it is given, and the FIFO fills and
    // empties from chunk to chunk: the peer that counts gives every call the lengths the
    // diarizer's call of that chunk had. The end state's lengths on every call are timed beside
    // it (the ratio this bench gave before it replayed the lengths).
    std::vector<double> endStateRatios;
    double endStatePeerSeconds = 0;
    const auto peer = [&] {
        auto t0 = Clock::now();
        // Skipped for the full-sized model, whose forwards take seconds each.
        if (!fullSized) {
            raw.setFirst(1, float(sample->length));
            raw.setFirst(3, float(filled.spkcacheLength));
            raw.setFirst(5, float(filled.fifoLength));
            for (std::int64_t k = 0; k < chunks; ++k)
                benchmark::DoNotOptimize(raw.run());
        }
        const double endState = since(t0);
        t0 = Clock::now();
        for (const Lengths& l : seen) {
            raw.setFirst(1, l.chunk);
            raw.setFirst(3, l.spkcache);
            raw.setFirst(5, l.fifo);
            benchmark::DoNotOptimize(raw.run());
        }
        const double replayed = since(t0);
        if (!fullSized && oursSeconds > 0) {
            endStateRatios.push_back(oursSeconds / endState);
            endStatePeerSeconds += endState;
        }
        return replayed;
    };
    peer();
    double fifoRows = 0;
    for (const Lengths& l : seen)
        fifoRows += l.fifo;
    state.counters["chunks"] = double(chunks);
    state.counters["cache_rows"] = double(filled.spkcacheLength);
    state.counters["fifo_rows"] = double(filled.fifoLength);
    state.counters["mean_fifo_rows"] = seen.empty() ? 0.0 : fifoRows / double(seen.size());
    bench::runPaired(state, ours, peer);
    if (!endStateRatios.empty()) {
        state.counters["end_state_peer_us"] =
            endStatePeerSeconds / double(endStateRatios.size()) * 1e6;
        state.counters["end_state_ratio"] = bench::median(endStateRatios);
    }
    state.counters["intra_op_threads"] = double(bench::intraOpThreads());
    fs::remove_all(root);
}

void BM_StreamingSortformerBesideRawForwards(benchmark::State& state) {
    streamingBesideRawForwards(state, 600, false);
}
BENCHMARK(BM_StreamingSortformerBesideRawForwards)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The same beside a model that costs what a full-sized one does on every call (the small model's
// predictions, plus a conformer and transformer of the real model's widths and depths over the
// whole padded input; about 28 G multiply-adds a call), over 3 s (5 chunks): the small model's
// call costs a tenth of a millisecond, far less than a model of the real one's shapes.
void BM_StreamingSortformerFullSizedBesideRawForwards(benchmark::State& state) {
    streamingBesideRawForwards(state, 3, true);
}
BENCHMARK(BM_StreamingSortformerFullSizedBesideRawForwards)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_OfflineSortformerHourBesideFrontEndAndRawForwards(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / "murmeltide-bench-offline-sortformer";
    fs::remove_all(root);
    const fs::path set = testing::writeSortformerModelSet(root);
    const fs::path model = set / "v3/fp16/SortformerOffline_v2.1.mlmodelc";
    std::vector<float> audio(16000 * 3600, 0.0f);
    for (int k = 0; k < 3600 / 5; ++k)
        testing::soundVoice(audio, k % 4, 5.0 * k + 0.3, 5.0 * k + 4.6);
    OfflineSortformerDiarizer diarizer;
    diarizer.loadModels(
        OfflineSortformerModels::load(set, diarizer.config(), MLComputeUnits::cpuOnly));
    const std::int64_t W = OfflineSortformerConfig::windowMelFrames(),
                       B = OfflineSortformerConfig::melFeatures;
    bench::RawForward raw(model, {{1, B, W}, {1}});
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                            AudioMelSpectrogram::LogFloorMode::additive, false);
    const std::int64_t f = OfflineSortformerConfig::subsamplingFactor;
    const std::int64_t hop = (OfflineSortformerConfig::windowOutputFrames -
                              std::min(diarizer.config().overlapOutputFrames,
                                       OfflineSortformerConfig::windowOutputFrames - 1)) *
                             f;
    std::size_t frames = 0;
    std::int64_t windows = 0;
    const auto ours = [&] {
        frames = diarizer.process(audio, 16000.0)->finalizedPredictions().size() / 4;
    };
    // The same log-mel pass, then a forward on each window the run makes, handed to the model as
    // the diarizer hands a full window: a bin-major view over the frame-major frames (the last,
    // shorter window of the run as the full window before the end).
    const auto peer = [&] {
        const auto features =
            mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
        raw.setInput(1, {float(W)});
        windows = 0;
        for (std::int64_t s = 0; s < features.melLength; s += hop) {
            const std::int64_t at = std::min(s, features.melLength - W);
            raw.setInputView(0, features.mel.data() + at * B, {1, B, W}, {B * W, 1, B});
            benchmark::DoNotOptimize(raw.run());
            ++windows;
            if (features.melLength - s < W)
                break;
        }
    };
    ours();
    peer();
    bench::runPaired(state, ours, peer);
    state.counters["windows"] = double(windows);
    state.counters["frames"] = double(frames);
    fs::remove_all(root);
}
BENCHMARK(BM_OfflineSortformerHourBesideFrontEndAndRawForwards)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_LSEENDHourBesideRawForwards(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / "murmeltide-bench-lseend";
    fs::remove_all(root);
    const fs::path folder = testing::writeLSEENDVoiceModel(root);
    std::vector<float> audio(16000 * 3600, 0.0f);
    for (int k = 0; k < 3600 / 5; ++k)
        testing::soundVoice(audio, k % 4, 5.0 * k + 0.3, 5.0 * k + 4.6);
    const auto model = LSEENDModels::downloadAndLoad(ModelNames::LSEEND::Variant::callhome,
                                                     ModelNames::LSEEND::StepSize::step300ms, root,
                                                     MLComputeUnits::cpuOnly);
    const auto at8k = AudioConverter(8000.0, false).resample(audio, 16000.0, 8000.0);
    LSEENDDiarizer diarizer;
    diarizer.loadModels(model);
    bench::RawForward raw(folder, {{1, 105, 23},
                                   {2, 1, 4, 4, 4},
                                   {2, 1},
                                   {2, 1, 3, 16},
                                   {1, 16, 4},
                                   {1, 6, 4, 4, 4},
                                   {1, 1},
                                   {10}});
    std::int64_t steps = 0;
    std::uint64_t arrays = 0;
    const auto ours = [&] {
        const auto before = MLMultiArray::createdCount();
        diarizer.processComplete(at8k, std::nullopt, false, true,
                                 [&](auto, auto, auto c) { steps = c; });
        arrays = MLMultiArray::createdCount() - before;
    };
    const auto peer = [&] {
        for (std::int64_t k = 0; k < steps; ++k)
            benchmark::DoNotOptimize(raw.run());
    };
    ours();
    peer();
    bench::runPaired(state, ours, peer);
    state.counters["steps"] = double(steps);
    state.counters["arrays_per_run"] = double(arrays);
    // The front end alone (mel frames and their running mean, no model step): the part of the
    // run that the raw forwards have no counterpart for.
    const auto frontEnd = [&] {
        LSEENDFeatureProvider provider(model.model->metadata());
        provider.addAudio(at8k, std::nullopt, true);
        provider.flush(true);
        benchmark::DoNotOptimize(provider.availableChunkCount());
    };
    frontEnd();
    state.counters["front_end_us"] = bench::medianSeconds(frontEnd, 3) * 1e6;
    fs::remove_all(root);
}
BENCHMARK(BM_LSEENDHourBesideRawForwards)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// 200 caches of 188 + 31 frames (the default preset's cache after one FIFO move), each frame
// with one or two of the four speakers talking, compressed back to 188.
void BM_SpeakerCacheCompressionBesideNumpy(benchmark::State& state) {
    const SortformerConfig config = SortformerConfig::defaultConfig();
    const std::int64_t S = config.numSpeakers, D = SortformerConfig::preEncoderDims,
                       K = config.spkcacheLen;
    const std::int64_t N = K + config.spkcacheUpdatePeriod;
    constexpr std::int64_t count = 200;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> preds(std::size_t(count * N * S)), embeddings(std::size_t(count * N * D)),
        silence(static_cast<std::size_t>(D), 0.0f);
    for (std::int64_t f = 0; f < count * N; ++f) {
        const auto talker = std::int64_t(unit(random) * float(S)) % S;
        const bool pair = unit(random) < 0.15f;
        for (std::int64_t s = 0; s < S; ++s) {
            const bool on = s == talker || (pair && s == (talker + 1) % S);
            preds[std::size_t(f * S + s)] = on ? 0.55f + 0.44f * unit(random) : 0.3f * unit(random);
        }
    }
    for (float& x : embeddings)
        x = unit(random) - 0.5f;
    for (float& x : silence)
        x = 0.01f * unit(random);

    const fs::path scratch = fs::temp_directory_path() / "murmeltide-bench-sortformer-state";
    fs::create_directories(scratch);
    bench::writeFloats(scratch / "preds.f32", preds);
    bench::writeFloats(scratch / "embeddings.f32", embeddings);
    bench::writeFloats(scratch / "silence.f32", silence);

    const SortformerStateUpdater updater(config);
    std::vector<SortformerStreamingState> states(static_cast<std::size_t>(count));
    std::vector<float> kept(std::size_t(count * K * S));
    const auto ours = [&] {
        for (std::int64_t c = 0; c < count; ++c) {
            SortformerStreamingState& st = states[std::size_t(c)];
            st.spkcache.assign(embeddings.begin() + c * N * D,
                               embeddings.begin() + (c + 1) * N * D);
            st.spkcacheLength = N;
            st.spkcachePreds.emplace(preds.begin() + c * N * S, preds.begin() + (c + 1) * N * S);
            st.meanSilenceEmbedding = silence;
        }
        const auto t0 = std::chrono::steady_clock::now();
        for (auto& st : states)
            updater.compressSpeakerCache(st);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (std::int64_t c = 0; c < count; ++c)
            std::copy_n(states[std::size_t(c)].spkcachePreds->begin(), K * S,
                        kept.begin() + c * K * S);
        return seconds;
    };
    const std::string arguments =
        "'" + (scratch / "preds.f32").string() + "' '" + (scratch / "embeddings.f32").string() +
        "' '" + (scratch / "silence.f32").string() + "' '" + (scratch / "kept.f32").string() +
        "' 3 " + std::to_string(count) + " " + std::to_string(N) + " " + std::to_string(S) + " " +
        std::to_string(D) + " " + std::to_string(K);
    const auto peer = [&] {
        return bench::pythonPeerSeconds(SORTFORMER_STATE_NUMPY_SCRIPT, arguments,
                                        scratch / "times.txt");
    };
    bench::runPaired(state, ours, peer);
    const auto theirs = bench::readFloats(scratch / "kept.f32", kept.size());
    double difference = theirs.empty() ? INFINITY : 0.0;
    for (std::size_t i = 0; i < theirs.size(); ++i)
        difference = std::max(difference, double(std::abs(theirs[i] - kept[i])));
    state.counters["max_difference"] = difference;
    state.counters["compressions"] = double(count);
    fs::remove_all(scratch);
}
BENCHMARK(BM_SpeakerCacheCompressionBesideNumpy)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
