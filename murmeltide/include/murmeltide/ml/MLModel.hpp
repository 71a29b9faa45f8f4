#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide {

// Where a model should run. Every value is accepted and kept in the configuration; this
// runtime executes on the CPU whatever is asked (see MLModel::effectiveComputeUnits).
enum class MLComputeUnits : int { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine".
std::string toString(MLComputeUnits units);

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    // For a model with several functions: the one to run; none means the default function.
    std::optional<std::string> functionName;
};

// One declared input, output or state of a model. A dimension of -1 in `shape` is flexible.
struct MLFeatureDescription {
    std::string name;
    MLFeatureType type = MLFeatureType::multiArray;
    bool isOptional = false;
    MLMultiArrayDataType dataType = MLMultiArrayDataType::float32;
    std::vector<std::int64_t> shape;
    // A flexible input's allowed forms ("enumeratedShapes" and "shapeRange" in the manifest):
    // the shapes it enumerates, or per dimension the sizes it accepts (an upper bound of -1 is
    // unbounded). Both empty for a fixed shape.
    struct SizeRange {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = -1;
    };
    std::vector<std::vector<std::int64_t>> enumeratedShapes;
    std::vector<SizeRange> sizeRanges;
};

struct MLModelDescription {
    std::map<std::string, MLFeatureDescription> inputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> outputDescriptionsByName;
    std::map<std::string, MLFeatureDescription> stateDescriptionsByName;
    // The functions the compiled model offers, and the one this loaded model runs.
    std::vector<std::string> functionNames;
    std::string functionName;
    // The model's creator-defined metadata (manifest "creatorDefinedMetadata"), text to text;
    // entries whose value is not text are left out. Absent when the manifest has no such object.
    std::optional<std::map<std::string, std::string>> creatorDefinedMetadata;
};

// Options of one prediction. Output backings are arrays the model writes its outputs into,
// in place: the prediction's result then holds those same arrays.
struct MLPredictionOptions {
    std::map<std::string, MLMultiArrayPtr> outputBackings;
};

// The state of a stateful model between predictions: one array per declared state, updated in
// place by every prediction that is given this state. A state serves one prediction at a time.
class MLState {
public:
    // The state's array under `name`, or nothing.
    MLMultiArrayPtr stateArray(const std::string& name) const;
    const std::map<std::string, MLMultiArrayPtr>& arrays() const noexcept { return arrays_; }

private:
    friend class MLModel;
    std::map<std::string, MLMultiArrayPtr> arrays_;
    // The arrays in the order of the declared states of the model function last given this
    // state (by that function's load number; 0: none yet): a step loop then finds its states by
    // position instead of by name on every call. Null where the state lacks one.
    std::uint64_t orderedFor_ = 0;
    std::vector<MLMultiArray*> ordered_;
};

// A compiled model loaded from its folder ("Encoder.mlmodelc/" holding "model.pt", a
// TorchScript module, and "manifest.json", its interface). Shared by reference; one loaded
// model serves concurrent predictions from several threads.
class MLModel {
public:
    // Loads the compiled model at `compiledModelFolder`. Fails with MLRuntimeError
    // (modelLoadFailed, invalidManifest, functionNotFound).
    static std::shared_ptr<MLModel> load(const std::filesystem::path& compiledModelFolder,
                                         const MLModelConfiguration& configuration = {});

    ~MLModel();
    MLModel(const MLModel&) = delete;
    MLModel& operator=(const MLModel&) = delete;

    const MLModelDescription& modelDescription() const noexcept;
    const MLModelConfiguration& configuration() const noexcept;
    // The units the model actually runs on: always the CPU here.
    MLComputeUnits effectiveComputeUnits() const noexcept { return MLComputeUnits::cpuOnly; }
    const std::filesystem::path& folder() const noexcept;

