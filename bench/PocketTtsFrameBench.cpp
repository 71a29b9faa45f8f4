// PocketTTS frames on the tests' generated english pack beside the same forwards straight through
// LibTorch on tensors made once (RawTorchLoops): a one-word text is one conditioning window and
// 37 frames of flow step, flow decoder and Mimi decoder. The ratio is ours / raw per frame; the
// real-time factor is the seconds a frame takes over its 80 ms. Also: 30 s of speech per
// placement, and cloning a voice from a file beside ffmpeg's decode and the encoder's forward.
//
// What each peer measures (all paired with ours run by run):
//   `ratio`        raw forwards on the benchmark's thread, whose OpenMP team stays while ours runs
//                  on the generation thread: two teams on two cores, and libgomp then wakes every
//                  parallel region. Ours always runs so, the raw side only until the generation
//                  thread's helpers go (100 ms after its synthesis). Flatters the raw side.
//   `ratio_thread` raw forwards on a new thread per run, as a synthesis once ran: pays a thread's
//                  start (its team, a fresh malloc arena) that our kept threads do not. Flatters
//                  ours.
//   `ratio_carry`  as `ratio_thread`, with each step's caches and the decoder's state passed back
//   in. `ratio_alone`  each side as the process's only team and warm, as in the application, where
//                  no model runs on the GUI thread (runAlone); `ratio_alone_carry` the same
//                  beside the carrying loop. These are the fair figures.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PairedRuns.h"
#include "PocketTtsFixtures.hpp"
#include "RawTorchLoops.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"
#include "murmeltide/tts/pockettts/PocketTtsModelStore.hpp"
#include "murmeltide/tts/pockettts/PocketTtsStateEngine.hpp"
#include "murmeltide/tts/pockettts/PocketTtsSynthesizer.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::tts::pockettts;

