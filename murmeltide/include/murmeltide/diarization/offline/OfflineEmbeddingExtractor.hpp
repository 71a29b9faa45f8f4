#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/audio/AudioSampleSource.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/Channel.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerConfig.hpp"
#include "murmeltide/diarization/offline/PLDATransform.hpp"
#include "murmeltide/ml/ANEMemoryOptimizer.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// One queued window: its place in the recording and its local speakers' activity per frame.
struct OfflineChunkBatchInfo {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;    // positive
    FrameMatrix speakerWeights;  // frame x local speaker
};

// What every speaker of one window is evaluated against.
struct OfflineChunkMasks {
    std::int64_t frameCount = 0;
    std::int64_t speakerCount = 0;
    float minActiveFrames = 1;
    std::vector<bool> overlapFrames;  // empty when overlap is not excluded
    MLMultiArrayPtr speakerMajor;     // speaker x frame, pooled
    std::vector<float> fullMask;      // scratch, one speaker at a time
    std::vector<float> cleanMask;
};

// A speaker mask that survived: at frame resolution, resampled for the model, and the span of
// frames its embedding stands for.
struct OfflineSpeakerMask {
    std::int64_t speakerIndex = 0;
    std::vector<float> frameWeights;
    float activeFrames = 0;
    bool usedFallback = false;
    std::vector<float> modelWeights;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;  // inclusive
};

struct OfflineMaskEvaluation {
    std::optional<OfflineSpeakerMask> mask;
    bool usedFallback = false;  // reported even when the mask then came out empty
    std::chrono::steady_clock::time_point preparedAt;
    std::optional<std::chrono::steady_clock::time_point> resampledAt;
};

struct CachedSpeakerEmbedding {
    std::vector<float> mask;
    std::vector<float> embedding;
};

// The segmentation windows on their way to the embedding stage, in order; a failed
// segmentation ends the stream with its error.
using SegmentationChunkStream = ChannelReader<SegmentationChunk>;

// Turns audio plus speaker masks into 256-value speaker embeddings with the FBANK model (one
// window of samples -> filter-bank features) and the embedding model (features + one weight per
// frame -> embedding). The models' interfaces are read and checked once, at creation.
class OfflineEmbeddingExtractor {
public:
    // Fails with OfflineDiarizationError::modelNotLoaded carrying the message of the first
    // feature a model lacks (logged at error level); no extractor exists then.
    OfflineEmbeddingExtractor(MLModelPtr fbankModel, MLModelPtr embeddingModel,
                              PLDATransform pldaTransform, OfflineDiarizerConfig config);

    // The embedding of the audio between two times (seconds), clipped to the audio and to one
    // window from `start`. An empty, inverted or not-a-number span, or one starting at or after
    // the end, throws the empty-span error.
    std::vector<float> embedSpan(const AudioSampleSource& source, double start, double end) const;

    // Samples at the configured rate and a finished segmentation, through the batched
    // extraction.
    std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float>& audio,
                                                  const SegmentationOutput& segmentation,
                                                  std::stop_token stop = {}) const;
    // The batched extraction over every (window, local speaker) mask of the stream.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  SegmentationChunkStream& chunks,
                                                  std::stop_token stop = {}) const;

    // Nothing for a window without frames or speakers; pooled-buffer errors pass through.
    std::optional<OfflineChunkMasks> prepareChunkMasks(const OfflineChunkBatchInfo& info) const;
    OfflineMaskEvaluation evaluateSpeakerMask(OfflineChunkMasks& masks,
                                              std::int64_t speakerIndex) const;
    static bool reusesCachedEmbedding(const OfflineSpeakerMask& mask,
                                      const CachedSpeakerEmbedding& cached, float threshold);

    // Both models once on zeros.
    void warmUp() const;
    // One feature array per audio input, in order, from one batch prediction.
    std::vector<MLMultiArrayPtr> runFbankBatch(const std::vector<MLMultiArrayPtr>& inputs) const;
    MLMultiArrayPtr runFbank(const MLMultiArrayPtr& input) const;
    // An input of `fbankInputShape` holding the first `validCount` samples, zeros after.
    MLMultiArrayPtr makeAudioInput(const float* samples, std::int64_t validCount) const;
    MLMultiArrayPtr makeAudioInput(const std::vector<float>& samples,
                                   std::int64_t validCount) const {
        return makeAudioInput(samples.data(),
                              std::min<std::int64_t>(validCount, std::int64_t(samples.size())));
    }
    // An input of `weightInputShape` holding `weights` from its start, zeros after.
    MLMultiArrayPtr makeWeightsInput(const std::vector<float>& weights) const;
    // The embedding model's answer for one window's features and one weight vector, unscaled.
    std::vector<float> runEmbedding(const MLMultiArrayPtr& features,
                                    const MLMultiArrayPtr& weights) const;

    // "[Profiling] " + message + a line feed, one write to standard error; never throws.
    static void writeProfilingLine(std::string_view message);

    const MLModelPtr& fbankModel() const noexcept { return fbankModel_; }
    const MLModelPtr& embeddingModel() const noexcept { return embeddingModel_; }
    const PLDATransform& pldaTransform() const noexcept { return pldaTransform_; }
    const OfflineDiarizerConfig& config() const noexcept { return config_; }
    const std::vector<std::int64_t>& fbankInputShape() const noexcept { return fbankInputShape_; }
    const std::vector<std::int64_t>& weightInputShape() const noexcept { return weightInputShape_; }
    std::int64_t audioSampleCount() const noexcept { return audioSampleCount_; }
    std::int64_t weightFrameCount() const noexcept { return weightFrameCount_; }
    std::int64_t modelBatchLimit() const noexcept { return modelBatchLimit_; }

    static inline const std::string fbankInputName = "audio";
    static inline const std::string fbankOutputName = "fbank_features";
    static inline const std::string fbankFeatureName = "fbank_features";
    static inline const std::string weightInputName = "weights";
    static inline const std::string embeddingOutputName = "embedding";

private:
    MLModelPtr fbankModel_;
    MLModelPtr embeddingModel_;
    PLDATransform pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<std::int64_t> fbankInputShape_;
    std::vector<std::int64_t> weightInputShape_;
    std::int64_t audioSampleCount_ = 0;
    std::int64_t weightFrameCount_ = 0;
    std::int64_t modelBatchLimit_ = 0;
};

}  // namespace murmeltide
