/*
 * Runs a browser sign-in with PKCE and the sessions that follow from it, over a SQL database.
 * authorize() stores a flow and shows a form, signIn() trades the flow for a short-lived code, and
 * token() trades the code and its verifier for a session built by issue(). Flows and codes wait in
 * members, while users, refresh tokens and the signing secret live in tables. Access tokens are
 * signed JWTs, yet identify() also asks the refresh token table whether the session still has an
 * unrevoked row, so revoking rows ends access at once.
 */
#include "LocalAuth.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrlQuery>
#include <QUuid>

namespace tessarine::localbackend {

namespace {

// Five minutes, 300000 ms, from the submitted form to the exchange of its code in token().
constexpr qint64 codeLifetimeMs = 5 * 60 * 1000;

// The URL alphabet without "=" padding, as JWT parts and PKCE challenges are written. Both are
// compared as text in this code, so padding would make equal bytes look different.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Draws from the system's generator rather than a seeded one, because these strings serve as
// credentials. The argument counts bytes, not characters: 16 bytes give 22 characters, 12 give 16.
QString randomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(base64Url(raw));
}

// Whole seconds, the unit of the JWT "iat" and "exp" claims; code expiry is kept in milliseconds
// instead.
qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

QString isoNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Sign-in may only send the browser back to the application or to this machine: never an
// open redirect to some other site.
bool allowedRedirect(const QUrl& url) {
    // An empty or missing redirect_to is an invalid URL and ends here; a relative one has no host
    // that could be judged.
    if (!url.isValid() || url.isRelative())
        return false;
    // The application's own scheme passes whatever host or path follows it.
    if (url.scheme() == u"tessarine")
        return true;
    if (url.scheme() != u"http" && url.scheme() != u"https")
        return false;
    const QString host = url.host();
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses literals and looks up no names, so a host name other than "localhost"
    // gives a null address and is refused, even if it would resolve to this machine.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Malformed JSON and JSON that is not an object both become an empty object, so callers see empty
// strings for the fields and answer with their usual validation error.
QJsonObject bodyObject(const Request& request) {
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    return document.isObject() ? document.object() : QJsonObject();
}

// Escapes the title but inserts the body as markup, so callers must escape any value they put into
// it. Both go through one arg() call, which replaces in a single pass: a "%2" inside the title
// stays as text.
QString page(const QString& title, const QString& body) {
    return QStringLiteral(
               "<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title>"
               "<style>body{font-family:sans-serif;max-width:28em;margin:4em auto;color:#1a2e22}"
               "input{font-size:1em;padding:.4em;width:100%;margin:.3em 0 1em}"
               "button{font-size:1em;padding:.5em 1.4em;background:#1e6b42;color:#fff;border:0;"
               "border-radius:1em}</style></head><body><h1>%1</h1>%2</body></html>")
        .arg(title.toHtmlEscaped(), body);
}

}  // namespace

// The status goes out twice, as the HTTP status and as the numeric "code"; the text code that
// tells errors apart is in "error_code".
Response authError(int status, const QString& code, const QString& message) {
    return Response::json(status, QJsonObject{{QStringLiteral("code"), status},
                                              {QStringLiteral("error_code"), code},
                                              {QStringLiteral("msg"), message}});
}

// Expects a database connection that is already open. The secret has to be settled before the
// anonymous key is signed with it, which is why that step comes last.
Auth::Auth(QSqlDatabase database, int accessTokenLifetimeSeconds)
    : db_(std::move(database)), lifetime_(accessTokenLifetimeSeconds) {
    QSqlQuery q(db_);
    // Each table is created only if absent, so existing data, and with it users and sessions,
    // carries over to the next start.
    q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS _meta (key TEXT PRIMARY KEY, value TEXT)"));
    q.exec(
        QStringLiteral("CREATE TABLE IF NOT EXISTS _users (id TEXT PRIMARY KEY, email TEXT "
                       "UNIQUE NOT NULL, metadata TEXT NOT NULL, created_at TEXT NOT NULL)"));
    q.exec(
        QStringLiteral("CREATE TABLE IF NOT EXISTS _refresh_tokens (token TEXT PRIMARY KEY, "
                       "user_id TEXT NOT NULL, session_id TEXT NOT NULL, revoked INTEGER NOT "
                       "NULL DEFAULT 0)"));
    q.prepare(QStringLiteral("SELECT value FROM _meta WHERE key = 'secret'"));
    if (q.exec() && q.next()) {
        secret_ = QByteArray::fromBase64(q.value(0).toString().toLatin1());
    }
    // Covers both a first start, where the secret is still empty, and a stored value that decodes
    // to under 32 bytes. A new secret makes every token signed with the former one fail verify().
    if (secret_.size() < 32) {
        secret_ = QByteArray(32, Qt::Uninitialized);
        QRandomGenerator::system()->generate(secret_.begin(), secret_.end());
        QSqlQuery insert(db_);
        // The key is the primary key of _meta, so a short secret already stored is replaced, not
        // joined by a second row.
        insert.prepare(
            QStringLiteral("INSERT OR REPLACE INTO _meta (key, value) VALUES ('secret', ?)"));
        insert.addBindValue(QString::fromLatin1(secret_.toBase64()));
        insert.exec();
    }
    // The public key: a signed token of the anonymous role, the same for the life of the data.
    anonKey_ = sign(QJsonObject{{QStringLiteral("iss"), QStringLiteral("tessarine-local-backend")},
                                {QStringLiteral("role"), QStringLiteral("anon")},
                                {QStringLiteral("iat"), 1700000000},
                                {QStringLiteral("exp"), 4102444800LL}});
}

// Builds header.payload.signature. The HMAC covers the encoded text of the first two parts, dot
// included, so verify() can recompute it from the received text without serialising the JSON
// again.
QString Auth::sign(const QJsonObject& payload) const {
    const QByteArray header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray body = base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    const QByteArray signingInput = header + '.' + body;
    const QByteArray signature =
        QMessageAuthenticationCode::hash(signingInput, secret_, QCryptographicHash::Sha256);
    return QString::fromLatin1(signingInput + '.' + base64Url(signature));
}

// Checks form and signature and returns the claims; expiry and session are left to identify(). The
// token's own header is not consulted for the algorithm, so a token naming another one still has
// to match the HMAC-SHA256 signature.
std::optional<QJsonObject> Auth::verify(const QString& token) const {
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (parts.size() != 3)
        return std::nullopt;
    const QByteArray expected = base64Url(QMessageAuthenticationCode::hash(
        parts[0] + '.' + parts[1], secret_, QCryptographicHash::Sha256));
    // Compared before the payload is decoded, so no claim is read from a token that was not signed
    // with this secret.
    if (expected != parts[2])
        return std::nullopt;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding));
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// Sorts a bearer into three outcomes: none or the anonymous key leaves the identity as
// constructed, a full pass gives User, and anything else gives Invalid with a reason.
Identity Auth::identify(const QString& bearer) const {
    Identity identity;
    // The anonymous key carries neither a user nor a session, so it has to be recognised before
    // the checks below, which would call it invalid.
    if (bearer.isEmpty() || bearer == anonKey_)
        return identity;
    const auto claims = verify(bearer);
    if (!claims) {
        identity.caller = Identity::Caller::Invalid;
        identity.error = QStringLiteral("invalid JWT: unable to parse or verify signature");
        return identity;
    }
    // A token is expired from the very second of its "exp". A missing claim reads as 0 and counts
    // as expired too.
    if (claims->value(u"exp").toInteger() <= nowSeconds()) {
        identity.caller = Identity::Caller::Invalid;
        identity.error = QStringLiteral("invalid JWT: token is expired");
        return identity;
    }
    const QString sessionId = claims->value(u"session_id").toString();
    QSqlQuery q(db_);
    // A refresh revokes one row and adds another under the same session, so the count stays above
    // zero and an older access token keeps working until it expires. Logout leaves no unrevoked
    // row, and the token is refused from then on.
    q.prepare(QStringLiteral(
        "SELECT COUNT(*) FROM _refresh_tokens WHERE session_id = ? AND revoked = 0"));
    q.addBindValue(sessionId);
    const auto user = userById(claims->value(u"sub").toString());
    // A user who is gone, a failed query and a session without live rows give the same answer.
    if (!user || !q.exec() || !q.next() || q.value(0).toInt() == 0) {
        identity.caller = Identity::Caller::Invalid;
        identity.error = QStringLiteral("Session from session_id claim in JWT does not exist");
        return identity;
    }
    identity.caller = Identity::Caller::User;
    identity.user = user;
    identity.sessionId = sessionId;
    return identity;
}

