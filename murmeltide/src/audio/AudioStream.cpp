/*
 * Collects incoming samples in a fixed-size buffer and cuts them into timed, possibly overlapping
 * chunks. A write converts its input if needed, places it under an exclusive lock on queue_, then
 * hands out ready chunks with that lock released. Chunks reach a bound consumer on the writing
 * thread or through a worker thread, or are pulled by the caller; these ways share one buffer, so
 * a chunk taken by one is gone for the others. bufferStartTime_ is the time of the buffer's first
 * sample and writeIndex_ the end of the held samples, so the two have to move together.
 */
#include "murmeltide/audio/AudioStream.hpp"

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace murmeltide {

namespace {

std::int64_t roundHalfAway(double x) {
    return static_cast<std::int64_t>(std::llround(x));
}

}  // namespace

AudioStreamError::AudioStreamError(Kind kind)
    : MurmeltideError("The operation couldn’t be completed. (Murmeltide.AudioStreamError error " +
                      std::to_string(static_cast<int>(kind)) + ".)"),
      kind_(kind) {}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip,
                         double streamStartTime, AudioStreamChunkingStrategy chunkingStrategy,
                         AudioStreamStartupStrategy startupStrategy, double sampleRate,
                         std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip.value_or(chunkDuration)),
      chunkSize_(roundHalfAway(chunkDuration * sampleRate)),
      skipSize_(roundHalfAway(chunkSkip_ * sampleRate)),
      chunkingStrategy_(chunkingStrategy),
      converter_(AudioFormat::standard(sampleRate), false) {
    // A duration below half a sample rounds to 0 samples and is refused here.
    if (!(chunkSize_ >= 1))
        throw AudioStreamError(AudioStreamError::Kind::invalidChunkDuration);
    // A skip of 0 would hand out the same samples forever, and one above the chunk size would lose
    // the samples between chunks.
    if (skipSize_ < 1 || skipSize_ > chunkSize_) {
        throw AudioStreamError(AudioStreamError::Kind::invalidChunkSkip);
    }
    const std::int64_t capacity =
        roundHalfAway(bufferCapacitySeconds.value_or(chunkSkip_ + chunkDuration_) * sampleRate);
    if (capacity < chunkSize_)
        throw AudioStreamError(AudioStreamError::Kind::bufferTooSmall);
    buffer_.assign(static_cast<std::size_t>(capacity), 0.0f);

    switch (startupStrategy) {
        // The zeros in the fresh buffer serve as the missing history. With a 1 s chunk and a 0.25
        // s skip at 16 kHz, 12000 zeros count as written, the first chunk is ready after 4000 real
        // samples, and it starts 0.75 s before the stream.
        case AudioStreamStartupStrategy::startSilent:
            writeIndex_ = chunkSize_ - skipSize_;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
            break;
        // The first chunk is one skip long and later ones grow by a skip up to full size: with the
        // same numbers 4000, 8000, 12000, then 16000 samples.
        case AudioStreamStartupStrategy::rampUpChunkSize:
            writeIndex_ = 0;
            temporaryChunkSize_ = skipSize_;
            bufferStartTime_ = streamStartTime;
            break;
        case AudioStreamStartupStrategy::waitForFullChunk:
            writeIndex_ = 0;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime;
            break;
    }
}

// How many samples stay held after an overflow: just the next chunk for useMostRecent, otherwise a
// full buffer.
std::int64_t AudioStream::limit() const {
    return chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent
               ? temporaryChunkSize_
               : static_cast<std::int64_t>(buffer_.size());
}

// Removes the k oldest samples and advances the start time to match. If k exceeds what is held,
// writeIndex_ goes negative and counts the incoming samples still to be skipped.
void AudioStream::drop(std::int64_t k) {
    if (k < writeIndex_) {
        std::memmove(buffer_.data(), buffer_.data() + k,
                     static_cast<std::size_t>(writeIndex_ - k) * sizeof(float));
    }
    writeIndex_ -= k;
    bufferStartTime_ += static_cast<double>(k) / sampleRate_;
}

