/*
 * Carries the main window's page requests to the stores behind its services. Most requests start
 * work and return at once, and the results show up later in the stores themselves; saving a
 * practice session is the one that hands its task back to the caller. The services are held by
 * reference and asked for a store at each call, so they must outlive this object. It also equips a
 * practice call controller with its recorder, service and call state.
 */
#include "app/StoresForMainWindow.h"

#include <QPointer>

#include "account/ProfileStore.h"
#include "analysis/InsightStore.h"
#include "app/AppState.h"
#include "app/MainWindowServices.h"
#include "app/PracticeCallOnAppState.h"
#include "chat/ChatStore.h"
#include "feedback360/Feedback360Store.h"
#include "jobs/JobsStore.h"
#include "meetings/MeetingStore.h"
#include "people/PeopleStore.h"
#include "practice/RoleplayCallController.h"
#include "practice/RoleplayStore.h"
#include "recording/RecordingManager.h"

namespace tessarine {

StoresForMainWindow::StoresForMainWindow(MainWindowServices& services, QObject* parent)
    : MainWindowPages(parent), services_(services) {
    connect(&services.appState().meetingStore(), &MeetingStore::meetingsChanged, this,
            &MainWindowPages::meetingsChanged);
}

// Nothing is awaited, so the loads overlap and one that is slow does not hold up the rest. The
// profile store is the one that may be absent.
void StoresForMainWindow::loadAll() {
    if (ProfileStore* profile = services_.profileStore())
        profile->loadProfile();
    services_.feedback360Store().fetchCycles();
    services_.roleplayStore().load();  // sessions, then scenarios, then the pending analyses
    services_.insightStore().fetchInsights(false);
    services_.jobsStore().fetchJobs();
    services_.chatStore().fetchConversations();
}

void StoresForMainWindow::refreshInsights() {
    services_.insightStore().fetchInsights(true);
}

void StoresForMainWindow::catchUpWithMeetings() {
    services_.appState().peopleStore().refresh(false);
    // An empty list is taken as not loaded yet, so with no jobs at all they are fetched again at
    // each call.
    if (services_.jobsStore().jobs().isEmpty())
        services_.jobsStore().fetchJobs();
}

void StoresForMainWindow::fetchConversations() {
    services_.chatStore().fetchConversations();
}

void StoresForMainWindow::openConversation(const QUuid& conversationId) {
    // Only the id is filled in; the other fields keep their defaults, so the chat store cannot
    // rely on the title or the like from here.
    Conversation conversation;
    conversation.id = conversationId;
    services_.chatStore().openConversation(conversation);
}

QCoro::Task<std::optional<RoleplaySession>> StoresForMainWindow::savePracticeSession(
    NewPracticeSession input) {
    return services_.roleplayStore().saveSession(std::move(input));
}

// This is the store's current message and is not tied to one save, so read it once the task from
// savePracticeSession has finished.
QString StoresForMainWindow::practiceSaveError() const {
    return services_.roleplayStore().errorMessageText();
}

void StoresForMainWindow::analyzePracticeSession(const RoleplaySession& session) {
    services_.roleplayStore().analyzeSession(session);
}

void StoresForMainWindow::attachPracticeCall(RoleplayCallController* controller) {
    if (!controller)
        return;
    // The recorder's callbacks capture this guarded pointer and not the view. If the application
    // state goes first, start and stop finish without doing anything and isRecording answers
    // false.
    QPointer<AppState> state = &services_.appState();
    PracticeRecorder recorder;
    recorder.start = [state](std::shared_ptr<LocalAudioTrack> track) -> QCoro::Task<> {
        if (!state)
            co_return;
        co_await state->recordingManager().startPracticeCallRecording(
            std::move(track), RecordingManager::RecordingSource::Manual);
    };
    // The stop hands the call to "meetingReady", where the window's hand-off stores it.
    recorder.stop = [state]() -> QCoro::Task<> {
        if (!state)
            co_return;
        co_await state->recordingManager().stopRecording(QString());
    };
    recorder.isRecording = [state] { return state && state->isRecording(); };
    RoleplayCallController::Dependencies deps;
    // Plain addresses, unlike the guarded state above: the call state and the service must stay
    // alive for as long as the controller uses them.
    deps.callState = &services_.practiceCall();
    deps.service = &services_.roleplayStore().service();
    deps.recorder = std::move(recorder);
    controller->setDependencies(std::move(deps));
}

}  // namespace tessarine

#include "moc_StoresForMainWindow.cpp"
