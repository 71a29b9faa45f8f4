#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "TinyModels.hpp"
#include "murmeltide/ml/IdleCores.hpp"
#include "murmeltide/ml/MLModel.hpp"

using namespace murmeltide;
using namespace murmeltide::testing;
namespace fs = std::filesystem;

// LibTorch's OpenMP runtime, the one its operations use.
extern "C" int omp_get_max_threads();

namespace {

class ModelFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("murmeltide-ml-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

MLMultiArrayPtr floats(std::vector<std::int64_t> shape, std::vector<float> values) {
    auto a = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    for (std::size_t i = 0; i < values.size(); ++i) {
        a->setNumber(static_cast<std::int64_t>(i), values[i]);
    }
    return a;
}

MLDictionaryFeatureProvider inputs(std::map<std::string, MLMultiArrayPtr> arrays) {
    std::map<std::string, MLFeatureValue> f;
    for (auto& [name, a] : arrays) {
        f[name] = MLFeatureValue::multiArray(a);
    }
    return MLDictionaryFeatureProvider(std::move(f));
}

}  // namespace

TEST(MLMultiArrayTest, StridedArraysReadAndFillThroughTheirStrides) {
    // [2, 3] with rows 16 elements apart, as padded arrays lay them out.
    std::vector<float> memory(32, -1.0f);
    auto a = MLMultiArray::wrap(memory.data(), {2, 3}, MLMultiArrayDataType::float32, {16, 1});
    EXPECT_FALSE(a->isContiguous());
    a->fill(7.0);
    EXPECT_EQ(a->toFloatVector(), std::vector<float>(6, 7.0f));
    EXPECT_EQ(memory[3], -1.0f);  // padding untouched
    EXPECT_EQ(memory[18], 7.0f);  // second row reached
    a->setNumber(4, 2.5);
    EXPECT_EQ(memory[17], 2.5f);
    std::vector<std::int64_t> index{1, 2};
    EXPECT_EQ(a->numberAt(index), 7.0);
    EXPECT_THROW(a->numberAt(6), std::out_of_range);

    auto view = MLMultiArray::view(a, 16, {3}, {});
    EXPECT_EQ(view->numberAt(1), 2.5);
    // Float64 arrays are left alone by fill.
    auto d = MLMultiArray::make({2}, MLMultiArrayDataType::float64);
    d->fill(3.0);
    EXPECT_EQ(d->numberAt(0), 0.0);
}

TEST(MLMultiArrayTest, ViewsKeepTheirSourceMemoryAlive) {
    MLMultiArrayPtr view;
    {
        auto source = floats({4}, {1, 2, 3, 4});
        view = MLMultiArray::view(source, 2, {2}, {});
    }
    EXPECT_EQ(view->toFloatVector(), (std::vector<float>{3, 4}));
}

TEST(MLMultiArrayTest, WrappedMemoryIsReleasedWithTheLastArray) {
    int released = 0;
    float storage[4] = {};
    {
        auto a = MLMultiArray::wrap(storage, {4}, MLMultiArrayDataType::float32, {}, [&](void* p) {
            EXPECT_EQ(p, storage);
            ++released;
        });
        auto v = MLMultiArray::view(a, 1, {2}, {});
        a.reset();
        EXPECT_EQ(released, 0);
    }
    EXPECT_EQ(released, 1);
}

TEST(MLMultiArrayTest, HugeArraysFailWithAnErrorInsteadOfAborting) {
    try {
        MLMultiArray::make({1ll << 40, 1ll << 30}, MLMultiArrayDataType::float32);
        FAIL();
    } catch (const MLRuntimeError& e) {
        EXPECT_EQ(e.kind(), MLRuntimeError::Kind::allocationFailed);
    }
    EXPECT_THROW(MLMultiArray::make({1ll << 45}, MLMultiArrayDataType::float64), MLRuntimeError);
    EXPECT_THROW(MLMultiArray::make({-1}, MLMultiArrayDataType::float32), MLRuntimeError);
}

TEST(MLMultiArrayTest, HalfPrecisionRoundTrips) {
    struct Case {
        float in;
        std::uint16_t bits;
    } cases[] = {{0.0f, 0x0000}, {1.0f, 0x3c00},        {-2.0f, 0xc000},    {65504.0f, 0x7bff},
                 {1e6f, 0x7c00}, {5.96046e-8f, 0x0001}, {0.333333f, 0x3555}};
    for (const auto& c : cases) {
        EXPECT_EQ(floatToHalf(c.in), c.bits) << c.in;
    }
    EXPECT_EQ(halfToFloat(0x3c00), 1.0f);
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));
    auto h = MLMultiArray::make({2}, MLMultiArrayDataType::float16);
    h->setNumber(1, 0.5);
    EXPECT_EQ(h->numberAt(1), 0.5);
}

