#pragma once

// Internal to the model layer: the manifest.json of a compiled model folder, read without the
// torch engine.

#include <filesystem>
#include <string>
#include <vector>

#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide::detail {

struct ManifestFunction {
    std::string method;
    std::vector<MLFeatureDescription> inputs, outputs, states;
};

struct ModelManifest {
    MLModelDescription description;
    ManifestFunction function;
};

// The chosen function's description; throws MLRuntimeError (modelLoadFailed, invalidManifest,
// functionNotFound) as loading a model does.
ModelManifest readModelManifest(const std::filesystem::path& compiledModelFolder,
                                const MLModelConfiguration& configuration);

}  // namespace murmeltide::detail
