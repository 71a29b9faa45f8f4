/*
 * Builds meetings, stores them through the local repository and talks to the server in two ways:
 * one tool call at a time with call(), or a whole byte stream through the read loop with serve().
 * Tests that store meetings create a temporary data root first, then save, then query.
 */
#pragma once

// Meetings written into a temporary local archive, for the archive server's tests.

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <unistd.h>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "archiveserver/MCPServer.h"
#include "meetings/LocalMeetingRepository.h"

namespace tessarine::archivetest {

inline QDateTime at(int y, int mo, int d, int h = 12, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// Draws a new random id on each call, so two meetings with the same title and date stay distinct;
// copy a Meeting to get a second one with the same id.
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

// Returns its own argument, so a temporary passed in must not be used through the result
// afterwards.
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
    // An absent reply gives {}, and so does a protocol error, which has no result member.
    if (!reply)
        return {};
    const QJsonObject result = QJsonDocument::fromJson(*reply).object().value(u"result").toObject();
    const QString text =
        result.value(u"content").toArray().at(0).toObject().value(u"text").toString();
    if (result.value(u"isError").toBool())
        return QJsonObject{{QStringLiteral("error"), text}};
    // The tool's object travels as JSON text inside the reply, hence the second parse.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

inline QStringList strings(const QJsonArray& array, QStringView key) {
    QStringList out;
    for (const QJsonValue& v : array)
        out.append(v.toObject().value(key).toString());
    return out;
}

// Runs the read loop over `input` and returns everything it wrote.
inline QByteArray serve(const QByteArray& input, qsizetype maxLine = MCPServer::maxLineBytes) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    // Writing and reading get their own threads because a pipe holds a limited amount: larger
    // input or output would block for good if one thread did it all.
    std::thread writer([&] {
        qsizetype done = 0;
        while (done < input.size()) {
            // write() may take part of the data, so the rest goes out in further rounds.
            const ssize_t n = ::write(in[1], input.constData() + done, size_t(input.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::close(in[1]);
    });
    QByteArray output;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, n);
    });
    MCPServer::readLoop(in[0], out[1], maxLine);
    ::close(out[1]);
    // output may be used once reader is joined; closing out[1] is what ends that thread.
    writer.join();
    reader.join();
    ::close(in[0]);
    ::close(out[0]);
    return output;
}

}  // namespace tessarine::archivetest