// Prepares for k more samples and returns how many of the last ones to store at writeIndex_. With
// 5 held, capacity and limit 8, and k = 10, the end would be 15, so 7 are dropped, writeIndex_
// becomes -2, and the newest 8 are stored from index 0.
std::int64_t AudioStream::makeRoom(std::int64_t k, std::int64_t capacity, std::int64_t limit) {
    const std::int64_t end = writeIndex_ + k;
    if (end > capacity) {
        drop(end - limit);
        if (limit <= 0) {
            writeIndex_ = limit;
            return 0;
        }
    } else if (end <= 0) {
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ >= 0)
        return k;
    const std::int64_t m = k + writeIndex_;
    writeIndex_ = 0;
    return m;
}

// The caller holds queue_ exclusively. atTime is the time at the end of x, not at its start.
void AudioStream::writeLocked(std::span<const float> x, std::optional<double> atTime) {
    const auto n = static_cast<std::int64_t>(x.size());
    const auto capacity = static_cast<std::int64_t>(buffer_.size());
    if (atTime) {
        // Both times are rounded to whole samples, so smaller jitter gives no gap. At 16 kHz with
        // start 0, 1600 held and 1600 incoming, atTime 0.25 gives 4000 - 3200 = 800 samples of
        // silence, while 0.15 gives -800, and the last 800 held are overwritten.
        const std::int64_t gap = roundHalfAway(*atTime * sampleRate_) -
                                 (roundHalfAway(bufferStartTime_ * sampleRate_) + writeIndex_ + n);
        if (gap > 0) {
            // Capacity and limit are reduced by n so that the silence leaves room for x itself.
            const std::int64_t m = makeRoom(gap, capacity - n, limit() - n);
            if (m > 0) {
                std::fill_n(buffer_.begin() + writeIndex_, m, 0.0f);
                writeIndex_ += m;
            }
        } else if (gap < 0) {
            writeIndex_ += gap;
            if (writeIndex_ < 0) {
                // The new samples begin before the buffer does, so they replace all it holds and
                // the start time moves back to their first sample.
                bufferStartTime_ += static_cast<double>(writeIndex_) / sampleRate_;
                writeIndex_ = 0;
            }
        }
    }
    const std::int64_t m = makeRoom(n, capacity, limit());
    if (m > 0) {
        std::memcpy(buffer_.data() + writeIndex_, x.data() + (n - m),
                    static_cast<std::size_t>(m) * sizeof(float));
        writeIndex_ += m;
    }
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    // An empty write does nothing even with a time: no silence is inserted.
    if (samples.empty())
        return;
    {
        std::unique_lock lock(queue_);
        writeLocked(samples, atTime);
    }
    deliver();
}

void AudioStream::write(const AudioPCMBuffer& buffer, std::optional<double> atTime) {
    std::vector<float> samples = converter_.resampleBuffer(buffer);
    write(std::span<const float>(samples), atTime);
}

void AudioStream::write(const AudioSampleBuffer& buffer, std::optional<double> atTime) {
    std::vector<float> samples = converter_.resampleSampleBuffer(buffer);
    write(std::span<const float>(samples), atTime);
}

// Needs queue_ held exclusively. While chunks are still growing nothing is dropped, so the next
// one covers the same samples and more.
std::optional<AudioStream::Chunk> AudioStream::takeChunkLocked() {
    if (writeIndex_ < temporaryChunkSize_)
        return std::nullopt;
    Chunk c;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useMostRecent) {
        const std::int64_t start = writeIndex_ - temporaryChunkSize_;
        c.chunk.assign(buffer_.begin() + start, buffer_.begin() + writeIndex_);
        c.chunkStartTime = bufferStartTime_ + static_cast<double>(start) / sampleRate_;
        if (temporaryChunkSize_ == chunkSize_) {
            // Keeps just the overlap with the next chunk, so any older backlog is discarded along
            // with this chunk.
            drop(writeIndex_ - (chunkSize_ - skipSize_));
        } else {
            temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
        }
    } else {
        c.chunk.assign(buffer_.begin(), buffer_.begin() + temporaryChunkSize_);
        c.chunkStartTime = bufferStartTime_;
        if (temporaryChunkSize_ == chunkSize_) {
            drop(skipSize_);
        } else {
            temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
        }
    }
    return c;
}

