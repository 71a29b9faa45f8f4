/*
 * Drives sign-in, token refresh, sign-out and keychain storage through a real client talking to a
 * local backend, and checks both what the calls return and which state changes are announced. Most
 * tests sign in first, open a stateChanges() stream, read its opening InitialSession and only then
 * act and read the next change. Skipping that first read would make the following check compare
 * against InitialSession. Failures come from faults added to the backend, from sessions revoked
 * there, or from callback links that match no sign-in, and expectBackendError turns them into
 * values to compare.
 */
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTemporaryFile>
#include <QUrlQuery>

#include <unistd.h>
#include <cstdio>

#include <QCoroNetworkReply>

#include "BackendFixture.h"
#include "LocalAuth.h"
#include "TestSupport.h"
#include "backend/SupabaseConfig.h"

namespace tessarine::testing {
namespace {

using Kind = BackendErrorKind;

// Takes the next change, failing the test instead of waiting for ever.
AuthStateChange nextChange(AuthStateStream& stream) {
    auto change = awaitTask(stream.next(), 10000);
    // An empty optional means the stream closed. Throwing keeps the dereference below valid and
    // tells a closed stream apart from a timeout.
    if (!change)
        throw std::runtime_error("the stream ended");
    return *change;
}

// Uses the fixture with its default options; SecretAuthTest below changes them before the backend
// starts.
class AuthTest : public BackendTest {};

TEST_F(AuthTest, PkceSignInThroughTheReturnPageAndTheCallbackLink) {
    // Opened before the sign-in, so that SignedIn is the second change this stream delivers.
    auto events = client->auth().stateChanges();
    EXPECT_EQ(nextChange(*events).event, AuthChangeEvent::InitialSession);

    OAuthOptions options;
    options.provider = QStringLiteral("google");
    options.redirectTo = client->functionURL(QStringLiteral("auth-return")).toString();
    options.scopes = QStringLiteral("https://www.googleapis.com/auth/calendar.readonly");
    options.queryParams = {{QStringLiteral("access_type"), QStringLiteral("offline")},
                           {QStringLiteral("prompt"), QStringLiteral("consent")}};
    QUrl opened, cameBack;
    // The callback is a coroutine that uses its captures after it has been suspended. The lambda
    // and both URLs outlive it because awaitTask completes the whole sign-in within this one
    // expression.
    const AuthSession session =
        awaitTask(client->auth().signInWithOAuth(options, [&](QUrl url) -> QCoro::Task<QUrl> {
            opened = url;
            // The address goes in with capitals, while the session is expected to carry it in
            // lower case.
            cameBack = co_await browse(url, QStringLiteral("Ada@Example.com"));
            co_return QUrl(cameBack);  // a copy: co_return moves from lvalues
        }));

    const QUrlQuery query(opened);
    EXPECT_EQ(opened.path(), u"/auth/v1/authorize");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), u"s256");
    // An S256 challenge is a SHA-256 digest in unpadded base64url: 32 bytes are 256 bits, and at 6
    // bits a character that takes 43 characters.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
    const QStringList keys = [&] {
        QStringList k;
        for (const auto& item : query.queryItems())
            k.append(item.first);
        return k;
    }();
    // The caller's own parameters must come last and in the order given. With eight keys, for
    // instance, mid(6) leaves just these two.
    EXPECT_EQ(keys.mid(keys.size() - 2), (QStringList{"access_type", "prompt"}));
    EXPECT_EQ(cameBack.scheme(), u"tessarine");
    EXPECT_EQ(cameBack.host(), u"auth");
    EXPECT_EQ(cameBack.path(), u"/callback");

    EXPECT_EQ(session.user.email, QStringLiteral("ada@example.com"));
    EXPECT_FALSE(session.user.id.isNull());
    EXPECT_TRUE(session.providerToken.has_value());
    EXPECT_FALSE(session.expiresWithin(60));
    const AuthStateChange signedIn = nextChange(*events);
    EXPECT_EQ(signedIn.event, AuthChangeEvent::SignedIn);
    ASSERT_TRUE(signedIn.session);
    EXPECT_EQ(signedIn.session->user.id, session.user.id);

    const AuthUser user = awaitTask(client->auth().user());
    EXPECT_EQ(user.id, session.user.id);
    EXPECT_EQ(user.userMetadata.value(u"full_name").toString(), u"Local User");
}

