#pragma once

// JSON text written straight to bytes, for large request bodies where building a QJsonObject
// first would copy every string once more. The output reads back exactly as Qt's compact writer
// would have written it: the same escapes, UTF-8 for the rest, and a lone surrogate as its
// "\udXXX" escape, so any reader of one reads the other the same.

#include <QByteArray>
#include <QStringView>

namespace tessarine::json {

// `text` as a quoted JSON string, appended to `out`.
void appendString(QByteArray& out, QStringView text);

// A small writer of one object's members in the order given; the caller gives keys in the
// order it wants (Qt's writer sorts them) and nests with `beginObject`/`beginArray`.
class BodyWriter {
public:
    explicit BodyWriter(qsizetype reserve = 0) { bytes_.reserve(reserve); }

    BodyWriter& beginObject();
    BodyWriter& endObject();
    BodyWriter& beginArray();
    BodyWriter& endArray();
    BodyWriter& key(const char* name);  // an ASCII name of the caller's own
    BodyWriter& string(QStringView text);
    BodyWriter& number(qint64 value);
    BodyWriter& boolean(bool value);

    QByteArray take() { return std::move(bytes_); }

private:
    void separate();
    QByteArray bytes_;
    bool first_ = true;  // no member or element yet in the innermost object or array
    bool afterKey_ = false;
};

}  // namespace tessarine::json
