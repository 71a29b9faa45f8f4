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

// When a failed load is answered with the fallback.
enum class Fallback {
    // The loader's own rule: not offline and not after a stop, where it fails at once.
    unlessOfflineOrStopped,
    // The manager's rule: every failed first load gets its one fallback, whose load then answers
    // for the offline switch and the stop.
    always,
};

// The set below `directory` (the default models root when absent), fetched where it is missing
// and loaded, with one fallback after a failed load: the files the downloads wrote fetched again,
// and one more load. `installed` (when given) runs on the loaded set before the closing line.
OfflineDiarizerModels prepareSet(const std::optional<std::filesystem::path>& directory,
                                 const std::optional<MLModelConfiguration>& configuration,
                                 bool forceRedownload, std::stop_token stop,
                                 const ModelHub::ProgressHandler& progressHandler,
                                 const InstallSet& installed, Fallback fallback);

}  // namespace murmeltide::offline
