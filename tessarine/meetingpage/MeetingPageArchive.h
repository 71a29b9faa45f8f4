#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "meetings/MeetingEdit.h"
#include "shared/Meeting.h"
#include "shared/MeetingAnalysis.h"
#include "shared/Person.h"

namespace tessarine {

// What the meeting page reads and runs of the meeting archive: the meeting and its whole record,
// its chapter-analysis document, the flags and errors of the passes the page starts, the one save
// path of its edits, and the passes themselves. The application hands one over the archive it
// keeps.
class MeetingPageArchive : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The meeting as the list holds it now; none when it is not listed.
    virtual std::optional<Meeting> meeting(const QUuid& id) const = 0;
    // A meeting listed without its transcript and analyses (kept only on this computer), and its
    // whole record read off the main thread.
    virtual bool isListedWithoutBulk(const QUuid& meetingId) const = 0;
    virtual QCoro::Task<std::optional<Meeting>> wholeMeeting(QUuid meetingId) = 0;
    virtual bool shouldLoadAnalysisDocument(const Meeting& meeting) const = 0;
    virtual QCoro::Task<> fetchAnalysisDocument(QUuid meetingId) = 0;

    // Which meetings take the chaptered page, and why one cannot be coached.
    virtual bool isChapteredPageEnabled() const = 0;
    virtual bool usesChapteredPage(const Meeting& meeting) const = 0;
    virtual std::optional<MeetingAnalysis::Unanalyzable> unanalyzableReason(
        const Meeting& meeting) const = 0;
    virtual const QSet<QUuid>& keptUnanalyzable() const = 0;
    virtual void keepUnanalyzable(const QUuid& meetingId) = 0;

    virtual const QHash<QUuid, QString>& streamingSummaries() const = 0;
    virtual bool isChapterAnalysisStale(const Meeting& meeting, const QDateTime& now) const = 0;
    virtual const QHash<QUuid, QString>& chapterError() const = 0;
    virtual const QSet<QUuid>& practiceInFlight() const = 0;
    virtual const QHash<QUuid, QString>& practiceError() const = 0;
    virtual const QSet<QUuid>& voiceInFlight() const = 0;
    virtual QString errorMessageText() const = 0;

    // The work of a meeting coming on screen.
    virtual void clearTransientAnalysisFailure(const QUuid& meetingId) = 0;
    virtual void startVoiceMoments(const QUuid& meetingId) = 0;
    virtual QCoro::Task<> resumeChapterAnalysisPoll(QUuid meetingId) = 0;

    // Edits, deletion and the passes the page and its sections start.
    virtual QCoro::Task<bool> updateMeetingFields(QUuid meetingId, MeetingEdit edit) = 0;
    virtual QCoro::Task<> deleteMeeting(Meeting meeting) = 0;
    virtual void setProcessingNote(const std::optional<QString>& note, const QUuid& meetingId) = 0;
    virtual QCoro::Task<> startChapterAnalysis(Meeting meeting) = 0;
    virtual QCoro::Task<> startInsights(Meeting meeting, QList<DetectedPerson> people,
                                        std::optional<QJsonObject> jobContext) = 0;
    virtual QCoro::Task<> generatePracticeScenarios(Meeting meeting) = 0;
    virtual QCoro::Task<> analyzeVoiceMoments(Meeting meeting) = 0;
    virtual QCoro::Task<> startVoiceAnalysis(Meeting meeting) = 0;

signals:
    void meetingsChanged();
    void errorMessageChanged();
    void streamingSummariesChanged();
    void inFlightChanged();           // voice, chapter or practice sets
    void analysisErrorsChanged();     // chapter and practice errors
    void analysisDocumentsChanged();  // loading, failures and fetch times of documents
};

}  // namespace tessarine
