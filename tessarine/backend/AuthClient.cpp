/*
 * Holds one session in memory, mirrors it to storage and renews it before it expires. Sign-in and
 * refresh both go through tokenRequest(), whose parsed answer reaches adopt(): that replaces
 * session_, arms the timer, tells the listeners and saves. clear() is the counterpart for sign-out
 * and for a rejected refresh token. Stored data is read once, from the event loop, and loaded_
 * with storedSessionLoaded holds back the calls that need it. Coroutines can outlive a wait in
 * which the session or the client went away, so several check again after co_await.
 */
#include "backend/AuthClient.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <cmath>
#include <coroutine>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "foundation/Json.h"
#include "foundation/Log.h"

namespace tessarine {

namespace {

const Logger backendAuthLog{u"BackendAuth"};

// The divisor is a double, so milliseconds survive as a fraction: 1500 ms gives 1.5.
double nowSeconds() {
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

// A failed refresh that says the refresh token itself is no good ends the session; a
// network failure or a server error leaves it for a later try.
bool refreshTokenRejected(const BackendError& error) {
    // Both the kind and the status must match. An Auth error with status 400 gives true; status
    // 503 gives false, and the session is kept.
    return error.kind() == BackendErrorKind::Auth && error.status() >= 400 && error.status() < 500;
}

// The URL alphabet without '=' padding can stand in a query unescaped, and it is the form PKCE
// prescribes for the challenge.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// 43 to 128 characters of [A-Za-z0-9-._~]; 64 random bytes base64url-encoded give 86.
QString newCodeVerifier() {
    QByteArray bytes(64, Qt::Uninitialized);
    // The system generator is cryptographically secure, which the verifier relies on: it has to be
    // unguessable. The call overwrites the whole uninitialized buffer.
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(base64Url(bytes));
}

// Throws a decoding error both for malformed JSON and for valid JSON of another shape, such as an
// array. `what` only names the subject in the message.
QJsonObject parseObject(const QByteArray& body, QStringView what) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        throw BackendError::decoding(what.toString() + QStringLiteral(": ") + error.errorString());
    }
    if (!document.isObject())
        throw BackendError::decoding(what.toString() + QStringLiteral(" is not an object"));
    return document.object();
}

}  // namespace

// --- values ------------------------------------------------------------------------------

std::optional<AuthUser> AuthUser::fromJson(const QJsonObject& object) {
    const auto idText = json::string(object, u"id");
    if (!idText)
        return std::nullopt;
    // A missing id and a malformed one end alike, in nullopt, and AuthSession::fromJson() then
    // refuses the whole session.
    const auto id = json::parseUuid(*idText);
    if (!id)
        return std::nullopt;
    AuthUser user;
    user.id = *id;
    user.email = json::string(object, u"email");
    // An empty address counts as none, so callers need to test just the optional. raw still holds
    // what was sent.
    if (user.email && user.email->isEmpty())
        user.email.reset();
    user.userMetadata = json::object(object, u"user_metadata").value_or(QJsonObject());
    user.appMetadata = json::object(object, u"app_metadata").value_or(QJsonObject());
    // toJson() returns this object, so a user written to storage comes back with the fields that
    // have no member here.
    user.raw = object;
    return user;
}

QString AuthUser::idString() const {
    return json::uuidString(id);
}

bool AuthSession::expiresWithin(double marginSeconds) const {
    // An expired token gives a negative difference, so it is within a margin of 0 too. With 45
    // seconds left, a margin of 60 gives true and a margin of 30 false.
    return expiresAt - nowSeconds() < marginSeconds;
}

// Reads both the service's answer to a token request and the text toJson() produced for storage,
// so the key names in the two methods must stay in step.
std::optional<AuthSession> AuthSession::fromJson(const QJsonObject& object) {
    AuthSession session;
    const auto access = json::string(object, u"access_token");
    const auto refresh = json::string(object, u"refresh_token");
    if (!access || access->isEmpty() || !refresh || refresh->isEmpty())
        return std::nullopt;
    session.accessToken = *access;
    session.refreshToken = *refresh;
    session.tokenType = json::string(object, u"token_type").value_or(QStringLiteral("bearer"));
    // The absolute time wins over the relative one. Stored sessions carry expires_at, so time
    // spent with the application closed counts against them. Non-finite values are refused because
    // the expiry later feeds the timer arithmetic in scheduleRefresh().
    if (auto at = json::number(object, u"expires_at"); at && std::isfinite(*at)) {
        session.expiresAt = *at;
    } else if (auto in = json::number(object, u"expires_in"); in && std::isfinite(*in)) {
        // Counted from the moment of parsing, rounded down to a whole second: at 1000.7 with
        // expires_in 3600 the session expires at 4600.
        session.expiresAt = std::floor(nowSeconds()) + *in;
    } else {
        return std::nullopt;
    }
    session.providerToken = json::string(object, u"provider_token");
    session.providerRefreshToken = json::string(object, u"provider_refresh_token");
    const auto userObject = json::object(object, u"user");
    if (!userObject)
        return std::nullopt;
    auto user = AuthUser::fromJson(*userObject);
    if (!user)
        return std::nullopt;
    session.user = std::move(*user);
    return session;
}

