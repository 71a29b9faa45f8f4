#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <QCoroTask>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "foundation/Cancellation.h"
#include "foundation/LocalAISettings.h"
#include "meetings/MeetingEdit.h"
#include "meetings/MeetingPayloads.h"
#include "meetings/MeetingServices.h"
#include "meetings/NewMeeting.h"
#include "meetings/ProcessingRecoveryStore.h"
#include "shared/Meeting.h"

namespace tessarine {

class BackendClient;

enum class ChapterPollOutcome { Ready, Failed, Stale };
// How a voice-moments poll ends: the voice part is final, or the document it measured against
// was replaced (and is fetched again).
enum class VoicePollOutcome { Done, DocumentReplaced };

// Waits and limits of the store's saves and polls; tests shorten them.
struct MeetingStoreTiming {
    double pollInterval = 3;
    double insightsPollDeadline = 180;
    double chapterPollDeadline = 480;
    double voicePollDeadline = 180;
    double voiceMomentsPollDeadline = 180;
    double saveTimeout = 45;
    double saveRetryPause = 3;
};

// The one store of meetings: the list every page shows (backend rows, the on-machine archive of
// private mode and the demo meetings), the bookkeeping of each meeting's background work, and
// the operations that list, save, change, delete and analyse meetings. Lives on the main thread.
//
// Results that arrive for an earlier sign-in are dropped: every operation notes the sign-in it
// started under, and `reset`, a sign-out or a new sign-in ends that sign-in (its polls stop at
// their next wait and nothing they bring back reaches the list).
class MeetingStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(int count READ count NOTIFY meetingsChanged)

public:
    static constexpr int listingRowCap = 1000;
    // A listing that decodes this many files or more shows the newest first, this many of them,
    // while it decodes the rest.
    static constexpr qsizetype listingInBatchesFrom = 240;
    static constexpr qsizetype listingFirstBatch = 60;
    static constexpr double chapterStallSeconds = 420;
    inline static const QString table = QStringLiteral("meetings");

    // `client` defaults to the application's one backend client; `services` are what the
    // application built for the store over the subsystems it joins.
    MeetingStore(BackendClient* client, MeetingStoreServices services, QObject* parent = nullptr);
    ~MeetingStore() override;

    MeetingStoreTiming timing;
    std::function<QDateTime()> clock;  // the current time (UTC); tests move it

    // Process-wide: columns of "meetings" the installed backend was found to lack.
    static const QSet<QString>& missingColumns();
    static QString availableColumns(const QStringList& columns);

    // Published state.
    const QList<Meeting>& meetings() const { return meetings_; }
    int count() const { return static_cast<int>(meetings_.size()); }
    std::optional<Meeting> meeting(const QUuid& id) const;
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    const QHash<QUuid, QString>& streamingSummaries() const { return streamingSummaries_; }
    void setStreamingSummary(const QUuid& id, const std::optional<QString>& text);
    // Appends to the meeting's streaming entry in place; an absent entry counts as empty.
    void appendStreamingSummary(const QUuid& id, const QString& text);
    const QSet<QUuid>& voiceInFlight() const { return voiceInFlight_; }
    void setVoiceInFlight(const QSet<QUuid>& ids);
    const QSet<QUuid>& chapterInFlight() const { return chapterInFlight_; }
    const QSet<QUuid>& practiceInFlight() const { return practiceInFlight_; }
    const QHash<QUuid, QString>& practiceError() const { return practiceError_; }
    const QHash<QUuid, QString>& chapterError() const { return chapterError_; }
    const QSet<QUuid>& keptUnanalyzable() const { return keptUnanalyzable_; }
    const QSet<QUuid>& analysisLoading() const { return analysisLoading_; }
    const QHash<QUuid, QDateTime>& analysisLoadFailed() const { return analysisLoadFailed_; }
    const QSet<QUuid>& analysisLoadTransientFailure() const {
        return analysisLoadTransientFailure_;
    }
    const QHash<QUuid, QDateTime>& analysisDocumentFetchedAt() const {
        return analysisDocumentFetchedAt_;
    }

