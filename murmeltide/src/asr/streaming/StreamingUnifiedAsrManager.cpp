/*
 * Transcribes audio while it arrives: appended samples are converted and buffered, cut into
 * windows, encoded, decoded to tokens and added to a growing transcript with timings. turn_ is
 * held through loading, processing, finishing and resetting, so these run one at a time; mutex_
 * guards the fields and is released while the encoder and decoder run, so audio can be appended
 * meanwhile. Where both are needed, turn_ is taken first. Window positions count from the start of
 * the stream, and samplesGlobalStart_ maps them onto the trimmed buffer. Models must be loaded
 * before processing.
 */
#include "murmeltide/asr/streaming/StreamingUnifiedAsrManager.hpp"

#include <algorithm>
#include <cmath>

#include "../HorizontalSpace.hpp"
#include "StreamingTensors.hpp"
#include "UnifiedModelSet.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/streaming/StreamingAsrUtils.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace fs = std::filesystem;

namespace murmeltide {

namespace names = UnifiedModelSet;

// Members are initialised in the order of their declaration, not of this list, so config_ has to
// be declared ahead of windower_, which is built from it.
StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(UnifiedAsrConfig config)
    : logger_("UnifiedStreaming"),
      config_(std::move(config.geometry)),
      encoderPrecision_(config.precision),
      windower_(config_),
      mlConfiguration_(config.configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine))) {}

MLModelConfiguration StreamingUnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}
// Only stores the value: the models already in models_ are not touched, and loadedComputeUnits
// reports what they themselves were configured with.
void StreamingUnifiedAsrManager::setMlConfiguration(const MLModelConfiguration& configuration) {
    std::lock_guard lock(mutex_);
    mlConfiguration_ = configuration;
}
std::int64_t StreamingUnifiedAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}
std::int64_t StreamingUnifiedAsrManager::samplesGlobalStart() const {
    std::lock_guard lock(mutex_);
    return samplesGlobalStart_;
}
// Counts what is still buffered, not all that was received; the total is samplesGlobalStart_ plus
// this.
std::size_t StreamingUnifiedAsrManager::retainedSampleCount() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}
std::vector<std::int64_t> StreamingUnifiedAsrManager::accumulatedTokenIds() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenIds_;
}
std::vector<MLComputeUnits> StreamingUnifiedAsrManager::loadedComputeUnits() const {
    std::lock_guard lock(mutex_);
    std::vector<MLComputeUnits> units;
    for (const MLModelPtr& m : {models_.encoder, models_.decoder, models_.jointDecision}) {
        if (m) {
            units.push_back(m->configuration().computeUnits);
        }
    }
    return units;
}
std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}
void StreamingUnifiedAsrManager::setPartialCallback(StreamingTextCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}
std::string StreamingUnifiedAsrManager::currentTranscript() const {
    std::lock_guard lock(mutex_);
    return detail::trimBlanksAndTabs(transcriptCache_);
}

// The exchange empties the list, so each timing is handed out once.
std::vector<TokenTiming> StreamingUnifiedAsrManager::takeTokenTimings() {
    std::lock_guard lock(mutex_);
    return std::exchange(pendingTokenTimings_, {});
}

// Draws on the same list as takeTokenTimings, so whichever is called first gets the timings. A
// word whose later tokens are still to come is built from the tokens taken so far.
std::vector<WordTiming> StreamingUnifiedAsrManager::takeWordTimings() {
    return buildWordTimings(takeTokenTimings());
}

// ---- models ---------------------------------------------------------------------------------

UnifiedEncoder StreamingUnifiedAsrManager::encoder() const {
    return {encoderPrecision_, config_.variant()};
}

void StreamingUnifiedAsrManager::loadModels(const UnifiedModels& models) {
    // The encoder's precision and variant must match this manager's configuration. The test comes
    // before any change, so a rejected set leaves the loaded one in place.
    if (!models.encoder || !models.decoder || !models.jointDecision || !models.tokenizer ||
        models.encoderKind != encoder()) {
        throw ASRError::modelLoadFailed();
    }
    std::lock_guard turn(turn_);
    // Both objects are built before a field is touched, so an exception here leaves the previous
    // set whole. Buffered samples, window counters and transcript survive a load; reset is what
    // clears them.
    auto decoder =
        std::make_shared<UnifiedRnntDecoder>(models.decoder, models.jointDecision, config_);
    auto extractor = std::make_shared<UnifiedMelExtractor>(static_cast<int>(config_.melFeatures),
                                                           config_.windowSamples());
    {
        std::lock_guard lock(mutex_);
        models_ = {models.encoder, models.decoder, models.jointDecision};
        tokenizer_ = models.tokenizer;
        rnntDecoder_ = std::move(decoder);
        melExtractor_ = std::move(extractor);
    }
    logger_.info("Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) +
                 "ms).");
}