QJsonObject AuthSession::toJson() const {
    QJsonObject object{{QStringLiteral("access_token"), accessToken},
                       {QStringLiteral("refresh_token"), refreshToken},
                       {QStringLiteral("token_type"), tokenType},
                       {QStringLiteral("expires_at"), expiresAt},
                       {QStringLiteral("user"), user.toJson()}};
    // Absent provider tokens are left out rather than written as empty strings, so they are read
    // back as nullopt.
    if (providerToken)
        object.insert(QStringLiteral("provider_token"), *providerToken);
    if (providerRefreshToken)
        object.insert(QStringLiteral("provider_refresh_token"), *providerRefreshToken);
    return object;
}

QString toString(AuthChangeEvent event) {
    switch (event) {
        case AuthChangeEvent::InitialSession:
            return QStringLiteral("INITIAL_SESSION");
        case AuthChangeEvent::SignedIn:
            return QStringLiteral("SIGNED_IN");
        case AuthChangeEvent::SignedOut:
            return QStringLiteral("SIGNED_OUT");
        case AuthChangeEvent::TokenRefreshed:
            return QStringLiteral("TOKEN_REFRESHED");
        case AuthChangeEvent::UserUpdated:
            return QStringLiteral("USER_UPDATED");
        case AuthChangeEvent::UserDeleted:
            return QStringLiteral("USER_DELETED");
        case AuthChangeEvent::PasswordRecovery:
            return QStringLiteral("PASSWORD_RECOVERY");
        case AuthChangeEvent::MfaChallengeVerified:
            return QStringLiteral("MFA_CHALLENGE_VERIFIED");
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new event lacks its name.
    return {};
}

// --- the stream of changes -----------------------------------------------------------------

struct AuthStateStream::State {
    // Changes wait here until next() takes them, oldest first.
    std::deque<AuthStateChange> queue;
    // The suspended next(), if there is one. There is room for a single handle, so a stream
    // supports one pending next() at a time.
    std::coroutine_handle<> waiting;
    bool closed = false;

    void push(AuthStateChange change) {
        queue.push_back(std::move(change));
        wake();
    }
    void close() {
        // Leaves the queue alone: changes already pushed are still delivered before the stream
        // reports its end.
        closed = true;
        wake();
    }
    void wake() {
        // From the event loop, so a listener never runs inside the code that announced.
        if (auto handle = std::exchange(waiting, {})) {
            // The handle was taken out of `waiting` first, so several pushes before the event loop
            // runs schedule one resume, not one each. The resumed next() finds the other changes
            // in the queue on later calls.
            QTimer::singleShot(0, [handle] { handle.resume(); });
        }
    }
};

// Returns at once when a change is queued, otherwise suspends until push() or close() wakes it.
// The queue is looked at before `closed`, so nullopt means both closed and drained.
QCoro::Task<std::optional<AuthStateChange>> AuthStateStream::next() {
    struct Wait {
        State* state;
        bool await_ready() const { return !state->queue.empty() || state->closed; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiting = handle; }
        void await_resume() const {}
    };
    auto state = state_;  // the stream may be dropped while we wait
    while (state->queue.empty() && !state->closed)
        co_await Wait{state.get()};
    if (state->queue.empty())
        co_return std::nullopt;
    AuthStateChange change = std::move(state->queue.front());
    state->queue.pop_front();
    co_return change;
}

// --- the client --------------------------------------------------------------------------

AuthClient::AuthClient(BackendClient* client, SessionStorage storage, QString redirectURL,
                       double refreshMarginSeconds)
    : QObject(client),  // moves with the client to its thread
      client_(client),
      storage_(std::move(storage)),
      redirectURL_(std::move(redirectURL)),
      refreshMargin_(refreshMarginSeconds),
      refreshTimer_(this) {
    // Each firing starts one refresh. The timer is armed again by adopt() after a success or by
    // autoRefresh() after a failure.
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, &AuthClient::autoRefresh);
    if (client_->isConfigured()) {
        // From the event loop of the thread the client ends up on, not the one that made it.
        QMetaObject::invokeMethod(
            this, [this] { loadStoredSession(); }, Qt::QueuedConnection);
    } else {
        // Without configuration there is nothing to load and storedSessionLoaded is not emitted,
        // so a new listener gets its InitialSession, with no session, directly from
        // stateChanges().
        loaded_ = true;
    }
}

