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

#include <optional>

#include "app/DeepLinkRouter.h"
#include "app/LiveTranscript.h"
#include "calendar/CalendarContext.h"
#include "mainwindow/SidebarSelection.h"  // RoleplayContext, the practice call being recorded
#include "people/PeopleStore.h"

namespace tessarine {

class BackendClient;
class MeetingStore;
struct Meeting;

// The one shared state of the application: the running recording (flags, levels, live
// transcript, the live meeting's title, notes, calendar event and people), the processing of
// the last one, the meetings being prepared after their save, a deep link waiting for the main
// window and the practice-call flag. It owns the meeting store. Main thread only.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application's one shared state")

    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isStartingRecording READ isStartingRecording NOTIFY isStartingRecordingChanged)
    Q_PROPERTY(QString recordingStartErrorMessage READ recordingStartErrorMessageText WRITE
                   setRecordingStartErrorMessageText NOTIFY recordingStartErrorMessageChanged)
    Q_PROPERTY(bool isProcessingMeeting READ isProcessingMeeting NOTIFY isProcessingMeetingChanged)
    Q_PROPERTY(QVariant analyzingAfterSave READ analyzingAfterSaveValue NOTIFY analyzingAfterSaveChanged)
    Q_PROPERTY(QVariantMap preparingStages READ preparingStagesValue NOTIFY preparingStagesChanged)
    Q_PROPERTY(bool isSavingCurrentPage READ isSavingCurrentPage NOTIFY savingPageTokensChanged)
    Q_PROPERTY(float inputLevel READ inputLevel NOTIFY inputLevelChanged)
    Q_PROPERTY(QUrl lastSavedURL READ lastSavedURLValue NOTIFY lastSavedURLChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage WRITE setStatusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString detectedApp READ detectedAppText NOTIFY detectedAppChanged)
    Q_PROPERTY(QString meetingNotes READ meetingNotes WRITE setMeetingNotes NOTIFY meetingNotesChanged)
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
    Q_PROPERTY(QDateTime recordingStartTime READ recordingStartTimeValue NOTIFY recordingStartTimeChanged)
    Q_PROPERTY(bool isRoleplayActive READ isRoleplayActive WRITE setRoleplayActive NOTIFY
                   isRoleplayActiveChanged)
    Q_PROPERTY(QVariant pendingDeepLink READ pendingDeepLinkValue NOTIFY pendingDeepLinkChanged)
    Q_PROPERTY(LiveTranscriptModel* liveTranscript READ liveTranscriptModel CONSTANT)
    Q_PROPERTY(tessarine::PeopleStore* peopleStore READ peopleStorePointer CONSTANT)
    Q_PROPERTY(QString liveTranscriptText READ liveTranscriptText NOTIFY liveTranscriptChanged)
    Q_PROPERTY(int processingPhase READ processingPhase NOTIFY statusMessageChanged)
    Q_PROPERTY(QStringList processingPhaseLabels READ processingPhaseLabels CONSTANT)

public:
    // What the state is built on; the defaults are the application's own.
    struct Dependencies {
        BackendClient* client = nullptr;  // none: the application's one backend client
    };

    // The application's one state, made on first use on the main thread; never released.
    static AppState& shared();

    AppState() : AppState(Dependencies{}) {}
    explicit AppState(Dependencies dependencies, QObject* parent = nullptr);
    ~AppState() override;

    // The first text of every processing note written when a summary was made but not stored.
    inline static const QString summarySaveFailedPrefix = QStringLiteral("Summary could not be saved:");
    static QStringList processingPhaseLabels();

    // Published state.
    bool isRecording() const { return isRecording_; }
    bool isStartingRecording() const { return isStartingRecording_; }
    const std::optional<QString>& recordingStartErrorMessage() const { return recordingStartErrorMessage_; }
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
    const std::optional<CalendarContext>& liveCalendarContext() const { return liveCalendarContext_; }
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
    // The one store of people, made with the state and kept for its life.
    PeopleStore& peopleStore() { return *peopleStore_; }
    PeopleStore* peopleStorePointer() { return peopleStore_; }

    // The end of the main window's wait for one saved meeting: its stage goes, and the wait's
    // meeting id unless a later save took it over; "meetingAnalysisFinished" when it waited.
    void finishAnalysisWait(const Meeting& meeting, bool waitedForAnalysis);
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
    void setRoleplayContext(const std::optional<RoleplayContext>& value) { roleplayContext_ = value; }
    void setPendingDeepLink(const std::optional<DeepLinkDestination>& value);
    Q_INVOKABLE void clearPendingDeepLink() { setPendingDeepLink(std::nullopt); }
    void setLiveTranscript(QList<LiveTranscriptLine> lines);
    void setRecoveringInterruptedRecordings(bool value) { isRecoveringInterruptedRecordings_ = value; }

signals:
    void isRecordingChanged();
    void isStartingRecordingChanged();
    void recordingStartErrorMessageChanged();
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

private:
    // QML's forms of the optional values.
    QString recordingStartErrorMessageText() const { return recordingStartErrorMessage_.value_or(QString()); }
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

    bool isRecording_ = false;
    bool isStartingRecording_ = false;
    std::optional<QString> recordingStartErrorMessage_;
    bool isProcessingMeeting_ = false;
    bool isRecoveringInterruptedRecordings_ = false;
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

    MeetingStore* meetingStore_ = nullptr;  // a child of this object
    PeopleStore* peopleStore_ = nullptr;    // a child of this object
};

}  // namespace tessarine
