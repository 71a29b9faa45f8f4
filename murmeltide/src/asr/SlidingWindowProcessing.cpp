// Inside the live recogniser: cutting windows out of the sliding buffer, decoding each with the
// carried decoder state, removing what earlier windows already produced, confirming text, the
// vocabulary rescoring of confirmed windows and the recovery after a failed window.
#include <algorithm>
#include <cstdio>

#include "murmeltide/asr/ASRConstants.hpp"
#include "murmeltide/asr/SlidingWindowAsrManager.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"

namespace murmeltide {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrame = ASRConstants::samplesPerEncoderFrame;

std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

double SlidingWindowAsrManager::receivedSeconds() const {
    // Audio already trimmed away still counts: with 144000 samples dropped and 96000 in the
    // buffer, 240000 / 16000 gives 15 s.
    return static_cast<double>(bufferStartIndex_ +
                               static_cast<std::int64_t>(sampleBuffer_.size())) /
           ASRConstants::sampleRate;
}

void SlidingWindowAsrManager::trimBuffer() {
    // Keeps the left context of the next window and drops what lies before it. With an 11 s chunk
    // and 2 s of left context at 16 kHz, the next centre after the first window is 176000, so
    // samples before 144000 go. The start index moves by the same amount, which keeps
    // bufferStartIndex_ plus a buffer offset equal to the stream position.
    const std::int64_t firstNeeded =
        std::max<std::int64_t>(0, nextWindowCenterStart_ - config_.leftContextSamples());
    const std::int64_t drop = firstNeeded - bufferStartIndex_;
    if (drop > 0 && drop <= static_cast<std::int64_t>(sampleBuffer_.size())) {
        sampleBuffer_.erase(sampleBuffer_.begin(), sampleBuffer_.begin() + drop);
        bufferStartIndex_ += drop;
    }
}

// The lock is held on entry and on return, but processWindow() releases it in between, so
// positions are computed anew in each round. A window is cut once its chunk and right context have
// arrived: with 2 s + 11 s + 2 s, the first covers 0 to 13 s, as nothing lies to its left, and the
// second 9 to 24 s. Leftover audio waits for more input or for flushRemainingWindows().
void SlidingWindowAsrManager::processSamples(std::unique_lock<std::mutex>& lock,
                                             std::vector<float> samples,
                                             const std::stop_token& stop) {
    sampleBuffer_.insert(sampleBuffer_.end(), samples.begin(), samples.end());
    const std::int64_t chunk = config_.chunkSamples();
    const std::int64_t left = config_.leftContextSamples();
    const std::int64_t right = config_.rightContextSamples();
    // One buffer can complete several windows.
    for (;;) {
        const std::int64_t bufferEnd =
            bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
        const std::int64_t windowEnd = nextWindowCenterStart_ + chunk + right;
        if (bufferEnd < windowEnd) {
            return;
        }
        const std::int64_t windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - left);
        const std::int64_t from = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
        const std::int64_t to = windowEnd - bufferStartIndex_;
        if (to > static_cast<std::int64_t>(sampleBuffer_.size()) || from >= to) {
            return;
        }
        // Copied out, because reset() may empty sampleBuffer_ while the decode runs without the
        // lock.
        const std::vector<float> window(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
        processWindow(lock, window, windowStart, false, stop);
        // Moves on after a failed window too, so that chunk is not tried again.
        nextWindowCenterStart_ += chunk;
        trimBuffer();
    }
}

// Runs once the input has ended and so does not wait for right context. After 23 s with an 11 s
// chunk and 2 s of context on each side, the next centre starts at 11 s: the first flushed window
// covers 9 to 22 s, the last 20 to 23 s.
void SlidingWindowAsrManager::flushRemainingWindows(std::unique_lock<std::mutex>& lock,
                                                    const std::stop_token& stop) {
    const std::int64_t chunk = config_.chunkSamples();
    const std::int64_t left = config_.leftContextSamples();
    for (;;) {
        const std::int64_t bufferEnd =
            bufferStartIndex_ + static_cast<std::int64_t>(sampleBuffer_.size());
        if (nextWindowCenterStart_ >= bufferEnd) {
            return;
        }
        // At least 1, as validate() refuses empty chunks and the centre starts before the buffer's
        // end, so the loop advances each round.
        const std::int64_t centre = std::min(bufferEnd - nextWindowCenterStart_, chunk);
        const std::int64_t windowStart = std::max<std::int64_t>(0, nextWindowCenterStart_ - left);
        const std::int64_t windowEnd = nextWindowCenterStart_ + centre;
        const std::int64_t from = std::max<std::int64_t>(0, windowStart - bufferStartIndex_);
        const std::int64_t to = windowEnd - bufferStartIndex_;
        if (from >= to || to > static_cast<std::int64_t>(sampleBuffer_.size())) {
            return;
        }
        const std::vector<float> window(sampleBuffer_.begin() + from, sampleBuffer_.begin() + to);
        processWindow(lock, window, windowStart, windowEnd >= bufferEnd, stop);
        nextWindowCenterStart_ += centre;
        trimBuffer();
    }
}

// Decodes one window in three phases: a snapshot under the lock, inference without it, then
// results stored under it again. Callers pass a held lock and get it back held. A window that is
// cancelled or fails adds nothing to accumulatedTokens_ or the transcripts.
void SlidingWindowAsrManager::processWindow(std::unique_lock<std::mutex>& lock,
                                            const std::vector<float>& samples,
                                            std::int64_t windowStartSample, bool isLastChunk,
                                            const std::stop_token& stop) {
    const auto started = Clock::now();
    if (!decoderState_) {
        logger_.error("Decoder state not initialized");
        return;
    }
    if (!asrManager_) {
        return;
    }
    // What the window takes with it while it decodes: its recogniser (so a cleanup meanwhile
    // frees nothing it uses), a copy of the decoder state (sharing its arrays) and the tokens
    // to compare against. Everything else is read afresh afterwards.
    const std::shared_ptr<AsrManager> manager = asrManager_;
    TdtDecoderState state = *decoderState_;
    const std::vector<int> previous = accumulatedTokens_;

    lock.unlock();
    std::vector<int> tokens;
    std::vector<int> frames;
    std::vector<float> confidences;
    std::exception_ptr failure;
    try {
        auto [padded, validLength] = manager->padToEncoderFrames(samples, previous.empty());
        // The model input is brought to a fixed length, so a short window is filled with zeros and
        // its real length goes along as actualSampleCount. validate() has kept the window itself
        // within maxModelSamples.
        padded.resize(ASRConstants::maxModelSamples, 0.0f);
        auto [hypothesis, encoderFrames] = manager->executeInference(
            padded, state,
            {.actualSampleCount = validLength, .isLastChunk = isLastChunk, .stop = stop});
        (void)encoderFrames;
        tokens = std::move(hypothesis.ySequence);
        frames = std::move(hypothesis.timestamps);
        confidences = std::move(hypothesis.tokenConfidences);
        // Neighbouring windows share audio: 0 to 13 s and 9 to 24 s overlap by 4 s, so the same
        // words can be decoded twice. Without earlier tokens, or without new ones, there is
        // nothing to compare.
        if (!previous.empty() && !tokens.empty()) {
            auto [kept, removed] = manager->mergeOverlappingTokens(previous, tokens, 12);
            if (removed > 0) {
                const auto cut = static_cast<std::ptrdiff_t>(
                    std::min<std::size_t>(static_cast<std::size_t>(removed), frames.size()));
                // Tokens, frames and confidences are parallel lists. If the merge dropped 3
                // leading tokens, the first 3 frames and confidences go as well, or later timings
                // would belong to the wrong tokens.
                frames.erase(frames.begin(), frames.begin() + cut);
                confidences.erase(confidences.begin(), confidences.begin() + cut);
            }
            tokens = std::move(kept);
        }
    } catch (...) {
        // Kept rather than handled here, because the counters and the recovery need the lock,
        // which is taken again first.
        failure = std::current_exception();
    }
    lock.lock();

    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            return;  // never counted as a failure
        } catch (const std::exception& e) {
            if (stop.stop_requested()) {
                return;
            }
            ++failedWindowCount_;
            const auto error = SlidingWindowAsrError::modelProcessingFailed(e);
            lastWindowError_ = error;
            logger_.error("Model processing error (window failure #" +
                          std::to_string(failedWindowCount_) + "): " + error.what());
            attemptErrorRecovery(lock, error);
            return;
        }
    }

    // The state advanced by this window becomes the carried one only now, after a successful
    // decode, and is what the next window starts from.
    decoderState_ = std::move(state);
    // Window frames to stream frames; truncated to whole frames.
    const auto frameOffset = static_cast<int>(windowStartSample / kFrame);
    if (!frames.empty() && frameOffset != 0) {
        for (int& f : frames) {
            f += frameOffset;
        }
    }
    const double processingTime = std::chrono::duration<double>(Clock::now() - started).count();
    if (!asrManager_) {
        return;  // cleaned up meanwhile: no update, nothing counted
    }
    std::string text = asrManager_->convertTokensToText(tokens);
    const std::vector<TokenTiming> timings =
        asrManager_->buildTokenTimings(tokens, frames, confidences, {});
    const bool empty = text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
    const float confidence =
        asrManager_->calculateConfidence(static_cast<int>(tokens.size()), empty, confidences);

    // Only the tokens left after the merge are added. The list is what the next window is compared
    // with and, without vocabulary boosting, what finish() turns into text.
    accumulatedTokens_.insert(accumulatedTokens_.end(), tokens.begin(), tokens.end());
    lastProcessedFrame_ =
        std::max<std::int64_t>(lastProcessedFrame_, frames.empty() ? 0 : frames.back());
    ++segmentIndex_;
    // Windows without tokens count too, so finish() does not take a silent recording for one in
    // which no window succeeded.
    ++processedChunks_;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", processingTime);
    logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + text +
                  "', time: " + seconds + "s)");

    // Both conditions must hold. With a threshold of 0.85 and a minimum of 10 s, confidence 0.90
    // with 13 s received confirms the window; 0.90 with 8 s or 0.80 with 13 s does not.
    const bool confirmed = static_cast<double>(confidence) >= config_.confirmationThreshold &&
                           receivedSeconds() >= config_.minContextForConfirmation;
    if (confirmed && customVocabulary_ && vocabularyRescorer_ && asrManager_) {
        if (auto output = applyVocabularyRescoring(
                lock, text, timings, samples,
                static_cast<double>(windowStartSample) / ASRConstants::sampleRate)) {
            // The replaced words exist only in the text: the update's tokenIds and tokenTimings
            // still describe what was decoded.
            text = output->text;
        }
        updateTranscripts(text, confidence, true);
    } else {
        updateTranscripts(text, confidence, confirmed);
    }

    SlidingWindowTranscriptionUpdate update;
    update.text = text;
    update.isConfirmed = confirmed;
    update.confidence = confidence;
    update.timestamp = std::chrono::system_clock::now();
    update.tokenIds.assign(tokens.begin(), tokens.end());
    update.tokenTimings = timings;
    sendUpdate(std::move(update));
}

