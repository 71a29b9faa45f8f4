/*
 * Turns the state of a meeting's voice analysis, practice scenarios and questions into the states
 * and wording that the coaching cards show. The functions hold no state and call none of each
 * other: the caller passes in flags, scores and counts, and for a question first gets dateText()
 * and then hands it to one of the two message builders.
 */
#include "meetingpage/sections/CoachingTexts.h"

#include <QObject>

#include "design/Palette.h"
#include "foundation/DateText.h"
#include "practice/RoleplayScenario.h"
#include "shared/Meeting.h"

namespace tessarine {

using design::Palette;

namespace VoiceDelivery {

// The order of the checks is the priority: a run in progress hides earlier results and an earlier
// failure. A Ready status without its document falls through to Invitation, so Results is returned
// only when there is a document to show.
Body body(bool canAnalyze, bool isAnalyzing, const Meeting& meeting, bool hasDocument) {
    if (!canAnalyze)
        return Body::Unavailable;
    if (isAnalyzing)
        return Body::Running;
    if (hasDocument && meeting.voiceAnalysisStatus == InsightsStatus::Ready)
        return Body::Results;
    if (meeting.voiceAnalysisStatus == InsightsStatus::Failed)
        return Body::Failed;
    return Body::Invitation;
}

Action action(bool canAnalyze, bool isAnalyzing, bool hasDocument) {
    if (isAnalyzing)
        return Action::Running;
    if (!canAnalyze)
        return Action::None;
    return hasDocument ? Action::Reanalyze : Action::Analyze;
}

// Each bound belongs to the better verdict: 80 is Strong, 79 Solid, 64 Mixed and 49 Needs work.
// The tests run from the highest bound down, so each needs only its lower limit.
std::optional<Verdict> verdict(std::optional<qint64> score) {
    if (!score)
        return std::nullopt;
    if (*score >= 80)
        return Verdict{QObject::tr("Strong"), Palette::success(), Palette::positiveTint()};
    if (*score >= 65)
        return Verdict{QObject::tr("Solid"), Palette::link(), Palette::forestTint()};
    if (*score >= 50)
        return Verdict{QObject::tr("Mixed"), Palette::neutral(), Palette::sand()};
    return Verdict{QObject::tr("Needs work"), Palette::warning(), Palette::amberTint()};
}

QString scopeLine(qsizetype n) {
    if (n == 0)
        return QObject::tr(
            "Coaching on the moments where your delivery mattered most — not the whole call");
    return QObject::tr("Coaching on the ") + QString::number(n) + QObject::tr(" moment") +
           (n == 1 ? QString() : u"s"_qs) +
           QObject::tr(" where your delivery mattered most — not the whole call");
}

}  // namespace VoiceDelivery

namespace PracticeScenarios {

// A scenario without a source context, or whose context has no meeting id, belongs to no meeting.
bool isFrom(const RoleplayScenario& scenario, const QUuid& meetingId) {
    return scenario.sourceContext && scenario.sourceContext->meetingId &&
           *scenario.sourceContext->meetingId == meetingId;
}

QString sessionCountText(qint64 count) {
    if (count < 1)
        return {};
    return QString::number(count) + QObject::tr(" session") + (count == 1 ? QString() : u"s"_qs);
}

}  // namespace PracticeScenarios

QString privateModeNoticeMessage(const QString& feature) {
    // The name is the feature's display name, "Practice scenarios" too: the sentence reads with
    // the feature as one thing.
    return feature + QObject::tr(
                         " runs in the cloud and cannot see meetings stored on this computer. "
                         "Turn off Private Mode in Settings to use it on future meetings.");
}

namespace AskAboutMeeting {

// The scheduled start is preferred; a meeting without one is dated by its creation.
QString dateText(const Meeting& meeting) {
    return DateText::abbreviatedDate(meeting.scheduledStart.value_or(meeting.createdAt));
}

QString chatMessage(const QString& title, const QString& dateText, const QString& question) {
    return u"About my meeting \""_qs + title + u"\" from "_qs + dateText + u": "_qs + question;
}

QString localPromptText(const QString& title, const QString& dateText, const QString& question) {
    return u"Using my Tessarine meeting archive, answer about the meeting \""_qs + title +
           u"\" from "_qs + dateText + u": "_qs + question;
}

}  // namespace AskAboutMeeting

}  // namespace tessarine
