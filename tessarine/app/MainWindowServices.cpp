/*
 * Builds the stores and the narrow views over them in the order they depend on each other, hands
 * them to QML as a map of named objects, and empties the stores on sign-out. The views hold
 * references or pointers to the stores, to the shared state or to this object, so stores are built
 * first and, being declared earlier, destroyed last. Sign-out clears the stores in place and
 * replaces none, which keeps those links valid. The chat store needs one extra step on the way
 * out, because it points to a recordings object that goes before it.
 */
#include "app/MainWindowServices.h"

#include "account/AboutMeStore.h"
#include "account/ProfileStore.h"
#include "analysis/InsightStore.h"
#include "app/AppState.h"
#include "app/AppStateForImport.h"
#include "app/AppStateForMainWindow.h"
#include "app/CalendarForMeetingsPage.h"
#include "app/JobPracticeOnRoleplayStore.h"
#include "app/LiveRecordingForPage.h"
#include "app/MeetingActivityOnAppState.h"
#include "app/MeetingPageStores.h"
#include "app/MeetingRecordingsForChat.h"
#include "app/MeetingStoreForPages.h"
#include "app/MeetingsForPersonPage.h"
#include "app/PlaybookForChat.h"
#include "app/PracticeCallOnAppState.h"
#include "app/ServicesForSettings.h"
#include "app/StoresForHome.h"
#include "app/StoresForMainWindow.h"
#include "backend/SupabaseConfig.h"
#include "calendar/CalendarService.h"
#include "chat/ChatService.h"
#include "chat/ChatStore.h"
#include "chat/ChatWorkspace.h"
#include "feedback360/Feedback360Store.h"
#include "foundation/NotificationHub.h"
#include "jobs/JobsStore.h"
#include "meetings/MeetingStore.h"
#include "people/PeopleStore.h"
#include "playbooks/PlaybookStore.h"
#include "practice/RoleplayStore.h"