TEST_F(ModelFolder, NamedInputsAndOutputsWithAnOptionalInput) {
    writeAdderModel(root / "Adder.mlmodelc");
    MLModelConfiguration config;
    config.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    auto model = MLModel::load(root / "Adder.mlmodelc", config);
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(model->effectiveComputeUnits(), MLComputeUnits::cpuOnly);
    const auto& desc = model->modelDescription();
    ASSERT_EQ(desc.inputDescriptionsByName.size(), 2u);
    EXPECT_TRUE(desc.inputDescriptionsByName.at("bias").isOptional);
    EXPECT_EQ(desc.outputDescriptionsByName.at("count").dataType, MLMultiArrayDataType::int32);
    EXPECT_EQ(desc.inputDescriptionsByName.at("x").shape, (std::vector<std::int64_t>{1, -1}));

    auto x = floats({1, 3}, {1, 2, 3});
    auto out = model->prediction(inputs({{"x", x}}));
    EXPECT_EQ(out->featureNames(), (std::set<std::string>{"count", "doubled", "sum"}));
    EXPECT_EQ(out->multiArray("sum")->toFloatVector(), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(out->multiArray("doubled")->toFloatVector(), (std::vector<float>{2, 4, 6}));
    EXPECT_EQ(out->multiArray("count")->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(out->multiArray("count")->numberAt(0), 3.0);
    // An output that is the input itself must not alias the caller's memory.
    x->setNumber(0, 100);
    EXPECT_EQ(out->multiArray("sum")->numberAt(0), 1.0);

    auto withBias = model->prediction(inputs({{"x", x}, {"bias", floats({1, 3}, {1, 1, 1})}}));
    EXPECT_EQ(withBias->multiArray("sum")->toFloatVector(), (std::vector<float>{101, 3, 4}));
}

TEST_F(ModelFolder, StridedInputsAreReadThroughTheirStrides) {
    writeAdderModel(root / "Adder.mlmodelc");
    auto model = MLModel::load(root / "Adder.mlmodelc");
    std::vector<float> memory = {1, 9, 2, 9, 3, 9};
    auto x = MLMultiArray::wrap(memory.data(), {1, 3}, MLMultiArrayDataType::float32, {6, 2});
    auto out = model->prediction(inputs({{"x", x}}));
    EXPECT_EQ(out->multiArray("doubled")->toFloatVector(), (std::vector<float>{2, 4, 6}));
    // Inputs of another element type are converted to the declared one.
    auto half = MLMultiArray::make({1, 2}, MLMultiArrayDataType::float16);
    half->setNumber(1, 1.5);
    auto converted = model->compatPrediction(inputs({{"x", half}}));
    EXPECT_EQ(converted->multiArray("doubled")->dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(converted->multiArray("doubled")->toFloatVector(), (std::vector<float>{0, 3}));
}

TEST_F(ModelFolder, OutputBackingsAreWrittenInPlace) {
    writeAdderModel(root / "Adder.mlmodelc");
    auto model = MLModel::load(root / "Adder.mlmodelc");
    // A padded backing: the values land on its strides, the padding stays.
    std::vector<float> memory(16, -5.0f);
    auto backing =
        MLMultiArray::wrap(memory.data(), {1, 3}, MLMultiArrayDataType::float32, {16, 2});
    MLPredictionOptions options;
    options.outputBackings["doubled"] = backing;
    auto out = model->prediction(inputs({{"x", floats({1, 3}, {1, 2, 3})}}), options);
    EXPECT_EQ(out->multiArray("doubled").get(), backing.get());
    EXPECT_EQ(memory[0], 2.0f);
    EXPECT_EQ(memory[1], -5.0f);
    EXPECT_EQ(memory[4], 6.0f);

    options.outputBackings["doubled"] = MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32);
    try {
        model->prediction(inputs({{"x", floats({1, 3}, {1, 2, 3})}}), options);
        FAIL();
    } catch (const MLRuntimeError& e) {
        EXPECT_EQ(e.kind(), MLRuntimeError::Kind::outputBackingMismatch);
    }
}

// A state carried from input to output in place: the backing of an output is the very array
// that fed an input, written after the forward has read it.
TEST_F(ModelFolder, AnOutputBackingMayBeAnInput) {
    writeAdderModel(root / "Adder.mlmodelc");
    auto model = MLModel::load(root / "Adder.mlmodelc");
    auto x = floats({1, 3}, {1, 2, 3});
    MLPredictionOptions options;
    options.outputBackings["sum"] = x;
    auto out = model->prediction(inputs({{"x", x}, {"bias", floats({1, 3}, {1, 1, 1})}}), options);
    EXPECT_EQ(x->toFloatVector(), (std::vector<float>{2, 3, 4}));
    EXPECT_EQ(out->multiArray("doubled")->toFloatVector(), (std::vector<float>{2, 4, 6}))
        << "read before written";
    model->prediction(inputs({{"x", x}, {"bias", floats({1, 3}, {1, 1, 1})}}), options);
    EXPECT_EQ(x->toFloatVector(), (std::vector<float>{3, 4, 5}));
}

TEST_F(ModelFolder, CreatorDefinedMetadataIsText) {
    writeAdderModel(root / "Adder.mlmodelc");
    EXPECT_FALSE(MLModel::load(root / "Adder.mlmodelc")->modelDescription().creatorDefinedMetadata);
    const auto manifestPath = root / "Adder.mlmodelc" / "manifest.json";
    auto manifest = nlohmann::json::parse(std::ifstream(manifestPath));
    manifest["creatorDefinedMetadata"] = {
        {"config", "{\"chunk_size\": 4}"}, {"count", 3}, {"empty", ""}};
    std::ofstream(manifestPath) << manifest.dump();
    const auto metadata =
        MLModel::load(root / "Adder.mlmodelc")->modelDescription().creatorDefinedMetadata;
    ASSERT_TRUE(metadata);
    EXPECT_EQ(*metadata, (std::map<std::string, std::string>{{"config", "{\"chunk_size\": 4}"},
                                                             {"empty", ""}}));
}

TEST_F(ModelFolder, InputErrorsNameTheFeature) {
    writeAdderModel(root / "Adder.mlmodelc");
    auto model = MLModel::load(root / "Adder.mlmodelc");
    struct Case {
        MLDictionaryFeatureProvider input;
        MLRuntimeError::Kind kind;
        std::string text;
    } cases[] = {
        {inputs({}), MLRuntimeError::Kind::featureMissing, "Required input feature 'x' is missing"},
        {inputs({{"x", floats({3}, {1, 2, 3})}}), MLRuntimeError::Kind::invalidShape,
         "Input feature 'x' has shape [3], the model expects [1, -1]"},
        {MLDictionaryFeatureProvider({{"x", MLFeatureValue::int64(3)}}),
         MLRuntimeError::Kind::featureTypeMismatch, "Input feature 'x' must be a multi-array"},
    };
    for (const auto& c : cases) {
        try {
            model->prediction(c.input);
            ADD_FAILURE() << c.text;
        } catch (const MLRuntimeError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(std::string(e.what()), c.text);
        }
    }
}

TEST_F(ModelFolder, StatefulModelKeepsItsStateBetweenCalls) {
    writeCounterModel(root / "Counter.mlmodelc");
    auto model = MLModel::load(root / "Counter.mlmodelc");
    ASSERT_EQ(model->modelDescription().stateDescriptionsByName.count("total"), 1u);
    auto state = model->makeState();
    auto total = state->stateArray("total");
    auto x = floats({1, 4}, {1, 2, 3, 4});
    model->prediction(inputs({{"x", x}}), *state);
    auto out = model->prediction(inputs({{"x", x}}), *state);
    EXPECT_EQ(out->multiArray("running")->toFloatVector(), (std::vector<float>{2, 4, 6, 8}));
    EXPECT_EQ(state->stateArray("total").get(), total.get());
    EXPECT_EQ(total->toFloatVector(), (std::vector<float>{2, 4, 6, 8}));
    // A second state starts afresh.
    auto other = model->makeState();
    EXPECT_EQ(model->prediction(inputs({{"x", x}}), *other)->multiArray("running")->numberAt(3),
              4.0);
    EXPECT_THROW(model->prediction(inputs({{"x", x}})), MLRuntimeError);
}

TEST_F(ModelFolder, MultiFunctionModelRunsTheChosenFunction) {
    writeMultiFunctionModel(root / "Arith.mlmodelc");
    auto byDefault = MLModel::load(root / "Arith.mlmodelc");
    EXPECT_EQ(byDefault->modelDescription().functionNames,
              (std::vector<std::string>{"addOne", "timesTwo"}));
    EXPECT_EQ(byDefault->modelDescription().functionName, "addOne");
    MLModelConfiguration config;
    config.functionName = "timesTwo";
    auto doubled = MLModel::load(root / "Arith.mlmodelc", config);
    auto in = inputs({{"x", floats({2}, {3, 4})}});
    EXPECT_EQ(byDefault->prediction(in)->multiArray("y")->toFloatVector(),
              (std::vector<float>{4, 5}));
    EXPECT_EQ(doubled->prediction(in)->multiArray("y")->toFloatVector(),
              (std::vector<float>{6, 8}));
    config.functionName = "divide";
    try {
        MLModel::load(root / "Arith.mlmodelc", config);
        FAIL();
    } catch (const MLRuntimeError& e) {
        EXPECT_EQ(e.kind(), MLRuntimeError::Kind::functionNotFound);
    }
}

// Two functions over one state that declare its arrays in opposite orders, called in turns: each
// must update the arrays it names, whichever function the state last served.
TEST_F(ModelFolder, AStateServesFunctionsThatOrderItsArraysDifferently) {
    writeCompiledModel(root / "Pair.mlmodelc", R"(
def bump_first(self, x: Tensor, first: Tensor, second: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    first.add_(x)
    return first.clone(), first, second

def bump_second(self, x: Tensor, second: Tensor, first: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    second.add_(x * 10.0)
    return second.clone(), second, first
)",
                       R"({
  "defaultFunction": "bumpFirst",
  "functions": {
    "bumpFirst": {"method": "bump_first",
                  "inputs": [{"name": "x", "dataType": "Float32", "shape": [2]}],
                  "outputs": [{"name": "y", "dataType": "Float32", "shape": [2]}],
                  "states": [{"name": "first", "dataType": "Float32", "shape": [2]},
                             {"name": "second", "dataType": "Float32", "shape": [2]}]},
    "bumpSecond": {"method": "bump_second",
                   "inputs": [{"name": "x", "dataType": "Float32", "shape": [2]}],
                   "outputs": [{"name": "y", "dataType": "Float32", "shape": [2]}],
                   "states": [{"name": "second", "dataType": "Float32", "shape": [2]},
                              {"name": "first", "dataType": "Float32", "shape": [2]}]}
  }
})");
    auto first = MLModel::load(root / "Pair.mlmodelc");
    MLModelConfiguration config;
    config.functionName = "bumpSecond";
    auto second = MLModel::load(root / "Pair.mlmodelc", config);
    auto state = first->makeState();
    const auto in = inputs({{"x", floats({2}, {1, 2})}});
    for (int turn = 0; turn < 3; ++turn) {
        first->prediction(in, *state);
        second->prediction(in, *state);
    }
    EXPECT_EQ(state->stateArray("first")->toFloatVector(), (std::vector<float>{3, 6}));
    EXPECT_EQ(state->stateArray("second")->toFloatVector(), (std::vector<float>{30, 60}));
    // A state made by another model lacks these arrays: named as missing, on every call.
    writeCounterModel(root / "Counter.mlmodelc");
    auto foreign = MLModel::load(root / "Counter.mlmodelc")->makeState();
    for (int call = 0; call < 2; ++call) {
        try {
            first->prediction(in, *foreign);
            ADD_FAILURE();
        } catch (const MLRuntimeError& e) {
            EXPECT_EQ(e.kind(), MLRuntimeError::Kind::featureMissing);
            EXPECT_EQ(std::string(e.what()), "State 'first' is missing");
        }
    }
}

// A manifest that calls an input optional while the method takes a plain tensor: leaving the
// input out is the engine's refusal, reported as a failed prediction, and giving it still works.
TEST_F(ModelFolder, AnOptionalInputTheMethodRequiresFailsWhenLeftOut) {
    writeCompiledModel(root / "Strict.mlmodelc", R"(
def forward(self, x: Tensor, bias: Tensor) -> Tensor:
    return x + bias
)",
                       R"({
  "inputs": [{"name": "x", "dataType": "Float32", "shape": [2]},
             {"name": "bias", "dataType": "Float32", "shape": [2], "optional": true}],
  "outputs": [{"name": "y", "dataType": "Float32", "shape": [2]}]
})");
    auto model = MLModel::load(root / "Strict.mlmodelc");
    try {
        model->prediction(inputs({{"x", floats({2}, {1, 2})}}));
        FAIL();
    } catch (const MLRuntimeError& e) {
        EXPECT_EQ(e.kind(), MLRuntimeError::Kind::predictionFailed);
        EXPECT_NE(std::string(e.what()).find("bias"), std::string::npos) << e.what();
    }
    const auto out =
        model->prediction(inputs({{"x", floats({2}, {1, 2})}, {"bias", floats({2}, {3, 4})}}));
    EXPECT_EQ(out->multiArray("y")->toFloatVector(), (std::vector<float>{4, 6}));
}

