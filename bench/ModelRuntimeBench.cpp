// The model runtime layer's own cost per prediction, on models whose arithmetic is negligible,
// beside a raw LibTorch forward of the same model.pt on the same inputs (RawTorchLoops.cpp).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "RawTorchLoops.hpp"
#include "TinyModels.hpp"
#include "murmeltide/ml/ANEMemoryUtils.hpp"
#include "murmeltide/ml/MLModel.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path root = fs::temp_directory_path() / ("murmeltide-bench-" + std::to_string(::getpid()));
    fs::path adderFolder, jointFolder;
    MLModelPtr adder;
    MLModelPtr joint;
    Fixture() {
        fs::remove_all(root);
        adderFolder = root / "Adder.mlmodelc";
        testing::writeAdderModel(adderFolder);
        jointFolder = testing::writeTdtModelSet(root) / "JointDecisionv3.mlmodelc";
        adder = MLModel::load(adderFolder);
        joint = MLModel::load(jointFolder);
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

MLFeatureValue array(std::vector<std::int64_t> shape) {
    return MLFeatureValue::multiArray(
        ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true));
}

double seconds(int calls, const std::function<void()>& call) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both sides in turns of a few hundred calls each, so that a change of load on the machine
// meets both alike. Manual time: ours per call; counters: both sides per call and the ratio.
void compare(benchmark::State& state, const std::function<void()>& ours,
             const std::function<void()>& raw) {
    constexpr int kTurn = 500;
    for (int i = 0; i < 200; ++i) {
        ours();
        raw();
    }
    double oursTotal = 0, rawTotal = 0;
    for (auto _ : state) {
        const double a = seconds(kTurn, ours);
        const double b = seconds(kTurn, raw);
        oursTotal += a;
        rawTotal += b;
        state.SetIterationTime(a / kTurn);
    }
    const double calls = double(state.iterations()) * kTurn;
    state.counters["ours_us"] = oursTotal / calls * 1e6;
    state.counters["raw_us"] = rawTotal / calls * 1e6;
    state.counters["ratio"] = oursTotal / rawTotal;
}

// One small input, three fresh outputs.
void BM_TinyPrediction(benchmark::State& state) {
    auto& f = fixture();
    MLDictionaryFeatureProvider input({{"x", array({1, 16})}});
    bench::RawForward raw(f.adderFolder, {{1, 16}}, 1);
    compare(
        state, [&] { benchmark::DoNotOptimize(f.adder->prediction(input)); },
        [&] { benchmark::DoNotOptimize(raw.run()); });
}
BENCHMARK(BM_TinyPrediction)->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);

// The decoder's hot path: one joint step over reused inputs into three output backings.
void BM_JointStepWithBackings(benchmark::State& state) {
    auto& f = fixture();
    MLDictionaryFeatureProvider input(
        {{"encoder_step", array({1, 1024, 1})}, {"decoder_step", array({1, 640, 1})}});
    MLPredictionOptions options;
    options.outputBackings = {
        {"token_id", MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32)},
        {"token_prob", MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32)},
        {"duration", MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32)}};
    bench::RawForward raw(f.jointFolder, {{1, 1024, 1}, {1, 640, 1}});
    compare(
        state, [&] { benchmark::DoNotOptimize(f.joint->prediction(input, options)); },
        [&] { benchmark::DoNotOptimize(raw.run()); });
}
BENCHMARK(BM_JointStepWithBackings)->UseManualTime()->Iterations(40)->Unit(benchmark::kMicrosecond);

}  // namespace
