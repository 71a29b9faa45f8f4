#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tessarine {

// What is known of a person from analysed meetings or from the user's own edit of the notes.
struct EnrichedPersonInsights {
    QString summary;           // one-line gist
    QString insightsMarkdown;  // notes, Markdown
    qint64 analyzedMeetingCount = 0;
    QDateTime lastAnalyzedAt;
    qint64 version = 1;  // edit counter, 1 for the first version

    bool operator==(const EnrichedPersonInsights&) const = default;

    // All five keys ("summary", "insights_markdown", "analyzed_meeting_count",
    // "last_analyzed_at" as an internet date-time, "version"); reading needs all five with
    // their types, else none.
    QJsonObject toJson() const;
    static std::optional<EnrichedPersonInsights> fromJson(const QJsonObject& object);
};

// A person the user meets, as every page, the matcher and the stores see it.
struct DetectedPerson {
    // The canonical id: for persons added in the application, the lower-cased e-mail address.
    QString id;
    QString displayName;
    QSet<QUuid> meetingIds;
    QDateTime firstSeen;
    QDateTime lastSeen;
    QStringList aliases;  // names and addresses the person is known under, in order
    std::optional<EnrichedPersonInsights> enrichedInsights;
    // One of the example persons shown while the user has none of their own; never a row of
    // the backend, so nothing about it is ever sent there.
    bool isDemo = false;

    bool operator==(const DetectedPerson&) const = default;

    // The first letters of the first two words, upper-cased; a word is a run of letters, so
    // blanks, digits, hyphens, apostrophes and dots all separate ("3M Group" gives "MG").
    QString initials() const;
    qsizetype meetingCount() const { return meetingIds.size(); }
    // "1 meeting", "0 meetings", "2 meetings".
    QString meetingCountLabel() const;
};

// "1 meeting" / "N meetings": the one rule for counts of meetings next to a person.
QString meetingCountText(qint64 count);

// One row of the backend table "people" as the application reads it. "id", "canonical_id"
// and "display_name" are required; the rest may be absent or null; a value of the wrong type
// (a meeting id that is no UUID, a version that is no integer) makes the row undecodable.
struct RemotePersonRow {
    QUuid id;
    QString canonicalId;
    QString displayName;
    std::optional<QStringList> aliases;
    std::optional<QString> summary;
    std::optional<QString> insightsMarkdown;
    std::optional<QList<QUuid>> analyzedMeetingIds;
    std::optional<qint64> version;
    std::optional<QDateTime> lastAnalyzedAt;

    static std::optional<RemotePersonRow> fromJson(const QJsonObject& row);
    // The person of the row. Notes that are empty once trimmed mean no insights at all,
    // whatever the summary says; a row without an analysis time is dated `now`.
    DetectedPerson toDetectedPerson(const QDateTime& now) const;
};

// The two bodies the application writes to "people".
namespace PersonPayloads {

// Adds a person.
struct InsertPayload {
    QUuid userId;
    QString canonicalId;  // the lower-cased e-mail address
    QString displayName;  // trimmed
    QStringList aliases;  // the trimmed name, then the address
    QJsonObject toJson() const;
};

// Stores edited notes into an existing row.
struct UpdatePayload {
    QString summary;
    QString insightsMarkdown;
    qint64 version = 1;
    QDateTime lastAnalyzedAt;  // written as "2025-03-01T09:30:00Z"
    QJsonObject toJson() const;
};

}  // namespace PersonPayloads

// The user's edit of a demo person, kept in user defaults. Its date travels as seconds since
// 2001-01-01 00:00:00 UTC, the form edits were always stored in.
struct DemoEdit {
    QString summary;
    QString insightsMarkdown;
    qint64 version = 1;
    QDateTime lastAnalyzedAt;

    bool operator==(const DemoEdit&) const = default;
    QJsonObject toJson() const;
    // All four keys with their types, else none.
    static std::optional<DemoEdit> fromJson(const QJsonObject& object);
};

}  // namespace tessarine
