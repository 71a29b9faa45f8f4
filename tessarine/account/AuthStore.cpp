/*
 * Tracks whether a user is signed in from two directions that share the same members: listen
 * passes session events to apply, while signInWithGoogle runs the browser flow and sets the state
 * itself on success. That flow waits in launchFlow on a CallbackWait kept in oauthContinuation_,
 * and handleOpenURL wakes it with the returned link. Loading ends with the first handled event or
 * with the timeout in watchSessionResolution, whichever comes first. The coroutines can outlive
 * the store, so those that touch it after a wait do so through a QPointer and stop when it is
 * gone.
 */
#include "account/AuthStore.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QJsonObject>
#include <QTimer>

#include <coroutine>
#include <limits>

#include "backend/BackendClient.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Assign.h"
#include "foundation/AsyncTimeout.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/NotificationHub.h"
#include "foundation/RunMode.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"

namespace tessarine {

namespace {

constexpr Logger authStoreLog{u"AuthStore"};

// How an older sign-in ends when a newer one takes its place: quietly, as the user moved on.
class SignInReplacedError : public Error {
public:
    SignInReplacedError() : Error(QStringLiteral("A newer sign-in took the place of this one.")) {}
};

}  // namespace

// The sign-in that waits for the browser: resumed once, by the callback link or by an error.
class AuthStore::CallbackWait {
public:
    void resume(QUrl url) { finish(std::move(url), nullptr); }
    void fail(std::exception_ptr error) { finish({}, std::move(error)); }

    // Holds its own share of the wait: the store has already let go of oauthContinuation_ by the
    // time the event loop resumes the coroutine, which still has to read the result.
    struct Awaiter {
        std::shared_ptr<CallbackWait> wait;
        // A link may arrive while the browser is still being opened, before anything awaits. The
        // wait is then already done and the coroutine goes on without suspending.
        bool await_ready() const noexcept { return wait->done_; }
        void await_suspend(std::coroutine_handle<> handle) { wait->handle_ = handle; }
        QUrl await_resume() {
            if (wait->error_)
                std::rethrow_exception(wait->error_);
            return wait->url_;
        }
    };

private:
    // The first outcome wins, so a second link or a late error changes nothing. If no coroutine
    // has suspended yet, the outcome is just kept for await_ready and await_resume to find.
    void finish(QUrl url, std::exception_ptr error) {
        if (done_)
            return;
        done_ = true;
        url_ = std::move(url);
        error_ = std::move(error);
        // Resumed from the event loop, never from inside the caller of resume or fail.
        if (auto handle = std::exchange(handle_, {}))
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }

