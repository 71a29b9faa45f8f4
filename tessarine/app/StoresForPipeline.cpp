/*
 * Gives the processing pipeline its two views of the application: the meeting store, and the
 * shared state of recording and processing. Nearly every method is a single forwarded call, and
 * nothing is cached here, so each answer is the one the store or state gives at that moment. Tasks
 * are returned as the store made them, so their timing and failures reach the pipeline unchanged.
 * Neither target is checked for null, so both must be alive whenever a method is called.
 */
#include "app/StoresForPipeline.h"

#include "app/AppState.h"
#include "meetings/MeetingStore.h"

namespace tessarine {

// ---- The meeting store

QList<Meeting> MeetingStoreForPipeline::meetings() const {
    return store_.meetings();
}
std::optional<Meeting> MeetingStoreForPipeline::meeting(const QUuid& id) const {
    return store_.meeting(id);
}
bool MeetingStoreForPipeline::lastFetchSucceeded() const {
    return store_.lastFetchSucceeded();
}
QCoro::Task<std::optional<Meeting>> MeetingStoreForPipeline::createMeeting(NewMeeting input) {
    return store_.createMeeting(std::move(input));
}
// Takes no id, as do the other methods named for a last fetch, create or write: the answer belongs
// to the store as a whole. Read it straight after awaiting the operation it describes, before
// another is begun.
bool MeetingStoreForPipeline::lastCreateWasQueued() const {
    return store_.lastCreateWasQueued();
}
std::optional<QUuid> MeetingStoreForPipeline::lastQueuedMeetingId() const {
    return store_.lastQueuedMeetingId();
}
QCoro::Task<bool> MeetingStoreForPipeline::updateMeeting(Meeting meeting) {
    return store_.updateMeeting(std::move(meeting));
}
// Sends just an edit for the given id, where updateMeeting hands over a whole Meeting. The
// pipeline therefore needs no full copy of the meeting to change part of it.
QCoro::Task<bool> MeetingStoreForPipeline::updateMeetingFields(QUuid meetingId, MeetingEdit edit) {
    return store_.updateMeetingFields(meetingId, std::move(edit));
}
std::optional<QString> MeetingStoreForPipeline::errorMessage() const {
    return store_.errorMessage();
}
bool MeetingStoreForPipeline::lastWriteCouldNotReach() const {
    return store_.lastWriteCouldNotReach();
}
bool MeetingStoreForPipeline::lastWriteFoundDiskFull() const {
    return store_.lastWriteFoundDiskFull();
}
QCoro::Task<QList<Meeting>> MeetingStoreForPipeline::uploadPendingMeetings() {
    return store_.uploadPendingMeetings();
}
bool MeetingStoreForPipeline::isAwaitingUpload(const QUuid& meetingId) const {
    return store_.isAwaitingUpload(meetingId);
}
bool MeetingStoreForPipeline::hasMeetingsAwaitingUpload() const {
    return store_.hasMeetingsAwaitingUpload();
}
// The text is optional, so having no streaming summary (nullopt) is a different state from one
// that is still empty. Appending takes plain text and cannot express the former.
void MeetingStoreForPipeline::setStreamingSummary(const QUuid& meetingId,
                                                  const std::optional<QString>& text) {
    store_.setStreamingSummary(meetingId, text);
}
void MeetingStoreForPipeline::appendStreamingSummary(const QUuid& meetingId, const QString& text) {
    store_.appendStreamingSummary(meetingId, text);
}
void MeetingStoreForPipeline::keepPendingSummary(const QString& summary, const QUuid& meetingId) {
    store_.keepPendingSummary(summary, meetingId);
}
// Answered by the store's processingRecovery, a different name from the keepPendingSummary and
// clearPendingSummary it is paired with here. A change to that store method changes what the
// pipeline gets back as its pending summary.
std::optional<QString> MeetingStoreForPipeline::pendingSummary(const QUuid& meetingId) const {
    return store_.processingRecovery(meetingId);
}
void MeetingStoreForPipeline::clearPendingSummary(const QUuid& meetingId) {
    store_.clearPendingSummary(meetingId);
}
// The text comes first and the id second, as in keepPendingSummary but the reverse of the
// streaming methods. Passing nullopt hands the store no note at all.
void MeetingStoreForPipeline::setProcessingNote(const std::optional<QString>& note,
                                                const QUuid& meetingId) {
    store_.setProcessingNote(note, meetingId);
}
std::optional<StateFile::WriteFailure> MeetingStoreForPipeline::unstoredProcessingFields(
    const QUuid& meetingId) const {
    return store_.unstoredProcessingFields(meetingId);
}
// This and the next two questions go to static functions of MeetingStore, so they are answered
// without consulting this particular store object. They are methods here so that the pipeline can
// ask them through its view.
bool MeetingStoreForPipeline::usesChapteredPage(const Meeting& meeting) const {
    return MeetingStore::usesChapteredPage(meeting);
}
bool MeetingStoreForPipeline::isChapteredPageEnabled() const {
    return MeetingStore::isChapteredPageEnabled();
}
bool MeetingStoreForPipeline::isTooShortForAnalysis(const Meeting& meeting) const {
    return MeetingStore::isTooShortForAnalysis(meeting);
}
// The caller supplies the time, so several meetings can be judged against the same moment.
bool MeetingStoreForPipeline::isChapterAnalysisStale(const Meeting& meeting,
                                                     const QDateTime& now) const {
    return store_.isChapterAnalysisStale(meeting, now);
}
bool MeetingStoreForPipeline::isChapterAnalysisInFlight(const QUuid& meetingId) const {
    return store_.chapterInFlight().contains(meetingId);
}
// Only records the id in the store's own collection; no analysis is started by this call. Together
// with the in-flight check above it lets a caller ask for another run while one is still going, in
// place of starting a second beside it.
void MeetingStoreForPipeline::queueChapterRerun(const QUuid& meetingId) {
    store_.chapterRerunQueued().insert(meetingId);
}
QCoro::Task<> MeetingStoreForPipeline::startChapterAnalysis(Meeting meeting) {
    return store_.startChapterAnalysis(std::move(meeting));
}
QCoro::Task<> MeetingStoreForPipeline::startInsights(Meeting meeting,
                                                     QList<DetectedPerson> people) {
    return store_.startInsights(std::move(meeting), std::move(people));
}

// ---- The shared state

bool AppStateForPipeline::isRecording() const {
    return state_.isRecording();
}
bool AppStateForPipeline::isStartingRecording() const {
    return state_.isStartingRecording();
}
bool AppStateForPipeline::isProcessingMeeting() const {
    return state_.isProcessingMeeting();
}
bool AppStateForPipeline::isRoleplayActive() const {
    return state_.isRoleplayActive();
}
// Ends two pieces of state together, so that no start time is left behind once processing is over.
// The flag goes first: code that the first setter runs directly still finds the old start time.
void AppStateForPipeline::endProcessing() {
    state_.setProcessingMeeting(false);
    state_.setRecordingStartTime(std::nullopt);
}
std::optional<QDateTime> AppStateForPipeline::recordingStartTime() const {
    return state_.recordingStartTime();
}
QCoro::Task<> AppStateForPipeline::stopRecording() {
    return state_.stopRecording();
}
// The error is optional and is cleared with nullopt, whereas the live title and the notes below
// are plain strings and are cleared by setting them empty.
void AppStateForPipeline::clearRecordingStartError() {
    state_.setRecordingStartErrorMessage(std::nullopt);
}
std::optional<QString> AppStateForPipeline::detectedApp() const {
    return state_.detectedApp();
}
// Takes a plain name, so this call can replace the detected application but cannot return it to
// nullopt.
void AppStateForPipeline::setDetectedApp(const QString& name) {
    state_.setDetectedApp(name);
}
// Returned by value: a caller that keeps the token holds the one from this moment, even if the
// state's own token changes later.
QUuid AppStateForPipeline::pageToken() const {
    return state_.pageToken();
}
RecordingHandoff AppStateForPipeline::makeHandoff() const {
    return state_.makeHandoff();
}
void AppStateForPipeline::clearLiveMeetingTitle() {
    state_.setLiveMeetingTitle(QString());
}
void AppStateForPipeline::clearMeetingNotes() {
    state_.setMeetingNotes(QString());
}
QString AppStateForPipeline::statusMessage() const {
    return state_.statusMessage();
}
void AppStateForPipeline::setStatusMessage(const QString& text) {
    state_.setStatusMessage(text);
}

}  // namespace tessarine
