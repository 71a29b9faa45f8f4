/*
 * Runs start, stop and restart as jobs on one serial queue and carries each job's outcome back to
 * the awaiting coroutine through a future. A start connects to the sound server, looks up the
 * default sink's monitor, creates the file writer and then opens the record stream, whose callback
 * pushes samples to the writer before handing them on. Server events queue a further job that
 * moves the running stream to a new default output. The jobs share one struct, and the stream is
 * dropped before the writer is finished, because the audio thread uses the writer without a lock.
 */
#include "recording/SystemAudioCapture.h"

#include <QCoroFuture>
#include <QFutureInterface>
#include <mutex>

#include "foundation/Log.h"
#include "platform/PulseAudio.h"
#include "recording/SerialQueue.h"
#include "recording/TrackFileWriter.h"

namespace tessarine {

namespace {
const Logger systemAudioCaptureLog{u"SystemAudioCapture"};

// Runs `work` on the queue; the returned future finishes with it (or its error).
QFuture<void> onQueue(SerialQueue& queue, std::function<void()> work) {
    // Held by both this function and the queued job, so the result outlives whichever ends first.
    auto promise = std::make_shared<QFutureInterface<void>>();
    promise->reportStarted();
    queue.dispatch([promise, work = std::move(work)] {
        try {
            work();
        } catch (const QException& error) {
            // A QException can travel through the future as it is; anything else needs the wrapper
            // that finished() later takes off.
            promise->reportException(error);
        } catch (...) {
            promise->reportException(QUnhandledException(std::current_exception()));
        }
        // Reached after success and failure alike; without it the awaiting coroutine would never
        // resume.
        promise->reportFinished();
    });
    return promise->future();
}

// Awaits the queue's work, its own error rethrown as it was thrown: the future wraps a foreign
// one in QUnhandledException, whose text says only "std::exception".
QCoro::Task<> finished(QFuture<void> future) {
    try {
        co_await future;
    } catch (const QUnhandledException& wrapped) {
        // A wrapper without an inner exception has nothing better to offer, so it is passed on
        // itself.
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
}
}  // namespace

// What the audio thread, the queue and the main thread share. The audio thread reads `writer`
// and `onAudioBuffer` without a lock: the queue changes them only while no stream runs.
struct SystemAudioCapture::Shared {
    std::shared_ptr<pulse::Connection> connection;
    std::unique_ptr<pulse::RecordStream> stream;
    std::unique_ptr<TrackFileWriter> writer;
    BufferHandler onAudioBuffer;
    ProblemHandler onProblem;
    std::optional<AudioFormat> format;
    QString defaultSink;
    mutable std::mutex nameMutex;
    QString sourceName;
    uint64_t overflowsSeen = 0;
};

SystemAudioCapture::SystemAudioCapture()
    : shared_(std::make_shared<Shared>()),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("Tessarine.SystemAudioCapture"))) {}

SystemAudioCapture::~SystemAudioCapture() {
    // The queue joins first, so nothing runs on it while the stream goes.
    queue_.reset();
    // The stream goes before the writer is finished, so the samples of its last callback still
    // reach the file.
    shared_->stream.reset();
    if (shared_->writer)
        shared_->writer->finish();
}

std::optional<AudioFormat> SystemAudioCapture::format() const {
    return shared_->format;
}

QString SystemAudioCapture::sourceName() const {
    std::lock_guard lock(shared_->nameMutex);
    return shared_->sourceName;
}