// A view of a fresh output keeps the output's memory alive after the output and the prediction's
// result are gone.
TEST_F(ModelFolder, AViewOfAnOutputOutlivesIt) {
    writeAdderModel(root / "Adder.mlmodelc");
    auto model = MLModel::load(root / "Adder.mlmodelc");
    MLMultiArrayPtr tail;
    {
        auto out = model->prediction(inputs({{"x", floats({1, 4}, {1, 2, 3, 4})}}));
        const auto doubled = out->multiArray("doubled");
        EXPECT_EQ(doubled->strides(), (std::vector<std::int64_t>{4, 1}));
        tail = MLMultiArray::view(doubled, 2, {2}, {});
    }
    std::vector<std::vector<float>> churn;  // other allocations that would reuse freed memory
    for (int i = 0; i < 64; ++i)
        churn.emplace_back(4, -1.0f);
    EXPECT_EQ(tail->toFloatVector(), (std::vector<float>{6, 8}));
}

namespace {

// The values writeCompiledModel gives its weights, in their order.
std::vector<std::vector<float>> valuesWritten(const std::vector<ModelWeight>& weights) {
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<std::vector<float>> values;
    for (const ModelWeight& w : weights) {
        const float scale = 1.0f / std::sqrt(static_cast<float>(w.fanIn));
        values.emplace_back(static_cast<std::size_t>(w.shape[0] * w.shape[1]));
        for (float& v : values.back())
            v = normal(random) * scale;
    }
    return values;
}

// A module of a large tensor of no round size and a small one, each output as `forward` gives it.
const std::vector<ModelWeight> kBigAndSmall{{"big", {769, 1031}, 1031}, {"small", {3, 5}, 5}};
void writeBigAndSmall(const fs::path& folder, const std::string& forward) {
    writeCompiledModel(folder, forward, R"({
  "inputs": [{"name": "x", "dataType": "Float32", "shape": [1]}],
  "outputs": [
    {"name": "big", "dataType": "Float32", "shape": [-1]},
    {"name": "small", "dataType": "Float32", "shape": [-1]}
  ]
})",
                       kBigAndSmall);
}

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A module's large tensors are read in parts side by side: each comes back whole, value for value,
// however its size falls on the parts and the pages (a size of no round number, beside a small
// tensor read in one piece).
TEST_F(ModelFolder, LargeTensorsAreReadWhole) {
    writeBigAndSmall(root / "Weights.mlmodelc", R"(
def forward(self, x: Tensor) -> Tuple[Tensor, Tensor]:
    return self.big.reshape([-1]) + x, self.small.reshape([-1]) + x
)");
    const std::vector<std::vector<float>> expected = valuesWritten(kBigAndSmall);
    auto model = MLModel::load(root / "Weights.mlmodelc");
    auto out = model->prediction(inputs({{"x", floats({1}, {0})}}));
    EXPECT_EQ(out->multiArray("big")->toFloatVector(), expected[0]);
    EXPECT_EQ(out->multiArray("small")->toFloatVector(), expected[1]);
}

