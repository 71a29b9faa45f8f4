#pragma once

// A small read-only view of one JSON value, so that record decoders are written once and run over
// both parsers: Qt's (backend rows and other in-memory objects, QtJsonView below) and simdjson's
// (JSON text read straight from files and columns, SimdJsonView in foundation/SimdJsonView.h).
//
// A view V offers: isAbsent(), isNull(), isString()/string(), isNumber()/number()/exactInteger(),
// isBool()/boolean(), isObject()/member(key)/contains(key)/forEachMember(fn(QString, V)),
// isArray()/elementCount()/forEachElement(fn(V)), uuid() (a string holding a UUID), toJsonObject(),
// toJsonValue(), kindName() (what the value is, for error texts),
// and for strings equals(std::string_view utf8), firstCharacter() and accepts(fn(std::string_view
// utf8)). member() of an absent or non-object value is absent.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <optional>
#include <string_view>
#include <type_traits>

#include "foundation/Error.h"
#include "foundation/Json.h"

namespace tessarine::decoding {

// The view over Qt's JSON values; an undefined value is an absent key.
class QtJsonView {
public:
    QtJsonView(QJsonValue value) : v_(std::move(value)) {}

    bool isAbsent() const { return v_.isUndefined(); }
    bool isNull() const { return v_.isNull(); }
    bool isString() const { return v_.isString(); }
    QString string() const { return v_.toString(); }
    bool isNumber() const { return v_.isDouble(); }
    double number() const { return v_.toDouble(); }
    std::optional<qint64> exactInteger() const {
        // QJsonValue keeps integers exactly when they were written as integers.
        const QVariant raw = v_.toVariant();
        if (raw.typeId() == QMetaType::LongLong)
            return raw.toLongLong();
        return json::exactInteger(v_.toDouble());
    }
    bool isBool() const { return v_.isBool(); }
    bool boolean() const { return v_.toBool(); }
    bool isObject() const { return v_.isObject(); }
    QtJsonView member(const char* key) const { return v_.toObject().value(QLatin1String(key)); }
    bool contains(const char* key) const { return v_.toObject().contains(QLatin1String(key)); }
    // In the order of the keys (Qt keeps an object's keys sorted).
    template <typename F>
    void forEachMember(F&& f) const {
        const QJsonObject o = v_.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            f(it.key(), QtJsonView(it.value()));
    }
    bool isArray() const { return v_.isArray(); }
    qsizetype elementCount() const { return v_.toArray().size(); }
    template <typename F>
    void forEachElement(F&& f) const {
        for (const QJsonValue& item : v_.toArray())
            f(QtJsonView(item));
    }
    QJsonObject toJsonObject() const { return v_.toObject(); }
    QJsonValue toJsonValue() const { return v_; }
    std::optional<QUuid> uuid() const { return json::uuidFromText(v_.toString()); }
    bool equals(std::string_view utf8) const {
        return v_.toString() == QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    }
    QString firstCharacter() const {
        const QString s = v_.toString();
        return s.left(s.size() > 1 && s.at(0).isHighSurrogate() ? 2 : 1);
    }
    template <typename F>
    bool accepts(F&& f) const {
        const QByteArray utf8 = v_.toString().toUtf8();
        return f(std::string_view(utf8.constData(), size_t(utf8.size())));
    }
    const char* kindName() const {
        switch (v_.type()) {
            case QJsonValue::Null:
                return "null";
            case QJsonValue::Bool:
                return "a boolean";
            case QJsonValue::Double:
                return "a number";
            case QJsonValue::String:
                return "a text";
            case QJsonValue::Array:
                return "a list";
            case QJsonValue::Object:
                return "an object";
            case QJsonValue::Undefined:
                return "nothing";
        }
        return "nothing";
    }

private:
    QJsonValue v_;
};

[[noreturn]] inline void fail(const char* key, const char* what) {
    throw DecodingError(
        QStringLiteral("key \"%1\": %2").arg(QLatin1String(key), QLatin1String(what)));
}

// "key "title": expected a text, found a number"
template <typename V>
[[noreturn]] void failType(const char* key, const char* expected, const V& found) {
    throw DecodingError(
        QStringLiteral("key \"%1\": expected %2, found %3")
            .arg(QLatin1String(key), QLatin1String(expected), QLatin1String(found.kindName())));
}

template <typename V>
bool isMissing(const V& v) {
    return v.isAbsent() || v.isNull();
}

template <typename V>
std::optional<QString> optionalText(const V& v) {
    if (v.isString())
        return v.string();
    return std::nullopt;
}

template <typename V>
std::optional<double> optionalNumber(const V& v) {
    if (v.isNumber())
        return v.number();
    return std::nullopt;
}

template <typename V>
std::optional<bool> optionalBool(const V& v) {
    if (v.isBool())
        return v.boolean();
    return std::nullopt;
}

// A whole JSON number inside the 64-bit range; anything else is absent.
template <typename V>
std::optional<qint64> optionalInteger(const V& v) {
    if (v.isNumber())
        return v.exactInteger();
    return std::nullopt;
}

template <typename V>
std::optional<QStringList> textList(const V& v) {
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    out.reserve(v.elementCount());
    bool ok = true;
    v.forEachElement([&](const V& item) {
        if (!ok)
            return;
        if (!item.isString()) {
            ok = false;
            return;
        }
        out.append(item.string());
    });
    if (!ok)
        return std::nullopt;
    return out;
}

// --- members of records that fail whole -------------------------------------------------------

template <typename V>
void requireObject(const V& v, const char* what) {
    if (!v.isObject()) {
        throw DecodingError(QStringLiteral("%1: expected an object, found %2")
                                .arg(QLatin1String(what), QLatin1String(v.kindName())));
    }
}

// Absent or null give nothing; a value of another type fails the record.
template <typename V>
std::optional<QString> strictText(const V& o, const char* key) {
    const V v = o.member(key);
    if (isMissing(v))
        return std::nullopt;
    if (!v.isString())
        failType(key, "a text", v);
    return v.string();
}

template <typename V>
std::optional<double> strictNumber(const V& o, const char* key) {
    const V v = o.member(key);
    if (isMissing(v))
        return std::nullopt;
    if (!v.isNumber())
        failType(key, "a number", v);
    return v.number();
}

template <typename V>
std::optional<qint64> strictInteger(const V& o, const char* key) {
    const V v = o.member(key);
    if (isMissing(v))
        return std::nullopt;
    const auto whole = optionalInteger(v);
    if (!whole)
        failType(key, "a whole number", v);
    return whole;
}

template <typename V>
std::optional<bool> strictFlag(const V& o, const char* key) {
    const V v = o.member(key);
    if (isMissing(v))
        return std::nullopt;
    if (!v.isBool())
        failType(key, "a boolean", v);
    return v.boolean();
}

// A UUID text; absent or null give nothing.
template <typename V>
std::optional<QUuid> strictUuid(const V& o, const char* key) {
    const V v = o.member(key);
    if (isMissing(v))
        return std::nullopt;
    if (!v.isString())
        failType(key, "a UUID text", v);
    const auto uuid = v.uuid();
    if (!uuid)
        fail(key, "not a UUID");
    return uuid;
}

template <typename V>
QUuid requiredUuid(const V& o, const char* key) {
    const auto uuid = strictUuid(o, key);
    if (!uuid)
        fail(key, "required");
    return *uuid;
}

// A list member read element by element: absent or null give nothing, a value that is no list
// fails the record, and so does an element `read` throws for.
template <typename V, typename Read>
auto strictList(const V& o, const char* key, Read read) {
    using T = std::decay_t<std::invoke_result_t<Read&, const V&>>;
    const V v = o.member(key);
    if (isMissing(v))
        return std::optional<QList<T>>();
    if (!v.isArray())
        failType(key, "a list", v);
    QList<T> out;
    out.reserve(v.elementCount());
    v.forEachElement([&](const V& item) { out.append(read(item)); });
    return std::optional<QList<T>>(std::move(out));
}

// The same for a list of objects, where nothing stands for an empty list: an element that is no
// object fails the record under the list's key ("strengths: expected an object, found a text").
template <typename V, typename Read>
auto strictObjectList(const V& o, const char* key, Read read) {
    auto list = strictList(o, key, [&](const V& item) {
        requireObject(item, key);
        return read(item);
    });
    return list ? std::move(*list) : typename decltype(list)::value_type();
}

// Present and of the type; anything else fails the record.
template <typename V>
QString requiredText(const V& o, const char* key) {
    const V v = o.member(key);
    if (!v.isString())
        failType(key, "a text", v);
    return v.string();
}

template <typename V>
double requiredNumber(const V& o, const char* key) {
    const V v = o.member(key);
    if (!v.isNumber())
        failType(key, "a number", v);
    return v.number();
}

template <typename V>
qint64 requiredInteger(const V& o, const char* key) {
    const V v = o.member(key);
    const auto whole = optionalInteger(v);
    if (!whole)
        failType(key, "a whole number", v);
    return *whole;
}

// A count: an integer, else a number truncated toward zero, else absent.
template <typename V>
std::optional<qint64> count(const V& v) {
    if (!v.isNumber())
        return std::nullopt;
    if (auto exact = v.exactInteger())
        return exact;
    return json::truncatedInteger(v.number());
}

}  // namespace tessarine::decoding
