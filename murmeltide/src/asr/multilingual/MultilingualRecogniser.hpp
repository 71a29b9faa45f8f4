#pragma once

// The multilingual recogniser's state and the steps its sources share: loading and lifecycle
// (StreamingNemotronMultilingualAsrManager.cpp), the chunk step with its look-ahead and frame
// loop (MultilingualChunkStep.cpp) and the speculative windows with their drains
// (MultilingualSpeculative.cpp). The model set's feature names live here and nowhere else.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "murmeltide/asr/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "murmeltide/common/TaskGroup.hpp"

namespace murmeltide {

namespace MultilingualModelSet {
inline constexpr char mel[] = "mel";
inline constexpr char melLength[] = "mel_length";
inline constexpr char cacheChannel[] = "cache_channel";
inline constexpr char cacheTime[] = "cache_time";
inline constexpr char cacheLen[] = "cache_len";
inline constexpr char promptId[] = "prompt_id";
inline constexpr char encoded[] = "encoded";           // [1, D, T]
inline constexpr char encoderProj[] = "encoder_proj";  // [1, T, 640]; a joint's input too
inline constexpr char cacheChannelOut[] = "cache_channel_out";
inline constexpr char cacheTimeOut[] = "cache_time_out";
inline constexpr char cacheLenOut[] = "cache_len_out";
inline constexpr char melCacheOut[] = "mel_cache_out";
inline constexpr char token[] = "token";
inline constexpr char tokenLength[] = "token_length";
inline constexpr char hIn[] = "h_in";
inline constexpr char cIn[] = "c_in";
inline constexpr char hOut[] = "h_out";
inline constexpr char cOut[] = "c_out";
inline constexpr char decoderOut[] = "decoder_out";  // [1, H, U]
inline constexpr char encoder[] = "encoder";         // [1, D, 1]
inline constexpr char decoder[] = "decoder";         // [1, H, 1]
inline constexpr char logits[] = "logits";
inline constexpr char tokenId[] = "token_id";
inline constexpr std::int64_t projectionWidth = 640;
}  // namespace MultilingualModelSet

namespace multilingual {

using Options = std::optional<MLPredictionOptions>;

// Everything the recogniser keeps. Written under `mutex`; the holder of `turn` (one streaming
// or lifecycle call at a time) is the only writer, so it may read without the lock.
struct State {
    std::optional<NemotronMelExtractor> melExtractor, prefetchMelExtractor;
    MLModelPtr encoder, decoder, joint, decoderJoint, decoderJointArgmax, decoderJointNoEncProj,
        jointNoEncProjBatched;
    std::int64_t jointNoEncProjBatchedK = 8;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    NemotronMultilingualStreamingConfig config;
    bool appendTerminalPunctuation = false;
    // The buffer's samples are those from `audioBufferStart` on: samples dropped by compaction
    // leave the vector at the end of a streaming call and only once they are at least half of
    // it, so that a long recording handed over in one call is not moved chunk by chunk.
    std::vector<float> audioBuffer;
    std::size_t audioBufferStart = 0;
    std::int64_t audioBufferOffset = 0;
    std::vector<std::int64_t> accumulatedTokenIds;
    std::vector<TokenTiming> accumulatedTokenTimings;
    std::int64_t absoluteFrameBase = 0;
    std::vector<TokenTiming> lastFinishTokenTimings;
    std::optional<std::string> firstDetectedLanguage;
    MLMultiArrayPtr cacheChannel, cacheTime, cacheLen;
    std::shared_ptr<MLState> encoderState;
    MLMultiArrayPtr melCache;
    Options encoderOptions, decoderOptions, jointOptions, decoderJointOptions,
        decoderJointArgmaxOptions, decoderJointNoEncProjOptions, jointNoEncProjBatchedOptions;
    MLMultiArrayPtr encoderStepBuf, encoderProjStepBuf, encProjBatchReusable, tokenInputBuf,
        tokenLenBuf;
    MLMultiArrayPtr prefetchedEncoded, prefetchedEncoderProj;
    std::uint64_t prepNanos = 0, encNanos = 0, decNanos = 0;
    std::int64_t chunkCount = 0, vadSkipCount = 0, vadConsecutiveLowChunks = 0;
    std::int64_t specWindowsTotal = 0, specWindowsAllBlank = 0, specWindowsHitNonBlank = 0;
    MLMultiArrayPtr hState, cState;
    std::int32_t lastToken = 13087;
    std::int32_t currentPromptId = 101;
    std::optional<std::string> currentLanguageCode;
    bool useForcedPrefix = false;
    StreamingTextCallback partialCallback;
    std::int64_t processedChunks = 0;
    StreamingNemotronMultilingualAsrManager::FinishStats lastFinish;
    MLModelConfiguration mlConfiguration;
};

// The working values of one chunk's decoding: copied from the state at its start and written
// back only when the chunk completes.
struct ChunkWork {
    std::int32_t token = 0;
    MLMultiArrayPtr h, c;
    std::vector<std::int64_t> chunkTokens;
};

// One decode step's answer: the candidate token and the state that goes with it.
struct StepResult {
    std::int64_t token = 0;
    MLMultiArrayPtr h, c;
};

// How a decode step names its failures and picks its inputs: the frame loop and the drain of a
// speculative window run the same step under their own rules.
struct StepRules {
    const char* fusedNoEncProjFailed;
    const char* fusedArgmaxFailed;
    const char* fusedFailed;
    const char* decoderFailed;
    const char* jointFailed;
    // Without a fused model nor both bare models.
    const char* noPath;
    // The bare pass with the stored options of the decoder and joint (else default options).
    bool storedBareOptions = true;
    // New token arrays for the step instead of the reused ones.
    bool freshTokenArrays = false;
};

// A chunk's samples as the chunk step reads them: a view of the samples the streaming call was
// given, which stay as they are until it returns (and every look-ahead ends before it does), or
// of a copy of their own (`copy`), for samples the buffer held before the call. Empty: none.
struct ChunkSamples {
    std::span<const float> view;
    std::shared_ptr<const std::vector<float>> copy;
};

// The next chunk's encoder work, done beside this chunk's decoding.
struct Prefetched {
    MLMultiArrayPtr encoded, encoderProj, cacheChannel, cacheTime, cacheLen, melCache;
};

// Monotonic nanoseconds.
std::uint64_t nowNanos() noexcept;
// Whether an environment variable is set at all (an empty value and "0" included).
bool environmentHas(const char* name);
// The speculative path is off only for "0", "false" or "no" in any letter case.
bool smartSpeculativeEnabled();
// The stored options of a model, or default ones; by reference, so that no prediction copies
// the output backings.
const MLPredictionOptions& optionsOr(const Options& stored);
// A new Int32 array of `shape` holding `value`.
MLMultiArrayPtr int32Array(const std::vector<std::int64_t>& shape, std::int32_t value);

}  // namespace multilingual

struct StreamingNemotronMultilingualAsrManager::Impl {
    using State = multilingual::State;
    using ChunkWork = multilingual::ChunkWork;
    using StepResult = multilingual::StepResult;

