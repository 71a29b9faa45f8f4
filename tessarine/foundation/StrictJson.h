#pragma once

// Strict reading of backend rows and other records whose form is fixed: an absent key and a
// JSON null both read as "no value", while a present value of another JSON type throws
// DecodingError naming the key, so one wrongly typed member fails the whole record. Contrast
// the lenient reads of Json.h, which turn a wrong type into "no value".

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>
#include <type_traits>

#include "foundation/Error.h"

namespace tessarine::json::strict {

std::optional<QString> text(const QJsonObject& object, QStringView key);
std::optional<double> number(const QJsonObject& object, QStringView key);
// A whole number inside the 64-bit range; a fraction fails like a wrong type.
std::optional<qint64> integer(const QJsonObject& object, QStringView key);
std::optional<bool> flag(const QJsonObject& object, QStringView key);
std::optional<QJsonObject> object(const QJsonObject& object, QStringView key);
std::optional<QJsonArray> array(const QJsonObject& object, QStringView key);
// Text holding a UUID in its 8-4-4-4-12 form, either letter case; other text fails.
std::optional<QUuid> uuid(const QJsonObject& object, QStringView key);
// Text holding an ISO 8601 date-time, with or without fractional seconds; other text fails.
std::optional<QDateTime> date(const QJsonObject& object, QStringView key);
// A list of texts; an element of another type fails.
std::optional<QStringList> textList(const QJsonObject& object, QStringView key);

// The same, for a key that must be there: absent or null fails too.
QString requiredText(const QJsonObject& object, QStringView key);
double requiredNumber(const QJsonObject& object, QStringView key);
qint64 requiredInteger(const QJsonObject& object, QStringView key);
QJsonObject requiredObject(const QJsonObject& object, QStringView key);
QJsonArray requiredArray(const QJsonObject& object, QStringView key);
QUuid requiredUuid(const QJsonObject& object, QStringView key);
QDateTime requiredDate(const QJsonObject& object, QStringView key);
QStringList requiredTextList(const QJsonObject& object, QStringView key);

// A value that must be an object (a list element, a map entry): anything else fails.
QJsonObject asObject(const QJsonValue& value, QStringView what);

[[noreturn]] void fail(QStringView key, QStringView problem);

// The list under `key`, each element an object read by `decode` (which throws like these reads);
// absent or null gives an empty list, or fails when the list is `required`.
template <typename Decode>
auto objectList(const QJsonObject& object, QStringView key, Decode decode, bool required = false)
    -> QList<std::invoke_result_t<Decode, const QJsonObject&>> {
    QList<std::invoke_result_t<Decode, const QJsonObject&>> out;
    const std::optional<QJsonArray> items =
        required ? std::optional<QJsonArray>(requiredArray(object, key)) : array(object, key);
    if (!items)
        return out;
    out.reserve(items->size());
    for (const QJsonValue& item : *items)
        out.append(decode(asObject(item, key)));
    return out;
}

// The writing side of the same records: an absent optional value is left out, never null.
template <typename T>
void putIfPresent(QJsonObject& object, const QString& key, const std::optional<T>& value) {
    if (value)
        object.insert(key, *value);
}

}  // namespace tessarine::json::strict
