// The stop side of the recorder: the capture ends and every field of the running recording is
// taken over by the stop task, so the recorder can start again at once while the finalization
// works only on what it took.
#include <QPointer>

#include "foundation/LocalAISettings.h"
#include "platform/LocalAudioTrack.h"
#include "recording/CaptureBuffers.h"
#include "recording/LiveKitMicCaptureRenderer.h"
#include "recording/MicrophoneEngine.h"
#include "recording/RecordingManager.h"
#include "recording/RecordingStartAttempt.h"
#include "recording/SystemAudioCapture.h"
#include "shared/ProcessingStages.h"

namespace tessarine {

namespace {

// The recorder's callbacks as they stand when each is called; none once the recorder is gone.
FinalizationCallbacks callbacksOf(RecordingManager& manager,
                                  std::optional<QString>* finalRecording) {
    QPointer<RecordingManager> weak(&manager);
    FinalizationCallbacks cb;
    cb.onStatus = [weak](const QString& text) {
        if (weak && weak->onStatus)
            weak->onStatus(text);
    };
    cb.onRecordingSaved = [weak](const QString& path) {
        if (weak && weak->onRecordingSaved)
            weak->onRecordingSaved(path);
    };
    cb.onTranscriptionReady = [weak](const QString& text, const QString& summary) {
        if (weak && weak->onTranscriptionReady)
            weak->onTranscriptionReady(text, summary);
    };
    cb.onMeetingProcessingFailed = [weak](const QString& message) {
        if (weak && weak->onMeetingProcessingFailed)
            weak->onMeetingProcessingFailed(message);
    };
    cb.onMeetingReady = [weak](FinishedRecording f, std::function<void()> cleanup) {
        // Without a receiver the clean-up never runs: tracks and marker stay for the next scan.
        if (!weak || !weak->onMeetingReady)
            return;
        weak->onMeetingReady(f.title, f.transcript, f.segments, f.duration, f.audioFile,
                             f.micOnlyFile, f.summary, f.calendarContext, f.processingNote,
                             f.processingMode, f.handoff, std::move(cleanup));
    };
    cb.setFinalRecording = [weak, finalRecording](const QString& path) {
        if (weak)
            *finalRecording = path;
    };
    return cb;
}

}  // namespace

void RecordingManager::trackWriteFailed(const TrackFileWriter::Problem& problem,
                                        const QString& track) {
    if (!problem.diskFull())
        return;
    if (!isRecording_) {
        // Before the recording runs: the start fails with the reason instead of recording
        // nothing.
        if (currentStart_ &&
            (track == currentStart_->micPath || track == currentStart_->systemPath))
            currentStart_->diskFull = true;
        return;
    }
    // Only the running recording's own tracks: a late report from an earlier one's is old news.
    // A stop under way already keeps what the tracks hold.
    if (isStoppingRecording_ || (track != micFileURL_ && track != systemFileURL_))
        return;
    const QString message = QStringLiteral(
        "The disk of this computer is full, so the recording stopped. What was recorded until "
        "then is kept; free some space so that it can be saved as a recording.");
    addRecordingBreadcrumb(QStringLiteral("recording_stopped_disk_full"),
                           QVariantMap{{QStringLiteral("error"), problem.message}});
    sendStatus(message);
    if (onRecordingInterrupted)
        onRecordingInterrupted(message);
    // Sets isStoppingRecording_ before it first waits, so the other track's report stops nothing.
    stopRecording();
}

QCoro::Task<> RecordingManager::stopRecording(QString notes) {
    if (!isRecording_ || isStoppingRecording_)
        co_return;
    isStoppingRecording_ = true;
    QPointer<RecordingManager> self(this);

    StoppedRecording stopped;
    stopped.markerPath = interruptedRecordingMarkerURL_;
    stopped.marker = interruptedRecordingMarker_;
    interruptedRecordingMarkerURL_.reset();
    interruptedRecordingMarker_.reset();

    sendStatus(QStringLiteral("Stopping recording…"));
    // Taken now: what is typed after this moment is not part of the meeting.
    stopped.handoff = handoffProvider ? handoffProvider()
                                      : RecordingHandoff(std::nullopt, notes, QString(), {}, {});

    const QDateTime now = QDateTime::currentDateTime();
    stopped.duration =
        recordingStartTime_ ? double(recordingStartTime_->msecsTo(now)) / 1000.0 : 0.0;
    recordingStartTime_.reset();

    stopped.usedLiveKitMicCapture = isUsingLiveKitMicCapture_;
    stopped.micPath = std::exchange(micFileURL_, std::nullopt);
    stopped.systemPath = std::exchange(systemFileURL_, std::nullopt);
    stopped.calendarContext = std::exchange(calendarContext_, std::nullopt);
    if (recordingSource_)
        stopped.source = analyticsValue(*recordingSource_);
    stopped.processingMode = recordingProcessingMode_.value_or(LocalAISettings::processingMode());
    stopped.usesParakeet = recordingUsesParakeet_.value_or(LocalAISettings::usesParakeet());
    stopped.micLiveSession = std::exchange(micLiveTranscription_, nullptr);
    stopped.systemLiveSession = std::exchange(systemLiveTranscription_, nullptr);
    stopped.systemOffsetSeconds = std::exchange(systemAudioStartOffsetSeconds_, 0.0);
    recordingUsesParakeet_.reset();
    activeRecordingID_.reset();
    recordingSource_.reset();
    recordingProcessingMode_.reset();
    isUsingLiveKitMicCapture_ = false;

    // The practice call's microphone: every buffer taken is written and the file closed before
    // the tracks are looked for. The renderer's queue may be busy, so the wait runs off this
    // thread.
    auto renderer = std::exchange(liveKitMicRenderer_, nullptr);
    auto track = std::exchange(liveKitMicTrack_, nullptr);
    if (renderer && track) {
        track->removeAudioRenderer(renderer);
        co_await ProcessingStages::onWorker(
            {}, [renderer](const CancellationToken&) { renderer->finish(); });
        if (!self)
            co_return;
    }

    for (auto* watchdog : {&micDataWatchdog_, &systemDataWatchdog_}) {
        if (*watchdog)
            (*watchdog)->stop();
        watchdog->reset();
    }
    if (audioEngine_)
        retireAudioEngine(audioEngine_);
    audioEngine_.reset();
    if (auto capture = std::exchange(systemCapture_, nullptr)) {
        co_await capture->stopCapture();
        if (!self)
            co_return;
    }

    isRecording_ = false;
    if (onRecordingStateChange)
        onRecordingStateChange(false);
    isStoppingRecording_ = false;

    // From here on only the taken values are used: a new recording may already be starting.
    co_await RecordingFinalization::finalize(
        std::move(stopped), callbacksOf(*this, &finalRecordingURL_), engines, {}, clock);
}

}  // namespace tessarine
