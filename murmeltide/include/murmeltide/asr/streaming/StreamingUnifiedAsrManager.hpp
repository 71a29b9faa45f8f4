#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/asr/StreamingAsrManager.hpp"
#include "murmeltide/asr/streaming/Tokenizer.hpp"
#include "murmeltide/asr/streaming/UnifiedConfig.hpp"
#include "murmeltide/asr/streaming/UnifiedModels.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace murmeltide {

// The streaming form of Parakeet Unified: each time enough audio has arrived it encodes one
// window of fixed size (left context, the frames to decode now, look-ahead) and decodes only
// the frames no earlier window decoded whose look-ahead has arrived. Every emitted token is
// final; its latency is the chunk plus the look-ahead. One actor (see StreamingAsrManager).
class StreamingUnifiedAsrManager final : public StreamingAsrManager {
public:
    using ProgressHandler = ModelHub::ProgressHandler;

    explicit StreamingUnifiedAsrManager(UnifiedAsrConfig config = {});

    const UnifiedConfig& config() const noexcept { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const noexcept { return encoderPrecision_; }
    MLModelConfiguration mlConfiguration() const;
    void setMlConfiguration(const MLModelConfiguration& configuration);
    std::int64_t processedChunks() const;
    // Stream positions: where the retained samples start, and how many are held.
    std::int64_t samplesGlobalStart() const;
    std::size_t retainedSampleCount() const;
    std::vector<std::int64_t> accumulatedTokenIds() const;
    // The compute units each model was loaded with (encoder, decoder, joint); for inspection.
    std::vector<MLComputeUnits> loadedComputeUnits() const;

    // The encoder this recogniser runs: its variant's streaming encoder of its precision.
    UnifiedEncoder encoder() const;
    // The set's models and vocabulary, with a decoder and front end for this configuration. A
    // set that lacks a part or holds another encoder is refused with ASRError::modelLoadFailed
    // and changes nothing.
    void loadModels(const UnifiedModels& models);

    // The timings of the tokens since they were last taken, emptied.
    std::vector<TokenTiming> takeTokenTimings();
    std::vector<WordTiming> takeWordTimings();

    // ---- StreamingAsrManager
    std::string displayName() const override;
    void appendAudio(const AudioPCMBuffer& buffer) override;
    void processBufferedAudio() override;
    // The last window (no look-ahead), then the transcript; clears nothing, and plans nothing
    // more until reset.
    std::string finish() override;
    void reset() override;
    void cleanup() noexcept override;
    void setPartialCallback(StreamingTextCallback callback) override;
    std::string currentTranscript() const override;

private:
    struct Models {
        MLModelPtr encoder, decoder, jointDecision;
    };
    // These run with the turn held.
    void process(bool isFinal);
    void processWindow(const UnifiedStreamingWindower::Window& window);
    void trimConsumedSamples();
    void resetLocked();

    const AppLogger logger_;
    const AudioConverter audioConverter_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;

    std::mutex turn_;
    mutable std::mutex mutex_;
    Models models_;
    std::shared_ptr<UnifiedMelExtractor> melExtractor_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::vector<float> samples_;
    std::int64_t samplesGlobalStart_ = 0;
    UnifiedStreamingWindower windower_;
    std::shared_ptr<UnifiedRnntDecoder> rnntDecoder_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::string transcriptCache_;
    std::vector<TokenTiming> pendingTokenTimings_;
    StreamingTextCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
    MLModelConfiguration mlConfiguration_;
};

}  // namespace murmeltide
