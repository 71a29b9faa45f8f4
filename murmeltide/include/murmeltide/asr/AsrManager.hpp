#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "murmeltide/asr/ASRConfig.hpp"
#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/asr/FileRecognizer.hpp"
#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/asr/TdtDecoderState.hpp"
#include "murmeltide/audio/AudioBuffer.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/audio/AudioSampleSource.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/Language.hpp"
#include "murmeltide/common/ProgressEmitter.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

class AsrWindowDecoder;

// The batch recogniser: turns whole recordings into an ASRResult with a loaded
// token-and-duration transducer model set. Up to 240000 samples run as one model window;
// longer audio goes to the chunk processor, whose progress is published on a stream.
//
// Calls are blocking and may come from several threads; the recogniser's state is guarded, and
// the chunk processor's workers may call back into it while a transcription runs.
// One model window's settings beside its samples and decoder state. The defaults are those of
// the single-window path; the chunk processor and the sliding-window recogniser set the frame
// offsets of their windows by name.
struct AsrWindowOptions {
    std::optional<int> actualSampleCount;  // real samples in the window; none: all of it
    std::optional<int> actualAudioFrames;  // encoder frames of real audio; none: computed
    int contextFrameAdjustment = 0;        // left-context frames at the window's start
    bool isLastChunk = false;
    int globalFrameOffset = 0;  // the window's first frame in the recording
    std::optional<Language> language;
    std::optional<int> emitFromGlobalFrame;  // v3 decoder: no tokens before this frame
    std::optional<int> startFrameOverride;
    std::stop_token stop;
};

class AsrManager : public FileRecognizer {
public:
    // Without models: isAvailable is false and a transcription fails until loadModels.
    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig());
    // Over a set already loaded (AsrModels::load); without one, as the constructor above.
    AsrManager(ASRConfig config, std::optional<AsrModels> models) : AsrManager(std::move(config)) {
        if (models)
            loadModels(std::move(*models));
    }
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    // Replaces the set; windows already running finish with the one they started with.
    void loadModels(AsrModels models);
    bool isAvailable() const;
    // 1 for tdtCtc110m, else 2 (also without models).
    int decoderLayerCount() const;
    std::shared_ptr<ProgressStream> transcriptionProgressStream();

    // `stop` cancels a run before its next model prediction (CancellationError); a long run
    // also stops its chunks still decoding.
    ASRResult transcribe(const std::vector<float>& samples, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         std::stop_token stop = {});
    // A PCM buffer in any format, converted to 16 kHz mono first (a conversion error passes on).
    ASRResult transcribe(const AudioPCMBuffer& buffer, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         std::stop_token stop = {});
    ASRResult transcribe(const std::filesystem::path& url, TdtDecoderState& decoderState,
                         std::optional<Language> language = std::nullopt,
                         std::stop_token stop = {});
    // The text of a whole file, from a fresh decoder state in the file's own language.
    std::string transcribeFile(const std::filesystem::path& file) override;
    // Converts the file into a temporary file on disk and recognises it from there in chunks.
    // The decoder state is neither read nor changed.
    ASRResult transcribeDiskBacked(const std::filesystem::path& url, TdtDecoderState& decoderState,
                                   std::optional<Language> language = std::nullopt,
                                   std::stop_token stop = {});

    // "audio_signal" ([1, n] Float32 from the shared array cache) and "audio_length" ([1] Int32).
    MLFeatureProviderPtr preparePreprocessorInput(const std::vector<float>& samples,
                                                  std::optional<int> actualLength = std::nullopt);
    std::string convertTokensToText(const std::vector<int>& tokenIds) const;
    void cleanup();
    void reset();

    // ---- token timings, confidence and window joins ----
    std::vector<TokenTiming> buildTokenTimings(const std::vector<int>& tokenIds,
                                               const std::vector<int>& frames,
                                               const std::vector<float>& confidences,
                                               const std::vector<int>& durations) const;
    float calculateConfidence(int tokenCount, bool isEmpty,
                              const std::vector<float>& confidences) const;
    // The new tokens without their repeated beginning, and how many were removed from its front.
    std::pair<std::vector<int>, int> mergeOverlappingTokens(const std::vector<int>& previous,
                                                            std::vector<int> current,
                                                            int maxOverlap) const;
    std::pair<std::vector<float>, int> padToEncoderFrames(std::vector<float> samples,
                                                          bool enabled) const;

    // ---- one model window ----
    // Runs preprocessor, encoder and decoder on an already padded window, the window's settings
    // named in `options`; returns the decoder's hypothesis and the encoder's sequence length.
    std::pair<TdtHypothesis, int> executeInference(const std::vector<float>& paddedAudio,
                                                   TdtDecoderState& decoderState,
                                                   const AsrWindowOptions& options);
    // The same run under the name the chunk pipelines know it by.
    std::pair<TdtHypothesis, int> runChunkInference(const std::vector<float>& paddedAudio,
                                                    TdtDecoderState& decoderState,
                                                    const AsrWindowOptions& options) {
        return executeInference(paddedAudio, decoderState, options);
    }
    MLFeatureProviderPtr prepareEncoderInput(const MLModel& encoder,
                                             const MLFeatureProviderPtr& preprocessorOutput,
                                             const MLFeatureProvider& preprocessorInput) const;

    const ASRConfig& config() const noexcept { return config_; }
    const AppLogger& logger() const noexcept { return logger_; }
    std::optional<AsrModels> asrModels() const;
    MLModelPtr preprocessorModel() const;
    MLModelPtr encoderModel() const;
    MLModelPtr decoderModel() const;
    MLModelPtr jointModel() const;
    Vocabulary vocabulary() const;

private:
    // Every window and every accessor takes one: it copies pointers only, so the vocabulary
    // (thousands of entries) and the model set are never duplicated per call.
    struct Snapshot {
        std::shared_ptr<const AsrModels> models;
        MLModelPtr preprocessor, encoder, decoder, joint;
        std::shared_ptr<const Vocabulary> vocabulary;
        std::shared_ptr<const AsrWindowDecoder> windowDecoder;
    };
    Snapshot snapshot() const;
    std::shared_ptr<const Vocabulary> sharedVocabulary() const;
    bool isAvailable(const Snapshot& s) const;
    ASRResult transcribeSingleWindow(const std::vector<float>& samples,
                                     TdtDecoderState& decoderState,
                                     std::optional<Language> language,
                                     std::chrono::steady_clock::time_point start,
                                     std::stop_token stop);
    void recoverUnheardSpeech(const std::vector<float>& samples, TdtHypothesis& hypothesis,
                              std::optional<Language> language, const std::stop_token& stop);
    ASRResult runChunked(std::shared_ptr<const AudioSampleSource> source, std::int64_t total,
                         std::chrono::steady_clock::time_point start,
                         std::optional<Language> language, std::stop_token stop = {});

    AppLogger logger_;
    ASRConfig config_;
    AudioConverter audioConverter_;
    ProgressEmitter progressEmitter_;
    MLPredictionOptions predictionOptions_;

    mutable std::mutex stateMutex_;
    MLModelPtr preprocessorModel_, encoderModel_, decoderModel_, jointModel_;
    std::shared_ptr<const AsrModels> asrModels_;
    // Chosen for the models' version whenever models load.
    std::shared_ptr<const AsrWindowDecoder> windowDecoder_;
    // Never null; kept across cleanup() like the model set's vocabulary always was.
    std::shared_ptr<const Vocabulary> vocabulary_ = std::make_shared<const Vocabulary>();
};

}  // namespace murmeltide
