// Text an outside party writes (a calendar invite, a forged sign-in link, a backend row, an
// error that quotes one) reaches the screen as the characters it is: never drawn as markup, and
// never a reason to fetch anything. Each view of the table is given each hostile string on its
// real way in; every text item that then shows a piece of it must read plain text, and the
// loopback listener the strings point at must see no request.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

#include "BackendFixture.h"
#include "QmlView.h"
#include "TestSupport.h"
#include "account/AboutMeStore.h"
#include "account/AuthStore.h"
#include "design/Palette.h"
#include "jobs/JobsStore.h"
#include "playbooks/PlaybookCardSnapshot.h"
#include "recording/PromptWindows.h"
#include "shared/CalendarEvent.h"
#include "shared/SidebarSelection.h"

namespace tessarine::testing {
namespace {

// Counts the connections that reach it; it never answers, so a fetch shows as one connection.
class Listener {
public:
    Listener() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections_;
                socket->setParent(&server_);
            }
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(server_.serverPort()).arg(path);
    }
    int connections() const { return connections_; }

private:
    QTcpServer server_;
    int connections_ = 0;
};

// The marker every hostile string starts with, to find the items that show one.
const QString kMarker = QStringLiteral("Hostile");

QStringList hostileStrings(const Listener& listener) {
    return {
        // Styled text: bold, a link and an image.
        kMarker +
            QStringLiteral(" <b>bold</b> <a href=\"https://example.com\">link</a> <img src=\"%1\">")
                .arg(listener.url(QStringLiteral("img"))),
        // Rich text: a style sheet whose background is fetched, an unquoted image.
        kMarker +
            QStringLiteral(
                " <html><div style=\"background-image: url(%1)\">x</div><img src=%2></html>")
                .arg(listener.url(QStringLiteral("css")), listener.url(QStringLiteral("bare"))),
        // Entities and a font tag, which markup would turn into other characters.
        kMarker + QStringLiteral(" &lt;b&gt; &amp; <font color=\"red\">red</font>"),
    };
}

// The text items under `root` that show a piece of a hostile string.
QList<QQuickItem*> showing(QQuickItem* root) {
    QList<QQuickItem*> found;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (item->isVisible()) {
            const QVariant text = item->property("text");
            if (item->property("textFormat").isValid() && text.toString().contains(kMarker))
                found << item;
        }
        for (QQuickItem* child : item->childItems())
            walk(child);
    };
    walk(root);
    return found;
}

class HostileTextViewTest : public BackendTest {
public:
    // The view cases reach the stand-in and its client.
    using BackendTest::backend;
    using BackendTest::client;

protected:
    void SetUp() override {
        BackendTest::SetUp();
        dataRoot = std::make_unique<TempDataRoot>();
    }
    std::unique_ptr<TempDataRoot> dataRoot;
};

// One view of the table: shows `hostile` on its real way in, and gives the window it is in once
// it has settled.
struct ViewCase {
    const char* name;
    std::function<QQuickWindow*(HostileTextViewTest&, const QString& hostile,
                                std::shared_ptr<void>& keep)>
        show;
};

