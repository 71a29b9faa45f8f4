/*
 * Converts people between JSON and the structs the application works with, and derives initials
 * and count texts from them. Decoding is all or nothing: a required value that is missing, or a
 * value of the wrong type, gives none instead of a half-filled struct. A backend row passes
 * through RemotePersonRow::fromJson, which keeps absent columns absent, and then toDetectedPerson,
 * which puts defaults in their place. Versions and counts are written as JSON numbers and read
 * back through strictInteger.
 */
#include "shared/Person.h"

#include <QJsonArray>
#include <QTextBoundaryFinder>

#include <cmath>

#include "backend/RowColumns.h"
#include "foundation/Json.h"

namespace tessarine {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970: the reference of the stored demo-edit dates.
constexpr double referenceDateOffset = 978307200.0;

// A whole JSON number, strictly: none for any other type or a fraction.
std::optional<qint64> strictInteger(const QJsonValue& value) {
    // Qt reports every JSON number as a double, so this rejects the text "3" but not 3.5; the
    // fraction is ruled out in the next step.
    if (!value.isDouble())
        return std::nullopt;
    return json::exactInteger(value.toDouble());
}

}  // namespace

QJsonObject EnrichedPersonInsights::toJson() const {
    return {{QStringLiteral("summary"), summary},
            {QStringLiteral("insights_markdown"), insightsMarkdown},
            {QStringLiteral("analyzed_meeting_count"), double(analyzedMeetingCount)},
            {QStringLiteral("last_analyzed_at"), json::formatIso8601(lastAnalyzedAt, true)},
            {QStringLiteral("version"), double(version)}};
}

std::optional<EnrichedPersonInsights> EnrichedPersonInsights::fromJson(const QJsonObject& o) {
    const QJsonValue summary = o.value(u"summary");
    const QJsonValue markdown = o.value(u"insights_markdown");
    const auto count = strictInteger(o.value(u"analyzed_meeting_count"));
    const auto version = strictInteger(o.value(u"version"));
    const QJsonValue date = o.value(u"last_analyzed_at");
    // A missing key reads as an undefined value, which fails these type tests just as a wrong type
    // does.
    if (!summary.isString() || !markdown.isString() || !count || !version || !date.isString())
        return std::nullopt;
    const auto when = json::parseIso8601(date.toString());
    if (!when)
        return std::nullopt;
    // The values fill the fields in declaration order. The count and the version share a type, so
    // swapping those two fields in the struct would still compile here and exchange their values.
    return EnrichedPersonInsights{summary.toString(), markdown.toString(), *count, *when, *version};
}

QString meetingCountText(qint64 count) {
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" meeting") : QStringLiteral(" meetings"));
}

QString DetectedPerson::initials() const {
    // Grapheme by grapheme, so a letter keeps its combining accents and a word's first
    // character is what the reader sees as one.
    QStringList firsts;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, displayName);
    bool inWord = false;
    qsizetype start = 0;
    // For "3M Group": "3" is no letter, "M" starts a word and is taken, the blank ends the word,
    // "G" is taken, and with two letters the loop stops. A boundary of -1 marks the end of the
    // text.
    for (qsizetype end = graphemes.toNextBoundary(); end != -1 && firsts.size() < 2;
         end = graphemes.toNextBoundary()) {
        const QString cluster = displayName.mid(start, end - start);
        start = end;
        // The first whole code point decides, so a letter stored as a surrogate pair is still
        // recognised as one.
        const char32_t first = cluster.toUcs4().value(0);
        const bool letter = QChar::isLetter(first);
        if (letter && !inWord)
            firsts.append(cluster);
        inWord = letter;
    }
    return firsts.join(QString()).toUpper();
}

QString DetectedPerson::meetingCountLabel() const {
    return meetingCountText(meetingCount());
}

