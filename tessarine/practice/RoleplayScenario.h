#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

#include "practice/RoleplaySession.h"

namespace tessarine {

enum class ScenarioStatus { Suggested, Active, Completed, Dismissed };

QString toString(ScenarioStatus status);
std::optional<ScenarioStatus> scenarioStatusFromString(QStringView raw);
// Suggested and active scenarios are the open ones.
inline bool isOpen(ScenarioStatus status) {
    return status == ScenarioStatus::Suggested || status == ScenarioStatus::Active;
}

// What a scenario was made from: a meeting, or one interview question of a job.
struct ScenarioSourceContext {
    std::optional<QUuid> meetingId;
    std::optional<QString> meetingTitle;
    std::optional<QUuid> jobId;
    std::optional<QString> jobTitle;
    std::optional<QString> company;
    std::optional<QString> questionId;
    std::optional<QStringList> triggerExcerpts;
    std::optional<QStringList> attendees;
    std::optional<QString> situationSummary;

    // Throws DecodingError for a wrongly typed field or an id that is no UUID.
    static ScenarioSourceContext fromJson(const QJsonValue& value);
    // Only the present fields.
    QJsonObject toJson() const;
    bool operator==(const ScenarioSourceContext&) const = default;
};

// A practice situation: a row of "roleplay_scenarios", with the loaded sessions recorded for it
// attached by the store (never read from or written to the row).
struct RoleplayScenario {
    QUuid id;
    QUuid userId;
    QString title;
    QString description;
    QString category = QStringLiteral("Custom");
    QString characterRole = QStringLiteral("A coach");
    QString promptTemplate;
    QStringList evaluationCriteria;
    std::optional<ScenarioSourceContext> sourceContext;
    ScenarioStatus status = ScenarioStatus::Suggested;
    qint64 priority = 5;
    std::optional<QString> templateId;
    QDateTime createdAt;
    QDateTime updatedAt;
    QList<RoleplaySession> sessions;

    // Throws DecodingError. Malformed criteria read as none and a context that does not read as
    // absent, without failing the row.
    static RoleplayScenario fromJson(const QJsonValue& row);
    QJsonObject toJson() const;

    qint64 sessionCount() const { return sessions.size(); }
    std::optional<qint64> bestScore() const;
    std::optional<qint64> latestScore() const;
    // (createdAt, overall score) of the analysed sessions, oldest first.
    QList<QPair<QDateTime, qint64>> scoreHistory() const;
    bool isImproving() const;
    QString icon() const;

    bool operator==(const RoleplayScenario&) const = default;
};

}  // namespace tessarine
