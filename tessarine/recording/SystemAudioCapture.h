#pragma once

#include <QString>

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/Error.h"
#include "platform/AudioBufferView.h"
#include "recording/TrackFileWriter.h"

namespace tessarine {

class SerialQueue;
class TrackFileWriter;
namespace pulse {
class Connection;
class RecordStream;
}  // namespace pulse

// A failure of the system-audio capture itself (domain "Tessarine.SystemAudio", code -1).
// Failures of the file are passed on as they come.
class SystemAudioError : public Error {
public:
    explicit SystemAudioError(QString description) : Error(std::move(description)) {}
    static QString domain() { return QStringLiteral("Tessarine.SystemAudio"); }
    int code() const { return -1; }
};

// Records what the computer plays (the other side of a call) into a WAV file and hands every
// captured buffer to a callback: a record stream from the monitor of the default output, moved
// to the new output's monitor whenever the default output changes. Start, stop and restart run
// one at a time on the capture's own queue; callers never block on them.
class SystemAudioCapture : public std::enable_shared_from_this<SystemAudioCapture> {
public:
    // On the capture's audio thread; must return quickly.
    using BufferHandler = std::function<void(const AudioBufferView&)>;
    // Told of a write problem ("the buffer is lost for the file"): the first of each kind, then
    // rate-limited; lost frames once. On the writer's thread.
    using ProblemHandler = std::function<void(const TrackFileWriter::Problem& problem)>;

    SystemAudioCapture();
    ~SystemAudioCapture();

    // Opens the file and starts capturing into it. Throws SystemAudioError or the file's error.
    QCoro::Task<> startCapture(QString path, BufferHandler onAudioBuffer,
                               ProblemHandler onProblem = {});
    // Stops, closes the file with its exact sizes and forgets the callback. Never throws; safe
    // on a capture that never started and twice.
    QCoro::Task<> stopCapture();
    // Rebuilds the stream on the current default output's monitor, into the same open file with
    // the same callback; nothing when no file is open. Throws SystemAudioError.
    QCoro::Task<> restartCapture();

    // The format of the file, once started.
    std::optional<AudioFormat> format() const;
    // The monitor source recorded now (for tests and diagnostics).
    QString sourceName() const;

private:
    struct Shared;
    void startOnQueue(const std::optional<QString>& path);
    void stopOnQueue();
    void followDefaultOutput();

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace tessarine
