#pragma once

// murmeltide-cli diarize with a streaming diarizer (--lseend SET/STEP, --sortformer PRESET) or
// the whole-recording Sortformer (--sortformer-offline).

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "murmeltide/diarization/timeline/DiarizerTimelineTypes.hpp"

namespace murmeltide::cli {

struct LiveDiarizeRequest {
    std::optional<std::string> lseend, sortformer;
    bool sortformerOffline = false;
    bool streamed = false;
    std::vector<std::pair<std::string, std::filesystem::path>> enrolments;
    DiarizerTimelineConfig config = DiarizerTimelineConfig::defaultConfig();
    std::optional<std::filesystem::path> models;
    std::filesystem::path file;
};

// Prints one line per segment: start and end in seconds and the speaker's name or label.
int runLiveDiarize(const LiveDiarizeRequest& request);

}  // namespace murmeltide::cli