// Gives nullopt for an unknown id as well as for a failed query. Metadata that does not parse
// becomes an empty object, not an error.
std::optional<LocalUser> Auth::userById(const QString& id) const {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("SELECT id, email, metadata FROM _users WHERE id = ?"));
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        return std::nullopt;
    return LocalUser{q.value(0).toString(), q.value(1).toString(),
                     QJsonDocument::fromJson(q.value(2).toString().toUtf8()).object()};
}

// Addresses are looked up and stored in lower case, so spellings that differ in case share one
// user and do not collide on the UNIQUE column.
LocalUser Auth::findOrCreateUser(const QString& email, const QString& name) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("SELECT id FROM _users WHERE email = ?"));
    q.addBindValue(email.toLower());
    // A known user comes back as stored; the name typed this time is ignored.
    if (q.exec() && q.next())
        return *userById(q.value(0).toString());
    LocalUser user{QUuid::createUuid().toString(QUuid::WithoutBraces), email.toLower(), {}};
    user.userMetadata = {
        {QStringLiteral("email"), user.email},
        {QStringLiteral("full_name"), name.isEmpty() ? QStringLiteral("Local User") : name},
        {QStringLiteral("name"), name.isEmpty() ? QStringLiteral("Local User") : name}};
    QSqlQuery insert(db_);
    insert.prepare(
        QStringLiteral("INSERT INTO _users (id, email, metadata, created_at) VALUES (?, ?, ?, ?)"));
    insert.addBindValue(user.id);
    insert.addBindValue(user.email);
    insert.addBindValue(
        QString::fromUtf8(QJsonDocument(user.userMetadata).toJson(QJsonDocument::Compact)));
    insert.addBindValue(isoNow());
    insert.exec();
    return user;
}

