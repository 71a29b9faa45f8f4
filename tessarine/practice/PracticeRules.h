#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <optional>

#include "practice/RoleplayScenario.h"
#include "practice/RoleplaySession.h"

namespace tessarine {

struct Meeting;

// The rules of the practice screens, apart from drawing: what a score, a status or a source
// looks like, which figures and buttons show, the order and labels of the sessions. The pages'
// models turn these into what QML binds to.
namespace PracticeRules {

// A score's colour and the tint behind it: one rule for badges, figures and rings.
struct ScoreLook {
    QColor color;
    QColor tint;
};
ScoreLook scoreLook(qint64 score);
// The share of a full arc or bar a score fills: stored scores may lie outside 0–100.
double scoreFraction(qint64 score);

// A small capsule label.
struct Pill {
    QString text;
    QColor foreground;
    QColor background;
};
Pill scenarioStatusPill(ScenarioStatus status);

// Which optional buttons of the scenario page's action row show for a status.
struct ScenarioActions {
    bool markDone = false;
    bool dismiss = false;
};
ScenarioActions scenarioActions(ScenarioStatus status);
// "Start practice" before the first session, "Practice again" after.
QString startTitle(const RoleplayScenario& scenario);

// One figure of the progress card.
struct Figure {
    QString label;
    QString symbol;
    QColor symbolColor;
    QString value;
};
QList<Figure> progressFigures(const RoleplayScenario& scenario);

// The sparkline of the scores, oldest first, in an area of `width` × `height`: empty with fewer
// than two scores. The scale tops at 100, or at the highest score above it; a score below 0
// draws at the bottom.
QList<QPointF> sparklinePoints(const QList<qint64>& scores, double width, double height);
QList<qint64> historyScores(const RoleplayScenario& scenario);

// How a session without a score shows its analysis: "pending", "analyzing", "ready" or
// "failed" (the status's raw word).
struct SessionRow {
    QUuid id;
    QString title;
    QString metaLine;
    std::optional<qint64> score;
    QString statusKind;
};
// Newest first; sessions created at the same time keep their stored order.
QList<RoleplaySession> newestFirst(const QList<RoleplaySession>& sessions);
SessionRow sessionRow(const RoleplaySession& session);
QList<SessionRow> sessionRows(const RoleplayScenario& scenario);

// "Company - Job title" of the present parts; empty when neither is.
QString jobLabel(const ScenarioSourceContext& context);

// The source block of the details panel.
struct SourceBlock {
    bool isJob = false;
    QString headingSymbol;
    QString headingLabel;
    QString jobLabel;
    std::optional<QString> questionLine;
    // The meeting's recording when it is at hand as a regular file.
    std::optional<QString> recordingPath;
    // The meeting link's label when the context names a meeting id.
    std::optional<QString> meetingLink;
    // The meeting title shown as plain text, with no id to open.
    std::optional<QString> meetingTitle;
    QStringList excerpts;  // already quoted
};
SourceBlock sourceBlock(const ScenarioSourceContext& context, const QList<Meeting>& meetings);

// True for a regular file at the path: a stat, so a FIFO or device is never opened.
bool isRegularFile(const QString& path);

}  // namespace PracticeRules

}  // namespace tessarine
