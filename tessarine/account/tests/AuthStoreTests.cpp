#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QUrlQuery>

#include "AccountFixture.h"
#include "LocalAuth.h"
#include "RestStore.h"
#include "account/AuthStore.h"
#include "foundation/NotificationHub.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"

namespace tessarine::testing {
namespace {

// Parameters, not lambda captures: a coroutine's captures die with its closure object.
QCoro::Task<> signInAndMark(AuthStore* store, bool* done) {
    // The flag is set once the sign-in has ended in whatever way, so a test can watch it without
    // awaiting the task. The store and the flag have to outlive the task.
    co_await store->signInWithGoogle();
    *done = true;
}

class AuthStoreTest : public AccountTest {
protected:
    // A store whose "browser" is the fixture's: it signs in on the stand-in's page and hands the
    // link it comes back with to the store, as the running instance would.
    std::unique_ptr<AuthStore> makeStore(BackendClient& target, bool completeInBrowser = true) {
        AuthStore::Options options;
        options.sessionResolutionSeconds = 10;
        options.openBrowser = [this, completeInBrowser](const QUrl& url) {
            // URLs are recorded even when nobody answers them, so a test can finish a sign-in
            // later by passing one to returnFromBrowser.
            opened.append(url);
            if (completeInBrowser)
                returnFromBrowser(url);
        };
        options.invalidateCalendarCache = [this] { ++calendarInvalidations; };
        auto made = std::make_unique<AuthStore>(target, options);
        // The caller owns the store; this plain pointer serves the browser's return and the tests,
        // so the owner has to stay alive until an open round trip has come back.
        store = made.get();
        return made;
    }

    // Takes the URL by value, because the coroutine goes on after the reference given to
    // openBrowser may have ended.
    QCoro::Task<> returnFromBrowser(QUrl url) {
        const QUrl link = co_await browse(url);
        if (store)
            store->handleOpenURL(link.toString(QUrl::FullyEncoded));
    }

    QList<QUrl> opened;
    AuthStore* store = nullptr;
    int calendarInvalidations = 0;
};

TEST_F(AuthStoreTest, SignInThroughTheBrowserEndsInTheStoreAndHandsOverTheProviderTokens) {
    auto owned = makeStore(*client);
    // A new store first looks for a stored session; waiting for that keeps its result from mixing
    // with the sign-in.
    ASSERT_TRUE(waitFor([&] { return !store->isLoading(); }));
    EXPECT_FALSE(store->isAuthenticated());

    awaitTask(store->signInWithGoogle());
    EXPECT_TRUE(store->isAuthenticated());
    EXPECT_TRUE(store->errorMessage().isEmpty());
    EXPECT_FALSE(store->isWaitingForCallback());

    ASSERT_EQ(opened.size(), 1);
    const QUrlQuery query(opened.first());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("scopes"), QUrl::FullyDecoded),
              u"https://www.googleapis.com/auth/calendar.readonly");
    // The scheme with its slashes has 8 characters, the host 18, "/auth/" 6 and
    // "calendar.readonly" 17, together 49.
    EXPECT_EQ(store->calendarScope().size(), 49);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
              backend->url().toString() + QStringLiteral("functions/v1/auth-return"));
    // Google gives a refresh token only for offline access, and to a user who has agreed before
    // only when consent is asked for again. The token row below needs one.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("access_type")), u"offline");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("prompt")), u"consent");

    // The token row, keyed by the upper-case user id, with all four members as strings.
    ASSERT_TRUE(waitFor([&] { return !backend->tables().rows("user_google_tokens").isEmpty(); }));
    const QJsonArray rows = backend->tables().rows(QStringLiteral("user_google_tokens"));
    ASSERT_EQ(rows.size(), 1) << "the event's write and the sign-in's write are one row";
    const QJsonObject row = rows.first().toObject();
    const QString userId = row.value(u"user_id").toString();
    // Equal to its own upper-case form, so it holds no lower-case letter; 36 characters are 32
    // hexadecimal digits and 4 hyphens.
    EXPECT_EQ(userId, userId.toUpper());
    EXPECT_EQ(userId.size(), 36);
    EXPECT_TRUE(row.value(u"provider_access_token").toString().startsWith(u"local-provider-"));
    EXPECT_TRUE(row.value(u"provider_refresh_token").isString());
    // UTC in whole seconds: "2025-06-01T09:00:00Z" matches, "2025-06-01T09:00:00.123Z" does not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"))
                    .match(row.value(u"updated_at").toString())
                    .hasMatch());
    EXPECT_EQ(eventCount(QStringLiteral("signin_completed")), 1u);
    EXPECT_EQ(eventCount(QStringLiteral("signin_failed")), 0u);
}

