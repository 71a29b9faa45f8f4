// The engine behind MLModel: TorchScript modules on the CPU. Torch headers stay in this file.
#include "murmeltide/ml/MLModel.hpp"

#include <ATen/Parallel.h>
#include <torch/script.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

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

torch::Tensor tensorOver(const MLMultiArray& array) {
    return torch::from_blob(array.dataPointer(), array.shape(), array.strides(),
                            torch::TensorOptions().dtype(scalarType(array.dataType())));
}

std::vector<MLFeatureDescription> parseFeatures(const nlohmann::json& list, const char* what) {
    std::vector<MLFeatureDescription> out;
    if (list.is_null()) {
        return out;
    }
    if (!list.is_array()) {
        throw MLRuntimeError(Kind::invalidManifest,
                             std::string("Model manifest: \"") + what + "\" must be a list");
    }
    for (const auto& item : list) {
        MLFeatureDescription d;
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) {
            throw MLRuntimeError(
                Kind::invalidManifest,
                std::string("Model manifest: every entry of \"") + what + "\" needs a name");
        }
        d.name = item["name"].get<std::string>();
        const std::string typeName = item.value("dataType", std::string("Float32"));
        if (!dataTypeFromString(typeName, d.dataType)) {
            throw MLRuntimeError(Kind::invalidManifest, "Model manifest: unknown data type \"" +
                                                            typeName + "\" for " + d.name);
        }
        if (item.contains("shape")) {
            for (const auto& dim : item["shape"]) {
                // Whole numbers within 64 bits only: a fraction would be cut, and a larger
                // number has no dimension to become.
                const bool whole = dim.is_number_integer() &&
                                   (!dim.is_number_unsigned() ||
                                    dim.get<std::uint64_t>() <=
                                        std::uint64_t(std::numeric_limits<std::int64_t>::max()));
                if (!whole) {
                    throw MLRuntimeError(Kind::invalidManifest, "Model manifest: the shape of " +
                                                                    d.name +
                                                                    " must hold whole numbers");
                }
                d.shape.push_back(dim.get<std::int64_t>());
            }
        }
        d.isOptional = item.value("optional", false);
        out.push_back(std::move(d));
    }
    return out;
}

struct Function {
    std::string method;
    std::vector<MLFeatureDescription> inputs, outputs, states;
};

Function parseFunction(const nlohmann::json& entry, const std::string& defaultMethod) {
    Function f;
    f.method = entry.value("method", defaultMethod);
    f.inputs = parseFeatures(entry.value("inputs", nlohmann::json()), "inputs");
    f.outputs = parseFeatures(entry.value("outputs", nlohmann::json()), "outputs");
    f.states = parseFeatures(entry.value("states", nlohmann::json()), "states");
    return f;
}

std::map<std::string, MLFeatureDescription> byName(const std::vector<MLFeatureDescription>& list) {
    std::map<std::string, MLFeatureDescription> map;
    for (const auto& d : list) {
        map[d.name] = d;
    }
    return map;
}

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
    Function function;
    torch::jit::Module module;
};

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
    const auto manifestPath = compiledModelFolder / "manifest.json";
    const auto modulePath = compiledModelFolder / "model.pt";
    std::ifstream manifestFile(manifestPath);
    if (!manifestFile) {
        throw MLRuntimeError(
            Kind::modelLoadFailed,
            "Compiled model at " + compiledModelFolder.string() + " has no readable manifest.json");
    }
    nlohmann::json manifest = nlohmann::json::parse(manifestFile, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) {
        throw MLRuntimeError(
            Kind::invalidManifest,
            "The manifest.json of " + compiledModelFolder.string() + " is not a JSON object");
    }

    auto impl = std::make_unique<Impl>();
    impl->folder = compiledModelFolder;
    impl->configuration = configuration;
    try {
        if (manifest.contains("functions")) {
            const auto& functions = manifest["functions"];
            if (!functions.is_object() || functions.empty()) {
                throw MLRuntimeError(
                    Kind::invalidManifest,
                    "Model manifest: \"functions\" must name at least one function");
            }
            for (const auto& [name, entry] : functions.items()) {
                impl->description.functionNames.push_back(name);
            }
            std::string chosen = configuration.functionName.value_or(
                manifest.value("defaultFunction", impl->description.functionNames.front()));
            if (!functions.contains(chosen)) {
                throw MLRuntimeError(Kind::functionNotFound,
                                     "Function '" + chosen + "' is not offered by the model at " +
                                         compiledModelFolder.string());
            }
            impl->description.functionName = chosen;
            impl->function = parseFunction(functions[chosen], chosen);
        } else {
            if (configuration.functionName && *configuration.functionName != "main") {
                throw MLRuntimeError(Kind::functionNotFound,
                                     "Function '" + *configuration.functionName +
                                         "' is not offered by the model at " +
                                         compiledModelFolder.string());
            }
            impl->description.functionNames = {"main"};
            impl->description.functionName = "main";
            impl->function = parseFunction(manifest, "forward");
        }
    } catch (const nlohmann::json::exception& e) {
        throw MLRuntimeError(Kind::invalidManifest, std::string("Model manifest: ") + e.what());
    }
    impl->description.inputDescriptionsByName = byName(impl->function.inputs);
    impl->description.outputDescriptionsByName = byName(impl->function.outputs);
    impl->description.stateDescriptionsByName = byName(impl->function.states);

    try {
        impl->module = torch::jit::load(modulePath.string(), torch::kCPU);
        impl->module.eval();
    } catch (const std::exception& e) {
        throw MLRuntimeError(Kind::modelLoadFailed, "Failed to load the model at " +
                                                        compiledModelFolder.string() + ": " +
                                                        std::string(e.what()).substr(0, 400));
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
    return std::shared_ptr<MLModel>(new MLModel(std::move(impl)));
}