    // Runs the model. Missing inputs that are not optional, inputs of the wrong kind or shape,
    // outputs whose backing does not fit and engine failures fail with MLRuntimeError.
    MLFeatureProviderPtr prediction(const MLFeatureProvider& input,
                                    const MLPredictionOptions& options = {}) const;
    // The same for a stateful model, reading and updating `state` in place.
    MLFeatureProviderPtr prediction(const MLFeatureProvider& input, MLState& state,
                                    const MLPredictionOptions& options = {}) const;
    // A batch: one result per input, in order, as one call. The first failing input's error
    // ends it.
    std::vector<MLFeatureProviderPtr> predictions(
        const std::vector<std::shared_ptr<const MLFeatureProvider>>& inputs,
        const MLPredictionOptions& options = {}) const {
        std::vector<MLFeatureProviderPtr> results;
        results.reserve(inputs.size());
        for (const auto& input : inputs)
            results.push_back(prediction(*input, options));
        return results;
    }
    // The prediction under the name the model families call it by; errors pass unchanged.
    MLFeatureProviderPtr compatPrediction(const MLFeatureProvider& input,
                                          const MLPredictionOptions& options = {}) const {
        return prediction(input, options);
    }
    // A new state, zero-filled, for every declared state.
    std::unique_ptr<MLState> makeState() const;

    // Compiles a model package ("Encoder.mlpackage/", the TorchScript file and its manifest as a
    // compiled model holds them) into a compiled-model folder of the same stem under a new
    // temporary folder, and returns that compiled folder. The caller loads it and removes its
    // parent when done. Fails with MLRuntimeError: modelLoadFailed when the package is not a
    // folder or lacks model.pt, invalidManifest when its manifest is not a JSON object.
    static std::filesystem::path compileModel(const std::filesystem::path& package);
    // compileModel, then load: the compiled copy is removed again once the model has loaded.
    static std::shared_ptr<MLModel> loadPackage(const std::filesystem::path& package,
                                                const MLModelConfiguration& configuration = {});

    // Whether this runtime can run the int8 streaming sets (their catalogue calls them Neural
    // Engine sets).
    // Every model runs on the CPU here, so it can; tests change the answer to try the refusal.
    static bool canRunNeuralEngineModels() noexcept;
    // Replaces the answer until called again with nothing.
    static void overrideNeuralEngineSupport(std::optional<bool> supported) noexcept;

    // Whether this runtime offers stateful models and models with several functions together,
    // as the stateful synthesis engines need. It does; tests change the answer to try the
    // refusal.
    static bool supportsStatefulModels() noexcept;
    // Replaces the answer until called again with nothing.
    static void overrideStatefulModelSupport(std::optional<bool> supported) noexcept;

    // How many threads one prediction may use for its own operations, process-wide. Callers
    // that run several predictions side by side set it once so that they do not oversubscribe
    // the cores; the first call wins and later calls change nothing. Threads pick the value up
    // at their first prediction.
    static void limitIntraOpThreads(int threads);
    // The threads a prediction made on the calling thread uses for its own operations.
    static int intraOpThreads();

    // Large buffers the models allocate on the calling thread are kept for reuse once freed (up
    // to a bound), instead of going back to malloc: for a thread whose step loop gets caches of
    // the same sizes back at every call. Malloc's per-thread heaps hold 64 MB, and two sets of
    // such caches in flight made it map a fresh heap and drop it again at every step, paging
    // the memory in anew. Other threads' buffers are untouched.
    static void recycleLargeBuffersOnThisThread();
    // Ends that for this thread; when no thread recycles any more, the kept buffers are freed.
    static void stopRecyclingOnThisThread();

    // Ends the helper threads this thread's predictions have been running their operations on,
    // for a thread that waits a while between predictions: while more threads keep helpers than
    // there are cores, every prediction's helpers stop spinning between operations and are
    // woken each time, on every thread of the process. The next prediction makes them again.
    static void releaseIntraOpHelpersOnThisThread() noexcept;

    struct Impl;

private:
    explicit MLModel(std::unique_ptr<Impl> impl);
    MLFeatureProviderPtr run(const MLFeatureProvider& input, MLState* state,
                             const MLPredictionOptions& options) const;
    std::unique_ptr<Impl> impl_;
};
using MLModelPtr = std::shared_ptr<MLModel>;

}  // namespace murmeltide
