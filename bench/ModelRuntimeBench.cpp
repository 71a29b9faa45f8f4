// The model runtime layer's own cost per prediction, on models whose arithmetic is negligible.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>

#include "TinyModels.hpp"
#include "murmeltide/ml/ANEMemoryUtils.hpp"
#include "murmeltide/ml/MLModel.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;

namespace {

struct Fixture {
    fs::path root = fs::temp_directory_path() / ("murmeltide-bench-" + std::to_string(::getpid()));
    MLModelPtr adder;
    MLModelPtr joint;
    Fixture() {
        fs::remove_all(root);
        testing::writeAdderModel(root / "Adder.mlmodelc");
        const fs::path set = testing::writeTdtModelSet(root);
        adder = MLModel::load(root / "Adder.mlmodelc");
        joint = MLModel::load(set / "JointDecisionv3.mlmodelc");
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

// One small input, three fresh outputs.
void BM_TinyPrediction(benchmark::State& state) {
    auto& f = fixture();
    MLDictionaryFeatureProvider input({{"x", array({1, 16})}});
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.adder->prediction(input));
    }
}
BENCHMARK(BM_TinyPrediction);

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
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.joint->prediction(input, options));
    }
}
BENCHMARK(BM_JointStepWithBackings);

}  // namespace
