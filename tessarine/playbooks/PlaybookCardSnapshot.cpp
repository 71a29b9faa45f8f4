/*
 * Reduces a playbook to the texts and short lists a card shows, and reads and writes that result
 * as JSON. build settles the primary phase first, because the focus, the parallel tracks, the
 * fallback statuses, the commitments and the next phase all depend on it. Time enters only through
 * the PlaybookClock argument, so equal input gives equal output. fromJson takes a finished card as
 * it is and applies none of the limits or fallbacks of build.
 */
#include "playbooks/PlaybookCardSnapshot.h"

#include <QJsonArray>

#include <cmath>

#include "foundation/Json.h"
#include "foundation/StrictJson.h"
#include "playbooks/Playbook.h"
#include "shared/Goal.h"

namespace tessarine {

namespace strict = json::strict;

namespace {

// Only exactly 1 takes the singular: 1 gives "1 day", 0 and 3 give "0 days" and "3 days".
QString plural(qint64 n, const QString& one, const QString& many) {
    return QString::number(n) + u' ' + (n == 1 ? one : many);
}

// The pointer leads into the playbook's own list, so it holds only while the playbook lives and
// its phases stay unchanged. The first match wins; an unknown id gives null.
const PlaybookPhase* phaseWithId(const Playbook& playbook, const QString& id) {
    for (const PlaybookPhase& phase : playbook.program.phases) {
        if (phase.id == id)
            return &phase;
    }
    return nullptr;
}

// Tries the sources from most to least explicit: the stored primary id, the first active id, the
// first phase in programme order with status "active", then the first phase. The first two are not
// checked against the programme, so the id returned may belong to no phase and callers must allow
// for that.
std::optional<QString> primaryPhaseIdOf(const Playbook& playbook) {
    const PlaybookProgramState& state = playbook.programState;
    if (state.primaryPhaseId)
        return state.primaryPhaseId;
    if (!state.activePhaseIds.isEmpty())
        return state.activePhaseIds.first();
    for (const PlaybookPhase& phase : playbook.program.phases) {
        const auto entry = state.phaseStates.constFind(phase.id);
        if (entry != state.phaseStates.constEnd() && entry->status == u"active")
            return phase.id;
    }
    if (!playbook.program.phases.isEmpty())
        return playbook.program.phases.first().id;
    return std::nullopt;
}

// The fallback is used only when the phase has no entry; a recorded status is returned as it
// stands.
QString statusOf(const Playbook& playbook, const QString& phaseId, const QString& fallback) {
    const auto entry = playbook.programState.phaseStates.constFind(phaseId);
    return entry != playbook.programState.phaseStates.constEnd() ? entry->status : fallback;
}

}  // namespace

// The anchor is looked at first. A deadline settles the text alone, and a start date does so while
// it lies ahead; after that, or with any other anchor, the text counts from the activation, and
// without one there is none.
std::optional<QString> PlaybookCardSnapshot::timingText(const Playbook& playbook,
                                                        const PlaybookClock& clock) {
    // Days are calendar dates in the user's zone, not spans of 24 hours: 23:30 UTC on 1 March is
    // already 2 March in a zone one hour ahead.
    const auto dayOf = [&](const QDateTime& instant) {
        return instant.toTimeZone(clock.timeZone).date();
    };
    const QDate today = dayOf(clock.now);
    if (playbook.anchorType == u"deadline" && playbook.anchorAt) {
        const qint64 k = today.daysTo(dayOf(*playbook.anchorAt));
        if (k <= 0)
            return QStringLiteral("Due today");
        return plural(k, QStringLiteral("day to deadline"), QStringLiteral("days to deadline"));
    }
    // This compares instants, not dates, so a start later today still counts as ahead. Its day
    // difference is 0, which is raised to 1 and reads "Starts in 1 day".
    if (playbook.anchorType == u"start_date" && playbook.anchorAt &&
        *playbook.anchorAt > clock.now) {
        const qint64 k = today.daysTo(dayOf(*playbook.anchorAt));
        const qint64 n = k < 2 ? 1 : k;
        return QStringLiteral("Starts in ") +
               plural(n, QStringLiteral("day"), QStringLiteral("days"));
    }
    if (!playbook.activatedAt)
        return std::nullopt;
    const QDate activation = dayOf(*playbook.activatedAt);
    // The activation day is day 1, and an activation still ahead also gives day 1. Weeks change
    // after every seventh day: day 7 is in week 1, day 8 in week 2.
    const qint64 day = std::max<qint64>(activation.daysTo(today) + 1, 1);
    const qint64 week = (day - 1) / 7 + 1;
    if (playbook.targetEndAt && *playbook.targetEndAt > *playbook.activatedAt) {
        const QDate target = dayOf(*playbook.targetEndAt);
        const qint64 span = activation.daysTo(target);
        // The span counts both end days, and a part week counts as a whole one. From 1 March to 11
        // April the difference is 41 days, so 42 days make 6 weeks; a target one day later makes
        // 43 days and 7 weeks.
        const qint64 weeks =
            std::max<qint64>(1, qint64(std::ceil(double(std::max<qint64>(span + 1, 1)) / 7.0)));
        const QString weekText =
            QStringLiteral("Week %1 of %2").arg(week).arg(weeks) + kCardSeparator;
        // Dates are compared, so the target day itself still shows its day number, whatever the
        // hour. With a target of 11 April, 13 April reads "2 days past target".
        if (today > target) {
            qint64 past = target.daysTo(today);
            past = past < 2 ? 1 : past;
            return weekText + plural(past, QStringLiteral("day"), QStringLiteral("days")) +
                   QStringLiteral(" past target");
        }
        return weekText + QStringLiteral("Day %1").arg(day);
    }
    return QStringLiteral("Day %1").arg(day);
}

std::optional<QString> PlaybookCardSnapshot::milestoneDateText(const std::optional<QString>& dueAt,
                                                               const QLocale& locale) {
    if (!dueAt || dueAt->isEmpty())
        return std::nullopt;
    // The date is taken as written, with no shift to the user's zone: "2030-03-04T23:00:00Z" stays
    // 4 March. Parsing uses the C locale so that the user's locale affects only the output.
    const QDate date = QLocale::c().toDate(dueAt->left(10), QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid())
        return *dueAt;
    return QStringLiteral("due ") + locale.toString(date, QStringLiteral("MMM d"));
}

PlaybookCardSnapshot PlaybookCardSnapshot::build(const Playbook& playbook,
                                                 const PlaybookClock& clock) {
    const PlaybookProgramState& state = playbook.programState;
    PlaybookCardSnapshot snapshot;
    snapshot.playbookId = json::uuidString(playbook.id);
    snapshot.title = playbook.title;
    snapshot.kind = playbook.kind;
    snapshot.timing = timingText(playbook, clock);

    const std::optional<QString> primaryId = primaryPhaseIdOf(playbook);
    // Null either when there is no primary id or when the id names no phase of the programme. Both
    // cases show "Getting started".
    const PlaybookPhase* primary = primaryId ? phaseWithId(playbook, *primaryId) : nullptr;
    snapshot.primaryFocus = primary ? primary->title : QStringLiteral("Getting started");

    for (const QString& id : state.activePhaseIds) {
        if (primaryId && id == *primaryId)
            continue;
        // An active id that names no phase is dropped, since there is no title to show for it.
        if (const PlaybookPhase* phase = phaseWithId(playbook, id))
            snapshot.parallelFocuses.append(phase->title);
    }

    for (const PlaybookPhase& phase : playbook.program.phases) {
        // For a primary phase without a progress entry the card assumes "active"; the other phases
        // without one count as "upcoming".
        const QString fallback = primaryId && phase.id == *primaryId ? QStringLiteral("active")
                                                                     : QStringLiteral("upcoming");
        snapshot.phases.append({phase.id, phase.title, phase.summary,
                                statusOf(playbook, phase.id, fallback), phase.mode});
    }

    if (state.nextMilestone) {
        QString line = state.nextMilestone->title;
        // Gives for example "Offer signed · due Mar 4", or the title alone when there is no date
        // text.
        if (const auto date = milestoneDateText(state.nextMilestone->dueAt, clock.locale))
            line += kCardSeparator + *date;
        snapshot.nextMilestone = line;
    }

    // QMap keeps its keys in ascending order.
    for (auto it = state.metrics.begin(); it != state.metrics.end() && snapshot.metrics.size() < 4;
         ++it) {
        // A copy, because replace changes the string in place while the metric id must keep the
        // original key. Without a label, "weekly_calls" is passed to capitalizedWords as "weekly
        // calls".
        QString key = it.key();
        const QString label = it->label ? *it->label : capitalizedWords(key.replace(u'_', u' '));
        snapshot.metrics.append({it.key(), label, it->actual, it->target, it->unit});
    }

    // Stated commitments win and are cut to four. Only when there are none do the open
    // deliverables of the primary phase stand in, at most three of them.
    if (!state.currentCommitments.isEmpty()) {
        snapshot.commitments = state.currentCommitments.mid(0, 4);
    } else if (primary) {
        for (const PlaybookDeliverable& deliverable : primary->deliverables) {
            if (snapshot.commitments.size() == 3)
                break;
            const auto entry = state.deliverables.constFind(deliverable.id);
            // A deliverable without an entry counts as open. Closed ones use up no place: with the
            // first of five closed, the second, third and fourth are shown.
            const bool closed = entry != state.deliverables.constEnd() &&
                                (entry->status == u"complete" || entry->status == u"skipped");
            if (!closed)
                snapshot.commitments.append(deliverable.title);
        }
    }

    if (primaryId) {
        const QList<PlaybookPhase>& phases = playbook.program.phases;
        qsizetype i = 0;
        while (i < phases.size() && phases[i].id != *primaryId)
            ++i;
        // The search starts after the primary phase, so an earlier phase still waiting is not
        // offered. If the primary id names no phase, the index is already past the end and upNext
        // stays empty.
        for (++i; i < phases.size(); ++i) {
            const QString status = statusOf(playbook, phases[i].id, QStringLiteral("upcoming"));
            if (status == u"upcoming" || status == u"not_started") {
                snapshot.upNext = phases[i].title;
                break;
            }
        }
    }
    return snapshot;
}

PlaybookCardSnapshot PlaybookCardSnapshot::fromJson(const QJsonObject& o) {
    PlaybookCardSnapshot s;
    s.title = strict::requiredText(o, u"title");
    s.kind = strict::text(o, u"kind");
    s.timing = strict::text(o, u"timing");
    // The final true marks the list as required; an empty list is still accepted.
    s.phases = strict::objectList(
        o, u"phases",
        [](const QJsonObject& p) {
            return PlaybookPhaseSnapshot{
                strict::requiredText(p, u"id"), strict::requiredText(p, u"label"),
                strict::text(p, u"summary"), strict::requiredText(p, u"status"),
                strict::text(p, u"mode")};
        },
        true);
    s.metrics = strict::objectList(
        o, u"metrics",
        [](const QJsonObject& m) {
            return PlaybookMetricSnapshot{strict::requiredText(m, u"id"),
                                          strict::requiredText(m, u"label"),
                                          strict::number(m, u"actual"),
                                          strict::number(m, u"target"), strict::text(m, u"unit")};
        },
        true);
    s.commitments = strict::requiredTextList(o, u"commitments");
    s.playbookId = strict::text(o, u"playbook_id");
    s.primaryFocus = strict::requiredText(o, u"primary_focus");
    s.parallelFocuses = strict::requiredTextList(o, u"parallel_focuses");
    s.nextMilestone = strict::text(o, u"next_milestone");
    s.upNext = strict::text(o, u"up_next");
    return s;
}

PlaybookCardSnapshot PlaybookCardSnapshot::fromJson(const QJsonValue& value) {
    return fromJson(strict::asObject(value, u"a playbook card"));
}

// The keys that fromJson requires are written even when a list is empty, and the rows keep the
// order of the lists.
QJsonObject PlaybookCardSnapshot::toJson() const {
    QJsonArray phaseRows;
    for (const PlaybookPhaseSnapshot& p : phases) {
        QJsonObject row{{QStringLiteral("id"), p.id},
                        {QStringLiteral("label"), p.label},
                        {QStringLiteral("status"), p.status}};
        strict::putIfPresent(row, QStringLiteral("summary"), p.summary);
        strict::putIfPresent(row, QStringLiteral("mode"), p.mode);
        phaseRows.append(row);
    }
    QJsonArray metricRows;
    for (const PlaybookMetricSnapshot& m : metrics) {
        QJsonObject row{{QStringLiteral("id"), m.id}, {QStringLiteral("label"), m.label}};
        strict::putIfPresent(row, QStringLiteral("actual"), m.actual);
        strict::putIfPresent(row, QStringLiteral("target"), m.target);
        strict::putIfPresent(row, QStringLiteral("unit"), m.unit);
        metricRows.append(row);
    }
    QJsonObject o{
        {QStringLiteral("title"), title},
        {QStringLiteral("phases"), phaseRows},
        {QStringLiteral("metrics"), metricRows},
        {QStringLiteral("commitments"), QJsonArray::fromStringList(commitments)},
        {QStringLiteral("primary_focus"), primaryFocus},
        {QStringLiteral("parallel_focuses"), QJsonArray::fromStringList(parallelFocuses)}};
    strict::putIfPresent(o, QStringLiteral("kind"), kind);
    strict::putIfPresent(o, QStringLiteral("timing"), timing);
    strict::putIfPresent(o, QStringLiteral("playbook_id"), playbookId);
    strict::putIfPresent(o, QStringLiteral("next_milestone"), nextMilestone);
    strict::putIfPresent(o, QStringLiteral("up_next"), upNext);
    return o;
}

}  // namespace tessarine
