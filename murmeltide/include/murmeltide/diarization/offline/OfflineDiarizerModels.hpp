#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// The loaded model set of whole-recording diarization and the PLDA psi vector.
struct OfflineDiarizerModels {
    MLModelPtr segmentationModel;
    MLModelPtr fbankModel;
    MLModelPtr embeddingModel;
    MLModelPtr pldaRhoModel;
    std::vector<double> pldaPsi;
    double compilationDuration = 0;  // seconds

    // Loads the set from the diarizer repository's offline variant below `directory` (the
    // default models root when absent), downloading what is missing; only the configuration's
    // compute units are read (all when absent); FBank always runs on the CPU.
    static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& directory = {},
                                      const std::optional<MLModelConfiguration>& configuration = {},
                                      const ModelHub::ProgressHandler& progressHandler = {},
                                      std::stop_token stop = {});
    // load, recovering a damaged cache: after a failed first load the cached repository is
    // removed and the set fetched and loaded once more (with `forceRedownload` it is removed
    // first). The second failure passes on.
    static OfflineDiarizerModels downloadAndLoad(
        const std::optional<std::filesystem::path>& directory = {},
        const std::optional<MLModelConfiguration>& configuration = {}, bool forceRedownload = false,
        std::stop_token stop = {});

    // The psi values of the first "plda-parameters.json" found below a models root.
    static std::vector<double> loadPldaPsi(const std::filesystem::path& modelsRoot);
    // The psi values of a parameters file's text.
    static std::vector<double> parsePldaPsi(const std::string& json);
};

}  // namespace murmeltide