// A set the converter wrote has its large records on pages of the file, and they load mapped:
// the values are the file's (a size of no round number, whose last part of a page is read), the
// pages are the file's (the process's maps list it), and a prediction that writes into a weight
// changes its own copy only: the file and a second load keep what was written.
TEST_F(ModelFolder, RecordsOnPagesOfTheFileLoadMapped) {
    writeBigAndSmall(root / "Weights.mlmodelc", R"(
def forward(self, x: Tensor) -> Tuple[Tensor, Tensor]:
    self.big.add_(x)
    return self.big.reshape([-1]), self.small.reshape([-1]) + x
)");
    const fs::path module = root / "Weights.mlmodelc" / "model.pt";
    const std::string align =
        "/usr/bin/python3 -c \"import sys; sys.path.insert(0, sys.argv[1]); "
        "import common; f = open(sys.argv[2], 'r+b'); "
        "common.align_large_records(f); f.close()\" '" MURMELTIDE_CONVERT_DIR "' '" +
        module.string() + "'";
    ASSERT_EQ(std::system(align.c_str()), 0);
    const std::string written = bytesOf(module);
    const std::vector<std::vector<float>> expected = valuesWritten(kBigAndSmall);
    const auto plus = [](std::vector<float> values, float x) {
        for (float& v : values)
            v += x;
        return values;
    };
    {
        auto model = MLModel::load(root / "Weights.mlmodelc");
        EXPECT_NE(bytesOf("/proc/self/maps").find(module.string()), std::string::npos);
        auto out = model->prediction(inputs({{"x", floats({1}, {1})}}));
        EXPECT_EQ(out->multiArray("big")->toFloatVector(), plus(expected[0], 1));
        EXPECT_EQ(out->multiArray("small")->toFloatVector(), plus(expected[1], 1));
        out = model->prediction(inputs({{"x", floats({1}, {1})}}));
        EXPECT_EQ(out->multiArray("big")->toFloatVector(), plus(plus(expected[0], 1), 1));
    }
    EXPECT_EQ(bytesOf(module), written);
    auto again = MLModel::load(root / "Weights.mlmodelc");
    auto out = again->prediction(inputs({{"x", floats({1}, {0})}}));
    EXPECT_EQ(out->multiArray("big")->toFloatVector(), expected[0]);
}

// A load whose pickle breaks after its large tensors were asked for (their reads may still be
// running) fails in LibTorch's words, and the same folder, mended, then loads value for value.
TEST_F(ModelFolder, ALoadBrokenAfterItsLargeReadsFailsCleanly) {
    const std::vector<ModelWeight> weights{{"big", {769, 1031}, 1031}, {"wide", {1031, 769}, 769}};
    writeCompiledModel(root / "Weights.mlmodelc", R"(
def forward(self, x: Tensor) -> Tuple[Tensor, Tensor]:
    return self.big.reshape([-1]) + x, self.wide.reshape([-1]) + x
)",
                       R"({
  "inputs": [{"name": "x", "dataType": "Float32", "shape": [1]}],
  "outputs": [
    {"name": "big", "dataType": "Float32", "shape": [-1]},
    {"name": "wide", "dataType": "Float32", "shape": [-1]}
  ]
})",
                       weights);
    const fs::path module = root / "Weights.mlmodelc" / "model.pt";
    const std::string whole = bytesOf(module);
    // The pickle of the module's objects, written after the tensors it names, ends with its stop
    // opcode just before the record's data descriptor.
    const std::size_t pickle = whole.find("/data.pkl");
    ASSERT_NE(pickle, std::string::npos);
    const std::size_t descriptor = whole.find("PK\x07\x08", pickle);
    ASSERT_NE(descriptor, std::string::npos);
    ASSERT_EQ(whole[descriptor - 1], '.');
    std::string broken = whole;
    broken[descriptor - 1] = ')';  // an empty tuple where it stopped: it reads on past its end
    std::ofstream(module, std::ios::binary | std::ios::trunc) << broken;
    try {
        MLModel::load(root / "Weights.mlmodelc");
        ADD_FAILURE();
    } catch (const MLRuntimeError& e) {
        EXPECT_EQ(e.kind(), MLRuntimeError::Kind::modelLoadFailed);
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
    std::ofstream(module, std::ios::binary | std::ios::trunc) << whole;
    const std::vector<std::vector<float>> expected = valuesWritten(weights);
    auto model = MLModel::load(root / "Weights.mlmodelc");
    auto out = model->prediction(inputs({{"x", floats({1}, {0})}}));
    EXPECT_EQ(out->multiArray("big")->toFloatVector(), expected[0]);
    EXPECT_EQ(out->multiArray("wide")->toFloatVector(), expected[1]);
}

