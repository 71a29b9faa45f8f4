// The live recogniser's lifecycle: models, start, the input queue and its recognition task, the
// update stream, finish, reset, cancel and cleanup, and the vocabulary-boosting set-up.
#include "murmeltide/asr/SlidingWindowAsrManager.hpp"

#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/common/StringUtils.hpp"

namespace murmeltide {

// taskEnded_ starts as true because no task exists yet. The settings are stored as given;
// startStreaming() checks them.
SlidingWindowAsrManager::SlidingWindowAsrManager(SlidingWindowAsrConfig config)
    : logger_("SlidingWindowASR"),
      config_(std::move(config)),
      input_(std::make_shared<Channel<AudioPCMBuffer>>()),
      taskEnded_(std::make_shared<std::atomic<bool>>(true)) {
    logger_.info("Initialized SlidingWindowAsrManager with config: chunk=" +
                 formatDouble(config_.chunkSeconds) +
                 "s left=" + formatDouble(config_.leftContextSeconds) +
                 "s right=" + formatDouble(config_.rightContextSeconds) + "s");
}

SlidingWindowAsrManager::~SlidingWindowAsrManager() {
    // The task works on this object: it is stopped and waited for before anything goes.
    input_->close();
    std::thread task;
    {
        // The stop source and the thread handle are taken under the lock, since startStreaming()
        // replaces both. The join comes after it: the task locks mutex_ for its own work, so
        // joining while holding it would deadlock.
        std::lock_guard lock(mutex_);
        taskStop_.request_stop();
        task = std::move(recognizerTask_);
    }
    if (task.joinable()) {
        task.join();
    }
}

std::string SlidingWindowAsrManager::volatileTranscript() const {
    std::lock_guard lock(mutex_);
    return volatileTranscript_;
}

std::string SlidingWindowAsrManager::confirmedTranscript() const {
    std::lock_guard lock(mutex_);
    return confirmedTranscript_;
}

AudioSource SlidingWindowAsrManager::source() const {
    std::lock_guard lock(mutex_);
    return audioSource_;
}

std::int64_t SlidingWindowAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}

std::int64_t SlidingWindowAsrManager::failedWindowCount() const {
    std::lock_guard lock(mutex_);
    return failedWindowCount_;
}

std::optional<TdtDecoderState> SlidingWindowAsrManager::decoderState() const {
    std::lock_guard lock(mutex_);
    return decoderState_;
}

// ---- models and start
// -------------------------------------------------------------------------------

void SlidingWindowAsrManager::loadModels(const AsrModels& models) {
    logger_.info("Loading SlidingWindowAsrManager with provided models");
    const ASRConfig asrConfig{.tdtConfig = config_.tdtConfig.value_or(TdtConfig::defaultConfig())};
    auto manager = std::make_shared<AsrManager>(asrConfig);
    {
        // Only the pointer swap is locked, so the getters are not held up by the model load. A
        // window already decoding keeps the earlier recogniser alive through its own shared
        // pointer.
        std::lock_guard lock(mutex_);
        asrManager_ = manager;
    }
    manager->loadModels(models);
    logger_.info("SlidingWindowAsrManager loaded successfully");
}

// Needs loadModels() first and valid settings; both failures, like a task still running, throw
// before any state changes. The decoder state, token list and failure records start afresh here,
// while the transcripts, the sample buffer and its positions keep their values until reset().
void SlidingWindowAsrManager::startStreaming(AudioSource source) {
    config_.validate();
    std::unique_lock lock(mutex_);
    if (!asrManager_) {
        throw ASRError::notInitialized();
    }
    // Two tasks would read the same single-consumer input; a second start waits for the end
    // of the first instead.
    if (recognizerTask_.joinable()) {
        // A thread stays joinable after its function has returned, so the flag decides. It is set
        // as the task's last step, after its final use of mutex_, so joining under the lock cannot
        // wait for that lock.
        if (!taskEnded_->load()) {
            throw SlidingWindowAsrError::streamAlreadyExists(source);
        }
        recognizerTask_.join();
    }
    logger_.info("Starting sliding-window ASR engine for source: " + toString(source) + "...");
    // Made first: a state that cannot be allocated fails the start and changes nothing.
    TdtDecoderState state = TdtDecoderState::make(asrManager_->decoderLayerCount());
    audioSource_ = source;
    decoderState_ = std::move(state);
    segmentIndex_ = 0;
    lastProcessedFrame_ = 0;
    failedWindowCount_ = 0;
    accumulatedTokens_.clear();
    lastWindowError_.reset();
    startTime_ = std::chrono::system_clock::now();

    // A stop request cannot be withdrawn, so each start gets a new source. The flag is new as
    // well, and the lambda keeps its own reference to it.
    taskStop_ = std::stop_source();
    taskEnded_ = std::make_shared<std::atomic<bool>>(false);
    recognizerTask_ = std::thread([this, stop = taskStop_.get_token(), ended = taskEnded_] {
        recognitionTask(stop);
        ended->store(true);
    });
    logger_.info("Sliding-window ASR engine started successfully");
}

