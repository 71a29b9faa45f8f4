#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/asr/StreamingAsrManager.hpp"
#include "murmeltide/asr/streaming/NemotronStreamingConfig.hpp"
#include "murmeltide/audio/AudioBuffer.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// What the multilingual recogniser is made with.
struct StreamingNemotronMultilingualAsrConfig {
    // Without one: cpuAndNeuralEngine units with low-precision accumulation allowed (LibTorch
    // runs every model on this computer's processor).
    std::optional<MLModelConfiguration> configuration;
};

// One loaded multilingual variant. Copies share the model objects, so one set initialises any
// number of recognisers; its models are only read.
struct SharedNemotronMultilingualModels {
    using ProgressHandler = ModelHub::ProgressHandler;

    MLModelPtr encoder;  // always present
    MLModelPtr decoder, joint, decoderJoint, decoderJointArgmax, decoderJointNoEncProj,
        jointNoEncProjBatched;  // each present when its file is in the folder
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    MLModelConfiguration mlConfiguration;

    // "latin" for codes beginning (in any case) with en, es, fr, it, pt or de; else
    // "multilingual", the empty code included.
    static std::string variantFamily(const std::string& language);
    // <root>/nemotron-multilingual/<family>/<chunkMs>ms; root defaults to the models folder.
    static std::filesystem::path variantFolder(const std::string& language, std::int64_t chunkMs,
                                               const std::optional<std::filesystem::path>& root);
    // Every model whose compiled folder is present (the argmax model is
    // "decoder_joint_argmax.mlmodelc"), metadata.json and tokenizer.json. Refuses with
    // ASRError::unsupportedPlatform when the runtime cannot run the int8 sets; geometry or
    // prompt ids that cannot be used fail with ASRError::processingFailed.
    static SharedNemotronMultilingualModels load(
        const std::filesystem::path& folder,
        const std::optional<MLModelConfiguration>& configuration = std::nullopt);
    // The variant's folder (variantFolder), fetched (compiled models only) unless its
    // metadata.json is there, then load. A cached tokenizer.json with a second "<blank>" is set
    // aside as tokenizer.json.corrupt and fetched again; when that fetch fails the old file is
    // put back and used. A file that cannot be set aside fails with FileError (writeFailed). A
    // runtime that cannot run the int8 sets is refused, as load refuses it, before any fetch.
    static SharedNemotronMultilingualModels downloadAndLoad(
        const std::string& language, std::int64_t chunkMs,
        const std::optional<std::filesystem::path>& directory = {},
        const std::optional<MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {});
    // Whether tokenizer.json maps a decimal id other than the metadata's blank to "<blank>";
    // unreadable or unexpected files count as sound.
    static bool tokenizerHasDuplicateBlank(const std::filesystem::path& tokenizer,
                                           const std::filesystem::path& metadata);
    // The same test on texts (for fuzzing the reader).
    static bool tokenizerTextHasDuplicateBlank(const std::string& tokenizerJson,
                                               std::int64_t blankIdx);
};

