#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "murmeltide/asr/StreamingAsrManager.hpp"
#include "murmeltide/asr/streaming/UnifiedAsrManager.hpp"
#include "murmeltide/audio/AudioConverter.hpp"

namespace murmeltide {

// The offline Unified recogniser in the streaming interface's shape, as the catalogue entry
// "parakeet-unified-offline-15s" offers it: audio is only collected while streaming and
// recognised in one pass when the stream finishes. The recogniser itself stays a file
// recogniser; this holds the stream's audio and last text. One actor (see StreamingAsrManager).
class UnifiedBatchStream final : public StreamingAsrManager {
public:
    explicit UnifiedBatchStream(std::shared_ptr<UnifiedAsrManager> recognizer);

    // The recogniser that transcribes at finish; it is given its set (UnifiedModels).
    UnifiedAsrManager& recognizer() const noexcept { return *recognizer_; }
    std::size_t bufferedSampleCount() const;

    std::string displayName() const override;
    void appendAudio(const AudioPCMBuffer& buffer) override;
    // Does nothing and never fails.
    void processBufferedAudio() override;
    // Transcribes the buffered samples; on success empties them and keeps the text as the last
    // transcript, on failure keeps them for another try.
    std::string finish() override;
    void reset() override;
    // Resets and releases the recogniser's models.
    void cleanup() noexcept override;
    void setPartialCallback(StreamingTextCallback callback) override;
    std::string currentTranscript() const override;

private:
    const std::shared_ptr<UnifiedAsrManager> recognizer_;
    const AudioConverter audioConverter_;
    // finish, reset and cleanup take turns; `mutex_` guards the fields below.
    std::mutex turn_;
    mutable std::mutex mutex_;
    std::vector<float> bufferedSamples_;
    std::string lastTranscript_;
    StreamingTextCallback partialCallback_;
};

}  // namespace murmeltide
