/*
 * Checks the update check from the parsing of a build number up to the updater's window. The first
 * tests cover the rules for one number, one feed and one comparison, then fetching over HTTP from
 * servers on this computer, where every failure ends in an empty result. AppUpdateStatus is tested
 * with a clock and a running build that the fixture can change, which makes its waiting time
 * testable without waiting. The updater tests join a controller, its delegate and a status, and
 * follow a request from the notification to the window and back to the status flag.
 */
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include "LoopbackHttpServer.h"
#include "QmlView.h"
#include "TestSupport.h"

#include "design/BrandFonts.h"
#include "design/Icons.h"
#include "foundation/NotificationHub.h"
#include "settings/AppUpdateStatus.h"
#include "settings/FeedUpdater.h"
#include "settings/UpdateFeed.h"

#include "AppcastFeed.h"
#include "LocalBackend.h"

namespace tessarine {
namespace {

using testing::awaitTask;
using testing::spin;

// Answers every request with one raw HTTP response (headers and all), or with a header and a
// body that never ends; counts the requests.
class RawFeedServer : public QObject {
public:
    // Listens on a free port picked by the system, which url() reads back, so several servers can
    // run side by side in one test.
    explicit RawFeedServer(QByteArray response, bool endless = false)
        : response_(std::move(response)) {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this, endless] {
            // One newConnection signal may stand for several waiting connections, hence the loop.
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s, endless] {
                    // The blank line ends a request's header. Data without it is neither answered
                    // nor counted.
                    if (!s->readAll().contains("\r\n\r\n"))
                        return;
                    ++requests;
                    s->write(response_);
                    // The socket closes only after the response has been written out, so the
                    // client still gets all of it.
                    if (!endless)
                        return s->disconnectFromHost();
                    // A child of the socket, so the stream ends when the client drops the
                    // connection.
                    auto* drip = new QTimer(s);
                    connect(drip, &QTimer::timeout, s, [s] {
                        // Adds 256 KiB only while less than 1 MiB is unsent. A client that stops
                        // reading therefore cannot make the buffer grow without end.
                        if (s->bytesToWrite() < (1 << 20))
                            s->write(QByteArray(256 * 1024, 'x'));
                    });
                    drip->start(1);
                });
            }
        });
    }
    // The announced length is the body's size in bytes, so a client can know of an oversized feed
    // before reading it.
    static QByteArray ok(const QByteArray& body, const QByteArray& type = "application/xml") {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
               "\r\nContent-Length: " + QByteArray::number(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }
    QUrl url() const {
        return QUrl(u"http://127.0.0.1:%1/appcast.xml"_qs.arg(server_.serverPort()));
    }
    int requests = 0;

private:
    QTcpServer server_;
    QByteArray response_;
};

// Declares the sparkle prefix around the given items; without the declaration their prefixed names
// would not be valid in namespace-aware XML.
QByteArray appcast(const QByteArray& items) {
    return R"(<?xml version="1.0"?>
<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle" version="2.0"><channel>)" +
           items + "</channel></rss>";
}

// Runs the fetch to its end, so the tests can compare its result like that of a plain call.
std::optional<qint64> fetch(const QUrl& url) {
    return awaitTask(UpdateFeed::fetchLatestFeedVersion(url));
}

