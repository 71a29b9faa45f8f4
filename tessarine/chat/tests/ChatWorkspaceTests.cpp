/*
 * Drives a ChatWorkspace, built over a signed-in client, through sign-out, the opening of a
 * playbook's conversation and the main view's switch between home and chat. The first two tests
 * write rows straight into the backend's tables, have the stores fetch them, and then check the
 * stores' state or the last chat request sent. A row is unknown to a store until that fetch, so
 * each insert or update comes before the fetch that should pick it up.
 */
#include <QJsonDocument>
#include <QJsonObject>

#include "ChatFixture.h"
#include "PlaybookRows.h"
#include "QmlView.h"
#include "RestStore.h"
#include "app/AppState.h"
#include "app/MainWindowServices.h"
#include "app/PlaybookForChat.h"
#include "chat/ChatWorkspace.h"
#include "design/Palette.h"
#include "foundation/Json.h"
#include "foundation/NotificationHub.h"
#include "meetings/MeetingStore.h"
#include "playbooks/PlaybookStore.h"

namespace tessarine::testing {
namespace {

class ChatWorkspaceTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        // Signing in comes first because userId(), which marks every row the helpers add, reads
        // this session.
        session = signIn(*client);
        playbooks = std::make_unique<PlaybookStore>(*client);
        playbook = std::make_unique<PlaybookForChat>(*playbooks);
        workspace = std::make_unique<ChatWorkspace>(*client, *service, *playbook);
    }
    // Destroys in the reverse order of SetUp, since the workspace was handed a reference to
    // `*playbook`, and that one a reference to `*playbooks`. The base class goes last because it
    // provides the client they were built on.
    void TearDown() override {
        workspace.reset();
        playbook.reset();
        playbooks.reset();
        ChatTest::TearDown();
    }
    QString userId() const { return session.user.id.toString(QUuid::WithoutBraces); }
    // Returns the row as inserted, so a test can use its id later. Without a conversation the
    // canonical_conversation_id column stays as playbookRow() made it.
    QJsonObject addPlaybook(std::optional<QUuid> conversation) {
        QJsonObject row = playbookRow();
        row.insert("user_id", userId());
        if (conversation)
            row.insert("canonical_conversation_id", json::uuidString(*conversation));
        backend->tables().insertRow("playbooks", row);
        return row;
    }
    QUuid addConversation(const QString& title) {
        const QUuid id = QUuid::createUuid();
        backend->tables().insertRow("conversations", {{"id", json::uuidString(id)},
                                                      {"user_id", userId()},
                                                      {"title", title},
                                                      {"created_at", "2025-03-01T00:00:00Z"},
                                                      {"updated_at", "2025-03-01T00:00:00Z"}});
        return id;
    }
    // Dereferences without a check, so it may be called only between SetUp and TearDown.
    ChatStore& chatStore() { return *workspace->chatStore(); }
    PlaybookStore& playbookStore() { return *playbooks; }

    std::unique_ptr<PlaybookStore> playbooks;
    std::unique_ptr<PlaybookForChat> playbook;
    std::unique_ptr<ChatWorkspace> workspace;
};

TEST_F(ChatWorkspaceTest, SigningOutEmptiesBothStores) {
    addPlaybook(std::nullopt);
    addConversation("Salary talk");
    awaitTask(playbookStore().fetchActivePlaybook(true));
    awaitTask(chatStore().fetchConversations());
    // These two assertions give the later checks their meaning: stores that were never filled
    // would look empty after the sign-out as well. The second also guards the `[0]` below.
    ASSERT_TRUE(playbookStore().activePlaybook());
    ASSERT_EQ(chatStore().conversations().size(), 1);
    awaitTask(chatStore().selectConversation(chatStore().conversations()[0].id));

    // The notification is posted directly, so what is tested is the reaction to it and not the
    // client's own sign-out.
    NotificationHub::instance().post(Notifications::userDidSignOut);
    spin(10);
    EXPECT_FALSE(playbookStore().activePlaybook());
    EXPECT_FALSE(playbookStore().hasLoaded());
    EXPECT_TRUE(chatStore().conversations().isEmpty());
    EXPECT_FALSE(chatStore().activeConversationId());
    EXPECT_TRUE(chatStore().messageModel()->isEmpty());
}

