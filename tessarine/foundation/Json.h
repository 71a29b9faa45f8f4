#pragma once

// Lenient reading of JSON from the backend, files and other peers: a missing key, a null and a
// value of the wrong type are told apart where callers care, and never throw or crash.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>
#include <string_view>

namespace tessarine::json {

enum class Presence { Absent, Null, Present };

Presence presence(const QJsonObject& object, QStringView key);

// Typed reads: nullopt when absent, null or of another type.
std::optional<QString> string(const QJsonObject& object, QStringView key);
std::optional<bool> boolean(const QJsonObject& object, QStringView key);
std::optional<double> number(const QJsonObject& object, QStringView key);
std::optional<qint64> integer(const QJsonObject& object, QStringView key);
std::optional<QJsonObject> object(const QJsonObject& object, QStringView key);
std::optional<QJsonArray> array(const QJsonObject& object, QStringView key);
std::optional<QDateTime> date(const QJsonObject& object, QStringView key);
// The first key that holds a string (for fields that peers spell in camelCase or snake_case).
std::optional<QString> firstString(const QJsonObject& object,
                                   std::initializer_list<QStringView> keys);

// A list of strings; items of other types are skipped.
QStringList stringList(const QJsonArray& array);

// A double as an integer when it is a whole number inside the 64-bit range; never the
// undefined conversion of an out-of-range or non-finite double.
std::optional<qint64> exactInteger(double value);
// Truncated toward zero, with the same range check.
std::optional<qint64> truncatedInteger(double value);
// Rounded to the nearest integer, halves away from zero (12.5 gives 13, -2.5 gives -3), with the
// same range check.
std::optional<qint64> roundedInteger(double value);

// ISO-8601 date-times with or without fractional seconds (any number of digits), with "Z" or a
// numeric offset; a date without a time is midnight UTC. nullopt for anything else.
std::optional<QDateTime> parseIso8601(QStringView text);
// The internet date-time our own files and tools use: "2024-05-01T10:00:00Z" or
// "2024-05-01T10:00:00+02:00", whole seconds, upper-case "T" and "Z", ASCII digits, nothing
// around it but one final line feed. `wellFormed`, when given, tells a text of another shape
// (false) from one of this shape whose date, time or offset does not exist (true, nullopt).
std::optional<QDateTime> parseInternetDateTime(QStringView text, bool* wellFormed = nullptr);
// "2024-05-01T10:00:00Z", or with ".123" milliseconds; always UTC.
QString formatIso8601(const QDateTime& dateTime, bool fractionalSeconds = false);

// UUIDs in the 36-character upper-case form the backend and our files use.
QString uuidString(const QUuid& uuid);
QString newUuidString();
// Parses any case, with or without braces; nullopt when not a UUID.
std::optional<QUuid> parseUuid(QStringView text);
// The strict form records carry: exactly 8-4-4-4-12 hexadecimal digits, either letter case,
// nothing around them.
std::optional<QUuid> uuidFromText(QStringView text);
std::optional<QUuid> uuidFromText(std::string_view utf8);

}  // namespace tessarine::json