namespace {

constexpr int kFrames = 37;  // "hello": one word never ends, (1 + 2) × 12.5 steps

const fs::path& base() {
    static const fs::path b = [] {
        const fs::path p =
            fs::temp_directory_path() / ("pockettts-bench-" + std::to_string(::getpid()));
        fs::remove_all(p);
        murmeltide::testing::writePocketTtsRepository(p / "Models" / "pocket-tts");
        return p;
    }();
    return b;
}

fs::path root() {
    return base() / "Models" / "pocket-tts" / "v2.1" / "english";
}

using Shapes = std::vector<std::vector<std::int64_t>>;

Shapes cacheShapes(bool split, Shapes head) {
    for (int i = 0; i < 6; ++i) {
        if (split) {
            head.push_back({1, 512, 16, 64});
            head.push_back({1, 512, 16, 64});
        } else {
            head.push_back({2, 1, 512, 16, 64});
        }
        head.push_back({1});
    }
    return head;
}

// OpenMP sizes its team per thread: without one limit the generator thread ran a team of its own
// size beside the raw side's on the calling thread. Two threads each, as on CI's two cores. The
// stand-ins clone 4 MB caches every step, which glibc served from fresh mappings: both sides
// measured page faults, the raw side far more, rather than the work.
// With OMP_NUM_THREADS set, that many instead (one, for the one-core figures).
void levelBothSides() {
    const char* configured = std::getenv("OMP_NUM_THREADS");
    MLModel::limitIntraOpThreads(configured ? std::max(1, std::atoi(configured)) : 2);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

// The seconds `work` takes on a thread of its own, started for it, as syntheses once were: the
// thread's OpenMP team is made for it and goes with it, its forwards wait beside the benchmark
// thread's team, and its first forwards fault in a fresh malloc arena.
template <class Work>
double secondsOnNewThread(Work&& work) {
    double seconds = 0;
    std::thread thread([&] {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    thread.join();
    return seconds;
}

// The median of ours / peer over the iterations, pair by pair.
double pairedRatio(const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < peer.size(); ++i)
        ratios.push_back(ours[i] / peer[i]);
    return bench::median(ratios);
}

template <class Work>
double secondsOf(Work&& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A generation thread lets its OpenMP helpers go after 100 ms without speech; this leaves it a
// margin.
constexpr std::chrono::milliseconds kGenerationHelpersGone{200};

// Each side as the process's only OpenMP team, warm (`ratio_alone`): in the application no model
// runs on the GUI thread, so a generation thread's team is the only one. The other peers leave
// the benchmark thread's team in place while ours runs: ours is then a second team on the same
// two cores, libgomp stops both teams' helpers spinning between parallel regions (threads
// outnumber cores), and every region of ours pays a wake-up that the application does not. Here
// the raw peers run on the benchmark's thread once the generation thread has let its helpers
// go, the benchmark's thread lets its own go before ours runs, and each side gets one untimed
// run first, so that neither times a team's start. `peers` are the raw loops, each timed into
// its vector; `ours` returns the seconds of one synthesis. It ends as the other peers find the
// process: the benchmark thread's team made again, the generation thread's gone.
template <class Ours>
void runAlone(Ours&& ours, std::vector<double>& ourRuns,
              std::initializer_list<std::pair<std::function<void()>, std::vector<double>*>> peers,
              const std::function<void()>& remakeBenchTeam) {
    std::this_thread::sleep_for(kGenerationHelpersGone);
    for (const auto& [peer, runs] : peers) {
        peer();
        runs->push_back(secondsOf(peer));
    }
    MLModel::releaseIntraOpHelpersOnThisThread();
    ours();
    ourRuns.push_back(ours());
    remakeBenchTeam();
    std::this_thread::sleep_for(kGenerationHelpersGone);
}

// A one-word synthesis of the store's placement and its raw peers: the same forwards on tensors
// made once (`raw`), and the same forwards carrying the state (`carrying`).
struct FrameSides {
    bool ane;
    PocketTtsModelStore store;
    bench::RawForward rawCond, rawStep, rawFlow, rawMimi, carryStep, carryMimi;
    std::vector<std::pair<std::size_t, std::size_t>> stepCarry,
        mimiCarry = {{1, 1}, {2, 2}, {3, 3}};

    static std::string cond(bool ane) {
        return ane ? "cond_prefill_ane.mlmodelc" : "cond_prefill.mlmodelc";
    }
    static std::string step(bool ane) {
        return ane ? "flowlm_step_ane.mlmodelc" : "flowlm_step.mlmodelc";
    }
    static Shapes stepShapes(bool ane) {
        return cacheShapes(ane, ane ? Shapes{{1, 1, 32}} : Shapes{{1, 1, 32}, {32}});
    }

    explicit FrameSides(PocketTtsModelPlacement placement)
        : ane(placement == PocketTtsModelPlacement::ane),
          store(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16, placement),
          rawCond(root() / cond(ane), cacheShapes(ane, {{1, 256, 1024}, {1}})),
          rawStep(root() / step(ane), stepShapes(ane)),
          rawFlow(root() / "flow_decoder_fused.mlmodelc", {{1, 1024}, {1, 32}}),
          rawMimi(root() / "mimi_decoder.mlmodelc", {{1, 32}, {1}, {1, 32, 2}, {1, 0}}),
          carryStep(root() / step(ane), stepShapes(ane)),
          carryMimi(root() / "mimi_decoder.mlmodelc", {{1, 32}, {1}, {1, 32, 2}, {1, 0}}) {
        store.loadIfNeeded();
        // Each step's caches and positions are the next call's inputs.
        for (std::size_t i = 0; i < 6; ++i) {
            if (ane) {
                for (std::size_t k = 0; k < 3; ++k)
                    stepCarry.push_back({2 + 3 * i + k, 1 + 3 * i + k});
            } else {
                stepCarry.push_back({1 + 2 * (5 - i), 2 + 2 * i});
                stepCarry.push_back({2 + 2 * (5 - i), 3 + 2 * i});
            }
        }
    }

    void raw() {
        benchmark::DoNotOptimize(rawCond.run());
        for (int i = 0; i < kFrames; ++i) {
            benchmark::DoNotOptimize(rawStep.run());
            benchmark::DoNotOptimize(rawFlow.run());
            benchmark::DoNotOptimize(rawMimi.run());
        }
    }
    // The same forwards as a LibTorch loop makes them when it carries the state. Each run is a
    // synthesis of its own: its steps write from the caches' first row again, as the
    // conditioning leaves them (runs pile up past the caches' 512 rows otherwise).
    void carrying() {
        for (std::size_t i = 0; i < 6; ++i)
            carryStep.setInput(ane ? 3 + 3 * i : 3 + 2 * i, {0.0f});
        benchmark::DoNotOptimize(rawCond.run());
        for (int i = 0; i < kFrames; ++i) {
            benchmark::DoNotOptimize(carryStep.runCarrying(stepCarry));
            benchmark::DoNotOptimize(rawFlow.run());
            benchmark::DoNotOptimize(carryMimi.runCarrying(mimiCarry));
        }
    }
    // Our synthesis; false when it made another number of frames.
    bool speak() {
        auto stream = PocketTtsSynthesizer::synthesizeStreaming(
            &store, "hello", std::string("alba"), 0.7f, 1, 50, PocketTtsLanguage::english);
        int n = 0;
        while (stream.next())
            ++n;
        return n == kFrames;
    }
};

void frames(benchmark::State& state, PocketTtsModelPlacement placement) {
    levelBothSides();
    FrameSides sides(placement);
    std::uint64_t arrays = 0;
    long ourFaults = 0, rawFaults = 0, rawThreadFaults = 0, carryFaults = 0;
    std::vector<double> ourRuns, threadRuns, carryRuns;
    const auto raw = [&] { sides.raw(); };
    const auto carrying = [&] { sides.carrying(); };
    const auto speak = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        const bool whole = sides.speak();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!whole)
            state.SkipWithError("unexpected frame count");
        return seconds;
    };
    std::vector<double> aloneRuns, rawAloneRuns, carryAloneRuns;
    bench::runPaired(
        state,
        [&] {
            const long faults = bench::minorFaults();
            const auto before = MLMultiArray::createdCount();
            ourRuns.push_back(speak());
            arrays = MLMultiArray::createdCount() - before;
            ourFaults += bench::minorFaults() - faults;
            return ourRuns.back();
        },
        [&] {
            const long faults = bench::minorFaults();
            const auto t0 = std::chrono::steady_clock::now();
            raw();
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            rawFaults += bench::minorFaults() - faults;
            const long threadFaults = bench::minorFaults();
            threadRuns.push_back(secondsOnNewThread(raw));
            rawThreadFaults += bench::minorFaults() - threadFaults;
            const long carried = bench::minorFaults();
            carryRuns.push_back(secondsOnNewThread(carrying));
            carryFaults += bench::minorFaults() - carried;
            runAlone(speak, aloneRuns, {{raw, &rawAloneRuns}, {carrying, &carryAloneRuns}},
                     [&] { benchmark::DoNotOptimize(sides.rawFlow.run()); });
            return seconds;
        });
    state.counters["ratio_alone"] = pairedRatio(aloneRuns, rawAloneRuns);
    state.counters["ratio_alone_carry"] = pairedRatio(aloneRuns, carryAloneRuns);
    state.counters["alone_us"] = bench::median(aloneRuns) * 1e6;
    state.counters["raw_alone_us"] = bench::median(rawAloneRuns) * 1e6;
    state.counters["raw_alone_carry_us"] = bench::median(carryAloneRuns) * 1e6;
    const double runs = double(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["arrays_per_frame"] = double(arrays) / kFrames;
    state.counters["faults_per_frame"] = double(ourFaults) / runs / kFrames;
    state.counters["raw_faults_per_frame"] = double(rawFaults) / runs / kFrames;
    state.counters["raw_thread_faults_per_frame"] = double(rawThreadFaults) / runs / kFrames;
    state.counters["carry_faults_per_frame"] = double(carryFaults) / runs / kFrames;
    state.counters["ratio_carry"] = pairedRatio(ourRuns, carryRuns);
    state.counters["raw_carry_us"] = bench::median(carryRuns) * 1e6;
    state.counters["ratio_thread"] = pairedRatio(ourRuns, threadRuns);
    state.counters["raw_thread_us"] = bench::median(threadRuns) * 1e6;
    state.counters["frames"] = kFrames;
}

// The figure to trust: run on one core with one intra-op thread (`OMP_NUM_THREADS=1 taskset -c
// N`), where no OpenMP team waits beside another, our synthesis, the raw forwards and the
// carrying loop take turns in a rotating order, many times, and each ratio is the median of the
// run-by-run quotients (`ratio` beside the forwards, `like_for_like_ratio` beside the carrying
// loop), with the quartiles of the quotients beside it to show the spread.
void framesOnOneCore(benchmark::State& state, PocketTtsModelPlacement placement) {
    levelBothSides();
    if (bench::intraOpThreads() != 1) {
        state.SkipWithError("run with OMP_NUM_THREADS=1, pinned to one core (taskset -c N)");
        return;
    }
    FrameSides sides(placement);
    bool whole = true;
    // One untimed run of each side, so that none times its first forwards.
    whole = sides.speak();
    sides.raw();
    sides.carrying();
    bench::runBesideTwoPeers(
        state, [&] { whole = sides.speak() && whole; }, [&] { sides.raw(); },
        [&] { sides.carrying(); });
    if (!whole)
        state.SkipWithError("unexpected frame count");
    state.counters["frames"] = kFrames;
}

// The first frame of a 12-word text in the built-in voice: the voice's caches, one conditioning
// window and one step, beside the conditioning forward and one step's three forwards.
void firstFrame(benchmark::State& state, PocketTtsModelPlacement placement) {
    levelBothSides();
    const bool ane = placement == PocketTtsModelPlacement::ane;
    PocketTtsModelStore store(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                              placement);
    store.loadIfNeeded();
    const std::string text = "we met at noon to review the plan and agreed on the next steps";
    bench::RawForward rawCond(
        root() / (ane ? "cond_prefill_ane.mlmodelc" : "cond_prefill.mlmodelc"),
        cacheShapes(ane, {{1, 256, 1024}, {1}}));
    bench::RawForward rawStep(
        root() / (ane ? "flowlm_step_ane.mlmodelc" : "flowlm_step.mlmodelc"),
        cacheShapes(ane, ane ? Shapes{{1, 1, 32}} : Shapes{{1, 1, 32}, {32}}));
    bench::RawForward rawFlow(root() / "flow_decoder_fused.mlmodelc", {{1, 1024}, {1, 32}});
    bench::RawForward rawMimi(root() / "mimi_decoder.mlmodelc", {{1, 32}, {1}, {1, 32, 2}, {1, 0}});
    std::vector<double> ourRuns, threadRuns;
    const auto raw = [&] {
        benchmark::DoNotOptimize(rawCond.run());
        benchmark::DoNotOptimize(rawStep.run());
        benchmark::DoNotOptimize(rawFlow.run());
        benchmark::DoNotOptimize(rawMimi.run());
    };
    const auto firstOne = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        auto stream = PocketTtsSynthesizer::synthesizeStreaming(
            &store, text, std::string("alba"), 0.7f, 1, 50, PocketTtsLanguage::english);
        if (!stream.next())
            state.SkipWithError("no frame");
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    std::vector<double> aloneRuns, rawAloneRuns;
    bench::runPaired(
        state,
        [&] {
            ourRuns.push_back(firstOne());
            return ourRuns.back();
        },
        [&] {
            const auto t0 = std::chrono::steady_clock::now();
            raw();
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            threadRuns.push_back(secondsOnNewThread(raw));
            runAlone(firstOne, aloneRuns, {{raw, &rawAloneRuns}},
                     [&] { benchmark::DoNotOptimize(rawFlow.run()); });
            return seconds;
        });
    state.counters["ratio_thread"] = pairedRatio(ourRuns, threadRuns);
    state.counters["raw_thread_us"] = bench::median(threadRuns) * 1e6;
    state.counters["ratio_alone"] = pairedRatio(aloneRuns, rawAloneRuns);
    state.counters["alone_us"] = bench::median(aloneRuns) * 1e6;
    state.counters["raw_alone_us"] = bench::median(rawAloneRuns) * 1e6;
}

void BM_PocketTtsFirstFrameGpu(benchmark::State& state) {
    firstFrame(state, PocketTtsModelPlacement::gpu);
}
void BM_PocketTtsFirstFrameAne(benchmark::State& state) {
    firstFrame(state, PocketTtsModelPlacement::ane);
}
BENCHMARK(BM_PocketTtsFirstFrameGpu)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PocketTtsFirstFrameAne)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

void BM_PocketTtsFramesGpu(benchmark::State& state) {
    frames(state, PocketTtsModelPlacement::gpu);
}
void BM_PocketTtsFramesAne(benchmark::State& state) {
    frames(state, PocketTtsModelPlacement::ane);
}
BENCHMARK(BM_PocketTtsFramesGpu)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PocketTtsFramesAne)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_PocketTtsFramesOneCoreGpu(benchmark::State& state) {
    framesOnOneCore(state, PocketTtsModelPlacement::gpu);
}
void BM_PocketTtsFramesOneCoreAne(benchmark::State& state) {
    framesOnOneCore(state, PocketTtsModelPlacement::ane);
}
// Some 0.2 s a turn of the three sides: 60 turns a placement.
BENCHMARK(BM_PocketTtsFramesOneCoreGpu)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PocketTtsFramesOneCoreAne)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

