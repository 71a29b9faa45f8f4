#pragma once

// The values every Sortformer diarizer shares: its configuration and presets, the two memories of
// the streaming state, one update's result, the whole-recording feature chunker and the error.
// Times are in samples at 16 kHz, mel frames (160 samples) or output frames (8 mel frames).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/hub/ModelNames.hpp"

namespace murmeltide {

class SortformerError : public MurmeltideError {
public:
    enum class Kind {
        modelLoadFailed,
        preprocessorFailed,
        inferenceFailed,
        invalidState,
        configurationError,
        insufficientChunkLength,
        insufficientPredsLength,
        notInitialized,
        invalidAudioData
    };

    static SortformerError modelLoadFailed(const std::string& m) {
        return {Kind::modelLoadFailed, m};
    }
    static SortformerError preprocessorFailed(const std::string& m) {
        return {Kind::preprocessorFailed, m};
    }
    static SortformerError inferenceFailed(const std::string& m) {
        return {Kind::inferenceFailed, m};
    }
    static SortformerError invalidState(const std::string& m) { return {Kind::invalidState, m}; }
    static SortformerError configurationError(const std::string& m) {
        return {Kind::configurationError, m};
    }
    static SortformerError insufficientChunkLength(const std::string& m) {
        return {Kind::insufficientChunkLength, m};
    }
    static SortformerError insufficientPredsLength(const std::string& m) {
        return {Kind::insufficientPredsLength, m};
    }
    static SortformerError notInitialized() { return {Kind::notInitialized, {}}; }
    static SortformerError invalidAudioData() { return {Kind::invalidAudioData, {}}; }

    Kind kind() const noexcept { return kind_; }
    // The payload without the kind's prefix (empty for the kinds without one).
    const std::string& message() const noexcept { return message_; }

private:
    SortformerError(Kind kind, std::string message);
    Kind kind_;
    std::string message_;
};

struct SortformerConfig {
    using Variant = ModelNames::Sortformer::Variant;
    using ModelPrecision = ModelNames::Sortformer::ModelPrecision;

    std::optional<Variant> modelVariant;  // the published variant the values were made for
    ModelPrecision precision = ModelPrecision::fp16;
    static constexpr std::int64_t numSpeakers = 4;
    static constexpr std::int64_t preEncoderDims = 512;   // embedding width per output frame
    static constexpr std::int64_t subsamplingFactor = 8;  // mel frames per output frame
    std::int64_t chunkLen = 6;                            // output frames of a chunk's core
    std::int64_t chunkLeftContext = 1;
    std::int64_t chunkRightContext = 7;
    std::int64_t fifoLen = 40;
    std::int64_t spkcacheLen = 188;          // the speaker cache's size after compression
    std::int64_t spkcacheUpdatePeriod = 31;  // least frames moved from the FIFO at a time
    std::int64_t spkcacheSilFramesPerSpk = 3;
    bool debugMode = false;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t melWindow = 400;
    static constexpr std::int64_t melStride = 160;
    static constexpr std::int64_t melFeatures = 128;
    float silenceThreshold = 0.2f;  // probability sum below which a frame is silence
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    static constexpr std::int64_t maxIndex = 99999;  // marks an unusable selection

    // The variable fields, normalised: chunkLen at least 1, spkcacheLen at least
    // 4 x (spkcacheSilFramesPerSpk + 1), spkcacheUpdatePeriod at most fifoLen + chunkLen and at
    // least chunkLen. Sizes whose bounds overflow are refused (configurationError).
    static SortformerConfig make(std::optional<Variant> modelVariant, ModelPrecision precision,
                                 std::int64_t chunkLen, std::int64_t chunkLeftContext,
                                 std::int64_t chunkRightContext, std::int64_t fifoLen,
                                 std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                                 std::int64_t spkcacheSilFramesPerSpk = 3,
                                 float silenceThreshold = 0.2f, float predScoreThreshold = 0.25f,
                                 float scoresBoostLatest = 0.05f, float strongBoostRate = 0.75f,
                                 float weakBoostRate = 1.5f, float minPosScoresRate = 0.5f,
                                 bool debugMode = false);

