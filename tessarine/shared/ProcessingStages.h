#pragma once

// The named time limits of the stages that turn a stopped recording into a meeting. Every long
// stage (the mix, the microphone-only file, a file transcription, the finish of a live session,
// the title) runs through ProcessingStages::run under one of these names, so a stage that hangs
// fails with "<stage> timed out after <n> seconds." and the meeting still reaches the user.
// Blocking audio work runs on the worker pool and checks the stage's token at every block.

#include <QString>

#include <utility>

#include "foundation/AsyncTimeout.h"
#include "foundation/Cancellation.h"
#include "foundation/OnWorker.h"

namespace tessarine {

// The pipeline's own time-out error, in the same words as the shell's: "<stage> timed out after
// <n> seconds.". It is not an AsyncTimeoutError: a caller that catches the shell's time-outs
// does not take a stage's for one.
class RecordingProcessingTimeoutError : public timeout::StageTimeoutError {
public:
    using StageTimeoutError::StageTimeoutError;
};

// The box of one stage run, shared by the caller, the stage and its timer.
template <typename T>
class RecordingTimeoutBox final : public timeout::TimeoutBox<T> {};

namespace ProcessingStages {

inline const QString audioFinalization = QStringLiteral("Audio finalization");
inline const QString micOnlyFinalization = QStringLiteral("Mic-only finalization");
inline const QString titleGeneration = QStringLiteral("Title generation");
inline const QString micFileTranscription = QStringLiteral("Mic file transcription");
inline const QString systemFileTranscription = QStringLiteral("System file transcription");
inline const QString fileTranscription = QStringLiteral("File transcription");
inline const QString micLiveTranscription = QStringLiteral("Mic live transcription");
inline const QString systemLiveTranscription = QStringLiteral("System live transcription");
inline const QString recoveredAudioFinalization = QStringLiteral("Recovered audio finalization");
inline const QString recoveredMicOnlyFinalization =
    QStringLiteral("Recovered mic-only finalization");

// Mixes and transcodes: a quarter of the recording, at least 30 s and at most 180 s.
double finalizationLimit(double durationSeconds);
// File transcriptions: 1.25 times the recording, at least 120 s and at most 600 s.
double fileTranscriptionLimit(double durationSeconds);
// The title: 120 s in private mode, else 20 s.
double titleLimit(bool privateMode);
// Finishing one live session.
inline constexpr double liveFinishLimit = 45;

// Blocking audio work on the shared worker pool (foundation/OnWorker.h).
using ::tessarine::onWorker;

// A stage: `operation(token)` (a QCoro::Task) under the named limit, in a RecordingTimeoutBox.
// Throws the operation's own error, RecordingProcessingTimeoutError, or CancelledError.
template <typename Op>
auto run(double seconds, QString stage, Op operation, CancellationToken caller = {}) {
    return timeout::runUnderLimit<RecordingTimeoutBox, RecordingProcessingTimeoutError>(
        seconds, std::move(stage), std::move(operation), std::move(caller));
}

}  // namespace ProcessingStages

}  // namespace tessarine
