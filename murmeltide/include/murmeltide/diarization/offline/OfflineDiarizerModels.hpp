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

    // The set of the diarizer repository's folder ("speaker-diarization") as it lies: nothing is
    // fetched. Only the configuration's compute units are read (all when absent); FBank always
    // runs on the CPU.
    static OfflineDiarizerModels load(
        const std::filesystem::path& folder,
        const std::optional<MLModelConfiguration>& configuration = {});
    // The set of the offline variant below `directory` (the default models root when absent),
    // fetched where it is missing and loaded through the hub's loader. After a failed load the
    // files the hub delivered are deleted and the set fetched and loaded once more (with
    // `forceRedownload` they are deleted first); a set placed by hand is left as it is. The
    // second failure passes on.
    static OfflineDiarizerModels downloadAndLoad(
        const std::optional<std::filesystem::path>& directory = {},
        const std::optional<MLModelConfiguration>& configuration = {}, bool forceRedownload = false,
        std::stop_token stop = {}, const ModelHub::ProgressHandler& progressHandler = {});

    // The psi values of the first "plda-parameters.json" found below a models root.
    static std::vector<double> loadPldaPsi(const std::filesystem::path& modelsRoot);
    // The psi values of a parameters file's text.
    static std::vector<double> parsePldaPsi(const std::string& json);
};

}  // namespace murmeltide
