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
#include "recording/RecordingHandoff.h"
#include "shared/CalendarContext.h"
#include "shared/DeepLinkRouter.h"
#include "shared/LiveTranscript.h"
#include "shared/SidebarSelection.h"  // RoleplayContext, the practice call being recorded
#include "shared/TranscriptSegment.h"

namespace tessarine {

class AppConfig;
class AppStateForPipeline;
class BackendClient;
class MeetingPipeline;
class MeetingStore;
class MeetingStoreForPipeline;
class PermissionsManager;
class RecordingManager;
Q_MOC_INCLUDE("recording/PermissionsManager.h")
struct LiveTranscriptionOutput;

// The one shared state of the application: the running recording (flags, levels, live
// transcript, the live meeting's title, notes, calendar event and people), whether a stopped
// one is still being processed, the status line, a deep link waiting for the main window and
// the practice-call flag. It owns the recorder, the meeting store, the people store and the
// pipeline that turns every finished recording into a saved, summarized and analysed meeting.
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
    Q_PROPERTY(float inputLevel READ inputLevel NOTIFY inputLevelChanged)
    Q_PROPERTY(
        QString statusMessage READ statusMessage WRITE setStatusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString detectedApp READ detectedAppText NOTIFY detectedAppChanged)
    Q_PROPERTY(
        QString meetingNotes READ meetingNotes WRITE setMeetingNotes NOTIFY meetingNotesChanged)
    Q_PROPERTY(QString liveMeetingTitle READ liveMeetingTitle WRITE setLiveMeetingTitle NOTIFY
                   liveMeetingTitleChanged)
    Q_PROPERTY(QStringList liveManualPersonEmails READ liveManualPersonEmails WRITE
                   setLiveManualPersonEmails NOTIFY liveManualPersonEmailsChanged)
    Q_PROPERTY(
        QDateTime recordingStartTime READ recordingStartTimeValue NOTIFY recordingStartTimeChanged)
    Q_PROPERTY(bool isRoleplayActive READ isRoleplayActive WRITE setRoleplayActive NOTIFY
                   isRoleplayActiveChanged)
    Q_PROPERTY(QVariant pendingDeepLink READ pendingDeepLinkValue NOTIFY pendingDeepLinkChanged)
    Q_PROPERTY(LiveTranscriptModel* liveTranscript READ liveTranscriptModel CONSTANT)
    Q_PROPERTY(tessarine::PermissionsManager* permissions READ permissionsPointer CONSTANT)
    Q_PROPERTY(QString liveTranscriptText READ liveTranscriptText NOTIFY liveTranscriptChanged)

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
        // The time limits of a title with private mode off and on; none: the pipeline's own.
        std::optional<double> cloudTitleLimitSeconds = std::nullopt;
        std::optional<double> privateTitleLimitSeconds = std::nullopt;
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

    // Published state.
    bool isRecording() const { return isRecording_; }
    bool isStartingRecording() const { return isStartingRecording_; }
    const std::optional<QString>& recordingStartErrorMessage() const {
        return recordingStartErrorMessage_;
    }
    bool isProcessingMeeting() const { return isProcessingMeeting_; }
    float inputLevel() const { return inputLevel_; }
    float micLevel() const { return micLevel_; }
    float systemLevel() const { return systemLevel_; }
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
    const std::optional<QDateTime>& recordingStartTime() const { return recordingStartTime_; }
    bool isRoleplayActive() const { return isRoleplayActive_; }
    const std::optional<RoleplayContext>& roleplayContext() const { return roleplayContext_; }
    const std::optional<DeepLinkDestination>& pendingDeepLink() const { return pendingDeepLink_; }
    const QList<LiveTranscriptLine>& liveTranscript() const { return liveTranscript_.lines(); }
    LiveTranscriptModel* liveTranscriptModel() { return &liveTranscript_; }

    MeetingStore& meetingStore() { return *meetingStore_; }
    RecordingManager& recordingManager() { return *recordingManager_; }
    PermissionsManager& permissions() { return *permissions_; }
    // What becomes of every finished recording; made with the state and kept for its life.
    MeetingPipeline& pipeline() { return *pipeline_; }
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
    // The live page's stop button.
    void stopRecordingFromWindow() { stopRecording(); }
    // One side's newest live result; the live transcript is rebuilt from both sides' latest.
    void applyLiveTranscriptUpdate(TranscriptSegment::Speaker speaker,
                                   const LiveTranscriptionOutput& output, double offset);

