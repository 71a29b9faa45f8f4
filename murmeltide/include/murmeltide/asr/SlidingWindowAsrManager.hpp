#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/asr/SlidingWindowAsrConfig.hpp"
#include "murmeltide/asr/customvocabulary/CtcKeywordSpotter.hpp"
#include "murmeltide/asr/customvocabulary/VocabularyRescorer.hpp"
#include "murmeltide/audio/AudioBuffer.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/Channel.hpp"

namespace murmeltide {

// Live captions for one audio source: captured buffers go in, overlapping windows of the stream
// are decoded with the decoder state carried from window to window, and every window yields an
// update with its text, which is kept volatile or confirmed.
//
// One actor: operations run one at a time (callers on any thread); the recognition task is the
// recogniser's worker thread, and while it waits for audio or for a window's decoding the other
// operations run. Dropping the recogniser cancels its task and waits for it to end.
class SlidingWindowAsrManager {
public:
    using ProgressHandler = ModelHub::ProgressHandler;
    using UpdateStream = ChannelReader<SlidingWindowTranscriptionUpdate>;

    explicit SlidingWindowAsrManager(
        SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    std::string volatileTranscript() const;
    std::string confirmedTranscript() const;
    AudioSource source() const;
    const SlidingWindowAsrConfig& config() const noexcept { return config_; }

    // Attaches a custom vocabulary: builds the keyword spotter over the CTC models, the size
    // setting and the rescorer (with the tokenizer of the models' cache folder). All of it is
    // replaced or, on failure (the tokenizer), none of it.
    void configureVocabularyBoosting(
        const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
        const std::optional<VocabularyRescorer::Config>& rescorerConfig = std::nullopt);
    // The v3 set (AsrModels::load or downloadAndLoad).
    void loadModels(const AsrModels& models);
    // Checks the window, then starts the recognition task. Fails with
    // SlidingWindowAsrError::invalidConfiguration, ASRError::notInitialized without models, or
    // SlidingWindowAsrError::streamAlreadyExists while a recognition task still runs.
    void startStreaming(AudioSource source);
    // Queues a captured buffer; never waits for recognition. Dropped once the input is closed.
    void streamAudio(const AudioPCMBuffer& buffer);
    // A new update stream; it replaces the previous one, and dropping it stops the updates.
    UpdateStream transcriptionUpdates();
    // Closes the input, waits until every queued buffer is recognised and returns the final
    // text. Fails with the last window error when every window failed.
    std::string finish();
    void reset();
    void cleanup();
    void cancel();

    // Read-only views of the run.
    std::int64_t processedChunks() const;
    std::int64_t failedWindowCount() const;
    std::optional<TdtDecoderState> decoderState() const;

private:
    void recognitionTask(std::stop_token stop);
    void processSamples(std::unique_lock<std::mutex>& lock, std::vector<float> samples,
                        const std::stop_token& stop);
    void flushRemainingWindows(std::unique_lock<std::mutex>& lock, const std::stop_token& stop);
    void processWindow(std::unique_lock<std::mutex>& lock, const std::vector<float>& samples,
                       std::int64_t windowStartSample, bool isLastChunk,
                       const std::stop_token& stop);
    void updateTranscripts(const std::string& text, float confidence, bool isConfirmed);
    std::optional<VocabularyRescorer::RescoreOutput> applyVocabularyRescoring(
        std::unique_lock<std::mutex>& lock, const std::string& text,
        const std::vector<TokenTiming>& tokenTimings, const std::vector<float>& samples,
        double windowStartSeconds);
    void attemptErrorRecovery(std::unique_lock<std::mutex>& lock, const std::exception& error);
    void resetDecoderStateForRecovery(std::unique_lock<std::mutex>& lock);
    double receivedSeconds() const;
    void trimBuffer();
    void sendUpdate(SlidingWindowTranscriptionUpdate update);

    const AppLogger logger_;
    const AudioConverter audioConverter_;
    const SlidingWindowAsrConfig config_;
    const std::shared_ptr<Channel<AudioPCMBuffer>> input_;

    mutable std::mutex mutex_;  // the actor: every field below is touched under it
    std::shared_ptr<Channel<SlidingWindowTranscriptionUpdate>> updateContinuation_;
    std::shared_ptr<AsrManager> asrManager_;
    AudioSource audioSource_ = AudioSource::microphone;
    std::optional<TdtDecoderState> decoderState_;
    std::int64_t segmentIndex_ = 0;
    std::int64_t lastProcessedFrame_ = 0;
    std::vector<int> accumulatedTokens_;
    std::vector<float> sampleBuffer_;
    std::int64_t bufferStartIndex_ = 0;
    std::int64_t nextWindowCenterStart_ = 0;
    std::string volatileTranscript_;
    std::string confirmedTranscript_;
    std::optional<std::chrono::system_clock::time_point> startTime_;
    std::int64_t processedChunks_ = 0;
    std::int64_t failedWindowCount_ = 0;
    std::optional<SlidingWindowAsrError> lastWindowError_;
    std::optional<CustomVocabularyContext> customVocabulary_;
    std::shared_ptr<const CtcKeywordSpotter> ctcSpotter_;
    std::shared_ptr<const VocabularyRescorer> vocabularyRescorer_;
    std::optional<ContextBiasingConstants::VocabSizeConfig> vocabSizeConfig_;

    // The recognition task: joined by finish (and by the next start and the destructor);
    // cancel stops it through its own source without waiting.
    std::thread recognizerTask_;
    std::stop_source taskStop_;
    std::shared_ptr<std::atomic<bool>> taskEnded_;
};

}  // namespace murmeltide
