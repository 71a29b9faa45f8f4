/*
 * Accepts local TCP connections, collects each request from its arriving chunks, records it and
 * answers from a queue of scripted replies. Replies go out in the order requests are completed,
 * across all connections, so a script has to be queued before the requests it is meant for.
 * Everything runs through signals on one thread, and nothing is accepted or answered until that
 * thread's event loop turns.
 */
#include "LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QTcpSocket>

QJsonObject LoopbackHttpServer::Request::json() const {
    return QJsonDocument::fromJson(body).object();
}

LoopbackHttpServer::LoopbackHttpServer() {
    // Port 0 lets the system pick a free port; port() then reports the one actually bound.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection())
            serve(socket);
    });
}

QString LoopbackHttpServer::address() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(port());
}

void LoopbackHttpServer::scriptStatuses(std::initializer_list<int> statuses) {
    for (const int status : statuses)
        replies_.push_back({status, {}});
}

void LoopbackHttpServer::scriptReplies(std::initializer_list<Reply> replies) {
    replies_.insert(replies_.end(), replies);
}

bool LoopbackHttpServer::waitForRequests(size_t count, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // `count` is a total since construction, not since this call: after two earlier requests,
    // waiting for one more means passing 3.
    while (requests_.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return requests_.size() >= count;
}

void LoopbackHttpServer::serve(QTcpSocket* socket) {
    // Shared with the lambda below, so a partial request survives from one readyRead to the next.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // With the blank line at offset 60 and a Content-Length of 10, the request is whole at 74
        // bytes; until then more data is awaited.
        if (buffer->size() < headerEnd + 4 + length)
            return;
        request.body = buffer->mid(headerEnd + 4, length);
        buffer->clear();
        // Recorded before a reply is chosen, so requests that get a hang-up or silence are counted
        // too.
        requests_.push_back(request);
        Reply reply;
        if (!replies_.empty()) {
            reply = replies_.front();
            replies_.pop_front();
        }
        const int status = reply.status;
        if (status == -2)  // a peer that keeps the connection and never says a word
            return;
        if (status < 0) {  // a peer that hangs up without answering
            socket->abort();
            return;
        }
        QByteArray body = reply.body;
        if (body.isEmpty())
            body = status < 300 ? "{\"status\":1}" : "{\"error\":\"scripted\"}";
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n" +
                      "Content-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the pending reply is written, unlike abort() above, which drops the
        // connection at once.
        socket->disconnectFromHost();
    });
}