// Signs an access token and stores a new refresh token for the session. The caller decides by the
// session id whether a session begins (a new UUID) or continues (the id of the refreshed token).
QJsonObject Auth::issue(const LocalUser& user, const QString& sessionId, bool withProviderTokens) {
    const qint64 now = nowSeconds();
    const qint64 expiresAt = now + lifetime_;
    // identify() depends on "sub", "session_id" and "exp". The random "jti" keeps two tokens of
    // one session apart when they are issued within the same second and would otherwise have equal
    // claims.
    const QString access = sign({{QStringLiteral("sub"), user.id},
                                 {QStringLiteral("email"), user.email},
                                 {QStringLiteral("role"), QStringLiteral("authenticated")},
                                 {QStringLiteral("aud"), QStringLiteral("authenticated")},
                                 {QStringLiteral("session_id"), sessionId},
                                 {QStringLiteral("iat"), now},
                                 {QStringLiteral("exp"), expiresAt},
                                 {QStringLiteral("jti"), randomToken(9)}});
    const QString refresh = randomToken(16);
    QSqlQuery q(db_);
    // The access token depends on this row too: without an unrevoked one for the session,
    // identify() turns it down.
    q.prepare(QStringLiteral(
        "INSERT INTO _refresh_tokens (token, user_id, session_id, revoked) VALUES (?, ?, ?, 0)"));
    q.addBindValue(refresh);
    q.addBindValue(user.id);
    q.addBindValue(sessionId);
    q.exec();
    QJsonObject userJson{
        {QStringLiteral("id"), user.id},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("app_metadata"),
         QJsonObject{{QStringLiteral("provider"), QStringLiteral("google")},
                     {QStringLiteral("providers"), QJsonArray{QStringLiteral("google")}}}},
        {QStringLiteral("user_metadata"), user.userMetadata}};
    QJsonObject session{{QStringLiteral("access_token"), access},
                        {QStringLiteral("token_type"), QStringLiteral("bearer")},
                        {QStringLiteral("expires_in"), lifetime_},
                        {QStringLiteral("expires_at"), expiresAt},
                        {QStringLiteral("refresh_token"), refresh},
                        {QStringLiteral("user"), userJson}};
    if (withProviderTokens) {
        session.insert(QStringLiteral("provider_token"),
                       QStringLiteral("local-provider-") + randomToken(12));
        session.insert(QStringLiteral("provider_refresh_token"),
                       QStringLiteral("local-provider-refresh-") + randomToken(12));
    }
    return session;
}

