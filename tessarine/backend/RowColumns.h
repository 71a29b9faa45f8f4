#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace tessarine {

// A text column of a backend row, read strictly: nullopt for absent or null; any other type
// clears `ok` (and gives nullopt), so one wrongly typed column makes the whole row undecodable
// while the caller reads the rest.
inline std::optional<QString> stringColumn(const QJsonObject& row, QStringView key, bool& ok) {
    const QJsonValue value = row.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString()) {
        ok = false;
        return std::nullopt;
    }
    return value.toString();
}

// A list column read the same way: every element must give a value through `read`, else the
// column (and so the row) is undecodable.
template <typename T, typename Read>
std::optional<QList<T>> listColumn(const QJsonObject& row, QStringView key, bool& ok, Read read) {
    const QJsonValue value = row.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isArray()) {
        ok = false;
        return std::nullopt;
    }
    QList<T> out;
    for (const QJsonValue& item : value.toArray()) {
        std::optional<T> element = read(item);
        if (!element) {
            ok = false;
            return std::nullopt;
        }
        out.append(*element);
    }
    return out;
}

}  // namespace tessarine
