/*
 * Takes audio from a caller that must not block and writes it to disk on a thread of its own.
 * push() copies frames into the ring, run() wakes every quarter second, and drain() writes
 * whatever is readable. finish() refuses further pushes, wakes the thread for a last drain and
 * joins it. Once the thread runs, the file and the reporting state are touched by it alone and
 * need no lock; the frame counters are atomic because both sides use them.
 */
#include "recording/TrackFileWriter.h"

#include <pthread.h>
#include <chrono>

#include "platform/WavFileWriter.h"

namespace tessarine {

namespace {
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Ten seconds of audio waits in the ring before frames are lost: far more than a busy disk
// takes to answer.
size_t ringSamples(const AudioFormat& format) {
    // Samples, not frames: 48 kHz stereo gives 480000 frames, or 960000 samples.
    return size_t(format.sampleRate * 10) * format.channelCount;
}
}  // namespace

TrackFileWriter::TrackFileWriter(QString path, AudioFormat format, ProblemHandler onProblem,
                                 bool openNow, double reportIntervalSeconds)
    : path_(std::move(path)),
      format_(format),
      onProblem_(std::move(onProblem)),
      reportInterval_(reportIntervalSeconds),
      ring_(ringSamples(format)) {
    // Done before the thread starts: a throw here leaves no running thread behind, and the thread
    // finds the file already in place.
    if (openNow)
        file_ = std::make_unique<WavFileWriter>(path_, format_.sampleRate, format_.channelCount);
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "tessarine-wav");
}

TrackFileWriter::~TrackFileWriter() {
    finish();
}

bool TrackFileWriter::push(const float* interleaved, uint32_t frames) {
    if (frames == 0)
        return true;
    if (finished_.load(std::memory_order_acquire) ||
        !ring_.write(interleaved, size_t(frames) * format_.channelCount)) {
        // The whole buffer counts as lost. The audio thread only counts; the report comes from the
        // next drain on the writer thread.
        lostFrames_.fetch_add(frames, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void TrackFileWriter::noteLost(uint64_t frames) {
    lostFrames_.fetch_add(frames, std::memory_order_relaxed);
}

void TrackFileWriter::finish() {
    // The first caller shuts down and later ones just wait for the thread. The id check lets a
    // later call from a problem handler return instead of joining its own thread.
    if (finished_.exchange(true)) {
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
        return;
    }
    {
        // Set under the mutex so that the change cannot slip between the thread's check of stop_
        // and its wait, which would miss the wake-up.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TrackFileWriter::run() {
    for (;;) {
        bool stopping;
        {
            std::unique_lock lock(mutex_);
            // A quarter second per round: few, larger writes, and a killed recorder loses no
            // more than that of what was queued.
            wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; });
            stopping = stop_;
        }
        // The stop flag was read before this drain, so frames queued before the stop was seen are
        // still written.
        drain();
        if (stopping)
            break;
    }
    if (file_) {
        try {
            file_->close();
        } catch (const WavFileError& error) {
            report(Problem::Kind::Write, error.description(), error.errorNumber());
        }
        file_.reset();
    }
}

void TrackFileWriter::drain() {
    // Two spans when the queued audio wraps around the end of the ring; they are written in order.
    const AudioRing::Spans spans = ring_.readable();
    const size_t total = spans.total();
    if (total > 0) {
        if (!file_) {
            try {
                file_ = std::make_unique<WavFileWriter>(path_, format_.sampleRate,
                                                        format_.channelCount);
            } catch (const WavFileError& error) {
                // These frames are lost; the next ones try again.
                ring_.consume(total);
                lostFrames_.fetch_add(total / format_.channelCount, std::memory_order_relaxed);
                report(Problem::Kind::Open, error.description(), error.errorNumber());
            }
        }
        if (file_) {
            try {
                file_->write(spans.first, spans.firstCount);
                if (spans.secondCount)
                    file_->write(spans.second, spans.secondCount);
                writtenFrames_.fetch_add(total / format_.channelCount, std::memory_order_relaxed);
            } catch (const WavFileError& error) {
                // Counts the full batch even if its first span was written. The batch is then
                // consumed and not retried.
                lostFrames_.fetch_add(total / format_.channelCount, std::memory_order_relaxed);
                report(Problem::Kind::Write, error.description(), error.errorNumber());
            }
            // Only after the writes, because the spans point into the ring and the audio thread
            // may reuse the space once it is released.
            ring_.consume(total);
        }
    }
    if (!lostReported_ && lostFrames_.load(std::memory_order_relaxed) > 0) {
        lostReported_ = true;
        if (onProblem_) {
            onProblem_(
                {Problem::Kind::Lost,
                 QStringLiteral("%1 frames of audio could not be written").arg(lostFrames_.load()),
                 lostFrames_.load()});
        }
    }
}

void TrackFileWriter::report(Problem::Kind kind, const QString& message, int errorNumber) {
    // Open and write failures are limited separately. With a 30 s interval and a failure each
    // quarter second, the first is reported with count 1 and the next about 120 failures later,
    // its count including the silent ones.
    KindState& state = kinds_[kind == Problem::Kind::Open ? 0 : 1];
    ++state.count;
    const double now = monotonicSeconds();
    if (now - state.lastReport < reportInterval_)
        return;
    state.lastReport = now;
    if (onProblem_)
        onProblem_({kind, message, state.count, errorNumber});
}

}  // namespace tessarine
