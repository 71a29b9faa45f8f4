/*
 * Runs HttpAnalyticsClient against a loopback HTTP server and checks the batches that arrive. A
 * test sets up a client, captures events, then flushes and waits in turn until the server has seen
 * enough requests. The server answers on the test's own thread, so a test that blocks this thread
 * also stops the server. Requests are counted from the start of the test across all its clients,
 * which is why later clients wait for higher counts. Identity, install state and unsent events are
 * stored on disk, and several tests start a second client to see what it picks up.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "platform/Analytics.h"
#include "platform/HttpAnalyticsClient.h"

using namespace tessarine;

namespace {

class AnalyticsHttpClient : public ::testing::Test {
protected:
    // Neither 1000 queued events nor the ten-minute interval is reached in a test, so the tests
    // decide when a batch leaves and what is in it. The host ends in a slash on purpose: the path
    // must still come out as /batch/, without a double slash.
    AnalyticsConfiguration configuration() const {
        AnalyticsConfiguration c;
        c.projectKey = QStringLiteral("phc_testkey");
        c.host = server.address() + u'/';
        c.flushAt = 1000;  // only explicit flushes, unless a test says otherwise
        c.flushIntervalMs = 600000;
        return c;
    }

    // Flushes until the server has seen `count` requests: a flush that meets a batch still on
    // its way does nothing, so it is repeated.
    bool flushUntil(HttpAnalyticsClient& client, size_t count) {
        // The wait is cut into rounds of 50 ms so that a flush that did nothing is soon followed
        // by another. After ten seconds the loop gives up and the result is false, which the
        // callers assert on.
        QDeadlineTimer deadline(10000);
        while (server.requests().size() < count && !deadline.hasExpired()) {
            client.flush();
            server.waitForRequests(count, 50);
        }
        return server.requests().size() >= count;
    }

    // A missing or mistyped batch value gives an empty array, not an error, so callers check the
    // size or the names.
    static QJsonArray batch(const LoopbackHttpServer::Request& request) {
        return request.json().value("batch").toArray();
    }
    static QStringList eventNames(const LoopbackHttpServer::Request& request) {
        QStringList names;
        for (const QJsonValue& e : batch(request))
            names << e.toObject().value("event").toString();
        return names;
    }

    // Clients are locals of the test bodies, so they are destroyed before these members and can
    // still reach the server and the data directory while they shut down.
    tessarine::testing::TempDataRoot root;
    LoopbackHttpServer server;
};

}  // namespace

TEST_F(AnalyticsHttpClient, PostsEventsAsOneBatchWithKeyIdentityAndProperties) {
    HttpAnalyticsClient client;
    client.setup(configuration());
    client.registerSuperProperties({{"platform", "linux"}, {"processing_mode", "cloud"}});
    // The event sets processing_mode as well as the super properties do; the event's own value
    // must win, while platform is still merged in.
    client.capture("meeting_viewed", QVariantMap{{"count", 2}, {"processing_mode", "override"}});
    client.screen("Main", QVariantMap{{"tab", "home"}});
    ASSERT_TRUE(flushUntil(client, 1));

    const auto& request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/batch/");
    EXPECT_TRUE(request.headers.value("content-type").startsWith("application/json"));
    EXPECT_EQ(request.json().value("api_key").toString(), "phc_testkey");
    const QJsonArray events = batch(request);
    ASSERT_EQ(events.size(), 2);

    const QJsonObject viewed = events[0].toObject();
    EXPECT_EQ(viewed.value("event").toString(), "meeting_viewed");
    EXPECT_FALSE(viewed.value("distinct_id").toString().isEmpty());
    EXPECT_EQ(viewed.value("distinct_id").toString(), client.distinctId());
    EXPECT_TRUE(json::parseIso8601(viewed.value("timestamp").toString()).has_value());
    EXPECT_TRUE(json::parseUuid(viewed.value("uuid").toString()).has_value());
    const QJsonObject properties = viewed.value("properties").toObject();
    EXPECT_EQ(properties.value("platform").toString(), "linux");
    EXPECT_EQ(properties.value("count").toInt(), 2);
    EXPECT_EQ(properties.value("processing_mode").toString(), "override");
    EXPECT_EQ(properties.value("$os").toString(), "Linux");

    const QJsonObject screen = events[1].toObject();
    EXPECT_EQ(screen.value("event").toString(), "$screen");
    EXPECT_EQ(screen.value("properties").toObject().value("$screen_name").toString(), "Main");
    EXPECT_EQ(screen.value("properties").toObject().value("tab").toString(), "home");
}

TEST_F(AnalyticsHttpClient, IdentifyAndResetChangeTheDistinctIdAndPersistIt) {
    QString afterReset;
    {
        HttpAnalyticsClient client;
        client.setup(configuration());
        const QString anonymous = client.distinctId();
        client.capture("before", std::nullopt);
        client.identify("user-1", QVariantMap{{"email", "ada@example.com"}});
        client.capture("after", std::nullopt);
        client.reset();
        client.capture("signed_out", std::nullopt);
        afterReset = client.distinctId();
        ASSERT_TRUE(flushUntil(client, 1));

        // All four events go out in one batch after the reset, yet each carries the id that was
        // current when it was captured. An id filled in at sending time would put afterReset on
        // all of them.
        const QJsonArray events = batch(server.requests()[0]);
        ASSERT_EQ(events.size(), 4);
        EXPECT_EQ(events[0].toObject().value("distinct_id").toString(), anonymous);
        const QJsonObject identify = events[1].toObject();
        EXPECT_EQ(identify.value("event").toString(), "$identify");
        EXPECT_EQ(identify.value("distinct_id").toString(), "user-1");
        const QJsonObject props = identify.value("properties").toObject();
        // The $identify event carries both ids, the new one as distinct_id and the old one here,
        // which links the anonymous events to the user.
        EXPECT_EQ(props.value("$anon_distinct_id").toString(), anonymous);
        EXPECT_EQ(props.value("$set").toObject().value("email").toString(), "ada@example.com");
        EXPECT_EQ(events[2].toObject().value("distinct_id").toString(), "user-1");
        // A reset makes a fresh anonymous id and does not go back to the one used before identify.
        EXPECT_NE(afterReset, anonymous);
        EXPECT_NE(afterReset, "user-1");
        EXPECT_EQ(events[3].toObject().value("distinct_id").toString(), afterReset);
    }
    HttpAnalyticsClient next;
    next.setup(configuration());
    EXPECT_EQ(next.distinctId(), afterReset);
}

TEST_F(AnalyticsHttpClient, SendsNothingWithoutKeyAndIgnoresCallsBeforeSetup) {
    HttpAnalyticsClient keyless;
    AnalyticsConfiguration noKey = configuration();
    noKey.projectKey.clear();
    keyless.setup(noKey);
    keyless.capture("from_keyless", std::nullopt);
    keyless.flush();

    HttpAnalyticsClient client;
    client.capture("too_early", std::nullopt);
    client.registerSuperProperties({{"early", true}});
    client.identify("early-user", std::nullopt);
    client.setup(configuration());
    client.capture("on_time", std::nullopt);
    ASSERT_TRUE(flushUntil(client, 1));
    // Gives a stray request from the keyless client time to arrive; without the wait, the count of
    // one could pass too early.
    tessarine::testing::spin(200);

    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(eventNames(server.requests()[0]), QStringList{"on_time"});
    const QJsonObject event = batch(server.requests()[0])[0].toObject();
    EXPECT_FALSE(event.value("properties").toObject().contains("early"));
    EXPECT_NE(event.value("distinct_id").toString(), "early-user");
}

TEST_F(AnalyticsHttpClient, RetriesServerErrorsAndDropsRefusedBatches) {
    // One status per request, in order, with -1 for a dropped connection. The event "kept" uses up
    // 500, -1 and 200, and "refused" gets the 400.
    server.scriptStatuses({500, -1, 200, 400});
    HttpAnalyticsClient client;
    client.setup(configuration());
    client.capture("kept", std::nullopt);
    ASSERT_TRUE(flushUntil(client, 3));
    EXPECT_EQ(batch(server.requests()[0]), batch(server.requests()[1]))
        << "the same events, uuids included, go out again after a 500";
    EXPECT_EQ(batch(server.requests()[1]), batch(server.requests()[2]))
        << "and again after a dropped connection";

    client.capture("refused", std::nullopt);
    ASSERT_TRUE(flushUntil(client, 4));
    client.capture("next", std::nullopt);
    ASSERT_TRUE(flushUntil(client, 5));
    EXPECT_EQ(eventNames(server.requests()[3]), QStringList{"refused"});
    // The batch holds "next" alone, so the one answered with 400 was dropped. Had it been queued
    // again, "refused" would be here too.
    EXPECT_EQ(eventNames(server.requests()[4]), QStringList{"next"});
}

TEST_F(AnalyticsHttpClient, QueueIsBoundedAndBatchesAreCut) {
    AnalyticsConfiguration bounded = configuration();
    bounded.maxQueueSize = 5;
    HttpAnalyticsClient client;
    client.setup(bounded);
    // Eight events into a queue of five push out e0, e1 and e2.
    for (int i = 0; i < 8; ++i)
        client.capture(QStringLiteral("e%1").arg(i), std::nullopt);
    ASSERT_TRUE(flushUntil(client, 1));
    EXPECT_EQ(eventNames(server.requests()[0]), (QStringList{"e3", "e4", "e5", "e6", "e7"}))
        << "the oldest give way";

    // Reaching flushAt sends by itself, in batches of at most maxBatchSize.
    AnalyticsConfiguration automatic = configuration();
    automatic.flushAt = 3;
    automatic.maxBatchSize = 2;
    HttpAnalyticsClient second;
    second.setup(automatic);
    for (int i = 0; i < 3; ++i)
        second.capture(QStringLiteral("a%1").arg(i), std::nullopt);
    // No flush is called here: the third capture reaches flushAt and starts the sending. The first
    // client's batch was request 1, so a0 and a1 arrive as request 2, at index 1.
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_EQ(eventNames(server.requests()[1]), (QStringList{"a0", "a1"}));
    // Holds whether a2 is already on its way or still waits in the queue for a flush.
    ASSERT_TRUE(flushUntil(second, 3));
    EXPECT_EQ(eventNames(server.requests()[2]), QStringList{"a2"});
}

TEST_F(AnalyticsHttpClient, LifecycleEventsAndDeliveryOfWhatIsLeftAtTheEnd) {
    AnalyticsConfiguration lifecycle = configuration();
    lifecycle.captureApplicationLifecycleEvents = true;
    auto first = std::make_unique<HttpAnalyticsClient>();
    first->setup(lifecycle);
    ASSERT_TRUE(flushUntil(*first, 1));
    EXPECT_EQ(eventNames(server.requests()[0]),
              (QStringList{"Application Installed", "Application Opened"}));
    first->capture("last_words", std::nullopt);
    // The destructor sends what is still queued and waits for it; it runs on a thread of its
    // own here so that this thread's server can answer meanwhile.
    std::atomic<bool> destroyed{false};
    std::thread ending([&] {
        first.reset();
        destroyed = true;
    });
    const bool arrived = server.waitForRequests(2);
    // The request's arrival is not the end of it: the destructor also waits for the answer, which
    // needs this thread. Joining at once would block the server and hold the destructor up.
    while (!destroyed)
        tessarine::testing::spin(10);
    ending.join();
    // Asserted only after the join, because a failing ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the process.
    ASSERT_TRUE(arrived);
    EXPECT_EQ(eventNames(server.requests()[1]), QStringList{"last_words"});

    // A launch that changes no stored value leaves the file alone: every write replaces it
    // with a new one, so its inode tells.
    const QByteArray stored = QFile::encodeName(Paths::configDir() + "/analytics.json");
    struct stat before {};
    ASSERT_EQ(::stat(stored.constData(), &before), 0);
    HttpAnalyticsClient again;
    again.setup(lifecycle);
    ASSERT_TRUE(flushUntil(again, 3));
    // The install was recorded by the first client, so a later start reports only the opening.
    EXPECT_EQ(eventNames(server.requests()[2]), QStringList{"Application Opened"});
    struct stat after {};
    ASSERT_EQ(::stat(stored.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(AnalyticsHttpClient, FacadeEventsReachTheServiceWithTheCommonProperties) {
    qputenv("TESSARINE_ANALYTICS_KEY", "phc_facade");
    qputenv("TESSARINE_ANALYTICS_HOST", server.address().toUtf8());
    UserDefaults::standard().set(QStringLiteral("LocalAI.processingMode"), "privateOffline");
    auto client = std::make_shared<HttpAnalyticsClient>();
    setSharedAnalyticsClient(client);
    // Clears the facade's configured state, so that the setup below runs with the environment and
    // client put in place above.
    Analytics::testing::resetConfigured();

    Analytics::setup();
    Analytics::capture(Analytics::Event::appOpened);
    // The result is kept and asserted after the cleanup. The shared client, the setting and the
    // environment belong to the whole process, and an early return would leave them to later
    // tests.
    const bool arrived = flushUntil(*client, 1);

    setSharedAnalyticsClient(nullptr);
    Analytics::testing::resetConfigured();
    UserDefaults::standard().remove(QStringLiteral("LocalAI.processingMode"));
    qunsetenv("TESSARINE_ANALYTICS_KEY");
    qunsetenv("TESSARINE_ANALYTICS_HOST");
    ASSERT_TRUE(arrived);

    const auto& request = server.requests()[0];
    EXPECT_EQ(request.json().value("api_key").toString(), "phc_facade");
    EXPECT_EQ(eventNames(request),
              (QStringList{"Application Installed", "Application Opened", "app_opened"}));
    const QJsonObject properties = batch(request)[2].toObject().value("properties").toObject();
    EXPECT_EQ(properties.value("platform").toString(), "linux");
    EXPECT_EQ(properties.value("processing_mode").toString(), "privateOffline");
    EXPECT_EQ(properties.value("byok_provider").toString(), "anthropic");
    EXPECT_EQ(properties.value("transcription_engine").toString(), "system");
}

TEST_F(AnalyticsHttpClient, EventsLeftAtShutdownAreSentAfterTheNextStartBoundedLikeTheQueue) {
    AnalyticsConfiguration small = configuration();
    small.maxQueueSize = 3;
    {
        HttpAnalyticsClient client;
        client.setup(small);
        // The service does not answer within the shutdown's time (it runs on this blocked
        // thread): the batch on its way is kept too.
        for (const char* name : {"one", "two", "three", "four"})
            client.capture(name, std::nullopt);
        client.shutdown(300);
    }
    const QString file = HttpAnalyticsClient::queueFile();
    ASSERT_TRUE(QFile::exists(file));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    HttpAnalyticsClient next;
    next.setup(small);
    EXPECT_FALSE(QFile::exists(file)) << "read once, then gone";
    next.capture("five", std::nullopt);
    // Finds the batch by its content, not its index, since the first client's attempt may still
    // reach the server once this thread runs again. The empty list means it has not arrived yet.
    const auto sentFive = [&] {
        for (const auto& request : server.requests())
            if (eventNames(request).contains("five"))
                return eventNames(request);
        return QStringList();
    };
    QDeadlineTimer deadline(10000);
    // flushUntil does not fit here because the number of requests is not known beforehand, so each
    // round waits for one more than has been seen.
    while (sentFive().isEmpty() && !deadline.hasExpired()) {
        next.flush();
        server.waitForRequests(server.requests().size() + 1, 50);
    }
    // The oldest gave way to the bound; this run's event follows the kept ones.
    EXPECT_EQ(sentFive(), (QStringList{"three", "four", "five"}));
}
