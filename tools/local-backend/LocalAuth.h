#pragma once

#include <QHash>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>

#include <optional>

#include "LocalBackend.h"

namespace tessarine::localbackend {

// Who sent a request, from its bearer token.
struct Identity {
    enum class Caller { Anonymous, User, Invalid } caller = Caller::Anonymous;
    std::optional<LocalUser> user;
    QString sessionId;
    QString error;  // why a token was refused
};

// The sign-in service: local users signed in through a page of its own, PKCE (S256 or plain)
// codes exchanged for sessions, refresh tokens that rotate on use, sign-out by session. Users,
// refresh tokens and the signing secret are kept in the database, so sessions survive a
// restart of the stand-in.
class Auth {
public:
    Auth(QSqlDatabase database, int accessTokenLifetimeSeconds);

    QString anonKey() const { return anonKey_; }
    Identity identify(const QString& bearer) const;

    Response authorize(const Request& request);  // GET  auth/v1/authorize
    Response signIn(const Request& request);     // POST auth/v1/local/sign-in (the page's form)
    Response token(const Request& request);      // POST auth/v1/token?grant_type=pkce|refresh_token
    Response user(const Request& request);       // GET  auth/v1/user
    Response logout(const Request& request);     // POST auth/v1/logout?scope=local|global

    // Test helpers.
    QJsonObject createSession(const QString& email);  // a signed-in session, no browser needed
    void setAccessTokenLifetime(int seconds) { lifetime_ = seconds; }
    // Ends every session at once (the next refresh fails as a revoked one).
    void revokeAllSessions();
    int activeSessionCount() const;

private:
    struct Flow {
        QString challenge;
        QString method;  // "s256" or "plain"
        QString redirectTo;
        QString provider;
        QString scopes;
    };
    struct Code {
        QString userId;
        Flow flow;
        qint64 expiresAtMs = 0;
    };

    LocalUser findOrCreateUser(const QString& email, const QString& name);
    std::optional<LocalUser> userById(const QString& id) const;
    QJsonObject issue(const LocalUser& user, const QString& sessionId, bool withProviderTokens);
    QString sign(const QJsonObject& payload) const;
    std::optional<QJsonObject> verify(const QString& token) const;

    QSqlDatabase db_;
    int lifetime_;
    QByteArray secret_;
    QString anonKey_;
    QHash<QString, Flow> flows_;
    QHash<QString, Code> codes_;
};

// An error body in the sign-in service's shape.
Response authError(int status, const QString& code, const QString& message);

}  // namespace tessarine::localbackend