// A local run's stand-in answers only under the secret its address holds: the application signs
// in through the browser's page and its form as always, and nothing reaches it without the secret.
class SecretAuthTest : public BackendTest {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, which passes these options to the
    // backend. A secret set in the test body would come too late.
    SecretAuthTest() {
        backendOptions.secret = QStringLiteral("s3cr3t-of-this-run-only-0123456789abcdef");
    }
};

TEST_F(SecretAuthTest, TheApplicationsSignInWorksThroughTheSecretAddressAlone) {
    // If the address did not hold the secret, the refusal at the end of this test would prove
    // nothing.
    ASSERT_TRUE(backend->url().path().contains(backendOptions.secret));
    OAuthOptions options;
    options.provider = QStringLiteral("google");
    options.redirectTo = client->functionURL(QStringLiteral("auth-return")).toString();
    QUrl opened;
    const AuthSession session =
        awaitTask(client->auth().signInWithOAuth(options, [&](QUrl url) -> QCoro::Task<QUrl> {
            opened = url;
            co_return co_await browse(url);
        }));
    EXPECT_EQ(opened.path(), u'/' + backendOptions.secret + QStringLiteral("/auth/v1/authorize"));
    EXPECT_EQ(session.user.email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(awaitTask(client->auth().user()).id, session.user.id);

    // The same link without the secret: refused, and no flow begun.
    const qsizetype handled = backend->requests().size();
    // Host, port and query stay as they were, so the missing secret is the only difference from
    // the link that worked.
    QUrl bare = opened;
    bare.setPath(QStringLiteral("/auth/v1/authorize"));
    std::unique_ptr<QNetworkReply> page(browser.get(QNetworkRequest(bare)));
    awaitTask([&]() -> QCoro::Task<> { co_await page.get(); }());
    EXPECT_EQ(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
    EXPECT_FALSE(page->readAll().contains("flow_id"));
    // The count was taken just before the request, so an equal count shows that the refused one
    // was not recorded among the backend's requests.
    EXPECT_EQ(backend->requests().size(), handled);
}

// The links fail at three different stages: with no sign-in pending, with an error from the
// provider, and with a code the service does not know. None of them may leave a session behind.
TEST_F(AuthTest, CallbackLinksThatCannotCompleteASignIn) {
    // No sign-in waits for this link.
    EXPECT_EQ(expectBackendError(client->auth().sessionFromCallback(
                                     QUrl(QStringLiteral("tessarine://auth/callback?code=abc"))))
                  .kind(),
              Kind::Auth);
    // The provider's refusal reaches the caller with its own text.
    OAuthOptions options;
    options.provider = QStringLiteral("google");
    // Called for its effect, since it leaves a sign-in pending for the link below to answer. The
    // returned address is not needed.
    client->auth().authorizeURL(options);
    const BackendError refused =
        expectBackendError(client->auth().sessionFromCallback(QUrl(QStringLiteral(
            "tessarine://auth/callback?error=access_denied&error_description=User+cancelled"))));
    // The plus sign in the link's query must arrive as a space, in the way form encoding writes
    // it.
    EXPECT_EQ(refused.description(), u"User cancelled");
    // A code the service never issued.
    client->auth().authorizeURL(options);
    const BackendError unknown = expectBackendError(client->auth().sessionFromCallback(
        QUrl(QStringLiteral("tessarine://auth/callback?code=made-up"))));
    EXPECT_EQ(unknown.kind(), Kind::Auth);
    // The HTTP status shows that the code was sent to the service and refused there, unlike the
    // first link, which had no sign-in to belong to.
    EXPECT_EQ(unknown.status(), 404);
    EXPECT_FALSE(client->auth().currentSession());
    EXPECT_EQ(expectBackendError(client->auth().session()).kind(), Kind::NotAuthenticated);
}

TEST_F(AuthTest, RefreshRotatesTheTokensAndAnnouncesIt) {
    const AuthSession first = signIn(*client);
    // Opened after the sign-in, so the stream starts with InitialSession and the earlier SignedIn
    // does not appear in it.
    auto events = client->auth().stateChanges();
    EXPECT_EQ(nextChange(*events).event, AuthChangeEvent::InitialSession);

    const AuthSession renewed = awaitTask(client->auth().refreshSession());
    EXPECT_NE(renewed.accessToken, first.accessToken);
    EXPECT_NE(renewed.refreshToken, first.refreshToken);
    EXPECT_EQ(renewed.providerToken, first.providerToken);  // kept from the sign-in
    EXPECT_EQ(nextChange(*events).event, AuthChangeEvent::TokenRefreshed);
    // The old refresh token was used up.
    EXPECT_EQ(backend->auth().activeSessionCount(), 1);
}

TEST_F(AuthTest, AccessTokensAreRenewedBeforeTheyExpire) {
    // With a lifetime of 3 seconds and a margin of 2, renewal falls due 3 - 2 = 1 second after the
    // token is issued.
    backend->auth().setAccessTokenLifetime(3);
    // The copied options keep the address, key and keychain name. The client is built anew because
    // it takes its options at construction.
    BackendOptions options = client->options();
    options.refreshMarginSeconds = 2;  // due one second after sign-in
    client = std::make_unique<BackendClient>(options);
    const AuthSession first = signIn(*client);
    auto events = client->auth().stateChanges();
    EXPECT_EQ(nextChange(*events).event, AuthChangeEvent::InitialSession);
    // Nothing here asks for a refresh, so this change has to come from the client's own timing.
    // The 10 second wait in nextChange leaves ample room for the one second needed.
    const AuthStateChange change = nextChange(*events);
    EXPECT_EQ(change.event, AuthChangeEvent::TokenRefreshed);
    ASSERT_TRUE(change.session);
    EXPECT_NE(change.session->accessToken, first.accessToken);
}

TEST_F(AuthTest, ARevokedSessionEndsAtTheNextRefresh) {
    signIn(*client);
    auto events = client->auth().stateChanges();
    nextChange(*events);
    // Only the backend's side changes here; the client still holds its session until the refresh
    // is refused.
    backend->auth().revokeAllSessions();
    // A refusal by the service ends the session, whereas a lost connection during sign-out, tested
    // further down, keeps it.
    EXPECT_EQ(expectBackendError(client->auth().refreshSession()).kind(), Kind::Auth);
    const AuthStateChange change = nextChange(*events);
    EXPECT_EQ(change.event, AuthChangeEvent::SignedOut);
    EXPECT_FALSE(change.session);
    EXPECT_FALSE(client->auth().currentSession());
}

TEST_F(AuthTest, ARefreshThatEndsAfterASignOutDoesNotSignBackIn) {
    signIn(*client);
    // The refresh answer arrives late, after the sign-out has finished.
    backend->addFault({"POST", QStringLiteral("/auth/v1/token"), localbackend::Fault::Kind::Respond,
                       localbackend::Response::json(
                           200, backend->auth().createSession(QStringLiteral("ada@example.com"))),
                       400});
    // A QCoro task starts running when it is called, so the refresh is already under way when the
    // sign-out begins. Awaiting it here would finish it first and remove the overlap.
    auto refresh = client->auth().refreshSession();
    awaitTask(client->auth().signOut());
    // The late answer is a valid 200 with a new session, yet it must be dropped. Accepting it
    // would sign the user back in.
    EXPECT_EQ(expectBackendError(std::move(refresh)).kind(), Kind::NotAuthenticated);
    EXPECT_FALSE(client->auth().currentSession());
}

TEST_F(AuthTest, SignOutEndsThisSessionOnly) {
    signIn(*client);
    auto other = makeClient();
    BackendOptions separate = other->options();
    // Clients from makeClient() share one keychain name. The suffix gives the second client its
    // own item, so that the two sessions do not mix.
    separate.keychainService += QStringLiteral(".other");
    other = std::make_unique<BackendClient>(separate);
    signIn(*other, QStringLiteral("ada@example.com"));
    ASSERT_EQ(backend->auth().activeSessionCount(), 2);

    auto events = client->auth().stateChanges();
    nextChange(*events);
    awaitTask(client->auth().signOut());
    EXPECT_EQ(nextChange(*events).event, AuthChangeEvent::SignedOut);
    EXPECT_EQ(expectBackendError(client->auth().session()).kind(), Kind::NotAuthenticated);
    EXPECT_EQ(backend->auth().activeSessionCount(), 1);
    // The other client must still be able to use its session after the first has signed out.
    EXPECT_TRUE(awaitTask(other->auth().user()).email.has_value());
    // TearDown signs out only the fixture's own client, so this one has to remove its keychain
    // item here.
    awaitTask(other->auth().signOut());
}

TEST_F(AuthTest, ASignOutThatCannotReachTheServiceKeepsTheSession) {
    signIn(*client);
    // The last field is the repeat count, and -1 keeps the fault in place, so a resent logout is
    // dropped as well.
    backend->addFault(
        {"POST", QStringLiteral("/auth/v1/logout"), localbackend::Fault::Kind::Drop, {}, 0, -1});
    EXPECT_EQ(expectBackendError(client->auth().signOut()).kind(), Kind::Transport);
    EXPECT_TRUE(client->auth().currentSession());
    // TearDown signs out the session that was kept. With the fault still in place that would fail
    // and leave the keychain item behind.
    backend->clearFaults();
}

TEST_F(AuthTest, TheSessionSurvivesARestartThroughTheKeychain) {
    const AuthSession session = signIn(*client);
    // Destroyed before the next client is made, so the keychain is the only place the session can
    // come from.
    client.reset();

    client = makeClient();
    auto events = client->auth().stateChanges();
    const AuthStateChange initial = nextChange(*events);
    EXPECT_EQ(initial.event, AuthChangeEvent::InitialSession);
    ASSERT_TRUE(initial.session);
    EXPECT_EQ(initial.session->user.id, session.user.id);
    EXPECT_EQ(initial.session->refreshToken, session.refreshToken);
    // Shows that the restored session still works for a call, beyond having the same fields as
    // before.
    EXPECT_EQ(awaitTask(client->auth().user()).id, session.user.id);

    // Signed out, the next start finds nothing.
    awaitTask(client->auth().signOut());
    client = makeClient();
    auto after = client->auth().stateChanges();
    EXPECT_FALSE(nextChange(*after).session);
}

TEST_F(AuthTest, GarbageFromTheSignInServiceIsAClearError) {
    OAuthOptions options;
    options.provider = QStringLiteral("google");
    struct Case {
        const char* name;
        localbackend::Fault fault;
        Kind kind;
    };
    // A 200 answer that cannot be read as tokens counts as Decoding, an error status counts as
    // Auth even with an empty body, and a lost connection counts as Transport.
    const QList<Case> cases{
        {"html",
         {"POST", "/auth/v1/token", localbackend::Fault::Kind::Respond,
          localbackend::Response::text(200, "<html>oops</html>", "text/html")},
         Kind::Decoding},
        {"tokens of the wrong type",
         {"POST", "/auth/v1/token", localbackend::Fault::Kind::Respond,
          localbackend::Response::json(200,
                                       QJsonObject{{"access_token", 5}, {"refresh_token", true}})},
         Kind::Decoding},
        {"500 without a body",
         {"POST", "/auth/v1/token", localbackend::Fault::Kind::Respond,
          localbackend::Response::text(500, "", "text/plain")},
         Kind::Auth},
        {"dropped", {"POST", "/auth/v1/token", localbackend::Fault::Kind::Drop}, Kind::Transport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        localbackend::Fault fault = c.fault;
        fault.times = -1;  // resent requests meet the same fault
        backend->addFault(fault);
        const BackendError error = expectBackendError(
            client->auth().signInWithOAuth(options, [this](QUrl url) { return browse(url); }));
        // Comparing names instead of enumerators makes a failed check readable.
        EXPECT_EQ(kindName(error.kind()), kindName(c.kind)) << error.description().toStdString();
        EXPECT_FALSE(error.description().isEmpty());
        // Cleared in each round, since a fault that repeats without end would otherwise also
        // answer the next case.
        backend->clearFaults();
        EXPECT_FALSE(client->auth().currentSession());
    }
}

TEST_F(AuthTest, SessionTokensNeverReachTheLog) {
    // The log is standard output: capture it over a sign-in, a refresh and a sign-out.
    std::fflush(stdout);
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    const int saved = dup(STDOUT_FILENO);
    // Redirecting the descriptor itself catches everything written to standard output, whichever
    // library writes it.
    dup2(capture.handle(), STDOUT_FILENO);
    const AuthSession session = signIn(*client);
    const AuthSession renewed = awaitTask(client->auth().refreshSession());
    awaitTask(client->auth().signOut());
    // Text still buffered must reach the file before the descriptor is switched back, or it would
    // go to the real output and escape the check.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // The duplicated descriptor shares its file position with the capture file, so after the
    // writes it stands at the end and must be rewound.
    capture.seek(0);
    const QByteArray logged = capture.readAll();
    // Proves that the capture worked; an empty log would pass every check below.
    EXPECT_TRUE(logged.contains("SIGNED_IN")) << logged.toStdString();
    for (const QString& secret : {session.accessToken, session.refreshToken, renewed.accessToken,
                                  renewed.refreshToken, *session.providerToken}) {
        EXPECT_FALSE(logged.contains(secret.toUtf8()));
    }
}

}  // namespace
}  // namespace tessarine::testing
