/*
 * Turns a card snapshot into what the card view draws: texts, symbol names, colours and widths.
 * The functions in PlaybookMapCardRules keep no state and work on their arguments alone, while
 * PlaybookMapCardModel holds the snapshot, the style and a validity flag. Its setters emit
 * changed(), and its getters compute their rows afresh from the snapshot on each call. The current
 * phase, found by currentPhaseId, links the phase rows, the focus line and the length of the
 * track.
 */
#include "playbooks/PlaybookMapCard.h"

#include <algorithm>

#include "design/Palette.h"
#include "foundation/Json.h"
#include "shared/Goal.h"

namespace tessarine {

using design::Palette;

namespace PlaybookMapCardRules {

namespace {

// Two spellings mean the same here, as they do in isActive. Colour, symbol, text and engagement
// all ask these two helpers, so a new spelling belongs here and not in the callers.
bool isComplete(const QString& s) {
    return s == u"complete" || s == u"completed";
}
bool isActive(const QString& s) {
    return s == u"active" || s == u"in_progress";
}

// No ratio without both numbers or with a target of zero or less, which also rules out a division
// by zero. The result is not limited: 12 of 10 gives 1.2.
std::optional<double> rawRatio(const PlaybookMetricSnapshot& metric) {
    if (!metric.actual || !metric.target || *metric.target <= 0)
        return std::nullopt;
    return *metric.actual / *metric.target;
}

}  // namespace

// The snapshot holds the primary focus as a title, not an id, so the label is what can be
// compared. If no label matches, as with "Getting started" for a playbook without a primary phase,
// the first active phase is taken.
std::optional<QString> currentPhaseId(const PlaybookCardSnapshot& snapshot) {
    for (const PlaybookPhaseSnapshot& phase : snapshot.phases) {
        if (phase.label == snapshot.primaryFocus)
            return phase.id;
    }
    for (const PlaybookPhaseSnapshot& phase : snapshot.phases) {
        if (isActive(phase.status))
            return phase.id;
    }
    return std::nullopt;
}

// Returns 0 both for the first phase and for no current phase. The track then has length 0 in
// either case, so the two need not be told apart there.
qsizetype currentIndex(const PlaybookCardSnapshot& snapshot) {
    const std::optional<QString> id = currentPhaseId(snapshot);
    if (!id)
        return 0;
    for (qsizetype i = 0; i < snapshot.phases.size(); ++i) {
        if (snapshot.phases[i].id == *id)
            return i;
    }
    return 0;
}

// The names are matched exactly; a missing or unknown kind gets the "map" symbol. A new kind needs
// an entry both here and in kindLabel.
QString kindSymbol(const std::optional<QString>& kind) {
    if (!kind)
        return QStringLiteral("map");
    const QString& k = *kind;
    if (k == u"job_search")
        return QStringLiteral("briefcase");
    if (k == u"new_job_onboarding" || k == u"onboarding")
        return QStringLiteral("building.2");
    if (k == u"new_boss")
        return QStringLiteral("person.crop.circle.badge.questionmark");
    if (k == u"performance_review" || k == u"performance_review_season")
        return QStringLiteral("doc.text.magnifyingglass");
    if (k == u"first_time_manager")
        return QStringLiteral("person.3");
    if (k == u"promotion")
        return QStringLiteral("arrow.up.circle");
    if (k == u"pip_response")
        return QStringLiteral("exclamationmark.shield");
    return QStringLiteral("map");
}

// Empty only when the kind itself is missing. An unknown kind is spelled out from its name:
// "career_change" goes to capitalizedWords as "career change".
std::optional<QString> kindLabel(const std::optional<QString>& kind) {
    if (!kind)
        return std::nullopt;
    const QString& k = *kind;
    if (k == u"job_search")
        return QStringLiteral("Job search");
    if (k == u"new_job_onboarding" || k == u"onboarding")
        return QStringLiteral("New-role onboarding");
    if (k == u"new_boss")
        return QStringLiteral("New boss");
    if (k == u"performance_review" || k == u"performance_review_season")
        return QStringLiteral("Performance review");
    if (k == u"first_time_manager")
        return QStringLiteral("First-time manager");
    if (k == u"promotion")
        return QStringLiteral("Promotion");
    if (k == u"pip_response")
        return QStringLiteral("PIP response");
    QString spelled = k;
    return capitalizedWords(spelled.replace(u'_', u' '));
}

// A skipped phase shares the subtle colour of the waiting ones; only its symbol and text set it
// apart.
QColor statusColor(const QString& status) {
    if (isComplete(status))
        return Palette::success();
    if (isActive(status))
        return Palette::forest();
    if (status == u"blocked")
        return Palette::warning();
    return Palette::inkSubtle();
}

QString statusSymbol(const QString& status) {
    if (isComplete(status))
        return QStringLiteral("checkmark.circle.fill");
    if (isActive(status))
        return QStringLiteral("circle.inset.filled");
    if (status == u"skipped")
        return QStringLiteral("forward.circle.fill");
    if (status == u"blocked")
        return QStringLiteral("exclamationmark.circle.fill");
    return QStringLiteral("circle");
}

// The recorded status comes first, so "Next" can appear only on a phase that is not done, active,
// skipped or blocked. An active phase reads "Now" when it is the current one and "Active track"
// otherwise. No text means a phase that is merely waiting.
std::optional<QString> statusText(const PlaybookPhaseSnapshot& phase, bool isCurrent,
                                  const std::optional<QString>& upNext) {
    if (isComplete(phase.status))
        return QStringLiteral("Done");
    if (isActive(phase.status))
        return isCurrent ? QStringLiteral("Now") : QStringLiteral("Active track");
    if (phase.status == u"skipped")
        return QStringLiteral("Skipped");
    if (phase.status == u"blocked")
        return QStringLiteral("Blocked");
    // upNext holds a phase title, so it is compared with the label and not with the id.
    if (upNext && *upNext == phase.label)
        return QStringLiteral("Next");
    return std::nullopt;
}

// Blocked counts as engaged because work on the phase has begun to matter to the card; skipped and
// waiting phases do not.
bool isEngaged(const QString& status) {
    return isActive(status) || isComplete(status) || status == u"blocked";
}

// 12.0 gives "12", 2.5 gives "2.5" and 3.14 gives "3.1".
QString formatMetricNumber(double value) {
    // Whole values beyond the 64-bit range have no integer form; they take the decimal one.
    if (const auto whole = json::exactInteger(value))
        return QString::number(*whole);
    // QString::number ignores the locale: the decimal separator is always a full stop.
    return QString::number(value, 'f', 1);
}

// Filtering comes before metricBlocks takes its two, so a metric without an actual value does not
// use up a place.
QList<PlaybookMetricSnapshot> metricsWithActual(const PlaybookCardSnapshot& snapshot) {
    QList<PlaybookMetricSnapshot> out;
    for (const PlaybookMetricSnapshot& metric : snapshot.metrics) {
        if (metric.actual)
            out.append(metric);
    }
    return out;
}

// With 3 of 10 and the unit "calls", Home gives "3 / 10" and Chat gives "3/10 calls". A single
// known number stands alone, and with neither the value is "0".
QString metricValueText(const PlaybookMetricSnapshot& metric, Style style) {
    QString value;
    if (metric.actual && metric.target) {
        value = formatMetricNumber(*metric.actual) +
                (style == Style::Home ? QStringLiteral(" / ") : QStringLiteral("/")) +
                formatMetricNumber(*metric.target);
    } else if (metric.actual) {
        value = formatMetricNumber(*metric.actual);
    } else if (metric.target) {
        value = formatMetricNumber(*metric.target);
    } else {
        value = QStringLiteral("0");
    }
    if (style == Style::Chat && metric.unit)
        value += u' ' + *metric.unit;
    return value;
}

std::optional<double> progressRatio(const PlaybookMetricSnapshot& metric) {
    const std::optional<double> ratio = rawRatio(metric);
    if (!ratio)
        return std::nullopt;
    // Limited for drawing the bar: 12 of 10 gives 1.0, and a negative actual gives 0.
    return std::clamp(*ratio, 0.0, 1.0);
}

// Any progress above zero gets at least 3 units, so a ratio of 0.01 on a bar of 100 is drawn 3
// wide and not 1. The -1 that the model uses for "no ratio" gives 0.
double progressFillWidth(double barWidth, double ratio) {
    if (ratio <= 0)
        return 0;
    return std::max(barWidth * ratio, 3.0);
}

QString targetsLine(const PlaybookCardSnapshot& snapshot) {
    QStringList parts;
    // The first two metrics are taken before those without a target are dropped, so a third metric
    // never moves up. Targets 10 "calls" and 3 "offers" give "10 calls · 3 offers".
    for (const PlaybookMetricSnapshot& metric : snapshot.metrics.mid(0, 2)) {
        if (!metric.target)
            continue;
        parts.append(formatMetricNumber(*metric.target) + u' ' +
                     (metric.unit ? *metric.unit : metric.label.toLower()));
    }
    return parts.join(kCardSeparator);
}

// The phases are equal columns with gaps of 12, and the result is the distance from the start of
// the first column to the start of the current one. For a width of 324 and 4 phases a column is
// (324 - 36) / 4 = 72, one step is 84, and index 2 gives 168. Counting at least one phase avoids a
// division by zero.
double trackSegmentWidth(double trackWidth, qsizetype phaseCount, qsizetype currentIndex) {
    const double n = double(std::max<qsizetype>(phaseCount, 1));
    return std::max(0.0, ((trackWidth - (n - 1) * 12) / n + 12) * double(currentIndex));
}

}  // namespace PlaybookMapCardRules

// A value that is not a snapshot clears the card and marks it invalid, so no old data stays on
// view. Everything else goes through the typed overload, which does the comparison.
void PlaybookMapCardModel::setSnapshot(const QVariant& value) {
    if (!value.canConvert<PlaybookCardSnapshot>()) {
        valid_ = false;
        snapshot_ = {};
        emit changed();
        return;
    }
    setSnapshot(value.value<PlaybookCardSnapshot>());
}

void PlaybookMapCardModel::setSnapshot(const PlaybookCardSnapshot& snapshot) {
    // The flag must be tested too: a cleared model holds a default snapshot, and an equal one
    // arriving then still has to make the model valid.
    if (valid_ && snapshot_ == snapshot)
        return;
    snapshot_ = snapshot;
    valid_ = true;
    emit changed();
}

QString PlaybookMapCardModel::style() const {
    return style_ == PlaybookMapCardRules::Style::Home ? QStringLiteral("home")
                                                       : QStringLiteral("chat");
}

// Anything but "chat" selects the home style, so style() may return a different text from the one
// set.
void PlaybookMapCardModel::setStyle(const QString& style) {
    const auto next =
        style == u"chat" ? PlaybookMapCardRules::Style::Chat : PlaybookMapCardRules::Style::Home;
    if (next == style_)
        return;
    style_ = next;
    emit changed();
}

// The current id is looked up once for all rows. A phase without a status text gets an empty
// string, so every row has the same keys.
QVariantList PlaybookMapCardModel::phases() const {
    namespace R = PlaybookMapCardRules;
    const std::optional<QString> current = R::currentPhaseId(snapshot_);
    QVariantList out;
    for (const PlaybookPhaseSnapshot& phase : snapshot_.phases) {
        const bool isCurrent = current && phase.id == *current;
        out.append(
            QVariantMap{{QStringLiteral("id"), phase.id},
                        {QStringLiteral("label"), phase.label},
                        {QStringLiteral("status"), phase.status},
                        {QStringLiteral("isCurrent"), isCurrent},
                        {QStringLiteral("statusColor"), R::statusColor(phase.status)},
                        {QStringLiteral("statusSymbol"), R::statusSymbol(phase.status)},
                        {QStringLiteral("statusText"),
                         R::statusText(phase, isCurrent, snapshot_.upNext).value_or(QString())},
                        {QStringLiteral("engaged"), R::isEngaged(phase.status)}});
    }
    return out;
}

// Prefers the summary of the current phase and falls back to the primary focus when there is no
// current phase or its summary is missing or empty.
QString PlaybookMapCardModel::focusLine() const {
    const std::optional<QString> current = PlaybookMapCardRules::currentPhaseId(snapshot_);
    if (current) {
        for (const PlaybookPhaseSnapshot& phase : snapshot_.phases) {
            if (phase.id == *current) {
                if (phase.summary && !phase.summary->isEmpty())
                    return *phase.summary;
                break;
            }
        }
    }
    return snapshot_.primaryFocus;
}

QString PlaybookMapCardModel::parallelLine() const {
    if (snapshot_.parallelFocuses.isEmpty())
        return {};
    return QStringLiteral("Parallel track: ") +
           snapshot_.parallelFocuses.join(QStringLiteral(", "));
}

// Must test the two fields in the same order as milestoneValue, or the label would not fit the
// value beside it.
QString PlaybookMapCardModel::milestoneLabel() const {
    if (snapshot_.nextMilestone)
        return QStringLiteral("Next milestone:");
    if (snapshot_.upNext)
        return QStringLiteral("Up next:");
    return {};
}

QString PlaybookMapCardModel::milestoneValue() const {
    return snapshot_.nextMilestone ? *snapshot_.nextMilestone
                                   : snapshot_.upNext.value_or(QString());
}

QVariantList PlaybookMapCardModel::metricBlocks() const {
    namespace R = PlaybookMapCardRules;
    QVariantList out;
    for (const PlaybookMetricSnapshot& metric : R::metricsWithActual(snapshot_).mid(0, 2)) {
        // A missing ratio is passed on as -1, which cannot be mistaken for a real one because
        // progressRatio stays between 0 and 1. For the "complete" flag it counts as 0.
        const std::optional<double> ratio = R::progressRatio(metric);
        out.append(
            QVariantMap{{QStringLiteral("label"), metric.label},
                        {QStringLiteral("value"), R::metricValueText(metric, R::Style::Home)},
                        {QStringLiteral("ratio"), ratio.value_or(-1)},
                        {QStringLiteral("complete"), ratio.value_or(0) >= 1}});
    }
    return out;
}

QVariantList PlaybookMapCardModel::metricRows() const {
    namespace R = PlaybookMapCardRules;
    // The limit is needed here as well, since a card read from JSON may carry more than four
    // metrics. Unlike metricBlocks, this keeps metrics without an actual value.
    const QList<PlaybookMetricSnapshot> shown =
        snapshot_.metrics.size() < 5 ? snapshot_.metrics : snapshot_.metrics.mid(0, 4);
    QVariantList out;
    for (const PlaybookMetricSnapshot& metric : shown) {
        const std::optional<double> ratio = R::progressRatio(metric);
        // The ratio before limiting: 12 of 10 gives 1.2 here and 1.0 for the bar, and both count
        // as reached.
        const std::optional<double> raw =
            metric.actual && metric.target && *metric.target > 0
                ? std::optional<double>(*metric.actual / *metric.target)
                : std::nullopt;
        out.append(
            QVariantMap{{QStringLiteral("label"), metric.label},
                        {QStringLiteral("value"), R::metricValueText(metric, R::Style::Chat)},
                        {QStringLiteral("ratio"), ratio.value_or(-1)},
                        {QStringLiteral("reached"), raw.value_or(0) >= 1}});
    }
    return out;
}

// With no phases the index is 0, so the width is 0.
double PlaybookMapCardModel::trackSegmentWidth(double trackWidth) const {
    return PlaybookMapCardRules::trackSegmentWidth(trackWidth, snapshot_.phases.size(),
                                                   PlaybookMapCardRules::currentIndex(snapshot_));
}

}  // namespace tessarine

#include "moc_PlaybookMapCard.cpp"
