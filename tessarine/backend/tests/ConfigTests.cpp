/*
 * Checks how the backend's address and key are validated and combined, that racing threads get one
 * shared client, and that an unconfigured client fails its calls promptly. The parsing tests hand
 * build and environment values to the detail functions as arguments, so the outcome does not
 * depend on the machine's own environment. No local backend runs here; from the fixture header
 * only expectBackendError is used.
 */
#include <QtConcurrent>

#include "BackendFixture.h"
#include "TestSupport.h"
#include "backend/SupabaseConfig.h"

namespace tessarine::testing {
namespace {

namespace detail = SupabaseConfig::detail;

TEST(SupabaseConfigTest, BaseAddresses) {
    struct Case {
        const char* text;
        const char* expected;  // "" when refused
    };
    // Accepted addresses are trimmed and end in a slash, so "/base" becomes "/base/". Plain http
    // passes only for loopback hosts, and a missing scheme or host, or a query, is refused. A
    // refused address comes back as an empty URL, which prints as "".
    const Case cases[] = {
        {"https://abc.example.co", "https://abc.example.co/"},
        {"https://abc.example.co/", "https://abc.example.co/"},
        {"  https://abc.example.co/base  ", "https://abc.example.co/base/"},
        {"http://127.0.0.1:5400", "http://127.0.0.1:5400/"},
        {"http://localhost:5400/", "http://localhost:5400/"},
        {"http://[::1]:5400/", "http://[::1]:5400/"},
        {"http://abc.example.co/", ""},  // tokens would travel in the clear
        {"ftp://abc.example.co/", ""},
        {"abc.example.co", ""},
        {"https://", ""},
        {"https://abc.example.co/?x=1", ""},
        {"not a url at all", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detail::parseBaseURL(QString::fromUtf8(c.text)).toString(),
                  QString::fromUtf8(c.expected));
    }
}

TEST(SupabaseConfigTest, AuthReturnAddressHasExactlyOneSlash) {
    const QUrl with =
        detail::authReturnURL(detail::parseBaseURL(QStringLiteral("https://abc.example.co/")));
    const QUrl without =
        detail::authReturnURL(detail::parseBaseURL(QStringLiteral("https://abc.example.co")));
    // Both spellings must normalise to one base, or appending the function's path would give a
    // doubled or a missing slash.
    EXPECT_EQ(with, without);
    EXPECT_EQ(with.toString(), u"https://abc.example.co/functions/v1/auth-return");
}

TEST(SupabaseConfigTest, TheEnvironmentOverridesTheBuildSettings) {
    // The arguments are the built address and key, then the environment's address and key. Empty
    // environment values leave the built ones in force.
    const auto built = detail::resolveOptions(QStringLiteral("https://built.example.co"),
                                              QStringLiteral("built-key"), {}, {});
    EXPECT_EQ(built.url.host(), u"built.example.co");
    EXPECT_EQ(built.anonKey, u"built-key");
    const auto overridden = detail::resolveOptions(
        QStringLiteral("https://built.example.co"), QStringLiteral("built-key"),
        QStringLiteral("http://127.0.0.1:9"), QStringLiteral("env-key"));
    EXPECT_EQ(overridden.url.toString(), u"http://127.0.0.1:9/");
    EXPECT_EQ(overridden.anonKey, u"env-key");
    // Half a configuration is none.
    EXPECT_TRUE(detail::resolveOptions(QStringLiteral("https://built.example.co"), {}, {}, {})
                    .url.isEmpty());
    // A key without an address is dropped too, so callers see either both values or neither.
    EXPECT_TRUE(detail::resolveOptions({}, QStringLiteral("key"), {}, {}).anonKey.isEmpty());
}

TEST(SupabaseConfigTest, RacingFirstUsesYieldOneClient) {
    auto first = QtConcurrent::run([] { return &SupabaseConfig::client(); });
    auto second = QtConcurrent::run([] { return &SupabaseConfig::client(); });
    // The main thread makes its own call before it blocks in result(), so all three calls can
    // overlap.
    BackendClient* mine = &SupabaseConfig::client();
    EXPECT_EQ(first.result(), mine);
    EXPECT_EQ(second.result(), mine);
    // Whichever thread came first, the client must belong to the application's thread, because Qt
    // delivers a QObject's queued events and timers in the thread it belongs to.
    EXPECT_EQ(mine->thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(mine->auth().thread(), QCoreApplication::instance()->thread());
}

TEST(SupabaseConfigTest, WithoutABackendEveryCallFailsAtOnce) {
    BackendClient unconfigured(BackendOptions{});
    EXPECT_FALSE(unconfigured.isConfigured());
    // Generic because the calls return tasks of different result types. The limit of 1000 ms, in
    // place of the default 20000, makes a call that waits for a network timeout fail the test.
    const auto kindOf = [](auto&& task) {
        return expectBackendError(std::move(task), 1000).kind();
    };
    EXPECT_EQ(kindOf(unconfigured.from(QStringLiteral("meetings")).select().execute()),
              BackendErrorKind::NotConfigured);
    EXPECT_EQ(kindOf(unconfigured.invoke(QStringLiteral("meeting-summary"))),
              BackendErrorKind::NotConfigured);
    EXPECT_EQ(kindOf(unconfigured.invokeStreamed(QStringLiteral("chat-message"), QJsonObject{})),
              BackendErrorKind::NotConfigured);
    EXPECT_EQ(kindOf(unconfigured.auth().session()), BackendErrorKind::NotConfigured);
    EXPECT_EQ(kindOf(unconfigured.auth().signOut()), BackendErrorKind::NotConfigured);
    EXPECT_EQ(kindOf(unconfigured.auth().refreshSession()), BackendErrorKind::NotConfigured);
    // This link carries a code but no sign-in is pending, which gives Auth on a configured client.
    // NotConfigured shows that the missing configuration takes precedence.
    EXPECT_EQ(kindOf(unconfigured.auth().sessionFromCallback(
                  QUrl(QStringLiteral("tessarine://auth/callback?code=x")))),
              BackendErrorKind::NotConfigured);
    const BackendError error = BackendError::notConfigured();
    EXPECT_TRUE(error.description().contains(u"backend is not configured"));
    // Listeners still learn at once that nobody is signed in.
    auto events = unconfigured.auth().stateChanges();
    // The stream must deliver its opening change even without a backend, or a listener waiting for
    // the first state would hang.
    const auto initial = awaitTask(events->next(), 1000);
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->event, AuthChangeEvent::InitialSession);
    EXPECT_FALSE(initial->session);
}

}  // namespace
}  // namespace tessarine::testing