std::optional<RemotePersonRow> RemotePersonRow::fromJson(const QJsonObject& row) {
    const QJsonValue id = row.value(u"id");
    const QJsonValue canonicalId = row.value(u"canonical_id");
    const QJsonValue displayName = row.value(u"display_name");
    if (!id.isString() || !canonicalId.isString() || !displayName.isString())
        return std::nullopt;
    const auto uuid = json::parseUuid(id.toString());
    if (!uuid)
        return std::nullopt;

    // Shared by the reads of the optional columns below, so that a single test at the end rejects
    // the row if one of them was malformed.
    bool ok = true;
    RemotePersonRow r;
    r.id = *uuid;
    r.canonicalId = canonicalId.toString();
    r.displayName = displayName.toString();
    r.aliases = listColumn<QString>(row, u"aliases", ok, [](const QJsonValue& v) {
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    });
    r.summary = stringColumn(row, u"summary", ok);
    r.insightsMarkdown = stringColumn(row, u"insights_markdown", ok);
    r.analyzedMeetingIds =
        listColumn<QUuid>(row, u"analyzed_meeting_ids", ok, [](const QJsonValue& v) {
            return v.isString() ? json::parseUuid(v.toString()) : std::nullopt;
        });
    const QJsonValue version = row.value(u"version");
    // An absent or null version is allowed and stays empty; one that is present must be a whole
    // number.
    if (!version.isUndefined() && !version.isNull()) {
        r.version = strictInteger(version);
        ok = ok && r.version.has_value();
    }
    if (const auto date = stringColumn(row, u"last_analyzed_at", ok)) {
        r.lastAnalyzedAt = json::parseIso8601(*date);
        // Keeping the old `ok` in the expression matters: a good date must not cancel a failure
        // recorded by an earlier column.
        ok = ok && r.lastAnalyzedAt.has_value();
    }
    if (!ok)
        return std::nullopt;
    return r;
}

DetectedPerson RemotePersonRow::toDetectedPerson(const QDateTime& now) const {
    QSet<QUuid> meetings;
    // The set drops repeated ids, so the ids A, B, A count as 2 meetings, both for the person and
    // in the insights below.
    for (const QUuid& meeting : analyzedMeetingIds.value_or(QList<QUuid>()))
        meetings.insert(meeting);
    // One date serves as first seen, last seen and time of analysis, since the row carries no
    // separate ones.
    const QDateTime date = lastAnalyzedAt.value_or(now);
    const QString notes = insightsMarkdown.value_or(QString()).trimmed();

    DetectedPerson person;
    person.id = canonicalId;
    person.displayName = displayName;
    person.meetingIds = meetings;
    person.firstSeen = date;
    person.lastSeen = date;
    person.aliases = aliases.value_or(QStringList());
    if (!notes.isEmpty()) {
        // An absent summary becomes empty text and an absent version becomes 1, the number of a
        // first version.
        person.enrichedInsights = EnrichedPersonInsights{
            summary.value_or(QString()), notes, meetings.size(), date, version.value_or(1)};
    }
    return person;
}

namespace PersonPayloads {

QJsonObject InsertPayload::toJson() const {
    return {{QStringLiteral("user_id"), json::uuidString(userId)},
            {QStringLiteral("canonical_id"), canonicalId},
            {QStringLiteral("display_name"), displayName},
            {QStringLiteral("aliases"), QJsonArray::fromStringList(aliases)}};
}

// The body holds no row id, so the request that sends it has to say which row is meant.
QJsonObject UpdatePayload::toJson() const {
    return {{QStringLiteral("summary"), summary},
            {QStringLiteral("insights_markdown"), insightsMarkdown},
            {QStringLiteral("version"), double(version)},
            {QStringLiteral("last_analyzed_at"), json::formatIso8601(lastAnalyzedAt)}};
}

}  // namespace PersonPayloads

QJsonObject DemoEdit::toJson() const {
    return {{QStringLiteral("summary"), summary},
            {QStringLiteral("insightsMarkdown"), insightsMarkdown},
            {QStringLiteral("version"), double(version)},
            {QStringLiteral("lastAnalyzedAt"),
             lastAnalyzedAt.toMSecsSinceEpoch() / 1000.0 - referenceDateOffset}};
}

std::optional<DemoEdit> DemoEdit::fromJson(const QJsonObject& o) {
    const QJsonValue summary = o.value(u"summary");
    const QJsonValue markdown = o.value(u"insightsMarkdown");
    const auto version = strictInteger(o.value(u"version"));
    const QJsonValue date = o.value(u"lastAnalyzedAt");
    if (!summary.isString() || !markdown.isString() || !version || !date.isDouble())
        return std::nullopt;
    const double seconds = date.toDouble() + referenceDateOffset;
    // Checked before the conversion to whole milliseconds: at the bound the product is 1e17, which
    // fits a qint64, whereas an infinite or far larger number would not.
    if (!std::isfinite(seconds) || std::abs(seconds) > 1e14)
        return std::nullopt;
    // Rounding to the nearest millisecond undoes the small error a fraction picks up as a double;
    // a stored 0.25 gives 978307200250 ms, a quarter second into 2001.
    return DemoEdit{summary.toString(), markdown.toString(), *version,
                    QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000)), Qt::UTC)};
}

}  // namespace tessarine
