#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murmeltide {

// One speaker turn of a diarization result.
struct TimedSpeakerSegment {
    std::string id;  // a UUID
    std::string speakerId;
    std::vector<float> embedding;
    float startTimeSeconds = 0;
    float endTimeSeconds = 0;
    float qualityScore = 0;
};

// The speaker embedding of one (window, local speaker) pair of a whole-recording run.
struct ChunkEmbedding {
    std::string speakerId;
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    // Speaker id -> the speaker's mean voice.
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::vector<ChunkEmbedding> chunkEmbeddings;
};

}  // namespace murmeltide
