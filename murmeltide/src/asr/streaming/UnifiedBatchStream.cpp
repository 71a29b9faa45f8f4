/*
 * Gathers audio into one sample buffer and transcribes it in a single pass when finish is called,
 * so appending never yields text and the partial callback receives the full transcript of a
 * finish. mutex_ guards the buffer, the transcript and the callback for short moments, while turn_
 * keeps finish and reset apart. Where both are needed, turn_ is taken first.
 */
#include "murmeltide/asr/streaming/UnifiedBatchStream.hpp"

#include <algorithm>

#include "murmeltide/asr/streaming/StreamingAsrUtils.hpp"

namespace murmeltide {

UnifiedBatchStream::UnifiedBatchStream(std::shared_ptr<UnifiedAsrManager> recognizer)
    : recognizer_(std::move(recognizer)) {}

std::size_t UnifiedBatchStream::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return bufferedSamples_.size();
}

std::string UnifiedBatchStream::displayName() const {
    return recognizer_->displayName();
}

void UnifiedBatchStream::setPartialCallback(StreamingTextCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

std::string UnifiedBatchStream::currentTranscript() const {
    std::lock_guard lock(mutex_);
    return lastTranscript_;
}

void UnifiedBatchStream::appendAudio(const AudioPCMBuffer& buffer) {
    std::vector<float> converted;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, converted);
    std::lock_guard lock(mutex_);
    bufferedSamples_.insert(bufferedSamples_.end(), converted.begin(), converted.end());
}

void UnifiedBatchStream::processBufferedAudio() {}

std::string UnifiedBatchStream::finish() {
    std::lock_guard turn(turn_);
    std::vector<float> samples;
    {
        std::lock_guard lock(mutex_);
        // A copy, so a transcription that throws leaves the recording buffered for another try.
        samples = bufferedSamples_;
    }
    std::string text = recognizer_->transcribe(samples);
    StreamingTextCallback callback;
    {
        std::lock_guard lock(mutex_);
        // What arrived while the recording was transcribed stays for the next finish.
        bufferedSamples_.erase(
            bufferedSamples_.begin(),
            bufferedSamples_.begin() +
                static_cast<std::ptrdiff_t>(std::min(samples.size(), bufferedSamples_.size())));
        lastTranscript_ = text;
        callback = partialCallback_;
    }
    // Runs without mutex_, so the callback may read the transcript, but turn_ is still held:
    // calling finish or reset from it would deadlock.
    if (callback) {
        callback(text);
    }
    return text;
}

void UnifiedBatchStream::reset() {
    // Waits for a running finish, which would otherwise write its transcript after the clear.
    std::lock_guard turn(turn_);
    std::lock_guard lock(mutex_);
    bufferedSamples_.clear();
    lastTranscript_.clear();
}

void UnifiedBatchStream::cleanup() noexcept {
    reset();
    recognizer_->cleanup();
}

}  // namespace murmeltide
