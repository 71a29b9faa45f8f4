#pragma once

// The transcription step of a stopped recording: the live sessions' transcripts when they are
// complete, else the recorded files transcribed (each side under its time limit, the other
// side's sound muted on the microphone), merged into one transcript of "Me" and "Them" on the
// microphone's timeline. A side whose transcription failed is a partial failure; a side without
// a recording has nothing to give.

#include <QCoroTask>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/LocalAISettings.h"
#include "shared/TranscriptSegment.h"
#include "shared/TranscriptionService.h"

namespace tessarine {

// What the transcription step gives the finalization.
struct RecordingTranscription {
    QString text;
    QList<TranscriptSegment> segments;
    // One side failed while the other gave its transcript.
    std::exception_ptr partialFailure;
};

// The whole-file transcriber for a processing mode; throws FileTranscriptionError when the mode
// has none (private mode without the on-device model).
using FileTranscriberFactory =
    std::function<std::shared_ptr<TranscriptionService>(AIProcessingMode)>;

// What the step needs of the application: engines, settings and where status texts go.
struct TranscriptionEnvironment {
    FileTranscriberFactory makeFileTranscriber;
    std::function<void(const QString&)> onStatus;
    // The on-device model is chosen now (the engine named in the analytics of the live road).
    std::function<bool()> usesParakeet = [] { return LocalAISettings::usesParakeet(); };
    // The on-device transcriber's count of words left out in muted ranges; absent: 0.
    std::function<QCoro::Task<int>()> lastMutedWordCount;
    // Seconds each live session has to finish.
    double liveFinishLimit = 45;
};

// One side of the stop: what was recorded and transcribed live.
struct RecordingSides {
    std::optional<QString> micPath;     // only when its file existed at the stop
    std::optional<QString> systemPath;  // the same
    std::shared_ptr<LiveTranscriptionSession> micLiveSession;
    std::shared_ptr<LiveTranscriptionSession> systemLiveSession;
    double systemOffsetSeconds = 0;
    double duration = 0;
    bool micBleedGated = true;  // false for a practice call's microphone
    bool usesParakeet = false;
    AIProcessingMode processingMode = AIProcessingMode::Cloud;
};

// The outcome of finishing one live session: its output, or why there is none.
struct LiveSessionOutcome {
    std::optional<LiveTranscriptionOutput> output;
    std::exception_ptr error;
};

namespace RecordingTranscriptionStep {

inline const QString partialUploadText =
    QStringLiteral("Part of the live transcript could not be uploaded.");

// Finishes a session under its 45-s limit; a failure, a time-out or a transcript with holes is
// reported and the session cancelled. No session: an empty outcome.
QCoro::Task<LiveSessionOutcome> finishLiveSession(std::shared_ptr<LiveTranscriptionSession> session,
                                                  QString stage, double limit = 45);

// Ends both live sessions (finished or cancelled); the caller must not use them afterwards.
// Throws when no transcript could be made at all.
QCoro::Task<RecordingTranscription> transcribeRecording(RecordingSides sides,
                                                        TranscriptionEnvironment environment);

}  // namespace RecordingTranscriptionStep

}  // namespace tessarine
