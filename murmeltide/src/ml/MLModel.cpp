// The engine behind MLModel: TorchScript modules on the CPU. Torch headers stay in this file.
#include "murmeltide/ml/MLModel.hpp"

#include "MLModelManifest.hpp"
#include "SingleRowProducts.hpp"
#include "StoredLayoutLinear.hpp"

#include <ATen/Context.h>
#include <ATen/Parallel.h>
#include <c10/core/CPUAllocator.h>
#include <c10/util/Flags.h>
#include <torch/csrc/jit/python/update_graph_executor_opt.h>
#include <torch/script.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <sstream>
#include <unordered_map>

// The size of LibTorch's thread pool for QNNPACK's and XNNPACK's operations, when it makes it.
C10_DECLARE_int(pthreadpool_size);

namespace murmeltide {

namespace {

using Kind = MLRuntimeError::Kind;

c10::ScalarType scalarType(MLMultiArrayDataType type) {
    switch (type) {
        case MLMultiArrayDataType::float16:
            return torch::kHalf;
        case MLMultiArrayDataType::float32:
            return torch::kFloat;
        case MLMultiArrayDataType::float64:
            return torch::kDouble;
        case MLMultiArrayDataType::int32:
            return torch::kInt;
    }
    return torch::kFloat;
}

// A tensor over the array's memory, made once per array: the array's memory, shape, strides
// and type never change, and the tensor lives as long as the array does.
const torch::Tensor& tensorOver(const MLMultiArray& array) {
    const auto& handle = array.engineHandle([&] {
        return std::static_pointer_cast<void>(std::make_shared<torch::Tensor>(
            torch::from_blob(array.dataPointer(), array.shape(), array.strides(),
                             torch::TensorOptions().dtype(scalarType(array.dataType())))));
    });
    return *static_cast<const torch::Tensor*>(handle.get());
}

// A prediction's outputs under the names resolved when the model loaded: a slot per declared
// output, found by a scan of a few names instead of a map built for every prediction.
class PredictionOutputs final : public MLFeatureProvider {
public:
    PredictionOutputs(std::shared_ptr<const std::vector<std::string>> names)
        : names_(std::move(names)), values_(names_->size()) {}
    std::set<std::string> featureNames() const override {
        std::set<std::string> out;
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if (values_[i].type() != MLFeatureType::invalid) {
                out.insert((*names_)[i]);
            }
        }
        return out;
    }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override {
        for (std::size_t i = 0; i < values_.size(); ++i) {
            if ((*names_)[i] == name && values_[i].type() != MLFeatureType::invalid) {
                return values_[i];
            }
        }
        return std::nullopt;
    }
    void set(std::size_t slot, MLFeatureValue value) { values_[slot] = std::move(value); }

private:
    std::shared_ptr<const std::vector<std::string>> names_;
    c10::SmallVector<MLFeatureValue, 4> values_;  // invalid: the model did not produce it
};

}  // namespace

