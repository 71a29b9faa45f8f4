#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessarine {

// One row of the user's active goals as the "goals" table holds it; the members carry the
// column names so that a row reads the same here as in the database.
struct ActiveGoal {
    QString path;  // the coaching-path key
    QString title;
    std::optional<QString> description;
    qint64 timeframe_days = 0;  // planned length in days
    QString created_at;         // ISO 8601, kept as stored: only the day count reads it

    // nullopt when a required column is missing, null or of another type, or when a description
    // that is present is not text.
    static std::optional<ActiveGoal> fromJson(const QJsonObject& row);
    // All rows or nothing: one bad row (or a non-object) fails the whole list, so that a partly
    // decoded answer never passes for the user's complete set of goals.
    static std::optional<QList<ActiveGoal>> listFromJson(const QJsonValue& rows);
};

// The tagged texts that put the user's goals and playbook into private-mode prompts. Pure
// functions; values from the rows are inserted exactly as stored, nothing escaped.
namespace LocalUserContextRendering {

// Coaching-path key → the phrase a prompt uses; other keys are shown raw.
const QHash<QString, QString>& pathLabels();

// The <active_goals> block, goals in the given order; the empty text for no goals. `now` is
// read once per block so every line counts its days against the same instant.
QString goalsBlock(const QList<ActiveGoal>& goals,
                   const QDateTime& now = QDateTime::currentDateTimeUtc());
// `- "title" — coaching path: label (day n of t) — description`.
QString goalLine(const ActiveGoal& goal, const QDateTime& now);

// The <active_playbook scope="meeting"> block of one playbook row; the empty text without one.
QString playbookBlock(const std::optional<QJsonObject>& playbook);

// Internet date-time with or without fractional seconds; a date alone, or a time without a
// zone, is refused.
std::optional<QDateTime> parseTimestamp(const QString& text);
// 1 for a goal created today (or in the future), 2 from 24 hours on, and so on; not capped.
qint64 dayNumber(const QDateTime& created, const QDateTime& now);
// The strings of an array that are not blank, untrimmed, in order; anything else gives none.
QStringList textList(const QJsonValue& value);
// A string of at least one character, else nullopt.
std::optional<QString> nonEmptyText(const QJsonValue& value);
// The title of the phase `value` names in the playbook's "program", the id itself when no
// phase (or no titled phase) matches; nullopt when `value` is not a string.
std::optional<QString> phaseTitle(const QJsonObject& playbook, const QJsonValue& value);

}  // namespace LocalUserContextRendering

}  // namespace tessarine