// Needs mutex_ held. Take two confirmed windows, "Hello" and "world": after the first, the
// volatile text is "Hello" and nothing is confirmed; after the second, "Hello" is confirmed and
// "world" is volatile. The last window's text therefore stays volatile, and finish() can join the
// two.
void SlidingWindowAsrManager::updateTranscripts(const std::string& text, float confidence,
                                                bool isConfirmed) {
    const double received = receivedSeconds();
    if (isConfirmed) {
        // A confirmed window's own text becomes the new volatile text; the text it replaces is
        // the one that gets confirmed.
        if (!volatileTranscript_.empty()) {
            confirmedTranscript_ = confirmedTranscript_.empty()
                                       ? volatileTranscript_
                                       : confirmedTranscript_ + " " + volatileTranscript_;
        }
        volatileTranscript_ = text;
        logger_.debug("CONFIRMED (" + formatFloat(confidence) + ", " + oneDecimal(received) +
                      "s context): promoted to confirmed; new volatile '" + text + "'");
    } else {
        volatileTranscript_ = text;
        // For the log only. If both conditions fail, the missing context is the one named.
        const std::string reason = received >= config_.minContextForConfirmation
                                       ? "low confidence"
                                       : "insufficient context (" + oneDecimal(received) + "s)";
        logger_.debug("VOLATILE (" + formatFloat(confidence) + "): " + reason +
                      " - updated volatile '" + text + "'");
    }
}