// Serves both start and restart. With a path it creates the writer and fixes the format; without
// one it keeps both and only opens a new stream, so a restarted capture continues in the same
// file.
void SystemAudioCapture::startOnQueue(const std::optional<QString>& path) {
    Shared& s = *shared_;
    // The connection survives a stop and is reused while alive. The subscription below belongs to
    // it, so a new one is made only together with a new connection.
    if (!s.connection || !s.connection->isAlive()) {
        try {
            s.connection = pulse::Connection::open(QStringLiteral("Tessarine system audio"));
        } catch (const pulse::PulseError& error) {
            throw SystemAudioError(error.description());
        }
        // The connection sits in the shared state this capture owns; a strong pointer in its
        // callback would form a cycle and keep the capture alive.
        std::weak_ptr<SystemAudioCapture> weak = weak_from_this();
        try {
            s.connection->subscribe([weak](pulse::Facility facility, uint32_t) {
                if (facility != pulse::Facility::Server)
                    return;
                if (auto self = weak.lock()) {
                    // The move is queued rather than done here, so it cannot interleave with a
                    // start, stop or restart.
                    self->queue_->dispatch([weak] {
                        if (auto capture = weak.lock())
                            capture->followDefaultOutput();
                    });
                }
            });
        } catch (const pulse::PulseError& error) {
            // Not fatal: the capture still records the output that is the default when it starts.
            systemAudioCaptureLog(
                QStringLiteral("Not following output changes: %1").arg(error.description()));
        }
    }
    QString monitor;
    try {
        const pulse::ServerInfo server = s.connection->serverInfo();
        // Remembered so that followDefaultOutput can tell a changed default from other server
        // events.
        s.defaultSink = server.defaultSinkName;
        for (const pulse::SinkInfo& sink : s.connection->sinks()) {
            if (sink.name == server.defaultSinkName)
                monitor = sink.monitorSourceName;
        }
    } catch (const pulse::PulseError& error) {
        throw SystemAudioError(error.description());
    }
    // Still empty when the server's default name matches no listed sink.
    if (monitor.isEmpty())
        throw SystemAudioError(QStringLiteral("No output device to capture."));

    if (path) {
        std::optional<pulse::SourceInfo> info;
        try {
            info = s.connection->source(monitor);
        } catch (const pulse::PulseError& error) {
            throw SystemAudioError(error.description());
        }
        if (!info)
            throw SystemAudioError(QStringLiteral("No output device to capture."));
        // A server that reports no rate or channels gets 48 kHz stereo.
        const AudioFormat format = interleavedFloatFormat(info->rate > 0 ? info->rate : 48000,
                                                          info->channels > 0 ? info->channels : 2);
        // The handler is copied into the closure, so the writer's thread does not read the shared
        // field.
        auto report = [handler = s.onProblem](const TrackFileWriter::Problem& problem) {
            if (handler)
                handler(problem);
        };
        // Created after the device lookups, so a missing output leaves no new file behind. Passing
        // true makes the file at once, and its own error leaves this method unwrapped.
        s.writer = std::make_unique<TrackFileWriter>(*path, format, report, true);
        s.format = format;
    }
    if (!s.writer)
        return;
    pulse::RecordStream::Options options;
    options.sourceName = monitor;
    options.streamName = QStringLiteral("System audio");
    // The file's format, not the monitor's: after a restart on a device with another rate the
    // server converts, and the WAV keeps one format throughout.
    options.format = s.format;
    // A raw pointer is enough because the shared state owns the stream, and a shared one would be
    // a cycle. The format must be set before the stream opens, since the callback dereferences it.
    Shared* raw = &s;
    try {
        s.stream = pulse::RecordStream::open(
            s.connection, options, [raw](const float* samples, uint32_t frames) {
                const AudioFormat& f = *raw->format;
                raw->writer->push(samples, frames);
                if (raw->onAudioBuffer) {
                    raw->onAudioBuffer(AudioBufferView::interleavedFloat(
                        samples, frames, f.sampleRate, f.channelCount));
                }
            });
    } catch (const pulse::PulseError& error) {
        throw SystemAudioError(error.description());
    }
    std::lock_guard lock(s.nameMutex);
    s.sourceName = s.stream->sourceName();
}

// Drops the stream first so that no push meets a writer being finished; finish() then writes what
// is still queued. With nothing started both steps do nothing.
void SystemAudioCapture::stopOnQueue() {
    Shared& s = *shared_;
    s.stream.reset();  // no callback runs after this
    if (s.writer) {
        s.writer->finish();
        s.writer.reset();
    }
    s.onAudioBuffer = nullptr;
}

void SystemAudioCapture::followDefaultOutput() {
    Shared& s = *shared_;
    if (!s.stream || !s.connection)
        return;
    try {
        const pulse::ServerInfo server = s.connection->serverInfo();
        if (server.defaultSinkName == s.defaultSink)
            return;
        for (const pulse::SinkInfo& sink : s.connection->sinks()) {
            if (sink.name != server.defaultSinkName)
                continue;
            // The remembered sink changes only after the move. If moveTo throws, the old name
            // stays, and the next server event tries again.
            s.stream->moveTo(sink.monitorSourceName);
            s.defaultSink = sink.name;
            std::lock_guard lock(s.nameMutex);
            s.sourceName = sink.monitorSourceName;
            systemAudioCaptureLog(QStringLiteral("Following the new output %1").arg(sink.name));
        }
    } catch (const pulse::PulseError& error) {
        systemAudioCaptureLog(
            QStringLiteral("Could not follow the new output: %1").arg(error.description()));
    }
}

QCoro::Task<> SystemAudioCapture::startCapture(QString path, BufferHandler onAudioBuffer,
                                               ProblemHandler onProblem) {
    auto self = shared_from_this();
    auto future = onQueue(*queue_, [self, path, onAudioBuffer = std::move(onAudioBuffer),
                                    onProblem = std::move(onProblem)]() mutable {
        // Stored inside the job, so the handlers change in order with the other queued work and
        // not on the caller's thread.
        self->shared_->onAudioBuffer = std::move(onAudioBuffer);
        self->shared_->onProblem = std::move(onProblem);
        self->startOnQueue(path);
    });
    co_await finished(std::move(future));
}

QCoro::Task<> SystemAudioCapture::stopCapture() {
    auto self = shared_from_this();
    auto future = onQueue(*queue_, [self] { self->stopOnQueue(); });
    co_await future;
}

QCoro::Task<> SystemAudioCapture::restartCapture() {
    auto self = shared_from_this();
    auto future = onQueue(*queue_, [self] {
        Shared& s = *self->shared_;
        if (!s.writer)
            return;
        // The old stream ends before the new one opens, so two streams never push into the writer.
        // If reopening fails, the writer stays open and another restart can continue the file.
        s.stream.reset();
        self->startOnQueue(std::nullopt);
    });
    co_await finished(std::move(future));
}

}  // namespace tessarine