    // Plain state.
    bool isUploadingPendingMeetings() const { return isUploadingPendingMeetings_; }
    bool lastCreateWasQueued() const { return lastCreateWasQueued_; }
    // The meeting the last create queued on this computer, while that is what it did.
    std::optional<QUuid> lastQueuedMeetingId() const { return lastQueuedMeetingId_; }
    // The last failed save or edit of a meeting did not reach the backend (no connection, no
    // answer in time), so it may pass once the backend is back.
    bool lastWriteCouldNotReach() const { return lastWriteCouldNotReach_; }
    // The last failed save or edit of a meeting of this computer's archive found its disk full.
    bool lastWriteFoundDiskFull() const { return lastWriteFoundDiskFull_; }
    // A listed meeting that is queued on this computer and not yet in the backend.
    bool isAwaitingUpload(const QUuid& meetingId) const {
        return awaitingUpload_.contains(meetingId);
    }
    bool hasMeetingsAwaitingUpload() const { return !awaitingUpload_.isEmpty(); }
    bool lastFetchSucceeded() const { return lastFetchSucceeded_; }
    const QSet<QUuid>& localInsightsInFlight() const { return localInsightsInFlight_; }
    QHash<QUuid, QString>& voiceRejectedRanAt() { return voiceRejectedRanAt_; }
    const QHash<QUuid, QDateTime>& chapterRunStartedAt() const { return chapterRunStartedAt_; }
    const QHash<QUuid, QDateTime>& meetingTypeChangedAt() const { return meetingTypeChangedAt_; }
    QSet<QUuid>& chapterRerunQueued() { return chapterRerunQueued_; }

    // Empties the list and the error and ends the current sign-in's work; the per-meeting
    // bookkeeping stays.
    void reset();

    // Listing. The meetings kept on this machine are decoded off the main thread without their
    // bulk (transcript and segment texts, most of the analysis documents: what the list does not
    // read); a page that needs the whole record asks for it. A record listed without its bulk is
    // never written back as it is: every save fills the bulk in from its file first.
    QCoro::Task<> loadMeetings();
    static MeetingDecodeOptions listingDecodeOptions();
    // The whole record of a listed meeting (from its file when the list holds it without its
    // bulk, read off the main thread); none when the meeting is not listed.
    QCoro::Task<std::optional<Meeting>> wholeMeeting(QUuid meetingId);
    bool isListedWithoutBulk(const QUuid& meetingId) const {
        return listedWithoutBulk_.contains(meetingId);
    }
    QCoro::Task<QList<Meeting>> fetchMeetings();
    Meeting reconcileFetchedMeeting(Meeting fetched);
    // A row read while a write of its meeting from this computer landed may lack that write:
    // the columns this computer writes (title, notes, summary, transcript, people, job, audio)
    // then stay as listed, the rest comes from the row. `readFrom` is the writeEpoch() taken
    // before the read was sent.
    Meeting keepingWritesSince(Meeting fetched, quint64 readFrom) const;
    quint64 writeEpoch() const { return writeEpoch_; }

    // Analysis documents.
    QCoro::Task<> fetchAnalysisDocument(QUuid meetingId);
    bool isAnalysisDocumentStale(const Meeting& meeting) const;
    bool shouldLoadAnalysisDocument(const Meeting& meeting) const;
    void clearTransientAnalysisFailure(const QUuid& meetingId);
    bool meetingTypeChangedSinceChapterRun(const QUuid& meetingId) const;
    bool isChapterAnalysisStale(const Meeting& meeting, const QDateTime& now) const;

    // Creating and saving.
    QCoro::Task<std::optional<Meeting>> createMeeting(NewMeeting input);
    QCoro::Task<Meeting> insertMeetingWithRetry(Meeting meeting, int attempts);
    Meeting carryOverProcessingFields(Meeting saved, const Meeting& local);
    QCoro::Task<QList<Meeting>> uploadPendingMeetings();
    static std::optional<QStringList> meetingAttendees(
        const std::optional<QStringList>& given,
        const std::optional<MeetingCalendarFields>& calendar);

