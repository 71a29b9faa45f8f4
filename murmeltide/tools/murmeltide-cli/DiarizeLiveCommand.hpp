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

// One turn of one speaker, as every diarizer of the command reports it.
struct SpeakerTurn {
    double start = 0;
    double end = 0;
    std::string speaker;
};

// The one output of every diarizer: a line "START END SPEAKER" per turn in time order (seconds
// to two decimals; SPEAKER, the rest of the line, is S1, S2, ... or the name the speaker was
// given), then "speakers (N): ..." in order of first appearance. With `json` the same as one
// object: {"segments": [{"start", "end", "speaker"}], "speakers": [...]}.
void printTurns(std::vector<SpeakerTurn> turns, bool json);

struct LiveDiarizeRequest {
    std::optional<std::string> lseend, sortformer;
    bool sortformerOffline = false;
    bool streamed = false;
    bool json = false;
    std::vector<std::pair<std::string, std::filesystem::path>> enrolments;
    DiarizerTimelineConfig config = DiarizerTimelineConfig::defaultConfig();
    std::optional<std::filesystem::path> models;
    std::filesystem::path file;
};

// Prints the finished segments with printTurns.
int runLiveDiarize(const LiveDiarizeRequest& request);

}  // namespace murmeltide::cli
