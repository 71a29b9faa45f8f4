#pragma once

#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/diarization/DiarizationResult.hpp"
#include "murmeltide/diarization/chunk/ChunkDiarizerModels.hpp"
#include "murmeltide/diarization/speakers/SpeakerManager.hpp"

namespace murmeltide {

// Chunk-by-chunk diarization over a speaker database that lives as long as the diarizer, so
// speaker ids hold across chunks and across calls. One caller at a time.
class DiarizerManager {
public:
    static constexpr double frameStep = 0.016875;  // seconds per segmentation frame

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());

    bool isAvailable() const { return models_.has_value(); }
    void loadModels(DiarizerModels models);
    void initialize(DiarizerModels models) { loadModels(std::move(models)); }
    void cleanup();
    AudioValidationResult validateAudio(std::span<const float> samples) const {
        return AudioValidation::validateAudio(samples);
    }
    bool validateEmbedding(const std::vector<float>& embedding) const {
        return AudioValidation::validateEmbedding(embedding);
    }
    // Seeded without touching known ids; permanent speakers stay as they are.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);
    std::vector<float> extractEmbedding(std::span<const float> samples) const;
    // Chunks of `chunkDuration` seconds; progress after each chunk, then 1.0 once more. Throws
    // processingFailed before any chunk for a rate below 1 or chunk settings that give no step.
    DiarizationResult diarize(std::span<const float> samples, int sampleRate = 16000,
                              double startOffset = 0,
                              const std::function<void(double)>& progress = {});

    struct ChunkResult {
        std::vector<TimedSpeakerSegment> segments;
        double segmentationSeconds = 0, embeddingSeconds = 0, assignmentSeconds = 0;
    };
    ChunkResult processChunk(std::span<const float> chunk, const MLModel& segmentationModel,
                             std::int64_t chunkLength, std::vector<float>& buffer,
                             double chunkOffset);
    // The buffer made `chunkLength` zeros (anew only when its length differs), then the first
    // samples of `chunk` that fit.
    static void copyChunk(std::vector<float>& buffer, std::int64_t chunkLength,
                          std::span<const float> chunk);
    static std::vector<float> speakerActivities(const SegmentationProcessor::Activity& activity);
    std::vector<TimedSpeakerSegment> buildSegments(
        const SegmentationProcessor::Activity& activity,
        const std::vector<std::vector<float>>& embeddings,
        const std::vector<std::string>& speakerIds, const std::vector<float>& activities,
        double chunkOffset, double step) const;

    SpeakerManager& speakerManager() { return speakerManager_; }
    const SpeakerManager& speakerManager() const { return speakerManager_; }
    const DiarizerConfig& config() const { return config_; }

private:
    AppLogger logger_{"Diarizer"};
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::optional<EmbeddingExtractor> embeddingExtractor_;
    SpeakerManager speakerManager_;
};

}  // namespace murmeltide
