#include "app/AppState.h"

#include "backend/SupabaseConfig.h"
#include "foundation/NotificationHub.h"
#include "meetings/MeetingStore.h"

namespace tessarine {

namespace {

// Assigns and tells the observers only when the value really changed.
template <typename T, typename Signal>
void assign(AppState* state, T& field, const T& value, Signal signal) {
    if (field == value) return;
    field = value;
    emit(state->*signal)();
}

}  // namespace

AppState& AppState::shared() {
    static AppState* instance = new AppState();
    return *instance;
}

AppState::AppState(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      meetingStore_(new MeetingStore(dependencies.client, std::nullopt, this)),
      peopleStore_(new PeopleStore(
          dependencies.client ? *dependencies.client : SupabaseConfig::client(), {}, this)) {
    // Progress lines of private-mode generation become the status line.
    NotificationHub::instance().observe(Notifications::localAIProgress, this, [this](const QVariantMap& info) {
        const QVariant message = info.value(QStringLiteral("message"));
        if (message.metaType() == QMetaType::fromType<QString>()) setStatusMessage(message.toString());
    });
}

Meeting AppState::current(const Meeting& meeting) const {
    return meetingStore_->meeting(meeting.id).value_or(meeting);
}

void AppState::finishAnalysisWait(const Meeting& meeting, bool waitedForAnalysis) {
    if (analyzingAfterSave_ == meeting.id) setAnalyzingAfterSave(std::nullopt);
    setPreparingStage(meeting.id, std::nullopt);
    if (waitedForAnalysis)
        NotificationHub::instance().post(Notifications::meetingAnalysisFinished,
                                         {{QStringLiteral("meetingId"), QVariant::fromValue(meeting.id)}});
}

std::optional<CalendarContext> AppState::calendarContext(const Meeting& meeting) {
    const QString title = meeting.title.trimmed();
    QStringList attendees;
    for (const QString& attendee : meeting.attendees.value_or(QStringList()))
        if (!attendee.isEmpty()) attendees.append(attendee);
    if (title.isEmpty() && attendees.isEmpty()) return std::nullopt;
    return CalendarContext(meeting.calendarEventId.value_or(QString()), title, attendees,
                           meeting.scheduledStart, meeting.scheduledEnd);
}

bool AppState::hasFinishedAnalysis(const Meeting& meeting) const {
    const Meeting stored = current(meeting);
    if (stored.analysisStatus == InsightsStatus::Ready || stored.analysisStatus == InsightsStatus::Failed)
        return true;
    return stored.analysisVersion.has_value() || stored.meetingAnalysis.has_value();
}

AppState::~AppState() = default;

QStringList AppState::processingPhaseLabels() {
    return {QStringLiteral("Transcribing"), QStringLiteral("Saving the recording"),
            QStringLiteral("Saving the meeting")};
}

QString AppState::liveTranscriptText() const {
    QString text;
    for (const LiveTranscriptLine& line : liveTranscript_.lines()) {
        if (!text.isEmpty()) text += u'\n';
        text += line.speaker == TranscriptSegment::Speaker::Me ? u"Me: " : u"Them: ";
        text += line.text;
    }
    return text;
}

int AppState::processingPhase() const {
    const QString status = statusMessage_.toLower();
    if (status.contains(u"saving meeting")) return 2;
    for (const char16_t* fragment : {u"finaliz", u"saved", u"saving recording", u"keeping transcript"})
        if (status.contains(QStringView(fragment))) return 1;
    return status == u"ready" ? 1 : 0;
}

void AppState::setRecording(bool value) { assign(this, isRecording_, value, &AppState::isRecordingChanged); }

void AppState::setStartingRecording(bool value) {
    assign(this, isStartingRecording_, value, &AppState::isStartingRecordingChanged);
}

void AppState::setRecordingStartErrorMessage(const std::optional<QString>& value) {
    assign(this, recordingStartErrorMessage_, value, &AppState::recordingStartErrorMessageChanged);
}

void AppState::setRecordingStartErrorMessageText(const QString& text) {
    setRecordingStartErrorMessage(text.isEmpty() ? std::nullopt : std::optional(text));
}

void AppState::setProcessingMeeting(bool value) {
    assign(this, isProcessingMeeting_, value, &AppState::isProcessingMeetingChanged);
}

void AppState::setAnalyzingAfterSave(const std::optional<QUuid>& value) {
    assign(this, analyzingAfterSave_, value, &AppState::analyzingAfterSaveChanged);
}

QVariant AppState::analyzingAfterSaveValue() const {
    return analyzingAfterSave_ ? QVariant::fromValue(*analyzingAfterSave_) : QVariant();
}

void AppState::setPreparingStage(const QUuid& meetingId, const std::optional<QString>& stage) {
    if (stage) {
        const auto it = preparingStages_.constFind(meetingId);
        if (it != preparingStages_.constEnd() && *it == *stage) return;
        preparingStages_.insert(meetingId, *stage);
    } else if (!preparingStages_.remove(meetingId)) {
        return;
    }
    emit preparingStagesChanged();
}

QVariantMap AppState::preparingStagesValue() const {
    QVariantMap map;
    for (auto it = preparingStages_.cbegin(); it != preparingStages_.cend(); ++it)
        map.insert(it.key().toString(QUuid::WithoutBraces).toUpper(), it.value());
    return map;
}

void AppState::insertSavingPageToken(const QUuid& token) {
    if (savingPageTokens_.contains(token)) return;
    savingPageTokens_.insert(token);
    emit savingPageTokensChanged();
}

void AppState::removeSavingPageToken(const QUuid& token) {
    if (savingPageTokens_.remove(token)) emit savingPageTokensChanged();
}

void AppState::updateInputLevel() {
    assign(this, inputLevel_, std::max(micLevel_, systemLevel_), &AppState::inputLevelChanged);
}

void AppState::setMicLevel(float level) {
    micLevel_ = level;
    updateInputLevel();
}

void AppState::setSystemLevel(float level) {
    systemLevel_ = level;
    updateInputLevel();
}

void AppState::setLastSavedURL(const std::optional<QUrl>& url) {
    assign(this, lastSavedURL_, url, &AppState::lastSavedURLChanged);
}

void AppState::setTranscript(const QString& value) {
    assign(this, transcript_, value, &AppState::transcriptChanged);
}

void AppState::setSummary(const QString& value) { assign(this, summary_, value, &AppState::summaryChanged); }

void AppState::setStatusMessage(const QString& value) {
    assign(this, statusMessage_, value, &AppState::statusMessageChanged);
}

void AppState::setDetectedApp(const std::optional<QString>& value) {
    assign(this, detectedApp_, value, &AppState::detectedAppChanged);
}

void AppState::setMeetingNotes(const QString& value) {
    assign(this, meetingNotes_, value, &AppState::meetingNotesChanged);
}

void AppState::setLiveMeetingTitle(const QString& value) {
    assign(this, liveMeetingTitle_, value, &AppState::liveMeetingTitleChanged);
}

void AppState::setLiveCalendarContext(const std::optional<CalendarContext>& value) {
    // Contexts are replaced whole and carry no equality; every assignment is a change.
    liveCalendarContext_ = value;
    emit liveCalendarContextChanged();
}

QString AppState::liveCalendarTitle() const {
    return liveCalendarContext_ ? liveCalendarContext_->title : QString();
}

QStringList AppState::liveCalendarAttendees() const {
    return liveCalendarContext_ ? liveCalendarContext_->attendees : QStringList();
}

void AppState::setLiveManualPersonEmails(const QStringList& value) {
    assign(this, liveManualPersonEmails_, value, &AppState::liveManualPersonEmailsChanged);
}

void AppState::addLiveManualPersonEmail(const QString& email) {
    liveManualPersonEmails_.append(email);
    emit liveManualPersonEmailsChanged();
}

void AppState::removeLiveManualPersonEmail(const QString& email) {
    if (liveManualPersonEmails_.removeAll(email) > 0) emit liveManualPersonEmailsChanged();
}

void AppState::insertLiveRemovedAttendee(const QString& attendee) {
    if (liveRemovedAttendees_.contains(attendee)) return;
    liveRemovedAttendees_.insert(attendee);
    emit liveRemovedAttendeesChanged();
}

void AppState::setLiveRemovedAttendees(const QSet<QString>& value) {
    assign(this, liveRemovedAttendees_, value, &AppState::liveRemovedAttendeesChanged);
}

QStringList AppState::liveRemovedAttendeeList() const {
    QStringList list(liveRemovedAttendees_.cbegin(), liveRemovedAttendees_.cend());
    list.sort();
    return list;
}

void AppState::renewPageToken() {
    pageToken_ = QUuid::createUuid();
    // The current page is new, so it is not among the pages being saved.
    emit savingPageTokensChanged();
}

void AppState::setMeetingProcessingErrorMessage(const std::optional<QString>& value) {
    assign(this, meetingProcessingErrorMessage_, value, &AppState::meetingProcessingErrorMessageChanged);
}

void AppState::setMeetingProcessingErrorMessageText(const QString& text) {
    setMeetingProcessingErrorMessage(text.isEmpty() ? std::nullopt : std::optional(text));
}

void AppState::setRecordingStartTime(const std::optional<QDateTime>& value) {
    assign(this, recordingStartTime_, value, &AppState::recordingStartTimeChanged);
}

void AppState::setRoleplayActive(bool value) {
    assign(this, isRoleplayActive_, value, &AppState::isRoleplayActiveChanged);
}

void AppState::setPendingDeepLink(const std::optional<DeepLinkDestination>& value) {
    assign(this, pendingDeepLink_, value, &AppState::pendingDeepLinkChanged);
}

QVariant AppState::pendingDeepLinkValue() const {
    return pendingDeepLink_ ? QVariant::fromValue(*pendingDeepLink_) : QVariant();
}

void AppState::setLiveTranscript(QList<LiveTranscriptLine> lines) {
    liveTranscript_.apply(std::move(lines));
    emit liveTranscriptChanged();
}

}  // namespace tessarine
