#pragma once

// The display-ready summary of one playbook that the map card draws: built on the device from
// the active playbook (home page), or carried ready-made by a "playbook" block of a coach
// answer. A plain value; the card cannot tell the two sources apart.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace tessarine {

struct Playbook;

struct PlaybookPhaseSnapshot {
    QString id;
    QString label;
    std::optional<QString> summary;
    QString status;
    std::optional<QString> mode;

    bool operator==(const PlaybookPhaseSnapshot&) const = default;
};

struct PlaybookMetricSnapshot {
    QString id;
    QString label;
    std::optional<double> actual;
    std::optional<double> target;
    std::optional<QString> unit;

    bool operator==(const PlaybookMetricSnapshot&) const = default;
};

// The calendar the builder counts days in: the user's time zone and, for the month names of
// the milestone date, the user's locale. Tests pass fixed ones.
struct PlaybookClock {
    QDateTime now;
    QTimeZone timeZone = QTimeZone::systemTimeZone();
    QLocale locale;
};

struct PlaybookCardSnapshot {
    std::optional<QString> playbookId;
    QString title;
    std::optional<QString> kind;
    std::optional<QString> timing;
    QString primaryFocus;
    QStringList parallelFocuses;
    std::optional<QString> nextMilestone;
    QList<PlaybookPhaseSnapshot> phases;
    QList<PlaybookMetricSnapshot> metrics;  // at most 4 when built here
    QStringList commitments;                // at most 4 when built here
    std::optional<QString> upNext;

    // Never fails; missing parts of the progress state fall back as the card expects.
    static PlaybookCardSnapshot build(const Playbook& playbook, const PlaybookClock& clock);
    // "Week 2 of 6 · Day 9", "3 days to deadline", "Starts in 1 day", "Day 12", or nothing.
    static std::optional<QString> timingText(const Playbook& playbook, const PlaybookClock& clock);
    // "due Mar 4" for a due date whose first ten characters read as yyyy-MM-dd; the text
    // itself when they do not; nothing for an absent or empty text.
    static std::optional<QString> milestoneDateText(const std::optional<QString>& dueAt,
                                                    const QLocale& locale = QLocale());

    // Strict for the required keys ("title", "phases", "metrics", "commitments",
    // "primary_focus", "parallel_focuses"; "id", "label", "status" of a phase; "id", "label" of
    // a metric): a missing, null or mistyped one throws DecodingError, as does any bad row.
    static PlaybookCardSnapshot fromJson(const QJsonObject& object);
    // The same for any JSON value; anything but an object fails.
    static PlaybookCardSnapshot fromJson(const QJsonValue& value);
    // Absent optional fields are left out; lists are always written.
    QJsonObject toJson() const;

    bool operator==(const PlaybookCardSnapshot&) const = default;
};

// The separator of card texts: a space, U+00B7 MIDDLE DOT, a space.
inline const QString kCardSeparator = QStringLiteral(" \u00B7 ");

}  // namespace tessarine

Q_DECLARE_METATYPE(tessarine::PlaybookCardSnapshot)