TEST(UpdateFeed, TheIntegerRule) {
    // One optional sign and then ASCII digits, nothing else: "+058" is 58, but a space, a dot, a
    // second sign or a digit of another script refuses the whole text. The limits of qint64 are
    // still accepted, and one more than the largest is not.
    const std::vector<std::pair<QString, std::optional<qint64>>> cases = {
        {u"58"_qs, 58},
        {u"+058"_qs, 58},
        {u"058"_qs, 58},
        {u"-5"_qs, -5},
        {u"0"_qs, 0},
        {u"1.2.3"_qs, {}},
        {u"1.0"_qs, {}},
        {u" 58\n"_qs, {}},
        {u" 57"_qs, {}},
        {u"5 8"_qs, {}},
        {u""_qs, {}},
        {u"+"_qs, {}},
        {u"-"_qs, {}},
        {u"+-5"_qs, {}},
        {u"58a"_qs, {}},
        {u"٥٨"_qs, {}},
        {u"9223372036854775807"_qs, std::numeric_limits<qint64>::max()},
        {u"-9223372036854775808"_qs, std::numeric_limits<qint64>::min()},
        {u"9223372036854775808"_qs, {}},  // 20 digits and one past the range
        {u"12345678901234567890"_qs, {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(UpdateFeed::parseBuildNumber(text), expected) << text.toStdString();
}

TEST(UpdateFeed, TheOutcomeOfOneCheck) {
    struct Case {
        std::optional<qint64> feed, running;
        VersionOutcome outcome;
    };
    // An unread feed is Unavailable whatever is running. With a feed but no running number the
    // answer is UpToDate, as there is nothing to compare. Otherwise only a strictly higher feed
    // counts, by signed value: -1 is newer than -5.
    const Case cases[] = {
        {{}, 57, VersionOutcome::Unavailable},     {{}, {}, VersionOutcome::Unavailable},
        {57, {}, VersionOutcome::UpToDate},        {57, 57, VersionOutcome::UpToDate},
        {57, 60, VersionOutcome::UpToDate},        {58, 57, VersionOutcome::UpdateAvailable},
        {-1, -5, VersionOutcome::UpdateAvailable},
    };
    for (const Case& c : cases)
        EXPECT_EQ(versionOutcome(c.feed, c.running), c.outcome);
}

TEST(UpdateFeed, HighestVersionOfAnAppcast) {
    // The highest number wins wherever it stands: an enclosure with 57 and an element with 60 give
    // 60. Texts that are not integers are passed over. Element text is trimmed before the integer
    // rule applies, so " 58" with a line break counts. In the last case each entity repeats the
    // one before ten times, so the title would grow to ten million characters; reading ends there,
    // and 7 is the result because 8 is never reached.
    const std::vector<std::pair<QByteArray, std::optional<qint64>>> cases = {
        {appcast(
             R"(<item><enclosure url="a" sparkle:version="41"/></item><item><enclosure sparkle:version="57"/></item>
                    <item><enclosure sparkle:version="49"/></item>)"),
         57},
        {appcast(
             R"(<item><enclosure sparkle:version="57"/></item><item><sparkle:version>60</sparkle:version></item>)"),
         60},
        {appcast("<item><version>\n   61  \n</version></item>"), 61},
        {appcast("<item><sparkle:version> 58\n</sparkle:version></item>"), 58},
        {appcast(R"(<item><enclosure sparkle:version="1.2.3"/><version>2.0</version></item>)"),
         std::nullopt},
        {appcast("<item><version>+58</version><version>058</version></item>"), 58},
        {appcast(R"(<item><enclosure/><enclosure version="90"/><enclosure other="91"/></item>)"),
         std::nullopt},
        // An attribute on anything but an enclosure, and an element under another prefix, count for
        // nothing.
        {appcast(R"(<item sparkle:version="92"><x:version>93</x:version></item>)"), std::nullopt},
        // A version element with a child adds nothing of its own; one nested inside still counts.
        {appcast("<item><version>70<b>71</b>72</version></item>"), std::nullopt},
        {appcast("<item><version>70<version>65</version>99</version></item>"), 65},
        {appcast("<item><version>5 "
                 "8</version><version>12345678901234567890</version><version>-5</version></item>"),
         -5},
        // Versions before the first XML error count.
        {appcast("<item><version>44</version></item><item><version>45</item></version><version>99</"
                 "version>"),
         44},
        {"<html><body><h1>502 Bad Gateway</h1></body></html>", std::nullopt},
        {QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), std::nullopt},
        {"", std::nullopt},
        {R"(<?xml version="1.0"?><!DOCTYPE lol [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
            <!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
            <!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">]>
            <rss><version>7</version><title>&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;</title><version>8</version></rss>)",
         7},
    };
    // Only the start of the feed is printed on a failure, to keep the message short.
    for (const auto& [feed, expected] : cases)
        EXPECT_EQ(UpdateFeed::highestVersion(feed), expected) << feed.left(160).toStdString();
}

TEST(UpdateFeed, FetchesOverHttpAndFailsSilently) {
    RawFeedServer good(
        RawFeedServer::ok(appcast(R"(<item><enclosure sparkle:version="57"/></item>)")));
    EXPECT_EQ(fetch(good.url()), 57);

    LoopbackHttpServer statuses;
    // The second reply carries a valid feed with 90 under status 500, which shows that the status
    // alone is enough to refuse it.
    statuses.scriptReplies(
        {{404, "<html>not found</html>"}, {500, appcast("<version>90</version>")}});
    const QUrl scripted(statuses.address() + u"/appcast.xml"_qs);
    EXPECT_EQ(fetch(scripted), std::nullopt);
    EXPECT_EQ(fetch(scripted), std::nullopt);

    // The status is 200 here, so the page is refused for holding no version, as a sign-in page on
    // a guest network would be.
    RawFeedServer html(
        RawFeedServer::ok("<!doctype html><html><p>Sign in<br></html>", "text/html"));
    EXPECT_EQ(fetch(html.url()), std::nullopt);

    // Past the size cap, announced or not.
    RawFeedServer big(RawFeedServer::ok(
        appcast("<version>3</version>" + QByteArray(UpdateFeed::maxFeedBytes, ' '))));
    // The padding alone fills the cap and the markup goes past it. Version 3 stands at the very
    // start, so an empty result shows that an oversized feed is dropped as a whole, not read up to
    // the limit.
    EXPECT_EQ(fetch(big.url()), std::nullopt);
    // No length is announced, so the cap has to be applied to the bytes as they arrive; otherwise
    // this fetch would run until the timeout.
    RawFeedServer endless(
        "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n\r\n<rss><version>3</version>", true);
    EXPECT_EQ(fetch(endless.url()), std::nullopt);

    // A redirect to a file on this computer is not followed; neither is one to another scheme.
    QTemporaryDir dir;
    // A readable feed with 77, so that following the redirect would show as 77 and not as just
    // another failure.
    QFile local(dir.filePath(u"appcast.xml"_qs));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write(appcast("<version>77</version>"));
    local.close();
    RawFeedServer toFile(
        "HTTP/1.1 302 Found\r\nLocation: " + QUrl::fromLocalFile(local.fileName()).toEncoded() +
        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(fetch(toFile.url()), std::nullopt);
    // An http feed may move within http (the local stand-in); the moved feed is read.
    RawFeedServer moved("HTTP/1.1 301 Moved\r\nLocation: " + good.url().toEncoded() +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The second server's address leads to the first one, so the result is the first one's 57.
    EXPECT_EQ(fetch(moved.url()), 57);

    // An empty address, a relative one and a port where no server is expected: each ends in an
    // empty result.
    EXPECT_EQ(fetch(QUrl()), std::nullopt);
    EXPECT_EQ(fetch(QUrl(u"appcast.xml"_qs)), std::nullopt);
    EXPECT_EQ(fetch(QUrl(u"http://127.0.0.1:1/appcast.xml"_qs)), std::nullopt);
}

TEST(UpdateFeed, AServerThatNeverAnswersEndsInTenSeconds) {
    LoopbackHttpServer silent;
    silent.scriptStatuses({-2});
    QElapsedTimer waited;
    waited.start();
    EXPECT_EQ(fetch(QUrl(silent.address() + u"/appcast.xml"_qs)), std::nullopt);
    // The lower bound shows that the fetch really waited and did not fail at once, with a tenth
    // allowed for an early timer. The upper bound of one and a half times the timeout leaves room
    // for a slow machine.
    EXPECT_GE(waited.elapsed(), UpdateFeed::timeoutMs * 9 / 10);
    EXPECT_LT(waited.elapsed(), UpdateFeed::timeoutMs * 3 / 2);
}

TEST(UpdateFeed, BuildNumbersAreReadUntrimmed) {
    // Stricter than the text of a feed element: " 57" is refused here, because nothing is trimmed.
    // A missing text gives no number, just as an unreadable one does.
    const std::vector<std::pair<std::optional<QString>, std::optional<qint64>>> cases = {
        {u"57"_qs, 57}, {u""_qs, {}}, {u"1.0"_qs, {}}, {u" 57"_qs, {}}, {std::nullopt, {}}};
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(UpdateFeed::buildNumberOf(text), expected);
}

// A local run's update check reads the stand-in's feed and finds the running build current.
TEST(UpdateFeed, TheLocalStandInAnnouncesTheRunningBuild) {
    localbackend::LocalBackend backend;
    // Attached to the backend before it starts to listen, so the feed is in place for the first
    // request.
    localbackend::AppcastFeed feed(backend);
    ASSERT_TRUE(backend.listen());
    const auto running = UpdateFeed::currentBuildNumber();
    // Without this an unreadable running build and a failed fetch would both be empty, and the
    // comparison below would pass with nothing checked.
    ASSERT_TRUE(running.has_value());
    const auto announced =
        fetch(backend.url().resolved(QUrl(QString::fromUtf16(localbackend::AppcastFeed::path))));
    EXPECT_EQ(announced, running);
    EXPECT_EQ(versionOutcome(announced, running), VersionOutcome::UpToDate);
}

class AppUpdateStatusTest : public ::testing::Test {
protected:
    // The server, clock and running build are declared before the status, which asks for the
    // server's address while it is being built.
    RawFeedServer feed{
        RawFeedServer::ok(appcast(R"(<item><enclosure sparkle:version="57"/></item>)"))};
    QDateTime clock = QDateTime::currentDateTimeUtc();
    std::optional<qint64> running = 57;
    // The lambdas read the fixture's members at each call, so a test moves the time or changes the
    // build by assigning to clock or running.
    AppUpdateStatus status{{feed.url(), [this] { return running; }, [this] { return clock; }}};
};

TEST_F(AppUpdateStatusTest, ChecksAtMostEveryHalfHourUnlessForced) {
    awaitTask(status.checkIfNeeded());
    EXPECT_EQ(feed.requests, 1);
    EXPECT_FALSE(status.updateAvailable());  // the running build is the newest
    const QDateTime first = *status.lastCheck();
    // One second short of half an hour sends nothing and leaves the time of the last check alone;
    // at exactly 1800 seconds the next check is due.
    clock = first.addSecs(1799);
    awaitTask(status.checkIfNeeded());
    EXPECT_EQ(feed.requests, 1);
    EXPECT_EQ(*status.lastCheck(), first);
    clock = first.addSecs(1800);
    awaitTask(status.checkIfNeeded());
    EXPECT_EQ(feed.requests, 2);
    // Only ten seconds later, so this check happens because it is forced. It also sets the time
    // from which the next wait counts.
    clock = clock.addSecs(10);
    awaitTask(status.checkIfNeeded(true));
    EXPECT_EQ(feed.requests, 3);
    EXPECT_EQ(*status.lastCheck(), clock);
    // The clock set back an hour: still waits.
    clock = clock.addSecs(-3600);
    // The time since the last check is now negative, which counts as less than half an hour and
    // not as a reason to check.
    awaitTask(status.checkIfNeeded());
    EXPECT_EQ(feed.requests, 3);
}

TEST_F(AppUpdateStatusTest, AHigherFeedVersionRaisesTheFlagWhichThenStopsChecks) {
    // One below the feed's 57, so the first check finds an update.
    running = 56;
    int notified = 0;
    QObject::connect(&status, &AppUpdateStatus::updateAvailableChanged, [&] { ++notified; });
    awaitTask(status.checkIfNeeded());
    EXPECT_TRUE(status.updateAvailable());
    EXPECT_EQ(notified, 1);
    const auto before = status.lastCheck();
    // Once the flag is up there is nothing left to find out: not even a forced check sends a
    // request or moves the time of the last check.
    awaitTask(status.checkIfNeeded(true));
    awaitTask(status.checkIfNeeded(false));
    EXPECT_EQ(feed.requests, 1);
    EXPECT_EQ(status.lastCheck(), before);
}

TEST_F(AppUpdateStatusTest, AFailedCheckChangesNothingButStartsTheWait) {
    // The feed can be read and says 57, but with no running number to compare it with, the flag
    // stays down.
    running = std::nullopt;  // not an integer build
    awaitTask(status.checkIfNeeded());
    EXPECT_FALSE(status.updateAvailable());

    LoopbackHttpServer broken;
    broken.scriptStatuses({502});
    AppUpdateStatus failing({QUrl(broken.address() + u"/feed"_qs),
                             [] { return std::optional<qint64>(1); }, [this] { return clock; }});
    awaitTask(failing.checkIfNeeded());
    EXPECT_FALSE(failing.updateAvailable());
    // A failed check still records its time. The clock does not move before the next call, so that
    // call sends no second request to the broken server.
    ASSERT_TRUE(failing.lastCheck());
    awaitTask(failing.checkIfNeeded());
    EXPECT_EQ(broken.requests().size(), 1u);

    // The framework's report keeps the flag up.
    failing.markUpdateAvailable();
    EXPECT_TRUE(failing.updateAvailable());
}

TEST_F(AppUpdateStatusTest, ACheckWaitingWhenTheFlagRoseReplacesIt) {
    // Started while the flag is down, so it is not held back by it. Its result is then assigned to
    // the flag and not merged with it, which lowers the flag that was raised in between.
    auto pending = status.checkIfNeeded();
    status.markUpdateAvailable();
    awaitTask(std::move(pending));
    EXPECT_FALSE(status.updateAvailable());  // 57 is not higher than 57
}

// The updater's delegate as the application has it: a valid update marks the status.
struct MarkingDelegate : SoftwareUpdaterDelegate {
    // Held by reference, so the status has to outlive the delegate.
    AppUpdateStatus& status;
    QList<qint64> found;
    explicit MarkingDelegate(AppUpdateStatus& s) : status(s) {}
    // Keeps each reported build for the tests and passes the news on to the status, which is how
    // an update found by the updater raises the flag.
    void updaterDidFindValidUpdate(qint64 build) override {
        found << build;
        status.markUpdateAvailable();
    }
    void updaterWillRelaunchApplication() override { ADD_FAILURE() << "nothing installs itself"; }
};

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() {
        // A static initialiser runs once in a process, so the fonts are registered by the first
        // test only and shared by the rest.
        static const bool fonts = [] {
            design::BrandFonts::registerFonts();
            design::Icons::registerFont();
            return true;
        }();
        (void)fonts;
        engine.addImportPath(u"qrc:/qt/qml"_qs);
    }
    // Tells three situations apart: a fixed text when there is no window, an empty string when the
    // item is missing or hidden, and the item's text otherwise.
    QString shown(const char* name) {
        if (!updater().window())
            return u"(no window)"_qs;
        auto* item = updater().window()->contentItem();
        QQuickItem* found = testing::QmlView::findIn(item, QString::fromLatin1(name));
        return found && found->isVisible() ? found->property("text").toString() : QString();
    }
    // Needs makeController() to have run, as the controller does not exist before that.
    FeedUpdater& updater() { return controller->updaterController(); }
    void shoot(const char* name) {
        // Lets the window settle before it is grabbed.
        spin(60);
        updater().window()->grabWindow().save(testing::outputDir(u"settings"_qs) + u'/' +
                                              QString::fromLatin1(name) + u".png"_qs);
    }
    // The default delay of 60000 ms keeps the scheduled first check out of a test, so every check
    // counted comes from a request. Tests about the scheduled check pass 10.
    void makeController(const QUrl& feed, qint64 running, int firstCheckDelayMs = 60000) {
        FeedUpdater::Options options;
        options.feed = feed;
        options.runningBuild = [running] { return std::optional<qint64>(running); };
        options.releasePage = QUrl(u"https://example.com/releases"_qs);
        // Addresses are collected instead of opened, so no browser starts during the run.
        options.openUrl = [this](const QUrl& url) { opened << url; };
        options.engine = &engine;
        options.firstCheckDelayMs = firstCheckDelayMs;
        controller = std::make_unique<UpdaterController>(&delegate, std::move(options));
        // The application's answer to the notification, as the delegate registers it.
        NotificationHub::instance().observe(
            Notifications::checkForUpdatesRequested, controller.get(),
            [this](const QVariantMap&) { controller->checkForUpdates(); });
    }
    // The count rises when a check starts, so the state is needed too, to know that the check has
    // also ended.
    bool waitChecks(int count) {
        return testing::waitFor([&] {
            return updater().checksStarted() >= count &&
                   updater().state() != FeedUpdater::State::Checking;
        });
    }

    // The controller's options point to this engine, which is declared first and therefore
    // destroyed after the controller.
    QQmlEngine engine;
    // This status has a feed address that is not meant to be used: in these tests its flag is
    // raised through the delegate and not by a check of its own.
    AppUpdateStatus status{
        {QUrl(u"http://127.0.0.1:1/unused"_qs), [] { return std::optional<qint64>(57); }, {}}};
    MarkingDelegate delegate{status};
    QList<QUrl> opened;
    std::unique_ptr<UpdaterController> controller;
};

TEST_F(UpdaterTest, EachRequestEndsInOneCheckWithItsWindows) {
    RawFeedServer feed(
        RawFeedServer::ok(appcast(R"(<item><enclosure sparkle:version="57"/></item>)")));
    makeController(feed.url(), 57);
    status.requestUpdate();  // the banner's "Update"
    // Read without waiting, so the request has to start the check before requestUpdate() returns.
    // The title below is then still that of a check under way.
    ASSERT_EQ(updater().checksStarted(), 1);
    EXPECT_EQ(shown("updateTitle"), u"Checking for updates…");
    shoot("updater-checking");
    ASSERT_TRUE(waitChecks(1));
    EXPECT_EQ(feed.requests, 1);
    EXPECT_EQ(shown("updateTitle"), u"You're up to date!");
    // Empty because the button is not shown when there is nothing to fetch.
    EXPECT_TRUE(shown("openReleasePageButton").isEmpty());
    shoot("updater-up-to-date");
    EXPECT_FALSE(status.updateAvailable());

    NotificationHub::instance().post(Notifications::checkForUpdatesRequested);  // the page's button
    ASSERT_TRUE(waitChecks(2));
    EXPECT_EQ(feed.requests, 2);
    // 57 against 57 is not an update, so the delegate is never told.
    EXPECT_TRUE(delegate.found.isEmpty());
}

TEST_F(UpdaterTest, ANewerBuildIsReportedAndTakenFromTheReleasePage) {
    RawFeedServer feed(
        RawFeedServer::ok(appcast(R"(<item><enclosure sparkle:version="60"/></item>)")));
    makeController(feed.url(), 57, /*firstCheckDelayMs=*/10);
    // The scheduled check after the start finds it without being asked.
    ASSERT_TRUE(testing::waitFor([&] { return !delegate.found.isEmpty(); }));
    ASSERT_TRUE(updater().window());
    EXPECT_EQ(delegate.found, QList<qint64>{60});
    EXPECT_TRUE(status.updateAvailable());
    EXPECT_TRUE(updater().window()->isVisible());
    EXPECT_EQ(shown("updateTitle"), u"Build 60 is available");
    EXPECT_EQ(shown("openReleasePageButton"), u"Open Release Page");
    shoot("updater-available");
    // Sends the button's signal directly, so the handler runs without a mouse event.
    QMetaObject::invokeMethod(
        testing::QmlView::findIn(updater().window()->contentItem(), u"openReleasePageButton"_qs),
        "clicked");
    EXPECT_EQ(opened, QList<QUrl>{QUrl(u"https://example.com/releases"_qs)});
    // Opening the release page also closes the offer, as the rest of the update happens there.
    EXPECT_FALSE(updater().window()->isVisible());
}

TEST_F(UpdaterTest, AFeedThatCannotBeReadSaysSoOnlyWhenAsked) {
    LoopbackHttpServer broken;
    // One failure for the scheduled check and one for the check asked for.
    broken.scriptStatuses({500, 500});
    makeController(QUrl(broken.address() + u"/feed"_qs), 57, 10);
    ASSERT_TRUE(testing::waitFor(
        [&] { return updater().checksStarted() == 1 && broken.requests().size() == 1; }));
    // The request has reached the server, but the answer may still be on its way; the pause gives
    // a window time to appear if one wrongly would.
    spin(50);
    // Holds both when no window was made and when there is one that stays hidden.
    EXPECT_FALSE(updater().window() && updater().window()->isVisible());
    controller->checkForUpdates();
    ASSERT_TRUE(waitChecks(2));
    EXPECT_EQ(shown("updateTitle"), u"Couldn't check for updates");
    shoot("updater-failed");
}

}  // namespace
}  // namespace tessarine
