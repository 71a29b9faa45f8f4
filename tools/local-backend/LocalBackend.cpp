#include "LocalBackend.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QPointer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <exception>

#include "LocalAuth.h"
#include "RestStore.h"

namespace tessarine::localbackend {

namespace {

constexpr qsizetype maxHeadBytes = 64 * 1024;
constexpr qsizetype maxBodyBytes = 64 * 1024 * 1024;

QByteArray head(const Response& response, std::optional<qsizetype> contentLength) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                     Response::reason(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    if (contentLength)
        out += "Content-Length: " + QByteArray::number(*contentLength) + "\r\n";
    else
        out += "Transfer-Encoding: chunked\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

Response notFound(const QString& message) {
    return Response::json(404, QJsonObject{{QStringLiteral("code"), QStringLiteral("NOT_FOUND")},
                                           {QStringLiteral("message"), message}});
}

}  // namespace

std::optional<QByteArray> Request::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QString Request::queryValue(const QString& key) const {
    for (const auto& [k, v] : query) {
        if (k == key)
            return v;
    }
    return {};
}

QString Request::bearer() const {
    const QByteArray value = header("Authorization").value_or(QByteArray()).trimmed();
    if (!value.startsWith("Bearer ") && !value.startsWith("bearer "))
        return {};
    return QString::fromLatin1(value.mid(7).trimmed());
}

QByteArray Response::reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

Response failure(int status, const QString& message) {
    return Response::json(status, QJsonObject{{QStringLiteral("error"), message}});
}

QString nowText(qint64 laterMs) {
    return QDateTime::currentDateTimeUtc().addMSecs(laterMs).toString(Qt::ISODateWithMs);
}

Response Response::json(int status, const QJsonValue& value) {
    Response response;
    response.status = status;
    response.headers.emplaceBack(QByteArray("Content-Type"), "application/json; charset=utf-8");
    response.body = value.isArray()
                        ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                        : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return response;
}

Response Response::text(int status, const QByteArray& body, const QByteArray& contentType) {
    Response response;
    response.status = status;
    response.headers.emplaceBack(QByteArray("Content-Type"), contentType);
    response.body = body;
    return response;
}

Response Response::eventStream(const QList<QPair<QString, QJsonValue>>& events, int delayMs) {
    Response response;
    response.streamed = true;
    response.headers.emplaceBack(QByteArray("Content-Type"), "text/event-stream");
    response.headers.emplaceBack(QByteArray("Cache-Control"), "no-cache");
    for (const auto& [name, value] : events) {
        const QByteArray data =
            value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        response.parts.append({"event: " + name.toUtf8() + "\ndata: " + data + "\n\n", delayMs});
    }
    return response;
}

Response& Response::withHeader(const QByteArray& name, const QByteArray& value) {
    headers.append({name, value});
    return *this;
}

// One client connection: the request as it arrives, then one answer and the close.
struct Connection {
    QPointer<QTcpSocket> socket;
    QByteArray buffer;
    bool headParsed = false;
    bool answered = false;
    qsizetype contentLength = 0;
    Request request;
};

LocalBackend::LocalBackend(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    connectionName_ =
        QStringLiteral("local-backend-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    if (options_.dataDir.isEmpty()) {
        tempDir_ = std::make_unique<QTemporaryDir>();
        db.setDatabaseName(QStringLiteral(":memory:"));
        storageDir_ = tempDir_->path() + QStringLiteral("/storage");
    } else {
        QDir().mkpath(options_.dataDir);
        QFile::setPermissions(options_.dataDir,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        db.setDatabaseName(options_.dataDir + QStringLiteral("/backend.sqlite"));
        storageDir_ = options_.dataDir + QStringLiteral("/storage");
    }
    QDir().mkpath(storageDir_);
    if (!db.open())
        qWarning("[LocalBackend] Cannot open the database: %s", qPrintable(db.lastError().text()));
    auth_ = std::make_unique<Auth>(db, options_.accessTokenLifetimeSeconds);
    tables_ = std::make_unique<RestStore>(db);

    // The page the identity provider returns to, which hands the browser on to the application.
    registerFunction(QStringLiteral("auth-return"), [](const FunctionRequest& request) {
        QUrl target(QStringLiteral("tessarine://auth/callback"));
        QUrlQuery query;
        for (const auto& [key, value] : request.http.query)
            query.addQueryItem(key, value);
        target.setQuery(query);
        Response response;
        response.status = 302;
        response.headers.emplaceBack(QByteArray("Location"), target.toEncoded());
        return response;
    });
    // The provider's consent page for a dedicated calendar connection: consent is taken as
    // given, and the browser goes straight back to the application with the nonce, which the
    // application then claims under its own sign-in.
    registerFunction(QStringLiteral("calendar-consent"), [](const FunctionRequest& request) {
        QUrl target(QStringLiteral("tessarine://calendar-connected"));
        for (const auto& [key, value] : request.http.query) {
            if (key == u"nonce") {
                QUrlQuery query;
                query.addQueryItem(key, value);
                target.setQuery(query);
                break;
            }
        }
        Response response;
        response.status = 302;
        response.headers.emplaceBack(QByteArray("Location"), target.toEncoded());
        return response;
    });
}

LocalBackend::~LocalBackend() {
    // The store and the sign-in service hold the connection; both go before it is removed.
    tables_.reset();
    auth_.reset();
    QSqlDatabase::database(connectionName_, false).close();
    QSqlDatabase::removeDatabase(connectionName_);
}

bool LocalBackend::listen() {
    server_ = new QTcpServer(this);
    connect(server_, &QTcpServer::newConnection, this, &LocalBackend::accept);
    return server_->listen(QHostAddress::LocalHost, options_.port);
}

void LocalBackend::suspend() {
    if (!server_)
        return;
    options_.port = server_->serverPort();
    server_->close();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>())
        socket->abort();
}

bool LocalBackend::resume() {
    return server_ && server_->listen(QHostAddress::LocalHost, options_.port);
}

QUrl LocalBackend::url() const {
    const QString secret = options_.secret.isEmpty() ? QString() : options_.secret + u'/';
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_ ? server_->serverPort() : 0) +
                secret);
}

