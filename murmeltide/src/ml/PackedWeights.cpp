// oneDNN's 8-bit linear layer keeps the weights it was made from (for saving the module again and
// for reading the weights back) beside the blocked copy its kernels read: for the recogniser's
// encoder, 600 MB twice over. A run reads only the blocked copy and the bias, so the first copy's
// memory goes back once the module is loaded.
#include "PackedWeights.hpp"

#include <ATen/Context.h>
#include <ATen/native/quantized/PackedParams.h>
#include <torch/csrc/jit/api/module.h>

#include <malloc.h>

#include <cstring>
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

}  // namespace

void releaseUnpackedWeights(torch::jit::Module& module) {
    if (at::globalContext().qEngine() != at::QEngine::ONEDNN) {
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
