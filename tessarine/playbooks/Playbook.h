#pragma once

// The user's career programme: one row of the backend table "playbooks" with its programme of
// phases and deliverables and its separately versioned progress state. Read only; the
// application never writes a playbook.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tessarine {

// Reading is strict about form and lenient about content: a present value of the wrong JSON
// type, a missing required key or a bad UUID or date throws DecodingError and fails the whole
// playbook; missing optional parts take their defaults. Unknown keys are ignored. Writing
// leaves absent optional values out and always writes lists and maps.

struct PlaybookDeliverable {
    QString id;
    QString title;
    std::optional<QString> completionMode;
    std::optional<QString> dueAt;

    static PlaybookDeliverable fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlaybookDeliverable&) const = default;
};

struct PlaybookPhase {
    QString id;
    QString title;  // the id when the server sends none
    std::optional<QString> summary;
    QString mode = QStringLiteral("sequential");
    std::optional<QString> startsAt;
    std::optional<QString> dueAt;
    QList<PlaybookDeliverable> deliverables;

    static PlaybookPhase fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlaybookPhase&) const = default;
};

struct PlaybookProgram {
    QList<PlaybookPhase> phases;

    static PlaybookProgram fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlaybookProgram&) const = default;
};

struct PlaybookPhaseProgress {
    QString status = QStringLiteral("upcoming");
    std::optional<QString> startedAt;
    std::optional<QString> completedAt;

    static PlaybookPhaseProgress fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlaybookPhaseProgress&) const = default;
};

struct PlaybookDeliverableProgress {
    QString status = QStringLiteral("not_started");
    std::optional<QString> completedAt;

    static PlaybookDeliverableProgress fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlaybookDeliverableProgress&) const = default;
};

struct PlaybookMetricProgress {
    std::optional<QString> label;
    std::optional<double> actual;
    std::optional<double> target;
    std::optional<QString> unit;

    static PlaybookMetricProgress fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlaybookMetricProgress&) const = default;
};

struct PlaybookMilestone {
    QString title;
    std::optional<QString> dueAt;

    static PlaybookMilestone fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlaybookMilestone&) const = default;
};

// Every key may be missing or null. The maps are keyed by phase, deliverable and metric id.
struct PlaybookProgramState {
    std::optional<QString> primaryPhaseId;
    QStringList activePhaseIds;
    QMap<QString, PlaybookPhaseProgress> phaseStates;
    QMap<QString, PlaybookDeliverableProgress> deliverables;
    QMap<QString, PlaybookMetricProgress> metrics;
    QStringList currentCommitments;
    std::optional<PlaybookMilestone> nextMilestone;

    static PlaybookProgramState fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
    bool operator==(const PlaybookProgramState&) const = default;
};

struct Playbook {
    QUuid id;
    std::optional<QUuid> goalId;
    QString kind;
    QString title;
    QString status;
    QString anchorType;
    std::optional<QDateTime> anchorAt;
    std::optional<QDateTime> activatedAt;
    std::optional<QDateTime> targetEndAt;
    std::optional<QDateTime> nextCheckInAt;
    PlaybookProgram program;
    PlaybookProgramState programState;
    std::optional<QUuid> canonicalConversationId;
    qint64 programVersion = 0;
    qint64 stateVersion = 0;
    QDateTime createdAt;
    QDateTime updatedAt;

    // The 17 columns in the order the store selects them.
    static const QString& columns();
    static Playbook fromJson(const QJsonObject& row);
    bool operator==(const Playbook&) const = default;
};

}  // namespace tessarine
