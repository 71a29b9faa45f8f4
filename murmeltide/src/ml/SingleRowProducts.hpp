#pragma once

// Internal to the model layer: the products of one row that a decoding loop makes thousands of
// times, sent to the matrix-vector product.

namespace torch::jit {
struct Module;
}

namespace murmeltide::detail {

// Rewrites the linear layers and LSTMs of every method of `module` and its submodules to
// operators that compute a single float row (one step of a batch of one) with matrix-vector
// products and hand every other input to LibTorch's own operator, and its 1x1 convolutions to one
// that computes them alike on any number of threads. Call it before the module's
// first run: its graphs are compiled then.
void routeSingleRowProducts(torch::jit::Module& module);

}  // namespace murmeltide::detail
