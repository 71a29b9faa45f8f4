/*
 * Joins strings into manifest JSON and TorchScript literals without parsing or escaping them, so
 * names and types must not contain quotes and a shape has to be valid JSON already.
 */
#include "ManifestText.hpp"

#include <cmath>

namespace murmeltide::testing {

std::string manifestFeature(const std::string& name, const std::string& type,
                            const std::string& shape) {
    return R"({"name": ")" + name + R"(", "dataType": ")" + type + R"(", "shape": )" + shape + "}";
}

std::string manifestOf(const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs) {
    // An empty list gives an empty JSON array.
    auto list = [](const std::vector<std::string>& items) {
        std::string s;
        for (std::size_t i = 0; i < items.size(); ++i)
            s += (i ? ", " : "") + items[i];
        return s;
    };
    return R"({"inputs": [)" + list(inputs) + R"(], "outputs": [)" + list(outputs) + "]}";
}

std::string torchFloatList(const std::vector<float>& values) {
    std::string s = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float v = values[i];
        s += i ? ", " : "";
        // TorchScript has no literal for these values, hence the float(...) calls. std::to_string
        // keeps six decimals, so 0.0000001 is written as 0.000000.
        s += std::isnan(v)   ? "float('nan')"
             : std::isinf(v) ? (v > 0 ? "float('inf')" : "-float('inf')")
                             : std::to_string(v);
    }
    return s + "]";
}

}  // namespace murmeltide::testing