namespace tessarine {

// `appState` is kept as a plain reference and used again on sign-out and in environment(), so it
// must outlive this object. The profile store may go earlier, since its pointer is guarded.
MainWindowServices::MainWindowServices(AppState& appState, ProfileStore* profileStore,
                                       BackendClient* client, QObject* parent)
    : QObject(parent), appState_(appState), profileStore_(profileStore) {
    // Stores that need a client by reference get the caller's, or the configured one when the
    // caller gave none.
    BackendClient& backend = client ? *client : SupabaseConfig::client();
    // Gets the pointer as it came, null included, unlike the stores below, which take the resolved
    // reference.
    insightStore_ = std::make_unique<InsightStore>(client);
    goalStore_ = std::make_unique<AboutMeStore>(backend);
    feedback360Store_ = std::make_unique<Feedback360Store>(backend);
    jobsStore_ = std::make_unique<JobsStore>(backend);
    roleplayStore_ = std::make_unique<RoleplayStore>(backend);
    playbookStore_ = std::make_unique<PlaybookStore>(backend);
    // Has to exist before either form of the workspace below, which takes it by reference.
    chatPlaybook_ = std::make_unique<PlaybookForChat>(*playbookStore_);
    // The workspace empties its chat and playbook itself when the user signs out.
    if (client) {
        // The service comes before the workspace that refers to it.
        chatService_ = std::make_unique<ChatService>(*client);
        chatWorkspace_ = std::make_unique<ChatWorkspace>(*client, *chatService_, *chatPlaybook_);
    } else {
        // Without a caller's client the workspace is given only the playbook, and chatService_
        // stays null.
        chatWorkspace_ = std::make_unique<ChatWorkspace>(*chatPlaybook_);
    }
    // The chat's excerpt cards play the cited meetings' recordings kept in this archive.
    chatRecordings_ = std::make_unique<MeetingRecordingsForChat>(appState.meetingStore());
    // chatStore() reads through chatWorkspace_, so this cannot move above the workspace's
    // creation. The store gets a bare pointer and ownership stays here.
    chatStore().setMeetingRecordings(chatRecordings_.get());

    windowState_ = std::make_unique<AppStateForMainWindow>(appState);
    mainViewRecording_ = std::make_unique<AppStateForMainView>(appState);
    // Receives this object while it is still being built: the stores and the chat workspace are
    // ready, but the views created below are still null and must not be read in its constructor.
    windowPages_ = std::make_unique<StoresForMainWindow>(*this);
    meetingsArchive_ = std::make_unique<MeetingStoreForPages>(appState.meetingStore());
    // The calendar service is shared by the whole process and not owned here; only the view of it
    // is.
    calendarConnection_ = std::make_unique<CalendarForMeetingsPage>(CalendarService::shared());
    importProcessing_ = std::make_unique<AppStateForImport>(appState);
    homeSources_ = std::make_unique<StoresForHome>(chatStore(), playbookStore(), *goalStore_);
    insightLibrary_ = std::make_unique<InsightStoreForPages>(*insightStore_);
    personMeetings_ = std::make_unique<MeetingsForPersonPage>(appState.meetingStore());
    liveRecording_ = std::make_unique<LiveRecordingForPage>(appState);
    settingsCalendars_ = std::make_unique<CalendarsForSettings>();
    granolaArchive_ = std::make_unique<MeetingsForGranolaImport>(appState.meetingStore());
    // Draws on the jobs, roleplay and chat stores at once, so it comes after all three. Its parts
    // are published one by one in environment().
    meetingPage_ = std::make_unique<MeetingPageInterfaces>(appState, *jobsStore_, *roleplayStore_,
                                                           chatStore());
    practiceCall_ = std::make_unique<PracticeCallOnAppState>(appState);
    jobPractice_ = std::make_unique<JobPracticeOnRoleplayStore>(*roleplayStore_);
    meetingActivity_ = std::make_unique<MeetingActivityOnAppState>(appState);

    // Subscribed last, when every store that signedOut() dereferences without a check has been
    // created.
    NotificationHub::instance().observe(Notifications::userDidSignOut, this,
                                        [this](const QVariantMap&) { signedOut(); });
}

// This body runs before any member is destroyed, so the workspace and its chat store are still
// there to call. Members then go in reverse order of declaration, which takes chatRecordings_
// before chatWorkspace_.
MainWindowServices::~MainWindowServices() {
    // The chat store keeps a plain pointer to the recordings: it lets go before they go.
    chatStore().setMeetingRecordings(nullptr);
}

// Null when none was given, and also once the store has been destroyed, so callers check it on
// each use.
ProfileStore* MainWindowServices::profileStore() const {
    return profileStore_;
}

// The store belongs to the workspace; the reference is good only as long as the workspace lives.
ChatStore& MainWindowServices::chatStore() const {
    return *chatWorkspace_->chatStore();
}

PlaybookStore& MainWindowServices::playbookStore() const {
    return *playbookStore_;
}

void MainWindowServices::signedOut() {
    // Nothing of one user stays for the next; the chat workspace empties the open chat and the
    // playbook on the same notification.
    appState_.meetingStore().reset();
    // The one store here that may be absent; the others exist for as long as this object does.
    if (profileStore_)
        profileStore_->reset();
    feedback360Store_->reset();
    insightStore_->reset();
    goalStore_->reset();
    appState_.peopleStore().reset();
    jobsStore_->reset();
    roleplayStore_->reset();
    // The service itself stays in use for the next user; only what it has cached is dropped.
    CalendarService::shared().invalidateCache();
}

// Builds a fresh map of unowned pointers on each call. The property is CONSTANT, so QML is told of
// no later change; this works because the objects made here are never replaced. The keys are
// looked up by name at run time, so renaming one breaks its readers without a compile error.
QVariantMap MainWindowServices::environment() const {
    // Turns each entry into a plain QObject*, the type QML can take from a variant. The cast only
    // removes the const that the parameter added. Converting to QObject needs the complete class,
    // so an entry's header must be included above.
    const auto object = [](const QObject* o) {
        return QVariant::fromValue(const_cast<QObject*>(o));
    };
    // Without a profile store its key is still present and holds a null object. Entries taken by
    // address from meetingPage_ are members of that one struct and live exactly as long as it
    // does. practiceCall_ is not in the map; C++ code reaches it through practiceCall().
    return QVariantMap{
        {QStringLiteral("meetingStore"), object(&appState_.meetingStore())},
        {QStringLiteral("profileStore"), object(profileStore_)},
        {QStringLiteral("feedback360Store"), object(feedback360Store_.get())},
        {QStringLiteral("insightStore"), object(insightStore_.get())},
        {QStringLiteral("peopleStore"), object(appState_.peopleStorePointer())},
        {QStringLiteral("jobsStore"), object(jobsStore_.get())},
        {QStringLiteral("roleplayStore"), object(roleplayStore_.get())},
        {QStringLiteral("chatStore"), object(chatWorkspace_->chatStore())},
        {QStringLiteral("playbookStore"), object(playbookStore_.get())},
        {QStringLiteral("goalStore"), object(goalStore_.get())},
        {QStringLiteral("chatWorkspace"), object(chatWorkspace_.get())},
        {QStringLiteral("calendarService"), object(&CalendarService::shared())},
        {QStringLiteral("mainWindowState"), object(windowState_.get())},
        {QStringLiteral("mainViewRecording"), object(mainViewRecording_.get())},
        {QStringLiteral("mainWindowPages"), object(windowPages_.get())},
        {QStringLiteral("meetingsArchive"), object(meetingsArchive_.get())},
        {QStringLiteral("calendarConnection"), object(calendarConnection_.get())},
        {QStringLiteral("importProcessing"), object(importProcessing_.get())},
        {QStringLiteral("homeSources"), object(homeSources_.get())},
        {QStringLiteral("insightLibrary"), object(insightLibrary_.get())},
        {QStringLiteral("personMeetings"), object(personMeetings_.get())},
        {QStringLiteral("liveRecording"), object(liveRecording_.get())},
        {QStringLiteral("settingsCalendars"), object(settingsCalendars_.get())},
        {QStringLiteral("granolaArchive"), object(granolaArchive_.get())},
        {QStringLiteral("meetingPageArchive"), object(&meetingPage_->archive)},
        {QStringLiteral("meetingPagePeople"), object(meetingPage_->people.get())},
        {QStringLiteral("jobLinks"), object(&meetingPage_->jobLinks)},
        {QStringLiteral("meetingScenarios"), object(&meetingPage_->scenarios)},
        {QStringLiteral("meetingChatHandOff"), object(&meetingPage_->chat)},
        {QStringLiteral("meetingProcessing"), object(&meetingPage_->processing)},
        {QStringLiteral("deepLinkOpener"), object(&meetingPage_->deepLinks)},
        {QStringLiteral("updateAvailability"), object(&meetingPage_->updates)},
        {QStringLiteral("aiClientConnections"), object(&meetingPage_->connectors)},
        {QStringLiteral("jobPractice"), object(jobPractice_.get())},
        {QStringLiteral("meetingActivity"), object(meetingActivity_.get())},
    };
}

}  // namespace tessarine

#include "moc_MainWindowServices.cpp"
