// The voice-activity model as files: where it lies and its download without the load. Only the
// hub client is used here, so that a program that downloads it links no model engine.

#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/vad/VadManager.hpp"

namespace murmeltide {

std::filesystem::path VadModels::modelsFolderOr(
    const std::optional<std::filesystem::path>& modelsFolder) {
    return modelsFolder.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
}

void VadModels::download(const std::optional<std::filesystem::path>& modelsFolder,
                         const ProgressHandler& progressHandler, std::stop_token stop) {
    ModelHub::downloadModels(Repo::vad, {std::string(ModelNames::VAD::sileroVadFile)},
                             modelsFolderOr(modelsFolder), std::nullopt, progressHandler, stop);
}

}  // namespace murmeltide
