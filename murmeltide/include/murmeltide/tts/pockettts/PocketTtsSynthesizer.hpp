#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "murmeltide/common/Channel.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "murmeltide/tts/pockettts/PocketTtsKVCache.hpp"
#include "murmeltide/tts/pockettts/PocketTtsModelKeys.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

namespace murmeltide::tts::pockettts {

class PocketTtsModelStore;
class PocketTtsSession;

namespace PocketTtsSynthesizer {

// 80 ms of speech as the Mimi decoder returned it: 24 kHz mono, unfiltered.
struct AudioFrame {
    std::vector<float> samples;
    int frameIndex = 0;  // the step within its chunk
    int chunkIndex = 0;
    int chunkCount = 0;
    std::optional<int> utteranceIndex;  // set in a session's frames only
};

struct SynthesisResult {
    std::vector<std::uint8_t> audio;  // a 16-bit mono WAV at 24 kHz, peak-normalised
    std::vector<float> samples;       // filtered when asked, never normalised
    int frameCount = 0;
    std::optional<int> eosStep;
};

// The reading end of frames while they are made. next() waits for the following frame; it gives
// nothing once generation has finished or was stopped, and throws the error that ended it after
// the frames made before the error. Dropping the stream stops generation at its next check.
class FrameStream {
public:
    FrameStream(std::shared_ptr<Channel<AudioFrame>> channel, std::shared_ptr<void> owner)
        : channel_(std::move(channel)), owner_(std::move(owner)) {}
    FrameStream(FrameStream&&) noexcept = default;
    FrameStream& operator=(FrameStream&& other) noexcept {
        if (this != &other) {
            release();
            channel_ = std::move(other.channel_);
            owner_ = std::move(other.owner_);
        }
        return *this;
    }
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;
    ~FrameStream() { release(); }

    std::optional<AudioFrame> next(std::stop_token stop = {}) {
        return channel_ ? channel_->receive(std::move(stop)) : std::nullopt;
    }

private:
    void release() {
        if (channel_)
            channel_->close();
        channel_.reset();
        owner_.reset();
    }
    std::shared_ptr<Channel<AudioFrame>> channel_;
    std::shared_ptr<void> owner_;  // what makes the frames; released after the channel is closed
};

// The synthesis calls below take the model store explicitly; none of them keeps it. A call
// without one (nullptr) fails with processingFailed("PocketTtsSynthesizer requires a model
// store context.").

// Every frame of the text in one result. Throws PocketTTSError or the runtime's error; on an
// error nothing of the text comes back.
SynthesisResult synthesize(PocketTtsModelStore* store, const std::string& text,
                           const std::string& voice, std::optional<std::uint64_t> seed,
                           float temperature, bool postFilter, int maxTokensPerChunk,
                           PocketTtsLanguage language);
SynthesisResult synthesize(PocketTtsModelStore* store, const std::string& text,
                           std::shared_ptr<const PocketTtsVoiceData> voice,
                           std::optional<std::uint64_t> seed, float temperature, bool postFilter,
                           int maxTokensPerChunk, PocketTtsLanguage language);

// Starts generation and returns at once. What the store lacks fails here; everything later
// ends the stream.
FrameStream synthesizeStreaming(PocketTtsModelStore* store, const std::string& text,
                                std::shared_ptr<const PocketTtsVoiceData> voice, float temperature,
                                std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                PocketTtsLanguage language);
FrameStream synthesizeStreaming(PocketTtsModelStore* store, const std::string& text,
                                const std::string& voice, float temperature,
                                std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                PocketTtsLanguage language);

// A running session for the store's placement; 50 tokens per chunk.
std::shared_ptr<PocketTtsSession> makeSession(PocketTtsModelStore* store,
                                              std::shared_ptr<const PocketTtsVoiceData> voice,
                                              std::optional<std::uint64_t> seed, float temperature,
                                              PocketTtsLanguage language);
std::shared_ptr<PocketTtsSession> makeStateSession(PocketTtsModelStore* store,
                                                   std::shared_ptr<const PocketTtsVoiceData> voice,
                                                   std::optional<std::uint64_t> seed,
                                                   float temperature, PocketTtsLanguage language,
                                                   int maxTokensPerChunk);

// One flow language model step: its transformer output and end-of-speech logit; the caches take
// the step. Throws PocketTTSError or the runtime's error.
std::pair<MLMultiArrayPtr, float> runFlowLMStep(const MLMultiArrayPtr& latent,
                                                const MLMultiArrayPtr& bosEmb, KVCacheState& caches,
                                                const MLModel& model,
                                                const PocketTtsLayerKeys& keys);

// The 80 Hz high-pass, then (from 3 samples on) the -3 dB shelf at 6 kHz, both for 24 kHz.
void applyPostFilter(std::vector<float>& samples);

MLMultiArrayPtr makeLatentTensor(const std::vector<float>& values);
MLMultiArrayPtr makeNaNLatentTensor();
MLMultiArrayPtr makeBosEmbeddingTensor(const std::vector<float>& values);
MLMultiArrayPtr copyLeadingFloats(const MLMultiArray& tensor, std::int64_t n);

// A seed from the system's secure random source.
std::uint64_t randomSeed();

}  // namespace PocketTtsSynthesizer

}  // namespace murmeltide::tts::pockettts
