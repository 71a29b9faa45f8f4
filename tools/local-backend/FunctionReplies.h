#pragma once

// What the stand-in's tables and functions answer with alike.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include "LocalBackend.h"

namespace tessarine::localbackend {

// A function's refusal: the status and {"error": message}, as the hosted functions answer.
inline Response failure(int status, const QString& message) {
    return Response::json(status, QJsonObject{{QStringLiteral("error"), message}});
}

// This moment, moved on by `extraMs`, as the hosted tables write their times.
inline QString nowText(qint64 extraMs = 0) {
    return QDateTime::currentDateTimeUtc().addMSecs(extraMs).toString(Qt::ISODateWithMs);
}

}  // namespace tessarine::localbackend