// ---- input, recognition task and updates
// ---------------------------------------------------------

void SlidingWindowAsrManager::streamAudio(const AudioPCMBuffer& buffer) {
    input_->send(buffer);  // after finish or cancel the buffer is dropped without notice
}

// Runs on the task's thread and is the input's single consumer. Conversion happens without the
// lock; it is then taken for each buffer and passed down by reference, because processWindow()
// releases it while decoding. When receive() yields nothing more, the audio still short of a full
// window is flushed.
void SlidingWindowAsrManager::recognitionTask(std::stop_token stop) {
    logger_.info("Recognition task started, waiting for audio...");
    while (auto buffer = input_->receive(stop)) {
        std::vector<float> samples;
        try {
            if (formatsMatch(buffer->format(), audioConverter_.targetFormat())) {
                if (const float* data = buffer->floatChannelData(0); data != nullptr) {
                    // Matching audio is taken from channel 0 alone. A null channel leaves samples
                    // empty, and processSamples() then adds nothing.
                    samples.assign(data, data + buffer->frameLength());
                }
            } else {
                samples = audioConverter_.convertBuffer(*buffer, audioConverter_.targetFormat());
            }
        } catch (const std::exception& e) {
            if (stop.stop_requested()) {
                return;
            }
            const auto error = SlidingWindowAsrError::audioBufferProcessingFailed(e);
            logger_.error(std::string("Audio buffer processing error: ") + error.what());
            // The unreadable buffer is dropped and adds no samples, so later audio takes the
            // stream positions right after the last good buffer.
            std::unique_lock lock(mutex_);
            attemptErrorRecovery(lock, error);
            continue;
        }
        std::unique_lock lock(mutex_);
        processSamples(lock, std::move(samples), stop);
    }
    {
        std::unique_lock lock(mutex_);
        flushRemainingWindows(lock, stop);
    }
    logger_.info("Recognition task completed");
}

SlidingWindowAsrManager::UpdateStream SlidingWindowAsrManager::transcriptionUpdates() {
    auto channel = std::make_shared<Channel<SlidingWindowTranscriptionUpdate>>();
    std::lock_guard lock(mutex_);
    // Replaces the earlier stream. An earlier stream that ends later only closes its own
    // channel, so it never silences this one.
    updateContinuation_ = channel;
    return UpdateStream(channel);
}

// Called with mutex_ held, which guards updateContinuation_. Without a consumer the update is
// dropped, so transcriptionUpdates() has to be called before the windows whose updates matter.
void SlidingWindowAsrManager::sendUpdate(SlidingWindowTranscriptionUpdate update) {
    if (updateContinuation_ && !updateContinuation_->send(std::move(update))) {
        updateContinuation_.reset();  // its consumer stopped listening
    }
}

// ---- ends
// ------------------------------------------------------------------------------------------

std::string SlidingWindowAsrManager::finish() {
    logger_.info("Finishing sliding-window ASR...");
    // Closing comes first because it lets the task's loop end; joining an open input would keep
    // waiting for more audio.
    input_->close();
    std::thread task;
    {
        std::lock_guard lock(mutex_);
        // Moving the handle out leaves an empty one, so the destructor or a second finish() finds
        // nothing to join.
        task = std::move(recognizerTask_);
    }
    if (task.joinable()) {
        task.join();  // every queued buffer is recognised and the last windows flushed
    }
    std::unique_lock lock(mutex_);
    // The error is thrown only if no window succeeded and at least one failed. A fresh stream
    // without audio returns an empty text, and one with 3 good windows and 1 failed window returns
    // what the 3 gave, with a warning.
    if (processedChunks_ == 0 && lastWindowError_) {
        logger_.error("All " + std::to_string(failedWindowCount_) +
                      " window(s) failed to process; throwing last error instead of returning an "
                      "empty transcript");
        throw *lastWindowError_;
    }
    if (failedWindowCount_ > 0) {
        logger_.warning(std::to_string(failedWindowCount_) +
                        " window(s) failed during streaming; transcript may be missing segments");
    }
    const auto joined = [&] {
        std::string text = confirmedTranscript_;
        if (!volatileTranscript_.empty()) {
            text += (text.empty() ? "" : " ") + volatileTranscript_;
        }
        return text;
    };
    std::string text;
    if (customVocabulary_ && vocabularyRescorer_) {
        text = joined();  // the boosted terms live only in these texts
    } else if (!accumulatedTokens_.empty() && asrManager_) {
        // The whole token list is turned into text in one call, whereas joined() puts a space
        // between the texts of separate windows.
        text = asrManager_->convertTokensToText(accumulatedTokens_);
    } else {
        text = joined();
    }
    logger_.info("Final transcription: " + std::to_string(StringUtils::characters(text).size()) +
                 " characters");
    return text;
}

