#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>
#include <memory>

#include "backend/AuthClient.h"
#include "backend/HttpExchange.h"
#include "backend/TableQuery.h"
#include "foundation/Cancellation.h"

class QNetworkAccessManager;

namespace tessarine {

struct BackendOptions {
    QUrl url;         // the base address; empty when no backend is configured
    QString anonKey;  // the public key, sent with every request
    QString redirectURL = QStringLiteral("tessarine://auth/callback");
    // The keychain item of the session: one per backend, so two backends never share one.
    QString keychainService = QStringLiteral("Tessarine.Backend");
    double requestTimeoutSeconds = 30;
    // The access token is renewed this long before it expires.
    double refreshMarginSeconds = 60;
};

struct FunctionOptions {
    QByteArray method = "POST";
    HttpHeaders headers;  // extra headers, after the client's own
    QList<QPair<QString, QString>> query;
    double timeoutSeconds = 0;  // 0: the client's default
};

// The one client of the hosted backend (reached through SupabaseConfig::client()). Lives on
// the thread that made it and is used from coroutines on that thread. Every call fails at once
// with BackendErrorKind::NotConfigured when the client has no address or key.
class BackendClient : public QObject {
    Q_OBJECT

public:
    explicit BackendClient(BackendOptions options, QObject* parent = nullptr);
    ~BackendClient() override;

    bool isConfigured() const { return configured_; }
    const BackendOptions& options() const { return options_; }
    const QUrl& url() const { return options_.url; }
    const QString& anonKey() const { return options_.anonKey; }

    AuthClient& auth() { return *auth_; }

    // A query on one table: client.from("meetings").select("id,title").eq("id", id).execute().
    TableQuery from(const QString& table);

    // Edge functions: POST JSON with the public key and the session's bearer token. A 2xx body
    // is parsed as JSON (an empty body is null). Failures: Relay (the answer carries
    // "x-relay-error: true"), Http (status and raw body), Transport / Timeout, Decoding.
    QCoro::Task<QJsonValue> invoke(QString name, QJsonValue body = {}, FunctionOptions options = {},
                                   CancellationToken token = {});
    QCoro::Task<QByteArray> invokeRaw(QString name, QJsonValue body = {},
                                      FunctionOptions options = {}, CancellationToken token = {});
    // The same with the body already written as JSON text (a large body encoded off the GUI
    // thread); an empty text sends no body.
    QCoro::Task<QJsonValue> invokeEncoded(QString name, QByteArray jsonBody,
                                          FunctionOptions options = {},
                                          CancellationToken token = {});
    // The streamed form (server-sent events): returns once the head is in, with any status, for
    // the caller to judge and read; `idleSeconds` bounds each wait for more bytes.
    QCoro::Task<std::unique_ptr<StreamedResponse>> invokeStreamed(QString name, QJsonValue body,
                                                                  FunctionOptions options = {},
                                                                  double idleSeconds = 300,
                                                                  CancellationToken token = {});

    // base + "functions/v1/" + name, for callers that build their own request.
    QUrl functionURL(const QString& name) const;
    // base + "storage/v1/object/public/" + bucket + "/" + path, each path segment encoded.
    QUrl publicStorageURL(const QString& bucket, const QString& path) const;

    // base + path (path without a leading slash) with the query items encoded.
    QUrl endpoint(const QString& path, const QList<QPair<QString, QString>>& query = {}) const;
    // "apikey" and "Authorization: Bearer <session token or public key>".
    QCoro::Task<HttpHeaders> authorizationHeaders();
    // The transport every part uses; throws NotConfigured before sending anything.
    QCoro::Task<HttpResult> send(HttpRequest request, CancellationToken token = {});
    QCoro::Task<std::unique_ptr<StreamedResponse>> sendStreamed(HttpRequest request,
                                                                double idleSeconds,
                                                                CancellationToken token = {});

private:
    QCoro::Task<HttpRequest> functionRequest(const QString& name, QByteArray jsonBody,
                                             const FunctionOptions& options);
    QCoro::Task<QByteArray> sendFunction(QString name, QByteArray jsonBody, FunctionOptions options,
                                         CancellationToken token);

    BackendOptions options_;
    bool configured_ = false;
    QNetworkAccessManager* network_ = nullptr;
    std::unique_ptr<AuthClient> auth_;
};

// Query items encoded for the backend's grammar: everything but unreserved characters is
// percent-encoded, so "+", "&" and "," in values arrive as written.
QString encodeQuery(const QList<QPair<QString, QString>>& items);

}  // namespace tessarine