QString LocalBackend::anonKey() const {
    return auth_->anonKey();
}

QString LocalBackend::dataDir() const {
    return options_.dataDir.isEmpty() ? tempDir_->path() : options_.dataDir;
}

void LocalBackend::registerFunction(const QString& name, FunctionHandler handler) {
    functions_.insert(name, std::move(handler));
}

void LocalBackend::registerPage(const QString& path,
                                std::function<Response(const Request&)> handler) {
    pages_.insert(path, std::move(handler));
}

void LocalBackend::registerPagesUnder(const QString& prefix,
                                      std::function<Response(const Request&)> handler) {
    pagePrefixes_.append({prefix, std::move(handler)});
}

void LocalBackend::addFault(Fault fault) {
    faults_.append(std::move(fault));
}

void LocalBackend::clearFaults() {
    faults_.clear();
}

bool LocalBackend::putObject(const QString& bucket, const QString& path, const QByteArray& bytes) {
    const QString file = storageDir_ + u'/' + bucket + u'/' + path;
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

void LocalBackend::accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] {
            QTcpSocket* s = connection->socket;
            if (!s || connection->answered)
                return;
            connection->buffer += s->readAll();
            if (!connection->headParsed) {
                const qsizetype end = connection->buffer.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (connection->buffer.size() > maxHeadBytes) {
                        connection->answered = true;
                        send(connection.get(), Response::text(413, "head too large", "text/plain"),
                             0);
                    }
                    return;
                }
                const QList<QByteArray> lines = connection->buffer.left(end).split('\n');
                const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
                if (requestLine.size() != 3) {
                    connection->answered = true;
                    send(connection.get(), Response::text(400, "bad request line", "text/plain"),
                         0);
                    return;
                }
                Request& request = connection->request;
                request.method = requestLine[0];
                const QUrl target(QString::fromLatin1(requestLine[1]));
                request.path = target.path(QUrl::FullyDecoded);
                for (const auto& [k, v] :
                     QUrlQuery(target.query(QUrl::FullyEncoded)).queryItems(QUrl::FullyDecoded)) {
                    request.query.append({k, v});
                }
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const QByteArray line = lines[i].trimmed();
                    const qsizetype colon = line.indexOf(':');
                    if (colon <= 0)
                        continue;
                    request.headers.append(
                        {line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
                }
                bool ok = true;
                connection->contentLength =
                    request.header("Content-Length").value_or("0").toLongLong(&ok);
                if (!ok || connection->contentLength < 0 ||
                    connection->contentLength > maxBodyBytes) {
                    connection->answered = true;
                    send(connection.get(), Response::text(413, "body too large", "text/plain"), 0);
                    return;
                }
                connection->buffer.remove(0, end + 4);
                connection->headParsed = true;
            }
            if (connection->buffer.size() < connection->contentLength)
                return;
            connection->request.body = connection->buffer.left(connection->contentLength);
            connection->answered = true;
            handle(connection.get(), connection->request);
        });
    }
}