// Ends the streams, so a listener suspended in next() wakes up and gets nullopt instead of waiting
// forever. The resume comes later, from the event loop, and touches just the shared State, which
// does not need the client.
AuthClient::~AuthClient() {
    for (auto& weak : listeners_) {
        if (auto state = weak.lock())
            state->close();
    }
}

QCoro::Task<> AuthClient::loadStoredSession() {
    // The client may be destroyed while storage answers; after the wait no member may be touched
    // until this pointer has been checked.
    QPointer<AuthClient> self(this);
    const auto stored = co_await storage_.load();
    if (!self)
        co_return;
    if (stored) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
        if (document.isObject())
            session_ = AuthSession::fromJson(document.object());
        if (!session_)
            backendAuthLog(QStringLiteral("The stored session could not be read; signed out."));
    }
    // Set before anything is announced, so whoever reacts to the change or the signal already sees
    // the load as done. An unreadable session counts as loaded too, with session_ empty.
    loaded_ = true;
    for (auto& weak : listeners_) {
        if (auto state = weak.lock())
            state->push({AuthChangeEvent::InitialSession, session_});
    }
    Q_EMIT storedSessionLoaded();
    // A stored session that has already expired gets a delay of 0 here and is renewed on the next
    // pass of the event loop.
    scheduleRefresh();
}

// A listener gets InitialSession from here when loading is done, otherwise from
// loadStoredSession() when it finishes; loaded_ decides, so it does not come twice. The list holds
// weak pointers: dropping the stream unsubscribes, and its entry is swept out on a later call
// here.
std::shared_ptr<AuthStateStream> AuthClient::stateChanges() {
    auto state = std::make_shared<AuthStateStream::State>();
    std::erase_if(listeners_, [](const auto& weak) { return weak.expired(); });
    listeners_.push_back(state);
    if (loaded_)
        state->push({AuthChangeEvent::InitialSession, session_});
    // The stream's constructor is private and open to this class as a friend; std::make_shared
    // could not call it.
    return std::shared_ptr<AuthStateStream>(new AuthStateStream(state));
}

// Each stream receives its own copy of session_ as it is now, so the caller must update session_
// before announcing. The Qt signal carries the event alone; its receivers have to ask for the
// session.
void AuthClient::announce(AuthChangeEvent event) {
    backendAuthLog(QStringLiteral("Session event ") + toString(event));
    for (auto& weak : listeners_) {
        if (auto state = weak.lock())
            state->push({event, session_});
    }
    Q_EMIT authStateChanged(event);
}

// Memory, timer and listeners are settled before the first wait, so the new session is usable even
// while storage is still writing. Sign-in waits for the save; a refresh does not.
QCoro::Task<> AuthClient::adopt(AuthSession session, AuthChangeEvent event) {
    session_ = std::move(session);
    scheduleRefresh();
    announce(event);
    // Serialized before any wait, so what is saved does not depend on what happens to session_
    // during the save.
    const QString text =
        QString::fromUtf8(QJsonDocument(session_->toJson()).toJson(QJsonDocument::Compact));
    if (event != AuthChangeEvent::TokenRefreshed) {
        co_await storage_.save(text);
        co_return;
    }
    // A renewed session is in use from here on, and requests wait for it: the keyring keeps it
    // for the next launch meanwhile. Its jobs run in the order they came, so a later sign-out's
    // removal still comes after this write.
    [](SessionStorage storage, QString stored) -> QCoro::Task<> {
        // Storage and text are parameters, not captures: a coroutine keeps its parameters in its
        // own frame, while the lambda object is gone after the full expression. The write
        // therefore does not use this client.
        co_await storage.save(std::move(stored));
    }(storage_, text);
}

