#pragma once

#include <QString>
#include <QUuid>

#include "recording/RecordingHandoff.h"

namespace tessarine {

// What the pipeline reads and changes of the recording it follows: whether one starts, runs or
// is being processed, the live page the user types into while it runs, and the status line. The
// application hands the pipeline one of these over its shared state. Main thread only.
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

    // The live page of the recording now; a new recording gets a new one.
    virtual QUuid pageToken() const = 0;
    virtual RecordingHandoff makeHandoff() const = 0;
    virtual void clearLiveMeetingTitle() = 0;
    virtual void clearMeetingNotes() = 0;

    virtual void setStatusMessage(const QString& text) = 0;
};

}  // namespace tessarine
