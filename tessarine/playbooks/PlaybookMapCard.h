#pragma once

// What the playbook map card shows, worked out from one card snapshot: the pure rules of both
// looks (current phase, kind and status vocabularies, numbers, progress, the targets line and
// the phase track), and a presenter object whose properties the QML card binds to.

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

#include "playbooks/PlaybookCardSnapshot.h"

namespace tessarine {

namespace PlaybookMapCardRules {

enum class Style { Home, Chat };

// The first phase labelled like the primary focus, else the first "active" or "in_progress"
// phase, else none.
std::optional<QString> currentPhaseId(const PlaybookCardSnapshot& snapshot);
// Where that phase stands in the list; 0 without one.
qsizetype currentIndex(const PlaybookCardSnapshot& snapshot);

QString kindSymbol(const std::optional<QString>& kind);
// Nothing without a kind; a kind outside the table spelled out ("team_lead" → "Team Lead").
std::optional<QString> kindLabel(const std::optional<QString>& kind);
QColor statusColor(const QString& status);
QString statusSymbol(const QString& status);
// The text under a phase of the home look; nothing for most upcoming phases.
std::optional<QString> statusText(const PlaybookPhaseSnapshot& phase, bool isCurrent,
                                  const std::optional<QString>& upNext);
bool isEngaged(const QString& status);

// A whole value as an integer ("3", "-2"), any other as one decimal with a full stop ("2.5").
QString formatMetricNumber(double value);
QList<PlaybookMetricSnapshot> metricsWithActual(const PlaybookCardSnapshot& snapshot);
// "3 / 5" (home) or "3/5 calls" (chat); one side alone when only one is known; "0" for none.
QString metricValueText(const PlaybookMetricSnapshot& metric, Style style);
// actual / target clamped to 0…1, only when both are known and the target is above 0.
std::optional<double> progressRatio(const PlaybookMetricSnapshot& metric);
// The width of a progress bar's fill for a ratio: none at 0, at least 3 points otherwise.
double progressFillWidth(double barWidth, double ratio);
// "5 calls · 3 applications sent" from the first two metrics that have a target.
QString targetsLine(const PlaybookCardSnapshot& snapshot);
// The forest segment of the home track: from the first phase's column to the current one's.
double trackSegmentWidth(double trackWidth, qsizetype phaseCount, qsizetype currentIndex);

}  // namespace PlaybookMapCardRules

// The card's inputs (a snapshot and a look) turned into the properties its QML draws. Holds
// nothing between drawings beyond what it was given.
class PlaybookMapCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant snapshot READ snapshot WRITE setSnapshot NOTIFY changed)
    Q_PROPERTY(QString style READ style WRITE setStyle NOTIFY changed)
    Q_PROPERTY(bool valid READ valid NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString timing READ timing NOTIFY changed)
    Q_PROPERTY(QString kindSymbol READ kindSymbol NOTIFY changed)
    Q_PROPERTY(QString kindLabel READ kindLabel NOTIFY changed)
    Q_PROPERTY(QVariantList phases READ phases NOTIFY changed)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)
    Q_PROPERTY(QString primaryFocus READ primaryFocus NOTIFY changed)
    Q_PROPERTY(QString focusLine READ focusLine NOTIFY changed)
    Q_PROPERTY(QString parallelLine READ parallelLine NOTIFY changed)
    Q_PROPERTY(QStringList commitments READ commitments NOTIFY changed)
    Q_PROPERTY(QString milestoneLabel READ milestoneLabel NOTIFY changed)
    Q_PROPERTY(QString milestoneValue READ milestoneValue NOTIFY changed)
    Q_PROPERTY(QString nextMilestone READ nextMilestone NOTIFY changed)
    Q_PROPERTY(QString upNext READ upNext NOTIFY changed)
    Q_PROPERTY(QVariantList metricBlocks READ metricBlocks NOTIFY changed)
    Q_PROPERTY(QString targetsLine READ targetsLine NOTIFY changed)
    Q_PROPERTY(QVariantList metricRows READ metricRows NOTIFY changed)

public:
    using QObject::QObject;

    QVariant snapshot() const { return QVariant::fromValue(snapshot_); }
    void setSnapshot(const QVariant& value);
    QString style() const;
    void setStyle(const QString& style);
    void setSnapshot(const PlaybookCardSnapshot& snapshot);

    bool valid() const { return valid_; }
    QString title() const { return snapshot_.title; }
    QString timing() const { return snapshot_.timing.value_or(QString()); }
    QString kindSymbol() const { return PlaybookMapCardRules::kindSymbol(snapshot_.kind); }
    QString kindLabel() const {
        return PlaybookMapCardRules::kindLabel(snapshot_.kind).value_or(QString());
    }
    // Per phase: id, label, status, isCurrent, statusColor, statusSymbol, statusText, engaged.
    QVariantList phases() const;
    int currentIndex() const { return int(PlaybookMapCardRules::currentIndex(snapshot_)); }
    QString primaryFocus() const { return snapshot_.primaryFocus; }
    // The current phase's summary when it has one, else the primary focus.
    QString focusLine() const;
    // "Parallel track: a, b", or empty.
    QString parallelLine() const;
    QStringList commitments() const { return snapshot_.commitments.mid(0, 3); }
    // The home look's lower row: "Next milestone:" or "Up next:" with its value, or nothing.
    QString milestoneLabel() const;
    QString milestoneValue() const;
    QString nextMilestone() const { return snapshot_.nextMilestone.value_or(QString()); }
    QString upNext() const { return snapshot_.upNext.value_or(QString()); }
    // The home look's metric blocks (the first two with an actual value): label, value, ratio
    // (-1 for none), complete.
    QVariantList metricBlocks() const;
    QString targetsLine() const { return PlaybookMapCardRules::targetsLine(snapshot_); }
    // The chat look's rows (all when fewer than five, else four): label, value, ratio, reached.
    QVariantList metricRows() const;

    Q_INVOKABLE double trackSegmentWidth(double trackWidth) const;
    Q_INVOKABLE double fillWidth(double barWidth, double ratio) const {
        return PlaybookMapCardRules::progressFillWidth(barWidth, ratio);
    }

signals:
    void changed();

private:
    PlaybookCardSnapshot snapshot_;
    PlaybookMapCardRules::Style style_ = PlaybookMapCardRules::Style::Home;
    bool valid_ = false;
};

}  // namespace tessarine
