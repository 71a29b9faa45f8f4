/*
 * Measures capture buffers and acts on what it finds: levels for the meters, a switch of input
 * when sound stays away, and a flag for audible system sound. The audio threads do the arithmetic
 * and leave their results in atomics. Slower work happens elsewhere: the relay's levels are handed
 * out by the event loop of its owner, and the watchdogs run their fallbacks on serial queues.
 */
#include "recording/CaptureBuffers.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>

#include "platform/CrashReporter.h"
#include "recording/SerialQueue.h"

namespace tessarine {

float channelZeroRMS(const AudioBufferView& buffer) {
    if (!buffer.hasData() || !buffer.isFloat() || buffer.frames == 0)
        return 0;
    double sum = 0;
    const float* s = static_cast<const float*>(buffer.planes[0]);
    // Interleaved stereo keeps channel 0 at 0, 2, 4 and so on, hence a step of 2; planar data has
    // a plane per channel and a step of 1.
    const uint32_t step = buffer.format.interleaved ? buffer.format.channelCount : 1;
    for (uint32_t f = 0; f < buffer.frames; ++f, s += step)
        sum += double(*s) * *s;
    return float(std::sqrt(sum / buffer.frames));
}

AudioBufferView downmixToMono(const AudioBufferView& buffer, float* scratch) {
    if (buffer.format.channelCount <= 1 || !buffer.hasData() || !buffer.isFloat() ||
        buffer.frames == 0) {
        return buffer;
    }
    const uint32_t channels = buffer.format.channelCount;
    const float scale = 1.0f / float(channels);
    if (buffer.format.interleaved) {
        const float* s = static_cast<const float*>(buffer.planes[0]);
        for (uint32_t f = 0; f < buffer.frames; ++f) {
            float sum = 0;
            for (uint32_t c = 0; c < channels; ++c)
                sum += *s++;
            scratch[f] = sum * scale;
        }
    } else {
        for (uint32_t f = 0; f < buffer.frames; ++f) {
            float sum = 0;
            for (uint32_t c = 0; c < channels; ++c)
                sum += static_cast<const float*>(buffer.planes[c])[f];
            scratch[f] = sum * scale;
        }
    }
    // The view points into scratch, so it holds only until scratch is written again or freed.
    AudioBufferView mono;
    mono.format = AudioFormat::floatPlanar(buffer.format.sampleRate, 1);
    mono.frames = buffer.frames;
    mono.planes[0] = scratch;
    return mono;
}

// ---------------------------------------------------------------------------------------------

LevelRelay::LevelRelay(QObject* parent)
    : QObject(parent), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wakeFd_ < 0)
        return;  // no levels then: the meters stay still, the recording goes on
    auto* notifier = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &LevelRelay::deliver);
}

LevelRelay::~LevelRelay() {
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void LevelRelay::publish(int side, float meter) {
    sides_[side].value.store(meter, std::memory_order_relaxed);
    // The release store comes after the value, so a reader that takes the flag also sees that
    // value or a newer one.
    sides_[side].fresh.store(true, std::memory_order_release);
    if (wakeFd_ >= 0 && !signalled_.exchange(true, std::memory_order_acq_rel)) {
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
}

void LevelRelay::deliver() {
    // Cleared before the levels are read: a level published from here on signals again.
    signalled_.store(false, std::memory_order_release);
    uint64_t count;
    (void)!::read(wakeFd_, &count, sizeof count);
    for (int side = 0; side < 2; ++side) {
        if (!sides_[side].fresh.exchange(false, std::memory_order_acq_rel))
            continue;
        const float value = sides_[side].value.load(std::memory_order_relaxed);
        const auto& callback = side == 0 ? deliverMic : deliverSystem;
        if (callback)
            callback(value);
    }
}

// ---------------------------------------------------------------------------------------------

AudioDataWatchdog::AudioDataWatchdog(double timeoutSeconds, AttemptFallback attemptFallback,
                                     std::function<void(const QString&)> onFallback)
    : timeout_(timeoutSeconds),
      attemptFallback_(std::move(attemptFallback)),
      onFallback_(std::move(onFallback)),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("Tessarine.AudioDataWatchdog"))) {}

AudioDataWatchdog::~AudioDataWatchdog() = default;

void AudioDataWatchdog::start() {
    dataSeen_.store(false);
    // A weak reference, so a waiting check does not keep the watchdog alive. The object must be
    // owned by a shared_ptr: without one the reference is empty and no check runs.
    std::weak_ptr<AudioDataWatchdog> weak = weak_from_this();
    queue_->dispatchAfter(std::chrono::microseconds(qint64(timeout_ * 1e6)), [weak] {
        if (auto self = weak.lock())
            self->check();
    });
}

