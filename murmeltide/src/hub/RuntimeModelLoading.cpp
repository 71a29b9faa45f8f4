// The loader pattern over the model runtime: the one part of the hub client that loads, and so
// the one that is built into the library proper rather than the standalone hub client.

#include "HubInternal.hpp"
#include "murmeltide/common/SystemInfo.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace fs = std::filesystem;

namespace murmeltide::ModelHub {

std::map<std::string, std::shared_ptr<MLModel>> loadModels(
    Repo repo, const std::vector<std::string>& modelNames, const fs::path& directory,
    MLComputeUnits computeUnits, const std::optional<std::string>& variant,
    const ProgressHandler& progressHandler, std::stop_token stop) {
    const MLModelConfiguration configuration =
        MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    const std::function<std::shared_ptr<MLModel>(const fs::path&)> loader =
        [configuration](const fs::path& path) { return MLModel::load(path, configuration); };
    return loadModels<std::shared_ptr<MLModel>>(repo, modelNames, directory, loader, variant,
                                                progressHandler, stop);
}

std::map<std::string, std::shared_ptr<MLModel>> loadLocalModels(
    const fs::path& folder, const std::vector<std::string>& modelNames,
    MLComputeUnits computeUnits) {
    // A set loaded where it lies says which host ran it, as one the hub delivered does.
    SystemInfo::logOnce(internal::logger());
    const MLModelConfiguration configuration =
        MLModelConfigurationUtils::defaultConfiguration(computeUnits);
    std::map<std::string, std::shared_ptr<MLModel>> models;
    for (const std::string& name : modelNames) {
        validateCompiledModel(folder / name, name);
        models.insert_or_assign(name, MLModel::load(folder / name, configuration));
    }
    return models;
}

}  // namespace murmeltide::ModelHub
