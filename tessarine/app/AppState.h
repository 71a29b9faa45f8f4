#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/LocalAISettings.h"
#include "people/PeopleStore.h"
#include "recording/MeetingProcessingRecovery.h"
#include "recording/RecordingHandoff.h"
#include "shared/CalendarContext.h"
#include "shared/DeepLinkRouter.h"
#include "shared/LiveTranscript.h"
#include "shared/SidebarSelection.h"  // RoleplayContext, the practice call being recorded
#include "shared/TranscriptSegment.h"

class QTimer;

namespace tessarine {

class AppConfig;
class BackendClient;
class MeetingStore;
class PermissionsManager;
class RecordingManager;
Q_MOC_INCLUDE("recording/PermissionsManager.h")
struct LiveTranscriptionOutput;
struct Meeting;
struct SummaryStreamEvent;

// The one shared state of the application: the running recording (flags, levels, live
// transcript, the live meeting's title, notes, calendar event and people), the processing of
// the last one, the meetings being prepared after their save, a deep link waiting for the main
// window and the practice-call flag. It owns the recorder, the meeting store and the people
// store, and turns every finished recording into a saved, summarized and analysed meeting.
// Main thread only.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application's one shared state")

    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isStartingRecording READ isStartingRecording NOTIFY isStartingRecordingChanged)
    Q_PROPERTY(QString recordingStartErrorMessage READ recordingStartErrorMessageText WRITE
                   setRecordingStartErrorMessageText NOTIFY recordingStartErrorMessageChanged)
    // Why the recorder stopped a recording by itself (a full disk); empty once the user saw it.
    Q_PROPERTY(QString recordingStoppedMessage READ recordingStoppedMessage WRITE
                   setRecordingStoppedMessage NOTIFY recordingStoppedMessageChanged)
    Q_PROPERTY(bool isProcessingMeeting READ isProcessingMeeting NOTIFY isProcessingMeetingChanged)
    Q_PROPERTY(
        QVariant analyzingAfterSave READ analyzingAfterSaveValue NOTIFY analyzingAfterSaveChanged)
    Q_PROPERTY(QVariantMap preparingStages READ preparingStagesValue NOTIFY preparingStagesChanged)
    Q_PROPERTY(bool isSavingCurrentPage READ isSavingCurrentPage NOTIFY savingPageTokensChanged)
    Q_PROPERTY(float inputLevel READ inputLevel NOTIFY inputLevelChanged)
    Q_PROPERTY(QUrl lastSavedURL READ lastSavedURLValue NOTIFY lastSavedURLChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(
        QString statusMessage READ statusMessage WRITE setStatusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString detectedApp READ detectedAppText NOTIFY detectedAppChanged)
    Q_PROPERTY(
        QString meetingNotes READ meetingNotes WRITE setMeetingNotes NOTIFY meetingNotesChanged)
    Q_PROPERTY(QString liveMeetingTitle READ liveMeetingTitle WRITE setLiveMeetingTitle NOTIFY
                   liveMeetingTitleChanged)
    Q_PROPERTY(QString liveCalendarTitle READ liveCalendarTitle NOTIFY liveCalendarContextChanged)
    Q_PROPERTY(QStringList liveCalendarAttendees READ liveCalendarAttendees NOTIFY
                   liveCalendarContextChanged)
    Q_PROPERTY(QStringList liveManualPersonEmails READ liveManualPersonEmails WRITE
                   setLiveManualPersonEmails NOTIFY liveManualPersonEmailsChanged)
    Q_PROPERTY(QStringList liveRemovedAttendees READ liveRemovedAttendeeList NOTIFY
                   liveRemovedAttendeesChanged)
    Q_PROPERTY(QString meetingProcessingErrorMessage READ meetingProcessingErrorMessageText WRITE
                   setMeetingProcessingErrorMessageText NOTIFY meetingProcessingErrorMessageChanged)
    Q_PROPERTY(
        QDateTime recordingStartTime READ recordingStartTimeValue NOTIFY recordingStartTimeChanged)
    Q_PROPERTY(bool isRoleplayActive READ isRoleplayActive WRITE setRoleplayActive NOTIFY
                   isRoleplayActiveChanged)
    Q_PROPERTY(QVariant pendingDeepLink READ pendingDeepLinkValue NOTIFY pendingDeepLinkChanged)
    Q_PROPERTY(LiveTranscriptModel* liveTranscript READ liveTranscriptModel CONSTANT)
    Q_PROPERTY(tessarine::PeopleStore* peopleStore READ peopleStorePointer CONSTANT)
    Q_PROPERTY(tessarine::PermissionsManager* permissions READ permissionsPointer CONSTANT)
    Q_PROPERTY(QString liveTranscriptText READ liveTranscriptText NOTIFY liveTranscriptChanged)
    Q_PROPERTY(int processingPhase READ processingPhase NOTIFY statusMessageChanged)
    Q_PROPERTY(QStringList processingPhaseLabels READ processingPhaseLabels CONSTANT)
    Q_PROPERTY(int savedMeetingCount READ savedMeetingCount NOTIFY savedMeetingCountChanged)

public:
    // What the state is built on; the defaults are the application's own.
    struct Dependencies {
        BackendClient* client = nullptr;  // none: the application's one backend client
        // None: the application's one configuration, or one of the state's own over `client`.
        AppConfig* config = nullptr;
        PermissionsManager* permissions = nullptr;  // none: the shared one
        // The time limits of a summary: a meeting kept in the cloud, one kept on this computer.
        double cloudSummaryLimitSeconds = 90;
        double localSummaryLimitSeconds = 300;
        // The seeded demo meetings in the list and their recordings' download (tests of the
        // archive's own rows turn them off).
        bool demoContent = true;
        // The first pause before a queued meeting is sent again by itself; each failed round
        // makes it half as long again, up to the last.
        double firstUploadRetrySeconds = 2;
        double lastUploadRetrySeconds = 30;
    };

    // The application's one state, made on first use on the main thread; never released.
    static AppState& shared();

    AppState() : AppState(Dependencies{}) {}
    explicit AppState(Dependencies dependencies, QObject* parent = nullptr);
    ~AppState() override;

    // The first text of every processing note written when a summary was made but not stored.
    inline static const QString summarySaveFailedPrefix =
        QStringLiteral("Summary could not be saved:");
    static QStringList processingPhaseLabels();

    // Published state.
    bool isRecording() const { return isRecording_; }
    bool isStartingRecording() const { return isStartingRecording_; }
    const std::optional<QString>& recordingStartErrorMessage() const {
        return recordingStartErrorMessage_;
    }
    bool isProcessingMeeting() const { return isProcessingMeeting_; }
    const std::optional<QUuid>& analyzingAfterSave() const { return analyzingAfterSave_; }
    const QHash<QUuid, QString>& preparingStages() const { return preparingStages_; }
    const QSet<QUuid>& savingPageTokens() const { return savingPageTokens_; }
    float inputLevel() const { return inputLevel_; }
    float micLevel() const { return micLevel_; }
    float systemLevel() const { return systemLevel_; }
    const std::optional<QUrl>& lastSavedURL() const { return lastSavedURL_; }
    const QString& transcript() const { return transcript_; }
    const QString& summary() const { return summary_; }
    const QString& statusMessage() const { return statusMessage_; }
    const std::optional<QString>& detectedApp() const { return detectedApp_; }
    const QString& meetingNotes() const { return meetingNotes_; }
    const QString& liveMeetingTitle() const { return liveMeetingTitle_; }
    const std::optional<CalendarContext>& liveCalendarContext() const {
        return liveCalendarContext_;
    }
    const QStringList& liveManualPersonEmails() const { return liveManualPersonEmails_; }
    const QSet<QString>& liveRemovedAttendees() const { return liveRemovedAttendees_; }
    const QUuid& pageToken() const { return pageToken_; }
    const std::optional<QString>& meetingProcessingErrorMessage() const {
        return meetingProcessingErrorMessage_;
    }
    const std::optional<QDateTime>& recordingStartTime() const { return recordingStartTime_; }
    bool isRoleplayActive() const { return isRoleplayActive_; }
    const std::optional<RoleplayContext>& roleplayContext() const { return roleplayContext_; }
    const std::optional<DeepLinkDestination>& pendingDeepLink() const { return pendingDeepLink_; }
    const QList<LiveTranscriptLine>& liveTranscript() const { return liveTranscript_.lines(); }
    LiveTranscriptModel* liveTranscriptModel() { return &liveTranscript_; }
    bool isRecoveringInterruptedRecordings() const { return isRecoveringInterruptedRecordings_; }

    MeetingStore& meetingStore() { return *meetingStore_; }
    RecordingManager& recordingManager() { return *recordingManager_; }
    PermissionsManager& permissions() { return *permissions_; }
    AppConfig& config() const;
    // The one store of people, made with the state and kept for its life.
    PeopleStore& peopleStore() { return *peopleStore_; }
    PeopleStore* peopleStorePointer() { return peopleStore_; }
    PermissionsManager* permissionsPointer() { return permissions_; }

    // The live page's hand-off as it stands now.
    RecordingHandoff makeHandoff() const;
    // Stops the running recording with the notes typed so far; returns when its processing
    // has been handed on.
    QCoro::Task<> stopRecording();
    // The main window's record button: a plain start (failures reach the status line) and the
    // stop.
    Q_INVOKABLE void startRecordingFromWindow();
    Q_INVOKABLE void stopRecordingFromWindow() { stopRecording(); }
    int savedMeetingCount() const;

    // --- What happens to a finished recording ----------------------------------------------
    // The recorder's hand-over of a finished recording: "meetingReady", then, unless it was a
    // practice call, the save in a task of its own.
    void handleMeetingReady(const QString& title, const QString& transcript,
                            const QList<TranscriptSegment>& segments, double duration,
                            const std::optional<QString>& audioPath,
                            const std::optional<QString>& micAudioPath, const QString& summary,
                            const std::optional<CalendarContext>& calendarContext,
                            const std::optional<MeetingProcessingRecovery>& recovery,
                            AIProcessingMode mode, const RecordingHandoff& handoff,
                            std::function<void()> completion);
    void handleMeetingProcessingFailed(const QString& message);
    // Stores the recording as a meeting, announces it, summarizes it, starts its analyses and
    // then sends the meetings queued on this computer. Never throws.
    QCoro::Task<> saveFinishedRecording(
        QString title, QString transcript, QList<TranscriptSegment> segments, double duration,
        std::optional<QString> audioFileName, std::optional<QString> micAudioFileName,
        QString notes, QString summary, std::optional<CalendarContext> calendarContext,
        RecordingHandoff handoff, std::optional<MeetingProcessingRecovery> recovery,
        AIProcessingMode mode, std::function<void()> completion);
    // One side's newest live result; the live transcript is rebuilt from both sides' latest.
    void applyLiveTranscriptUpdate(TranscriptSegment::Speaker speaker,
                                   const LiveTranscriptionOutput& output, double offset);

    // --- Summary, analyses, retries, uploads and recovery (never throw) --------------------
    // The meeting as it then stands; failures end as its processing note. A summary that could
    // not reach the backend is made again with the queued uploads.
    QCoro::Task<Meeting> summarizeMeeting(Meeting meeting, QString transcript, QString notes,
                                          std::optional<CalendarContext> calendarContext);
    void applySummaryStreamEvent(const SummaryStreamEvent& event, const QUuid& meetingId);
    QCoro::Task<> startMeetingAnalyses(Meeting meeting, bool rerunChapters,
                                       bool skipIfInsightsReady);
    // A meeting already being retried is not retried again until that run ends.
    QCoro::Task<> retrySummary(Meeting meeting);
    QCoro::Task<> retryTranscription(Meeting meeting);
    // A title from the transcript for a saved meeting still called `provisionalTitle`: kept as it
    // is when the engine fails, answers blank, or the user renamed the meeting meanwhile. One
    // that could not reach the backend is asked again with the queued uploads.
    QCoro::Task<> titleSavedMeeting(QUuid meetingId, QString provisionalTitle, QString transcript,
                                    AIProcessingMode mode);
    // The same for a meeting that still carries its title since the save, in the mode it was
    // saved in; nothing when its transcript is empty.
    QCoro::Task<> titleFromTranscript(Meeting meeting);
    bool isRetrying(const QUuid& meetingId) const { return retryingMeetings_.contains(meetingId); }
    // The queued meetings, then the summaries and titles that could not reach the backend.
    QCoro::Task<> processPendingUploads();
    // A summary or title the meeting still waits for because the backend could not be reached.
    bool isOwedProcessing(const QUuid& meetingId) const { return unfinished_.contains(meetingId); }
    QCoro::Task<> recoverInterruptedRecordings();
    // Mixes the kept tracks of every meeting that has them but no recording of its own (its mix
    // failed, on a full disk say): the recording it should have had, once there is room.
    QCoro::Task<> mixKeptRecordings();
    // What the main view starts when it first shows: the queued uploads, then the recovery.
    Q_INVOKABLE void mainViewDidStart();
    QCoro::Task<> runMainViewStartWork();
    // The people store's persons, for the insights kickoff.
    QList<DetectedPerson> knownPeople() const;

    // The end of the main window's wait for one saved meeting: its stage goes, and the wait's
    // meeting id unless a later save took it over; "meetingAnalysisFinished" when it waited.
    void finishAnalysisWait(const Meeting& meeting, bool waitedForAnalysis);
    // The stop's clean-up (its tracks and marker), once the title it started is settled too.
    QCoro::Task<> cleanUpAfterTitle(std::optional<QCoro::Task<>> titling,
                                    std::function<void()> cleanUp);
    // The meeting's calendar facts rebuilt from what it keeps; none without a title or attendees.
    static std::optional<CalendarContext> calendarContext(const Meeting& meeting);
    // Whether the meeting's chapter analysis already ran (the store's copy counts).
    bool hasFinishedAnalysis(const Meeting& meeting) const;
    // The store's current copy of the meeting, else the given one.
    Meeting current(const Meeting& meeting) const;

    // Derived.
    bool isSavingCurrentPage() const { return savingPageTokens_.contains(pageToken_); }
    // "Me: …" / "Them: …" rows joined by line feeds.
    QString liveTranscriptText() const;
    // 0 "Transcribing", 1 "Saving the recording", 2 "Saving the meeting", from the status line.
    int processingPhase() const;

    // Writers. Each publishes only a real change.
    void setRecording(bool value);
    void setStartingRecording(bool value);
    void setRecordingStartErrorMessage(const std::optional<QString>& value);
    const QString& recordingStoppedMessage() const { return recordingStoppedMessage_; }
    void setRecordingStoppedMessage(const QString& text);
    void setProcessingMeeting(bool value);
    void setAnalyzingAfterSave(const std::optional<QUuid>& value);
    void setPreparingStage(const QUuid& meetingId, const std::optional<QString>& stage);
    void insertSavingPageToken(const QUuid& token);
    void removeSavingPageToken(const QUuid& token);
    void setMicLevel(float level);
    void setSystemLevel(float level);
    void setLastSavedURL(const std::optional<QUrl>& url);
    void setTranscript(const QString& value);
    void setSummary(const QString& value);
    void setStatusMessage(const QString& value);
    void setDetectedApp(const std::optional<QString>& value);
    void setMeetingNotes(const QString& value);
    void setLiveMeetingTitle(const QString& value);
    void setLiveCalendarContext(const std::optional<CalendarContext>& value);
    void setLiveManualPersonEmails(const QStringList& value);
    Q_INVOKABLE void addLiveManualPersonEmail(const QString& email);
    Q_INVOKABLE void removeLiveManualPersonEmail(const QString& email);
    Q_INVOKABLE void insertLiveRemovedAttendee(const QString& attendee);
    void setLiveRemovedAttendees(const QSet<QString>& value);
    void renewPageToken();
    void setMeetingProcessingErrorMessage(const std::optional<QString>& value);
    void setRecordingStartTime(const std::optional<QDateTime>& value);
    void setRoleplayActive(bool value);
    void setRoleplayContext(const std::optional<RoleplayContext>& value) {
        roleplayContext_ = value;
    }
    void setPendingDeepLink(const std::optional<DeepLinkDestination>& value);
    Q_INVOKABLE void clearPendingDeepLink() { setPendingDeepLink(std::nullopt); }
    void setLiveTranscript(QList<LiveTranscriptLine> lines);
    void setRecoveringInterruptedRecordings(bool value) {
        isRecoveringInterruptedRecordings_ = value;
    }

signals:
    void isRecordingChanged();
    void isStartingRecordingChanged();
    void recordingStartErrorMessageChanged();
    void recordingStoppedMessageChanged();
    void isProcessingMeetingChanged();
    void analyzingAfterSaveChanged();
    void preparingStagesChanged();
    void savingPageTokensChanged();
    void inputLevelChanged();
    void lastSavedURLChanged();
    void transcriptChanged();
    void summaryChanged();
    void statusMessageChanged();
    void detectedAppChanged();
    void meetingNotesChanged();
    void liveMeetingTitleChanged();
    void liveCalendarContextChanged();
    void liveManualPersonEmailsChanged();
    void liveRemovedAttendeesChanged();
    void meetingProcessingErrorMessageChanged();
    void recordingStartTimeChanged();
    void isRoleplayActiveChanged();
    void pendingDeepLinkChanged();
    void liveTranscriptChanged();
    void savedMeetingCountChanged();

private:
    // QML's forms of the optional values.
    QString recordingStartErrorMessageText() const {
        return recordingStartErrorMessage_.value_or(QString());
    }
    void setRecordingStartErrorMessageText(const QString& text);
    QVariant analyzingAfterSaveValue() const;
    QVariantMap preparingStagesValue() const;
    QUrl lastSavedURLValue() const { return lastSavedURL_.value_or(QUrl()); }
    QString detectedAppText() const { return detectedApp_.value_or(QString()); }
    QString liveCalendarTitle() const;
    QStringList liveCalendarAttendees() const;
    QStringList liveRemovedAttendeeList() const;
    QString meetingProcessingErrorMessageText() const {
        return meetingProcessingErrorMessage_.value_or(QString());
    }
    void setMeetingProcessingErrorMessageText(const QString& text);
    QDateTime recordingStartTimeValue() const { return recordingStartTime_.value_or(QDateTime()); }
    QVariant pendingDeepLinkValue() const;
    void updateInputLevel();
    void installRecorderCallbacks();
    void recordingStateChanged(bool recording);
    bool recorderIsStarting() const;

    bool isRecording_ = false;
    bool isStartingRecording_ = false;
    std::optional<QString> recordingStartErrorMessage_;
    QString recordingStoppedMessage_;
    bool isProcessingMeeting_ = false;
    bool isRecoveringInterruptedRecordings_ = false;
    // Sends the queued meetings again while any wait, on a growing pause; idle when none does.
    QTimer* uploadRetry_ = nullptr;
    double uploadRetryPause_ = 0;
    bool watchingNetwork_ = false;
    void scheduleUploadRetry(bool sentSome);
    void networkReachabilityChanged();
    // Saved meetings whose summary or title could not reach the backend, or a queued meeting's
    // title, which it can have only once uploaded: done again with the queued uploads.
    struct Unfinished {
        bool summary = false;
        std::optional<QString> provisionalTitle;  // while a title is owed: the one it replaces
        QString transcript;                       // what that title is made from
        AIProcessingMode mode = AIProcessingMode::Cloud;
    };
    QHash<QUuid, Unfinished> unfinished_;
    bool finishingUnfinished_ = false;
    void oweSummary(const QUuid& meetingId, bool owed);
    void oweTitle(const QUuid& meetingId, std::optional<QString> provisionalTitle,
                  const QString& transcript, AIProcessingMode mode);
    // True when it finished some.
    QCoro::Task<bool> finishUnfinishedMeetings();
    // The processing alert of a save that was queued, taken down once that meeting is saved.
    std::optional<std::pair<QUuid, QString>> queuedSaveAlert_;
    std::optional<QUuid> analyzingAfterSave_;
    QHash<QUuid, QString> preparingStages_;
    QSet<QUuid> savingPageTokens_;
    float inputLevel_ = 0;
    float micLevel_ = 0;
    float systemLevel_ = 0;
    std::optional<QUrl> lastSavedURL_;
    QString transcript_;
    QString summary_;
    QString statusMessage_;
    std::optional<QString> detectedApp_;
    QString meetingNotes_;
    QString liveMeetingTitle_;
    std::optional<CalendarContext> liveCalendarContext_;
    QStringList liveManualPersonEmails_;
    QSet<QString> liveRemovedAttendees_;
    QUuid pageToken_ = QUuid::createUuid();
    std::optional<QString> meetingProcessingErrorMessage_;
    std::optional<QDateTime> recordingStartTime_;
    bool isRoleplayActive_ = false;
    std::optional<RoleplayContext> roleplayContext_;
    std::optional<DeepLinkDestination> pendingDeepLink_;
    LiveTranscriptModel liveTranscript_;

    // The latest live lines of each side (microphone, system audio): an update rebuilds only
    // its own side's lines.
    QList<LiveTranscriptLine> liveSideLines_[2];
    QSet<QUuid> retryingMeetings_;

    Dependencies dependencies_;
    std::unique_ptr<AppConfig> ownConfig_;
    PermissionsManager* permissions_ = nullptr;
    MeetingStore* meetingStore_ = nullptr;          // a child of this object
    PeopleStore* peopleStore_ = nullptr;            // a child of this object
    RecordingManager* recordingManager_ = nullptr;  // a child of this object
};

}  // namespace tessarine
