#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/asr/StreamingAsrManager.hpp"
#include "murmeltide/asr/streaming/NemotronStreamingConfig.hpp"
#include "murmeltide/asr/streaming/Tokenizer.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// The English Nemotron recogniser's settings, set by name:
// `StreamingNemotronAsrManager({.chunkSize = NemotronChunkSize::ms560})`.
struct StreamingNemotronAsrConfig {
    // Without one: cpuAndNeuralEngine units with low-precision accumulation allowed (LibTorch
    // runs every model on this computer's processor).
    std::optional<MLModelConfiguration> configuration;
    // The variant the catalogue fetches for it (requestedChunkSize); none: the 2240 ms one.
    std::optional<NemotronChunkSize> chunkSize = NemotronChunkSize::ms2240;
};

// The English Nemotron model set of one chunk size's folder. Copies share the model objects.
struct StreamingNemotronModels {
    using ProgressHandler = ModelHub::ProgressHandler;

    MLModelPtr encoder, decoder, joint;
    MLModelPtr decoderJoint;  // present when its file is in the folder
    NemotronStreamingConfig config;
    std::shared_ptr<const Tokenizer> tokenizer;
    MLModelConfiguration mlConfiguration;

    // "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc" (both needed even
    // with the fused model), "decoder_joint.mlmodelc" when present, "tokenizer.json" and
    // "metadata.json". A runtime without a Neural Engine refuses at once with
    // ASRError::unsupportedPlatform, touching no file; metadata whose geometry cannot be used
    // fails with ASRError::processingFailed before any model loads. Without a configuration:
    // cpuAndNeuralEngine units with low-precision accumulation allowed.
    static StreamingNemotronModels load(
        const std::filesystem::path& folder,
        const std::optional<MLModelConfiguration>& configuration = std::nullopt);
    // The model folder root/<variant folder> (root: the models folder; no chunk size: 2240 ms),
    // downloaded first unless its encoder is there.
    static StreamingNemotronModels downloadAndLoad(
        std::optional<NemotronChunkSize> chunkSize = NemotronChunkSize::ms2240,
        const std::optional<std::filesystem::path>& root = std::nullopt,
        const std::optional<MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {});
};

// Live recognition with the English Nemotron 0.6B cache-aware transducer: every full chunk of
// the configuration's length goes through log-mel features, the encoder with its caches and the
// last mel frames carried from chunk to chunk, and greedy decoding (at most 10 tokens a frame)
// with the prediction network's state carried across chunks. Each 80 ms encoder frame stamps
// its tokens.
//
// The model set is int8: a runtime that cannot run such sets refuses every load
// (MLModel::canRunNeuralEngineModels; this build's TorchScript runtime runs them on the CPU). One
// actor (see StreamingAsrManager).
class StreamingNemotronAsrManager final : public StreamingAsrManager {
public:
    using ProgressHandler = ModelHub::ProgressHandler;

    explicit StreamingNemotronAsrManager(StreamingNemotronAsrConfig config = {});

    NemotronStreamingConfig config() const;
    std::optional<NemotronChunkSize> requestedChunkSize() const noexcept { return requested_; }
    MLModelConfiguration mlConfiguration() const;
    std::int64_t processedChunks() const;
    std::int64_t absoluteFrameBase() const;
    std::size_t pendingSampleCount() const;
    // The encoder's cache length as it stands (one more per chunk in the fixture models).
    MLMultiArrayPtr cacheLen() const;
    bool usesFusedDecoder() const;

    // The set's models, configuration and tokenizer, a mel front end for its metadata, then
    // fresh states. A set without its encoder, decoder, joint or tokenizer is refused with
    // ASRError::modelLoadFailed and changes nothing.
    void loadModels(const StreamingNemotronModels& models);
    // Zero caches and prediction state, the blank as the last token.
    void resetStates();

    // appendAudio, then every full chunk; returns empty text.
    std::string processAudioBuffer(const AudioPCMBuffer& buffer);
    // finish, with the timings of the utterance it returned.
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    std::vector<TokenTiming> tokenTimings() const;

    // ---- StreamingAsrManager
    std::string displayName() const override;
    void appendAudio(const AudioPCMBuffer& buffer) override;
    void processBufferedAudio() override;
    // One zero-padded chunk of what is pending (the rest is dropped), then the text; the token
    // lists are emptied, caches and state kept.
    std::string finish() override;
    void reset() override;
    void cleanup() noexcept override;
    void setPartialCallback(StreamingTextCallback callback) override;
    std::string currentTranscript() const override;

private:
    struct Models {
        MLModelPtr encoder;
        MLModelPtr decoder;
        MLModelPtr joint;
        MLModelPtr decoderJoint;
        // The decoder's projection and the logits, written into arrays of their own (used with
        // the turn held).
        std::shared_ptr<MLPredictionOptions> decoderOptions, jointOptions, decoderJointOptions;
    };
    struct State {
        MLMultiArrayPtr cacheChannel, cacheTime, cacheLen, melCache, hState, cState;
        std::int32_t lastToken = 1024;
    };
    // These run with the turn held.
    void resetStatesLocked();
    void requireModels() const;
    void runBufferedChunks();
    std::string finishLocked();
    void processChunk(std::span<const float> samples);
    void resetLocked();

    const AppLogger logger_;
    const AudioConverter audioConverter_;
    const std::optional<NemotronChunkSize> requested_;

    std::mutex turn_;
    mutable std::mutex mutex_;
    std::optional<NemotronMelExtractor> melExtractor_;
    Models models_;
    std::shared_ptr<const Tokenizer> tokenizer_;
    NemotronStreamingConfig config_;
    std::vector<float> audioBuffer_;
    std::vector<std::int64_t> accumulatedTokenIds_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::int64_t absoluteFrameBase_ = 0;
    std::vector<TokenTiming> lastFinishTokenTimings_;
    State state_;
    StreamingTextCallback partialCallback_;
    std::int64_t processedChunks_ = 0;
    MLModelConfiguration mlConfiguration_;
    // Decoder inputs refilled at each attempt, made once (used with the turn held).
    MLMultiArrayPtr tokenInput_;
    MLMultiArrayPtr tokenLength_;
    MLMultiArrayPtr encoderFrame_;
    MLMultiArrayPtr decoderFrame_;
};

}  // namespace murmeltide