TEST_F(ChatWorkspaceTest, TheHomeCardOpensThePlaybooksOwnConversationOrANewOneAboutIt) {
    workspace->openActivePlaybookConversation();
    EXPECT_FALSE(chatStore().activeConversationId()) << "nothing without a playbook";

    const QUuid own = addConversation("Staff plan");
    const QJsonObject first = addPlaybook(own);
    awaitTask(playbookStore().fetchActivePlaybook(true));
    workspace->openActivePlaybookConversation();
    // The opening call is not awaited as a task, so its effect is polled for.
    ASSERT_TRUE(waitFor([&] { return chatStore().activeConversationId() == own; }));

    // Archiving the first playbook before adding the second leaves the new one as the candidate
    // for the next fetch.
    backend->tables().updateRow("playbooks", first.value("id").toString(),
                                {{"status", "archived"}});
    const QJsonObject fresh = addPlaybook(std::nullopt);
    awaitTask(playbookStore().fetchActivePlaybook(true));
    workspace->openActivePlaybookConversation();
    // The "Staff plan" conversation was active until this call, so an empty id shows that it was
    // left and not merely that nothing happened.
    EXPECT_FALSE(chatStore().activeConversationId()) << "a new conversation";
    awaitTask(chatStore().sendMessage(QStringLiteral("Where do I start?")));
    ASSERT_TRUE(waitFor([&] { return !chatStore().isStreaming(); }));
    // The link to the playbook is checked in the body of the request that the message caused. Both
    // ids are put in upper case because a UUID may be written in either.
    const QJsonObject body = QJsonDocument::fromJson(chatRequests().last().body).object();
    EXPECT_EQ(body.value("playbook_id").toString().toUpper(),
              fresh.value("id").toString().toUpper());
}

// The window's main view reaches the chat from its sidebar and comes back home.
TEST_F(ChatWorkspaceTest, TheMainViewShowsTheChatAsItsChatDestination) {
    AppState appState(AppState::Dependencies{client.get()});
    MainWindowServices services(appState, nullptr, client.get());
    {
        // The view lives in an inner scope so that it is destroyed before the services whose
        // environment it uses, and those before the app state.
        QmlView view(
            QmlView::Source{
                QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/mainwindow/qml/MainView.qml")),
                {},
                {{"environment", services.environment()}}},
            QSize(1000, 760), design::Palette::paperSunken());
        spin(50);
        EXPECT_TRUE(view.find(QStringLiteral("homeContent"))->isVisible());
        view.click(view.find(QStringLiteral("sidebarRow_2")));  // Chat
        spin(80);
        QQuickItem* chat = view.find(QStringLiteral("chatView"));
        ASSERT_TRUE(chat);
        EXPECT_TRUE(chat->isVisible());
        EXPECT_TRUE(view.shown(QStringLiteral("homeContent")).isEmpty());
        view.screenshot(QStringLiteral("chat"), QStringLiteral("MainViewChat"));
        view.click(view.find(QStringLiteral("sidebarRow_0")));  // Home
        spin(50);
        EXPECT_TRUE(view.find(QStringLiteral("homeContent"))->isVisible());
        EXPECT_TRUE(view.shown(QStringLiteral("chatView")).isEmpty());
        // Waits for the meeting store to finish loading before the view and the objects behind it
        // are destroyed.
        EXPECT_TRUE(waitFor([&] { return !appState.meetingStore().isLoading(); }));
    }
}

}  // namespace
}  // namespace tessarine::testing