bool LocalBackend::addBrowserTicket(const QString& ticket, const QString& target) {
    static const QRegularExpression ticketPattern(QStringLiteral("^[A-Za-z0-9_-]{32,128}$"));
    // A path and query below the address, already encoded: URL characters only (nothing that
    // would break the redirect's header), and no leading "/" that would leave the secret behind.
    static const QRegularExpression targetPattern(
        QStringLiteral("^[A-Za-z0-9._~%!$&'()*+,;=:@/?-]{1,8000}$"));
    if (options_.secret.isEmpty() || !ticketPattern.match(ticket).hasMatch() ||
        !targetPattern.match(target).hasMatch() || target.startsWith(u'/')) {
        return false;
    }
    tickets_.insert(ticket, {target, QDateTime::currentMSecsSinceEpoch() + 5 * 60 * 1000});
    return true;
}

Response LocalBackend::redeem(const QString& ticket) {
    if (!tickets_.contains(ticket) && beforeTicketLookup)
        beforeTicketLookup();
    const Ticket found = tickets_.take(ticket);
    if (found.target.isEmpty() || found.expiresAtMs < QDateTime::currentMSecsSinceEpoch()) {
        return Response::json(403, QJsonObject{{QStringLiteral("message"),
                                                QStringLiteral("This link was used already or "
                                                               "is no longer valid.")}});
    }
    Response response;
    response.status = 303;
    response.headers.emplaceBack(QByteArray("Location"),
                                 (u'/' + options_.secret + u'/' + found.target).toLatin1());
    response.headers.emplaceBack(QByteArray("Cache-Control"), "no-store");
    return response;
}

