#pragma once

// Per-buffer arithmetic of the capture paths and the small objects that watch them. All of it
// runs on audio threads, one buffer at a time: no allocation, no waiting.

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/AudioBufferView.h"
#include "shared/AudioBuffer.h"
#include "shared/TranscriptionService.h"

namespace tessarine {

class SerialQueue;

// Root mean square of channel 0; 0 without frames or float data.
float channelZeroRMS(const AudioBufferView& buffer);
// The meter value shown to the user: 6 × level, clamped to 0...1.
inline float meterLevel(float level) {
    return level * 6 > 1 ? 1 : (level * 6 < 0 ? 0 : level * 6);
}
// A mono view of `buffer` whose samples are the channels' mean, written into `scratch` (which
// holds at least `buffer.frames` floats); a buffer of one channel, or one without float data,
// comes back as it is.
AudioBufferView downmixToMono(const AudioBufferView& buffer, float* scratch);

// Hands the newest level of each side from the audio threads to the level callbacks on the
// thread that owns the relay. The audio threads store numbers and, when nothing is pending yet,
// signal an event descriptor (one non-blocking write: no lock, no allocation); the owning
// thread wakes only then, so levels that come faster than it runs are coalesced and a quiet
// recording costs no wake-ups at all.
class LevelRelay : public QObject {
    Q_OBJECT
public:
    explicit LevelRelay(QObject* parent = nullptr);
    ~LevelRelay() override;
    void publishMic(float meter) { publish(0, meter); }
    void publishSystem(float meter) { publish(1, meter); }

    std::function<void(float)> deliverMic;
    std::function<void(float)> deliverSystem;

private:
    void publish(int side, float meter);
    void deliver();

    struct Side {
        std::atomic<float> value{0};
        std::atomic<bool> fresh{false};
    };
    Side sides_[2];
    std::atomic<bool> signalled_{false};
    int wakeFd_ = -1;
};

// Notices a source that delivers no buffers at all: each period without data runs the next
// fallback. Buffer handlers mark data as seen without waiting; the checks run on a queue of the
// watchdog's own.
class AudioDataWatchdog : public std::enable_shared_from_this<AudioDataWatchdog> {
public:
    // Given the index of the next fallback, answers the name of what it switched to, or none.
    using AttemptFallback = std::function<std::optional<QString>(int attempt)>;
    AudioDataWatchdog(double timeoutSeconds, AttemptFallback attemptFallback,
                      std::function<void(const QString&)> onFallback);
    ~AudioDataWatchdog();

    // Arms the next check `timeout` from now.
    void start();
    void markDataSeen() { dataSeen_.store(true, std::memory_order_relaxed); }
    // Final: no further check runs.
    void stop() { stopped_.store(true); }
    bool isStopped() const { return stopped_.load(); }
    double timeout() const { return timeout_; }

private:
    void check();

    std::atomic<bool> dataSeen_{false};
    std::atomic<bool> stopped_{false};
    int attempt_ = 0;  // only touched on the queue
    double timeout_;
    AttemptFallback attemptFallback_;
    std::function<void(const QString&)> onFallback_;
    std::unique_ptr<SerialQueue> queue_;
};

// Notices about ten seconds of digital silence from the microphone and switches the input
// device, one candidate after the other, until none is left.
class MicSilenceWatchdog {
public:
    using AttemptFallback = std::function<std::optional<QString>(int attempt)>;
    // max(100, 10 × whole(sampleRate / 1024)) buffers.
    static int thresholdFor(double sampleRate);

    MicSilenceWatchdog(int threshold, std::optional<QString> deviceName,
                       AttemptFallback attemptFallback);
    ~MicSilenceWatchdog();

    // On the tap thread, once per buffer.
    void check(const AudioBufferView& buffer);
    bool isExhausted() const { return exhausted_.load(); }
    int threshold() const { return threshold_; }
    // Waits until a fallback that runs now has finished (tests).
    void drain();

private:
    void runFallback(int attempt);

    int silentBufferCount_ = 0;
    int fallbackAttempt_ = 0;
    std::atomic<bool> exhausted_{false};
    std::atomic<bool> fallbackInProgress_{false};
    int threshold_;
    std::optional<QString> deviceName_;
    AttemptFallback attemptFallback_;
    std::unique_ptr<SerialQueue> fallbackQueue_;
};

// A hysteresis detector fed with every system-audio buffer: active while the other side's
// audio sounds and for 0.8 s after, so the microphone's live transcription can be given silence
// instead of the echo of the other side. The same hysteresis over a recorded system-audio track
// gives the spans muted when the microphone track is transcribed, so that the other side's voice
// picked up by the microphone is not transcribed a second time as the user's.
class SystemAudioGate {
public:
    // A block louder than this opens a region.
    static constexpr float activateThreshold = 0.001f;
    // Inside a region, a block louder than this still counts as sound.
    static constexpr float deactivateThreshold = 0.0006f;
    // A region closes once this long has passed since the end of its last block with sound.
    static constexpr double holdTime = 0.8;
    // A recorded file is measured in blocks of this many frames.
    static constexpr std::uint32_t fileBlockFrames = 4096;

    // The regions of a file in seconds from its start, in order and not overlapping. Each starts
    // at the beginning of its first loud block and ends at the end of its last block with sound
    // (a region still open at the end of the file ends there). A file that cannot be read gives
    // none; a read error part-way gives the regions found so far. Reads the file once, on any
    // thread.
    static QList<TimeRange> activeRanges(const QString& path);
    // The same regions with `offset` added to both bounds.
    static QList<TimeRange> shiftedRanges(const QList<TimeRange>& regions, double offset);

    // From one thread at a time (the system-audio capture's).
    void update(const AudioBufferView& buffer) { update(buffer, nowNanos()); }
    // With the clock reading given (nanoseconds of a monotonic clock).
    void update(const AudioBufferView& buffer, uint64_t nowNanos);
    bool isActive() const;

    static uint64_t nowNanos() {
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    }

private:
    // Updated by the system-audio thread alone, read by the microphone's: no lock needed.
    std::atomic<bool> isActive_{false};
    uint64_t lastActiveTime_ = 0;  // the updating thread's
};

}  // namespace tessarine
