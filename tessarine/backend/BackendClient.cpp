/*
 * Builds requests to the hosted backend from one set of options, sends them and turns the answers
 * into JSON, raw bytes or a stream. The buffered function calls meet in sendFunction, which has
 * functionRequest add address, headers and time limit, passes the request to send and throws a
 * BackendError for a failed answer. The streamed call shares functionRequest but leaves the status
 * to its caller. Sending stops early when configured_ is false, a flag settled once in the
 * constructor.
 */
#include "backend/BackendClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include "backend/BackendError.h"

namespace tessarine {

namespace {

// The keychain item of a backend's session, so two backends never share one. The port is left
// out: the local stand-in takes a new free port on every run but keeps its sessions.
QString sessionKey(const QUrl& url) {
    return QStringLiteral("session-") + url.host();
}

// Null and undefined become empty bytes, which functionRequest sends as no body at all. A bare
// value such as "hi" is written as ["hi"] and loses its first and last byte, the brackets.
QByteArray encodeJson(const QJsonValue& value) {
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    if (value.isUndefined() || value.isNull())
        return {};
    // A bare value: wrapped and unwrapped, since a document holds only containers.
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

}  // namespace

// The pair select and "id,title" becomes select=id%2Ctitle. The "=" and "&" added here stay bare,
// so they remain the only separators in the result.
QString encodeQuery(const QList<QPair<QString, QString>>& items) {
    QStringList parts;
    for (const auto& [key, value] : items) {
        parts.append(QString::fromLatin1(QUrl::toPercentEncoding(key) + '=' +
                                         QUrl::toPercentEncoding(value)));
    }
    return parts.join(u'&');
}

BackendClient::BackendClient(BackendOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    configured_ =
        options_.url.isValid() && !options_.url.host().isEmpty() && !options_.anonKey.isEmpty();
    // The other methods append paths without a leading slash, so the base must end in one: an
    // empty path becomes "/", and "/base" becomes "/base/".
    if (configured_ && !options_.url.path().endsWith(u'/')) {
        options_.url.setPath(options_.url.path() + u'/');
    }
    network_ = new QNetworkAccessManager(this);
    // Made even when the client is not configured, because auth() dereferences it without a check.
    // It is destroyed before network_, which the QObject base deletes as a child later on.
    auth_ = std::make_unique<AuthClient>(
        this, SessionStorage(options_.keychainService, sessionKey(options_.url)),
        options_.redirectURL, options_.refreshMarginSeconds);
}

BackendClient::~BackendClient() = default;

TableQuery BackendClient::from(const QString& table) {
    return TableQuery(this, table);
}

QUrl BackendClient::endpoint(const QString& path,
                             const QList<QPair<QString, QString>>& query) const {
    QUrl url = options_.url;
    url.setPath(url.path() + path);
    // The items are already encoded, so StrictMode takes the text as it stands.
    if (!query.isEmpty())
        url.setQuery(encodeQuery(query), QUrl::StrictMode);
    return url;
}

QUrl BackendClient::functionURL(const QString& name) const {
    return endpoint(QStringLiteral("functions/v1/") +
                    QString::fromLatin1(QUrl::toPercentEncoding(name)));
}

QUrl BackendClient::publicStorageURL(const QString& bucket, const QString& path) const {
    QStringList segments;
    // Empty parts are dropped, so "/team a//x.png" ends up as "team%20a/x.png". A slash inside the
    // bucket name is encoded instead of starting a new segment.
    for (const QString& segment : path.split(u'/', Qt::SkipEmptyParts)) {
        segments.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    }
    QUrl url = options_.url;
    url.setPath(url.path() + QStringLiteral("storage/v1/object/public/") +
                    QString::fromLatin1(QUrl::toPercentEncoding(bucket)) + u'/' +
                    segments.join(u'/'),
                QUrl::StrictMode);
    return url;
}

QCoro::Task<HttpHeaders> BackendClient::authorizationHeaders() {
    // Asked for on each call and not kept here, since the session's token can change between
    // requests. The client must outlive this wait, as options_ is read after it.
    const QString bearer = co_await auth_->bearerToken();
    co_return HttpHeaders{{"apikey", options_.anonKey.toUtf8()},
                          {"Authorization", "Bearer " + bearer.toUtf8()}};
}

QCoro::Task<HttpResult> BackendClient::send(HttpRequest request, CancellationToken token) {
    if (!configured_)
        throw BackendError::notConfigured();
    co_return co_await exchange(network_, std::move(request), std::move(token));
}

QCoro::Task<std::unique_ptr<StreamedResponse>> BackendClient::sendStreamed(
    HttpRequest request, double idleSeconds, CancellationToken token) {
    if (!configured_)
        throw BackendError::notConfigured();
    co_return co_await openStream(network_, std::move(request), idleSeconds, std::move(token));
}

// The name and options are references, which a coroutine does not copy, and the options are read
// again after the wait for the token. Callers must keep both alive until the task ends, as the two
// here do by awaiting it at once on their own parameters.
QCoro::Task<HttpRequest> BackendClient::functionRequest(const QString& name, QByteArray jsonBody,
                                                        const FunctionOptions& options) {
    if (!configured_)
        throw BackendError::notConfigured();
    HttpRequest request;
    request.verb = options.method;
    request.url = functionURL(name);
    if (!options.query.isEmpty())
        request.url.setQuery(encodeQuery(options.query), QUrl::StrictMode);
    // Zero or less falls back to the client's limit, 30 seconds unless set otherwise. The limit
    // starts when the request is sent, so the wait for the token below is not counted.
    request.timeoutSeconds =
        options.timeoutSeconds > 0 ? options.timeoutSeconds : options_.requestTimeoutSeconds;
    request.headers = co_await authorizationHeaders();
    request.body = std::move(jsonBody);
    if (!request.body.isEmpty())
        request.headers.emplaceBack(QByteArray("Content-Type"), "application/json");
    // Appended last because a later header replaces an earlier one of the same name when the
    // request is sent, so a caller can override Content-Type or even Authorization.
    request.headers.append(options.headers);
    co_return request;
}

QCoro::Task<QByteArray> BackendClient::invokeRaw(QString name, QJsonValue body,
                                                 FunctionOptions options, CancellationToken token) {
    co_return co_await sendFunction(std::move(name), encodeJson(body), std::move(options),
                                    std::move(token));
}

QCoro::Task<QByteArray> BackendClient::sendFunction(QString name, QByteArray jsonBody,
                                                    FunctionOptions options,
                                                    CancellationToken token) {
    HttpRequest request = co_await functionRequest(name, std::move(jsonBody), options);
    const HttpResult result = co_await send(std::move(request), std::move(token));
    // Checked before the status, so an answer with status 200 and this header still fails as
    // Relay. The header name matches in any case, but the value must be lower-case "true".
    if (result.header("x-relay-error").value_or(QByteArray()).trimmed() == "true") {
        throw BackendError::relay(result.status, result.body);
    }
    if (!result.isSuccess())
        throw BackendError::http(result.status, result.body);
    co_return result.body;
}

QCoro::Task<QJsonValue> BackendClient::invoke(QString name, QJsonValue body,
                                              FunctionOptions options, CancellationToken token) {
    co_return co_await invokeEncoded(std::move(name), encodeJson(body), std::move(options),
                                     std::move(token));
}

QCoro::Task<QJsonValue> BackendClient::invokeEncoded(QString name, QByteArray jsonBody,
                                                     FunctionOptions options,
                                                     CancellationToken token) {
    const QByteArray raw = co_await sendFunction(std::move(name), std::move(jsonBody),
                                                 std::move(options), std::move(token));
    // Blank text has to leave here: wrapped, it would parse as an array of no elements and be
    // reported as a decoding failure.
    if (raw.trimmed().isEmpty())
        co_return QJsonValue();
    // Wrapped, so bare values (a string, a number) parse too.
    QJsonParseError error{};
    // An answer of 42 is parsed as [42] and returned as 42. The wrapping would also let "1,2"
    // through as two elements, so the count is checked as well.
    const QJsonDocument document = QJsonDocument::fromJson("[" + raw + "]", &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
        throw BackendError::decoding(error.error != QJsonParseError::NoError
                                         ? error.errorString()
                                         : QStringLiteral("more than one JSON value"));
    }
    co_return document.array().first();
}

QCoro::Task<std::unique_ptr<StreamedResponse>> BackendClient::invokeStreamed(
    QString name, QJsonValue body, FunctionOptions options, double idleSeconds,
    CancellationToken token) {
    HttpRequest request = co_await functionRequest(name, encodeJson(body), options);
    // Added after the options' headers, so these two win over any of the same name. Identity asks
    // for an uncompressed answer, which can be read piece by piece as it arrives.
    request.headers.emplaceBack(QByteArray("Accept"), "text/event-stream");
    request.headers.emplaceBack(QByteArray("Accept-Encoding"), "identity");
    co_return co_await sendStreamed(std::move(request), idleSeconds, std::move(token));
}

}  // namespace tessarine

#include "moc_BackendClient.cpp"
