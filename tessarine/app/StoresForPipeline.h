/*
 * Adapts two concrete objects to the interfaces the pipeline is written against, so that the
 * pipeline can work without including either class. MeetingStoreForPipeline takes the calls about
 * stored meetings, and AppStateForPipeline those about the recording session and what the page
 * shows. Neither adapter has a field besides its reference, so no result is cached here. Calls
 * returning a QCoro::Task finish later and have to be awaited for their result; the others answer
 * at once.
 */
#pragma once

// The meeting pipeline's narrow views of the meeting store and of the shared state, each over
// the one object it forwards to.

#include "meetingpipeline/PipelineArchive.h"
#include "meetingpipeline/PipelineHost.h"

namespace tessarine {

// Declarations are enough here, since the adapters only bind references; the method bodies need
// the full types.
class AppState;
class MeetingStore;

class MeetingStoreForPipeline : public PipelineArchive {
public:
    explicit MeetingStoreForPipeline(MeetingStore& store) : store_(store) {}

    QList<Meeting> meetings() const override;
    std::optional<Meeting> meeting(const QUuid& id) const override;
    bool lastFetchSucceeded() const override;
    // Task calls take their arguments by value, so a suspended call never refers to a caller's
    // variable that is gone.
    QCoro::Task<std::optional<Meeting>> createMeeting(NewMeeting input) override;
    bool lastCreateWasQueued() const override;
    std::optional<QUuid> lastQueuedMeetingId() const override;
    QCoro::Task<bool> updateMeeting(Meeting meeting) override;
    QCoro::Task<bool> updateMeetingFields(QUuid meetingId, MeetingEdit edit) override;
    std::optional<QString> errorMessage() const override;
    bool lastWriteCouldNotReach() const override;
    bool lastWriteFoundDiskFull() const override;
    QCoro::Task<QList<Meeting>> uploadPendingMeetings() override;
    bool isAwaitingUpload(const QUuid& meetingId) const override;
    bool hasMeetingsAwaitingUpload() const override;
    // No value and an empty string are different arguments here, so don't fold one into the other.
    void setStreamingSummary(const QUuid& meetingId, const std::optional<QString>& text) override;
    void appendStreamingSummary(const QUuid& meetingId, const QString& text) override;
    // Text first, id second: the reverse of the streaming calls above.
    void keepPendingSummary(const QString& summary, const QUuid& meetingId) override;
    std::optional<QString> pendingSummary(const QUuid& meetingId) const override;
    void clearPendingSummary(const QUuid& meetingId) override;
    void setProcessingNote(const std::optional<QString>& note, const QUuid& meetingId) override;
    std::optional<StateFile::WriteFailure> unstoredProcessingFields(
        const QUuid& meetingId) const override;
    bool usesChapteredPage(const Meeting& meeting) const override;
    bool isChapteredPageEnabled() const override;
    bool isTooShortForAnalysis(const Meeting& meeting) const override;
    // The caller supplies the time, so a fixed `now` can be passed in.
    bool isChapterAnalysisStale(const Meeting& meeting, const QDateTime& now) const override;
    bool isChapterAnalysisInFlight(const QUuid& meetingId) const override;
    void queueChapterRerun(const QUuid& meetingId) override;
    QCoro::Task<> startChapterAnalysis(Meeting meeting) override;
    QCoro::Task<> startInsights(Meeting meeting, QList<DetectedPerson> people) override;

private:
    // Not owned: the store must outlive this adapter and any task still running through it.
    MeetingStore& store_;
};

class AppStateForPipeline : public PipelineHost {
public:
    explicit AppStateForPipeline(AppState& state) : state_(state) {}

    bool isRecording() const override;
    bool isStartingRecording() const override;
    bool isProcessingMeeting() const override;
    bool isRoleplayActive() const override;
    void endProcessing() override;
    std::optional<QDateTime> recordingStartTime() const override;
    QCoro::Task<> stopRecording() override;
    void clearRecordingStartError() override;
    std::optional<QString> detectedApp() const override;
    void setDetectedApp(const QString& name) override;
    QUuid pageToken() const override;
    RecordingHandoff makeHandoff() const override;
    void clearLiveMeetingTitle() override;
    void clearMeetingNotes() override;
    QString statusMessage() const override;
    void setStatusMessage(const QString& text) override;

private:
    // Not owned either, and being a reference it can't be pointed at another state later.
    AppState& state_;
};

}  // namespace tessarine
