#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

#include "practice/RoleplayAnalysis.h"
#include "shared/Meeting.h"
#include "shared/TranscriptSegment.h"

namespace tessarine {

// One recorded practice call: a row of "roleplay_sessions".
struct RoleplaySession {
    QUuid id;
    QUuid userId;
    QString prompt;
    QString title;
    QString transcript;
    std::optional<QList<TranscriptSegment>> timestampedTranscript;
    double duration = 0;
    std::optional<QString> templateId;
    std::optional<QUuid> scenarioId;
    std::optional<qint64> sessionNumber;
    std::optional<QString> audioFileName;
    QString sessionKind = QStringLiteral("live");
    std::optional<RoleplayAnalysis> analysis;
    InsightsStatus analysisStatus = InsightsStatus::Pending;
    QDateTime createdAt;
    QDateTime updatedAt;

    // Throws DecodingError. An unreadable timed transcript or analysis is left absent and an
    // unknown analysis status reads "pending"; every other wrongly typed value fails the row.
    static RoleplaySession fromJson(const QJsonValue& row);
    // The timed transcript as a bare array; absent optionals left out.
    QJsonObject toJson() const;

    // The title when it has a character, else "Untitled Practice".
    QString displayTitle() const;
    // "M:SS" of the whole seconds (no hour part).
    QString formattedDuration() const;
    bool hasTranscript() const;
    // Recordings/<file name>; absent without a file name, and for a name that is not one bare
    // file name (a row can hold anything, and the path is played and deleted).
    std::optional<QString> audioFileURL() const;

    bool operator==(const RoleplaySession&) const = default;
};

// What a finished practice call hands to the store.
struct NewPracticeSession {
    QString prompt;
    QString title;
    QString transcript;
    std::optional<QList<TranscriptSegment>> segments;
    double duration = 0;
    std::optional<QString> templateId;
    std::optional<QUuid> scenarioId;
    std::optional<QString> audioFileName;
};

}  // namespace tessarine