void MLModel::limitIntraOpThreads(int threads) {
    static std::once_flag once;
    std::call_once(once, [threads] { at::set_num_threads(std::max(1, threads)); });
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
    const Function& fn = impl_->function;
    c10::InferenceMode inferenceMode;
    std::vector<torch::IValue> arguments;
    std::vector<torch::Tensor> borrowed;  // tensors over caller memory
    arguments.reserve(fn.inputs.size() + fn.states.size());

    for (const auto& d : fn.inputs) {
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
        torch::Tensor t = tensorOver(*array);
        borrowed.push_back(t);
        if (array->dataType() != d.dataType) {
            t = t.to(scalarType(d.dataType));
        }
        arguments.emplace_back(std::move(t));
    }
    for (const auto& d : fn.states) {
        MLMultiArrayPtr array = state ? state->stateArray(d.name) : nullptr;
        if (!array) {
            throw MLRuntimeError(Kind::featureMissing, "State '" + d.name + "' is missing");
        }
        torch::Tensor t = tensorOver(*array);
        borrowed.push_back(t);
        arguments.emplace_back(std::move(t));
    }

    torch::IValue result;
    try {
        result = impl_->module.get_method(fn.method)(std::move(arguments));
    } catch (const std::exception& e) {
        throw MLRuntimeError(Kind::predictionFailed,
                             "Prediction of the model at " + impl_->folder.string() +
                                 " failed: " + std::string(e.what()).substr(0, 400));
    }

    std::vector<torch::IValue> values;
    if (result.isTuple()) {
        for (const auto& element : result.toTupleRef().elements()) {
            values.push_back(element);
        }
    } else if (result.isTensorList()) {
        for (const auto& element : result.toTensorVector()) {
            values.emplace_back(element);
        }
    } else {
        values.push_back(result);
    }
    const std::size_t expected = fn.outputs.size() + fn.states.size();
    if (values.size() != expected) {
        throw MLRuntimeError(Kind::predictionFailed,
                             "The model at " + impl_->folder.string() + " returned " +
                                 std::to_string(values.size()) + " values, its manifest declares " +
                                 std::to_string(expected));
    }

    std::map<std::string, MLFeatureValue> outputs;
    for (std::size_t i = 0; i < fn.outputs.size(); ++i) {
        const auto& d = fn.outputs[i];
        if (values[i].isNone()) {
            continue;  // an optional output the model did not produce
        }
        if (!values[i].isTensor()) {
            throw MLRuntimeError(Kind::predictionFailed,
                                 "Output '" + d.name + "' of the model is not a tensor");
        }
        torch::Tensor t = values[i].toTensor();
        if (t.scalar_type() != scalarType(d.dataType)) {
            t = t.to(scalarType(d.dataType));
        }
        auto backing = options.outputBackings.find(d.name);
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
            outputs[d.name] = MLFeatureValue::multiArray(backing->second);
            continue;
        }
        for (const auto& b : borrowed) {
            if (t.is_alias_of(b)) {
                t = t.clone();  // never hand out an array over the caller's input memory
                break;
            }
        }
        t = t.contiguous();
        auto* owner = new torch::Tensor(t);
        std::vector<std::int64_t> shape(t.sizes().begin(), t.sizes().end());
        outputs[d.name] = MLFeatureValue::multiArray(MLMultiArray::wrap(
            t.data_ptr(), shape, d.dataType, {}, [owner](void*) { delete owner; }));
    }
    for (std::size_t k = 0; k < fn.states.size(); ++k) {
        const auto& value = values[fn.outputs.size() + k];
        if (!value.isTensor()) {
            throw MLRuntimeError(Kind::predictionFailed,
                                 "State '" + fn.states[k].name + "' came back as no tensor");
        }
        MLMultiArrayPtr target = state->stateArray(fn.states[k].name);
        torch::Tensor over = tensorOver(*target);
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
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(outputs));
}

}  // namespace murmeltide
