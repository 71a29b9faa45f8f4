#include "app/LiveRecordingForPage.h"

#include "app/AppState.h"
#include "people/PeopleStore.h"

namespace tessarine {

LiveRecordingForPage::LiveRecordingForPage(AppState& state, QObject* parent)
    : LiveRecording(parent), state_(state) {
    const auto forward = [this](auto from, auto to) { connect(&state_, from, this, to); };
    forward(&AppState::isRecordingChanged, &LiveRecording::isRecordingChanged);
    forward(&AppState::liveTranscriptChanged, &LiveRecording::liveTranscriptChanged);
    forward(&AppState::recordingStartTimeChanged, &LiveRecording::recordingStartTimeChanged);
    forward(&AppState::inputLevelChanged, &LiveRecording::inputLevelChanged);
    forward(&AppState::detectedAppChanged, &LiveRecording::detectedAppChanged);
    forward(&AppState::savingPageTokensChanged, &LiveRecording::savingCurrentPageChanged);
    forward(&AppState::liveMeetingTitleChanged, &LiveRecording::liveMeetingTitleChanged);
    forward(&AppState::meetingNotesChanged, &LiveRecording::meetingNotesChanged);
    forward(&AppState::liveCalendarContextChanged, &LiveRecording::liveCalendarContextChanged);
    forward(&AppState::liveManualPersonEmailsChanged,
            &LiveRecording::liveManualPersonEmailsChanged);
    forward(&AppState::liveRemovedAttendeesChanged, &LiveRecording::liveRemovedAttendeesChanged);
    for (auto signal : {&AppState::isProcessingMeetingChanged, &AppState::analyzingAfterSaveChanged,
                        &AppState::preparingStagesChanged, &AppState::statusMessageChanged})
        forward(signal, &LiveRecording::processingChanged);
    PeopleStore& people = state_.peopleStore();
    for (auto signal : {&PeopleStore::peopleChanged, &PeopleStore::isShowingDemoDataChanged})
        connect(&people, signal, this, &LiveRecording::knownPeopleChanged);
}

bool LiveRecordingForPage::isRecording() const {
    return state_.isRecording();
}
const QList<LiveTranscriptLine>& LiveRecordingForPage::liveTranscript() const {
    return state_.liveTranscript();
}
LiveTranscriptModel* LiveRecordingForPage::liveTranscriptModel() const {
    return state_.liveTranscriptModel();
}
QString LiveRecordingForPage::liveTranscriptText() const {
    return state_.liveTranscriptText();
}
const std::optional<QDateTime>& LiveRecordingForPage::recordingStartTime() const {
    return state_.recordingStartTime();
}
float LiveRecordingForPage::inputLevel() const {
    return state_.inputLevel();
}
QString LiveRecordingForPage::detectedApp() const {
    return state_.detectedApp().value_or(QString());
}
bool LiveRecordingForPage::isSavingCurrentPage() const {
    return state_.isSavingCurrentPage();
}
void LiveRecordingForPage::stopRecording() {
    state_.stopRecordingFromWindow();
}

QString LiveRecordingForPage::liveMeetingTitle() const {
    return state_.liveMeetingTitle();
}
void LiveRecordingForPage::setLiveMeetingTitle(const QString& title) {
    state_.setLiveMeetingTitle(title);
}
QString LiveRecordingForPage::meetingNotes() const {
    return state_.meetingNotes();
}
void LiveRecordingForPage::setMeetingNotes(const QString& notes) {
    state_.setMeetingNotes(notes);
}
const std::optional<CalendarContext>& LiveRecordingForPage::liveCalendarContext() const {
    return state_.liveCalendarContext();
}
const QStringList& LiveRecordingForPage::liveManualPersonEmails() const {
    return state_.liveManualPersonEmails();
}
void LiveRecordingForPage::setLiveManualPersonEmails(const QStringList& emails) {
    state_.setLiveManualPersonEmails(emails);
}
void LiveRecordingForPage::addLiveManualPersonEmail(const QString& email) {
    state_.addLiveManualPersonEmail(email);
}
const QSet<QString>& LiveRecordingForPage::liveRemovedAttendees() const {
    return state_.liveRemovedAttendees();
}
void LiveRecordingForPage::insertLiveRemovedAttendee(const QString& attendee) {
    state_.insertLiveRemovedAttendee(attendee);
}

bool LiveRecordingForPage::isProcessingMeeting() const {
    return state_.isProcessingMeeting();
}
const std::optional<QUuid>& LiveRecordingForPage::analyzingAfterSave() const {
    return state_.analyzingAfterSave();
}
const QHash<QUuid, QString>& LiveRecordingForPage::preparingStages() const {
    return state_.preparingStages();
}
QString LiveRecordingForPage::processingPhaseLabel() const {
    return AppState::processingPhaseLabels().value(state_.processingPhase());
}

const QList<DetectedPerson>& LiveRecordingForPage::knownPeople() const {
    return state_.peopleStore().people();
}
bool LiveRecordingForPage::isShowingDemoPeople() const {
    return state_.peopleStore().isShowingDemoData();
}

}  // namespace tessarine
