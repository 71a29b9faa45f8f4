#pragma once

// Internal to the model layer: 8-bit linear layers that multiply with their weights as stored.

#include <ATen/core/Tensor.h>
#include <c10/util/Optional.h>
#include <c10/util/intrusive_ptr.h>

#include <optional>
#include <string>

struct LinearPackedParamsBase;

namespace torch::jit {
struct Module;
}

namespace murmeltide::detail {

// A dynamic 8-bit linear layer over `weight` (signed 8-bit, one row per output, symmetric, one
// scale or one per row) that reads the weights in place at every call; null for weights it
// cannot read that way.
c10::intrusive_ptr<LinearPackedParamsBase> makeStoredLayoutLinear(at::Tensor weight,
                                                                  c10::optional<at::Tensor> bias);

// input x weight^T (+ bias) of a float linear layer, by oneDNN with the weight as stored
// ([outputs, inputs], read in place), where oneDNN multiplies that shape with its block kernels
// for AVX-512, which beat the BLAS LibTorch calls; nothing where it would not (another processor,
// few rows, operands that are not plain float tensors), for the caller's own product.
std::optional<at::Tensor> storedLayoutFloatLinear(const at::Tensor& input, const at::Tensor& weight,
                                                  const c10::optional<at::Tensor>& bias);

// Swaps every oneDNN-packed 8-bit linear layer of `module` and its submodules for one of the
// above, which frees the packed copies. The module's code, its saving and reading the weights
// back are unchanged: the layers answer the same calls.
void useStoredLayoutLinears(torch::jit::Module& module);

// Loads the module at `path` with its 8-bit linear layers as above. While it loads, LibTorch's
// QNNPACK engine packs the layers (where the build has it): its packing keeps the weights as they
// were read and packs nothing until a first run, which never comes once they are swapped, where
// oneDNN's would reorder every matrix into a second copy first (on the recogniser's encoder,
// 4 threads: 2.2 s and 1.48 GB at most for the load, against 0.8 s and 0.81 GB). Its large
// tensors are read in parts side by side and, while QNNPACK packs, go on being read beside the
// rest of the load until it is done. The engine in force is restored before it returns.
torch::jit::Module loadWithStoredLayoutLinears(const std::string& path);

}  // namespace murmeltide::detail