    // The notes-application import.
    QCoro::Task<GranolaImportResult> importGranolaMeetings(std::function<void(QString)> progress);
    QCoro::Task<Meeting> saveImportedMeeting(Meeting meeting, QUuid userId);
    // One meeting row written by id within the save time limit; the row as stored comes back.
    QCoro::Task<Meeting> upsertRow(QJsonObject payload);

    // Updating and deleting.
    QCoro::Task<bool> updateMeeting(Meeting meeting);
    // A page's edit: applied to the latest listed version of the meeting and written as only the
    // edit's columns, after every earlier edit of the same meeting has finished. False, with the
    // store's error text, when the save failed or the meeting is no longer listed.
    QCoro::Task<bool> updateMeetingFields(QUuid meetingId, MeetingEdit edit);
    // An edit of the meeting is saving or waiting for its turn.
    bool isSavingEdits(const QUuid& meetingId) const;
    QCoro::Task<> updateMeetingType(std::optional<QString> type, Meeting meeting);
    QCoro::Task<> deleteMeeting(Meeting meeting);
    void removeLocalFiles(const Meeting& meeting);

    // Processing notes and the recovery file.
    void keepPendingSummary(const QString& summary, const QUuid& meetingId);
    std::optional<QString> processingRecovery(const QUuid& meetingId) const;
    void clearPendingSummary(const QUuid& meetingId);
    Meeting applyingProcessingRecovery(Meeting meeting) const;
    // For a listing, which reads the recovery file once for all its meetings.
    static Meeting applyingProcessingRecovery(Meeting meeting,
                                              const ProcessingRecoveryStore::Entries& entries);
    void setProcessingNote(const std::optional<QString>& note, const QUuid& meetingId);
    void storeProcessingFields(const Meeting& meeting);
    // Why the recovery file could not take the meeting's processing fields at their last change
    // (a full disk), if it could not: the file still holds what it held before.
    std::optional<StateFile::WriteFailure> unstoredProcessingFields(const QUuid& meetingId) const;
    static QString processingNoteKind(const QString& note);
    void reportProcessingNote(const QString& note, const Meeting& meeting);

    // Insights.
    QCoro::Task<> startInsights(Meeting meeting, KnownPeople people = {},
                                std::optional<JobInsightsContext> jobContext = std::nullopt);
    QCoro::Task<> pollInsights(Meeting meeting);
    QCoro::Task<> updateInsightsStatus(QUuid meetingId, InsightsStatus status);
    void markLocalInsightsInFlight();
    QCoro::Task<> generateLocalInsights(Meeting meeting, KnownPeople people,
                                        std::optional<JobInsightsContext> jobContext);
    void applyLocalInsights(const Meeting& meeting, const QJsonObject& document);
    void markLocalInsightsFailed(const Meeting& meeting);

    // Chapter analysis.
    static bool isTooShortForAnalysis(const Meeting& meeting);
    // Why a meeting cannot be coached: the document's own reason, else "no_speech" or "too_short"
    // for what this machine already knows.
    static std::optional<MeetingAnalysis::Unanalyzable> unanalyzableReason(const Meeting& meeting);
    QCoro::Task<> startChapterAnalysis(Meeting meeting);
    QCoro::Task<> resumeChapterAnalysisPoll(QUuid meetingId);
    QCoro::Task<> pollChapterAnalysis(Meeting meeting);
    QCoro::Task<std::optional<ChapterPollOutcome>> waitForChapterStatus(Meeting meeting);
    std::optional<ChapterPollOutcome> evaluateChapterStatus(const QUuid& meetingId,
                                                            const ChapterStatusRow& row,
                                                            const QDateTime& pollStart);
    static bool isNoRowError(const std::exception_ptr& error);

    // Practice scenarios.
    QCoro::Task<> generatePracticeScenarios(Meeting meeting);

    // An unanalyzable verdict the user chose to keep the meeting despite; remembered for the run.
    void keepUnanalyzable(const QUuid& meetingId);