std::string toString(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly:
            return "cpuOnly";
        case MLComputeUnits::cpuAndGPU:
            return "cpuAndGPU";
        case MLComputeUnits::all:
            return "all";
        case MLComputeUnits::cpuAndNeuralEngine:
            return "cpuAndNeuralEngine";
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

MLMultiArrayPtr MLState::stateArray(const std::string& name) const {
    auto it = arrays_.find(name);
    return it == arrays_.end() ? nullptr : it->second;
}

struct MLModel::Impl {
    std::filesystem::path folder;
    MLModelConfiguration configuration;
    MLModelDescription description;
    detail::ManifestFunction function;
    torch::jit::Module module;
    // Resolved once: looking the method up by name on every prediction costs a scan and a copy.
    std::optional<torch::jit::Method> method;
    std::shared_ptr<const std::vector<std::string>> outputNames;
    std::vector<c10::ScalarType> inputTypes, outputTypes;
    // The module itself, the method's first argument, kept as the value pushed on every call.
    torch::IValue self;
    // Whether every argument the method takes is a tensor, or an optional tensor where the
    // manifest's input is optional: what a prediction hands it then always fits, and the
    // engine's check of each argument against the schema on every call can be skipped.
    bool argumentsAlwaysFit = false;
    // This load's number, for the states that keep their arrays in this function's order.
    std::uint64_t loadNumber = 0;
};

namespace {
std::atomic<std::uint64_t> loadsSoFar{0};

bool isTensor(const c10::TypePtr& type) {
    return type->kind() == c10::TypeKind::TensorType;
}

bool isOptionalTensor(const c10::TypePtr& type) {
    const auto optional = type->cast<c10::OptionalType>();
    return optional && isTensor(optional->getElementType());
}

// LibTorch's message says what is wrong with the file in its first line; what follows is where
// in LibTorch's own C++ it noticed ("Exception raised from …", "frame #0: …"), nothing a user
// can act on.
std::string reasonOf(const std::exception& e) {
    const auto* torchError = dynamic_cast<const c10::Error*>(&e);
    std::string_view text = torchError ? torchError->what_without_backtrace() : e.what();
    text = text.substr(0, text.find('\n'));
    // A check without a message of its own adds LibTorch's request for a better one, and an
    // older kind of check starts with its place in LibTorch's sources.
    text = text.substr(0, text.find("  (Could this error message be improved?"));
    constexpr std::string_view kPlace = "[enforce fail at ";
    if (text.substr(0, kPlace.size()) == kPlace && text.find("] ") != std::string_view::npos) {
        text.remove_prefix(text.find("] ") + 2);
        if (text.substr(0, 2) == ". ")
            text.remove_prefix(2);
    }
    return std::string(text.substr(0, 400));
}

// LibTorch's float matrix products go to OpenBLAS where it is the BLAS, which keeps a pool of
// its own (a thread per core, made when it loads) that waits for work calling sched_yield. Beside
// LibTorch's own team it takes the cores the team needs: with live captions on both sides of a
// meeting, 23 s of a minute went to the kernel and each recognition took 30-50 % longer, while
// the float32 recogniser runs no faster with the pool than without it. So every product runs on
// the thread that calls it. Looked up rather than linked: another BLAS has nothing to stop.
void keepBlasOnCallingThreads() {
    static std::once_flag once;
    std::call_once(once, [] {
        using SetThreads = void (*)(int);
        if (const auto setBlasThreads =
                reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads")))
            setBlasThreads(1);
    });
}

// A module with 8-bit weights (a compact set) packs them, as it loads, for the quantized engine
// then in force, and runs them with it. Which engine LibTorch starts with depends on how it was
// built (FBGEMM where it has it, else oneDNN, QNNPACK on phones); Debian's has no FBGEMM, and
// its QNNPACK runs the recogniser's 8-bit linear layers four times slower than oneDNN on this
// kind of CPU. oneDNN chooses its kernels by the CPU's instructions as it runs.
void chooseQuantizedEngine() {
    static std::once_flag chosen;
    std::call_once(chosen, [] {
        const auto& engines = at::globalContext().supportedQEngines();
        if (std::find(engines.begin(), engines.end(), at::QEngine::ONEDNN) != engines.end())
            at::globalContext().setQEngine(at::QEngine::ONEDNN);
    });
}
}  // namespace

MLModel::MLModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MLModel::~MLModel() = default;

const MLModelDescription& MLModel::modelDescription() const noexcept {
    return impl_->description;
}
const MLModelConfiguration& MLModel::configuration() const noexcept {
    return impl_->configuration;
}
const std::filesystem::path& MLModel::folder() const noexcept {
    return impl_->folder;
}

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& compiledModelFolder,
                                       const MLModelConfiguration& configuration) {
    const auto modulePath = compiledModelFolder / "model.pt";
    auto impl = std::make_unique<Impl>();
    impl->folder = compiledModelFolder;
    impl->configuration = configuration;
    detail::ModelManifest manifest = detail::readModelManifest(compiledModelFolder, configuration);
    impl->description = std::move(manifest.description);
    impl->function = std::move(manifest.function);

    // LibTorch says of a missing file that fopen failed with errno 2.
    std::error_code unreadable;
    if (!std::filesystem::is_regular_file(modulePath, unreadable)) {
        throw MLRuntimeError(Kind::modelLoadFailed,
                             "Failed to load the model " + modulePath.string() + ": no such file");
    }
    chooseQuantizedEngine();
    keepBlasOnCallingThreads();
    try {
        impl->module = detail::loadWithStoredLayoutLinears(modulePath.string());
        impl->module.eval();
        detail::routeSingleRowProducts(impl->module);
    } catch (const std::exception& e) {
        throw MLRuntimeError(Kind::modelLoadFailed, "Failed to load the model " +
                                                        modulePath.string() + ": " + reasonOf(e));
    }
    if (!impl->module.find_method(impl->function.method)) {
        throw MLRuntimeError(Kind::functionNotFound,
                             "The model at " + compiledModelFolder.string() + " has no method '" +
                                 impl->function.method + "'");
    }
    // A manifest that disagrees with the module would otherwise fail only at the first
    // prediction, far from the broken folder.
    const auto& schema = impl->module.get_method(impl->function.method).function().getSchema();
    const std::size_t declared = impl->function.inputs.size() + impl->function.states.size();
    if (schema.arguments().size() != declared + 1) {  // the first argument is the module itself
        throw MLRuntimeError(Kind::invalidManifest,
                             "The manifest of " + compiledModelFolder.string() + " declares " +
                                 std::to_string(declared) + " inputs and states, the method '" +
                                 impl->function.method + "' takes " +
                                 std::to_string(schema.arguments().size() - 1));
    }
    impl->method = impl->module.get_method(impl->function.method);
    impl->self = impl->module._ivalue();
    impl->loadNumber = ++loadsSoFar;
    bool fit = !schema.is_vararg();
    for (std::size_t i = 1; fit && i < schema.arguments().size(); ++i) {
        const c10::TypePtr& type = schema.arguments()[i].type();
        const bool optionalInput =
            i - 1 < impl->function.inputs.size() && impl->function.inputs[i - 1].isOptional;
        fit = optionalInput ? isOptionalTensor(type) : (isTensor(type) || isOptionalTensor(type));
    }
    impl->argumentsAlwaysFit = fit;
    auto names = std::make_shared<std::vector<std::string>>();
    for (const auto& d : impl->function.outputs) {
        names->push_back(d.name);
        impl->outputTypes.push_back(scalarType(d.dataType));
    }
    for (const auto& d : impl->function.inputs) {
        impl->inputTypes.push_back(scalarType(d.dataType));
    }
    impl->outputNames = std::move(names);
    return std::shared_ptr<MLModel>(new MLModel(std::move(impl)));
}

namespace {
std::atomic<int> intraOpLimit{0};

// OpenMP keeps its thread count per calling thread: a thread other than the one that set the
// limit would otherwise run its predictions on a full team beside the others.
void applyIntraOpLimitOnThisThread() {
    thread_local int applied = 0;
    const int limit = intraOpLimit.load(std::memory_order_acquire);
    if (limit > 0 && applied != limit) {
        at::set_num_threads(limit);
        applied = limit;
    }
}
}  // namespace

namespace {

// The graph executor profiles a method's first run and compiles an optimised plan on its second,
// for every new input shape; on this build it fuses nothing on the CPU, so all the optimised plan
// changes is that both runs cost more: on a 15 s window of the 8-bit Parakeet encoder, on one
// core, 4.0 and 4.9 s where the plain plan took 2.9 and 3.1 s (2.8 s warm either way), and a
// file of three windows runs little else. The setting is the calling thread's own.
class PlainGraphPlan {
public:
    PlainGraphPlan() : before_(torch::jit::getGraphExecutorOptimize()) {
        torch::jit::setGraphExecutorOptimize(false);
    }
    ~PlainGraphPlan() { torch::jit::setGraphExecutorOptimize(before_); }
    PlainGraphPlan(const PlainGraphPlan&) = delete;
    PlainGraphPlan& operator=(const PlainGraphPlan&) = delete;

private:
    bool before_;
};

thread_local bool recyclingThread = false;

// LibTorch's CPU allocator with one change: on a recycling thread, buffers of 1 MB and more come
// from blocks freed earlier (on any thread) of the very size, kept up to kKeptBytes. Blocks are
// listed with their sizes, so that the deleter knows where one goes back and the data stays its
// own context, as raw allocations (data freed through `raw_deleter`) require.
class RecyclingCPUAllocator final : public c10::Allocator {
public:
    explicit RecyclingCPUAllocator(c10::Allocator* fallback) : fallback_(fallback) {
        fallbackDeleter() = fallback->raw_deleter();
    }

    c10::DataPtr allocate(std::size_t bytes) const override {
        if (!recyclingThread || bytes < kSmallest)
            return fallback_->allocate(bytes);
        void* block = take(bytes);
        if (!block) {
            if (posix_memalign(&block, kAlignment, bytes) != 0)
                throw std::bad_alloc();
            std::lock_guard lock(mutex());
            sizes()[block] = bytes;
        }
        return {block, block, &giveBack, c10::Device(c10::DeviceType::CPU)};
    }

    // What the fallback made goes back to it.
    c10::DeleterFnPtr raw_deleter() const override {
        return fallbackDeleter() ? &giveBack : nullptr;
    }

    static void startOnThisThread() {
        if (recyclingThread)
            return;
        recyclingThread = true;
        std::lock_guard lock(mutex());
        ++recyclers();
    }

    // The last recycling thread to stop frees what is kept; blocks freed later go back to malloc.
    static void stopOnThisThread() {
        if (!recyclingThread)
            return;
        recyclingThread = false;
        std::lock_guard lock(mutex());
        if (--recyclers() > 0)
            return;
        for (auto& [bytes, blocks] : kept()) {
            for (void* block : blocks) {
                sizes().erase(block);
                std::free(block);
            }
        }
        kept().clear();
        keptBytes() = 0;
    }

private:
    static constexpr std::size_t kSmallest = std::size_t(1) << 20;
    static constexpr std::size_t kAlignment = 64;  // as LibTorch's own
    static constexpr std::size_t kKeptBytes = std::size_t(96) << 20;

    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::unordered_map<std::size_t, std::vector<void*>>& kept() {
        static std::unordered_map<std::size_t, std::vector<void*>> blocks;
        return blocks;
    }
    // Every block this allocator made, with its size; a block stays listed while kept.
    static std::unordered_map<void*, std::size_t>& sizes() {
        static std::unordered_map<void*, std::size_t> blocks;
        return blocks;
    }
    static std::size_t& keptBytes() {
        static std::size_t bytes = 0;
        return bytes;
    }
    static int& recyclers() {
        static int count = 0;
        return count;
    }

    static void* take(std::size_t bytes) {
        std::lock_guard lock(mutex());
        const auto found = kept().find(bytes);
        if (found == kept().end() || found->second.empty())
            return nullptr;
        void* block = found->second.back();
        found->second.pop_back();
        keptBytes() -= bytes;
        return block;
    }

    static void giveBack(void* block) {
        {
            std::lock_guard lock(mutex());
            const auto found = sizes().find(block);
            if (found == sizes().end()) {
                fallbackDeleter()(block);
                return;
            }
            const std::size_t bytes = found->second;
            if (recyclers() > 0 && keptBytes() + bytes <= kKeptBytes) {
                kept()[bytes].push_back(block);
                keptBytes() += bytes;
                return;
            }
            sizes().erase(found);
        }
        std::free(block);
    }

    static c10::DeleterFnPtr& fallbackDeleter() {
        static c10::DeleterFnPtr deleter = nullptr;
        return deleter;
    }

    c10::Allocator* fallback_;
};

}  // namespace

void MLModel::recycleLargeBuffersOnThisThread() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Never destroyed: tensors it made may be freed during the process's exit.
        static auto* const allocator = new RecyclingCPUAllocator(c10::GetCPUAllocator());
        c10::SetCPUAllocator(allocator);
    });
    RecyclingCPUAllocator::startOnThisThread();
}