TEST_F(ModelFolder, BrokenFoldersFailToLoad) {
    fs::create_directories(root / "Empty.mlmodelc");
    EXPECT_THROW(MLModel::load(root / "Empty.mlmodelc"), MLRuntimeError);
    // A broken module file fails in one line that names it and LibTorch's reason, without the
    // stack of LibTorch's own C++ that its messages carry ("Exception raised from …").
    writeAdderModel(root / "Bad.mlmodelc");
    const fs::path module = root / "Bad.mlmodelc" / "model.pt";
    for (const auto& [bytes, reason] : std::vector<std::pair<std::string, std::string>>{
             {"not a module", "not a ZIP archive"},
             {"PK\x05\x06" + std::string(18, '\0'), ": archive does not contain any files"},
             {"", "no such file"}}) {
        SCOPED_TRACE(reason);
        fs::remove(module);
        if (reason != "no such file")
            std::ofstream(module, std::ios::binary) << bytes;
        try {
            MLModel::load(root / "Bad.mlmodelc");
            ADD_FAILURE();
        } catch (const MLRuntimeError& e) {
            EXPECT_EQ(e.kind(), MLRuntimeError::Kind::modelLoadFailed);
            const std::string text = e.what();
            EXPECT_TRUE(text.starts_with("Failed to load the model " + module.string() + ": "))
                << text;
            EXPECT_NE(text.find(reason), std::string::npos) << text;
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        }
    }
    writeAdderModel(root / "Manifest.mlmodelc");
    // Dimensions that are not whole numbers within 64 bits are refused, never cut or wrapped.
    for (
        const char* manifest :
        {R"({"inputs": [{"x": 1}]})", R"({"inputs": [{"name": "x"}]})", "[]",
         R"({"inputs": [{"name": "x", "dataType": "Int64"}]})",
         R"({"inputs": [{"name": "x", "shape": [1, 1e300]}, {"name": "bias", "optional": true}]})",
         R"({"inputs": [{"name": "x", "shape": [1, 1.5]}, {"name": "bias", "optional": true}]})",
         R"({"inputs": [{"name": "x", "shape": [1, 18446744073709551615]}, {"name": "bias", "optional": true}]})",
         R"({"inputs": [{"name": "x", "shape": [1, "4"]}, {"name": "bias", "optional": true}]})"}) {
        std::ofstream(root / "Manifest.mlmodelc" / "manifest.json") << manifest;
        try {
            MLModel::load(root / "Manifest.mlmodelc");
            ADD_FAILURE() << manifest;
        } catch (const MLRuntimeError& e) {
            EXPECT_EQ(e.kind(), MLRuntimeError::Kind::invalidManifest) << manifest;
        }
    }
}

TEST_F(ModelFolder, ConcurrentPredictionsOnOneModel) {
    writeAdderModel(root / "Adder.mlmodelc");
    auto model = MLModel::load(root / "Adder.mlmodelc");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto x = floats({1, 2}, {static_cast<float>(t), static_cast<float>(i)});
                auto out = model->prediction(inputs({{"x", x}}));
                if (out->multiArray("doubled")->toFloatVector() !=
                    std::vector<float>{2.0f * t, 2.0f * i}) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// A set's 8-bit linear layers run from the weights as stored, not as LibTorch packs them: they
// must answer as LibTorch's own layers do (the same input range, zero point and rounding), one row
// or many, with a scale per output or one, a bias or none, ReLU or not, full or reduced range,
// read their weights back unchanged, and answer the same from several threads at once.
TEST_F(ModelFolder, EightBitLinearLayersAnswerAsLibTorchsOwn) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> shape;
        float offset;  // all positive inputs put the zero point at the range's end
    };
    const Case cases[] = {{"one row", {1, 1, 48}, 0.0f},
                          {"a window", {1, 37, 48}, 0.0f},
                          {"a batch", {3, 5, 48}, 0.0f},
                          {"positive", {1, 9, 48}, 5.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t count = 1;
        for (const auto d : c.shape)
            count *= d;
        std::vector<float> x(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = c.offset + std::sin(0.37f * static_cast<float>(i)) * (1.0f + float(i % 7));
        const fs::path folder = root / (std::string(c.name) + ".mlmodelc");
        const auto expected = writeEightBitLinearModel(folder, c.shape, x);
        auto model = MLModel::load(folder);
        const auto predict = [&] {
            auto out = model->prediction(inputs({{"x", floats(c.shape, x)}}));
            return std::vector<std::vector<float>>{out->multiArray("plain")->toFloatVector(),
                                                   out->multiArray("rectified")->toFloatVector(),
                                                   out->multiArray("weights")->toFloatVector()};
        };
        const auto near = [](const std::vector<std::vector<float>>& got,
                             const std::vector<std::vector<float>>& want) {
            if (got.size() != want.size())
                return false;
            for (std::size_t o = 0; o < got.size(); ++o) {
                if (got[o].size() != want[o].size())
                    return false;
                for (std::size_t i = 0; i < got[o].size(); ++i) {
                    if (std::abs(got[o][i] - want[o][i]) > 1e-4f * (1.0f + std::abs(want[o][i])))
                        return false;
                }
            }
            return true;
        };
        const auto got = predict();
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t o = 0; o < got.size(); ++o) {
            ASSERT_EQ(got[o].size(), expected[o].size()) << "output " << o;
            for (std::size_t i = 0; i < got[o].size(); ++i)
                ASSERT_NEAR(got[o][i], expected[o][i], 1e-4f * (1.0f + std::abs(expected[o][i])))
                    << "output " << o << ", value " << i;
        }
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 20; ++i) {
                    if (!near(predict(), expected))
                        ++wrong;
                }
            });
        }
        for (auto& th : threads)
            th.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