TEST_F(AuthStoreTest, ACallbackThatComesBackAtOnceIsNotLost) {
    AuthStore::Options options;
    // The browser answers before the open call has even returned, here with a refusal.
    options.openBrowser = [this](const QUrl&) {
        store->handleOpenURL(QStringLiteral(
            "tessarine://auth/callback?error=access_denied&error_description=The+user+said+no"));
    };
    AuthStore quick(*client, options);
    // Set before the sign-in starts, since the browser callback reads it during the open call.
    store = &quick;
    // If the early callback were dropped, the sign-in would go on waiting and this limit of 10
    // seconds would end the test.
    awaitTask(quick.signInWithGoogle(), 10000);
    EXPECT_FALSE(quick.isAuthenticated());
    EXPECT_FALSE(quick.errorMessage().isEmpty());
    EXPECT_EQ(eventCount(QStringLiteral("signin_failed")), 1u);
}

TEST_F(AuthStoreTest, ANewerSignInEndsTheOlderOneQuietlyAndCompletes) {
    auto owned = makeStore(*client, /*completeInBrowser=*/false);
    ASSERT_TRUE(waitFor([&] { return !store->isLoading(); }));
    bool firstDone = false;
    // The task is kept and not awaited, so that a second sign-in can start while this one is still
    // waiting for its link.
    auto first = signInAndMark(store, &firstDone);
    ASSERT_TRUE(waitFor([&] { return store->isWaitingForCallback(); }));
    EXPECT_FALSE(firstDone);

    bool secondDone = false;
    auto second = signInAndMark(store, &secondDone);
    ASSERT_TRUE(waitFor([&] { return firstDone; })) << "the older sign-in must not wait for ever";
    EXPECT_FALSE(secondDone);
    EXPECT_TRUE(store->errorMessage().isEmpty()) << "giving way is not a failure";
    EXPECT_EQ(eventCount(QStringLiteral("signin_failed")), 0u);

    ASSERT_EQ(opened.size(), 2);
    // Only the newer URL is answered; the older sign-in has already ended without a link.
    returnFromBrowser(opened.last());
    ASSERT_TRUE(waitFor([&] { return secondDone; }));
    EXPECT_TRUE(store->isAuthenticated());
}

TEST_F(AuthStoreTest, OnlyLinksOfExactlyTheApplicationsSchemeReachAWaitingSignIn) {
    auto owned = makeStore(*client, false);
    // Nothing waits: a callback changes nothing.
    store->handleOpenURL(QStringLiteral("tessarine://auth/callback?code=x"));
    EXPECT_FALSE(store->isWaitingForCallback());

    bool done = false;
    auto signIn = signInAndMark(store, &done);
    ASSERT_TRUE(waitFor([&] { return store->isWaitingForCallback(); }));
    // Two links differ from the scheme only in letter case, one has another scheme, one has none,
    // and one starts with the colon.
    for (const char* ignored : {"TESSARINE://auth/callback?code=x", "Tessarine://auth/callback",
                                "https://auth/callback", "auth/callback", ":tessarine"}) {
        store->handleOpenURL(QString::fromUtf8(ignored));
        EXPECT_TRUE(store->isWaitingForCallback()) << ignored;
    }
    // Ending a sign-in may take turns of the event loop, so the flag is read after 50 ms and not
    // right after the last link.
    spin(50);
    EXPECT_FALSE(done);
    returnFromBrowser(opened.first());
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_TRUE(store->isAuthenticated());
}

