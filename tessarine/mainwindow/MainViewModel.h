#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QVariantMap>

#include <QCoroTask>
#include <functional>
#include <optional>

#include "feedback360/Feedback360Store.h"
#include "jobs/JobsStore.h"
#include "practice/RoleplayStore.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

class AboutMeStore;
class AppState;
class BackendClient;
class ChatService;
class ChatStore;
class ChatWorkspace;
class JobPracticeOnRoleplayStore;
class MeetingListingOnStore;
class MeetingRecordingsForChat;
class PracticeCallOnAppState;
class InsightStore;
class PlaybookStore;
class MeetingStore;
class PeopleStore;
class ProfileStore;

// The main window's state and what it does, apart from drawing: the selection and its rules, the
// stores the pages share (made and owned here, or taken from the application state), the
// meeting the window waits for while its coaching is built, the record button, the notifications
// of the recording road, pending links, sign-out, and the choice of the two layers of the page
// area with the content of the recording slot. Main thread only.
class MainViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::SelectionBinding* selection READ selection CONSTANT)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(QString meetingOpeningAfterAnalysis READ meetingOpeningAfterAnalysisText NOTIFY
                   meetingOpeningAfterAnalysisChanged)
    Q_PROPERTY(QString recordButtonTitle READ recordButtonTitle NOTIFY recordButtonChanged)
    Q_PROPERTY(QColor recordButtonFill READ recordButtonFill NOTIFY recordButtonChanged)
    Q_PROPERTY(bool recordButtonActive READ recordButtonActive NOTIFY recordButtonChanged)
    Q_PROPERTY(bool hasRecordingLayer READ hasRecordingLayer NOTIFY layersChanged)
    Q_PROPERTY(bool recordingLayerShown READ recordingLayerShown NOTIFY layersChanged)
    Q_PROPERTY(bool hasPageLayer READ hasPageLayer NOTIFY layersChanged)
    Q_PROPERTY(bool slotShowsPreparing READ slotShowsPreparing NOTIFY slotChanged)
    Q_PROPERTY(QString preparingMeetingId READ preparingMeetingId NOTIFY slotChanged)
    Q_PROPERTY(QString preparingTitle READ preparingTitle NOTIFY slotChanged)
    Q_PROPERTY(QString preparingStage READ preparingStage NOTIFY slotChanged)
    // Everything a page may take: meetingStore, profileStore, feedback360Store, insightStore,
    // peopleStore, jobsStore, roleplayStore, chatStore, playbookStore, goalStore, chatWorkspace,
    // appState.
    Q_PROPERTY(QVariantMap environment READ environment NOTIFY environmentChanged)