    // The voice-moments pass (MeetingStoreVoice.cpp): the user's recording measured here, sent
    // with chapter clips, and the voice part of the chapter-analysis document polled until it is
    // final. While it runs, and when it cannot run, the listed document holds a status-only voice
    // part ("analyzing", "imported", "no_audio", "pending", "error: ...").
    //
    // The guarded start: a pass in a new task when the chaptered page is on, the analysis is ready,
    // the document's voice part asks for one and none runs; otherwise nothing. Returns at once.
    void startVoiceMoments(const QUuid& meetingId);
    // One pass to its end, whatever the voice part says (the voice section's retry); never throws.
    QCoro::Task<> analyzeVoiceMoments(Meeting meeting);
    // The listed document's voice part replaced by a status-only one; the backend row is not
    // written. Nothing for a meeting that is gone or has no document.
    void markVoiceStatus(const QUuid& meetingId, const QString& reason,
                         const std::optional<QString>& startedAt = std::nullopt);
    // The check of each row the pass polls: none to poll again.
    std::optional<VoicePollOutcome> checkVoiceRow(const VoiceStatusRow& row, const QUuid& meetingId,
                                                  const std::optional<QString>& expectedRanAt);

    // Voice analysis of selected moments.
    QCoro::Task<> startVoiceAnalysis(Meeting meeting);
    QCoro::Task<> pollVoiceAnalysis(Meeting meeting);
    QCoro::Task<> updateVoiceAnalysisStatus(QUuid meetingId, InsightsStatus status);
    // The selected moments' clips in selection order; a moment whose clip fails is left out.
    static QList<VoiceMomentClip> cutVoiceClips(
        const QList<VoiceMoment>& moments, const QString& recording,
        const std::function<QByteArray(QString, double, double)>& clip);

    // Which meetings take the chaptered page.
    static bool isChapteredPageEnabled();
    static bool usesChapteredPage(const Meeting& meeting);
    struct WordCounts {
        qint64 words = 0;
        qint64 unspaced = 0;
    };
    static WordCounts countTranscriptWords(const Meeting& meeting, qint64 wordLimit,
                                           qint64 unspacedLimit);
    static QVariantMap analysisEventProperties(const Meeting& meeting);

    // Tests only: the process-wide missing-column record starts afresh.
    static void forgetMissingColumnsForTesting();

Q_SIGNALS:
    // Before any published property changes, then the property's own signal after it changed.
    void aboutToChange();
    void meetingsChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void streamingSummariesChanged();
    void inFlightChanged();           // voice, chapter or practice sets
    void analysisErrorsChanged();     // chapter and practice errors
    void analysisDocumentsChanged();  // loading, failures and fetch times of documents
    void editTurnEnded();             // an edit of some meeting finished

private:
    // A meeting's turn to save: taken in call order, released when it goes out of scope.
    class EditTurn {
    public:
        EditTurn(MeetingStore* store, QUuid id) : store_(store), id_(id) {}
        EditTurn(EditTurn&& other) noexcept
            : store_(std::exchange(other.store_, nullptr)), id_(other.id_) {}
        EditTurn& operator=(EditTurn&&) = delete;
        ~EditTurn();

    private:
        // Guarded: an edit whose write outlives the store ends its turn with nothing to tell.
        QPointer<MeetingStore> store_;
        QUuid id_;
    };
    QCoro::Task<EditTurn> takeEditTurn(QUuid meetingId);
    // `mine` with every field it shares with `base` replaced by `latest`'s.
    static Meeting rebased(Meeting mine, const Meeting& base, const Meeting& latest);
    // The save of `updateMeeting` once the meeting's turn has come.
    QCoro::Task<bool> writeMeeting(Meeting meeting);
    struct EditQueue {
        quint64 next = 0;
        quint64 serving = 0;
    };
    // A sign-in's share of the store's work. It ends with the sign-in and with the store itself.
    // A task holds it across its waits and can outlive the store (the application's end, a
    // test's): one that wakes after the store is gone learns so from it without reading the
    // store, and then touches nothing of the store again.
    struct Generation {
        CancellationToken token;
        QPointer<const MeetingStore> store;
    };
    Generation generation() const { return {generationSource_.token(), this}; }
    static bool isCurrent(const Generation& g) { return !g.token.isCancelled(); }
    static bool isGone(const Generation& g) { return g.store.isNull(); }
    void endSignIn();

    QDateTime now() const;
    std::optional<QUuid> signedInUserIdNow() const;
    QCoro::Task<std::optional<QUuid>> signedInUserId();

