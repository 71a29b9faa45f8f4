#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tessarine {

struct Job;
struct Meeting;
struct MeetingInsightsResponse;

// One suggested question of the meeting's ask bar; the prompt is also its identity in the list.
struct MeetingChatSuggestion {
    QString prompt;
    QString icon;  // a symbol name
    bool operator==(const MeetingChatSuggestion&) const = default;
};

// The three questions the ask bar offers for a meeting: a reflection question by the meeting's
// type and the user's role, a follow-up drawn from its insights or its linked job, and a question
// that looks across meetings of the same kind. Pure; types and roles compare case-sensitively.
namespace ChatSuggestions {

QString reflectionQuestion(const std::optional<QString>& type, const std::optional<QString>& role);
QString patternQuestion(const std::optional<QString>& type, const std::optional<QString>& role);

// The weakest insight block, else a recommendation to push back on, else the linked job, else
// the generic push-back question.
MeetingChatSuggestion followUp(const std::optional<MeetingInsightsResponse>& insights,
                               const std::optional<Job>& job);

// None for a demo meeting (no ask bar); else the three suggestions in order. `job` is the linked
// job as the jobs store holds it (none when the meeting links none or the store lacks it).
std::optional<QList<MeetingChatSuggestion>> forMeeting(
    const Meeting& meeting, const std::optional<MeetingInsightsResponse>& insights,
    const std::optional<Job>& job);

}  // namespace ChatSuggestions

}  // namespace tessarine
