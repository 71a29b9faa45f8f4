#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "backend/HttpExchange.h"
#include "backend/SessionStorage.h"

namespace tessarine {

class BackendClient;

struct AuthUser {
    QUuid id;
    std::optional<QString> email;
    QJsonObject userMetadata;
    QJsonObject appMetadata;
    QJsonObject raw;  // everything the service sent, for callers that need more

    // nullopt when the object has no usable "id".
    static std::optional<AuthUser> fromJson(const QJsonObject& object);
    QJsonObject toJson() const { return raw; }
    // The id in the upper-case form the application sends to the backend.
    QString idString() const;
};

struct AuthSession {
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    double expiresAt = 0;  // seconds since 1970-01-01 UTC
    std::optional<QString> providerToken;
    std::optional<QString> providerRefreshToken;
    AuthUser user;

    // Whether the access token has less than `marginSeconds` left.
    bool expiresWithin(double marginSeconds) const;
    // nullopt when a token, the expiry or the user is missing or of the wrong type.
    static std::optional<AuthSession> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;
};

enum class AuthChangeEvent {
    InitialSession,
    SignedIn,
    SignedOut,
    TokenRefreshed,
    UserUpdated,
    UserDeleted,
    PasswordRecovery,
    MfaChallengeVerified,
};
// "INITIAL_SESSION", "SIGNED_IN", ...: the names the backend's clients use.
QString toString(AuthChangeEvent event);

struct AuthStateChange {
    AuthChangeEvent event;
    std::optional<AuthSession> session;
};

// One listener's view of the session's changes, beginning with the stored session as
// "INITIAL_SESSION". Unbounded: nothing is dropped while the listener is busy.
class AuthStateStream {
public:
    // The next change; nullopt once the client is gone.
    QCoro::Task<std::optional<AuthStateChange>> next();

private:
    friend class AuthClient;
    struct State;
    explicit AuthStateStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

struct OAuthOptions {
    QString provider;                            // "google"
    QString redirectTo;                          // where the provider returns; empty: the client's
    QString scopes;                              // space-separated
    QList<QPair<QString, QString>> queryParams;  // extra items for the provider, in order
};

// Opens the provider's sign-in address (in the browser) and returns the link that comes back.
using OAuthLaunchFlow = std::function<QCoro::Task<QUrl>(QUrl)>;

// The authentication part of the backend client: the PKCE authorization-code sign-in, the
// session with its automatic refresh, sign-out, and the stream of session changes.
class AuthClient : public QObject {
    Q_OBJECT

public:
    AuthClient(BackendClient* client, SessionStorage storage, QString redirectURL,
               double refreshMarginSeconds);
    ~AuthClient() override;

    // The session, refreshed first when it is about to expire. Throws NotAuthenticated when
    // nobody is signed in, the refresh's own failure when the session cannot be renewed.
    QCoro::Task<AuthSession> session();
    // What is held right now, without waiting or refreshing.
    std::optional<AuthSession> currentSession() const { return session_; }
    // Who is signed in right now, without copying the session.
    std::optional<QUuid> currentUserId() const {
        return session_ ? std::optional<QUuid>(session_->user.id) : std::nullopt;
    }
    bool hasLoadedStoredSession() const { return loaded_; }

    // The user as the sign-in service knows them now.
    QCoro::Task<AuthUser> user();

    // The provider sign-in address with a fresh PKCE challenge; the verifier stays here until
    // the callback link completes the sign-in (a newer address replaces an older one).
    QUrl authorizeURL(const OAuthOptions& options);
    // Completes a sign-in from the link the browser came back with ("...?code=" or "?error=").
    QCoro::Task<AuthSession> sessionFromCallback(QUrl callback);
    // Both steps: builds the address, lets `launch` open it, completes from its link.
    QCoro::Task<AuthSession> signInWithOAuth(OAuthOptions options, OAuthLaunchFlow launch);

    QCoro::Task<AuthSession> refreshSession();
    // Ends this device's session only. A failure to reach the service keeps the session.
    QCoro::Task<> signOut();

    std::shared_ptr<AuthStateStream> stateChanges();

    // Bearer token for a request: the session's access token (refreshed when due) or, signed
    // out, the public key.
    QCoro::Task<QString> bearerToken();

Q_SIGNALS:
    void authStateChanged(tessarine::AuthChangeEvent event);
    void storedSessionLoaded();
    void refreshFinished();

private:
    QCoro::Task<> loadStoredSession();
    QCoro::Task<AuthSession> tokenRequest(QString grantType, QJsonObject body);
    QCoro::Task<AuthSession> doRefresh();
    QCoro::Task<> adopt(AuthSession session, AuthChangeEvent event);
    QCoro::Task<> clear();
    void announce(AuthChangeEvent event);
    void scheduleRefresh();
    void autoRefresh();

    BackendClient* client_;
    SessionStorage storage_;
    QString redirectURL_;
    double refreshMargin_;
    std::optional<AuthSession> session_;
    bool loaded_ = false;
    bool refreshing_ = false;
    std::exception_ptr lastRefreshError_;
    std::optional<QString> codeVerifier_;
    QTimer refreshTimer_;
    std::vector<std::weak_ptr<AuthStateStream::State>> listeners_;
};

}  // namespace tessarine
