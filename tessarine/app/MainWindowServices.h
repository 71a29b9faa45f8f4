#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <memory>

namespace tessarine {

class AboutMeStore;
class AppState;
class AppStateForImport;
class AppStateForMainView;
class AppStateForMainWindow;
class BackendClient;
class CalendarForMeetingsPage;
class ChatService;
class ChatStore;
class ChatWorkspace;
class Feedback360Store;
class InsightStore;
class JobsStore;
class MeetingRecordingsForChat;
class MeetingStoreForPages;
class PlaybookStore;
class ProfileStore;
class RoleplayStore;
class InsightStoreForPages;
class JobPracticeOnRoleplayStore;
class PracticeCallOnAppState;
class LiveRecordingForPage;
class MeetingActivityOnAppState;
class CalendarsForSettings;
class MeetingsForGranolaImport;
class MeetingsForPersonPage;
class PlaybookForChat;
struct MeetingPageInterfaces;
class StoresForHome;
class StoresForMainWindow;

// The stores the main window's pages share, built once for the application beside its shared
// state, and the narrow views of them (and of the shared state) each page is handed. The window
// reads them from `environment`, a map of named objects. On sign-out every store it reaches is
// emptied, whether or not a window is open. Main thread only.
class MainWindowServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created once by the application")
    Q_PROPERTY(QVariantMap environment READ environment CONSTANT)

public:
    // `client` none: the configured backend. `profileStore` may be none (tests of the window
    // alone).
    MainWindowServices(AppState& appState, ProfileStore* profileStore, BackendClient* client,
                       QObject* parent = nullptr);
    ~MainWindowServices() override;

    // Everything a page may take, by name: the stores (meetingStore, profileStore,
    // feedback360Store, insightStore, peopleStore, jobsStore, roleplayStore, chatStore,
    // playbookStore, goalStore, chatWorkspace, calendarService) and the narrow views
    // (mainWindowState, mainViewRecording, mainWindowPages, meetingsArchive, calendarConnection,
    // importProcessing, homeSources, insightLibrary, personMeetings, liveRecording,
    // settingsCalendars, granolaArchive, and the meeting page's: meetingPageArchive,
    // meetingPagePeople, jobLinks, meetingScenarios, meetingChatHandOff, meetingProcessing,
    // deepLinkOpener, updateAvailability, aiClientConnections; the jobs pages' jobPractice; the
    // settings sheet's meetingActivity).
    QVariantMap environment() const;

    AppState& appState() const { return appState_; }
    ProfileStore* profileStore() const;
    InsightStore& insightStore() const { return *insightStore_; }
    AboutMeStore& goalStore() const { return *goalStore_; }
    Feedback360Store& feedback360Store() const { return *feedback360Store_; }
    JobsStore& jobsStore() const { return *jobsStore_; }
    RoleplayStore& roleplayStore() const { return *roleplayStore_; }
    ChatWorkspace& chatWorkspace() const { return *chatWorkspace_; }
    ChatStore& chatStore() const;
    PlaybookStore& playbookStore() const;

    AppStateForMainWindow& windowState() const { return *windowState_; }
    StoresForMainWindow& windowPages() const { return *windowPages_; }
    MeetingStoreForPages& meetingsArchive() const { return *meetingsArchive_; }
    PracticeCallOnAppState& practiceCall() const { return *practiceCall_; }

private:
    void signedOut();

    AppState& appState_;
    QPointer<ProfileStore> profileStore_;
    std::unique_ptr<InsightStore> insightStore_;
    std::unique_ptr<AboutMeStore> goalStore_;  // the home page's goals
    std::unique_ptr<Feedback360Store> feedback360Store_;
    std::unique_ptr<JobsStore> jobsStore_;
    std::unique_ptr<RoleplayStore> roleplayStore_;
    std::unique_ptr<PlaybookStore> playbookStore_;
    // The active playbook as the chat sees it; it outlives the workspace it is given to.
    std::unique_ptr<PlaybookForChat> chatPlaybook_;
    std::unique_ptr<ChatService> chatService_;  // only over a client of the caller's own
    std::unique_ptr<ChatWorkspace> chatWorkspace_;
    // The shared state's archive as the chat sees it; gone before the chat store it is given to.
    std::unique_ptr<MeetingRecordingsForChat> chatRecordings_;
    std::unique_ptr<AppStateForMainWindow> windowState_;
    std::unique_ptr<AppStateForMainView> mainViewRecording_;
    std::unique_ptr<StoresForMainWindow> windowPages_;
    std::unique_ptr<MeetingStoreForPages> meetingsArchive_;
    std::unique_ptr<CalendarForMeetingsPage> calendarConnection_;
    std::unique_ptr<AppStateForImport> importProcessing_;
    std::unique_ptr<StoresForHome> homeSources_;
    std::unique_ptr<InsightStoreForPages> insightLibrary_;
    std::unique_ptr<MeetingsForPersonPage> personMeetings_;
    // The recording under way as the recording page sees it.
    std::unique_ptr<LiveRecordingForPage> liveRecording_;
    // What the settings sheet's calendar card and notes import work on.
    std::unique_ptr<CalendarsForSettings> settingsCalendars_;
    std::unique_ptr<MeetingsForGranolaImport> granolaArchive_;
    // What the meeting page and its sections take of the stores and the shared state.
    std::unique_ptr<MeetingPageInterfaces> meetingPage_;
    // The practice call's mark on the shared state, for every call screen.
    std::unique_ptr<PracticeCallOnAppState> practiceCall_;
    // The practice scenarios as the jobs screens read them.
    std::unique_ptr<JobPracticeOnRoleplayStore> jobPractice_;
    // Whether a meeting records or is processed, which locks the private-mode switch.
    std::unique_ptr<MeetingActivityOnAppState> meetingActivity_;
};

}  // namespace tessarine