TEST_F(AuthStoreTest, AStoredSessionCountsOnlyWithThirtySecondsLeft) {
    struct Case {
        int lifetimeSeconds;
        bool authenticated;
    };
    // 40 rather than 31 seconds: a loaded machine may take a few seconds to get here.
    for (const Case c : {Case{29, false}, Case{40, true}}) {
        // Set before signing in, because the token issued then gets this lifetime. 29 seconds are
        // already below the limit of 30, while 40 leave 10 seconds to reach the check.
        backend->auth().setAccessTokenLifetime(c.lifetimeSeconds);
        auto first = makeClient();
        signIn(*first);
        // A later run: a new client reads the stored session; it does not renew it first.
        BackendOptions options = first->options();
        options.refreshMarginSeconds = 0;
        BackendClient later(options);
        // A new recorder for each case, installed before the store is made, so that only identify
        // calls from here on are counted.
        analytics = std::make_shared<RecordingAnalyticsClient>();
        setSharedAnalyticsClient(analytics);
        Analytics::setup();
        auto owned = makeStore(later);
        ASSERT_TRUE(waitFor([&] { return !store->isLoading(); }));
        EXPECT_EQ(store->isAuthenticated(), c.authenticated) << c.lifetimeSeconds;
        EXPECT_EQ(analytics->delivered(RecordingAnalyticsClient::Kind::Identify).size(),
                  c.authenticated ? 1u : 0u);
        awaitTask(first->auth().signOut());
    }
}

TEST_F(AuthStoreTest, SignOutClearsTheFlagWhenTheEventArrivesAndAFailedOneKeepsTheSession) {
    signIn(*client);
    auto owned = makeStore(*client);
    ASSERT_TRUE(waitFor([&] { return !store->isLoading(); }));
    ASSERT_TRUE(store->isAuthenticated());

    backend->addFault(
        {"POST", QStringLiteral("/auth/v1/logout"), localbackend::Fault::Kind::Drop, {}, 0, -1});
    awaitTask(store->signOut());
    EXPECT_TRUE(store->isAuthenticated());
    EXPECT_FALSE(store->errorMessage().isEmpty());
    EXPECT_EQ(calendarInvalidations, 0);
    // The second sign-out is meant to succeed, so the fault has to be gone by then.
    backend->clearFaults();

    int signedOutPosts = 0;
    QObject receiver;
    NotificationHub::instance().observe(Notifications::userDidSignOut, &receiver,
                                        [&](const QVariantMap&) { ++signedOutPosts; });
    awaitTask(store->signOut());
    EXPECT_TRUE(store->errorMessage().isEmpty());
    EXPECT_EQ(calendarInvalidations, 1);
    // The calendar cache is cleared by the time the task ends, but the flag and the notification
    // follow the sign-out event and may come later.
    ASSERT_TRUE(waitFor([&] { return !store->isAuthenticated(); }));
    ASSERT_TRUE(waitFor([&] { return signedOutPosts == 1; }));
}

TEST_F(AuthStoreTest, TheWatchdogEndsTheLoadingStateOnlyWhenNoEventCameInTime) {
    signIn(*client);
    CrashReporter::start({});
    // Counts timeout messages in the crash reporter's file; a file that cannot be opened counts as
    // none. The file keeps the messages of earlier cases, so each case compares with the count
    // taken before its store was made.
    const auto timeouts = [] {
        QFile file(CrashReporter::reportsFile());
        if (!file.open(QIODevice::ReadOnly))
            return qsizetype(0);
        return qsizetype(file.readAll().count("Auth session resolution timed out after "));
    };
    struct Case {
        double limitSeconds;
        qsizetype messages;
    };
    // No limit at all passes before the stored session is read; a second is plenty for it.
    for (const Case c : {Case{0, 1}, Case{1, 0}}) {
        AuthStore::Options options;
        options.sessionResolutionSeconds = c.limitSeconds;
        const qsizetype before = timeouts();
        AuthStore watched(*client, options);
        ASSERT_TRUE(waitFor([&] { return !watched.isLoading(); })) << c.limitSeconds;
        // The event that comes late still counts, and nothing more is sent past the limit.
        ASSERT_TRUE(waitFor([&] { return watched.isAuthenticated(); })) << c.limitSeconds;
        // Waits out the limit and 300 ms more, 1300 ms for the limit of one second. A watchdog
        // still running after the event would report within that time.
        spin(int(c.limitSeconds * 1000) + 300);
        EXPECT_FALSE(watched.isLoading());
        EXPECT_EQ(timeouts() - before, c.messages) << c.limitSeconds;
    }
    CrashReporter::close();
}

TEST_F(AuthStoreTest, TheArchiveServerProcessNeverResolvesASession) {
    signIn(*client);
    AuthStore::Options options;
    options.archiveServerMode = true;
    AuthStore serving(*client, options);
    // A session is stored, so an ordinary store would resolve it within this time; here the
    // loading state has to stay as it was.
    spin(200);
    EXPECT_TRUE(serving.isLoading());
    EXPECT_FALSE(serving.isAuthenticated());
}

}  // namespace
}  // namespace tessarine::testing
