/*
 * Holds the page state that several sections share: what is expanded, which actions run, and the
 * errors and prompts to show. Running flags and scenario errors are stored by meeting id and read
 * for the page's current meeting, so switching meetings changes what is shown without clearing
 * anything. Actions hold a `RunningAction`, whose end clears the flag.
 */
#include "meetingpage/MeetingPageState.h"

#include <utility>

#include "foundation/Json.h"
#include "meetingpage/MeetingPageModel.h"

namespace tessarine {

MeetingPageState::MeetingPageState(MeetingPageModel& page) : page_(page) {}

QStringList MeetingPageState::expandedBlockIds() const {
    QStringList ids(expandedBlockIds_.begin(), expandedBlockIds_.end());
    // A set has no fixed order; sorting gives views the same list for the same ids.
    ids.sort();
    return ids;
}

void MeetingPageState::setExpandedBlockIds(const QStringList& ids) {
    // Compared as sets, so a list that differs only in order or repeats, such as b, a, a against
    // a, b, signals nothing.
    const QSet<QString> set(ids.begin(), ids.end());
    if (set == expandedBlockIds_)
        return;
    expandedBlockIds_ = set;
    emit stateChanged();
}

void MeetingPageState::setTimelineTransportVisible(bool visible) {
    if (visible == timelineTransportVisible_)
        return;
    timelineTransportVisible_ = visible;
    emit stateChanged();
    emit page_.changed();  // the overlaid audio bar comes or goes
}

void MeetingPageState::expandSummary() {
    isSummaryExpanded_ = true;
}

bool MeetingPageState::isRunning(Running flag) const {
    return page_.meetingId() && isRunning(flag, *page_.meetingId());
}

bool MeetingPageState::isRunning(Running flag, const QUuid& meetingId) const {
    return running_.value(int(flag)).contains(meetingId);
}

void MeetingPageState::setRunning(Running flag, const QUuid& meetingId, bool running) {
    QSet<QUuid>& set = running_[int(flag)];
    // Already in the wanted state: no signal.
    if (set.contains(meetingId) == running)
        return;
    if (running)
        set.insert(meetingId);
    else
        set.remove(meetingId);
    emit stateChanged();
}

MeetingPageState::RunningAction MeetingPageState::startRunning(Running flag,
                                                               const QUuid& meetingId) {
    // A second start gets an action without a state, which clears nothing when it ends. The flag
    // stays with the action that set it.
    if (isRunning(flag, meetingId))
        return RunningAction(nullptr, flag, meetingId);
    setRunning(flag, meetingId, true);
    return RunningAction(this, flag, meetingId);
}

MeetingPageState::RunningAction::RunningAction(MeetingPageState* state, Running flag,
                                               const QUuid& meetingId)
    : state_(state), flag_(flag), meetingId_(meetingId) {}

// Takes the state from the source, so only one of the two objects clears the flag.
MeetingPageState::RunningAction::RunningAction(RunningAction&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      flag_(other.flag_),
      meetingId_(other.meetingId_) {}

// Clears the flag of the meeting the action was started for, whichever meeting the page shows by
// then.
MeetingPageState::RunningAction::~RunningAction() {
    if (state_)
        state_->setRunning(flag_, meetingId_, false);
}

QString MeetingPageState::scenarioGenerationError() const {
    return page_.meetingId() ? scenarioErrors_.value(*page_.meetingId()) : QString();
}

void MeetingPageState::setScenarioGenerationError(const QUuid& meetingId,
                                                  const std::optional<QString>& text) {
    // No text removes the entry, so the meeting reads as having no error.
    if (text)
        scenarioErrors_.insert(meetingId, *text);
    else
        scenarioErrors_.remove(meetingId);
    emit stateChanged();
}

void MeetingPageState::setPrivateModeBlockedFeature(const std::optional<QString>& feature) {
    if (feature == privateModeBlockedFeature_)
        return;
    privateModeBlockedFeature_ = feature;
    emit stateChanged();
}

void MeetingPageState::setPrivateModeBlockedFeatureText(const QString& feature) {
    // Empty text counts as no feature, so a view can dismiss the notice by writing an empty
    // string.
    setPrivateModeBlockedFeature(feature.isEmpty() ? std::nullopt
                                                   : std::optional<QString>(feature));
}

void MeetingPageState::setLocalChatPrompt(const std::optional<LocalChatPrompt>& prompt) {
    localChatPrompt_ = prompt;
    emit stateChanged();
}

QVariantMap MeetingPageState::localChatPromptValue() const {
    if (!localChatPrompt_)
        return {};
    return {{QStringLiteral("question"), localChatPrompt_->question},
            {QStringLiteral("meetingTitle"), localChatPrompt_->meetingTitle},
            {QStringLiteral("meetingDate"), localChatPrompt_->meetingDate}};
}

QString MeetingPageState::analyzingAfterSaveText() const {
    return page_.analyzingAfterSave() ? json::uuidString(*page_.analyzingAfterSave()) : QString();
}

}  // namespace tessarine

#include "moc_MeetingPageState.cpp"