void LocalBackend::handle(Connection* connection, Request request) {
    if (!options_.secret.isEmpty() && request.path.startsWith(u"/once/") &&
        request.method == "GET") {
        send(connection, redeem(request.path.mid(6)), 0);
        return;
    }
    if (!options_.secret.isEmpty()) {
        const QString prefix = u'/' + options_.secret + u'/';
        // Compared in full whatever the first difference, so the time taken tells nothing.
        const QByteArray given = request.path.left(prefix.size()).toUtf8();
        const QByteArray wanted = prefix.toUtf8();
        bool same = given.size() == wanted.size();
        char difference = 0;
        for (qsizetype i = 0; i < wanted.size(); ++i)
            difference |= char(wanted[i] ^ (i < given.size() ? given[i] : 0));
        same = same && difference == 0;
        if (!same) {
            send(connection,
                 Response::json(403, QJsonObject{{QStringLiteral("message"),
                                                  QStringLiteral("This local backend answers only "
                                                                 "the user who started it.")}}),
                 0);
            return;
        }
        request.path = request.path.mid(prefix.size() - 1);
    }
    requests_.append(request);
    for (qsizetype i = 0; i < faults_.size(); ++i) {
        Fault& fault = faults_[i];
        if (!fault.method.isEmpty() && fault.method != request.method)
            continue;
        if (!fault.pathPrefix.isEmpty() && !request.path.startsWith(fault.pathPrefix))
            continue;
        const Fault chosen = fault;
        if (fault.times > 0 && --fault.times == 0)
            faults_.removeAt(i);
        QPointer<QTcpSocket> socket = connection->socket;
        switch (chosen.kind) {
            case Fault::Kind::Respond:
                send(connection, chosen.response, chosen.delayMs);
                return;
            case Fault::Kind::Hang:
                return;
            case Fault::Kind::Drop:
                QTimer::singleShot(chosen.delayMs, this, [socket] {
                    if (socket)
                        socket->abort();
                });
                return;
            case Fault::Kind::CutBody:
                QTimer::singleShot(chosen.delayMs, this, [socket, response = chosen.response] {
                    if (!socket)
                        return;
                    socket->write(head(response, response.body.size()));
                    socket->write(response.body.left(response.body.size() / 2));
                    socket->flush();
                    socket->disconnectFromHost();
                });
                return;
        }
    }
    Response response;
    try {
        response = route(request);
    } catch (const std::exception& error) {
        response = Response::json(
            500, QJsonObject{{QStringLiteral("error"), QString::fromUtf8(error.what())}});
    } catch (...) {
        response = Response::json(
            500, QJsonObject{{QStringLiteral("error"), QStringLiteral("handler failed")}});
    }
    send(connection, response, response.delayMs);
}

void LocalBackend::send(Connection* connection, const Response& response, int delayMs) {
    QPointer<QTcpSocket> socket = connection->socket;
    auto write = [this, socket, response] {
        if (!socket)
            return;
        if (!response.streamed) {
            socket->write(head(response, response.body.size()) + response.body);
            socket->disconnectFromHost();
            return;
        }
        socket->write(head(response, std::nullopt));
        socket->flush();
        // Each part after its own delay, in order; the close marks the end of the body.
        auto parts = std::make_shared<QList<StreamPart>>(response.parts);
        auto next = std::make_shared<std::function<void()>>();
        auto finished = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, finished] {
            if (!*finished)
                ++abandonedStreams_;
        });
        *next = [socket, parts, next, finished] {
            if (!socket)
                return;
            if (parts->isEmpty()) {
                *finished = true;
                socket->write("0\r\n\r\n");
                socket->disconnectFromHost();
                *next = nullptr;  // break the cycle
                return;
            }
            const StreamPart part = parts->takeFirst();
            QTimer::singleShot(part.delayMs, socket, [socket, part, next, finished] {
                if (!socket || !*next)
                    return;
                if (part.drop) {
                    // Cut inside a chunk that promised more, the way a server that dies while
                    // writing leaves its answer.
                    *finished = true;
                    *next = nullptr;
                    socket->write(QByteArray::number(part.data.size() + 64, 16) + "\r\n" +
                                  part.data);
                    socket->flush();
                    socket->abort();
                    return;
                }
                // Chunked, so a connection cut before the last chunk reads as broken, not as
                // the end of the answer. An empty chunk would end the body: empty parts only wait.
                if (!part.data.isEmpty()) {
                    socket->write(QByteArray::number(part.data.size(), 16) + "\r\n" + part.data +
                                  "\r\n");
                    socket->flush();
                }
                (*next)();
            });
        };
        (*next)();
    };
    if (delayMs > 0) {
        QTimer::singleShot(delayMs, this, write);
    } else {
        write();
    }
}