    static const SortformerConfig& defaultConfig();  // fastV2_1's values
    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
    static const SortformerConfig& efficientV2_1();

    float frameDurationSeconds() const {
        return float(melStride) * float(subsamplingFactor) / float(sampleRate);
    }
    // Mel frames of a full model input, and of its core.
    std::int64_t chunkMelFrames() const;
    std::int64_t coreChunkMelFrames() const { return chunkLen * subsamplingFactor; }
    // The same input shapes: equal chunkMelFrames, fifoLen and spkcacheLen.
    bool isCompatible(const SortformerConfig& other) const;

    bool operator==(const SortformerConfig&) const = default;
};

// The model's two memories of earlier audio, frame-major: the speaker cache and the FIFO of the
// latest frames, each with their probabilities once known, and the mean silent embedding.
struct SortformerStreamingState {
    std::vector<float> spkcache;
    std::int64_t spkcacheLength = 0;
    std::optional<std::vector<float>> spkcachePreds;
    std::vector<float> fifo;
    std::int64_t fifoLength = 0;
    std::optional<std::vector<float>> fifoPreds;
    std::vector<float> meanSilenceEmbedding;
    std::int64_t silenceFrameCount = 0;

    SortformerStreamingState() = default;
    // Empty memories with room for their largest sizes, a zero silence embedding.
    explicit SortformerStreamingState(const SortformerConfig& config);
    // Every array emptied (the silence embedding too), as after cleanup.
    void clear();
};

// One update: the chunk core's final probabilities and the look-ahead's provisional ones.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    std::int64_t numSpeakers = SortformerConfig::numSpeakers;
};

// A whole recording's log-mel features, cut into model chunks: each core with up to its left
// context and its full look-ahead; a core whose look-ahead is not all there is never yielded.
struct SortformerFeatureLoader {
    struct Chunk {
        std::vector<float> features;   // mel frames x 128, frame-major
        std::int64_t length = 0;       // mel frames
        std::int64_t leftOffset = 0;   // mel frames of left context included
        std::int64_t rightOffset = 0;  // mel frames of look-ahead included
    };

    std::int64_t numChunks = 0;
    std::int64_t lc = 0;  // mel frames
    std::int64_t rc = 0;
    std::int64_t chunkLen = 0;
    std::int64_t melFeatures = SortformerConfig::melFeatures;
    std::vector<float> featSeq;
    std::int64_t featLength = 0;
    std::int64_t featSeqLength = 0;
    std::int64_t startFeat = 0;
    std::int64_t endFeat = 0;

    // 16 kHz mono samples; every feature computed at once, centred.
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio);
    // With `overlapped`, a long recording's features (the same values) are computed in order on
    // a thread of the loader's while its chunks are taken: nextChunk waits for the frames its
    // chunk needs, and `featSeq` is complete only up to the last chunk returned. `audio` must
    // outlive the loader.
    struct Overlapped {};
    SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio,
                            Overlapped);
    SortformerFeatureLoader(SortformerFeatureLoader&&) noexcept;
    SortformerFeatureLoader& operator=(SortformerFeatureLoader&&) noexcept;
    ~SortformerFeatureLoader();
    std::optional<Chunk> nextChunk();
    // The same chunk as a view over `featSeq`, valid while the loader lives.
    struct ChunkView {
        std::span<const float> features;
        std::int64_t length = 0;
        std::int64_t leftOffset = 0;
        std::int64_t rightOffset = 0;
    };
    std::optional<ChunkView> nextChunkView();

private:
    struct Background;
    std::unique_ptr<Background> background_;  // last: stopped and joined before the features go
};

}  // namespace murmeltide
