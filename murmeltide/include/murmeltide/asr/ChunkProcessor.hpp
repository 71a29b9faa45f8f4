#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/audio/AudioSampleSource.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/Language.hpp"

namespace murmeltide {

class AsrManager;

// Recognises audio longer than one model window in overlapping chunks on a pool of
// recognisers and merges their tokens.
struct ChunkProcessor {
    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger{"ChunkProcessor"};
    double overlapSeconds = 2.0;
    int melContextSamples = 1280;
    int noMelWarmupPrefixFrames = 0;

    // The result of the whole recording, its processing time measured from `startTime`.
    // `progressHandler` receives min(1, (chunk index + 1) / chunks) after each chunk.
    ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                      const std::function<void(double)>& progressHandler,
                      std::optional<Language> language) const;
};

}  // namespace murmeltide