QCoro::Task<> AuthClient::clear() {
    // Emptied before announce(), so that listeners receive SignedOut with no session. The stored
    // copy goes last, and callers wait for its removal.
    session_.reset();
    refreshTimer_.stop();
    announce(AuthChangeEvent::SignedOut);
    co_await storage_.remove();
}

// Safe to call after any change of session_: the old timer is dropped first, and without a session
// none is started.
void AuthClient::scheduleRefresh() {
    refreshTimer_.stop();
    if (!session_)
        return;
    // With expiry at 10000, a margin of 60 and the time at 9000, 940 seconds remain and the timer
    // gets 940000 ms. A time already past is clamped to 0. Delays beyond the int range, about 24.8
    // days, are cut to it, so the refresh then simply comes early.
    const double due = session_->expiresAt - refreshMargin_ - nowSeconds();
    const double ms = std::clamp(due * 1000.0, 0.0, double(std::numeric_limits<int>::max()));
    refreshTimer_.start(int(ms));
}

void AuthClient::autoRefresh() {
    // Nobody awaits this coroutine, so it must catch its failures itself. The guarded pointer is a
    // parameter and thus lives in the coroutine's frame.
    [](QPointer<AuthClient> self) -> QCoro::Task<> {
        try {
            co_await self->refreshSession();
        } catch (const std::exception& error) {
            // Nothing to retry when the client is gone, or when the refresh was refused and
            // doRefresh() has cleared the session.
            if (!self || !self->session_)
                co_return;
            backendAuthLog(QStringLiteral("Automatic refresh failed: ") +
                           QString::fromUtf8(error.what()));
            self->refreshTimer_.start(10'000);  // the network may come back
        }
    }(QPointer<AuthClient>(this));
}

QCoro::Task<QString> AuthClient::bearerToken() {
    std::optional<QString> token;
    try {
        const AuthSession current = co_await session();
        token = current.accessToken;
    } catch (const BackendError& error) {
        // A missing configuration is reported to the caller. Other backend errors leave `token`
        // empty and lead to the fallback below.
        if (error.kind() == BackendErrorKind::NotConfigured)
            throw;
    }
    if (token)
        co_return *token;
    // The session could not be renewed right now: its expired access token all the same, so
    // the backend answers as for this user (and refuses what needs a fresh token). Signed
    // out: the public key, as an anonymous caller the backend decides for.
    co_return QString(session_ ? session_->accessToken : client_->anonKey());
}

QCoro::Task<AuthSession> AuthClient::session() {
    if (!client_->isConfigured())
        throw BackendError::notConfigured();
    QPointer<AuthClient> self(this);
    // Before loading ends, an empty session_ does not yet mean signed out, so the answer has to
    // wait.
    if (!loaded_)
        co_await qCoro(this, &AuthClient::storedSessionLoaded);
    if (!self)
        throw BackendError::cancelled();
    if (!session_)
        throw BackendError::notAuthenticated();
    // With a margin of 60, a token with 45 seconds left is renewed first, while one with 90 left
    // is handed out as it is.
    if (session_->expiresWithin(refreshMargin_))
        co_return co_await refreshSession();
    // A copy: QCoro moves from a non-const lvalue handed to co_return.
    co_return AuthSession(*session_);
}

QCoro::Task<AuthUser> AuthClient::user() {
    // Going through session() renews a token that is about to expire before it is sent. The answer
    // is only returned: session_ keeps the user it had, and no event is announced.
    const AuthSession current = co_await session();
    HttpRequest request;
    request.url = client_->endpoint(QStringLiteral("auth/v1/user"));
    request.headers = {{"apikey", client_->anonKey().toUtf8()},
                       {"Authorization", "Bearer " + current.accessToken.toUtf8()}};
    request.timeoutSeconds = client_->options().requestTimeoutSeconds;
    const HttpResult result = co_await client_->send(request);
    if (!result.isSuccess())
        throw BackendError::auth(result.status, result.body);
    auto user = AuthUser::fromJson(parseObject(result.body, u"The user"));
    if (!user)
        throw BackendError::decoding(QStringLiteral("the user has no id"));
    co_return *user;
}

QUrl AuthClient::authorizeURL(const OAuthOptions& options) {
    // Overwrites an earlier verifier, so a link that belongs to an older address can no longer be
    // exchanged.
    codeVerifier_ = newCodeVerifier();
    // The address carries just the SHA-256 of the verifier, 32 bytes or 43 characters. The
    // verifier itself follows in sessionFromCallback(), which lets the service tie the code to
    // this client.
    const QByteArray challenge =
        base64Url(QCryptographicHash::hash(codeVerifier_->toLatin1(), QCryptographicHash::Sha256));
    QList<QPair<QString, QString>> query{
        {QStringLiteral("provider"), options.provider},
        {QStringLiteral("redirect_to"),
         options.redirectTo.isEmpty() ? redirectURL_ : options.redirectTo}};
    if (!options.scopes.isEmpty())
        query.append({QStringLiteral("scopes"), options.scopes});
    query.append({QStringLiteral("code_challenge"), QString::fromLatin1(challenge)});
    query.append({QStringLiteral("code_challenge_method"), QStringLiteral("s256")});
    query.append(options.queryParams);
    return client_->endpoint(QStringLiteral("auth/v1/authorize"), query);
}

QCoro::Task<AuthSession> AuthClient::sessionFromCallback(QUrl callback) {
    if (!client_->isConfigured())
        throw BackendError::notConfigured();
    // Errors come in the query or, from some providers, in the fragment.
    QUrlQuery query(callback.query());
    const QUrlQuery fragment(callback.fragment());
    auto item = [&](const QString& key) {
        // The query has priority; the fragment is consulted when the query lacks the key or has it
        // empty.
        QString value = query.queryItemValue(key, QUrl::FullyDecoded);
        if (value.isEmpty())
            value = fragment.queryItemValue(key, QUrl::FullyDecoded);
        return value;
    };
    // Checked before the verifier is touched, so a link reporting an error does not use it up.
    if (const QString error = item(QStringLiteral("error")); !error.isEmpty()) {
        QString description = item(QStringLiteral("error_description"));
        // QUrlQuery leaves '+' as it is, whereas form encoding uses it for a space:
        // "access+denied" becomes "access denied".
        description.replace(u'+', u' ');
        throw BackendError(BackendErrorKind::Auth, description.isEmpty() ? error : description);
    }
    const QString code = item(QStringLiteral("code"));
    if (code.isEmpty()) {
        throw BackendError(BackendErrorKind::Auth,
                           QStringLiteral("The sign-in link carries no authorization code."));
    }
    if (!codeVerifier_) {
        throw BackendError(BackendErrorKind::Auth,
                           QStringLiteral("No sign-in is waiting for this link."));
    }
    // Taken out before the wait, so the same link delivered twice starts one exchange and the
    // second call finds no sign-in waiting. After a failed exchange a new address from
    // authorizeURL() is needed.
    const QString verifier = *std::exchange(codeVerifier_, std::nullopt);
    AuthSession session = co_await tokenRequest(
        QStringLiteral("pkce"),
        {{QStringLiteral("auth_code"), code}, {QStringLiteral("code_verifier"), verifier}});
    co_await adopt(session, AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<AuthSession> AuthClient::signInWithOAuth(OAuthOptions options, OAuthLaunchFlow launch) {
    if (!client_->isConfigured())
        throw BackendError::notConfigured();
    // Must come before launch(): it stores the verifier that sessionFromCallback() looks for.
    const QUrl address = authorizeURL(options);
    const QUrl link = co_await launch(address);
    co_return co_await sessionFromCallback(link);
}

// Shared by the PKCE and the refresh exchange. It leaves session_ unchanged; the caller decides
// whether to adopt the result. The public key serves as bearer because the proof lies in the body.
QCoro::Task<AuthSession> AuthClient::tokenRequest(QString grantType, QJsonObject body) {
    HttpRequest request;
    request.verb = "POST";
    request.url = client_->endpoint(QStringLiteral("auth/v1/token"),
                                    {{QStringLiteral("grant_type"), grantType}});
    request.headers = {{"apikey", client_->anonKey().toUtf8()},
                       {"Authorization", "Bearer " + client_->anonKey().toUtf8()},
                       {"Content-Type", "application/json"}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeoutSeconds = client_->options().requestTimeoutSeconds;
    const HttpResult result = co_await client_->send(request);
    if (!result.isSuccess())
        throw BackendError::auth(result.status, result.body);
    auto session = AuthSession::fromJson(parseObject(result.body, u"The session"));
    if (!session)
        throw BackendError::decoding(QStringLiteral("the session lacks its tokens"));
    co_return *session;
}

QCoro::Task<AuthSession> AuthClient::refreshSession() {
    if (!client_->isConfigured())
        throw BackendError::notConfigured();
    QPointer<AuthClient> self(this);
    // One refresh at a time: a refresh token is good for one exchange.
    if (refreshing_) {
        // Later callers share the outcome of the running refresh. They accept a session that is
        // still valid at all, even inside the margin, else they get the error the first caller
        // got.
        co_await qCoro(this, &AuthClient::refreshFinished);
        if (!self)
            throw BackendError::cancelled();
        if (session_ && !session_->expiresWithin(0))
            co_return AuthSession(*session_);
        if (lastRefreshError_)
            std::rethrow_exception(lastRefreshError_);
        throw BackendError::notAuthenticated();
    }
    refreshing_ = true;
    lastRefreshError_ = nullptr;
    // The failure is kept rather than thrown at once, because refreshing_ must be reset and the
    // waiting callers released on both outcomes.
    std::exception_ptr failure;
    std::optional<AuthSession> renewed;
    try {
        renewed = co_await doRefresh();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw BackendError::cancelled();
    // Flag and error are settled before the signal, so a released caller that asks again can start
    // a new refresh.
    refreshing_ = false;
    lastRefreshError_ = failure;
    Q_EMIT refreshFinished();
    if (failure)
        std::rethrow_exception(failure);
    co_return *renewed;
}

QCoro::Task<AuthSession> AuthClient::doRefresh() {
    if (!loaded_)
        co_await qCoro(this, &AuthClient::storedSessionLoaded);
    if (!session_)
        throw BackendError::notAuthenticated();
    // Remembered to recognize, after the wait, whether session_ is still the one this refresh was
    // started for.
    const QString refreshToken = session_->refreshToken;
    std::optional<BackendError> rejected;
    try {
        AuthSession renewed = co_await tokenRequest(
            QStringLiteral("refresh_token"), {{QStringLiteral("refresh_token"), refreshToken}});
        // Signed out (or in again) while the refresh was under way: its answer is stale.
        if (!session_ || session_->refreshToken != refreshToken)
            throw BackendError::notAuthenticated();
        // The service sends provider tokens only with the sign-in itself; keep them.
        if (!renewed.providerToken && session_)
            renewed.providerToken = session_->providerToken;
        if (!renewed.providerRefreshToken && session_) {
            renewed.providerRefreshToken = session_->providerRefreshToken;
        }
        co_await adopt(renewed, AuthChangeEvent::TokenRefreshed);
        co_return renewed;
    } catch (const BackendError& error) {
        // The session survives unless the service refused this very token. A 503 is rethrown and
        // can be retried; a 400 for a token replaced in the meantime must not end the newer
        // session.
        if (!refreshTokenRejected(error) || !session_ || session_->refreshToken != refreshToken) {
            throw;
        }
        // Copied out of the handler because co_await is not allowed inside a catch block, and
        // clear() has to be awaited.
        rejected = error;
    }
    backendAuthLog(QStringLiteral("The session could not be renewed; signed out: ") +
                   rejected->description());
    co_await clear();
    throw *rejected;
}

QCoro::Task<> AuthClient::signOut() {
    if (!client_->isConfigured())
        throw BackendError::notConfigured();
    // Otherwise a stored session still being loaded could turn up after the sign-out.
    if (!loaded_)
        co_await qCoro(this, &AuthClient::storedSessionLoaded);
    // The service is told first: if sending throws or the answer is a real failure, clear() is not
    // reached and the user stays signed in. Status 500 keeps the session, 401 goes on to clear it.
    if (session_) {
        HttpRequest request;
        request.verb = "POST";
        request.url = client_->endpoint(QStringLiteral("auth/v1/logout"),
                                        {{QStringLiteral("scope"), QStringLiteral("local")}});
        request.headers = {{"apikey", client_->anonKey().toUtf8()},
                           {"Authorization", "Bearer " + session_->accessToken.toUtf8()}};
        request.timeoutSeconds = client_->options().requestTimeoutSeconds;
        const HttpResult result = co_await client_->send(request);
        // A session the service no longer knows is as good as ended.
        const bool gone = result.status == 401 || result.status == 403 || result.status == 404;
        if (!result.isSuccess() && !gone)
            throw BackendError::auth(result.status, result.body);
    }
    // Runs without a session as well, so the stored copy is removed and SignedOut is announced in
    // that case too.
    co_await clear();
}

}  // namespace tessarine

#include "moc_AuthClient.cpp"
