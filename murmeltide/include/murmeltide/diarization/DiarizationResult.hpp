#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace murmeltide {

// One speaker turn of a diarization result.
struct TimedSpeakerSegment {
    std::string id;  // a UUID
    std::string speakerId;
    std::vector<float> embedding;
    float startTimeSeconds = 0;
    float endTimeSeconds = 0;
    float qualityScore = 0;

    // A segment with a fresh id.
    static TimedSpeakerSegment make(std::string speakerId, std::vector<float> embedding,
                                    float startTimeSeconds, float endTimeSeconds,
                                    float qualityScore);
    // Not clamped: a segment that ends before it starts has a negative duration.
    float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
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

// Seconds spent in each stage of a run; the totals are filled when built from the stages.
struct PipelineTimings {
    double modelCompilationSeconds = 0;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double speakerClusteringSeconds = 0;
    double postProcessingSeconds = 0;
    double totalInferenceSeconds = 0;
    double totalProcessingSeconds = 0;

    static PipelineTimings fromStages(double modelCompilation, double audioLoading,
                                      double segmentation, double embeddingExtraction,
                                      double speakerClustering, double postProcessing);
    // Stage name -> percent of the total; empty when the total is not positive.
    std::map<std::string, double> stagePercentages() const;
    // The slowest stage; ties go to the earlier one.
    std::string bottleneckStage() const;
};

struct DiarizationResult {
    std::vector<TimedSpeakerSegment> segments;
    // Speaker id -> the speaker's mean voice.
    std::optional<std::map<std::string, std::vector<float>>> speakerDatabase;
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    std::optional<PipelineTimings> timings;
};

// Settings of the chunk diarizer.
struct DiarizerConfig {
    float clusteringThreshold = 0.7f;
    float minSpeechDuration = 1.0f;
    float minEmbeddingUpdateDuration = 2.0f;
    float minSilenceGap = 0.5f;     // carried, not read
    std::int64_t numClusters = -1;  // carried, not read
    float minActiveFramesCount = 10.0f;
    bool debugMode = false;
    float chunkDuration = 10.0f;
    float chunkOverlap = 0.0f;

    static DiarizerConfig defaultConfig() { return {}; }
};

struct ModelPaths {
    std::string segmentationPath;
    std::string embeddingPath;
};

struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues;
};

// Keys are the field names in declaration order; decoding needs every key with its own type.
void to_json(nlohmann::ordered_json& j, const ChunkEmbedding& e);
void from_json(const nlohmann::json& j, ChunkEmbedding& e);
void from_json(const nlohmann::ordered_json& j, ChunkEmbedding& e);
void to_json(nlohmann::ordered_json& j, const PipelineTimings& t);
void from_json(const nlohmann::json& j, PipelineTimings& t);
void from_json(const nlohmann::ordered_json& j, PipelineTimings& t);

}  // namespace murmeltide
