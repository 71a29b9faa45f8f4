#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "murmeltide/asr/StreamingAsrManager.hpp"
#include "murmeltide/asr/streaming/RnntDecoder.hpp"
#include "murmeltide/asr/streaming/StreamingChunkSize.hpp"
#include "murmeltide/asr/streaming/Tokenizer.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// The end-of-utterance recogniser's settings, set by name:
// `StreamingEouAsrManager({.chunkSize = StreamingChunkSize::ms320})`.
struct StreamingEouAsrConfig {
    MLModelConfiguration configuration{};
    // The window each encoder call takes; it also picks the model set's folder.
    StreamingChunkSize chunkSize = StreamingChunkSize::ms160;
    // How long the decoder must keep answering end of utterance before one is confirmed.
    std::int64_t eouDebounceMs = 1280;
    // Keeps every window's mel features for saveDebugFeatures.
    bool debugFeatures = false;
};

// The end-of-utterance model set of one chunk size's folder. Copies share the model objects.
struct StreamingEouModels {
    using ProgressHandler = ModelHub::ProgressHandler;

    MLModelPtr streamingEncoder;
    MLModelPtr decoder;
    MLModelPtr joint;
    // Present only with MURMELTIDE_EOU_FUSED=1 (read at each load) and its file in the folder.
    MLModelPtr fusedDecoderJoint;
    std::shared_ptr<const Tokenizer> tokenizer;

    // The encoder, decoder and joint with `configuration`, then "vocab.json", then the fused
    // decoder-joint when asked for. The first failure passes on unchanged.
    static StreamingEouModels load(const std::filesystem::path& folder,
                                   const MLModelConfiguration& configuration = {});
    // The cached model folder (root/<folder of the chunk size's repository>) when its four
    // required files are there, else the repository downloaded to root first. Without a root:
    // <models>/parakeet-eou-streaming.
    static StreamingEouModels downloadAndLoad(StreamingChunkSize chunkSize,
                                              const std::optional<std::filesystem::path>& root = {},
                                              const MLModelConfiguration& configuration = {},
                                              const ProgressHandler& progressHandler = {});
};

// Live recognition with the Parakeet EOU 120M cache-aware transducer, whose vocabulary has an
// end-of-utterance token: overlapping windows of fixed length, each through the streaming
// encoder with its caches carried from window to window and decoded greedily. When the decoder
// keeps answering the end-of-utterance token without new words for the debounce interval, one
// end of utterance is confirmed and reported.
//
// One actor (see StreamingAsrManager): the window step releases the state lock around its
// model calls, so appends and reads answer meanwhile.
class StreamingEouAsrManager final : public StreamingAsrManager,
                                     public StreamingAsrTokenTimestampProvider,
                                     public StreamingAsrRawTokenProvider,
                                     public StreamingAsrEouProvider {
public:
    using ProgressHandler = ModelHub::ProgressHandler;
    // The four caches the encoder carries, as they stand.
    struct Caches {
        MLMultiArrayPtr preCache;
        MLMultiArrayPtr cacheLastChannel;
        MLMultiArrayPtr cacheLastTime;
        MLMultiArrayPtr cacheLastChannelLen;
    };

    explicit StreamingEouAsrManager(StreamingEouAsrConfig config = {});

    // ---- state the owner reads and sets
    StreamingChunkSize chunkSize() const noexcept { return chunkSize_; }
    bool eouDetected() const;
    void setEouDetected(bool detected);
    std::int64_t eouDebounceMs() const;
    void setEouDebounceMs(std::int64_t milliseconds);
    MLModelConfiguration configuration() const;
    void setConfiguration(const MLModelConfiguration& configuration);
    std::int64_t processedChunks() const;
    std::int64_t totalSamplesProcessed() const;
    std::size_t pendingSampleCount() const;
    Caches caches() const;
    // The decoder's state as it stands (nothing before loading); for inspection.
    std::optional<std::int32_t> decoderLastToken() const;
    bool usesFusedDecoder() const;

    // ---- callbacks and companion lists
    void setEouCallback(StreamingTextCallback callback);
    void setPartialCallback(StreamingTextCallback callback) override;
    std::vector<std::int64_t> tokenTimestampsMs() const override;
    std::vector<std::string> rawTokenStrings() const override;
    std::vector<std::int64_t> eouTimestampsMs() const override;

    // ---- models
    // The set's models and tokenizer, fresh caches and an empty buffer. A set without its
    // encoder, decoder, joint or tokenizer is refused with ASRError::modelLoadFailed and
    // changes nothing.
    void loadModels(const StreamingEouModels& models);
    void resetCaches();

    // ---- audio
    void appendAudio(const AudioPCMBuffer& buffer) override;
    // appendAudio, then every full window; returns empty text (the text comes through the
    // callbacks and currentTranscript).
    std::string processAudio(const AudioPCMBuffer& buffer);
    // Appends seconds x 16000 zero samples (truncated). A negative, non-finite or impossibly
    // long duration throws std::invalid_argument and appends nothing.
    void appendSilence(double seconds);
    // Writes {"mel_features": [...], "count": n} of the kept features (debugFeatures on).
    void saveDebugFeatures(const std::filesystem::path& file) const;

    // ---- StreamingAsrManager
    std::string displayName() const override;
    void processBufferedAudio() override;
    // One zero-padded window of what is pending (anything beyond one window is dropped), then
    // the text since the last finish; the token lists are emptied (with a vocabulary loaded).
    std::string finish() override;
    void reset() override;
    void cleanup() noexcept override;
    std::string currentTranscript() const override;

private:
    struct Models {
        MLModelPtr streamingEncoder;
        MLModelPtr decoder;
        MLModelPtr joint;
    };
    // These run with the turn held.
    void resetCachesLocked();
    // One window of chunkSamples samples.
    void processChunk(std::span<const float> window);
    void resetLocked();
    std::string transcriptLocked() const;

    const AppLogger logger_;
    const AudioConverter audioConverter_;
    const StreamingChunkSize chunkSize_;
    const bool debugFeatures_;
    static constexpr std::int64_t hopLength_ = 160;

    // Streaming calls hold `turn_` throughout; `mutex_` guards every field below and is
    // released around model calls.
    std::mutex turn_;
    mutable std::mutex mutex_;
    AudioMelSpectrogram melProcessor_;  // these three used only with the turn held
    MLMultiArrayPtr signal_;
    MLMultiArrayPtr audioLength_;
    std::int64_t processedChunks_ = 0;
    Models models_;
    std::shared_ptr<RnntDecoder> rnntDecoder_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    bool eouDetected_ = false;
    StreamingTextCallback eouCallback_;
    StreamingTextCallback partialCallback_;
    std::int64_t eouDebounceMs_;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    std::int64_t totalSamplesProcessed_ = 0;
    MLModelConfiguration configuration_;
    std::vector<float> debugFeatureBuffer_;
    Caches caches_;
};

}  // namespace murmeltide