// First step of the sign-in. All parameters are checked before the flow is stored, so signIn() can
// redirect to flow.redirectTo without checking it again.
Response Auth::authorize(const Request& request) {
    Flow flow;
    flow.provider = request.queryValue(QStringLiteral("provider"));
    flow.redirectTo = request.queryValue(QStringLiteral("redirect_to"));
    flow.scopes = request.queryValue(QStringLiteral("scopes"));
    flow.challenge = request.queryValue(QStringLiteral("code_challenge"));
    // Lower-cased here so that the usual spelling "S256" matches the comparisons with "s256", here
    // and in token().
    flow.method = request.queryValue(QStringLiteral("code_challenge_method")).toLower();
    if (flow.provider.isEmpty()) {
        return authError(400, QStringLiteral("validation_failed"),
                         QStringLiteral("Unsupported provider: missing"));
    }
    if (!allowedRedirect(QUrl(flow.redirectTo))) {
        return authError(400, QStringLiteral("validation_failed"),
                         QStringLiteral("redirect_to is not an allowed address"));
    }
    // A missing method is empty and is refused like an unknown one; it does not fall back to
    // "plain".
    if (flow.challenge.isEmpty() || (flow.method != u"s256" && flow.method != u"plain")) {
        return authError(
            400, QStringLiteral("validation_failed"),
            QStringLiteral("PKCE flow requires code_challenge and code_challenge_method"));
    }
    // The id travels through the form's hidden field and is what links the submitted form to the
    // stored redirect address and challenge.
    const QString flowId = randomToken(12);
    flows_.insert(flowId, flow);
    // The form posts relative to the page, so it keeps the address (and its secret) it came by.
    const QString form =
        QStringLiteral(
            "<p>This is the local stand-in of the Tessarine backend. Signing in here creates or "
            "reuses a local user; nothing leaves this machine.</p>"
            "<form method=\"post\" action=\"local/sign-in\">"
            "<input type=\"hidden\" name=\"flow_id\" value=\"%1\">"
            "<label>E-mail<input name=\"email\" value=\"local@tessarine.test\"></label>"
            "<label>Name<input name=\"name\" value=\"Local User\"></label>"
            "<button type=\"submit\">Sign in</button></form>")
            .arg(flowId.toHtmlEscaped());
    return Response::text(200, page(QStringLiteral("Sign in to Tessarine (local)"), form).toUtf8(),
                          "text/html; charset=utf-8");
}

