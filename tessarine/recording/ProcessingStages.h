#pragma once

// The named time limits of the stages that turn a stopped recording into a meeting. Every long
// stage (the mix, the microphone-only file, a file transcription, the finish of a live session,
// the title) runs through AsyncTimeout::run under one of these names, so a stage that hangs
// fails with "<stage> timed out after <n> seconds." and the meeting still reaches the user.
// Blocking audio work runs on the worker pool and checks the stage's token at every block.

#include <QCoroFuture>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "foundation/AsyncTimeout.h"
#include "foundation/Cancellation.h"

namespace tessarine {

// The pipeline's time-out is the shell's: one box, one error, the same text.
using RecordingProcessingTimeoutError = AsyncTimeoutError;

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

// Runs `work(token)` on the shared worker pool and awaits its result (or its exception,
// rethrown here) on the calling thread. The work checks the token at its own pace (every audio
// block), so a stage whose limit passed stops within one block.
template <typename F>
auto onWorker(CancellationToken token, F work)
    -> QCoro::Task<std::invoke_result_t<F&, const CancellationToken&>> {
    using T = std::invoke_result_t<F&, const CancellationToken&>;
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    token.throwIfCancelled();
    // Exceptions are carried by hand: the pool would wrap foreign ones in QUnhandledException.
    auto future = QtConcurrent::run(
        [token, work = std::move(work)]() mutable -> std::pair<std::optional<Value>, std::exception_ptr> {
            try {
                if constexpr (std::is_void_v<T>) {
                    work(token);
                    return {true, nullptr};
                } else {
                    return {work(token), nullptr};
                }
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        });
    auto [value, error] = co_await future;
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

// A stage: `operation(token)` (a QCoro::Task) under the named limit.
template <typename Op>
auto run(double seconds, QString stage, Op operation, CancellationToken caller = {}) {
    return AsyncTimeout::run(seconds, std::move(stage), std::move(operation), std::move(caller));
}

}  // namespace ProcessingStages

}  // namespace tessarine
