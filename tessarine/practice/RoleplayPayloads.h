#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

#include "practice/RoleplayAnalysis.h"
#include "practice/RoleplayScenario.h"
#include "shared/Meeting.h"
#include "shared/TranscriptSegment.h"

namespace tessarine::RoleplayPayloads {

// The write records of the role-play store: column names as keys, optional fields without a
// value left out (never null), "updated_at" as whole-second UTC text with "Z".

struct SessionInsert {
    QUuid userId;
    QString prompt;
    QString title;
    QString transcript;
    std::optional<QList<TranscriptSegment>>
        timestampedTranscript;  // wrapped as {"segments": [...]}
    double duration = 0;
    std::optional<QString> templateId;
    std::optional<QUuid> scenarioId;
    std::optional<qint64> sessionNumber;
    std::optional<QString> audioFileName;
    QJsonObject toJson() const;
};

struct ScenarioInsert {
    QUuid userId;  // the signed-in user's, set by the store
    QString title;
    QString description;
    QString category;
    QString characterRole;
    QString promptTemplate;
    QStringList evaluationCriteria;
    std::optional<ScenarioSourceContext> sourceContext;
    ScenarioStatus status = ScenarioStatus::Active;
    qint64 priority = 5;
    std::optional<QString> templateId;
    QJsonObject toJson() const;
};

QJsonObject sessionStatus(InsightsStatus status, const QDateTime& now);
QJsonObject scenarioStatus(ScenarioStatus status, const QDateTime& now);
QJsonObject analysis(const RoleplayAnalysis& analysis, const QDateTime& now);

}  // namespace tessarine::RoleplayPayloads
