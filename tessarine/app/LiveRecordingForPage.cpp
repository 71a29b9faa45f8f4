/*
 * Presents the shared state to the recording page through the LiveRecording interface. The
 * constructor relays change signals from the state, its meeting pipeline and its people store. The
 * getters keep no copy: they read the current value on each call, and the setters pass edits
 * straight back. Each access first checks the guarded pointer, so once the state is destroyed the
 * getters give false, zero, null or empty values and the setters do nothing.
 */
#include "app/LiveRecordingForPage.h"

#include "app/AppState.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "people/PeopleStore.h"

namespace tessarine {

namespace {

// What a view reads once the state is gone.
template <typename Value>
const Value& empty() {
    // One static per Value type, because the getters return references that must outlive the call;
    // a local or a temporary here would dangle.
    static const Value value{};
    return value;
}

}  // namespace

// Connections end by themselves when either side is destroyed, so no disconnect is needed. The
// constructor emits nothing: a page reads the present values first and then follows the signals.
LiveRecordingForPage::LiveRecordingForPage(AppState& state, QObject* parent)
    : LiveRecording(parent), state_(&state) {
    // Joins signal to signal, with no slot between. The reference to `state` is used only while
    // the constructor runs.
    const auto forward = [this, &state](auto from, auto to) { connect(&state, from, this, to); };
    forward(&AppState::isRecordingChanged, &LiveRecording::isRecordingChanged);
    forward(&AppState::liveTranscriptChanged, &LiveRecording::liveTranscriptChanged);
    forward(&AppState::recordingStartTimeChanged, &LiveRecording::recordingStartTimeChanged);
    forward(&AppState::inputLevelChanged, &LiveRecording::inputLevelChanged);
    forward(&AppState::detectedAppChanged, &LiveRecording::detectedAppChanged);
    // isSavingCurrentPage depends on two things, the page's token and the pipeline's saving
    // tokens, so this signal and savingPageTokensChanged below both announce it.
    forward(&AppState::pageTokenChanged, &LiveRecording::savingCurrentPageChanged);
    forward(&AppState::liveMeetingTitleChanged, &LiveRecording::liveMeetingTitleChanged);
    forward(&AppState::meetingNotesChanged, &LiveRecording::meetingNotesChanged);
    forward(&AppState::liveCalendarContextChanged, &LiveRecording::liveCalendarContextChanged);
    forward(&AppState::liveManualPersonEmailsChanged,
            &LiveRecording::liveManualPersonEmailsChanged);
    forward(&AppState::liveRemovedAttendeesChanged, &LiveRecording::liveRemovedAttendeesChanged);
    forward(&AppState::isProcessingMeetingChanged, &LiveRecording::processingChanged);
    // The phase label is worked out from the status message, so a new message has to announce
    // processing even while isProcessingMeeting stays true.
    forward(&AppState::statusMessageChanged, &LiveRecording::processingChanged);
    MeetingPipeline& pipeline = state.pipeline();
    connect(&pipeline, &MeetingPipeline::savingPageTokensChanged, this,
            &LiveRecording::savingCurrentPageChanged);
    // Four sources end in the single processingChanged, which does not say what moved; a listener
    // has to read all the processing getters again. The braced list compiles only while its
    // signals share one signature.
    for (auto signal :
         {&MeetingPipeline::analyzingAfterSaveChanged, &MeetingPipeline::preparingStagesChanged})
        connect(&pipeline, signal, this, &LiveRecording::processingChanged);
    PeopleStore& people = state.peopleStore();
    for (auto signal : {&PeopleStore::peopleChanged, &PeopleStore::isShowingDemoDataChanged})
        connect(&people, signal, this, &LiveRecording::knownPeopleChanged);
}

bool LiveRecordingForPage::isRecording() const {
    return state_ && state_->isRecording();
}
const QList<LiveTranscriptLine>& LiveRecordingForPage::liveTranscript() const {
    // Both arms have to be const lvalues of the same type. If one returned by value, the
    // conditional would make a temporary and the returned reference would dangle. The same holds
    // for the other getters that return references.
    return state_ ? state_->liveTranscript() : empty<QList<LiveTranscriptLine>>();
}
LiveTranscriptModel* LiveRecordingForPage::liveTranscriptModel() const {
    return state_ ? state_->liveTranscriptModel() : nullptr;
}
QString LiveRecordingForPage::liveTranscriptText() const {
    return state_ ? state_->liveTranscriptText() : QString();
}
const std::optional<QDateTime>& LiveRecordingForPage::recordingStartTime() const {
    return state_ ? state_->recordingStartTime() : empty<std::optional<QDateTime>>();
}
float LiveRecordingForPage::inputLevel() const {
    return state_ ? state_->inputLevel() : 0;
}
QString LiveRecordingForPage::detectedApp() const {
    // No detected app and no state both read as an empty string, so a caller cannot tell them
    // apart.
    return state_ ? state_->detectedApp().value_or(QString()) : QString();
}
bool LiveRecordingForPage::isSavingCurrentPage() const {
    // Asks about the token the state holds now. If page A is saving and the token moves on to B,
    // this turns false although A's save still runs, unless B is being saved too.
    return state_ && state_->pipeline().isSavingPage(state_->pageToken());
}
void LiveRecordingForPage::stopRecording() {
    if (state_)
        state_->stopRecordingFromWindow();
}

QString LiveRecordingForPage::liveMeetingTitle() const {
    return state_ ? state_->liveMeetingTitle() : QString();
}
void LiveRecordingForPage::setLiveMeetingTitle(const QString& title) {
    if (state_)
        state_->setLiveMeetingTitle(title);
}
QString LiveRecordingForPage::meetingNotes() const {
    return state_ ? state_->meetingNotes() : QString();
}
void LiveRecordingForPage::setMeetingNotes(const QString& notes) {
    if (state_)
        state_->setMeetingNotes(notes);
}
const std::optional<CalendarContext>& LiveRecordingForPage::liveCalendarContext() const {
    return state_ ? state_->liveCalendarContext() : empty<std::optional<CalendarContext>>();
}
const QStringList& LiveRecordingForPage::liveManualPersonEmails() const {
    return state_ ? state_->liveManualPersonEmails() : empty<QStringList>();
}
void LiveRecordingForPage::setLiveManualPersonEmails(const QStringList& emails) {
    if (state_)
        state_->setLiveManualPersonEmails(emails);
}
void LiveRecordingForPage::addLiveManualPersonEmail(const QString& email) {
    if (state_)
        state_->addLiveManualPersonEmail(email);
}
const QSet<QString>& LiveRecordingForPage::liveRemovedAttendees() const {
    return state_ ? state_->liveRemovedAttendees() : empty<QSet<QString>>();
}
void LiveRecordingForPage::insertLiveRemovedAttendee(const QString& attendee) {
    if (state_)
        state_->insertLiveRemovedAttendee(attendee);
}

bool LiveRecordingForPage::isProcessingMeeting() const {
    return state_ && state_->isProcessingMeeting();
}
const std::optional<QUuid>& LiveRecordingForPage::analyzingAfterSave() const {
    return state_ ? state_->pipeline().analyzingAfterSave() : empty<std::optional<QUuid>>();
}
const QHash<QUuid, QString>& LiveRecordingForPage::preparingStages() const {
    return state_ ? state_->pipeline().preparingStages() : empty<QHash<QUuid, QString>>();
}
QString LiveRecordingForPage::processingPhaseLabel() const {
    // Two steps: the status text is mapped to a phase, then the phase is looked up among the
    // labels. A phase without a label gives an empty string.
    return state_ ? MeetingPipeline::processingPhaseLabels().value(
                        MeetingPipeline::processingPhase(state_->statusMessage()))
                  : QString();
}

const QList<DetectedPerson>& LiveRecordingForPage::knownPeople() const {
    return state_ ? state_->peopleStore().people() : empty<QList<DetectedPerson>>();
}
bool LiveRecordingForPage::isShowingDemoPeople() const {
    return state_ && state_->peopleStore().isShowingDemoData();
}

}  // namespace tessarine

#include "moc_LiveRecordingForPage.cpp"