// Live recognition in many languages with the Nemotron 3.5 cache-aware transducer. Every full
// chunk (the variant's chunk_mel_frames x 160 samples) goes through log-mel features, the
// encoder with its caches and a language prompt, and greedy decoding on the fastest path the
// loaded models allow: windows of frames through a batched joint while it answers blank, else
// frame by frame through a fused or the bare decoder and joint. While a chunk decodes, the
// next chunk's features and encoder output are computed beside it. The first language tag the
// model emits (or the forced language) is the detected language.
//
// One actor: its streaming and lifecycle calls take turns (a second call waits for the one
// running), while the getters answer at any time, also during a model prediction. The partial
// callback is called from inside the processing call without the state lock held.
class StreamingNemotronMultilingualAsrManager {
public:
    struct FinishStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
    };
    struct Diagnostics {
        std::uint64_t prepNanos = 0, encNanos = 0, decNanos = 0;
        std::int64_t chunkCount = 0, vadSkipCount = 0, processedChunks = 0;
        std::int64_t specWindowsTotal = 0, specWindowsAllBlank = 0, specWindowsHitNonBlank = 0;
        std::int64_t absoluteFrameBase = 0;
        std::int64_t jointNoEncProjBatchedK = 8;
        // Samples buffered and the index of the first one not yet decoded.
        std::size_t bufferedSamples = 0;
        std::int64_t audioBufferOffset = 0;
    };

    explicit StreamingNemotronMultilingualAsrManager(
        StreamingNemotronMultilingualAsrConfig config = {});
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) =
        delete;
    StreamingNemotronMultilingualAsrManager& operator=(
        const StreamingNemotronMultilingualAsrManager&) = delete;

    // ---- loading
    // The set's models, configuration and tokenizer, two mel front ends, fresh state,
    // prediction options with reused outputs and the step buffers. Only the state reset fails it.
    void loadModels(const SharedNemotronMultilingualModels& models);
    void initialize(const SharedNemotronMultilingualModels& models) { loadModels(models); }

    // ---- settings
    void setPartialCallback(StreamingTextCallback callback);
    // The prompt of the code (none or "auto": the default prompt); seeds the forced prefix
    // again when it is on (a seeding failure is logged).
    void setLanguage(const std::optional<std::string>& code);
    void setForcedPrefix(bool enabled);
    bool forcedPrefixEnabled() const;
    // Throws std::invalid_argument for an id outside the signed 32-bit range.
    void setPromptId(std::int64_t promptId);
    std::int64_t promptId() const;
    bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool on);
    MLModelConfiguration mlConfiguration() const;
    void setMlConfiguration(const MLModelConfiguration& configuration);
    NemotronMultilingualStreamingConfig config() const;

    // ---- streaming
    // Converts to 16 kHz mono Float32 and buffers; decodes nothing.
    void appendAudio(const AudioPCMBuffer& buffer);
    std::string processAudioBuffer(const AudioPCMBuffer& buffer);
    // Appends, then decodes every full chunk; returns "" (the text arrives through the callback
    // and currentTranscript). ASRError::notInitialized before a load, appending nothing.
    std::string processSamples(std::span<const float> samples);
    // Decodes one zero-padded chunk of what is left (more is dropped), then the final text;
    // the token lists move into the finish statistics. The model state stays.
    std::string finish();
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();
    // A new recording: buffers, tokens and fresh model state; the language, prompt, forced
    // prefix, callback, finish statistics and counters stay.
    void reset();
    // Fresh caches, encoder state, decoder state and look-ahead; throws when an array cannot
    // be made.
    void resetStates();
    // Seeds the decoder with the chosen language's tag when the forced prefix is on.
    void seedForcedPrefix();
    // Resets and releases the front ends, encoder, decoder, joint and tokenizer.
    void cleanup();

    // ---- reading
    std::string currentTranscript();
    std::vector<TokenTiming> tokenTimings() const;
    std::optional<std::string> detectedLanguage() const;
    FinishStats lastFinishStats() const;
    Diagnostics diagnostics() const;

    // Prediction options that back every output of fixed shape with an array of its own,
    // except the state outputs (h_out, c_out, the caches), which must outlive later
    // predictions; none when no output qualifies.
    static std::optional<MLPredictionOptions> makePredictionOptions(const MLModelPtr& model);
    // Capitalises the first letter and closes the text with "." ("。" for zh and ja) unless it
    // already ends with a final mark; blank text comes back unchanged.
    static std::string addTerminalPunctuation(const std::string& text,
                                              const std::optional<std::string>& language);

    // The voice gate's process-wide values, read from the environment once, on first use.
    static float vadRmsThreshold();
    static std::int64_t vadHangoverChunks();
    // Their readers: a threshold strictly between 0 and 1 written whole (else 0, the gate off);
    // a positive decimal hangover with an optional sign (else 2).
    static float parseVadRmsThreshold(const std::optional<std::string>& value);
    static std::int64_t parseVadHangoverChunks(const std::optional<std::string>& value);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace murmeltide
