#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "recording/RecordingHandoff.h"

namespace tessarine {

// What the pipeline and its triggers read and change of the recording they follow: whether one
// starts, runs or is being processed, the live page the user types into while it runs, the app
// found in a call, and the status line. The application hands them one of these over its shared
// state. Main thread only.
class PipelineHost {
public:
    virtual ~PipelineHost() = default;

    // The background work (queued uploads, recovery, mixing kept tracks) gives way to these.
    virtual bool isRecording() const = 0;
    virtual bool isStartingRecording() const = 0;
    virtual bool isProcessingMeeting() const = 0;
    // A practice call is being recorded: its recording is the practice screen's, not a meeting.
    virtual bool isRoleplayActive() const = 0;
    // The stopped recording's processing is over: saved, failed or a practice call.
    virtual void endProcessing() = 0;
    virtual std::optional<QDateTime> recordingStartTime() const = 0;
    // Stops the running recording with the notes typed so far; returns when its processing has
    // been handed on.
    virtual QCoro::Task<> stopRecording() = 0;
    // The last start's failure has been told (in the prompt that explains it).
    virtual void clearRecordingStartError() = 0;
    // The application found using the microphone when a prompt offered a recording.
    virtual std::optional<QString> detectedApp() const = 0;
    virtual void setDetectedApp(const QString& name) = 0;

    // The live page of the recording now; a new recording gets a new one.
    virtual QUuid pageToken() const = 0;
    virtual RecordingHandoff makeHandoff() const = 0;
    virtual void clearLiveMeetingTitle() = 0;
    virtual void clearMeetingNotes() = 0;

    virtual QString statusMessage() const = 0;
    virtual void setStatusMessage(const QString& text) = 0;
};

}  // namespace tessarine