// An empty result means the decoded text stands: boosting is not set up, the window has no token
// timings, the spotter failed or gave no log probabilities, or nothing was replaced. The lock is
// released while the spotter runs and is held again on return.
std::optional<VocabularyRescorer::RescoreOutput> SlidingWindowAsrManager::applyVocabularyRescoring(
    std::unique_lock<std::mutex>& lock, const std::string& text,
    const std::vector<TokenTiming>& tokenTimings, const std::vector<float>& samples,
    double windowStartSeconds) {
    // Own copies, because configureVocabularyBoosting() may replace both members while the lock is
    // released.
    const auto spotter = ctcSpotter_;
    const auto vocabulary = customVocabulary_;
    if (!spotter || !vocabularyRescorer_ || !vocabulary || tokenTimings.empty()) {
        return std::nullopt;
    }
    CtcKeywordSpotter::SpotKeywordsResult spotted;
    lock.unlock();
    std::optional<std::string> failure;
    try {
        spotted = spotter->spotKeywords(samples, *vocabulary, std::nullopt);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    lock.lock();
    if (failure) {
        logger_.warning("Vocabulary rescoring failed: " + *failure);
        return std::nullopt;
    }
    if (spotted.logProbs.empty()) {
        logger_.debug("Vocabulary rescoring skipped: no log probs from CTC");
        return std::nullopt;
    }
    // Read afresh: a new vocabulary may have been configured while the spotter ran.
    const auto rescorer = vocabularyRescorer_;
    if (!rescorer || !customVocabulary_ || !vocabSizeConfig_) {
        return std::nullopt;
    }
    const float minSimilarity =
        std::max(vocabSizeConfig_->minSimilarity, customVocabulary_->minSimilarity);
    const float cbw = vocabSizeConfig_->cbw;
    // The timings are stream seconds while the spotter's frames start at the window's first
    // sample: measured from the window, every word finds its frames in every window.
    auto words = VocabularyRescorer::groupTokensIntoWords(tokenTimings);
    // In a window starting at 9 s, a word at 10.5 to 11.0 s becomes 1.5 to 2.0 s.
    for (auto& w : words) {
        w.startTime -= windowStartSeconds;
        w.endTime -= windowStartSeconds;
    }
    const auto output =
        rescorer->useBKTree
            ? rescorer->rescoreWordCentric(text, words, spotted.logProbs, spotted.frameDuration,
                                           cbw, 0.5, minSimilarity)
            : rescorer->rescoreTermCentric(text, words, spotted.logProbs, spotted.frameDuration,
                                           cbw, 0.5, minSimilarity);
    if (!output.wasModified) {
        return std::nullopt;
    }
    logger_.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) +
                 " replacement(s) in streaming chunk");
    for (const auto& r : output.replacements) {
        if (r.shouldReplace) {
            logger_.debug("  '" + r.originalWord + "' \u2192 '" + r.replacementWord.value_or("") +
                          "'");
        }
    }
    return output;
}