void MLModel::stopRecyclingOnThisThread() {
    RecyclingCPUAllocator::stopOnThisThread();
}

void MLModel::releaseIntraOpHelpersOnThisThread() noexcept {
    // OpenMP 5's pause ends the calling thread's team; looked up rather than linked, so that a
    // LibTorch built on another threading runtime simply has nothing to end.
    using Pause = int (*)(int);
    static const auto pause =
        reinterpret_cast<Pause>(dlsym(RTLD_DEFAULT, "omp_pause_resource_all"));
    constexpr int softPause = 1;  // omp_pause_soft
    if (pause)
        pause(softPause);
}

void MLModel::limitIntraOpThreads(int threads) {
    static std::once_flag once;
    std::call_once(once, [threads] {
        // Setting the thread count makes LibTorch's pool for QNNPACK's and XNNPACK's operations
        // first, a thread per core each spinning as it starts, and then makes it again at the
        // count set: 22 ms on 15 cores of threads started to be stopped. Made at the count set.
        FLAGS_pthreadpool_size = std::max(1, threads);
        intraOpLimit.store(std::max(1, threads), std::memory_order_release);
        applyIntraOpLimitOnThisThread();
        keepBlasOnCallingThreads();
    });
}

int MLModel::intraOpThreads() {
    applyIntraOpLimitOnThisThread();
    return at::get_num_threads();
}