// The stateful placement, a whole one-word synthesis: a new state, the voice's half-precision
// snapshot restored, the text's prefill, then a generate call and a Mimi step per frame; beside a
// copy of the same snapshot bytes, the prefill and the same calls on the model's module with
// half-precision states. Frames arrive while later ones are made, so only whole runs compare:
// the time to the first frame is a counter.
void BM_PocketTtsFramesAneState(benchmark::State& state) {
    levelBothSides();
    PocketTtsModelStore store(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::aneState);
    store.loadIfNeeded();
    Shapes prefill = {{1, 256, 1024}, {1}, {1}}, generate = {{1, 1, 32}, {1, 32}, {1}};
    std::vector<bool> prefillHalf(3, false), generateHalf(3, false);
    for (int i = 0; i < 12; ++i) {
        prefill.push_back({1, 512, 16, 64});
        generate.push_back({1, 512, 16, 64});
        prefillHalf.push_back(true);
        generateHalf.push_back(true);
    }
    const fs::path model = root() / "pocket_state.mlmodelc";
    bench::RawForward rawPrefill(model, prefill, 0, "prefill", prefillHalf);
    bench::RawForward rawGenerate(model, generate, 0, "generate", generateHalf);
    bench::RawForward rawMimi(root() / "mimi_decoder.mlmodelc", {{1, 32}, {1}, {1, 32, 2}, {1, 0}});
    // A snapshot is twelve buffers of its own, as the voice's is: one buffer copied twelve times
    // would be read from the cache after the first copy.
    const std::vector<std::vector<std::uint16_t>> snapshot(
        12, std::vector<std::uint16_t>(PocketTtsStateEngine::stateCapacity));
    std::vector<std::vector<std::uint16_t>> states(
        12, std::vector<std::uint16_t>(PocketTtsStateEngine::stateCapacity));
    const auto raw = [&] {
        for (std::size_t i = 0; i < states.size(); ++i)
            std::memcpy(states[i].data(), snapshot[i].data(), snapshot[i].size() * 2);
        benchmark::DoNotOptimize(states.data());
        benchmark::DoNotOptimize(rawPrefill.run());
        for (int i = 0; i < kFrames; ++i) {
            benchmark::DoNotOptimize(rawGenerate.run());
            benchmark::DoNotOptimize(rawMimi.run());
        }
    };
    double setup = 0;
    std::uint64_t arrays = 0;
    std::vector<double> ourRuns, threadRuns;
    // Returns the seconds of the whole synthesis; `firstFrame` gets those to the first frame.
    const auto speak = [&](double& firstFrame) {
        const auto t0 = std::chrono::steady_clock::now();
        auto stream = PocketTtsSynthesizer::synthesizeStreaming(
            &store, "hello", std::string("alba"), 0.7f, 1, 50, PocketTtsLanguage::english);
        int n = 0;
        while (stream.next())
            if (++n == 1)
                firstFrame =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (n != kFrames)
            state.SkipWithError("unexpected frame count");
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    std::vector<double> aloneRuns, rawAloneRuns;
    bench::runPaired(
        state,
        [&] {
            const auto before = MLMultiArray::createdCount();
            double first = 0;
            ourRuns.push_back(speak(first));
            setup += first;
            arrays = MLMultiArray::createdCount() - before;
            return ourRuns.back();
        },
        [&] {
            const auto t0 = std::chrono::steady_clock::now();
            raw();
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            threadRuns.push_back(secondsOnNewThread(raw));
            double first = 0;
            runAlone([&] { return speak(first); }, aloneRuns, {{raw, &rawAloneRuns}},
                     [&] { benchmark::DoNotOptimize(rawMimi.run()); });
            return seconds;
        });
    state.counters["ratio_alone"] = pairedRatio(aloneRuns, rawAloneRuns);
    state.counters["alone_us"] = bench::median(aloneRuns) * 1e6;
    state.counters["raw_alone_us"] = bench::median(rawAloneRuns) * 1e6;
    state.counters["first_frame_ms"] =
        setup / double(std::max<std::int64_t>(state.iterations(), 1)) * 1e3;
    state.counters["arrays_per_frame"] = double(arrays) / kFrames;
    state.counters["ratio_thread"] = pairedRatio(ourRuns, threadRuns);
    state.counters["raw_thread_us"] = bench::median(threadRuns) * 1e6;
    state.counters["frames"] = kFrames;
}
BENCHMARK(BM_PocketTtsFramesAneState)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// One model call at a time, each model of a frame through MLModel beside the same forward on
// pre-made tensors: what the model layer adds per call (its inputs looked up, the arguments and
// outputs wrapped, a stateful call's states passed and checked), with the forward itself equal on
// both sides. Calls in turns of a few hundred, alternating, so that load drifting on a shared
// machine meets both alike; `glue_us` is ours − raw per call.
void modelCalls(benchmark::State& state, const std::string& folder, const std::string& function,
                const std::vector<std::pair<std::string, std::vector<std::int64_t>>>& inputs,
                Shapes rawShapes, std::vector<bool> rawHalf = {}) {
    levelBothSides();
    MLModelConfiguration configuration;
    if (!function.empty())
        configuration.functionName = function;
    const MLModelPtr model = MLModel::load(root() / folder, configuration);
    std::map<std::string, MLFeatureValue> named;
    for (const auto& [name, shape] : inputs)
        named[name] =
            MLFeatureValue::multiArray(MLMultiArray::make(shape, MLMultiArrayDataType::float32));
    const MLDictionaryFeatureProvider provider(std::move(named));
    const auto modelState = model->makeState();
    const bool stateful = !model->modelDescription().stateDescriptionsByName.empty();
    bench::RawForward raw(root() / folder, rawShapes, 0, function.empty() ? "forward" : function,
                          rawHalf);
    const auto ours = [&] {
        benchmark::DoNotOptimize(stateful ? model->prediction(provider, *modelState)
                                          : model->prediction(provider));
    };
    constexpr int kTurn = 200;
    const auto before = MLMultiArray::createdCount();
    bench::runInTurnsOfCalls(
        state, ours, [&] { raw.run(); }, kTurn, kTurn);
    // The raw side makes no arrays: what was made is ours, warm-up calls included.
    const double ourCalls = double(state.iterations()) * kTurn + kTurn;
    state.counters["arrays_per_call"] = double(MLMultiArray::createdCount() - before) / ourCalls;
}

Shapes stateShapes(Shapes head, std::vector<bool>& half) {
    half.assign(head.size(), false);
    for (int i = 0; i < 12; ++i) {
        head.push_back({1, 512, 16, 64});
        half.push_back(true);
    }
    return head;
}

void BM_PocketTtsCallGenerate(benchmark::State& state) {
    std::vector<bool> half;
    const Shapes shapes = stateShapes({{1, 1, 32}, {1, 32}, {1}}, half);
    modelCalls(state, "pocket_state.mlmodelc", "generate",
               {{"sequence", {1, 1, 32}}, {"latent_init", {1, 32}}, {"position", {1}}}, shapes,
               half);
}
void BM_PocketTtsCallMimi(benchmark::State& state) {
    modelCalls(state, "mimi_decoder.mlmodelc", "",
               {{"latent", {1, 32}},
                {"attn0_offset", {1}},
                {"conv0_prev", {1, 32, 2}},
                {"upsample_partial", {1, 0}}},
               {{1, 32}, {1}, {1, 32, 2}, {1, 0}});
}
void BM_PocketTtsCallFlowDecoder(benchmark::State& state) {
    modelCalls(state, "flow_decoder_fused.mlmodelc", "",
               {{"transformer_out", {1, 1024}}, {"latent_init", {1, 32}}}, {{1, 1024}, {1, 32}});
}
BENCHMARK(BM_PocketTtsCallGenerate)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PocketTtsCallMimi)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PocketTtsCallFlowDecoder)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMicrosecond);

