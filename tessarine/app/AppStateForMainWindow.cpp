/*
 * Presents the shared state to the main window and to its main view through two adapters that keep
 * no values of their own. Changes travel outwards as signals connected straight to the base
 * classes' signals, and a reader then fetches the current value from the state, its pipeline or
 * its meeting store. Writes and requests go the opposite way. Both adapters hold the state by a
 * guarded pointer: once it is destroyed, getters answer false, zero, empty or nullopt, and setters
 * and tasks do nothing.
 */
#include "app/AppStateForMainWindow.h"

#include "app/AppState.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "meetings/MeetingStore.h"
#include "recording/RecordingManager.h"

namespace tessarine {

AppStateForMainWindow::AppStateForMainWindow(AppState& state, QObject* parent)
    : MainWindowState(parent), state_(&state) {
    // A getter here reads the state afresh, so these connections are the listeners' only notice
    // that a value moved. A property added to the base class needs its own connection, or its
    // bindings go stale.
    connect(&state, &AppState::isRecordingChanged, this, &MainWindowState::isRecordingChanged);
    connect(&state, &AppState::isStartingRecordingChanged, this,
            &MainWindowState::isStartingRecordingChanged);
    connect(&state, &AppState::isProcessingMeetingChanged, this,
            &MainWindowState::isProcessingMeetingChanged);
    connect(&state, &AppState::isRoleplayActiveChanged, this,
            &MainWindowState::isRoleplayActiveChanged);
    connect(&state, &AppState::recordingStartTimeChanged, this,
            &MainWindowState::recordingStartTimeChanged);
    connect(&state, &AppState::statusMessageChanged, this, &MainWindowState::statusMessageChanged);
    // The analysis mark and the preparing stages belong to the pipeline, so it is the sender here.
    // Connecting once is enough because the state keeps one pipeline for its whole life.
    connect(&state.pipeline(), &MeetingPipeline::analyzingAfterSaveChanged, this,
            &MainWindowState::analyzingAfterSaveChanged);
    connect(&state.pipeline(), &MeetingPipeline::preparingStagesChanged, this,
            &MainWindowState::preparingStagesChanged);
    connect(&state, &AppState::pendingDeepLinkChanged, this,
            &MainWindowState::pendingDeepLinkChanged);
}

bool AppStateForMainWindow::isRecording() const {
    return state_ && state_->isRecording();
}
bool AppStateForMainWindow::isStartingRecording() const {
    return state_ && state_->isStartingRecording();
}
bool AppStateForMainWindow::isProcessingMeeting() const {
    return state_ && state_->isProcessingMeeting();
}
std::optional<QDateTime> AppStateForMainWindow::recordingStartTime() const {
    return state_ ? state_->recordingStartTime() : std::nullopt;
}
QString AppStateForMainWindow::statusMessage() const {
    return state_ ? state_->statusMessage() : QString();
}
void AppStateForMainWindow::setStatusMessage(const QString& message) {
    if (state_)
        state_->setStatusMessage(message);
}
QString AppStateForMainWindow::meetingNotes() const {
    return state_ ? state_->meetingNotes() : QString();
}
void AppStateForMainWindow::setMeetingNotes(const QString& notes) {
    if (state_)
        state_->setMeetingNotes(notes);
}
void AppStateForMainWindow::setMeetingProcessingErrorMessage(const QString& message) {
    // The text is passed on as it is, even when empty: an empty one still counts as a failure, and
    // the main view's getter below then puts a general sentence in its place.
    if (state_)
        state_->pipeline().setMeetingProcessingErrorMessage(message);
}

std::optional<QUuid> AppStateForMainWindow::analyzingAfterSave() const {
    return state_ ? state_->pipeline().analyzingAfterSave() : std::nullopt;
}
std::optional<QString> AppStateForMainWindow::preparingStage(const QUuid& meetingId) const {
    if (!state_)
        return std::nullopt;
    const auto& stages = state_->pipeline().preparingStages();
    // One lookup tells a meeting with no stage (nullopt) from one whose stage text is empty (an
    // optional holding an empty string).
    const auto it = stages.constFind(meetingId);
    return it != stages.constEnd() ? std::optional<QString>(*it) : std::nullopt;
}
std::optional<QString> AppStateForMainWindow::meetingTitle(const QUuid& meetingId) const {
    if (!state_)
        return std::nullopt;
    const auto m = state_->meetingStore().meeting(meetingId);
    return m ? std::optional<QString>(m->title) : std::nullopt;
}

bool AppStateForMainWindow::isRoleplayActive() const {
    return state_ && state_->isRoleplayActive();
}
std::optional<RoleplayContext> AppStateForMainWindow::roleplayContext() const {
    return state_ ? state_->roleplayContext() : std::nullopt;
}
void AppStateForMainWindow::endPracticeCall() {
    if (!state_)
        return;
    // The context goes first because its setter sends no signal, while clearing the flag does. A
    // listener woken by the flag's change therefore finds the context already gone; in the other
    // order it would still read the ended call's context.
    state_->setRoleplayContext(std::nullopt);
    state_->setRoleplayActive(false);
}

std::optional<DeepLinkDestination> AppStateForMainWindow::takePendingDeepLink() {
    if (!state_)
        return std::nullopt;
    // This must be a copy: pendingDeepLink() returns a reference to the member that the next step
    // empties, so a reference would hand back nothing.
    const std::optional<DeepLinkDestination> link = state_->pendingDeepLink();
    // Clearing before returning delivers a link only once. It also sends pendingDeepLinkChanged
    // again, and a handler that answers by calling this method a second time gets nullopt.
    if (link)
        state_->setPendingDeepLink(std::nullopt);
    return link;
}

QCoro::Task<> AppStateForMainWindow::startRecording() {
    // As in the other tasks below, the guard is copied into the coroutine's frame, so the task
    // does not depend on this adapter's member after it suspends.
    QPointer<AppState> state = state_;
    if (state)
        co_await state->recordingManager().startRecording(
            RecordingManager::RecordingSource::Manual);
}

QCoro::Task<> AppStateForMainWindow::stopRecording(QString notes) {
    QPointer<AppState> state = state_;
    // The notes are the caller's, taken by value so the frame owns them, and they go directly to
    // the recorder; the state's own meetingNotes are not consulted here.
    if (state)
        co_await state->recordingManager().stopRecording(std::move(notes));
}

QCoro::Task<> AppStateForMainWindow::loadMeetings() {
    QPointer<AppState> state = state_;
    if (state)
        co_await state->meetingStore().loadMeetings();
}

QCoro::Task<> AppStateForMainWindow::runStartWork() {
    QPointer<AppState> state = state_;
    if (state)
        co_await state->pipeline().runStartWork();
}

void AppStateForMainWindow::processPendingUploads() {
    if (state_)
        state_->pipeline().processPendingUploads();
}

AppStateForMainView::AppStateForMainView(AppState& state, QObject* parent)
    : MainViewRecording(parent), state_(&state) {
    // The generic lambda fixes the state as sender and this adapter as receiver, so each line
    // names only the two signals. The processing error comes from the pipeline and needs the full
    // connect below.
    const auto forward = [this, &state](auto from, auto to) { connect(&state, from, this, to); };
    forward(&AppState::isRecordingChanged, &MainViewRecording::isRecordingChanged);
    forward(&AppState::inputLevelChanged, &MainViewRecording::inputLevelChanged);
    forward(&AppState::statusMessageChanged, &MainViewRecording::statusMessageChanged);
    forward(&AppState::recordingStartErrorMessageChanged,
            &MainViewRecording::recordingStartErrorMessageChanged);
    forward(&AppState::recordingStoppedMessageChanged,
            &MainViewRecording::recordingStoppedMessageChanged);
    connect(&state.pipeline(), &MeetingPipeline::meetingProcessingErrorMessageChanged, this,
            &MainViewRecording::meetingProcessingErrorMessageChanged);
}

bool AppStateForMainView::isRecording() const {
    return state_ && state_->isRecording();
}
float AppStateForMainView::inputLevel() const {
    return state_ ? state_->inputLevel() : 0;
}
QString AppStateForMainView::statusMessage() const {
    return state_ ? state_->statusMessage() : QString();
}
QString AppStateForMainView::recordingStartErrorMessage() const {
    return state_ ? state_->recordingStartErrorMessage().value_or(QString()) : QString();
}
void AppStateForMainView::setRecordingStartErrorMessage(const QString& message) {
    // The view knows only plain text, where empty means no message, while the state keeps an
    // optional. An empty text is stored as nullopt, which the getter above turns back into an
    // empty text.
    if (state_)
        state_->setRecordingStartErrorMessage(message.isEmpty() ? std::nullopt
                                                                : std::optional(message));
}
QString AppStateForMainView::recordingStoppedMessage() const {
    return state_ ? state_->recordingStoppedMessage() : QString();
}
void AppStateForMainView::setRecordingStoppedMessage(const QString& message) {
    if (state_)
        state_->setRecordingStoppedMessage(message);
}
QString AppStateForMainView::meetingProcessingErrorMessage() const {
    if (!state_)
        return {};
    // Three cases: nullopt gives an empty text and so no notice, an optional holding "" gives the
    // general sentence, and "Disk full" comes back word for word.
    const std::optional<QString>& message = state_->pipeline().meetingProcessingErrorMessage();
    if (!message)
        return {};
    // The view shows no notice for an empty text, so a failure that came without words still
    // needs some to be told at all.
    return message->isEmpty() ? tr("The meeting could not be saved.") : *message;
}
void AppStateForMainView::setMeetingProcessingErrorMessage(const QString& message) {
    // Empty must become nullopt here, not an optional holding "": otherwise a view that clears its
    // notice would get the general sentence back from the getter.
    if (state_)
        state_->pipeline().setMeetingProcessingErrorMessage(
            message.isEmpty() ? std::nullopt : std::optional(message));
}

}  // namespace tessarine

#include "moc_AppStateForMainWindow.cpp"
