#pragma once

// Internal to the model layer: what a loaded module keeps of its 8-bit weights.

namespace torch::jit {
struct Module;
}

namespace murmeltide::detail {

// Frees the copy of each 8-bit linear layer's weights that oneDNN keeps beside the packed form it
// runs. A set of 8-bit weights otherwise holds them twice for as long as it is loaded. Call it
// once `module` is loaded; the module can no longer be saved or have its weights read back. A
// module whose code reads them back, and layers packed for another engine, are left as they are.
void releaseUnpackedWeights(torch::jit::Module& module);

}  // namespace murmeltide::detail