// Thirty seconds of speech: three eight-word sentences, each its own chunk of (8 + 2) × 12.5
// steps, so 375 frames of 80 ms. The raw side makes the same forwards (each chunk's conditioning
// window, then its frames' forwards) on tensors made once. `own_ms_per_frame` is what we add per
// frame over those forwards: the glue that must stay well inside a frame's 80 ms.
constexpr int kChunks = 3;
constexpr int kChunkFrames = 125;
constexpr double kSpeechSeconds = kChunks * kChunkFrames * 0.08;
const std::string kThirtySeconds =
    "We met at noon to review the plan. Everyone agreed on the next three small steps. "
    "The team will send the notes by Friday.";

void thirtySeconds(benchmark::State& state, PocketTtsModelPlacement placement) {
    levelBothSides();
    const bool ane = placement == PocketTtsModelPlacement::ane;
    const bool stateful = placement == PocketTtsModelPlacement::aneState;
    PocketTtsModelStore store(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                              placement);
    store.loadIfNeeded();
    std::vector<std::unique_ptr<bench::RawForward>> perChunk, perFrame;
    if (stateful) {
        Shapes prefill = {{1, 256, 1024}, {1}, {1}}, generate = {{1, 1, 32}, {1, 32}, {1}};
        std::vector<bool> prefillHalf(3, false), generateHalf(3, false);
        for (int i = 0; i < 12; ++i) {
            prefill.push_back({1, 512, 16, 64});
            generate.push_back({1, 512, 16, 64});
            prefillHalf.push_back(true);
            generateHalf.push_back(true);
        }
        const fs::path model = root() / "pocket_state.mlmodelc";
        perChunk.push_back(
            std::make_unique<bench::RawForward>(model, prefill, 0, "prefill", prefillHalf));
        perFrame.push_back(
            std::make_unique<bench::RawForward>(model, generate, 0, "generate", generateHalf));
    } else {
        perChunk.push_back(std::make_unique<bench::RawForward>(
            root() / (ane ? "cond_prefill_ane.mlmodelc" : "cond_prefill.mlmodelc"),
            cacheShapes(ane, {{1, 256, 1024}, {1}})));
        perFrame.push_back(std::make_unique<bench::RawForward>(
            root() / (ane ? "flowlm_step_ane.mlmodelc" : "flowlm_step.mlmodelc"),
            cacheShapes(ane, ane ? Shapes{{1, 1, 32}} : Shapes{{1, 1, 32}, {32}})));
        perFrame.push_back(std::make_unique<bench::RawForward>(
            root() / "flow_decoder_fused.mlmodelc", Shapes{{1, 1024}, {1, 32}}));
    }
    perFrame.push_back(std::make_unique<bench::RawForward>(
        root() / "mimi_decoder.mlmodelc", Shapes{{1, 32}, {1}, {1, 32, 2}, {1, 0}}));
    using Clock = std::chrono::steady_clock;
    int frameCount = 0;
    std::vector<double> ourRuns, rawRuns, threadRuns;
    const auto raw = [&] {
        for (int c = 0; c < kChunks; ++c) {
            for (auto& forward : perChunk)
                benchmark::DoNotOptimize(forward->run());
            for (int i = 0; i < kChunkFrames; ++i)
                for (auto& forward : perFrame)
                    benchmark::DoNotOptimize(forward->run());
        }
    };
    bench::runPaired(
        state,
        [&] {
            const auto t0 = Clock::now();
            auto stream = PocketTtsSynthesizer::synthesizeStreaming(&store, kThirtySeconds,
                                                                    std::string("alba"), 0.7f, 1,
                                                                    50, PocketTtsLanguage::english);
            int n = 0;
            while (stream.next())
                ++n;
            frameCount = n;
            ourRuns.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            return ourRuns.back();
        },
        [&] {
            const auto t0 = Clock::now();
            raw();
            rawRuns.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            threadRuns.push_back(secondsOnNewThread(raw));
            return rawRuns.back();
        });
    if (frameCount != kChunks * kChunkFrames) {
        state.SkipWithError(("expected 375 frames, got " + std::to_string(frameCount)).c_str());
        return;
    }
    state.counters["ratio_thread"] = pairedRatio(ourRuns, threadRuns);
    const double ourSeconds = bench::median(ourRuns), peerSeconds = bench::median(rawRuns);
    const double threadSeconds = bench::median(threadRuns);
    state.counters["raw_thread_rtf"] = threadSeconds / kSpeechSeconds;
    state.counters["own_ms_per_frame_thread"] = (ourSeconds - threadSeconds) / frameCount * 1e3;
    state.counters["rtf"] = ourSeconds / kSpeechSeconds;
    state.counters["raw_rtf"] = peerSeconds / kSpeechSeconds;
    state.counters["own_ms_per_frame"] = (ourSeconds - peerSeconds) / frameCount * 1e3;
    state.counters["raw_ms_per_frame"] = peerSeconds / frameCount * 1e3;
}