// ---- audio ----------------------------------------------------------------------------------

void StreamingUnifiedAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
    // The conversion runs without mutex_, which is then held only for the insertion. turn_ is not
    // taken, so a window being encoded does not hold up the caller.
    std::vector<float> converted;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, converted);
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), converted.begin(), converted.end());
}

// The caller must hold turn_.
void StreamingUnifiedAsrManager::process(bool isFinal) {
    {
        std::lock_guard lock(mutex_);
        if (!melExtractor_ || !models_.encoder || !models_.decoder || !models_.jointDecision ||
            (isFinal && !tokenizer_)) {
            throw ASRError::notInitialized();
        }
    }
    for (;;) {
        std::optional<UnifiedStreamingWindower::Window> window;
        {
            // The total is read afresh on each pass, so audio appended while a window was encoded
            // can still be used by this call. With 32000 samples trimmed and 48000 buffered the
            // total is 80000.
            std::lock_guard lock(mutex_);
            window = windower_.nextWindow(
                samplesGlobalStart_ + static_cast<std::int64_t>(samples_.size()), isFinal);
        }
        if (!window) {
            return;
        }
        processWindow(*window);
        trimConsumedSamples();
    }
}

void StreamingUnifiedAsrManager::processBufferedAudio() {
    std::lock_guard turn(turn_);
    process(false);
}

// Nothing is cleared afterwards: transcript, counters and decoder state stay until reset is
// called, which has to happen before an unrelated recording.
std::string StreamingUnifiedAsrManager::finish() {
    std::lock_guard turn(turn_);
    process(true);
    return currentTranscript();
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::Window& window) {
    std::shared_ptr<UnifiedMelExtractor> extractor;
    std::shared_ptr<UnifiedRnntDecoder> decoder;
    MLModelPtr encoder;
    std::vector<float> buffer;
    std::int64_t first = 0;
    {
        std::lock_guard lock(mutex_);
        extractor = melExtractor_;
        encoder = models_.encoder;
        decoder = rnntDecoder_;
        if (!extractor || !encoder) {
            throw ASRError::notInitialized();
        }
        // Global positions become buffer indices: with samplesGlobalStart_ at 32000, a window from
        // 40000 to 120000 is read from 8000 to 88000. A negative start would mean that samples the
        // window needs have been trimmed.
        const std::int64_t localStart = window.startSample - samplesGlobalStart_;
        const std::int64_t localEnd = window.endSample - samplesGlobalStart_;
        if (localStart < 0 || localEnd > static_cast<std::int64_t>(samples_.size())) {
            throw ASRError::processingFailed(
                "Streaming window out of range (trimmed too aggressively)");
        }
        // The encoder always sees one input shape: the window's audio, then zeros.
        buffer.assign(static_cast<std::size_t>(config_.windowSamples()), 0.0f);
        // Relies on the window being no longer than windowSamples(), the size of the buffer.
        std::copy(samples_.begin() + localStart, samples_.begin() + localEnd, buffer.begin());
        // The first frame not decoded yet, counted within this window. With 100 frames decoded and
        // a window starting at frame 60 it is 40; the 40 frames before it serve the encoder as
        // context only.
        first = windower_.decodedFrames - window.startFrame;
    }
    const names::Encoded encoded =
        names::encode(*encoder, *extractor, buffer, window.endSample - window.startSample);
    // Frames in the right context are held back, so that a later window decodes them with more
    // audio after them. 150 valid frames with 20 of right context give 130.
    const std::int64_t last = encoded.validFrames - window.rightContextFrames;

    std::vector<UnifiedRnntDecoder::Emission> emissions;
    // Following the same numbers, frames 40 to 129 are decoded and decodedFrames becomes 60 + 130
    // = 190. A negative first, or no new frames, skips decoding, yet the window still counts in
    // processedChunks_.
    if (first >= 0 && first < last) {
        // Counted as decoded before decoding: a window that fails loses its tokens, and the next
        // call goes on with the next window.
        {
            std::lock_guard lock(mutex_);
            windower_.decodedFrames = window.startFrame + last;
        }
        if (decoder) {
            // The decoder is not reset between windows, unlike in offline transcription, as each
            // window continues the one before.
            emissions = decoder->decode(*encoded.frames, first, last, window.startFrame);
        }
    }

    StreamingTextCallback partial;
    std::string text;
    {
        std::lock_guard lock(mutex_);
        const double frameSeconds =
            static_cast<double>(config_.frameSamples) / static_cast<double>(config_.sampleRate);
        for (const auto& e : emissions) {
            accumulatedTokenIds_.push_back(e.token);
            const auto piece = tokenizer_ ? tokenizer_->tokenString(e.token) : std::nullopt;
            if (!piece) {
                continue;  // counted, but no text and no timing
            }
            std::string tokenText = Tokenizer::joinPieces({*piece});
            // Added untrimmed, because blanks at a token's edge may separate words; trimming is
            // left to the readers of the transcript.
            transcriptCache_ += tokenText;
            const double start = static_cast<double>(e.frame) * frameSeconds;
            // Each token first gets the length of one frame, and its end is cut back if the next
            // one starts earlier. With 0.08 s frames, two tokens at frame 10 both start at 0.8, so
            // the first one's end drops from 0.88 to 0.8 and no lower than its start.
            if (!pendingTokenTimings_.empty() && pendingTokenTimings_.back().endTime > start) {
                auto& previous = pendingTokenTimings_.back();
                previous.endTime = std::max(start, previous.startTime);
            }
            TokenTiming timing;
            timing.token = std::move(tokenText);
            timing.tokenId = e.token;
            timing.startTime = start;
            timing.endTime = start + frameSeconds;
            timing.confidence = e.prob;
            pendingTokenTimings_.push_back(std::move(timing));
        }
        ++processedChunks_;
        // Callback and text are copied under the lock and used after it is released, so the
        // callback can call currentTranscript. turn_ is still held at that point.
        if (!emissions.empty() && partialCallback_) {
            partial = partialCallback_;
            text = detail::trimBlanksAndTabs(transcriptCache_);
        }
    }
    if (partial) {
        partial(text);
    }
}