    bool done_ = false;
    QUrl url_;
    std::exception_ptr error_;
    std::coroutine_handle<> handle_;
};

// Leaves invalidateCalendarCache empty, which signOut allows for, and keeps the header's values
// for the rest.
AuthStore::Options AuthStore::defaultOptions() {
    Options options;
    options.openBrowser = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    options.archiveServerMode = isMCPServeMode();
    return options;
}

AuthStore::AuthStore(BackendClient& client, Options options, QObject* parent)
    : QObject(parent), client_(client), options_(std::move(options)) {
    if (options_.archiveServerMode)
        return;  // resolving for the life of the process
    // Neither task is awaited: a QCoro task starts when called and goes on after its Task object
    // is dropped.
    watchSessionResolution();
    listen(client_.auth().stateChanges());
}

// Cancelling ends the wait in listen. The pending sign-in is failed as well, but resumes only
// later from the event loop, finds its QPointer null and returns without reporting anything.
AuthStore::~AuthStore() {
    lifetime_.cancel();
    if (oauthContinuation_)
        oauthContinuation_->fail(std::make_exception_ptr(CancelledError()));
}

// Strips trailing slashes first, so a host given with none, one or two of them yields the same
// scope string.
QString AuthStore::calendarScope() const {
    QString host = options_.providerApiHost;
    while (host.endsWith(u'/'))
        host.chop(1);
    return host + QStringLiteral("/auth/calendar.readonly");
}

void AuthStore::setAuthenticated(bool value) {
    assignAndNotify(this, isAuthenticated_, value, &AuthStore::isAuthenticatedChanged);
}

void AuthStore::setLoading(bool value) {
    assignAndNotify(this, isLoading_, value, &AuthStore::isLoadingChanged);
}

void AuthStore::setErrorMessage(const QString& value) {
    // Qt compares a null and an empty string as equal, so the isNull test makes a step from one to
    // the other count as a change.
    if (errorMessage_ == value && errorMessage_.isNull() == value.isNull())
        return;
    errorMessage_ = value;
    emit errorMessageChanged();
}

QCoro::Task<> AuthStore::watchSessionResolution() {
    QPointer<AuthStore> self(this);
    const double seconds = options_.sessionResolutionSeconds;
    // A negative limit counts as zero. The default of 10 becomes 10,000,000,000 nanoseconds.
    const auto nanos = std::chrono::nanoseconds(qint64(std::max(0.0, seconds) * 1e9));
    co_await cancellableSleep(nanos, lifetime_.token());
    // An event handled in the meantime has already ended the loading, and then there is no timeout
    // to report.
    if (!self || !self->isLoading_)
        co_return;
    CrashReporter::captureMessage(QStringLiteral("Auth session resolution timed out after ") +
                                  QString::number(seconds) + QStringLiteral("s"));
    self->setLoading(false);
}

QCoro::Task<> AuthStore::listen(std::shared_ptr<AuthStateStream> stream) {
    QPointer<AuthStore> self(this);
    const CancellationToken released = lifetime_.token();
    while (true) {
        std::optional<AuthStateChange> change;
        try {
            // The stream itself cannot be interrupted, so the wait for its next element is
            // raced against the store's release (with no limit of its own): a released store
            // stops listening then, not only when the backend next announces something.
            change = co_await AsyncTimeout::run(
                std::numeric_limits<double>::infinity(), QStringLiteral("Session events"),
                [stream] { return stream->next(); }, released);
        } catch (const CancelledError&) {
            co_return;
        }
        // An empty element means that the stream has ended.
        if (!self || !change)
            co_return;
        // Awaited before the loading state is lowered, so that isAuthenticated is settled by the
        // time views see loading end. It also keeps events in order: the next one is not read
        // until this one is done.
        co_await self->apply(std::move(*change));
        if (!self)
            co_return;
        self->setLoading(false);
    }
}

QCoro::Task<> AuthStore::apply(AuthStateChange change) {
    switch (change.event) {
        case AuthChangeEvent::InitialSession: {
            const auto& session = change.session;
            // A stored session about to expire does not count as signed in at start. A later
            // TokenRefreshed event that carries a session turns the state on.
            const bool usable = session && !session->expiresWithin(30);
            setAuthenticated(usable);
            if (usable)
                Analytics::identify(session->user.id.toString(QUuid::WithoutBraces),
                                    session->user.email);
            break;
        }
        case AuthChangeEvent::SignedIn: {
            setAuthenticated(change.session.has_value());
            if (!change.session)
                break;
            QPointer<AuthStore> self(this);
            co_await storeProviderTokens(*change.session);
            // The backend reads the calendar with those tokens: asked before they are stored,
            // a new user's calendar answers that it has no access.
            if (self)
                emit self->signedIn();
            break;
        }
        case AuthChangeEvent::TokenRefreshed:
            setAuthenticated(change.session.has_value());
            break;
        case AuthChangeEvent::SignedOut:
            setAuthenticated(false);
            NotificationHub::instance().post(Notifications::userDidSignOut);
            break;
        default:
            break;
    }
}

// Runs the whole flow in one coroutine: the auth client calls back with the provider's address,
// launchFlow returns the link, and the session is then read for analytics and tokens.
QCoro::Task<> AuthStore::signInWithGoogle() {
    QPointer<AuthStore> self(this);
    setErrorMessage({});
    OAuthOptions oauth;
    oauth.provider = QStringLiteral("google");
    oauth.redirectTo = SupabaseConfig::detail::authReturnURL(client_.url()).toString();
    oauth.scopes = calendarScope();
    // Offline access asks Google for a refresh token, and the consent prompt makes it issue one
    // again for a user who has agreed before.
    oauth.queryParams = {{QStringLiteral("access_type"), QStringLiteral("offline")},
                         {QStringLiteral("prompt"), QStringLiteral("consent")}};
    BackendClient* client = &client_;
    try {
        co_await client->auth().signInWithOAuth(oauth, [self](QUrl address) -> QCoro::Task<QUrl> {
            if (!self)
                throw CancelledError();
            return self->launchFlow(std::move(address));
        });
    } catch (const SignInReplacedError&) {
        // Returns without touching errorMessage_, which by now belongs to the newer sign-in.
        authStoreLog(QStringLiteral("an earlier sign-in gave way to a newer one"));
        co_return;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self)
            co_return;
        CrashReporter::captureError(error);
        self->setErrorMessage(describe(error));
        Analytics::capture(Analytics::Event::signinFailed);
        co_return;
    }
    if (!self)
        co_return;
    self->setAuthenticated(true);

