/*
 * Loads the MCP settings page in a small QML scene and checks, through clicks and the text on
 * display, how client rows move between checking, connected, disconnected and failed. A test first
 * arranges the home folder or the executable path, then calls open(), which builds the view and
 * fetches the page's model; the helpers find a row's items by object name and client. Reading and
 * connecting finish later, so the tests poll with waitFor before judging a row. Side effects are
 * checked beside the display: the written config file, the clipboard and the recorded analytics
 * events.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>

#include "ConnectorHome.h"
#include "QmlView.h"
#include "TestSupport.h"
#include "design/Palette.h"
#include "platform/RecordingAnalyticsClient.h"
#include "settings/MCPSettingsModel.h"

namespace tessarine::testing {
namespace {

class MCPSettingsPageTest : public ::testing::Test, protected AnalyticsRecording {
protected:
    void SetUp() override { startRecordingAnalytics(); }
    void TearDown() override { stopRecordingAnalytics(); }

    // A failed ASSERT leaves only this function, not the test that called it; it does keep
    // checkModel from being handed a null model.
    void open() {
        view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"qrc:/test/MCP.qml"_qs),
                            "import QtQuick\nimport Tessarine\n"
                            "Item { MCPSettingsPage { x: 28; y: 24; width: 560 } }\n",
                            {}},
            QSize(616, 900), design::Palette::paperSunken());
        model = qobject_cast<MCPSettingsModel*>(page()->property("model").value<QObject*>());
        ASSERT_TRUE(model);
        checkModel(model);
    }
    QQuickItem* page() const { return view->find(u"mcpSettingsPage"_qs); }
    QQuickItem* item(const QString& name, MCPClient client) const {
        return view->find(name + u'_' + MCPClients::rawValue(client));
    }
    QString status(MCPClient c) const {
        return item(u"mcpStatus"_qs, c)->property("text").toString();
    }
    // The row's trailing control as shown: "spinner", "Connect", "Disconnect" or "".
    QString control(MCPClient c) const {
        // The spinner is asked first, so it wins over a button visible at the same time.
        if (item(u"mcpSpinner"_qs, c)->isVisible())
            return u"spinner"_qs;
        QQuickItem* action = item(u"mcpAction"_qs, c);
        // A hidden button still has its text, so visibility decides before the text is read.
        return action->isVisible() ? action->property("text").toString() : QString();
    }
    // Both conditions are needed: a row that is still being read shows "Checking…" with no control
    // at all, so looking for spinners alone would call it settled too early.
    bool settled() const {
        for (MCPClient c : MCPClients::allCases())
            if (model->control(c) == u"spinner" || status(c) == u"Checking…")
                return false;
        return true;
    }

    // Declared before the view and so destroyed after it: the page never outlives the home it
    // reads.
    ConnectorHome home;
    std::unique_ptr<QmlView> view;
    // Belongs to the page's side, not to the fixture; valid only while the view exists.
    MCPSettingsModel* model = nullptr;
};

TEST_F(MCPSettingsPageTest, EveryRowStateAndTheActionsThatChangeThem) {
    // An entry named tessarine is what makes Cursor's row start as connected; for Gemini an empty
    // folder is enough to be offered a connection.
    home.write(u".cursor/mcp.json"_qs, "{\"mcpServers\": {\"tessarine\": {}}}");
    QDir().mkpath(home.path(u".gemini"_qs));
    QDir().mkpath(home.path(u".codex/config.toml"_qs));  // a folder where the file belongs
    // Slow to answer, so the row is seen while it is still being read.
    home.installClaude("[ \"$2\" = get ] && { sleep 1; exit 1; }\nexit 0\n");

    open();
    EXPECT_EQ(status(MCPClient::ClaudeCode), u"Checking…");
    EXPECT_EQ(control(MCPClient::ClaudeCode), u"");
    view->screenshot(u"settings"_qs, u"MCPSettingsPage-checking"_qs);

    ASSERT_TRUE(waitFor([&] { return settled(); }));
    EXPECT_EQ(status(MCPClient::ClaudeDesktop), u"Not installed on this computer.");
    EXPECT_EQ(control(MCPClient::ClaudeDesktop), u"");
    EXPECT_EQ(status(MCPClient::Cursor),
              u"Connected. The client reads its config at launch, so relaunch it after changes.");
    EXPECT_TRUE(item(u"mcpActive"_qs, MCPClient::Cursor)->isVisible());
    EXPECT_EQ(control(MCPClient::Cursor), u"Disconnect");
    EXPECT_EQ(status(MCPClient::GeminiCLI),
              u"Adds the archive to Gemini CLI's own config. Relaunch it afterwards.");
    EXPECT_FALSE(item(u"mcpActive"_qs, MCPClient::GeminiCLI)->isVisible());
    EXPECT_EQ(control(MCPClient::GeminiCLI), u"Connect");
    EXPECT_EQ(control(MCPClient::ClaudeCode), u"Connect");
    view->screenshot(u"settings"_qs, u"MCPSettingsPage-states"_qs);

    // A connect shows the spinner at once, then the new state, and is reported. (On a busy
    // machine the write can be done before the click's own events are, so the spinner is
    // watched for rather than looked at afterwards.)
    bool spun = false;
    QQuickItem* spinner = item(u"mcpSpinner"_qs, MCPClient::GeminiCLI);
    const auto watch = QObject::connect(spinner, &QQuickItem::visibleChanged,
                                        [&] { spun = spun || spinner->isVisible(); });
    view->click(item(u"mcpAction"_qs, MCPClient::GeminiCLI), 0);
    // The handler refers to locals of this test, while the view and its spinner live on until the
    // fixture is destroyed.
    QObject::disconnect(watch);
    EXPECT_TRUE(spun || control(MCPClient::GeminiCLI) == u"spinner");
    ASSERT_TRUE(waitFor([&] { return control(MCPClient::GeminiCLI) == u"Disconnect"; }));
    ASSERT_EQ(eventCount(u"mcp_client_connected"_qs), 1u);
    EXPECT_EQ(analytics->events(u"mcp_client_connected"_qs)[0].properties,
              (QVariantMap{{u"client"_qs, u"geminiCLI"_qs}}));
    EXPECT_TRUE(QFile::exists(home.path(u".gemini/settings.json"_qs)));

    // A failure is the row's status, naming the file; the fresh state's button stays.
    view->click(item(u"mcpAction"_qs, MCPClient::Codex));
    ASSERT_TRUE(waitFor([&] { return control(MCPClient::Codex) == u"Connect"; }));
    EXPECT_TRUE(status(MCPClient::Codex).startsWith(home.path(u".codex/config.toml"_qs) + u": "_qs))
        << status(MCPClient::Codex).toStdString();
    model->refresh();
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    EXPECT_TRUE(status(MCPClient::Codex).startsWith(home.path(u".codex/config.toml"_qs)))
        << "a refresh keeps the note";
    view->screenshot(u"settings"_qs, u"MCPSettingsPage-failure"_qs);

    // Claude Code's command gone since the last look: its message, then no button.
    QFile::remove(home.path(u".local/bin/claude"_qs));
    view->click(item(u"mcpAction"_qs, MCPClient::ClaudeCode));
    ASSERT_TRUE(waitFor([&] { return control(MCPClient::ClaudeCode) != u"spinner"; }));
    EXPECT_EQ(status(MCPClient::ClaudeCode), u"Claude Code's `claude` command was not found.");
    EXPECT_EQ(control(MCPClient::ClaudeCode), u"");
    // The one event is still Gemini's: the failed attempts for Codex and Claude Code added none.
    EXPECT_EQ(eventCount(u"mcp_client_connected"_qs), 1u) << "failures send nothing";

    view->click(item(u"mcpAction"_qs, MCPClient::Cursor));
    ASSERT_TRUE(waitFor([&] { return control(MCPClient::Cursor) == u"Connect"; }));
    EXPECT_EQ(eventCount(u"mcp_client_disconnected"_qs), 1u);
    EXPECT_FALSE(item(u"mcpActive"_qs, MCPClient::Cursor)->isVisible());
}

TEST_F(MCPSettingsPageTest, CopyPutsTheWholeCommandOnTheClipboardAndTheFirstResetWins) {
    // The spaces in the path matter twice: they force the quotes expected below, and the length
    // forces the line to be shortened.
    MCPClientConnectors::setExecutablePathOverride(
        u"/opt/a very long folder name that cannot fit/on one line of the card at all/tessarine"_qs);
    open();
    QQuickItem* line = view->find(u"mcpCommandLine"_qs);
    EXPECT_EQ(line->property("text").toString(), MCPClientConnectors::commandLine());
    // Shortening affects only what is drawn; the text property compared above keeps the whole
    // command.
    EXPECT_TRUE(line->property("truncated").toBool()) << "a long path is shortened in the middle";
    EXPECT_EQ(MCPClientConnectors::commandLine(),
              u"\"/opt/a very long folder name that cannot fit/on one line of the card at "
              u"all/tessarine\" --mcp-serve");

    QQuickItem* copy = view->find(u"mcpCopyCommand"_qs);
    EXPECT_EQ(copy->property("symbol").toString(), u"doc.on.doc");
    // A known other text, so the check after the click cannot pass on what an earlier copy left
    // behind.
    QGuiApplication::clipboard()->setText(u"before"_qs);
    view->click(copy, 0);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), MCPClientConnectors::commandLine());
    EXPECT_EQ(copy->property("symbol").toString(), u"checkmark");
    view->screenshot(u"settings"_qs, u"MCPSettingsPage-copied"_qs);
    // The second click comes about 1000 ms after the first and the check at about 2300 ms. A reset
    // due 2000 ms after the first click has happened by then; one restarted by the second click
    // would be due at 3000 ms and the checkmark would still show.
    spin(1000);
    view->click(copy, 0);
    spin(1300);
    EXPECT_EQ(copy->property("symbol").toString(), u"doc.on.doc")
        << "two seconds after the first click";
}

}  // namespace
}  // namespace tessarine::testing