public:
    // What the window is built on; every store left empty is the application's own.
    struct Dependencies {
        AppState* appState = nullptr;  // required
        ProfileStore* profileStore = nullptr;
        BackendClient* client = nullptr;
        // The record button's two actions; none set: the shared state's recorder (a manual start,
        // and the stop with the notes). Start throws on a failed start.
        std::function<QCoro::Task<>()> startRecording;
        std::function<QCoro::Task<>(QString notes)> stopRecording;
    };

    explicit MainViewModel(QObject* parent = nullptr);
    MainViewModel(Dependencies dependencies, QObject* parent = nullptr);
    ~MainViewModel() override;

    // For QML, which builds the model without arguments: the shared state comes in through
    // `setUp` before anything else.
    Q_INVOKABLE void setUp(QObject* appState, QObject* profileStore);
    // The backend client of every window built without one (the application's own when unset).
    static void setDefaultClient(BackendClient* client);

    SelectionBinding* selection() { return &selection_; }
    bool showSettings() const { return showSettings_; }
    void setShowSettings(bool value);
    const std::optional<QUuid>& meetingOpeningAfterAnalysis() const {
        return openingAfterAnalysis_;
    }
    // Keys of the practice-scenario creations under way on a meeting page; the meeting page
    // maintains the set, the window only keeps it.
    QSet<QString>& practiceCreatesInFlight() { return practiceCreatesInFlight_; }

    QString recordButtonTitle() const;
    QColor recordButtonFill() const;
    bool recordButtonActive() const;

    bool hasRecordingLayer() const;
    bool recordingLayerShown() const;
    bool hasPageLayer() const;
    bool slotShowsPreparing() const;
    QString preparingMeetingId() const;
    QString preparingTitle() const;
    QString preparingStage() const;

    QVariantMap environment() const;
    AppState* appState() const { return appState_; }
    InsightStore& insightStore() { return *insightStore_; }
    AboutMeStore& goalStore() { return *goalStore_; }
    Feedback360Store& feedback360Store() { return feedback360Store_; }
    JobsStore& jobsStore() { return jobsStore_; }
    RoleplayStore& roleplayStore() { return roleplayStore_; }
    ChatWorkspace& chatWorkspace() { return *chatWorkspace_; }
    ChatStore& chatStore();
    PlaybookStore& playbookStore();

    // The window opened (again): the screen view, the seven loading tasks, the pending link.
    Q_INVOKABLE void windowOpened();
    // The record button and Ctrl+R.
    Q_INVOKABLE void recordButtonPressed();
    // The practice-call screen's controller records through the shared state's recorder and
    // asks this window's practice store for its room.
    Q_INVOKABLE void attachPracticeCall(QObject* controller);
    // The preparing overlay's "Open the meeting now".
    Q_INVOKABLE void openMeetingNow(const QString& meetingId);
    void openMeetingNow(const QUuid& meetingId);

    // Tests await the work that the handlers start.
    QCoro::Task<> toggleRecording();
    QCoro::Task<> savePracticeSession(RoleplayContext context, QString title, QString transcript,
                                      QList<TranscriptSegment> segments, double duration,
                                      std::optional<QString> audioFileName);

    // Handlers, public for tests that drive them directly.
    void handleMeetingReady(const QVariantMap& info);
    void handleMeetingCreated(const QVariantMap& info);
    void handleMeetingAnalysisFinished(const QVariantMap& info);
    void handleMeetingProcessingFailed(const QVariantMap& info);
    void handleSignOut();
    void applyPendingDeepLink();

    // The clock of the practice session's fallback title; tests pin it.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

Q_SIGNALS:
    void showSettingsChanged();
    void meetingOpeningAfterAnalysisChanged();
    void recordButtonChanged();
    void layersChanged();
    void slotChanged();
    void environmentChanged();

private:
    void connectAppState();
    void onBecameActive();
    void selectionChanged();
    void meetingsChanged();
    void setOpeningAfterAnalysis(const std::optional<QUuid>& id);
    void select(const SidebarSelection& s) { selection_.assign(s); }
    QString meetingOpeningAfterAnalysisText() const;

    QPointer<AppState> appState_;
    QPointer<ProfileStore> profileStore_;
    std::function<QCoro::Task<>()> startRecording_;
    std::function<QCoro::Task<>(QString)> stopRecording_;
    SelectionBinding selection_;
    std::optional<SidebarSelection> lastSelection_;
    std::unique_ptr<InsightStore> insightStore_;
    std::unique_ptr<AboutMeStore> goalStore_;  // the home page's goals
    Feedback360Store feedback360Store_;
    JobsStore jobsStore_;
    RoleplayStore roleplayStore_;
    std::unique_ptr<ChatService> chatService_;  // only over a client of the window's own
    std::unique_ptr<ChatWorkspace> chatWorkspace_;
    // The shared state's archive as the chat sees it; gone before the chat store it is given to.
    std::unique_ptr<MeetingRecordingsForChat> chatRecordings_;
    std::unique_ptr<PracticeCallOnAppState> practiceCall_;
    // The archive's list and the practice scenarios as the jobs and practice screens read them.
    std::unique_ptr<MeetingListingOnStore> meetingListing_;
    std::unique_ptr<JobPracticeOnRoleplayStore> jobPractice_;
    std::optional<QUuid> openingAfterAnalysis_;
    QSet<QString> practiceCreatesInFlight_;
    bool showSettings_ = false;
    QList<QMetaObject::Connection> appStateConnections_;
};

}  // namespace tessarine
