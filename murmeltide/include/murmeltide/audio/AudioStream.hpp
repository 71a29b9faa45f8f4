#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <vector>

#include "murmeltide/audio/AudioBuffer.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

// useFixedSkip: each chunk starts skipSize samples after the previous one, backlog delivered chunk
// by chunk. useMostRecent: each chunk is the newest samples, backlog skipped.
enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
// startSilent: pre-filled with the overlap's worth of silence. rampUpChunkSize: chunks grow by
// skipSize up to chunkSize. waitForFullChunk: nothing until a full chunk is there.
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

class AudioStreamError : public MurmeltideError {
public:
    enum class Kind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
    explicit AudioStreamError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Cuts live audio into fixed-length, optionally overlapping chunks, each stamped with the
// stream time of its first sample, and hands them to a bound consumer or keeps them for pulling.
// Writers and pullers may be on different threads; consumers run on the writer's thread with no
// lock held, so they may call back into the stream.
class AudioStream {
public:
    using Consumer = std::function<void(const std::vector<float>& chunk, double chunkStartTime)>;
    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime;
    };

    // chunkSkip defaults to chunkDuration (no overlap), bufferCapacitySeconds to
    // chunkSkip + chunkDuration. Throws AudioStreamError.
    explicit AudioStream(
        double chunkDuration, std::optional<double> chunkSkip = std::nullopt,
        double streamStartTime = 0.0,
        AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useMostRecent,
        AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::startSilent,
        double sampleRate = 16000, std::optional<double> bufferCapacitySeconds = std::nullopt);

    // `atTime`, when given, is the stream time just after the last written sample; gaps become
    // silence and overlaps overwrite. Throws what conversion or the consumer throws.
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    void write(const AudioPCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
    void write(const AudioSampleBuffer& buffer, std::optional<double> atTime = std::nullopt);

    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    void bind(Consumer consumer);
    // Chunks are handed to the consumer, in order, on a delivery thread of the stream's own; the
    // writer does not wait, and what the consumer throws is dropped. Unbinding, binding anew
    // and destroying the stream first let the consumer finish the chunks already handed over.
    void bindAsync(Consumer consumer);
    void unbind();

    bool hasNewChunk() const;
    std::optional<Chunk> readChunkIfAvailable();
    template <typename F>
    auto withChunkIfAvailable(F&& f) -> std::optional<decltype(f(std::vector<float>{}, 0.0))> {
        if (auto c = readChunkIfAvailable())
            return f(std::move(c->chunk), c->chunkStartTime);
        return std::nullopt;
    }

    double sampleRate() const noexcept { return sampleRate_; }
    double chunkDuration() const noexcept { return chunkDuration_; }
    double chunkSkip() const noexcept { return chunkSkip_; }
    std::int64_t chunkSize() const noexcept { return chunkSize_; }
    std::int64_t skipSize() const noexcept { return skipSize_; }
    std::int64_t capacity() const noexcept { return static_cast<std::int64_t>(buffer_.size()); }
    double chunkOverlap() const noexcept { return chunkDuration_ - chunkSkip_; }
    std::int64_t overlapSize() const noexcept { return chunkSize_ - skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const noexcept { return chunkingStrategy_; }

private:
    // The thread and queue behind bindAsync.
    struct AsyncDelivery;

    void writeLocked(std::span<const float> x, std::optional<double> atTime);
    void deliver();
    std::optional<Chunk> takeChunkLocked();
    void drop(std::int64_t k);
    std::int64_t makeRoom(std::int64_t k, std::int64_t capacity, std::int64_t limit);
    std::int64_t limit() const;
    void replaceConsumer(Consumer consumer, std::shared_ptr<AsyncDelivery> async);

    double sampleRate_;
    double chunkDuration_;
    double chunkSkip_;
    std::int64_t chunkSize_;
    std::int64_t skipSize_;
    AudioStreamChunkingStrategy chunkingStrategy_;
    std::int64_t writeIndex_ = 0;
    Consumer callback_;
    std::int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
    mutable std::shared_mutex queue_;
    AudioConverter converter_;
    std::shared_ptr<AsyncDelivery> async_;
};

}  // namespace murmeltide