QQuickWindow* fromFile(std::shared_ptr<void>& keep, const QString& file,
                       const QVariantMap& properties) {
    auto view = std::make_shared<QmlView>(
        QmlView::Source{QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/") + file), {}, properties},
        QSize(900, 700), design::Palette::paperSunken());
    keep = view;
    return view->root() ? &view->window() : nullptr;
}

const std::vector<ViewCase>& viewCases() {
    static const std::vector<ViewCase> cases = {
        {"the meeting-start prompt of a calendar invite",
         [](HostileTextViewTest&, const QString& hostile,
            std::shared_ptr<void>& keep) -> QQuickWindow* {
             CalendarEvent invite;
             invite.id = QStringLiteral("evt");
             invite.summary = hostile;
             invite.start.dateTime = QStringLiteral("2026-03-02T09:00:00Z");
             invite.end.dateTime = QStringLiteral("2026-03-02T10:00:00Z");
             CalendarEventAttendee guest;
             guest.displayName = hostile;
             invite.attendees = {guest};
             auto prompt = std::make_shared<MicActivePromptWindowController>(
                 std::nullopt, invite, [] {}, [] {});
             keep = prompt;
             prompt->show();
             return prompt->window();
         }},
        {"the failed-recording prompt quoting an error",
         [](HostileTextViewTest&, const QString& hostile,
            std::shared_ptr<void>& keep) -> QQuickWindow* {
             auto prompt = std::make_shared<RecordingFailedPromptWindowController>(
                 hostile, false, [] {}, [] {});
             keep = prompt;
             prompt->show();
             return prompt->window();
         }},
        {"the sign-in screen after a forged callback",
         [](HostileTextViewTest& test, const QString& hostile,
            std::shared_ptr<void>& keep) -> QQuickWindow* {
             AuthStore::Options options;
             auto store = std::make_shared<std::unique_ptr<AuthStore>>();
             options.openBrowser = [store, hostile](const QUrl&) {
                 QUrl link(QStringLiteral("tessarine://auth/callback"));
                 link.setQuery(QStringLiteral("error=access_denied&error_description=") +
                               QString::fromLatin1(QUrl::toPercentEncoding(hostile)));
                 (*store)->handleOpenURL(link.toString(QUrl::FullyEncoded));
             };
             *store = std::make_unique<AuthStore>(*test.client, options);
             QQuickWindow* window = fromFile(keep, QStringLiteral("account/qml/AuthView.qml"),
                                             {{"authStore", QVariant::fromValue(store->get())}});
             keep = std::shared_ptr<void>(new std::pair(store, keep));
             (*store)->startSignInFromButton();
             waitFor([&] { return !(*store)->errorMessage().isEmpty(); });
             return window;
         }},
        {"a goal card",
         [](HostileTextViewTest& test, const QString& hostile,
            std::shared_ptr<void>& keep) -> QQuickWindow* {
             auto store = std::make_shared<AboutMeStore>(*test.client);
             const QVariantMap goal{{"id", QStringLiteral("6F1C2D3E-0000-4000-8000-000000000001")},
                                    {"title", hostile},
                                    {"status", QStringLiteral("active")},
                                    {"focusAreaTitle", hostile},
                                    {"timeframeDays", 30},
                                    {"createdAt", QStringLiteral("2026-03-01T09:00:00Z")}};
             QQuickWindow* window = fromFile(
                 keep, QStringLiteral("account/qml/GoalCard.qml"),
                 {{"goal", goal}, {"store", QVariant::fromValue(store.get())}, {"expanded", true}});
             keep = std::shared_ptr<void>(new std::pair(store, keep));
             return window;
         }},
        {"the playbook card",
         [](HostileTextViewTest&, const QString& hostile,
            std::shared_ptr<void>& keep) -> QQuickWindow* {
             const QJsonObject json{
                 {"title", hostile},
                 {"timing", hostile},
                 {"primary_focus", hostile},
                 {"parallel_focuses", QJsonArray{hostile}},
                 {"next_milestone", hostile},
                 {"up_next", hostile},
                 {"phases", QJsonArray{QJsonObject{{"id", "p1"},
                                                   {"label", hostile},
                                                   {"status", "active"},
                                                   {"summary", hostile}}}},
                 {"metrics", QJsonArray{QJsonObject{
                                 {"id", "m1"}, {"label", hostile}, {"actual", 1}, {"target", 3}}}},
                 {"commitments", QJsonArray{hostile}},
             };
             return fromFile(
                 keep, QStringLiteral("playbooks/qml/PlaybookMapCard.qml"),
                 {{"snapshot", QVariant::fromValue(PlaybookCardSnapshot::fromJson(json))},
                  {"hasOpenAction", true}});
         }},
        {"the jobs list quoting the backend's error",
         [](HostileTextViewTest& test, const QString& hostile,
            std::shared_ptr<void>& keep) -> QQuickWindow* {
             using namespace localbackend;
             test.backend->addFault(Fault("GET", "/rest/v1/jobs", Fault::Kind::Respond,
                                          Response::json(500, QJsonObject{{"message", hostile}})));
             auto store = std::make_shared<JobsStore>(*test.client);
             auto selection = std::make_shared<SelectionBinding>();
             QQuickWindow* window = fromFile(keep, QStringLiteral("jobs/qml/JobsListView.qml"),
                                             {{"jobsStore", QVariant::fromValue(store.get())},
                                              {"selection", QVariant::fromValue(selection.get())}});
             keep = std::shared_ptr<void>(new std::pair(std::pair(store, selection), keep));
             waitFor([&] { return !showing(window->contentItem()).isEmpty(); });
             return window;
         }},
    };
    return cases;
}

TEST_F(HostileTextViewTest, OutsideTextShowsAsPlainTextAndFetchesNothing) {
    Listener listener;
    for (const ViewCase& view : viewCases())
        for (const QString& hostile : hostileStrings(listener)) {
            SCOPED_TRACE(std::string(view.name) + " showing " + hostile.toStdString());
            std::shared_ptr<void> keep;
            QQuickWindow* window = view.show(*this, hostile, keep);
            ASSERT_NE(window, nullptr);
            spin(60);
            const QList<QQuickItem*> items = showing(window->contentItem());
            EXPECT_FALSE(items.isEmpty()) << "the view shows the string somewhere";
            for (QQuickItem* item : items) {
                SCOPED_TRACE(item->objectName().toStdString());
                // Text and TextEdit both number plain text 0.
                EXPECT_EQ(item->property("textFormat").toInt(), 0);
            }
            backend->clearFaults();
        }
    // Image loads run on Qt's reader thread: give a fetch the time to reach the listener.
    spin(300);
    EXPECT_EQ(listener.connections(), 0);
}

// The listener does see a fetch from a text item that guesses its format: the test above would
// catch a view that lets one through.
TEST_F(HostileTextViewTest, ATextItemThatGuessesItsFormatFetchesTheImage) {
    Listener listener;
    QmlView view({QUrl(QStringLiteral("guessing.qml")),
                  "import QtQuick\nText { property string shown; text: shown }",
                  {{"shown", hostileStrings(listener).first()}}},
                 QSize(400, 200));
    ASSERT_NE(view.root(), nullptr);
    EXPECT_TRUE(waitFor([&] { return listener.connections() > 0; }, 3000));
}

}  // namespace
}  // namespace tessarine::testing