void AudioStream::deliver() {
    for (;;) {
        // The consumer is fetched anew each round, so one that unbinds or replaces itself takes
        // effect before the next chunk.
        Consumer consumer;
        {
            std::shared_lock lock(queue_);
            consumer = callback_;
            if (!consumer || writeIndex_ < temporaryChunkSize_)
                return;
        }
        std::optional<Chunk> chunk;
        {
            std::unique_lock lock(queue_);
            chunk = takeChunkLocked();
        }
        // Another thread may have taken the chunk between the two locks.
        if (!chunk)
            return;
        // No lock is held here, so the consumer may call back into the stream without deadlocking.
        consumer(chunk->chunk, chunk->chunkStartTime);
    }
}

// One thread per binding, so chunks reach the consumer in order and nothing runs on after the
// binding (or the stream) is gone. The thread holds the state itself: when the consumer ends its
// own binding from inside a delivery, the thread cannot be joined and is left to finish alone.
struct AudioStream::AsyncDelivery {
    explicit AsyncDelivery(Consumer c) : consumer(std::move(c)) {}

    void push(Chunk chunk) {
        {
            std::lock_guard lock(mutex);
            // Chunks arriving after stop() are discarded, which bounds the work left to drain.
            if (stopping)
                return;
            chunks.push_back(std::move(chunk));
        }
        ready.notify_one();
    }

    void run() {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return stopping || !chunks.empty(); });
                // An empty queue after the wait means stopping is set, so queued chunks are
                // delivered before the thread ends.
                if (chunks.empty())
                    return;
                chunk = std::move(chunks.front());
                chunks.pop_front();
            }
            // An exception leaving the thread function would terminate the process, so it is
            // swallowed and the next chunk goes on.
            try {
                consumer(chunk.chunk, chunk.chunkStartTime);
            } catch (...) {
            }
        }
    }

    // Lets the chunks already queued run, then ends the thread.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        ready.notify_one();
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else if (thread.joinable())
            thread.join();
    }

    Consumer consumer;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Chunk> chunks;
    bool stopping = false;
    std::thread thread;
};

AudioStream::~AudioStream() {
    // Waits for queued chunks while the stream's members still exist, unless the consumer itself
    // is destroying the stream.
    if (async_)
        async_->stop();
}

void AudioStream::replaceConsumer(Consumer consumer, std::shared_ptr<AsyncDelivery> async) {
    {
        std::unique_lock lock(queue_);
        callback_ = std::move(consumer);
        // After the swap the parameter holds the previous delivery, which is stopped below.
        async_.swap(async);
    }
    // Outside the lock: the old consumer may still be calling into the stream.
    if (async)
        async->stop();
}

void AudioStream::bind(Consumer consumer) {
    replaceConsumer(std::move(consumer), nullptr);
}

void AudioStream::bindAsync(Consumer consumer) {
    auto async = std::make_shared<AsyncDelivery>(std::move(consumer));
    // The thread is stored before the consumer is published, so no chunk can reach it, and no
    // stop() can run, before the member is set.
    async->thread = std::thread([async] { async->run(); });
    replaceConsumer(
        [async](const std::vector<float>& chunk, double time) {
            async->push({chunk, time});
        },
        async);
}

void AudioStream::unbind() {
    replaceConsumer(nullptr, nullptr);
}

bool AudioStream::hasNewChunk() const {
    // The answer can be outdated once the lock is released; readChunkIfAvailable checks and takes
    // in one step.
    std::shared_lock lock(queue_);
    return writeIndex_ >= temporaryChunkSize_;
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    std::unique_lock lock(queue_);
    return takeChunkLocked();
}

}  // namespace murmeltide
