#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "murmeltide/audio/AudioSampleSource.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerConfig.hpp"
#include "murmeltide/ml/ANEMemoryOptimizer.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// Slides the analysis window over a whole recording, runs the segmentation model on up to 32
// windows per prediction and decodes each window's powerset scores into log-probabilities and
// the activity of three local speakers.
class OfflineSegmentationProcessor {
public:
    // Called with each decoded window in order; returning true stops further calls.
    using ChunkCallback = std::function<bool(const SegmentationChunk&)>;

    static constexpr std::int64_t maxWindowsPerPrediction = 32;

    OfflineSegmentationProcessor();

    // `stop` is looked at before every batch, right before each prediction and after each
    // batch's decoding (CancellationError).
    SegmentationOutput process(const AudioSampleSource& audioSource,
                               const MLModel& segmentationModel,
                               const OfflineDiarizerConfig& config,
                               const ChunkCallback& onChunk = {}, std::stop_token stop = {});

    const std::vector<std::vector<int>>& powerset() const noexcept { return powerset_; }
    ANEMemoryOptimizer& memoryOptimizer() const noexcept { return *memoryOptimizer_; }

private:
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    const std::vector<std::vector<int>>& powerset_;
};

}  // namespace murmeltide
