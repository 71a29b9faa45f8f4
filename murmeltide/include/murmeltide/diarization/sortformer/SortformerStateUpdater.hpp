#pragma once

// After each Sortformer model call: the chunk's probabilities cut out of the output, its
// embeddings into the FIFO, the FIFO's oldest frames into the speaker cache (silent ones folded
// into a mean silence embedding), and the cache compressed back to its size, keeping each
// speaker's clearest frames and a few silence rows per speaker. No state besides the
// configuration; the caller holds its lock.

#include <cstdint>
#include <span>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/diarization/sortformer/SortformerConfig.hpp"

namespace murmeltide {

class SortformerStateUpdater {
public:
    explicit SortformerStateUpdater(SortformerConfig config);

    // `predictions`: cache frames, FIFO frames, then the chunk's left context, core and right
    // context, numSpeakers values each (anything after is ignored). `chunkEmbeddings`: the
    // chunk's frames only, preEncoderDims values each. Contexts in output frames. Too few values
    // throw insufficientChunkLength or insufficientPredsLength.
    StreamingUpdateResult streamingUpdate(SortformerStreamingState& state,
                                          std::span<const float> chunkEmbeddings,
                                          std::span<const float> predictions,
                                          std::int64_t leftContext,
                                          std::int64_t rightContext) const;

    // The steps of an update, open for their tests.
    void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embeddings,
                              std::span<const float> predictions, std::int64_t frameCount) const;
    void compressSpeakerCache(SortformerStreamingState& state) const;
    std::vector<float> computeLogPredScores(std::span<const float> predictions,
                                            std::int64_t frameCount) const;
    void maskWeakScores(std::span<const float> predictions, std::vector<float>& scores,
                        std::int64_t frameCount, std::int64_t minPositives) const;
    static void boostTopFrames(std::vector<float>& scores, std::int64_t numSpeakers,
                               std::int64_t count, std::int64_t frameCount, float amount);
    struct Selection {
        std::vector<std::int64_t> indices;
        std::vector<bool> disabled;
    };
    // K rows among `frameCount` frames (the last spkcacheSilFramesPerSpk of them silence
    // placeholders), one ranking over every speaker's scores.
    Selection selectCacheFrames(const std::vector<float>& scores, std::int64_t frameCount,
                                std::int64_t keep) const;

    static std::vector<float> sigmoid(std::span<const float> x);

    const SortformerConfig& config() const noexcept { return config_; }

private:
    AppLogger logger_;
    SortformerConfig config_;
};

}  // namespace murmeltide
