/*
 * Carries captured audio to a live transcription session without making the capture thread wait.
 * The producer writes samples to one ring and a chunk describing them to another; a feeding thread
 * wakes on a timer, walks the chunks in order and passes audio or silence to the session. Each
 * side stores only its own chunk counter, with release and acquire ordering to publish the data.
 * Both closures from sessionFeeds hold the same feeder.
 */
#include "shared/LiveSessions.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/AudioRing.h"
#include "shared/AudioBuffer.h"
#include "shared/TranscriptionService.h"

namespace tessarine {

namespace {

// Frames of one append; longer runs go in pieces.
constexpr uint32_t appendFrames = 4096;

// The audio of one session, from one producer thread at a time (the capture hands a side's
// buffers over from one thread) to the session's feeding thread.
class SessionFeeder {
public:
    explicit SessionFeeder(std::shared_ptr<LiveTranscriptionSession> session)
        : session_(std::move(session)),
          samples_(48000 * 10),
          buffer_(AudioFormat::floatPlanar(48000, 1), appendFrames),
          thread_([this] { run(); }) {}

    ~SessionFeeder() {
        {
            // Set under the mutex, so the feeding thread cannot test stop_, miss the change and
            // then miss the notify too, which would cost it a full timeout.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    // Producer side: never waits, never allocates.
    void audio(const AudioBufferView& view) {
        if (!view.hasData() || !view.isFloat() || view.format.channelCount != 1 || view.frames == 0)
            return;
        // The counters only grow: the slot is the count modulo 4096, and head minus tail is the
        // number of chunks queued. With head at 4100 and tail at 4 the ring is full, and the
        // buffer is dropped.
        const size_t head = chunkHead_.load(std::memory_order_relaxed);
        if (head - chunkTail_.load(std::memory_order_acquire) == chunks_.size())
            return;
        // Written after a free chunk slot is certain and before the chunk is published. Samples
        // left without a chunk would be read as the start of the next one.
        if (!samples_.write(static_cast<const float*>(view.planes[0]), view.frames))
            return;
        chunks_[head % chunks_.size()] = {false, view.frames, view.format.sampleRate, view.format};
        chunkHead_.store(head + 1, std::memory_order_release);
    }
    // A silence takes a chunk but no samples, so it can still be queued while the samples ring is
    // full.
    void silence(uint32_t frames, const AudioFormat& format) {
        if (frames == 0)
            return;
        const size_t head = chunkHead_.load(std::memory_order_relaxed);
        if (head - chunkTail_.load(std::memory_order_acquire) == chunks_.size())
            return;
        chunks_[head % chunks_.size()] = {true, frames, format.sampleRate, format};
        chunkHead_.store(head + 1, std::memory_order_release);
    }

private:
    struct Chunk {
        bool isSilence = false;
        uint32_t frames = 0;
        double rate = 0;
        AudioFormat format;  // of a silence
    };

    void run() {
        for (;;) {
            bool stopping;
            {
                std::unique_lock lock(mutex_);
                // The producer never notifies, so queued audio waits for the timeout; the notify
                // serves stopping alone.
                wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_; });
                // Read before draining, so the pass that follows a stop still appends what was
                // queued.
                stopping = stop_;
            }
            drain();
            if (stopping)
                return;
        }
    }

    void drain() {
        size_t tail = chunkTail_.load(std::memory_order_relaxed);
        const size_t head = chunkHead_.load(std::memory_order_acquire);
        for (; tail != head; ++tail) {
            const Chunk chunk = chunks_[tail % chunks_.size()];
            if (chunk.isSilence) {
                session_->appendSilence(chunk.frames, chunk.format);
                continue;
            }
            if (buffer_.format().sampleRate != chunk.rate) {
                buffer_ = AudioPCMBuffer(AudioFormat::floatPlanar(chunk.rate, 1), appendFrames);
            }
            for (uint32_t done = 0; done < chunk.frames;) {
                // A chunk of 10000 frames goes out as 4096, 4096 and 1808. A piece may wrap round
                // the end of the ring: with 1000 samples left in the first span, the other 3096
                // come from the second.
                const uint32_t n = std::min(appendFrames, chunk.frames - done);
                const AudioRing::Spans spans = samples_.readable();
                const size_t first = std::min<size_t>(n, spans.firstCount);
                std::memcpy(buffer_.floatChannelData(0), spans.first, first * sizeof(float));
                std::memcpy(buffer_.floatChannelData(0) + first, spans.second,
                            (n - first) * sizeof(float));
                samples_.consume(n);
                buffer_.setFrameLength(n);
                session_->append(buffer_);
                done += n;
            }
        }
        chunkTail_.store(tail, std::memory_order_release);
    }

    const std::shared_ptr<LiveTranscriptionSession> session_;
    AudioRing samples_;
    // A buffer's frames and rate (or a silence), in the order they came; the samples ring holds
    // the frames of the audio chunks in the same order.
    std::array<Chunk, 4096> chunks_{};
    std::atomic<size_t> chunkHead_{0};
    std::atomic<size_t> chunkTail_{0};
    AudioPCMBuffer buffer_;  // the feeding thread's
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    // Declared last: members are initialised in declaration order, and the thread uses the ones
    // above as soon as it starts.
    std::thread thread_;
};

}  // namespace

SessionFeeds sessionFeeds(const std::shared_ptr<LiveTranscriptionSession>& session) {
    if (!session)
        return {};
    auto feeder = std::make_shared<SessionFeeder>(session);
    return {
        [feeder](const AudioBufferView& view) { feeder->audio(view); },
        [feeder](uint32_t frames, const AudioFormat& format) { feeder->silence(frames, format); }};
}

void cancelLiveSession(LiveTranscriptionSession& session) {
    session.cancel();
}

namespace LiveSessionFactories {
OnDevice& onDevice() {
    // Starts empty; assigning through the returned reference sets the factory for later callers.
    static OnDevice factory;
    return factory;
}
}  // namespace LiveSessionFactories

}  // namespace tessarine