void BM_PocketTtsThirtySecondsGpu(benchmark::State& state) {
    thirtySeconds(state, PocketTtsModelPlacement::gpu);
}
void BM_PocketTtsThirtySecondsAne(benchmark::State& state) {
    thirtySeconds(state, PocketTtsModelPlacement::ane);
}
void BM_PocketTtsThirtySecondsAneState(benchmark::State& state) {
    thirtySeconds(state, PocketTtsModelPlacement::aneState);
}
BENCHMARK(BM_PocketTtsThirtySecondsGpu)
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PocketTtsThirtySecondsAne)
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PocketTtsThirtySecondsAneState)
    ->UseManualTime()
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);

// Restoring a voice snapshot into the model's state beside copying the same bytes.
void BM_PocketTtsStateRestore(benchmark::State& state) {
    PocketTtsModelStore store(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::aneState);
    store.loadIfNeeded();
    PocketTtsStateEngine engine(store.stateModels(), 6);
    engine.reset();
    const auto snapshot = engine.snapshot();
    std::vector<std::vector<std::uint16_t>> target(
        12, std::vector<std::uint16_t>(PocketTtsStateEngine::stateCapacity));
    bench::runPaired(
        state, [&] { engine.restore(snapshot); },
        [&] {
            for (int i = 0; i < 6; ++i) {
                std::memcpy(target[2 * i].data(), snapshot.kBuffers[i].data(),
                            snapshot.kBuffers[i].size() * 2);
                std::memcpy(target[2 * i + 1].data(), snapshot.vBuffers[i].data(),
                            snapshot.vBuffers[i].size() * 2);
            }
            benchmark::DoNotOptimize(target.data());
        });
}
BENCHMARK(BM_PocketTtsStateRestore)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

