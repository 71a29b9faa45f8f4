#pragma once

// Meetings written into a temporary local archive, for the archive server's tests.

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include "TestSupport.h"
#include "archiveserver/MCPServer.h"
#include "localai/LocalMeetingRepository.h"

namespace tessarine::archivetest {

inline QDateTime at(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

inline Meeting meeting(const QString& title, const QDateTime& createdAt) {
    Meeting m;
    m.id = QUuid::createUuid();
    m.userId = LocalMeetingRepository::localUserID();
    m.title = title;
    m.source = QStringLiteral("mac-local");
    m.createdAt = createdAt;
    m.updatedAt = createdAt;
    return m;
}

inline TranscriptSegment segment(TranscriptSegment::Speaker who, const QString& text, double start,
                                 double end, std::optional<QString> label = std::nullopt) {
    return TranscriptSegment::make(who, text, start, end, std::nullopt, std::move(label));
}

inline const Meeting& save(const Meeting& m) {
    LocalMeetingRepository::save(m);
    return m;
}

inline QString idText(const Meeting& m) {
    return m.id.toString(QUuid::WithoutBraces).toUpper();
}

// Calls a tool through the whole message handler and returns the tool's object (or, for a tool
// error, {"error": text}).
inline QJsonObject call(const QString& tool, const QJsonObject& arguments = {}) {
    const QJsonObject request{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), 1},
        {QStringLiteral("method"), QStringLiteral("tools/call")},
        {QStringLiteral("params"),
         QJsonObject{{QStringLiteral("name"), tool}, {QStringLiteral("arguments"), arguments}}}};
    const auto reply =
        MCPServer::handleMessage(QJsonDocument(request).toJson(QJsonDocument::Compact));
    if (!reply)
        return {};
    const QJsonObject result = QJsonDocument::fromJson(*reply).object().value(u"result").toObject();
    const QString text =
        result.value(u"content").toArray().at(0).toObject().value(u"text").toString();
    if (result.value(u"isError").toBool())
        return QJsonObject{{QStringLiteral("error"), text}};
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

inline QStringList strings(const QJsonArray& array, QStringView key) {
    QStringList out;
    for (const QJsonValue& v : array)
        out.append(v.toObject().value(key).toString());
    return out;
}

}  // namespace tessarine::archivetest
