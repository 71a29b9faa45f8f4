#pragma once

// Strict column readers for the rows of the jobs and role-play tables, over the Qt JSON view:
// a missing key or null gives nothing (the caller's default), any other type fails the row with
// a DecodingError naming the key. Timestamps are the backend's ISO 8601 text with or without
// fractional seconds.

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <optional>

#include "foundation/Json.h"
#include "foundation/JsonView.h"

namespace tessarine::rowdecoding {

using decoding::QtJsonView;
using decoding::requiredUuid;
using decoding::strictInteger;
using decoding::strictNumber;
using decoding::strictText;
using decoding::strictUuid;

inline std::optional<QDateTime> optionalDate(const QtJsonView& o, const char* key) {
    const QtJsonView v = o.member(key);
    if (decoding::isMissing(v))
        return std::nullopt;
    if (!v.isString())
        decoding::failType(key, "a date text", v);
    const auto date = json::parseIso8601(v.string());
    if (!date)
        decoding::fail(key, "not an ISO 8601 date");
    return date;
}

inline QDateTime requiredDate(const QtJsonView& o, const char* key) {
    const auto date = optionalDate(o, key);
    if (!date)
        decoding::fail(key, "required");
    return *date;
}

// A list of texts; null inside it, or any other element, fails the row.
inline std::optional<QStringList> strictTextList(const QtJsonView& o, const char* key) {
    const QtJsonView v = o.member(key);
    if (decoding::isMissing(v))
        return std::nullopt;
    const auto list = decoding::textList(v);
    if (!list)
        decoding::failType(key, "a list of texts", v);
    return list;
}

inline std::optional<QList<QUuid>> strictUuidList(const QtJsonView& o, const char* key) {
    const auto texts = strictTextList(o, key);
    if (!texts)
        return std::nullopt;
    QList<QUuid> out;
    for (const QString& t : *texts) {
        const auto uuid = json::uuidFromText(t);
        if (!uuid)
            decoding::fail(key, "holds a text that is not a UUID");
        out.append(*uuid);
    }
    return out;
}

}  // namespace tessarine::rowdecoding
