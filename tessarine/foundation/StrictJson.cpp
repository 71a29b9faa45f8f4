/*
 * Turns members of a JSON object into typed values and throws DecodingError when one has the wrong
 * form. The basic reads fetch their member through present(), so they test for an undefined value
 * once and then check the JSON type. The UUID, date and text-list reads build on text() and
 * array(), and so inherit those checks. The required forms run the optional read first and then
 * reject an empty result.
 */
#include "foundation/StrictJson.h"

#include "foundation/Json.h"

namespace tessarine::json::strict {

namespace {

// The value under `key`, or an undefined value for absent and null alike.
QJsonValue present(const QJsonObject& object, QStringView key) {
    // value() already gives Undefined for an absent key, so only null has to be mapped and callers
    // need a single isUndefined() test.
    const QJsonValue value = object.value(key);
    return value.isNull() ? QJsonValue(QJsonValue::Undefined) : value;
}

// A wrong type has already thrown inside the optional read, so an empty value here means absent or
// null and "is missing" is accurate. fail() does not return, which is why the dereference below
// needs no else.
template <typename T>
T required(std::optional<T> value, QStringView key) {
    if (!value)
        fail(key, u"is missing");
    return std::move(*value);
}

}  // namespace

// With the key "id" and the problem "is missing" the message reads: key "id" is missing. Both
// texts go into one arg() call, which fills the places in a single pass, so a key that itself
// contains "%2" is not substituted again.
void fail(QStringView key, QStringView problem) {
    throw DecodingError(QStringLiteral("key \"%1\" %2").arg(key, problem));
}

std::optional<QString> text(const QJsonObject& object, QStringView key) {
    const QJsonValue value = present(object, key);
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        fail(key, u"is not text");
    return value.toString();
}

std::optional<double> number(const QJsonObject& object, QStringView key) {
    const QJsonValue value = present(object, key);
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isDouble())
        fail(key, u"is not a number");
    return value.toDouble();
}

std::optional<qint64> integer(const QJsonObject& object, QStringView key) {
    const QJsonValue value = present(object, key);
    if (value.isUndefined())
        return std::nullopt;
    // Integers written as integers are kept exactly, beyond what a double holds.
    const QVariant raw = value.toVariant();
    if (raw.typeId() == QMetaType::LongLong)
        return raw.toLongLong();
    // A number held as a double passes only if exactInteger() finds a whole value for it. 2.5
    // falls through to the same failure as a text or a list.
    if (value.isDouble()) {
        if (const auto whole = exactInteger(value.toDouble()))
            return whole;
    }
    fail(key, u"is not a whole number");
}

std::optional<bool> flag(const QJsonObject& object, QStringView key) {
    const QJsonValue value = present(object, key);
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isBool())
        fail(key, u"is not true or false");
    return value.toBool();
}

std::optional<QJsonObject> object(const QJsonObject& object, QStringView key) {
    const QJsonValue value = present(object, key);
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isObject())
        fail(key, u"is not an object");
    return value.toObject();
}

std::optional<QJsonArray> array(const QJsonObject& object, QStringView key) {
    const QJsonValue value = present(object, key);
    if (value.isUndefined())
        return std::nullopt;
    if (!value.isArray())
        fail(key, u"is not a list");
    return value.toArray();
}

std::optional<QUuid> uuid(const QJsonObject& object, QStringView key) {
    const std::optional<QString> value = text(object, key);
    if (!value)
        return std::nullopt;
    const std::optional<QUuid> parsed = uuidFromText(*value);
    if (!parsed)
        fail(key, u"is not a UUID");
    return parsed;
}

std::optional<QDateTime> date(const QJsonObject& object, QStringView key) {
    const std::optional<QString> value = text(object, key);
    if (!value)
        return std::nullopt;
    const std::optional<QDateTime> parsed = parseIso8601(*value);
    if (!parsed)
        fail(key, u"is not an ISO 8601 date-time");
    return parsed;
}

std::optional<QStringList> textList(const QJsonObject& object, QStringView key) {
    const std::optional<QJsonArray> list = array(object, key);
    if (!list)
        return std::nullopt;
    QStringList out;
    out.reserve(list->size());
    // A null element fails as well: null counts as "no value" only for the member itself, not
    // inside the list.
    for (const QJsonValue& item : *list) {
        if (!item.isString())
            fail(key, u"holds an element that is not text");
        out.append(item.toString());
    }
    return out;
}

QString requiredText(const QJsonObject& o, QStringView key) {
    return required(text(o, key), key);
}
double requiredNumber(const QJsonObject& o, QStringView key) {
    return required(number(o, key), key);
}
qint64 requiredInteger(const QJsonObject& o, QStringView key) {
    return required(integer(o, key), key);
}
// The parameter is named o because one named object would hide the object() function called here.
QJsonObject requiredObject(const QJsonObject& o, QStringView key) {
    return required(object(o, key), key);
}
QJsonArray requiredArray(const QJsonObject& o, QStringView key) {
    return required(array(o, key), key);
}
QUuid requiredUuid(const QJsonObject& o, QStringView key) {
    return required(uuid(o, key), key);
}
QDateTime requiredDate(const QJsonObject& o, QStringView key) {
    return required(date(o, key), key);
}
QStringList requiredTextList(const QJsonObject& o, QStringView key) {
    return required(textList(o, key), key);
}

// For values that have no key of their own, so `what` labels the message. Null and undefined fail
// too, since isObject() is false for both.
QJsonObject asObject(const QJsonValue& value, QStringView what) {
    if (!value.isObject())
        throw DecodingError(what.toString() + QStringLiteral(" is not an object"));
    return value.toObject();
}

}  // namespace tessarine::json::strict