    explicit Impl(std::optional<MLModelConfiguration> configuration);

    const AppLogger logger{"NemotronMultilingualStreaming"};
    const AudioConverter audioConverter;
    std::mutex turn;
    mutable std::mutex mutex;
    State s;
    // The look-ahead's worker, kept from chunk to chunk: a thread new to the model engine pays
    // for setting itself up at its first prediction, which would cost more than the overlap
    // saves. A chunk that fails with its look-ahead under way stops and joins it (the next one
    // starts afresh).
    std::unique_ptr<TaskGroup<std::optional<multilingual::Prefetched>>> lookAheadWorker;
    // The arrays a chunk let go of (its encoder output and the state the next one replaced),
    // released only once the following chunk's look-ahead is under way: freeing them is work
    // the worker would otherwise wait through between two encodings.
    std::vector<MLMultiArrayPtr> releasedAfterHandOff;

    // ---- these run with the turn held
    void resetStatesHeld();
    void resetHeld();
    void seedForcedPrefixHeld();
    // The chunk step; `next` is only encoded ahead (samples nothing writes to while the call
    // lasts, which the caller may keep as the following chunk's). `whileAhead` runs once the
    // look-ahead is under way, and only then: work for the caller's next step that would
    // otherwise keep the worker waiting between two look-aheads.
    void processChunk(std::span<const float> samples, multilingual::ChunkSamples next,
                      const std::function<void()>& whileAhead = {});
    bool readyToDecode() const;

    // ---- the decoding of one chunk (MultilingualChunkStep.cpp)
    void decodeChunkFrames(const MLMultiArray& encoded, const MLMultiArrayPtr& projection,
                           std::int64_t frames, ChunkWork& work);
    // The first loaded arrangement that the frame supports: the fused model on the projected
    // frame, the fused model with its arg-max, the fused model, then `bareDecoder` and the joint.
    StepResult runDecodeStep(std::int32_t token, const MLMultiArrayPtr& h, const MLMultiArrayPtr& c,
                             const MLMultiArrayPtr& encoderFrame,
                             const MLMultiArrayPtr& projectionFrame,
                             const multilingual::StepRules& rules, const MLModelPtr& bareDecoder);
    // The token-emission rule of every path: the lists, the timing, the state, the language.
    void emit(std::int64_t token, std::int64_t frame, ChunkWork& work, MLMultiArrayPtr h,
              MLMultiArrayPtr c);
    void recordTokenTiming(std::int64_t token, std::int64_t frame);
    // "<" + language + ">" when decoding the token alone detects one, else its text if any.
    static std::optional<std::string> tokenText(std::int64_t token,
                                                const NemotronMultilingualTokenizer& tokenizer);
    // Frame t of the encoder output or projection into the step buffer when it fits (else a new
    // array), so that no copy writes past a buffer.
    MLMultiArrayPtr encoderFrame(const MLMultiArray& encoded, std::int64_t t);
    MLMultiArrayPtr projectionFrame(const MLMultiArray& projection, std::int64_t t);
    MLMultiArrayPtr tokenInput(std::int32_t token, bool fresh);
    MLMultiArrayPtr tokenLength(bool fresh);

    // ---- the speculative path (MultilingualSpeculative.cpp)
    // Whether a chunk with this projection can take the path (its shape and the batched
    // joint's declared logits); any other chunk decodes frame by frame.
    bool speculativeFits(const MLMultiArray& projection) const;
    void decodeSpeculatively(const MLMultiArray& encoded, const MLMultiArray& projection,
                             std::int64_t frames, const MLModelPtr& decoder,
                             const MLModelPtr& batchedJoint, ChunkWork& work);
    void drainFrame(std::int64_t frame, const MLMultiArray& encoded, const MLMultiArray& projection,
                    const MLModelPtr& decoder, ChunkWork& work);
};

}  // namespace murmeltide