// Picks the reaction from the error's Kind. The decoder state is rebuilt only for a failed model
// run or an error of another type; the other kinds are just logged. A buffer that could not be
// converted never reached the decoder, so there is nothing in its state to undo.
void SlidingWindowAsrManager::attemptErrorRecovery(std::unique_lock<std::mutex>& lock,
                                                   const std::exception& error) {
    logger_.warning(std::string("Attempting error recovery for: ") + error.what());
    const auto* known = dynamic_cast<const SlidingWindowAsrError*>(&error);
    if (!known) {
        resetDecoderStateForRecovery(lock);
        return;
    }
    using Kind = SlidingWindowAsrError::Kind;
    switch (known->kind()) {
        case Kind::streamAlreadyExists:
            logger_.error("Stream already exists - cannot recover automatically");
            break;
        case Kind::audioBufferProcessingFailed:
            logger_.info("Recovering from audio buffer error");
            break;
        case Kind::audioConversionFailed:
            logger_.info("Recovering from audio conversion error");
            break;
        case Kind::modelProcessingFailed:
            logger_.info("Recovering from model processing error - resetting decoder state");
            resetDecoderStateForRecovery(lock);
            break;
        case Kind::invalidConfiguration:
            logger_.error("Configuration error cannot be recovered automatically");
            break;
        case Kind::modelsNotLoaded:
            logger_.error("Models not loaded - cannot recover automatically");
            break;
        case Kind::bufferOverflow:
            logger_.info("Buffer overflow handled automatically");
            break;
    }
}

// The lock parameter is unused but makes callers hand over the lock they hold on mutex_.
// accumulatedTokens_ and the transcripts are kept, so the next window is still compared with
// earlier tokens although its decoder starts fresh.
void SlidingWindowAsrManager::resetDecoderStateForRecovery(std::unique_lock<std::mutex>&) {
    if (!asrManager_) {
        return;
    }
    try {
        decoderState_ = TdtDecoderState::make(asrManager_->decoderLayerCount());
    } catch (const std::exception& e) {
        // Out of memory: the next window decodes with the state it has rather than none.
        logger_.error(std::string("Could not allocate a fresh decoder state: ") + e.what());
        return;
    }
    logger_.info("Successfully reset decoder state during error recovery");
}

}  // namespace murmeltide
