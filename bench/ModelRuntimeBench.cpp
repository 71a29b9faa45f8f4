// The model runtime layer's own cost per prediction, on models whose arithmetic is negligible,
// beside a raw LibTorch forward of the same model.pt on the same inputs (RawTorchLoops.cpp).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "PairedRuns.h"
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

// Both sides in turns of a few hundred calls each (bench/PairedRuns.h).
void compare(benchmark::State& state, const std::function<void()>& ours,
             const std::function<void()>& raw) {
    bench::runInTurnsOfCalls(state, ours, raw, 500, 200);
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
