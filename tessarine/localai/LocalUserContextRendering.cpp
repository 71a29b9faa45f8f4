/*
 * Decodes goal rows from the backend and turns goals and a playbook row into the tagged text
 * blocks that go into prompts. Goals are decoded strictly into typed values before goalsBlock
 * renders them line by line, with each day count worked out from the stored creation time. A
 * playbook stays raw JSON and is read leniently: the small helpers turn a value of the wrong type
 * into an empty one, so a malformed member drops its line or leaves a gap instead of failing the
 * block. Only constant tables are kept between calls.
 */
#include "localai/LocalUserContextRendering.h"

#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

#include "foundation/Json.h"

namespace tessarine {

// The day count must be a whole number: 30 is accepted, 30.5 fails the row like a missing column.
std::optional<ActiveGoal> ActiveGoal::fromJson(const QJsonObject& row) {
    const auto path = json::string(row, u"path");
    const auto title = json::string(row, u"title");
    const auto createdAt = json::string(row, u"created_at");
    const auto days = json::number(row, u"timeframe_days");
    const auto whole = days ? json::exactInteger(*days) : std::nullopt;
    if (!path || !title || !createdAt || !whole)
        return std::nullopt;
    ActiveGoal goal{*path, *title, std::nullopt, *whole, *createdAt};
    // Presence is asked first because json::string alone gives nullopt both for an absent
    // description, which is allowed, and for one of the wrong type, which fails the row.
    if (json::presence(row, u"description") == json::Presence::Present) {
        goal.description = json::string(row, u"description");
        if (!goal.description)
            return std::nullopt;
    }
    return goal;
}

// An empty array gives an empty list, which callers can tell from the nullopt of a failed decode.
std::optional<QList<ActiveGoal>> ActiveGoal::listFromJson(const QJsonValue& rows) {
    if (!rows.isArray())
        return std::nullopt;
    QList<ActiveGoal> goals;
    for (const QJsonValue& row : rows.toArray()) {
        auto goal = row.isObject() ? fromJson(row.toObject()) : std::nullopt;
        if (!goal)
            return std::nullopt;
        goals.append(std::move(*goal));
    }
    return goals;
}

namespace LocalUserContextRendering {

namespace {

// Lets nested lookups be chained without a check at each level: a missing or mistyped parent
// behaves as an object with no members.
QJsonObject objectOrEmpty(const QJsonValue& value) {
    return value.isObject() ? value.toObject() : QJsonObject();
}

QString stringOrEmpty(const QJsonValue& value) {
    return value.isString() ? value.toString() : QString();
}

// A version may arrive as text or as a number: "2b" stays as it is, 3 gives "3" and 1.5 gives
// "1.5" in the shortest form that reads back the same. Other types give the empty text.
QString versionText(const QJsonValue& value) {
    if (value.isString())
        return value.toString();
    if (!value.isDouble())
        return {};
    const double number = value.toDouble();
    if (const auto whole = json::exactInteger(number))
        return QString::number(*whole);
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

// The first of notes, focus and priorities that is there at all decides; a later member is
// not consulted even when the chosen one holds nothing usable.
QStringList meetingContextItems(const QJsonObject& state) {
    const QJsonObject meeting =
        objectOrEmpty(objectOrEmpty(state.value(u"coaching_context")).value(u"meeting"));
    for (QStringView key : {u"notes", u"focus", u"priorities"}) {
        // Only an absent or null member passes the choice on. Notes stored as a plain string still
        // count as there, and textList then yields nothing because it reads arrays only.
        const QJsonValue value = meeting.value(key);
        if (value.isUndefined() || value.isNull())
            continue;
        return textList(value);
    }
    return {};
}

}  // namespace

const QHash<QString, QString>& pathLabels() {
    // Built once, on the first call, and kept for the rest of the run, so the returned reference
    // stays valid.
    static const QHash<QString, QString> labels{
        {QStringLiteral("ahead"), QStringLiteral("get ahead in their current role")},
        {QStringLiteral("job"), QStringLiteral("land a new job")},
        {QStringLiteral("manager"), QStringLiteral("become a stronger manager")},
        {QStringLiteral("skill"), QStringLiteral("build a specific skill")},
        {QStringLiteral("confidence"), QStringLiteral("grow their confidence")},
    };
    return labels;
}

QString goalsBlock(const QList<ActiveGoal>& goals, const QDateTime& now) {
    if (goals.isEmpty())
        return {};
    QStringList lines;
    for (const ActiveGoal& goal : goals)
        lines.append(goalLine(goal, now));
    return QStringLiteral("<active_goals>\nThe user has explicitly committed to the following ") +
           (goals.size() == 1 ? QStringLiteral("goal") : QStringLiteral("goals")) +
           QStringLiteral(
               ". Treat them as the through-line of all coaching: connect advice, analysis, and "
               "recommendations back to them when relevant, and hold the user to the "
               "timeframe.\n\n") +
           lines.join(u'\n') + QStringLiteral("\n</active_goals>");
}

QString goalLine(const ActiveGoal& goal, const QDateTime& now) {
    QString line = QStringLiteral("- \"") + goal.title + QStringLiteral("\" — coaching path: ") +
                   pathLabels().value(goal.path, goal.path);
    const auto created = parseTimestamp(goal.created_at);
    // An unreadable creation time or a timeframe of zero or less drops only the day count; the
    // goal is still listed. A goal past its timeframe shows as it is, such as "day 46 of 30". The
    // numbers are filled into this separate piece before it is appended, so a "%1" inside a title
    // is never taken for a placeholder.
    if (created && goal.timeframe_days > 0) {
        line += QStringLiteral(" (day %1 of %2)")
                    .arg(dayNumber(*created, now))
                    .arg(goal.timeframe_days);
    }
    // Unlike the title, the description is trimmed, and one of nothing but spaces counts as none.
    const QString description = goal.description.value_or(QString()).trimmed();
    if (!description.isEmpty())
        line += QStringLiteral(" — ") + description;
    return line;
}

// An empty object is not the same as no playbook: it still yields the block, with a headline whose
// values are blank.
QString playbookBlock(const std::optional<QJsonObject>& playbook) {
    if (!playbook)
        return {};
    const QJsonObject& row = *playbook;
    const QJsonObject state = objectOrEmpty(row.value(u"program_state"));
    // Unset only when the stored id is not a string. An id that matches no phase still gives a
    // focus line, showing the id itself.
    const auto primary = phaseTitle(row, state.value(u"primary_phase_id"));

    QStringList tracks;
    for (const QString& id : textList(state.value(u"active_phase_ids"))) {
        // The primary phase is left out here by title, not by id, because it has its own line.
        // With primary "p1" titled "Onboarding" and active ids "p1" and "p2", only the title of
        // "p2" is listed; a second phase also titled "Onboarding" would be dropped too.
        const QString title = phaseTitle(row, id).value_or(QString());
        if (!title.isEmpty() && (!primary || title != *primary))
            tracks.append(title);
    }
    const QStringList context = meetingContextItems(state);
    const QStringList targets = textList(state.value(u"behavior_targets"));

    QStringList timeline;
    // The dates are inserted as stored, without parsing. An anchor type of "review" at
    // "2025-03-01" reads "review: 2025-03-01".
    if (const auto at = nonEmptyText(row.value(u"anchor_at")))
        timeline.append(stringOrEmpty(row.value(u"anchor_type")) + QStringLiteral(": ") + *at);
    if (const auto end = nonEmptyText(row.value(u"target_end_at")))
        timeline.append(QStringLiteral("target end: ") + *end);
    if (const auto next = nonEmptyText(row.value(u"next_check_in_at")))
        timeline.append(QStringLiteral("next check-in: ") + *next);

    // The headline is unconditional, so the body has at least one line; the indented lines below
    // are added only when they have something to say.
    QStringList body{stringOrEmpty(row.value(u"title")) + QStringLiteral(" (id: ") +
                     stringOrEmpty(row.value(u"id")) + QStringLiteral("; kind: ") +
                     stringOrEmpty(row.value(u"kind")) + QStringLiteral("; playbook v") +
                     versionText(row.value(u"program_version")) + QStringLiteral(")")};
    if (!timeline.isEmpty())
        body.append(QStringLiteral("  Timeline: ") + timeline.join(u"; "));
    if (primary)
        body.append(QStringLiteral("  Primary focus: ") + *primary);
    if (!tracks.isEmpty())
        body.append(QStringLiteral("  Parallel/ongoing tracks: ") + tracks.join(u", "));
    if (!context.isEmpty())
        body.append(QStringLiteral("  Context for meeting: ") + context.join(u"; "));
    if (!targets.isEmpty())
        body.append(QStringLiteral("  Behavioral targets: ") + targets.join(u"; "));

    return QStringLiteral(
               "<active_playbook scope=\"meeting\">\nThe user is actively working through this "
               "Tessarine playbook. Treat it as the current career through-line while preserving "
               "unrelated goals. Parallel and ongoing workstreams are phases within this "
               "playbook, not separate active playbooks. Use only the scope-relevant context "
               "below; fetch the full playbook with get_playbook when needed.\n\n") +
           body.join(u'\n') + QStringLiteral("\n</active_playbook>");
}

std::optional<QDateTime> parseTimestamp(const QString& text) {
    // The shared reader also takes dates alone and times without a zone; the internet form
    // wants all three parts, so the shape is checked first.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})$)"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    // The expression checks digits, not ranges: month 13 gets past it and is left to this reader.
    return json::parseIso8601(text);
}

// Counts full 24-hour spans, not calendar dates: 36 hours is 1.5 days, floored to 1, so day 2,
// while 23:00 to 01:00 the next morning is still day 1. A creation time in the future gives a
// negative count and falls back to 1.
qint64 dayNumber(const QDateTime& created, const QDateTime& now) {
    const double days = double(created.msecsTo(now)) / 1000.0 / 86400.0;
    const double whole = std::floor(days);
    return whole >= 1 ? qint64(whole) + 1 : 1;
}

QStringList textList(const QJsonValue& value) {
    QStringList texts;
    if (!value.isArray())
        return texts;
    for (const QJsonValue& element : value.toArray()) {
        // Blankness is judged on a trimmed copy, but the original is kept: ["a ", "  ", 3] gives
        // just "a " with its space.
        if (element.isString() && !element.toString().trimmed().isEmpty())
            texts.append(element.toString());
    }
    return texts;
}

// Only the length counts here, so a string of spaces passes, unlike in textList.
std::optional<QString> nonEmptyText(const QJsonValue& value) {
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    return std::nullopt;
}

std::optional<QString> phaseTitle(const QJsonObject& playbook, const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    const QString id = value.toString();
    // A missing program or a phases member that is not an array becomes an empty array, so the
    // loop is skipped and the id is returned.
    const QJsonArray phases = objectOrEmpty(playbook.value(u"program")).value(u"phases").toArray();
    for (const QJsonValue& element : phases) {
        const QJsonObject phase = objectOrEmpty(element);
        const QJsonValue phaseId = phase.value(u"id");
        if (phaseId.isString() && phaseId.toString() == id) {
            const QJsonValue title = phase.value(u"title");
            // The first phase with the id settles the answer, even without a usable title. An
            // empty title is returned as it is, which is why playbookBlock checks for emptiness
            // before listing a track.
            return title.isString() ? title.toString() : id;
        }
    }
    return id;
}

}  // namespace LocalUserContextRendering

}  // namespace tessarine