void StreamingUnifiedAsrManager::trimConsumedSamples() {
    std::lock_guard lock(mutex_);
    // One window length before the consumed position is kept, since later windows reach back for
    // context. With 100000 consumed, a window of 80000 and a buffer starting at 8000, keep is
    // 20000 and 12000 samples go. Early in a stream keep is negative and nothing is dropped.
    const std::int64_t keep = windower_.consumedSamples - config_.windowSamples();
    if (keep > samplesGlobalStart_) {
        const std::int64_t drop = keep - samplesGlobalStart_;
        // The erase and the new start happen together or not at all; otherwise every later index
        // would be shifted.
        if (drop <= static_cast<std::int64_t>(samples_.size())) {
            samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
            samplesGlobalStart_ = keep;
        }
    }
}

// ---- ends -----------------------------------------------------------------------------------

void StreamingUnifiedAsrManager::resetLocked() {
    // The caller holds turn_ but must not hold mutex_, which is taken here. Samples and window
    // counters share one time line, so they return to zero under a single lock.
    std::shared_ptr<UnifiedRnntDecoder> decoder;
    {
        std::lock_guard lock(mutex_);
        samples_.clear();
        samplesGlobalStart_ = 0;
        windower_.consumedSamples = 0;
        windower_.decodedFrames = 0;
        windower_.finalFlushEmitted = false;
        accumulatedTokenIds_.clear();
        transcriptCache_.clear();
        pendingTokenTimings_.clear();
        processedChunks_ = 0;
        decoder = rnntDecoder_;
    }
    if (decoder) {
        decoder->reset();
    }
}

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard turn(turn_);
    resetLocked();
}

void StreamingUnifiedAsrManager::cleanup() noexcept {
    std::lock_guard turn(turn_);
    try {
        // turn_ is already held, hence resetLocked and not reset. An exception leaving this
        // noexcept function would end the program, so a failing decoder reset is logged; the
        // fields were cleared before it.
        resetLocked();
    } catch (const std::exception& e) {
        logger_.debug(std::string("Reset before clean-up failed, ignored: ") + e.what());
    }
    {
        // From here on process throws notInitialized until models are loaded again. The
        // configuration and the partial callback are kept.
        std::lock_guard lock(mutex_);
        models_ = {};
        rnntDecoder_.reset();
        tokenizer_.reset();
        melExtractor_.reset();
    }
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

}  // namespace murmeltide
