#pragma once

// A stand-in of the hosted backend on loopback, for tests and local runs: the sign-in service
// (PKCE with a local sign-in page, refresh, user, sign-out), REST tables kept in SQLite, a
// registry of edge functions (plain or streamed answers), public storage from a folder, and
// scripted faults. It speaks plain HTTP/1.1, one request per connection.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTemporaryDir;
class QTcpSocket;

namespace tessarine::localbackend {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Request {
    QByteArray method;
    QString path;                          // decoded, without the query
    QList<QPair<QString, QString>> query;  // decoded items, in order
    Headers headers;
    QByteArray body;

    std::optional<QByteArray> header(QByteArrayView name) const;
    QString queryValue(const QString& key) const;
    // The token of "Authorization: Bearer <token>", empty without one.
    QString bearer() const;
};

// One piece of a streamed answer, written after waiting `delayMs`; a `drop` part cuts the
// connection there instead, as a server that dies mid-answer would.
struct StreamPart {
    QByteArray data;
    int delayMs = 0;
    bool drop = false;
};

struct Response {
    int status = 200;
    Headers headers;
    QByteArray body;
    // A streamed answer: the head at once, then each part in turn as one chunk of a chunked body,
    // then the last chunk and the close.
    bool streamed = false;
    QList<StreamPart> parts;
    // A handler's answer goes out this long after the request (a slow function).
    int delayMs = 0;

    static Response json(int status, const QJsonValue& value);
    static Response text(int status, const QByteArray& body, const QByteArray& contentType);
    // Server-sent events ("event: <name>\ndata: <json>\n\n" each), `delayMs` apart.
    static Response eventStream(const QList<QPair<QString, QJsonValue>>& events, int delayMs = 0);
    Response& withHeader(const QByteArray& name, const QByteArray& value);
    // The status line's reason phrase ("Not Found"), for the stand-ins that serve HTTP.
    static QByteArray reason(int status);
};

// An edge function's failure, answered as the hosted functions answer one: {"error": message}.
Response failure(int status, const QString& message);
// Now (or `laterMs` after it), as the tables write their time columns: UTC in ISO 8601 with
// milliseconds.
QString nowText(qint64 laterMs = 0);

struct LocalUser {
    QString id;  // lower-case UUID, as the real service writes it
    QString email;
    QJsonObject userMetadata;
};

struct FunctionRequest {
    Request http;
    QJsonValue json;                // the parsed body; undefined when it is not JSON
    std::optional<LocalUser> user;  // present when a signed-in user's token came with it
};

using FunctionHandler = std::function<Response(const FunctionRequest&)>;

// A scripted answer for the next matching request(s), checked before any real handling.
struct Fault {
    enum class Kind;
    Fault() = default;
    Fault(QByteArray method, QString pathPrefix, Kind kind, Response response = {}, int delayMs = 0,
          int times = 1)
        : method(std::move(method)),
          pathPrefix(std::move(pathPrefix)),
          kind(kind),
          response(std::move(response)),
          delayMs(delayMs),
          times(times) {}

    enum class Kind {
        Respond,  // answer with `response` (after `delayMs`)
        Drop,     // close the connection without a word
        Hang,     // never answer; the connection stays open until the client gives up
        CutBody,  // send the head and half of `response`'s body, then close
    };
    QByteArray method;   // empty: any
    QString pathPrefix;  // "/functions/v1/summary"; empty: any
    Kind kind = Kind::Respond;
    Response response;
    int delayMs = 0;
    // How many requests it answers; -1 for every one. A client's HTTP layer may send a request
    // again once when its connection closed before any answer: drop with 2 or -1 to drop both.
    int times = 1;
};

struct Options {
    // SQLite file, secret and storage live here; empty: in memory, storage under a temp folder.
    QString dataDir;
    quint16 port = 0;  // 0: any free port
    int accessTokenLifetimeSeconds = 3600;
    // When set, every request's path starts with "/<secret>/" (url() names it), and any other is
    // refused: the port is open to every account of the computer, the secret only to the one
    // that started the stand-in. The browser pages are reached through the same address.
    QString secret;
};

class Auth;
class RestStore;
struct Connection;

class LocalBackend : public QObject {
    Q_OBJECT

public:
    explicit LocalBackend(Options options = {}, QObject* parent = nullptr);
    ~LocalBackend() override;

    // Listens on 127.0.0.1; false when the port is taken.
    bool listen();
    // The backend gone and back: stops listening (a client's connection is refused) and closes
    // every open connection; resume() listens again on the same port.
    void suspend();
    bool resume();
    QUrl url() const;  // "http://127.0.0.1:<port>/", or ".../<secret>/" with a secret
    QString anonKey() const;

    void registerFunction(const QString& name, FunctionHandler handler);
    // A page at `path` itself, reached without a key or a token.
    void registerPage(const QString& path, std::function<Response(const Request&)> handler);
    // Pages at every path under `prefix` (which ends in "/"), reached the same way.
    void registerPagesUnder(const QString& prefix, std::function<Response(const Request&)> handler);
    void addFault(Fault fault);
    void clearFaults();
    // With a secret: a one-time address for the browser. GET /once/<ticket> (once, within five
    // minutes) sends it on to `target` (relative to url()), so the link handed to the browser,
    // on a command line that every account can read, holds no secret. False for a ticket or a
    // target of the wrong form.
    bool addBrowserTicket(const QString& ticket, const QString& target);
    // Asked before an unknown ticket is refused: tickets may still be on their way in.
    std::function<void()> beforeTicketLookup;

    // Streamed answers whose client closed the connection before the last part was written.
    int abandonedStreams() const { return abandonedStreams_; }

    // Every request received, in order (including faulted ones).
    const QList<Request>& requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }

    // Test helpers around the sign-in service and the tables.
    Auth& auth() { return *auth_; }
    RestStore& tables() { return *tables_; }
    QString storageDir() const { return storageDir_; }
    // The folder of the backend's own files (the given data folder, or a temporary one); what
    // lies here beside "storage" is not served.
    QString dataDir() const;
    // Writes a public object (bucket and path as the client names them).
    bool putObject(const QString& bucket, const QString& path, const QByteArray& bytes);

private:
    void accept();
    void handle(Connection* connection, Request request);
    Response route(const Request& request);
    Response storage(const Request& request);
    Response function(const Request& request, const QString& name);
    void send(Connection* connection, const Response& response, int delayMs);

    Options options_;
    QString connectionName_;
    QTcpServer* server_ = nullptr;
    QString storageDir_;
    std::unique_ptr<QTemporaryDir> tempDir_;
    std::unique_ptr<Auth> auth_;
    std::unique_ptr<RestStore> tables_;
    QHash<QString, FunctionHandler> functions_;
    QHash<QString, std::function<Response(const Request&)>> pages_;
    QList<QPair<QString, std::function<Response(const Request&)>>> pagePrefixes_;
    Response redeem(const QString& ticket);

    QList<Fault> faults_;
    struct Ticket {
        QString target;
        qint64 expiresAtMs = 0;
    };
    QHash<QString, Ticket> tickets_;
    QList<Request> requests_;
    int abandonedStreams_ = 0;
};

}  // namespace tessarine::localbackend
