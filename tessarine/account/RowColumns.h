#pragma once

#include <QJsonObject>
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

}  // namespace tessarine