void SlidingWindowAsrManager::reset() {
    // The sample buffer, its start index and the next centre belong together: all count from
    // stream position 0 again. The task and the input queue are left alone, so buffers still
    // waiting stay queued. Without a recogniser the decoder state remains as it was.
    std::lock_guard lock(mutex_);
    volatileTranscript_.clear();
    confirmedTranscript_.clear();
    processedChunks_ = 0;
    failedWindowCount_ = 0;
    lastWindowError_.reset();
    startTime_ = std::chrono::system_clock::now();
    sampleBuffer_.clear();
    bufferStartIndex_ = 0;
    nextWindowCenterStart_ = 0;
    if (asrManager_) {
        decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
    }
    segmentIndex_ = 0;
    lastProcessedFrame_ = 0;
    accumulatedTokens_.clear();
    logger_.info("SlidingWindowAsrManager reset for source: " + toString(audioSource_));
}

void SlidingWindowAsrManager::cancel() {
    // The thread stays in recognizerTask_, so finish(), the destructor or a start after the task
    // has ended still joins it. cleanup() calls this before taking the lock, as mutex_ is not
    // recursive.
    input_->close();
    std::lock_guard lock(mutex_);
    taskStop_.request_stop();  // not waited for
    if (updateContinuation_) {
        updateContinuation_->close();  // ends the consumer's loop
    }
    logger_.info("SlidingWindowAsrManager cancelled");
}

void SlidingWindowAsrManager::cleanup() {
    cancel();
    {
        std::lock_guard lock(mutex_);
        if (asrManager_) {
            // A window still decoding holds the recogniser and its models itself.
            asrManager_->cleanup();
            // The empty pointer has two effects: startStreaming() throws until loadModels() runs
            // again, and processWindow() discards the result of a window that was decoding.
            asrManager_.reset();
        }
    }
    logger_.info("SlidingWindowAsrManager resources cleaned up");
}

// ---- vocabulary boosting
// ------------------------------------------------------------------------------

void SlidingWindowAsrManager::configureVocabularyBoosting(
    const CustomVocabularyContext& vocabulary, const CtcModels& ctcModels,
    const std::optional<VocabularyRescorer::Config>& rescorerConfig) {
    // Everything is built before anything is stored, so a failure (the tokenizer, say) leaves
    // the earlier vocabulary, spotter, settings and rescorer working together.
    auto spotter = std::make_shared<CtcKeywordSpotter>();
    spotter->loadModels(ctcModels);
    const std::size_t terms = vocabulary.distinctTermCount();
    const auto sizeConfig =
        ContextBiasingConstants::vocabSizeConfig(static_cast<std::int64_t>(terms));
    auto rescorer = std::make_shared<VocabularyRescorer>();
    rescorer->spotter = spotter;
    rescorer->vocabulary = vocabulary;
    rescorer->config =
        rescorerConfig ? *rescorerConfig : VocabularyRescorer::Config::defaultConfig();
    rescorer->ctcTokenizer =
        CtcTokenizer::load(CtcModels::defaultCacheDirectory(ctcModels.variant));
    {
        std::lock_guard lock(mutex_);
        // These members change under one lock, so whoever holds mutex_ sees either the old set or
        // the new one, not a mix.
        customVocabulary_ = vocabulary;
        ctcSpotter_ = std::move(spotter);
        vocabSizeConfig_ = sizeConfig;
        vocabularyRescorer_ = std::move(rescorer);
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(terms) +
                 " terms (isLargeVocab: " + (terms > 10 ? "true" : "false") + ")");
}

}  // namespace murmeltide