    // Derived.
    // "Me: …" / "Them: …" rows joined by line feeds.
    QString liveTranscriptText() const;

    // Writers. Each publishes only a real change.
    void setRecording(bool value);
    void setStartingRecording(bool value);
    void setRecordingStartErrorMessage(const std::optional<QString>& value);
    const QString& recordingStoppedMessage() const { return recordingStoppedMessage_; }
    void setRecordingStoppedMessage(const QString& text);
    void setProcessingMeeting(bool value);
    void setMicLevel(float level);
    void setSystemLevel(float level);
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
    void setRecordingStartTime(const std::optional<QDateTime>& value);
    void setRoleplayActive(bool value);
    void setRoleplayContext(const std::optional<RoleplayContext>& value) {
        roleplayContext_ = value;
    }
    void setPendingDeepLink(const std::optional<DeepLinkDestination>& value);
    Q_INVOKABLE void clearPendingDeepLink() { setPendingDeepLink(std::nullopt); }
    void setLiveTranscript(QList<LiveTranscriptLine> lines);

signals:
    void isRecordingChanged();
    void isStartingRecordingChanged();
    void recordingStartErrorMessageChanged();
    void recordingStoppedMessageChanged();
    void isProcessingMeetingChanged();
    // A recording started with a new live page.
    void pageTokenChanged();
    void inputLevelChanged();
    void statusMessageChanged();
    void detectedAppChanged();
    void meetingNotesChanged();
    void liveMeetingTitleChanged();
    void liveCalendarContextChanged();
    void liveManualPersonEmailsChanged();
    void liveRemovedAttendeesChanged();
    void recordingStartTimeChanged();
    void isRoleplayActiveChanged();
    void pendingDeepLinkChanged();
    void liveTranscriptChanged();

private:
    // QML's forms of the optional values.
    QString recordingStartErrorMessageText() const {
        return recordingStartErrorMessage_.value_or(QString());
    }
    void setRecordingStartErrorMessageText(const QString& text);
    QString detectedAppText() const { return detectedApp_.value_or(QString()); }
    QDateTime recordingStartTimeValue() const { return recordingStartTime_.value_or(QDateTime()); }
    QVariant pendingDeepLinkValue() const;
    void updateInputLevel();
    void installRecorderCallbacks();
    void makePipeline();
    void recordingStateChanged(bool recording);

    bool isRecording_ = false;
    bool isStartingRecording_ = false;
    std::optional<QString> recordingStartErrorMessage_;
    QString recordingStoppedMessage_;
    bool isProcessingMeeting_ = false;
    float inputLevel_ = 0;
    float micLevel_ = 0;
    float systemLevel_ = 0;
    QString statusMessage_;
    std::optional<QString> detectedApp_;
    QString meetingNotes_;
    QString liveMeetingTitle_;
    std::optional<CalendarContext> liveCalendarContext_;
    QStringList liveManualPersonEmails_;
    QSet<QString> liveRemovedAttendees_;
    QUuid pageToken_ = QUuid::createUuid();
    std::optional<QDateTime> recordingStartTime_;
    bool isRoleplayActive_ = false;
    std::optional<RoleplayContext> roleplayContext_;
    std::optional<DeepLinkDestination> pendingDeepLink_;
    LiveTranscriptModel liveTranscript_;

    // The latest live lines of each side (microphone, system audio): an update rebuilds only
    // its own side's lines.
    QList<LiveTranscriptLine> liveSideLines_[2];

    Dependencies dependencies_;
    std::unique_ptr<AppConfig> ownConfig_;
    PermissionsManager* permissions_ = nullptr;
    MeetingStore* meetingStore_ = nullptr;          // a child of this object
    PeopleStore* peopleStore_ = nullptr;            // a child of this object
    RecordingManager* recordingManager_ = nullptr;  // a child of this object
    // The pipeline's views of the state and the store, and the pipeline over them; they go
    // before the stores they reach.
    std::unique_ptr<AppStateForPipeline> pipelineHost_;
    std::unique_ptr<MeetingStoreForPipeline> pipelineArchive_;
    std::unique_ptr<MeetingPipeline> pipeline_;
};

}  // namespace tessarine
