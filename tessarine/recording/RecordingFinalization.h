#pragma once

// The second half of a stop, after the capture has ended: the recorded tracks looked for, the mix
// started in the background, the transcript made, then the microphone-only file and the hand-off
// of the finished recording (or a clear failure when nothing was captured). It runs only on the
// values the stop took from the recorder, so a new recording may already run.

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "recording/InterruptedRecordings.h"
#include "recording/MeetingProcessingRecovery.h"
#include "recording/RecordingHandoff.h"
#include "recording/RecordingTranscription.h"
#include "shared/CalendarContext.h"
#include "shared/Summarizer.h"

namespace tessarine {

// The engines a finished recording needs; the application's processing configuration sets them.
struct RecordingEngines {
    // The whole-file transcriber of a processing mode.
    FileTranscriberFactory makeFileTranscriber;
    std::function<bool()> usesParakeet = [] { return LocalAISettings::usesParakeet(); };
    // The on-device transcriber's count of words it left out in muted ranges.
    std::function<QCoro::Task<int>()> lastMutedWordCount;

    // Cloud: the hosted backend's transcriber; private mode has none until the on-device one is
    // downloaded.
    static RecordingEngines hosted();
};

// Everything the stop took from the recorder's fields.
struct StoppedRecording {
    std::optional<QString> markerPath;
    std::optional<InterruptedRecordings::Marker> marker;  // what markerPath holds
    RecordingHandoff handoff;
    double duration = 0;
    bool usedLiveKitMicCapture = false;
    std::optional<QString> micPath;
    std::optional<QString> systemPath;
    std::optional<CalendarContext> calendarContext;
    QString source = QStringLiteral("unknown");  // "mic_activated", "manual", "calendar_prompt"
    AIProcessingMode processingMode = AIProcessingMode::Cloud;
    bool usesParakeet = false;
    std::shared_ptr<LiveTranscriptionSession> micLiveSession;
    std::shared_ptr<LiveTranscriptionSession> systemLiveSession;
    double systemOffsetSeconds = 0;
};

// What a finished recording hands to the meeting pipeline.
struct FinishedRecording {
    QString title;
    QString transcript;
    QList<TranscriptSegment> segments;
    double duration = 0;
    std::optional<QString> audioFile;    // the mix, when saved
    std::optional<QString> micOnlyFile;  // when saved
    QString summary;                     // always empty: the pipeline summarises
    std::optional<CalendarContext> calendarContext;
    std::optional<MeetingProcessingRecovery> processingNote;
    AIProcessingMode processingMode = AIProcessingMode::Cloud;
    RecordingHandoff handoff;
};

// The recorder's callbacks the finalization uses; an absent one is skipped. `cleanup` is run
// by the receiver of onMeetingReady, on the main thread, once it has saved or queued the
// meeting: it deletes the raw tracks (only when the mix was saved and no note was made) and
// removes the in-progress marker.
struct FinalizationCallbacks {
    std::function<void(const QString&)> onStatus;
    std::function<void(const QString&)> onRecordingSaved;
    std::function<void(const QString&, const QString&)> onTranscriptionReady;
    std::function<void(FinishedRecording, std::function<void()> cleanup)> onMeetingReady;
    std::function<void(const QString&)> onMeetingProcessingFailed;
    std::function<void(const QString&)> setFinalRecording;  // the recorder's finalRecordingURL
};

namespace RecordingFinalization {

// Stamps of the output files; the recorder's makeRecordingTimestamp by default.
using Timestamp = std::function<QString(const QDateTime& now, const QString& folder)>;
// The time of the output files' stamps and of the dated title; the current time by default.
using Clock = std::function<QDateTime()>;

QCoro::Task<> finalize(StoppedRecording stopped, FinalizationCallbacks callbacks,
                       RecordingEngines engines, Timestamp timestamp = {}, Clock clock = {});

// The diagnostics sent with a missing microphone track or a failed mix.
QVariantMap diagnostics(const StoppedRecording& stopped, const std::optional<QString>& micFile,
                        const std::optional<QString>& systemFile, const QString& outputFile,
                        double limit);

}  // namespace RecordingFinalization

}  // namespace tessarine