    void setMeetings(QList<Meeting> meetings);
    // `meeting` with the bulk that its listed copy lacks taken from its file: what the caller
    // changed is kept, what it left as listed is filled in. Unchanged for a whole record.
    Meeting withBulkRestored(Meeting meeting) const;
    static void restoreBulk(Meeting& meeting, const Meeting& file, const Meeting* listed);
    // Applies `change` to the first listed meeting with `id`; false when none is listed.
    bool modifyMeeting(const QUuid& id, const std::function<void(Meeting&)>& change);
    void setIsLoading(bool value);
    void setErrorMessage(const std::optional<QString>& text);
    void changeInFlight(const std::function<void()>& change);
    void changeAnalysisErrors(const std::function<void()>& change);
    void changeDocuments(const std::function<void()>& change);
    static void sortNewestFirst(QList<Meeting>& list);

    // Reads the meeting's row every `interval` until `evaluate` gives an outcome. A row type
    // other than the raw object is made by `decode` on the worker pool, so that a large row never
    // holds up the GUI thread.
    template <typename T, typename Row = QJsonObject>
    QCoro::Task<std::optional<T>> poll(
        QUuid meetingId, QString columns, QString kind, double timeout, double interval,
        std::type_identity_t<std::function<std::optional<T>(const Row&)>> evaluate,
        Generation generation,
        std::type_identity_t<std::function<Row(const QJsonObject&)>> decode = {});
    // One status column of the meeting's row ("insights_status", "voice_analysis_status"); a
    // failed write is reported and logged, never thrown.
    QCoro::Task<> writeStatusColumn(QUuid meetingId, QJsonObject payload, QString what);
    QCoro::Task<bool> failKickoff(QString label, std::exception_ptr failure, QUuid meetingId,
                                  bool voice, Generation generation);
    void saveLocalInsightsState(const Meeting& meeting,
                                const std::function<void(Meeting&)>& change);
    QCoro::Task<QJsonValue> readRow(QUuid meetingId, QString columns, CancellationToken token);
    QCoro::Task<std::optional<Meeting>> lookupMeeting(QUuid meetingId);

    BackendClient* client_;
    MeetingStoreServices services_;
    quint64 listings_ = 0;  // listings started
    CancellationSource generationSource_;

    bool isUploadingPendingMeetings_ = false;
    QList<Meeting> meetings_;
    QSet<QUuid> localInsightsInFlight_;
    QHash<QUuid, QString> streamingSummaries_;
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    bool lastCreateWasQueued_ = false;
    std::optional<QUuid> lastQueuedMeetingId_;
    bool lastWriteCouldNotReach_ = false;
    bool lastWriteFoundDiskFull_ = false;
    // Counts the writes of meetings that landed; each meeting's latest.
    quint64 writeEpoch_ = 0;
    QHash<QUuid, quint64> writtenAt_;
    void noteWritten(const QUuid& meetingId) { writtenAt_.insert(meetingId, ++writeEpoch_); }
    QSet<QUuid> awaitingUpload_;
    bool lastFetchSucceeded_ = false;
    QSet<QUuid> voiceInFlight_;
    QSet<QUuid> chapterInFlight_;
    QSet<QUuid> practiceInFlight_;
    QHash<QUuid, QString> practiceError_;
    QHash<QUuid, QString> chapterError_;
    QSet<QUuid> keptUnanalyzable_;
    QHash<QUuid, QString> voiceRejectedRanAt_;
    QSet<QUuid> analysisLoading_;
    QHash<QUuid, QDateTime> analysisLoadFailed_;
    QSet<QUuid> analysisLoadTransientFailure_;
    QHash<QUuid, QDateTime> analysisDocumentFetchedAt_;
    QHash<QUuid, QDateTime> chapterRunStartedAt_;
    QHash<QUuid, QDateTime> meetingTypeChangedAt_;
    QSet<QUuid> chapterRerunQueued_;
    QSet<QUuid> listedWithoutBulk_;
    QHash<QUuid, EditQueue> editQueues_;
    QHash<QUuid, StateFile::WriteFailure> unstoredProcessingFields_;
};

}  // namespace tessarine
