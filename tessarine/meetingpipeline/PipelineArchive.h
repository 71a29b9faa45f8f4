#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "foundation/StateFile.h"
#include "meetings/MeetingEdit.h"
#include "meetings/NewMeeting.h"
#include "shared/Meeting.h"
#include "shared/Person.h"

namespace tessarine {

// The meetings the pipeline saves and finishes, as the meeting store keeps them: the list, the
// saves and the queue of those that could not reach the backend, the summary's streaming entry
// and the summary kept when it could not be stored, the processing notes and the starts of the
// analyses. The application hands the pipeline one of these over its one store. Main thread only.
class PipelineArchive {
public:
    virtual ~PipelineArchive() = default;

    virtual QList<Meeting> meetings() const = 0;
    virtual std::optional<Meeting> meeting(const QUuid& id) const = 0;
    // The list came from the backend at the last fetch (not only from this computer).
    virtual bool lastFetchSucceeded() const = 0;

    // None when not stored; the store may have queued it on this computer instead.
    virtual QCoro::Task<std::optional<Meeting>> createMeeting(NewMeeting input) = 0;
    virtual bool lastCreateWasQueued() const = 0;
    virtual std::optional<QUuid> lastQueuedMeetingId() const = 0;
    virtual QCoro::Task<bool> updateMeeting(Meeting meeting) = 0;
    virtual QCoro::Task<bool> updateMeetingFields(QUuid meetingId, MeetingEdit edit) = 0;
    // The store's text for the last failure, and whether it could not reach the backend at all.
    virtual std::optional<QString> errorMessage() const = 0;
    virtual bool lastWriteCouldNotReach() const = 0;
    // Whether the last failed write of a meeting of this computer's archive found no room.
    virtual bool lastWriteFoundDiskFull() const = 0;

    // The meetings queued on this computer: those it managed to send, in its order.
    virtual QCoro::Task<QList<Meeting>> uploadPendingMeetings() = 0;
    virtual bool isAwaitingUpload(const QUuid& meetingId) const = 0;
    virtual bool hasMeetingsAwaitingUpload() const = 0;

    // The summary so far while it streams in; none ends the entry.
    virtual void setStreamingSummary(const QUuid& meetingId,
                                     const std::optional<QString>& text) = 0;
    virtual void appendStreamingSummary(const QUuid& meetingId, const QString& text) = 0;
    // A summary made but not stored, kept on this computer for the retry.
    virtual void keepPendingSummary(const QString& summary, const QUuid& meetingId) = 0;
    virtual std::optional<QString> pendingSummary(const QUuid& meetingId) const = 0;
    virtual void clearPendingSummary(const QUuid& meetingId) = 0;
    virtual void setProcessingNote(const std::optional<QString>& note, const QUuid& meetingId) = 0;
    // Why the file that names the meeting's kept tracks could not take its last change.
    virtual std::optional<StateFile::WriteFailure> unstoredProcessingFields(
        const QUuid& meetingId) const = 0;

    // Which analysis a meeting gets, and its starts.
    virtual bool usesChapteredPage(const Meeting& meeting) const = 0;
    virtual bool isChapteredPageEnabled() const = 0;
    virtual bool isTooShortForAnalysis(const Meeting& meeting) const = 0;
    virtual bool isChapterAnalysisStale(const Meeting& meeting, const QDateTime& now) const = 0;
    virtual bool isChapterAnalysisInFlight(const QUuid& meetingId) const = 0;
    // The chapter analysis under way runs once more when it ends.
    virtual void queueChapterRerun(const QUuid& meetingId) = 0;
    virtual QCoro::Task<> startChapterAnalysis(Meeting meeting) = 0;
    virtual QCoro::Task<> startInsights(Meeting meeting, QList<DetectedPerson> people) = 0;
};

}  // namespace tessarine