Response LocalBackend::route(const Request& request) {
    const QString& path = request.path;
    // Browser pages and public objects need no key; every API call needs the public key.
    if (path == u"/auth/v1/authorize" && request.method == "GET")
        return auth_->authorize(request);
    if (path == u"/auth/v1/local/sign-in" && request.method == "POST")
        return auth_->signIn(request);
    if (path.startsWith(u"/storage/v1/object/public/"))
        return storage(request);
    if (path == u"/functions/v1/auth-return")
        return function(request, QStringLiteral("auth-return"));
    if (path == u"/calendar/consent" && request.method == "GET")
        return function(request, QStringLiteral("calendar-consent"));
    if (const auto page = pages_.constFind(path); page != pages_.constEnd())
        return (*page)(request);
    for (const auto& [prefix, handler] : pagePrefixes_)
        if (path.startsWith(prefix))
            return handler(request);

    if (request.header("apikey").value_or(QByteArray()) != anonKey().toLatin1()) {
        return Response::json(
            401,
            QJsonObject{{QStringLiteral("message"), QStringLiteral("Invalid API key")},
                        {QStringLiteral("hint"), QStringLiteral("Double check your apikey.")}});
    }
    if (path == u"/auth/v1/token" && request.method == "POST")
        return auth_->token(request);
    if (path == u"/auth/v1/user" && request.method == "GET")
        return auth_->user(request);
    if (path == u"/auth/v1/logout" && request.method == "POST")
        return auth_->logout(request);
    if (path.startsWith(u"/rest/v1/")) {
        const QString table = path.mid(9);
        return tables_->handle(request, table, auth_->identify(request.bearer()));
    }
    if (path.startsWith(u"/functions/v1/"))
        return function(request, path.mid(14));
    return notFound(QStringLiteral("No route for ") + path);
}

Response LocalBackend::function(const Request& request, const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    if (!pattern.match(name).hasMatch())
        return notFound(QStringLiteral("Requested function was not found"));
    const auto it = functions_.constFind(name);
    if (it == functions_.constEnd())
        return notFound(QStringLiteral("Requested function was not found"));
    FunctionRequest call;
    call.http = request;
    // The browser pages carry no token; the calls they lead to are checked instead.
    if (name != u"auth-return" && name != u"calendar-consent") {
        const Identity identity = auth_->identify(request.bearer());
        // The relay refuses a token it cannot verify before the function ever runs.
        if (identity.caller == Identity::Caller::Invalid || request.bearer().isEmpty()) {
            return Response::json(
                401, QJsonObject{{QStringLiteral("code"), 401},
                                 {QStringLiteral("message"), QStringLiteral("Invalid JWT")}});
        }
        call.user = identity.user;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error == QJsonParseError::NoError) {
        call.json =
            document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    } else {
        call.json = QJsonValue(QJsonValue::Undefined);
    }
    return (*it)(call);
}

Response LocalBackend::storage(const Request& request) {
    if (request.method != "GET" && request.method != "HEAD") {
        return Response::json(
            405, QJsonObject{{QStringLiteral("message"), QStringLiteral("Method not allowed")}});
    }
    const QStringList segments = request.path.mid(26).split(u'/', Qt::KeepEmptyParts);
    static const QRegularExpression bucketPattern(QStringLiteral("^[A-Za-z0-9_.-]{1,100}$"));
    auto missing = [] {
        return Response::json(
            404, QJsonObject{{QStringLiteral("statusCode"), QStringLiteral("404")},
                             {QStringLiteral("error"), QStringLiteral("not_found")},
                             {QStringLiteral("message"), QStringLiteral("Object not found")}});
    };
    if (segments.size() < 2 || !bucketPattern.match(segments.first()).hasMatch())
        return missing();
    // No segment may climb out of the folder, however it was encoded.
    for (const QString& segment : segments) {
        if (segment.isEmpty() || segment == u"." || segment == u".." || segment.contains(u'\\') ||
            segment.contains(QChar(0))) {
            return missing();
        }
    }
    const QString root = QFileInfo(storageDir_).canonicalFilePath();
    const QFileInfo file(storageDir_ + u'/' + segments.join(u'/'));
    const QString resolved = file.canonicalFilePath();
    if (root.isEmpty() || resolved.isEmpty() || !resolved.startsWith(root + u'/') ||
        !file.isFile()) {
        return missing();
    }
    QFile in(resolved);
    if (!in.open(QIODevice::ReadOnly))
        return missing();
    const QByteArray type = QMimeDatabase().mimeTypeForFile(resolved).name().toLatin1();
    return Response::text(200, request.method == "HEAD" ? QByteArray() : in.readAll(), type);
}

}  // namespace tessarine::localbackend