// Second step: the submitted form uses up its flow and sends the browser back with a one-time
// code.
Response Auth::signIn(const Request& request) {
    // Forms write a space as "+", which QUrlQuery leaves alone. Replacing it before the
    // percent-decoding keeps a real plus intact: "Ann+Lee" becomes "Ann Lee", while "a%2Bb" still
    // decodes to "a+b".
    QUrlQuery form(QString::fromUtf8(request.body).replace(u'+', u' '));
    const QString flowId = form.queryItemValue(QStringLiteral("flow_id"), QUrl::FullyDecoded);
    const QString email =
        form.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded).trimmed();
    const QString name = form.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded).trimmed();
    if (!flows_.contains(flowId)) {
        return authError(404, QStringLiteral("flow_state_not_found"),
                         QStringLiteral("invalid flow state, no valid flow state found"));
    }
    // Tested before the flow is taken, so a mistyped address can be corrected and the same form
    // submitted again.
    if (!email.contains(u'@')) {
        return authError(400, QStringLiteral("validation_failed"),
                         QStringLiteral("Unable to validate email address: invalid format"));
    }
    // take() removes the flow, so a second submission of the same form gets the 404 above and no
    // second code.
    const Flow flow = flows_.take(flowId);
    const LocalUser user = findOrCreateUser(email, name);
    const QString code = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The flow is stored along with the code because token() needs its challenge and method to
    // check the verifier.
    codes_.insert(code, Code{user.id, flow, QDateTime::currentMSecsSinceEpoch() + codeLifetimeMs});
    QUrl back(flow.redirectTo);
    // Starts from the query the address already has, so "?a=1" becomes "?a=1&code=..." and the
    // application's own parameters survive.
    QUrlQuery query(back);
    query.addQueryItem(QStringLiteral("code"), code);
    back.setQuery(query);
    Response response;
    // After the form's POST, browsers follow a 302 with a GET, which is how the code reaches the
    // application.
    response.status = 302;
    response.headers.emplaceBack(QByteArray("Location"), back.toEncoded());
    return response;
}

// Takes the grant type from the query string and the values from the JSON body. "pkce" begins a
// session with a code, "refresh_token" continues one, and other grants are a 400.
Response Auth::token(const Request& request) {
    const QString grant = request.queryValue(QStringLiteral("grant_type"));
    const QJsonObject body = bodyObject(request);
    if (grant == u"pkce") {
        const QString code = body.value(u"auth_code").toString();
        const QString verifier = body.value(u"code_verifier").toString();
        if (code.isEmpty() || verifier.isEmpty()) {
            return authError(400, QStringLiteral("validation_failed"),
                             QStringLiteral("invalid request: both auth code and code verifier "
                                            "should be non-empty"));
        }
        auto it = codes_.find(code);
        // Unknown and expired codes get the same answer. An expired one is removed at this point,
        // when somebody tries to use it.
        if (it == codes_.end() || it->expiresAtMs < QDateTime::currentMSecsSinceEpoch()) {
            if (it != codes_.end())
                codes_.erase(it);
            return authError(404, QStringLiteral("flow_state_not_found"),
                             QStringLiteral("invalid flow state, no valid flow state found"));
        }
        // Copied, not referenced, since the erase that follows destroys the stored entry.
        const Code entry = *it;
        codes_.erase(it);  // one try per code, right or wrong
        QString derived = verifier;
        // For "s256" the challenge is the encoded SHA-256 of the verifier; for "plain" it is the
        // verifier itself, which derived already holds.
        if (entry.flow.method == u"s256") {
            derived = QString::fromLatin1(base64Url(
                QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)));
        }
        // 43 to 128 characters is the range PKCE sets for a verifier; 43 is also what 32 random
        // bytes come to without padding. As the code is already spent, a failure here means
        // signing in again from the start.
        if (verifier.size() < 43 || verifier.size() > 128 || derived != entry.flow.challenge) {
            return authError(400, QStringLiteral("bad_code_verifier"),
                             QStringLiteral("code challenge does not match previously saved code "
                                            "verifier"));
        }
        const auto user = userById(entry.userId);
        if (!user)
            return authError(404, QStringLiteral("user_not_found"),
                             QStringLiteral("User not found"));
        // A fresh session id for each exchange, so signing in on a second device leaves the first
        // session alone. This is the one place that asks for provider tokens.
        return Response::json(
            200, issue(*user, QUuid::createUuid().toString(QUuid::WithoutBraces), true));
    }
    if (grant == u"refresh_token") {
        const QString token = body.value(u"refresh_token").toString();
        QSqlQuery q(db_);
        q.prepare(QStringLiteral(
            "SELECT user_id, session_id, revoked FROM _refresh_tokens WHERE token = ?"));
        q.addBindValue(token);
        // An empty token is turned away before the query runs.
        if (token.isEmpty() || !q.exec() || !q.next()) {
            return authError(400, QStringLiteral("refresh_token_not_found"),
                             QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
        }
        const QString userId = q.value(0).toString();
        const QString sessionId = q.value(1).toString();
        // Used tokens stay in the table marked as revoked, which is what lets this answer differ
        // from "not found". The session's current token is left as it is.
        if (q.value(2).toInt() != 0) {
            return authError(400, QStringLiteral("refresh_token_already_used"),
                             QStringLiteral("Invalid Refresh Token: Already Used"));
        }
        // Refresh tokens are for one use: the old one is revoked before issue() adds its
        // successor, so the session goes on with a single live token.
        QSqlQuery revoke(db_);
        revoke.prepare(QStringLiteral("UPDATE _refresh_tokens SET revoked = 1 WHERE token = ?"));
        revoke.addBindValue(token);
        revoke.exec();
        const auto user = userById(userId);
        if (!user)
            return authError(404, QStringLiteral("user_not_found"),
                             QStringLiteral("User not found"));
        // Keeps the session id, so a logout by session also ends the tokens issued after a
        // refresh.
        return Response::json(200, issue(*user, sessionId, false));
    }
    return authError(400, QStringLiteral("validation_failed"),
                     QStringLiteral("unsupported_grant_type"));
}

