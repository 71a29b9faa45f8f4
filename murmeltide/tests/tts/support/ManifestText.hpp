#pragma once

// The pieces of a stand-in model's manifest and of its TorchScript source, as text.

#include <string>
#include <vector>

namespace murmeltide::testing {

// One feature: {"name": ..., "dataType": ..., "shape": ...}; `shape` is JSON such as "[1, -1]".
std::string manifestFeature(const std::string& name, const std::string& type,
                            const std::string& shape);
std::string manifestOf(const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs);
// A TorchScript list literal of the values, NaN and infinities included.
std::string torchFloatList(const std::vector<float>& values);

// Short names for the fixtures whose manifests are long: `using namespace manifestnames;`.
namespace manifestnames {
inline constexpr auto* io = &manifestFeature;
inline constexpr auto* manifest = &manifestOf;
inline constexpr auto* floatList = &torchFloatList;
}  // namespace manifestnames

}  // namespace murmeltide::testing
