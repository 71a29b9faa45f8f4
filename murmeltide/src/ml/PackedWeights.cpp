// oneDNN's 8-bit linear layer keeps the weights it was made from (for saving the module again and
// for reading the weights back) beside the blocked copy its kernels read: for the recogniser's
// encoder, 600 MB twice over. A run reads only the blocked copy and the bias, so the first copy's
// memory goes back once the module is loaded.
#include "PackedWeights.hpp"

#include <ATen/Context.h>
#include <ATen/native/quantized/PackedParams.h>
#include <torch/csrc/jit/api/function_impl.h>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/ir/ir.h>

#include <malloc.h>

#include <cstring>
#include <set>
#include <string>
#include <typeinfo>

namespace murmeltide::detail {

namespace {

constexpr const char* kPackedLinearClass =
    "__torch__.torch.classes.quantized.LinearPackedParamsBase";

// Only oneDNN's form is known to leave its source unread: QNNPACK's packs its weights at the
// first run, from that source.
bool isOnednnPacking(const LinearPackedParamsBase& packed) {
    return std::strcmp(typeid(packed).name(), "25PackedLinearWeightsOnednn") == 0;
}

// Whether code that a run can reach reads packed weights back (an unpack operator, or the packed
// object's or a quantized layer's methods that hand the weights out): those read the copy. The
// methods that save a module read them too, and are not followed: nothing here saves one.
bool isSaving(const std::string& method) {
    return method == "__getstate__" || method == "__setstate__";
}

// quantized::linear_unpack and its kin; not the graph's own prim::TupleUnpack or ListUnpack,
// which every module that returns several values holds.
bool isQuantizedUnpack(c10::Symbol kind) {
    const std::string name = kind.toQualString();
    return (name.rfind("quantized::", 0) == 0 || name.rfind("_quantized::", 0) == 0) &&
           name.find("unpack") != std::string::npos;
}

bool readsWeightsBack(const torch::jit::Block* block,
                      std::set<const torch::jit::Function*>& followed) {
    for (const torch::jit::Node* node : block->nodes()) {
        for (const torch::jit::Block* inner : node->blocks()) {
            if (readsWeightsBack(inner, followed)) {
                return true;
            }
        }
        if (isQuantizedUnpack(node->kind())) {
            return true;
        }
        if (node->kind() != c10::prim::CallMethod) {
            continue;
        }
        const std::string method = node->s(c10::attr::name);
        if (method == "unpack" || method == "_weight_bias") {
            return true;
        }
        const auto owner = node->inputs().at(0)->type()->cast<c10::ClassType>();
        torch::jit::Function* callee = owner ? owner->findMethod(method) : nullptr;
        if (!callee || isSaving(method) || !followed.insert(callee).second) {
            continue;
        }
        if (const auto* function = torch::jit::tryToGraphFunction(*callee);
            function && readsWeightsBack(function->graph()->block(), followed)) {
            return true;
        }
    }
    return false;
}

bool runReadsWeightsBack(const torch::jit::Module& module) {
    std::set<const torch::jit::Function*> followed;
    for (const torch::jit::Method& method : module.get_methods()) {
        if (isSaving(method.name())) {
            continue;
        }
        if (const auto* function = torch::jit::tryToGraphFunction(method.function());
            function && readsWeightsBack(function->graph()->block(), followed)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void releaseUnpackedWeights(torch::jit::Module& module) {
    if (at::globalContext().qEngine() != at::QEngine::ONEDNN || runReadsWeightsBack(module)) {
        return;
    }
    bool released = false;
    for (const auto& attribute : module.named_attributes(/*recurse=*/true)) {
        const c10::IValue& value = attribute.value;
        if (!value.isObject()) {
            continue;
        }
        const auto object = value.toObject();
        const auto name = object->type()->name();
        if (!name || name->qualifiedName() != kPackedLinearClass || object->slots().size() != 1 ||
            !object->getSlot(0).isCapsule()) {
            continue;
        }
        auto packed = c10::static_intrusive_pointer_cast<LinearPackedParamsBase>(
            object->getSlot(0).toCapsule());
        if (!packed || !isOnednnPacking(*packed)) {
            continue;
        }
        at::Tensor weight = std::get<0>(packed->unpack());
        if (weight.defined() && weight.storage().nbytes() > 0) {
            weight.storage().unsafeGetStorageImpl()->reset();
            released = true;
        }
    }
    // The weights were many blocks of a few megabytes; the allocator keeps freed blocks of that
    // size for its next requests unless told to hand them back.
    if (released) {
        ::malloc_trim(0);
    }
}

}  // namespace murmeltide::detail