// The processors this test may run on, as the lending counts them (a taskset's included).
int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// A product's columns computed on cores lent to it are the very values it computes alone, for a
// scale per output or one, a bias or none, ReLU or not.
TEST_F(ModelFolder, EightBitProductsSharedWithIdleCoresGiveTheSameValues) {
    MLModel::limitIntraOpThreads(1);  // as side by side windows run; a lent core joins only then
    const std::vector<std::int64_t> shape{1, 64, 512};
    std::vector<float> x(64 * 512);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.11f * static_cast<float>(i)) * (1.0f + float(i % 5));
    const fs::path folder = root / "Shared.mlmodelc";
    const auto expected = writeEightBitLinearModel(folder, shape, x, {512, 1024, 1536});
    auto model = MLModel::load(folder);
    const auto predict = [&] {
        auto out = model->prediction(inputs({{"x", floats(shape, x)}}));
        return std::vector<std::vector<float>>{out->multiArray("plain")->toFloatVector(),
                                               out->multiArray("rectified")->toFloatVector()};
    };
    const auto alone = predict();
    for (std::size_t o = 0; o < alone.size(); ++o) {
        ASSERT_EQ(alone[o].size(), expected[o].size());
        for (std::size_t i = 0; i < alone[o].size(); ++i)
            ASSERT_NEAR(alone[o][i], expected[o][i], 1e-4f * (1.0f + std::abs(expected[o][i])));
    }
    if (usableProcessors() < 2)
        GTEST_SKIP() << "no core to lend";
    const IdleCores::Lending lending(4);
    const long before = IdleCores::lentTasks();
    // A helper may wake after the caller took every part: predictions go on until one joined.
    for (int i = 0; i < 200 && IdleCores::lentTasks() == before; ++i)
        ASSERT_EQ(predict(), alone) << "prediction " << i;
    EXPECT_GT(IdleCores::lentTasks(), before);
    EXPECT_EQ(predict(), alone);
}

// Only the cores given and neither held nor lent join; every task runs once; a task's failure
// reaches the caller once the running tasks ended.
TEST(IdleCores, LendsOnlyTheCoresGivenThatNoWindowHolds) {
    const auto runAll = [](int count, std::chrono::milliseconds each) {
        std::mutex m;
        std::vector<int> runs(static_cast<std::size_t>(count), 0);
        std::set<std::thread::id> threads;
        std::atomic<int> running{0};
        int most = 0;
        IdleCores::share(count, count, [&](int i) {
            const int now = ++running;
            {
                const std::lock_guard lock(m);
                ++runs[static_cast<std::size_t>(i)];
                threads.insert(std::this_thread::get_id());
                most = std::max(most, now);
            }
            std::this_thread::sleep_for(each);
            --running;
        });
        EXPECT_EQ(runs, std::vector<int>(static_cast<std::size_t>(count), 1));
        return std::pair{threads.size(), most};
    };
    // Nothing given: the caller alone.
    EXPECT_EQ(IdleCores::idle(), 0);
    EXPECT_EQ(runAll(6, std::chrono::milliseconds(2)), (std::pair<std::size_t, int>{1, 1}));
    {
        const IdleCores::Lending lending(3);
        const int processors = usableProcessors();
        // The caller computes on one of the three; at most two more join it.
        const auto [threads, most] = runAll(12, std::chrono::milliseconds(5));
        EXPECT_LE(most, std::min(3, std::max(1, processors)));
        if (processors >= 2)
            EXPECT_GE(threads, 2u);
        // Two windows held, the calling one among them: one core idle; three held, none.
        std::mutex m;
        std::condition_variable cv;
        int holding = 0;
        bool release = false;
        std::vector<std::thread> windows;
        const auto hold = [&](int n) {
            for (int i = 0; i < n; ++i) {
                windows.emplace_back([&] {
                    const IdleCores::Holding core;
                    std::unique_lock lock(m);
                    ++holding;
                    cv.notify_all();
                    cv.wait(lock, [&] { return release; });
                });
            }
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return holding == static_cast<int>(windows.size()); });
        };
        hold(1);
        {
            const IdleCores::Holding core;
            EXPECT_EQ(IdleCores::idle(), processors >= 3 ? 1 : 0);
            hold(1);
            EXPECT_EQ(IdleCores::idle(), 0);
            EXPECT_EQ(runAll(4, std::chrono::milliseconds(1)), (std::pair<std::size_t, int>{1, 1}));
        }
        {
            const std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
        for (std::thread& t : windows)
            t.join();
    }
    EXPECT_EQ(IdleCores::idle(), 0);

    const IdleCores::Lending lending(2);
    std::atomic<int> ran{0};
    EXPECT_THROW(IdleCores::share(50, 1,
                                  [&](int i) {
                                      ++ran;
                                      if (i == 0)
                                          throw std::runtime_error("part 0");
                                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  }),
                 std::runtime_error);
    EXPECT_LT(ran.load(), 50);
}

// OpenMP keeps its team size per thread: a thread other than the one that set the process-wide
// limit must still predict within it, or side-by-side predictions oversubscribe the cores.
// The limit stays for the rest of this process; these tests are small enough not to mind.
TEST_F(ModelFolder, EveryPredictingThreadKeepsToTheIntraOpLimit) {
    writeAdderModel(root / "Adder.mlmodelc");
    auto model = MLModel::load(root / "Adder.mlmodelc");
    // OpenBLAS, where it is LibTorch's BLAS, made a thread per core when it loaded, threads that
    // wait for work calling sched_yield beside LibTorch's own team: once a model is loaded, with
    // or without a limit, its products run on the thread that calls them.
    using GetThreads = int (*)();
    const auto blasThreads =
        reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    if (blasThreads)
        EXPECT_EQ(blasThreads(), 1);
    MLModel::limitIntraOpThreads(1);
    int team = 0;
    std::thread([&] {
        model->prediction(inputs({{"x", floats({1, 2}, {1, 2})}}));
        team = omp_get_max_threads();
    }).join();
    EXPECT_EQ(team, 1);
    if (blasThreads)
        EXPECT_EQ(blasThreads(), 1);
}

