#pragma once

// What the recorder's tests and the capture benchmark reach inside the manager: ending a running
// capture the way the stop side begins it, without the processing that follows, and the fields
// a start filled in.

#include "platform/LocalAudioTrack.h"
#include "recording/CaptureBuffers.h"
#include "recording/LiveKitMicCaptureRenderer.h"
#include "recording/MicrophoneEngine.h"
#include "recording/RecordingManager.h"
#include "recording/SystemAudioCapture.h"

namespace tessarine {
// Ends a running recording the way the stop side does, without its processing.
struct RecordingManagerTestAccess {
    static QCoro::Task<> endCapture(RecordingManager& m) {
        if (m.micDataWatchdog_)
            m.micDataWatchdog_->stop();
        if (m.systemDataWatchdog_)
            m.systemDataWatchdog_->stop();
        retireAudioEngine(m.audioEngine_);
        m.audioEngine_.reset();
        if (m.liveKitMicRenderer_) {
            m.liveKitMicRenderer_->finish();
            m.liveKitMicTrack_->removeAudioRenderer(m.liveKitMicRenderer_);
        }
        if (m.systemCapture_)
            co_await m.systemCapture_->stopCapture();
        m.systemCapture_.reset();
        m.isRecording_ = false;
    }
    static QString micFile(RecordingManager& m) { return m.micFileURL_.value_or(QString()); }
    static QString systemFile(RecordingManager& m) { return m.systemFileURL_.value_or(QString()); }
    static std::optional<QString> markerFile(RecordingManager& m) {
        return m.interruptedRecordingMarkerURL_;
    }
    static const std::optional<InterruptedRecordings::Marker>& marker(RecordingManager& m) {
        return m.interruptedRecordingMarker_;
    }
    static QCoro::Task<std::optional<CalendarContext>> resolve(RecordingManager& m) {
        return m.resolveCalendarContext();
    }
    static std::pair<LiveTranscriptionSession*, LiveTranscriptionSession*> liveSessions(
        RecordingManager& m) {
        return {m.micLiveTranscription_.get(), m.systemLiveTranscription_.get()};
    }
};
}  // namespace tessarine
