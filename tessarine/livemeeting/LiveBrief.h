#pragma once

// The records of the live brief exchange with the backend's "live-brief" function, the
// fingerprint that tells whether the finished transcript grew, and the fixed vocabulary of
// meeting types and roles the user can choose from.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

#include "shared/LiveTranscript.h"

namespace tessarine {

struct CalendarContext;

namespace livebrief {

struct NowItem {
    QString kind;
    QString text;
    QString why;
    QString id() const { return kind + u'|' + text; }
    bool operator==(const NowItem&) const = default;
};

struct Tracked {
    QStringList todos;
    QStringList questions;
    QStringList decisions;
    QStringList deadlines;
    bool isEmpty() const {
        return todos.isEmpty() && questions.isEmpty() && decisions.isEmpty() && deadlines.isEmpty();
    }
    bool operator==(const Tracked&) const = default;
};

struct Brief {
    QString headline;
    QList<NowItem> now;
    QStringList summary;
    Tracked tracked;
    bool operator==(const Brief&) const = default;
};

struct Classification {
    std::optional<QString> meetingType;
    double typeProbability = 0;
    std::optional<QString> meetingRole;
    double roleProbability = 0;
    bool operator==(const Classification&) const = default;
};

struct CallRecord {
    QString name;
    QString model;
    qint64 tokensIn = 0;
    qint64 tokensOut = 0;
    qint64 latencyMs = 0;
    double cost = 0;
    std::optional<QString> note;
};

struct Usage {
    QList<CallRecord> calls;
    double cost = 0;
};

struct Response {
    Classification classification;
    std::optional<Brief> brief;
    Usage usage;
    QStringList warnings;
};

struct Request {
    QString transcript;
    QString title;
    QString notes;
    std::optional<qint64> attendeeCount;
    std::optional<qint64> scheduledMinutes;
    qint64 elapsedSeconds = 0;
    std::optional<QString> meetingType;
    std::optional<QString> meetingRole;
    bool locked = false;
    bool lockType = false;
    std::optional<Brief> previous;
    QUuid sessionId;

    // Optionals left out, never null; `previous` whole, empty lists included.
    QJsonObject toJson() const;
    // The same object as compact JSON text, written straight from the strings (a 3-hour
    // transcript is over a megabyte); byte for byte what Qt writes of `toJson()`.
    QByteArray encoded() const;
};

QJsonObject toJson(const Brief& brief);

// Strict: a missing required key or a wrong type throws DecodingError naming the key. A JSON
// null body is no reply (nullopt), not a failure.
std::optional<Response> decodeResponse(const QJsonValue& body);
Brief decodeBrief(const QJsonObject& object);

// "Me: "/"Them: " and the text of each finished line, joined by "\n".
QString finishedTranscript(const QList<LiveTranscriptLine>& lines);

// From the recording's start to `now`, truncated; 0 without a start.
qint64 elapsedSeconds(const std::optional<QDateTime>& start, const QDateTime& now);
// The event's length in whole minutes; absent without both ends or when it does not end later.
std::optional<qint64> scheduledMinutes(const std::optional<CalendarContext>& context);
// The attendees' number; absent without a context or attendees (never 0).
std::optional<qint64> attendeeCount(const std::optional<CalendarContext>& context);

// A probability in the shortest form that reads back exactly, with a digit after the point.
QString formatProbability(double value);

}  // namespace livebrief

struct TranscriptFingerprint {
    qint64 lines = 0;
    qint64 characters = 0;  // user-perceived characters of the finished lines' texts
    bool operator==(const TranscriptFingerprint&) const = default;
    static TranscriptFingerprint of(const QList<LiveTranscriptLine>& lines);
};

// The fingerprint of a transcript that changes a line or two at a time: equal to
// `TranscriptFingerprint::of`, counting the graphemes of only the lines that changed since the
// last call.
class TranscriptFingerprintCounter {
public:
    TranscriptFingerprint of(const QList<LiveTranscriptLine>& lines);

private:
    LineCountCache graphemes_;
};

namespace LiveBriefTaxonomy {

using Pair = QPair<QString, QString>;  // identifier, label

const QList<Pair>& meetingTypes();
// Empty for "general" and any unlisted type.
const QList<Pair>& roles(const QString& type);
QString typeLabel(const std::optional<QString>& type);
QString roleLabel(const std::optional<QString>& role, const std::optional<QString>& type);

}  // namespace LiveBriefTaxonomy

}  // namespace tessarine
