#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QTcpServer>

#include <deque>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for the reporting clients' tests: it reads whole
// requests (Content-Length bodies), keeps them, and answers each with the next scripted status
// (200 once the script is used up; -1 hangs up without an answer, -2 never answers) or the next
// scripted reply with its own body. Runs on the thread that creates
// it; tests spin the event loop while they wait.
class LoopbackHttpServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers;  // names in lower case
        QByteArray body;
        QJsonObject json() const;
    };

    LoopbackHttpServer();
    quint16 port() const { return server_.serverPort(); }
    QString address() const;  // "http://127.0.0.1:<port>"

    struct Reply {
        int status = 200;
        QByteArray body;  // empty: a small JSON body of its own
    };

    void scriptStatuses(std::initializer_list<int> statuses);
    void scriptReplies(std::initializer_list<Reply> replies);
    const std::vector<Request>& requests() const { return requests_; }
    // Spins the event loop until `count` requests have arrived; false after `timeoutMs`.
    bool waitForRequests(size_t count, int timeoutMs = 10000);

private:
    void serve(QTcpSocket* socket);

    QTcpServer server_;
    std::deque<Reply> replies_;
    std::vector<Request> requests_;
};
