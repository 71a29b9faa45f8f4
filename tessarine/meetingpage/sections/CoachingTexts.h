#pragma once

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessarine {

struct Meeting;
struct RoleplayScenario;
struct VoiceAnalysisResponse;

// The voice-delivery card: which of its states shows, the trailing action, the verdict of a
// moment's score and the line that says how many moments were coached.
namespace VoiceDelivery {

enum class Body { Unavailable, Running, Results, Failed, Invitation };
Body body(bool canAnalyze, bool isAnalyzing, const Meeting& meeting, bool hasDocument);
enum class Action { None, Running, Analyze, Reanalyze };
Action action(bool canAnalyze, bool isAnalyzing, bool hasDocument);

struct Verdict {
    QString word;
    QColor foreground;
    QColor background;
};
// None without a score: no pill.
std::optional<Verdict> verdict(std::optional<qint64> score);
QString scopeLine(qsizetype momentCount);

}  // namespace VoiceDelivery

// The practice-scenarios card.
namespace PracticeScenarios {
// Made from that meeting: its source context names the meeting.
bool isFrom(const RoleplayScenario& scenario, const QUuid& meetingId);
// "1 session", "3 sessions"; empty for none.
QString sessionCountText(qint64 count);
}  // namespace PracticeScenarios

// The message of the alert a blocked cloud feature raises.
QString privateModeNoticeMessage(const QString& feature);

// Asking about a meeting: the date both hand-offs name, the coach chat's first message and the
// prompt handed to an AI app for a meeting kept only on this computer.
namespace AskAboutMeeting {
QString dateText(const Meeting& meeting);
QString chatMessage(const QString& title, const QString& dateText, const QString& question);
QString localPromptText(const QString& title, const QString& dateText, const QString& question);
}  // namespace AskAboutMeeting

}  // namespace tessarine
