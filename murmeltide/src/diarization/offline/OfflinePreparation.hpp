#pragma once

// The preparation of the offline set that downloadAndLoad and the manager share: the manager
// installs and prewarms the set before the closing line that says where it came from.

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "murmeltide/diarization/offline/OfflineDiarizerModels.hpp"

namespace murmeltide::offline {

using InstallSet = std::function<void(const OfflineDiarizerModels&)>;

// The set below `directory` (the default models root when absent), fetched where it is missing
// and loaded, with one fallback after a failed load: the files the downloads wrote fetched again,
// and one more load. `installed` (when given) runs on the loaded set before the closing line.
OfflineDiarizerModels prepareSet(const std::optional<std::filesystem::path>& directory,
                                 const std::optional<MLModelConfiguration>& configuration,
                                 bool forceRedownload, std::stop_token stop,
                                 const ModelHub::ProgressHandler& progressHandler,
                                 const InstallSet& installed);

}  // namespace murmeltide::offline