void AudioDataWatchdog::check() {
    if (stopped_.load())
        return;
    if (dataSeen_.load()) {
        // Data came, so a later gap begins again with fallback 0.
        attempt_ = 0;
    } else {
        // The index grows with each period without data, even when nothing was switched to, so the
        // callback must expect numbers beyond its last candidate.
        const int n = attempt_++;
        if (attemptFallback_) {
            if (const std::optional<QString> name = attemptFallback_(n); name && onFallback_)
                onFallback_(*name);
        }
    }
    // The next period starts only after the fallback has returned, and clears data marks made
    // while it ran.
    start();
}

// ---------------------------------------------------------------------------------------------

int MicSilenceWatchdog::thresholdFor(double sampleRate) {
    // At 48000 Hz 46 buffers of 1024 frames make a second, so the threshold is 460, about 9.8
    // seconds; at 8000 Hz 7 a second give 70, raised to 100.
    const int perSecond = sampleRate > 0 ? int(sampleRate / 1024) : 0;
    return std::max(100, 10 * perSecond);
}

MicSilenceWatchdog::MicSilenceWatchdog(int threshold, std::optional<QString> deviceName,
                                       AttemptFallback attemptFallback)
    : threshold_(threshold),
      deviceName_(std::move(deviceName)),
      attemptFallback_(std::move(attemptFallback)),
      fallbackQueue_(
          std::make_unique<SerialQueue>(QStringLiteral("Tessarine.MicSilenceWatchdog"))) {}

MicSilenceWatchdog::~MicSilenceWatchdog() = default;

void MicSilenceWatchdog::check(const AudioBufferView& buffer) {
    if (exhausted_.load(std::memory_order_relaxed) ||
        fallbackInProgress_.load(std::memory_order_acquire))
        return;
    if (buffer.hasData() && buffer.isFloat() && buffer.frames > 0) {
        float peak = 0;
        const float* s = static_cast<const float*>(buffer.planes[0]);
        const uint32_t step = buffer.format.interleaved ? buffer.format.channelCount : 1;
        for (uint32_t f = 0; f < buffer.frames; ++f, s += step)
            peak = std::max(peak, std::fabs(*s));
        // Only unbroken silence counts: one buffer whose channel 0 reaches 0.0001 starts the count
        // over. A buffer without float data or frames never gets here and counts as silent.
        if (peak >= 0.0001f) {
            silentBufferCount_ = 0;
            return;
        }
    }
    if (++silentBufferCount_ < threshold_)
        return;
    silentBufferCount_ = 0;
    // Not reset by sound, unlike the data watchdog's index: each candidate is offered once.
    const int n = fallbackAttempt_++;
    // Set before the task is queued, so that the tap thread cannot count towards a second fallback
    // while this one waits or runs.
    fallbackInProgress_.store(true, std::memory_order_release);
    // Once per ten silent seconds at most: the queue's allocation is no per-buffer cost.
    fallbackQueue_->dispatch([this, n] { runFallback(n); });
}

void MicSilenceWatchdog::runFallback(int attempt) {
    const QString device = deviceName_.value_or(QStringLiteral("unknown"));
    std::optional<QString> name;
    if (attemptFallback_)
        name = attemptFallback_(attempt);
    if (name) {
        CrashReporter::captureMessage(
            QStringLiteral("Mic silent ~10s (%1), switched to %2").arg(device, *name));
    } else {
        exhausted_.store(true);
        CrashReporter::captureMessage(
            QStringLiteral("Mic silent ~10s (%1), no fallback available").arg(device));
    }
    fallbackInProgress_.store(false, std::memory_order_release);
}

void MicSilenceWatchdog::drain() {
    fallbackQueue_->sync([] {});
}

// ---------------------------------------------------------------------------------------------

void SystemAudioGate::update(const AudioBufferView& buffer, uint64_t now) {
    const float level = bufferRMS(buffer).level;
    if (!isActive_.load(std::memory_order_relaxed)) {
        // A level of 0.0008 keeps an open gate open but does not open a closed one, so sound near
        // one threshold does not make it flicker.
        if (level > activateThreshold) {
            lastActiveTime_ = now;
            isActive_.store(true, std::memory_order_relaxed);
        }
    } else if (level > deactivateThreshold) {
        lastActiveTime_ = now;
    } else if (double(now - lastActiveTime_) / 1e9 >= holdTime) {
        // Reached only by a quiet buffer at least 0.8 s after the last sound: after sound at 10.0
        // s, quiet at 10.5 keeps the gate open and quiet at 10.8 closes it. Without buffers the
        // flag stays as it was.
        isActive_.store(false, std::memory_order_relaxed);
    }
}

bool SystemAudioGate::isActive() const {
    return isActive_.load(std::memory_order_relaxed);
}

}  // namespace tessarine

#include "moc_CaptureBuffers.cpp"