std::unique_ptr<MLState> MLModel::makeState() const {
    auto state = std::make_unique<MLState>();
    for (const auto& d : impl_->function.states) {
        std::vector<std::int64_t> shape = d.shape;
        for (auto& dim : shape) {
            dim = std::max<std::int64_t>(dim, 1);
        }
        state->arrays_[d.name] = MLMultiArray::make(shape, d.dataType);
    }
    return state;
}

MLFeatureProviderPtr MLModel::prediction(const MLFeatureProvider& input,
                                         const MLPredictionOptions& options) const {
    if (!impl_->function.states.empty()) {
        throw MLRuntimeError(Kind::predictionFailed, "The model at " + impl_->folder.string() +
                                                         " is stateful; predict with a state");
    }
    return run(input, nullptr, options);
}

MLFeatureProviderPtr MLModel::prediction(const MLFeatureProvider& input, MLState& state,
                                         const MLPredictionOptions& options) const {
    return run(input, &state, options);
}

MLFeatureProviderPtr MLModel::run(const MLFeatureProvider& input, MLState* state,
                                  const MLPredictionOptions& options) const {
    const Impl& impl = *impl_;
    const detail::ManifestFunction& fn = impl.function;
    applyIntraOpLimitOnThisThread();
    c10::InferenceMode inferenceMode;
    const PlainGraphPlan plainPlan;
    // The method's stack: the module first, then the inputs and the states in declared order.
    torch::jit::Stack arguments;
    c10::SmallVector<const torch::Tensor*, 4> borrowed;  // tensors over caller memory
    arguments.reserve(1 + fn.inputs.size() + fn.states.size());
    arguments.push_back(impl.self);

    for (std::size_t slot = 0; slot < fn.inputs.size(); ++slot) {
        const auto& d = fn.inputs[slot];
        auto value = input.featureValue(d.name);
        if (!value) {
            if (d.isOptional) {
                arguments.emplace_back();
                continue;
            }
            throw MLRuntimeError(Kind::featureMissing,
                                 "Required input feature '" + d.name + "' is missing");
        }
        const MLMultiArrayPtr& array = value->multiArrayValue();
        if (!array) {
            throw MLRuntimeError(Kind::featureTypeMismatch,
                                 "Input feature '" + d.name + "' must be a multi-array");
        }
        if (!d.shape.empty()) {
            bool fits = array->shape().size() == d.shape.size();
            for (std::size_t i = 0; fits && i < d.shape.size(); ++i) {
                fits = d.shape[i] < 0 || d.shape[i] == array->shape()[i];
            }
            if (!fits) {
                throw MLRuntimeError(Kind::invalidShape,
                                     "Input feature '" + d.name + "' has shape " +
                                         shapeDescription(array->shape()) + ", the model expects " +
                                         shapeDescription(d.shape));
            }
        }
        const torch::Tensor& over = tensorOver(*array);
        borrowed.push_back(&over);
        if (array->dataType() != d.dataType) {
            arguments.emplace_back(over.to(impl.inputTypes[slot]));
        } else {
            arguments.emplace_back(over);
        }
    }
    if (state && !fn.states.empty() && state->orderedFor_ != impl.loadNumber) {
        state->ordered_.clear();
        for (const auto& d : fn.states) {
            const auto found = state->arrays_.find(d.name);
            state->ordered_.push_back(found == state->arrays_.end() ? nullptr
                                                                    : found->second.get());
        }
        state->orderedFor_ = impl.loadNumber;
    }
    for (std::size_t k = 0; k < fn.states.size(); ++k) {
        const MLMultiArray* array = state ? state->ordered_[k] : nullptr;
        if (!array) {
            throw MLRuntimeError(Kind::featureMissing,
                                 "State '" + fn.states[k].name + "' is missing");
        }
        const torch::Tensor& over = tensorOver(*array);
        borrowed.push_back(&over);
        arguments.emplace_back(over);
    }

    torch::IValue result;
    try {
        torch::jit::Function& method = impl.method->function();
        if (impl.argumentsAlwaysFit) {
            method.run(arguments);
            result = std::move(arguments.front());
        } else {
            result = method(std::move(arguments));
        }
    } catch (const std::exception& e) {
        throw MLRuntimeError(Kind::predictionFailed,
                             "Prediction of the model at " + impl.folder.string() +
                                 " failed: " + std::string(e.what()).substr(0, 400));
    }

    // The values are read where they lie: a tuple's elements, a list's tensors, or the one value.
    std::vector<torch::IValue> listed;
    c10::ArrayRef<torch::IValue> elements(result);
    if (result.isTuple()) {
        elements = result.toTupleRef().elements();
    } else if (result.isTensorList()) {
        for (const torch::Tensor& t : result.toTensorVector())
            listed.emplace_back(t);
        elements = listed;
    }
    const std::size_t count = elements.size();
    const auto valueAt = [&](std::size_t i) -> const torch::IValue& { return elements[i]; };
    const std::size_t expected = fn.outputs.size() + fn.states.size();
    if (count != expected) {
        throw MLRuntimeError(Kind::predictionFailed, "The model at " + impl.folder.string() +
                                                         " returned " + std::to_string(count) +
                                                         " values, its manifest declares " +
                                                         std::to_string(expected));
    }

    auto outputs = std::make_shared<PredictionOutputs>(impl.outputNames);
    for (std::size_t i = 0; i < fn.outputs.size(); ++i) {
        const auto& d = fn.outputs[i];
        const torch::IValue& value = valueAt(i);
        if (value.isNone()) {
            continue;  // an optional output the model did not produce
        }
        if (!value.isTensor()) {
            throw MLRuntimeError(Kind::predictionFailed,
                                 "Output '" + d.name + "' of the model is not a tensor");
        }
        torch::Tensor t = value.toTensor();
        if (t.scalar_type() != impl.outputTypes[i]) {
            t = t.to(impl.outputTypes[i]);
        }
        const auto backing = options.outputBackings.empty() ? options.outputBackings.end()
                                                            : options.outputBackings.find(d.name);
        if (backing != options.outputBackings.end() && backing->second) {
            const MLMultiArray& target = *backing->second;
            if (c10::IntArrayRef(target.shape()) != t.sizes() || target.dataType() != d.dataType) {
                std::vector<std::int64_t> produced(t.sizes().begin(), t.sizes().end());
                throw MLRuntimeError(Kind::outputBackingMismatch,
                                     "Output backing for '" + d.name + "' is " +
                                         std::string(toString(target.dataType())) + " " +
                                         shapeDescription(target.shape()) + ", the output is " +
                                         std::string(toString(d.dataType)) + " " +
                                         shapeDescription(produced));
            }
            // Backings are written on every step of a decoder loop: a plain copy between two
            // dense buffers of one type and shape spares the tensor machinery of copy_, which
            // costs more than the copy itself for these small outputs.
            if (target.isContiguous() && t.is_contiguous()) {
                if (target.dataPointer() != t.data_ptr()) {
                    std::memmove(target.dataPointer(), t.data_ptr(), t.nbytes());
                }
            } else {
                tensorOver(target).copy_(t);
            }
            outputs->set(i, MLFeatureValue::multiArray(backing->second));
            continue;
        }
        bool aliased = false;
        for (const torch::Tensor* b : borrowed) {
            aliased = aliased || t.is_alias_of(*b);
        }
        if (aliased) {
            // Never hand out an array over the caller's input memory: the output is copied into
            // an array of its own, straight when it is dense (a model that passes an input
            // through does so on every call, and the tensor machinery costs more than the copy).
            std::vector<std::int64_t> shape(t.sizes().begin(), t.sizes().end());
            MLMultiArrayPtr copy = MLMultiArray::make(std::move(shape), d.dataType);
            if (t.is_contiguous()) {
                std::memcpy(copy->dataPointer(), t.data_ptr(), t.nbytes());
            } else {
                tensorOver(*copy).copy_(t);
            }
            outputs->set(i, MLFeatureValue::multiArray(std::move(copy)));
            continue;
        }
        t = t.contiguous();
        std::vector<std::int64_t> shape(t.sizes().begin(), t.sizes().end());
        void* data = t.data_ptr();
        // Row-major strides, as the array states them, whatever a dimension of one holds.
        std::vector<std::int64_t> strides = MLMultiArray::contiguousStrides(shape);
        // The array keeps the tensor, and with it the memory, alive; it is also the array's own
        // engine tensor, so an output passed back in (a step's caches into the next step) reaches
        // the model as the very tensor it returned, with no second tensor made over it. One
        // allocation holds it for both.
        auto own = std::make_shared<torch::Tensor>(std::move(t));
        MLMultiArrayPtr array =
            MLMultiArray::adopt(data, std::move(shape), std::move(strides), d.dataType, own, own);
        outputs->set(i, MLFeatureValue::multiArray(std::move(array)));
    }
    for (std::size_t k = 0; k < fn.states.size(); ++k) {
        const torch::IValue& value = valueAt(fn.outputs.size() + k);
        if (!value.isTensor()) {
            throw MLRuntimeError(Kind::predictionFailed,
                                 "State '" + fn.states[k].name + "' came back as no tensor");
        }
        const torch::Tensor& over = tensorOver(*state->ordered_[k]);
        const torch::Tensor& updated = value.toTensor();
        if (over.sizes() != updated.sizes()) {
            throw MLRuntimeError(Kind::predictionFailed,
                                 "State '" + fn.states[k].name + "' changed its shape");
        }
        // A model that updates the state in place hands back a tensor over the very array
        // (a different tensor object, so only the memory tells); copying it onto itself would
        // cost a full pass over the state on every prediction.
        const bool inPlace = updated.data_ptr() == over.data_ptr() &&
                             updated.strides() == over.strides() &&
                             updated.scalar_type() == over.scalar_type();
        if (!inPlace) {
            over.copy_(updated);
        }
    }
    return outputs;
}

}  // namespace murmeltide