    std::optional<AuthSession> session;
    try {
        // A failed read is swallowed: the sign-in still counts as completed, only without the
        // identify call and the token write below.
        session = co_await client->auth().session();
    } catch (...) {
    }
    if (!self)
        co_return;
    if (session) {
        const QString userId = session->user.id.toString(QUuid::WithoutBraces);
        Analytics::identify(userId, session->user.email);
        Analytics::trackFirstLoginIfNeeded(userId);
        // Nothing after this wait touches the store, so self needs no further check.
        co_await self->storeProviderTokens(*session);
    }
    Analytics::capture(Analytics::Event::signinCompleted);
}

QCoro::Task<QUrl> AuthStore::launchFlow(QUrl address) {
    auto wait = std::make_shared<CallbackWait>();
    // A sign-in that still waits ends now instead of waiting forever for a link that the
    // provider will never send it (its PKCE verifier has already been replaced).
    if (auto older = std::exchange(oauthContinuation_, wait))
        older->fail(std::make_exception_ptr(SignInReplacedError()));
    // Kept before the browser opens, so a callback that comes back at once still finds it.
    if (options_.openBrowser)
        options_.openBrowser(address);
    co_return co_await CallbackWait::Awaiter{wait};
}

// Compares the raw text because QUrl would lower the case of the scheme: "tessarine:x" has its
// colon at 9 and passes, while "Tessarine:x", ":x" and text without a colon are dropped.
void AuthStore::handleOpenURL(const QString& link) {
    const qsizetype colon = link.indexOf(u':');
    if (colon <= 0 || QStringView(link).left(colon) != u"tessarine")
        return;
    // Taken out before it is resumed, so a repeated link finds no wait and is ignored.
    if (auto wait = std::exchange(oauthContinuation_, nullptr))
        wait->resume(QUrl(link));
}

// Does nothing without a provider token. A failed write is reported but not thrown, so callers
// carry on as after a success and apply still emits signedIn.
QCoro::Task<> AuthStore::storeProviderTokens(AuthSession session) {
    if (!session.providerToken)
        co_return;
    const QJsonObject row{
        {QStringLiteral("user_id"), json::uuidString(session.user.id)},
        {QStringLiteral("provider_access_token"), *session.providerToken},
        {QStringLiteral("provider_refresh_token"),
         session.providerRefreshToken.value_or(QString())},
        {QStringLiteral("updated_at"), json::formatIso8601(QDateTime::currentDateTimeUtc())},
    };
    BackendClient* client = &client_;
    try {
        co_await client->from(QStringLiteral("user_google_tokens")).upsert(row).select().execute();
    } catch (...) {
        CrashReporter::captureError(std::current_exception());
    }
}

// Does not clear isAuthenticated_ itself; that happens in apply when the SignedOut event arrives.
// On failure the calendar cache is left as it was.
QCoro::Task<> AuthStore::signOut() {
    QPointer<AuthStore> self(this);
    setErrorMessage({});
    BackendClient* client = &client_;
    try {
        co_await client->auth().signOut();
    } catch (...) {
        if (self)
            self->setErrorMessage(describe(std::current_exception()));
        co_return;
    }
    if (self && self->options_.invalidateCalendarCache)
        self->options_.invalidateCalendarCache();
}

void AuthStore::startSignInFromButton() {
    Analytics::capture(Analytics::Event::signinStarted);
    signInWithGoogle();
}

void AuthStore::startSignOut() {
    signOut();
}

}  // namespace tessarine

#include "moc_AuthStore.cpp"