// Answers with the stored user and not with the token's claims; an Invalid identity passes on its
// reason, such as expiry.
Response Auth::user(const Request& request) {
    const Identity identity = identify(request.bearer());
    if (identity.caller != Identity::Caller::User) {
        return authError(401, QStringLiteral("bad_jwt"),
                         identity.error.isEmpty()
                             ? QStringLiteral("This endpoint requires a valid Bearer token")
                             : identity.error);
    }
    const LocalUser& user = *identity.user;
    return Response::json(200,
                          QJsonObject{{QStringLiteral("id"), user.id},
                                      {QStringLiteral("aud"), QStringLiteral("authenticated")},
                                      {QStringLiteral("role"), QStringLiteral("authenticated")},
                                      {QStringLiteral("email"), user.email},
                                      {QStringLiteral("user_metadata"), user.userMetadata}});
}

// Needs a live session itself, so repeating a logout with the same token gives 401.
Response Auth::logout(const Request& request) {
    const Identity identity = identify(request.bearer());
    if (identity.caller != Identity::Caller::User) {
        return authError(401, QStringLiteral("bad_jwt"),
                         QStringLiteral("This endpoint requires a valid Bearer token"));
    }
    QSqlQuery q(db_);
    // "global" ends all sessions of the user; any other scope, or none, ends just the one the
    // token belongs to. Rows are marked and not deleted, and identify() refuses the access tokens
    // concerned from the next request on.
    if (request.queryValue(QStringLiteral("scope")) == u"global") {
        q.prepare(QStringLiteral("UPDATE _refresh_tokens SET revoked = 1 WHERE user_id = ?"));
        q.addBindValue(identity.user->id);
    } else {
        q.prepare(QStringLiteral("UPDATE _refresh_tokens SET revoked = 1 WHERE session_id = ?"));
        q.addBindValue(identity.sessionId);
    }
    q.exec();
    Response response;
    response.status = 204;
    return response;
}

// Makes a session without the browser steps, and creates the user if need be. The empty name gives
// a new user the default "Local User", and no provider tokens are included.
QJsonObject Auth::createSession(const QString& email) {
    return issue(findOrCreateUser(email, {}), QUuid::createUuid().toString(QUuid::WithoutBraces),
                 false);
}

// Ends every session at once, while users and the signing secret remain, so signing in again works
// and finds the same user ids.
void Auth::revokeAllSessions() {
    QSqlQuery q(db_);
    q.exec(QStringLiteral("UPDATE _refresh_tokens SET revoked = 1"));
}

// Counts sessions, not tokens: one refreshed twice has three rows, of which one is unrevoked, and
// counts as 1. Expiry of access tokens plays no part, and a failed query reads as 0.
int Auth::activeSessionCount() const {
    QSqlQuery q(db_);
    if (!q.exec(QStringLiteral(
            "SELECT COUNT(DISTINCT session_id) FROM _refresh_tokens WHERE revoked = 0")) ||
        !q.next()) {
        return 0;
    }
    return q.value(0).toInt();
}

}  // namespace tessarine::localbackend