// Cloning a voice from a 10 s 44.1 kHz stereo FLAC (decode, resample to 24 kHz mono, one encoder
// forward, the prompt rows) beside ffmpeg decoding the same file to 24 kHz mono floats plus the
// encoder's forward through LibTorch on a tensor made once.
void BM_PocketTtsCloneTenSeconds(benchmark::State& state) {
    levelBothSides();
    const fs::path reference = base() / "reference-10s.flac";
    const fs::path decoded = base() / "reference-10s.f32";
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi "
        "-i sine=frequency=220:sample_rate=44100:duration=10 -ac 2 '" +
        reference.string() + "'";
    if (std::system(make.c_str()) != 0) {
        state.SkipWithError("ffmpeg is not installed or the reference could not be written");
        return;
    }
    const std::string decode = "ffmpeg -nostdin -loglevel error -y -i '" + reference.string() +
                               "' -ac 1 -ar 24000 -f f32le '" + decoded.string() + "'";
    PocketTtsModelStore store(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                              PocketTtsModelPlacement::gpu);
    store.loadIfNeeded();
    store.loadMimiEncoderIfNeeded();
    bench::RawForward rawEncoder(base() / "Models" / "pocket-tts" / "mimi_encoderv2.mlmodelc",
                                 {{1, 1, 240000}});
    std::size_t rows = 0;
    bool decodedOk = true;
    bench::runPaired(
        state, [&] { rows = store.cloneVoice(reference).audioPrompt.size() / 1024; },
        [&] {
            decodedOk = decodedOk && std::system(decode.c_str()) == 0;
            benchmark::DoNotOptimize(rawEncoder.run());
        });
    if (!decodedOk)
        state.SkipWithError("ffmpeg could not decode the reference");
    state.counters["prompt_rows"] = double(rows);
    // The peer's split: ffmpeg's share is mostly starting the process.
    state.counters["raw_encoder_ms"] = bench::medianSeconds([&] { rawEncoder.run(); }, 5) * 1e3;
}
BENCHMARK(BM_PocketTtsCloneTenSeconds)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