// A step loop's large outputs come back in the blocks its last step freed, holding their own
// values: memory already paged in, where malloc would have paged in fresh memory for them.
TEST_F(ModelFolder, ARecyclingThreadGetsLargeOutputsInTheBlocksItFreed) {
    writeAdderModel(root / "Adder.mlmodelc");
    auto model = MLModel::load(root / "Adder.mlmodelc");
    constexpr std::int64_t n = 1 << 20;  // 4 MB of floats
    auto x = floats({1, n}, std::vector<float>(std::size_t(n), 1.0f));
    const auto bias = floats({1, n}, std::vector<float>(std::size_t(n), 0.5f));
    const auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    std::thread([&] {
        MLModel::recycleLargeBuffersOnThisThread();
        model->prediction(inputs({{"x", x}, {"bias", bias}}));
        // What malloc got back it would hand to these vectors; kept blocks stay out of their reach.
        std::vector<std::vector<float>> squatters;
        long fresh = 0;
        for (int round = 0; round < 3; ++round) {
            squatters.emplace_back(std::size_t(n), 0.0f);
            x->setNumber(n - 1, float(round));
            const long before = faults();
            const auto out = model->prediction(inputs({{"x", x}, {"bias", bias}}));
            fresh += faults() - before;
            EXPECT_EQ(out->multiArray("sum")->numberAt(n - 1), round + 0.5);
            EXPECT_EQ(out->multiArray("doubled")->numberAt(n - 1), 2.0 * round);
            EXPECT_EQ(out->multiArray("doubled")->numberAt(0), 2.0);
        }
        EXPECT_LT(fresh, 256);  // through malloc, hundreds of fresh pages over the rounds
        // A block still in use is never handed out twice.
        const auto held = model->prediction(inputs({{"x", x}, {"bias", bias}}));
        const auto next = model->prediction(inputs({{"x", x}, {"bias", bias}}));
        const std::set<const void*> blocks = {
            held->multiArray("sum")->dataPointer(), held->multiArray("doubled")->dataPointer(),
            next->multiArray("sum")->dataPointer(), next->multiArray("doubled")->dataPointer()};
        EXPECT_EQ(blocks.size(), 4u);
        EXPECT_EQ(held->multiArray("doubled")->numberAt(n - 1), 4.0);
        MLModel::stopRecyclingOnThisThread();
    }).join();
}

TEST_F(ModelFolder, TransducerFixtureHasItsDocumentedOutputs) {
    auto folder = writeTdtModelSet(root);
    EXPECT_TRUE(fs::exists(folder / "parakeet_vocab.json"));
    auto pre = MLModel::load(folder / "Preprocessor.mlmodelc");
    auto enc = MLModel::load(folder / "Encoder.mlmodelc");
    auto joint = MLModel::load(folder / "JointDecisionv3.mlmodelc");
    auto dec = MLModel::load(folder / "Decoder.mlmodelc");

    auto audio = tdtAudioForFrameTokens({1, 2, 0, 3});
    auto signal = floats({1, static_cast<std::int64_t>(audio.size())}, audio);
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->setNumber(0, static_cast<double>(audio.size()));
    auto mel = pre->prediction(inputs({{"audio_signal", signal}, {"audio_length", length}}));
    EXPECT_EQ(mel->multiArray("mel")->shape(), (std::vector<std::int64_t>{1, 2, 32}));
    auto encoded = enc->prediction(*mel);
    auto e = encoded->multiArray("encoder");
    ASSERT_EQ(e->shape(), (std::vector<std::int64_t>{1, 1024, 4}));
    EXPECT_EQ(encoded->multiArray("encoder_length")->numberAt(0), 4.0);
    std::vector<std::int64_t> at{0, 700, 1};
    EXPECT_NEAR(e->numberAt(at), 0.02, 1e-6);

    auto step = MLMultiArray::make({1, 1024, 1}, MLMultiArrayDataType::float32);
    step->fill(0.03);
    auto label = MLMultiArray::make({1, 640, 1}, MLMultiArrayDataType::float32);
    auto decision = joint->prediction(inputs({{"encoder_step", step}, {"decoder_step", label}}));
    EXPECT_EQ(decision->multiArray("token_id")->numberAt(0), 3.0);
    EXPECT_EQ(decision->multiArray("token_prob")->numberAt(0), 0.75);
    label->fill(3.0);
    decision = joint->prediction(inputs({{"encoder_step", step}, {"decoder_step", label}}));
    EXPECT_EQ(decision->multiArray("token_id")->numberAt(0), 8192.0);

    auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    targets->setNumber(0, 5);
    auto h = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::float32);
    auto c = MLMultiArray::make({2, 1, 640}, MLMultiArrayDataType::float32);
    MLPredictionOptions options;
    options.outputBackings = {{"h_out", h}, {"c_out", c}};
    auto d = dec->prediction(
        inputs({{"targets", targets},
                {"target_length", MLMultiArray::make({1}, MLMultiArrayDataType::int32)},
                {"h_in", h},
                {"c_in", c}}),
        options);
    EXPECT_EQ(d->multiArray("decoder")->numberAt(639), 5.0);
    EXPECT_EQ(h->numberAt(1279), 1.0);
}

