#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "settings/AppUpdateStatus.h"
#include "settings/MCPClient.h"

namespace tessarine {
namespace {

using testing::awaitTask;

// Answers every GET with one fixed body and counts the requests.
class FeedServer : public QObject {
public:
    explicit FeedServer(QByteArray body, int status = 200) : body_(std::move(body)), status_(status) {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    if (!s->readAll().contains("\r\n\r\n")) return;
                    ++requests;
                    s->write("HTTP/1.1 " + QByteArray::number(status_) + " X\r\nContent-Type: application/xml\r\n"
                             "Content-Length: " + QByteArray::number(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_);
                    s->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/appcast.xml"_qs.arg(server_.serverPort())); }
    int requests = 0;

private:
    QTcpServer server_;
    QByteArray body_;
    int status_;
};

const QByteArray kFeed = R"(<?xml version="1.0"?>
<rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle" version="2.0"><channel>
  <item><title>1.4</title><sparkle:version>41</sparkle:version></item>
  <item><title>1.5</title><enclosure url="https://example.com/t.tar" sparkle:version="57"/></item>
  <item><title>odd</title><sparkle:version>soon</sparkle:version></item>
</channel></rss>)";

TEST(AppUpdateStatus, ReadsTheHighestBuildOfALoopbackFeedAtMostEveryHalfHour) {
    EXPECT_EQ(AppUpdateStatus::highestBuild(kFeed), 57);
    EXPECT_FALSE(AppUpdateStatus::highestBuild("not xml at all <<"));
    EXPECT_FALSE(AppUpdateStatus::highestBuild("<rss><item/></rss>"));

    FeedServer feed(kFeed);
    QDateTime clock = QDateTime::currentDateTimeUtc();
    QList<QUrl> opened;
    AppUpdateStatus status({feed.url(), 57, QUrl(u"https://example.com/releases"_qs), [&] { return clock; },
                            [&](const QUrl& u) { opened << u; }});
    awaitTask(status.refresh(false));
    EXPECT_EQ(feed.requests, 1);
    EXPECT_FALSE(status.updateAvailable());  // the running build is the newest
    clock = clock.addSecs(1799);
    awaitTask(status.refresh(false));
    EXPECT_EQ(feed.requests, 1);
    awaitTask(status.refresh(true));
    EXPECT_EQ(feed.requests, 2);

    AppUpdateStatus older({feed.url(), 56, QUrl(u"https://example.com/releases"_qs), {}, [&](const QUrl& u) { opened << u; }});
    awaitTask(older.refresh(false));
    EXPECT_TRUE(older.updateAvailable());
    awaitTask(older.refresh(true));  // known already: not asked again
    EXPECT_EQ(feed.requests, 3);
    older.openReleasePage();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(u"https://example.com/releases"_qs)});

    // A release page that is not https is never opened.
    AppUpdateStatus plain({feed.url(), 1, QUrl(u"javascript:alert(1)"_qs), {}, [&](const QUrl& u) { opened << u; }});
    plain.openReleasePage();
    EXPECT_EQ(opened.size(), 1);
}

TEST(AppUpdateStatus, AnUnreadableFeedChangesNothing) {
    FeedServer broken("<html>gateway</html>", 502);
    AppUpdateStatus status({broken.url(), 1, {}, {}, {}});
    awaitTask(status.refresh(false));
    EXPECT_FALSE(status.updateAvailable());
    EXPECT_TRUE(status.lastCheck());
    AppUpdateStatus noBuild({broken.url(), std::nullopt, {}, {}, {}});
    awaitTask(noBuild.refresh(true));
    EXPECT_FALSE(noBuild.updateAvailable());
}

TEST(MCPClient, NamesLinksAndEntries) {
    QStringList raw, names;
    for (MCPClient c : MCPClients::allCases()) {
        raw << MCPClients::rawValue(c);
        names << MCPClients::displayName(c);
    }
    EXPECT_EQ(raw, (QStringList{u"claudeDesktop"_qs, u"claudeCode"_qs, u"cursor"_qs, u"codex"_qs, u"windsurf"_qs,
                                u"geminiCLI"_qs}));
    EXPECT_EQ(names, (QStringList{u"Claude Desktop"_qs, u"Claude Code"_qs, u"Cursor"_qs, u"Codex CLI"_qs,
                                  u"Windsurf"_qs, u"Gemini CLI"_qs}));
    EXPECT_TRUE(MCPClients::appDesktopEntry(MCPClient::Cursor));
    EXPECT_FALSE(MCPClients::appDesktopEntry(MCPClient::Codex));
    EXPECT_FALSE(MCPClients::chatURL(MCPClient::Cursor, u"x"_qs));

    const auto url = MCPClients::chatURL(MCPClient::ClaudeDesktop, u"a&b+c?d=e/f#g h \"é\"\nnext"_qs);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toEncoded(),
              QByteArray("claude://claude.ai/new?q=a%26b%2Bc%3Fd%3De%2Ff%23g%20h%20%22%C3%A9%22%0Anext"));
    EXPECT_EQ(url->query(QUrl::FullyDecoded).mid(2), u"a&b+c?d=e/f#g h \"é\"\nnext"_qs);

    EXPECT_EQ(awaitTask(MCPClientConnectors::shared().connectionState(MCPClient::ClaudeDesktop)),
              MCPConnectionState::NotInstalled);
}

}  // namespace
}  // namespace tessarine
