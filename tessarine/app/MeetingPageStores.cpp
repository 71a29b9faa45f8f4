/*
 * Connects the meeting page's interfaces to the application's stores: calls go down to a store,
 * and the store's change signals come back up as the interface's own. The adapters keep no copy of
 * the data, so a page that hears a signal reads the current value through the matching getter.
 * Asynchronous calls hand back the store's own task instead of wrapping it. The one value put
 * together here is the busy state, drawn from the application state and its pipeline.
 * MeetingPageInterfaces builds the whole set at once, and the stores passed to it must outlive it.
 */
#include "app/MeetingPageStores.h"

#include "app/AppState.h"
#include "chat/ChatStore.h"
#include "jobs/JobsStore.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "meetings/MeetingStore.h"
#include "people/PeopleStore.h"
#include "practice/RoleplayStore.h"
#include "settings/AppUpdateStatus.h"

namespace tessarine {

// ---- The archive

MeetingArchiveForPage::MeetingArchiveForPage(MeetingStore& store, QObject* parent)
    : MeetingPageArchive(parent), store_(store) {
    // Signal is connected to signal, so no slot is needed in between. Qt drops these connections
    // when either object is destroyed, but the reference in store_ is not cleared, so the getters
    // need a living store.
    connect(&store, &MeetingStore::meetingsChanged, this, &MeetingPageArchive::meetingsChanged);
    connect(&store, &MeetingStore::errorMessageChanged, this,
            &MeetingPageArchive::errorMessageChanged);
    connect(&store, &MeetingStore::streamingSummariesChanged, this,
            &MeetingPageArchive::streamingSummariesChanged);
    connect(&store, &MeetingStore::inFlightChanged, this, &MeetingPageArchive::inFlightChanged);
    connect(&store, &MeetingStore::analysisErrorsChanged, this,
            &MeetingPageArchive::analysisErrorsChanged);
    connect(&store, &MeetingStore::analysisDocumentsChanged, this,
            &MeetingPageArchive::analysisDocumentsChanged);
}

std::optional<Meeting> MeetingArchiveForPage::meeting(const QUuid& id) const {
    return store_.meeting(id);
}
bool MeetingArchiveForPage::isListedWithoutBulk(const QUuid& meetingId) const {
    return store_.isListedWithoutBulk(meetingId);
}
// Returns the store's task directly instead of awaiting it: this method is not a coroutine, so its
// parameter is gone once it returns. A store coroutine that needs the id later must hold it by
// value.
QCoro::Task<std::optional<Meeting>> MeetingArchiveForPage::wholeMeeting(QUuid meetingId) {
    return store_.wholeMeeting(meetingId);
}
bool MeetingArchiveForPage::shouldLoadAnalysisDocument(const Meeting& meeting) const {
    return store_.shouldLoadAnalysisDocument(meeting);
}
QCoro::Task<> MeetingArchiveForPage::fetchAnalysisDocument(QUuid meetingId) {
    return store_.fetchAnalysisDocument(meetingId);
}
// A static function of MeetingStore answers, so the result does not depend on the store this view
// holds. The virtual method lets the page ask without naming MeetingStore.
bool MeetingArchiveForPage::isChapteredPageEnabled() const {
    return MeetingStore::isChapteredPageEnabled();
}
bool MeetingArchiveForPage::usesChapteredPage(const Meeting& meeting) const {
    return MeetingStore::usesChapteredPage(meeting);
}
// Static on the store as well, so it is not handed this store's keptUnanalyzable set; a caller
// that cares about kept meetings has to look there itself.
std::optional<MeetingAnalysis::Unanalyzable> MeetingArchiveForPage::unanalyzableReason(
    const Meeting& meeting) const {
    return MeetingStore::unanalyzableReason(meeting);
}
// Passed on by reference without a copy, so a caller that needs the set as it is now, after later
// store changes, must copy it.
const QSet<QUuid>& MeetingArchiveForPage::keptUnanalyzable() const {
    return store_.keptUnanalyzable();
}
void MeetingArchiveForPage::keepUnanalyzable(const QUuid& meetingId) {
    store_.keepUnanalyzable(meetingId);
}
const QHash<QUuid, QString>& MeetingArchiveForPage::streamingSummaries() const {
    return store_.streamingSummaries();
}
// The caller supplies the moment to judge against; the clock is not read here.
bool MeetingArchiveForPage::isChapterAnalysisStale(const Meeting& meeting,
                                                   const QDateTime& now) const {
    return store_.isChapterAnalysisStale(meeting, now);
}
const QHash<QUuid, QString>& MeetingArchiveForPage::chapterError() const {
    return store_.chapterError();
}
const QSet<QUuid>& MeetingArchiveForPage::practiceInFlight() const {
    return store_.practiceInFlight();
}
const QHash<QUuid, QString>& MeetingArchiveForPage::practiceError() const {
    return store_.practiceError();
}
const QSet<QUuid>& MeetingArchiveForPage::voiceInFlight() const {
    return store_.voiceInFlight();
}
QString MeetingArchiveForPage::errorMessageText() const {
    return store_.errorMessageText();
}
void MeetingArchiveForPage::clearTransientAnalysisFailure(const QUuid& meetingId) {
    store_.clearTransientAnalysisFailure(meetingId);
}
void MeetingArchiveForPage::startVoiceMoments(const QUuid& meetingId) {
    store_.startVoiceMoments(meetingId);
}
QCoro::Task<> MeetingArchiveForPage::resumeChapterAnalysisPoll(QUuid meetingId) {
    return store_.resumeChapterAnalysisPoll(meetingId);
}
QCoro::Task<bool> MeetingArchiveForPage::updateMeetingFields(QUuid meetingId, MeetingEdit edit) {
    return store_.updateMeetingFields(meetingId, std::move(edit));
}
// Taking the meeting by value lets the caller either copy its own or give it up with std::move. It
// is moved on, so do not read it after the store call.
QCoro::Task<> MeetingArchiveForPage::deleteMeeting(Meeting meeting) {
    return store_.deleteMeeting(std::move(meeting));
}
void MeetingArchiveForPage::setProcessingNote(const std::optional<QString>& note,
                                              const QUuid& meetingId) {
    store_.setProcessingNote(note, meetingId);
}
QCoro::Task<> MeetingArchiveForPage::startChapterAnalysis(Meeting meeting) {
    return store_.startChapterAnalysis(std::move(meeting));
}
// An empty jobContext is passed on empty, so what a run without a job means is settled in the
// store.
QCoro::Task<> MeetingArchiveForPage::startInsights(Meeting meeting, QList<DetectedPerson> people,
                                                   std::optional<QJsonObject> jobContext) {
    return store_.startInsights(std::move(meeting), std::move(people), std::move(jobContext));
}
QCoro::Task<> MeetingArchiveForPage::generatePracticeScenarios(Meeting meeting) {
    return store_.generatePracticeScenarios(std::move(meeting));
}
QCoro::Task<> MeetingArchiveForPage::analyzeVoiceMoments(Meeting meeting) {
    return store_.analyzeVoiceMoments(std::move(meeting));
}
QCoro::Task<> MeetingArchiveForPage::startVoiceAnalysis(Meeting meeting) {
    return store_.startVoiceAnalysis(std::move(meeting));
}

// ---- People, jobs, scenarios and the chat

PeopleForMeetingPage::PeopleForMeetingPage(PeopleStore& store, QObject* parent)
    : MeetingPagePeople(parent), store_(store) {
    // The list and the demo flag have separate signals; a page that shows both must listen to
    // both.
    connect(&store, &PeopleStore::peopleChanged, this, &MeetingPagePeople::peopleChanged);
    connect(&store, &PeopleStore::isShowingDemoDataChanged, this,
            &MeetingPagePeople::isShowingDemoDataChanged);
}
QList<DetectedPerson> PeopleForMeetingPage::people() const {
    return store_.people();
}
bool PeopleForMeetingPage::isShowingDemoData() const {
    return store_.isShowingDemoData();
}

// findJob and insightsContext have no signal of their own here, so read them again after
// jobsChanged.
JobLinksOverStore::JobLinksOverStore(JobsStore& store, QObject* parent)
    : JobLinks(parent), store_(store) {
    connect(&store, &JobsStore::jobsChanged, this, &JobLinks::jobsChanged);
}
QList<Job> JobLinksOverStore::jobs() const {
    return store_.jobs();
}
std::optional<Job> JobLinksOverStore::findJob(const QUuid& id) const {
    return store_.findJob(id);
}
QCoro::Task<> JobLinksOverStore::fetchJobs() {
    return store_.fetchJobs();
}
std::optional<QJsonObject> JobLinksOverStore::insightsContext(
    const std::optional<QUuid>& jobId) const {
    return store_.insightsContext(jobId);
}
QCoro::Task<> JobLinksOverStore::requestAnalysis(QUuid jobId) {
    return store_.requestAnalysis(jobId);
}
// Does not request the analysis; that is the separate requestAnalysis call. The limit goes to the
// store unchanged, and no timer runs here.
QCoro::Task<std::optional<Job>> JobLinksOverStore::waitForAnalysis(QUuid jobId, double timeLimit) {
    return store_.waitForAnalysis(jobId, timeLimit);
}

ScenariosForMeetingPage::ScenariosForMeetingPage(RoleplayStore& store, QObject* parent)
    : MeetingScenarios(parent), store_(store) {
    connect(&store, &RoleplayStore::scenariosChanged, this, &MeetingScenarios::scenariosChanged);
}
QList<RoleplayScenario> ScenariosForMeetingPage::scenarios() const {
    return store_.scenarios();
}
QCoro::Task<std::optional<RoleplayScenario>> ScenariosForMeetingPage::createScenario(
    RoleplayPayloads::ScenarioInsert scenario) {
    return store_.createScenario(std::move(scenario));
}
QCoro::Task<std::optional<QString>> ScenariosForMeetingPage::generateScenarios(QUuid meetingId) {
    return store_.generateScenarios(meetingId);
}

ChatForMeetingPage::ChatForMeetingPage(ChatStore& store, QObject* parent)
    : MeetingChatHandOff(parent), store_(store) {}
// sendMessage does not call this, so a caller that wants its text to follow a fresh start must
// call this first.
void ChatForMeetingPage::startConversation() {
    store_.startConversation();
}
void ChatForMeetingPage::sendMessage(const QString& text) {
    store_.sendMessage(text);
}

// ---- The application's processing

ProcessingForMeetingPage::ProcessingForMeetingPage(AppState& state, QObject* parent)
    : MeetingProcessing(parent), state_(state) {
    // The connections below are tied to the pipeline object that exists now, while the getters ask
    // the state for it again on each call. Both agree as long as the state keeps the same pipeline
    // for the life of this view.
    MeetingPipeline& pipeline = state.pipeline();
    connect(&pipeline, &MeetingPipeline::analyzingAfterSaveChanged, this,
            &MeetingProcessing::analyzingAfterSaveChanged);
    connect(&pipeline, &MeetingPipeline::preparingStagesChanged, this,
            &MeetingProcessing::preparingStagesChanged);
    connect(&state, &AppState::statusMessageChanged, this,
            &MeetingProcessing::statusMessageChanged);
    // Both flags feed isBusy, so both raise isBusyChanged. The signal says that an input moved,
    // not that the answer did: if recording goes from true to false while processing is true,
    // isBusy stays true.
    for (auto busySignal : {&AppState::isRecordingChanged, &AppState::isProcessingMeetingChanged})
        connect(&state, busySignal, this, &MeetingProcessing::isBusyChanged);
    // The third input of isBusy; without this connection a page would not be told that the answer
    // may have changed when the id is set or cleared. Qt runs connections in the order they were
    // made, so analyzingAfterSaveChanged goes out before isBusyChanged.
    connect(&pipeline, &MeetingPipeline::analyzingAfterSaveChanged, this,
            &MeetingProcessing::isBusyChanged);
}
std::optional<QUuid> ProcessingForMeetingPage::analyzingAfterSave() const {
    return state_.pipeline().analyzingAfterSave();
}
QHash<QUuid, QString> ProcessingForMeetingPage::preparingStages() const {
    return state_.pipeline().preparingStages();
}
QString ProcessingForMeetingPage::statusMessage() const {
    return state_.statusMessage();
}
// With both flags false and an id in analyzingAfterSave the result is true; once that id is empty
// too, it is false. A condition added here also needs a connection in the constructor, or pages
// will not hear it change.
bool ProcessingForMeetingPage::isBusy() const {
    return state_.isRecording() || state_.isProcessingMeeting() ||
           state_.pipeline().analyzingAfterSave().has_value();
}
QCoro::Task<> ProcessingForMeetingPage::retrySummary(Meeting meeting) {
    return state_.pipeline().retrySummary(std::move(meeting));
}
QCoro::Task<> ProcessingForMeetingPage::retryTranscription(Meeting meeting) {
    return state_.pipeline().retryTranscription(std::move(meeting));
}

// The people view is built if the state has a people store at this moment; otherwise the pointer
// is null, and the check is not repeated later. In chat(chat) the argument is the constructor's
// parameter, which hides the member of the same name. The update status and the connectors come
// from their shared() accessors, so the caller does not pass them.
MeetingPageInterfaces::MeetingPageInterfaces(AppState& state, JobsStore& jobs,
                                             RoleplayStore& roleplay, ChatStore& chat)
    : archive(state.meetingStore()),
      people(state.peopleStorePointer()
                 ? std::make_unique<PeopleForMeetingPage>(*state.peopleStorePointer())
                 : nullptr),
      jobLinks(jobs),
      scenarios(roleplay),
      chat(chat),
      processing(state),
      deepLinks(state),
      updates(AppUpdateStatus::shared()),
      connectors(MCPClientConnectors::shared()) {}

DeepLinksOverAppState::DeepLinksOverAppState(AppState& state, QObject* parent)
    : DeepLinkOpener(parent), state_(state) {}
// Leaves the destination in the application state as pending; this call does no navigation itself.
void DeepLinksOverAppState::open(const DeepLinkDestination& destination) {
    state_.setPendingDeepLink(destination);
}

// ---- The application's update status and AI client connectors

UpdateStatusForMeetingPage::UpdateStatusForMeetingPage(AppUpdateStatus& status, QObject* parent)
    : UpdateAvailability(parent), status_(status) {
    connect(&status, &AppUpdateStatus::updateAvailableChanged, this,
            &UpdateAvailability::updateAvailableChanged);
}
bool UpdateStatusForMeetingPage::updateAvailable() const {
    return status_.updateAvailable();
}
// The page's method takes no argument, so the status's own argument is fixed to false here and a
// page cannot choose true.
void UpdateStatusForMeetingPage::checkIfNeeded() {
    status_.checkIfNeeded(false);
}
void UpdateStatusForMeetingPage::requestUpdate() {
    status_.requestUpdate();
}

// This view relays no signal about connections, so a sheet that wants a newer state has to ask
// again.
QCoro::Task<MCPConnectionState> ConnectorsForChatSheet::connectionState(MCPClient client) {
    return connectors_.connectionState(client);
}

}  // namespace tessarine

#include "moc_MeetingPageStores.cpp"