// Linear layers and LSTMs of one row go to the matrix-vector product as the model loads, linear
// layers and pointwise convolutions of many rows to oneDNN's product with the weights as stored
// where it has block kernels for the processor; their values must be those of the plain
// arithmetic the model also computes, for one row, a few (LibTorch's own operators) and many, in a
// batch too, with and without biases, from several threads at once. Weights far from zero make a
// wrong gate order, a dropped bias or a transposed weight show in every value.
TEST_F(ModelFolder, OneRowProductsGiveThePlainArithmeticsValues) {
    const std::string source = R"(
def cell(self, x: Tensor, h: Tensor, c: Tensor, wih: Tensor, whh: Tensor, bias: Tensor):
    gates = torch.matmul(x, wih.t()) + torch.matmul(h, whh.t()) + bias
    i, f, g, o = gates.chunk(4, 1)
    c = torch.sigmoid(f) * c + torch.sigmoid(i) * torch.tanh(g)
    return torch.sigmoid(o) * torch.tanh(c), c

def forward(self, x: Tensor, h: Tensor, c: Tensor):
    linear = torch.linear(x, self.w, self.b)
    linear_ref = torch.matmul(x, self.w.t()) + self.b
    bare = torch.linear(x, self.w)
    bare_ref = torch.matmul(x, self.w.t())
    wide = torch.sin(torch.matmul(x, self.up.t()))
    batched = torch.linear(torch.stack([wide, wide * -0.5]), self.w2, self.b2)
    batched_ref = torch.stack([torch.matmul(wide, self.w2.t()) + self.b2,
                               torch.matmul(wide * -0.5, self.w2.t()) + self.b2])
    frames = torch.stack([wide.t(), wide.t() * 0.25])
    pointwise = torch.conv1d(frames, self.pw, self.b2)
    pointwise_ref = torch.matmul(self.pw.squeeze(2), frames) + self.b2.unsqueeze(1)
    out, h_out, c_out = torch.lstm(x.unsqueeze(1), [h, c],
                                   [self.wih0, self.whh0, self.bih0, self.bhh0,
                                    self.wih1, self.whh1, self.bih1, self.bhh1],
                                   True, 2, 0.0, False, False, False)
    refs = []
    h0, c0 = h[0], c[0]
    h1, c1 = h[1], c[1]
    for t in range(x.size(0)):
        h0, c0 = self.cell(x[t:t + 1], h0, c0, self.wih0, self.whh0, self.bih0 + self.bhh0)
        h1, c1 = self.cell(h0, h1, c1, self.wih1, self.whh1, self.bih1 + self.bhh1)
        refs.append(h1)
    out_ref = torch.stack(refs)
    free = torch.lstm(x.unsqueeze(1), [h[:1], c[:1]], [self.wih0, self.whh0], False, 1, 0.0,
                      False, False, False)[0]
    g0, d0 = h[0], c[0]
    free_refs = []
    for t in range(x.size(0)):
        g0, d0 = self.cell(x[t:t + 1], g0, d0, self.wih0, self.whh0, torch.zeros(16))
        free_refs.append(g0)
    return (linear, linear_ref, bare, bare_ref, batched, batched_ref, pointwise, pointwise_ref,
            out, out_ref, h_out, torch.stack([h0, h1]),
            c_out, torch.stack([c0, c1]), free, torch.stack(free_refs))
)";
    std::string outputs;
    for (const char* name : {"linear", "linear_ref", "bare", "bare_ref", "batched", "batched_ref",
                             "pointwise", "pointwise_ref", "out", "out_ref", "h_out", "h_ref",
                             "c_out", "c_ref", "free", "free_ref"}) {
        outputs += std::string(outputs.empty() ? "" : ",") + R"({"name": ")" + name +
                   R"(", "dataType": "Float32"})";
    }
    writeCompiledModel(root / "Rows.mlmodelc", source,
                       R"({"inputs": [{"name": "x", "dataType": "Float32", "shape": [-1, 5]},
                          {"name": "h", "dataType": "Float32", "shape": [2, 1, 4]},
                          {"name": "c", "dataType": "Float32", "shape": [2, 1, 4]}],
                          "outputs": [)" +
                           outputs + "]}",
                       {{"w", {6, 5}, 1},
                        {"b", {6}, 1},
                        {"up", {64, 5}, 1},
                        {"w2", {96, 64}, 1},
                        {"b2", {96}, 1},
                        {"pw", {96, 64, 1}, 1},
                        {"wih0", {16, 5}, 1},
                        {"whh0", {16, 4}, 1},
                        {"bih0", {16}, 1},
                        {"bhh0", {16}, 1},
                        {"wih1", {16, 4}, 1},
                        {"whh1", {16, 4}, 1},
                        {"bih1", {16}, 1},
                        {"bhh1", {16}, 1}});
    auto model = MLModel::load(root / "Rows.mlmodelc");
    const std::vector<float> state = {0.5f, -1, 0.25f, 2, -0.5f, 1, 0.75f, -2};
    const auto check = [&](std::int64_t rows) {
        std::vector<float> x(static_cast<std::size_t>(rows * 5));
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = std::sin(1.7f * static_cast<float>(i + 1)) * 2.0f;
        }
        auto out = model->prediction(inputs({{"x", floats({rows, 5}, x)},
                                             {"h", floats({2, 1, 4}, state)},
                                             {"c", floats({2, 1, 4}, state)}}));
        int wrong = 0;
        for (const auto& [ours, plain] :
             std::vector<std::pair<std::string, std::string>>{{"linear", "linear_ref"},
                                                              {"bare", "bare_ref"},
                                                              {"batched", "batched_ref"},
                                                              {"pointwise", "pointwise_ref"},
                                                              {"out", "out_ref"},
                                                              {"h_out", "h_ref"},
                                                              {"c_out", "c_ref"},
                                                              {"free", "free_ref"}}) {
            const auto a = out->multiArray(ours);
            const auto b = out->multiArray(plain);
            EXPECT_EQ(a->count(), b->count()) << ours;
            const auto av = a->toFloatVector(), bv = b->toFloatVector();
            float largest = 0;
            for (std::size_t i = 0; i < std::min(av.size(), bv.size()); ++i) {
                const float tolerance = 1e-5f * (1.0f + std::abs(bv[i]));
                wrong += std::abs(av[i] - bv[i]) > tolerance;
                EXPECT_NEAR(av[i], bv[i], tolerance) << ours << "[" << i << "]";
                largest = std::max(largest, std::abs(bv[i]));
            }
            EXPECT_GT(largest, 0.05f) << plain;
        }
        return wrong;
    };
    for (const std::int64_t rows : {1, 3, 40}) {
        SCOPED_TRACE("rows " + std::to_string(rows));
        check(rows);
    }
    // The products of many rows, made at their first call, from four threads at once.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i)
                wrong += check(17 + 8 * t + i);
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}
