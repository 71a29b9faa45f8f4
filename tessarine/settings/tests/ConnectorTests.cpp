#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "ConnectorHome.h"
#include "TestSupport.h"
#include "settings/MCPClient.h"

namespace tessarine::testing {
namespace {

// What python3's own reader makes of a file: the result of `expression` over `data`.
QString python(const QString& file, const QString& expression, const char* reader = "json") {
    QProcess process;
    const QString script = QStringLiteral(
                               "import sys, json, tomllib\n"
                               "raw = open(sys.argv[1], 'rb').read()\n"
                               "data = json.loads(raw) if sys.argv[2] == 'json' else "
                               "tomllib.loads(raw.decode('utf-8-sig'))\n"
                               "print(json.dumps(%1, sort_keys=True, ensure_ascii=False))\n")
                               .arg(expression);
    process.start(u"python3"_qs, {u"-c"_qs, script, file, QString::fromLatin1(reader)});
    process.waitForFinished(20000);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

MCPConnectionState stateOf(MCPClient client) {
    return awaitTask(MCPClientConnectors::shared().connectionState(client));
}
void connect(MCPClient client) {
    awaitTask(MCPClientConnectors::shared().connect(client));
}
void disconnect(MCPClient client) {
    awaitTask(MCPClientConnectors::shared().disconnect(client));
}

// The connector's failure, or "" when it succeeded.
template <typename Run>
QString failureOf(Run run) {
    try {
        run();
        return {};
    } catch (const MCPConnectorError& error) {
        return error.description();
    }
}

QString entryJson() {
    return QStringLiteral("{\"args\": [\"--mcp-serve\"], \"command\": %1}")
        .arg(QString::fromUtf8(QJsonDocument(QJsonArray{MCPClientConnectors::executablePath()})
                                   .toJson(QJsonDocument::Compact))
                 .mid(1)
                 .chopped(1));
}

unsigned modeOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

struct JsonClient {
    MCPClient client;
    const char* folder;  // its presence makes the client installed
    const char* file;
};
const JsonClient jsonClients[] = {
    {MCPClient::ClaudeDesktop, ".config/Claude", ".config/Claude/claude_desktop_config.json"},
    {MCPClient::Cursor, ".cursor", ".cursor/mcp.json"},
    {MCPClient::Windsurf, ".codeium/windsurf", ".codeium/windsurf/mcp_config.json"},
    {MCPClient::GeminiCLI, ".gemini", ".gemini/settings.json"},
};

TEST(Connectors, NothingInstalledInAnEmptyHomeAndEachClientFoundByItsFolder) {
    ConnectorHome home;
    for (MCPClient c : MCPClients::allCases())
        EXPECT_EQ(stateOf(c), MCPConnectionState::NotInstalled)
            << MCPClients::rawValue(c).toStdString();
    for (const JsonClient& j : jsonClients) {
        QDir().mkpath(home.path(QString::fromUtf8(j.folder)));
        EXPECT_EQ(MCPClientConnectors::configURL(j.client), home.path(QString::fromUtf8(j.file)));
        EXPECT_EQ(stateOf(j.client), MCPConnectionState::Disconnected) << j.folder;
    }
    QDir().mkpath(home.path(u".codex"_qs));
    EXPECT_EQ(stateOf(MCPClient::Codex), MCPConnectionState::Disconnected);
    EXPECT_FALSE(MCPClientConnectors::configURL(MCPClient::Codex));
    EXPECT_FALSE(MCPClientConnectors::configURL(MCPClient::ClaudeCode));
}

TEST(Connectors, ADesktopEntryMakesTheApplicationInstalled) {
    ConnectorHome home;
    home.write(u".local/share/applications/cursor.desktop"_qs,
               "[Desktop Entry]\nType=Application\nName=Cursor\nExec=cursor %U\n");
    EXPECT_EQ(stateOf(MCPClient::Cursor), MCPConnectionState::Disconnected);
    EXPECT_EQ(stateOf(MCPClient::Windsurf), MCPConnectionState::NotInstalled);
}

TEST(Connectors, ConnectCreatesTheFileAndDisconnectLeavesAnEmptyServerList) {
    ConnectorHome home;
    for (const JsonClient& j : jsonClients) {
        const QString file = home.path(QString::fromUtf8(j.file));
        SCOPED_TRACE(j.file);
        connect(j.client);  // connect needs no installed client: it creates the folders
        EXPECT_EQ(python(file, u"data"_qs),
                  u"{\"mcpServers\": {\"tessarine\": "_qs + entryJson() + u"}}"_qs);
        EXPECT_EQ(modeOf(file), 0600u) << "a new file is the user's alone";
        EXPECT_EQ(stateOf(j.client), MCPConnectionState::Connected);
        const QByteArray text = home.read(QString::fromUtf8(j.file));
        EXPECT_LT(text.indexOf("\"args\""), text.indexOf("\"command\"")) << "keys sorted";
        disconnect(j.client);
        EXPECT_EQ(python(file, u"data"_qs), u"{\"mcpServers\": {}}"_qs);
        EXPECT_EQ(stateOf(j.client), MCPConnectionState::Disconnected);
        disconnect(j.client);  // nothing left to remove: succeeds without writing
    }
}

TEST(Connectors, ARewriteKeepsEveryOtherValueTheModeAndTheLink) {
    ConnectorHome home;
    QDir().mkpath(home.path(u".cursor"_qs));
    // Integers beyond 2^53 and 2^64, escapes, non-ASCII, a BOM, nesting: all the user's.
    const QByteArray user =
        "\xEF\xBB\xBF{\"z\": 18446744073709551617, \"big\": 9007199254740993, \"f\": 1.50e308,\r\n"
        " \"s\": \"tab\\tq\\\"\\u00e9\\u2028 \xF0\x9F\x98\x80 /\", \"n\": [null, true, {\"deep\": "
        "[[]]}],\n"
        " \"mcpServers\": {\"other\": {\"command\": \"x\", \"env\": {\"KEY\": \"v\"}},"
        " \"tessarine\": {\"command\": \"old\", \"args\": [], \"extra\": 1}}}";
    home.write(u"real/mcp.json"_qs, user);
    const QString real = home.path(u"real/mcp.json"_qs);
    const QString link = home.path(u".cursor/mcp.json"_qs);
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_TRUE(
        QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

    const QString before = python(real, u"{k: v for k, v in data.items() if k != 'mcpServers'}"_qs);
    EXPECT_TRUE(before.contains(u"18446744073709551617"_qs) &&
                before.contains(u"9007199254740993"_qs))
        << before.toStdString();
    connect(MCPClient::Cursor);
    EXPECT_EQ(python(real, u"{k: v for k, v in data.items() if k != 'mcpServers'}"_qs), before);
    EXPECT_EQ(python(real, u"data['mcpServers']['other']"_qs),
              u"{\"command\": \"x\", \"env\": {\"KEY\": \"v\"}}"_qs);
    EXPECT_EQ(python(real, u"data['mcpServers']['tessarine']"_qs), entryJson())
        << "the entry is replaced as a whole";
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link stays a link";
    EXPECT_EQ(modeOf(real), 0640u);
    EXPECT_TRUE(home.read(u"real/mcp.json"_qs).contains("1.50e308")) << "numbers keep their text";

    disconnect(MCPClient::Cursor);
    EXPECT_EQ(python(real, u"sorted(data['mcpServers'])"_qs), u"[\"other\"]"_qs);
    EXPECT_EQ(python(real, u"{k: v for k, v in data.items() if k != 'mcpServers'}"_qs), before);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(modeOf(real), 0640u);
}

TEST(Connectors, AFileThatIsNotAJsonObjectIsNeverOverwritten) {
    ConnectorHome home;
    const QString file = home.path(u".cursor/mcp.json"_qs);
    struct Case {
        const char* what;
        QByteArray bytes;
        MCPConnectionState state;
    };
    const Case cases[] = {
        {"comments", "{\n  // mine\n  \"mcpServers\": {\"tessarine\": {}}\n}",
         MCPConnectionState::Disconnected},
        {"trailing comma", "{\"mcpServers\": {\"tessarine\": {},},}",
         MCPConnectionState::Disconnected},
        {"an array", "[{\"mcpServers\": {}}]", MCPConnectionState::Disconnected},
        {"mcpServers not an object", "{\"mcpServers\": [\"tessarine\"]}",
         MCPConnectionState::Disconnected},
        {"empty", "", MCPConnectionState::Disconnected},
        {"not UTF-8", "{\"a\": \"\xff\"}", MCPConnectionState::Disconnected},
        {"nested too deep", QByteArray(100000, '[') + QByteArray(100000, ']'),
         MCPConnectionState::Disconnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        home.write(u".cursor/mcp.json"_qs, c.bytes);
        EXPECT_EQ(stateOf(MCPClient::Cursor), c.state);
        const QString connectError = failureOf([] { connect(MCPClient::Cursor); });
        EXPECT_TRUE(connectError.startsWith(file + u": "_qs)) << connectError.toStdString();
        EXPECT_TRUE(connectError.contains(u"left unchanged"_qs)) << connectError.toStdString();
        EXPECT_FALSE(failureOf([] { disconnect(MCPClient::Cursor); }).isEmpty())
            << "not reported as success";
        EXPECT_EQ(home.read(u".cursor/mcp.json"_qs), c.bytes);
    }
    // A folder in the file's place, and a file that may not be read.
    QFile::remove(file);
    QDir().mkpath(file);
    EXPECT_EQ(stateOf(MCPClient::Cursor), MCPConnectionState::Disconnected);
    EXPECT_TRUE(failureOf([] { connect(MCPClient::Cursor); }).startsWith(file));
    EXPECT_FALSE(failureOf([] { disconnect(MCPClient::Cursor); }).isEmpty());
    QDir(file).removeRecursively();
    if (::geteuid() != 0) {
        home.write(u".cursor/mcp.json"_qs, "{}");
        QFile::setPermissions(file, QFile::WriteOwner);
        EXPECT_TRUE(failureOf([] { connect(MCPClient::Cursor); }).startsWith(file));
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_EQ(home.read(u".cursor/mcp.json"_qs), "{}");
    }
}

TEST(Connectors, ARefusedWriteNamesTheFolderAndKeepsTheOldFile) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    ConnectorHome home;
    home.write(u".gemini/settings.json"_qs, "{\"theme\": \"dark\"}");
    QFile::setPermissions(home.path(u".gemini"_qs), QFile::ReadOwner | QFile::ExeOwner);
    const QString error = failureOf([] { connect(MCPClient::GeminiCLI); });
    QFile::setPermissions(home.path(u".gemini"_qs),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(error.startsWith(home.path(u".gemini/settings.json"_qs) + u": "_qs))
        << error.toStdString();
    EXPECT_EQ(home.read(u".gemini/settings.json"_qs), "{\"theme\": \"dark\"}");
}

// ---- Codex

TEST(Connectors, CodexTableIsAppendedAfterOneBlankLine) {
    ConnectorHome home;
    const QString file = MCPClientConnectors::codexConfigPath();
    const QString table =
        u"[mcp_servers.tessarine]\ncommand = \""_qs +
        MCPClientConnectors::executablePath().replace(u'\\', u"\\\\"_qs).replace(u'"', u"\\\""_qs) +
        u"\"\nargs = [\"--mcp-serve\"]\n"_qs;
    struct Case {
        const char* what;
        std::optional<QByteArray> before;
        QString after;
    };
    const Case cases[] = {
        {"missing", std::nullopt, u"\n"_qs + table},
        {"empty", QByteArray(), u"\n"_qs + table},
        {"no final line break", "model = \"o3\"", u"model = \"o3\"\n\n"_qs + table},
        {"final line break", "model = \"o3\"\n", u"model = \"o3\"\n\n"_qs + table},
        {"CRLF", "model = \"o3\"\r\n",
         u"model = \"o3\"\r\n\r\n"_qs + QString(table).replace(u"\n"_qs, u"\r\n"_qs)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(file);
        if (c.before)
            home.write(u".codex/config.toml"_qs, *c.before);
        connect(MCPClient::Codex);
        EXPECT_EQ(QString::fromUtf8(home.read(u".codex/config.toml"_qs)), c.after);
        EXPECT_EQ(stateOf(MCPClient::Codex), MCPConnectionState::Connected);
        EXPECT_EQ(python(file, u"data['mcp_servers']['tessarine']"_qs, "toml"), entryJson());
    }
}

TEST(Connectors, CodexCommandIsAValidTomlStringWhateverThePath) {
    ConnectorHome home;
    for (const QString& path :
         {u"/opt/a \"quoted\" \\back\\slash/tessarine"_qs, u"/tmp/tab\there\nnl\x01\x7f/é"_qs}) {
        MCPClientConnectors::setExecutablePathOverride(path);
        QFile::remove(MCPClientConnectors::codexConfigPath());
        connect(MCPClient::Codex);
        EXPECT_EQ(python(MCPClientConnectors::codexConfigPath(),
                         u"data['mcp_servers']['tessarine']['command']"_qs, "toml"),
                  QString::fromUtf8(QJsonDocument(QJsonArray{path}).toJson(QJsonDocument::Compact))
                      .mid(1)
                      .chopped(1));
    }
}

// A header inside a comment or a string defines nothing: the client reads as disconnected, a
// connect appends a real table, and a disconnect gives the file back as it was.
TEST(Connectors, CodexHeaderInACommentOrAStringIsNoConnection) {
    ConnectorHome home;
    for (const QByteArray& text :
         {QByteArray("# see [mcp_servers.tessarine] below\nmodel = \"o3\"\n"),
          QByteArray("notes = \"\"\"\n[mcp_servers.tessarine]\ncommand = \"x\"\n\"\"\"\n")}) {
        SCOPED_TRACE(text.constData());
        home.write(u".codex/config.toml"_qs, text);
        EXPECT_EQ(stateOf(MCPClient::Codex), MCPConnectionState::Disconnected);
        disconnect(MCPClient::Codex);
        EXPECT_EQ(home.read(u".codex/config.toml"_qs), text) << "nothing to remove";
        connect(MCPClient::Codex);
        EXPECT_EQ(stateOf(MCPClient::Codex), MCPConnectionState::Connected);
        EXPECT_EQ(python(MCPClientConnectors::codexConfigPath(),
                         u"data['mcp_servers']['tessarine']"_qs, "toml"),
                  entryJson());
        disconnect(MCPClient::Codex);
        EXPECT_EQ(home.read(u".codex/config.toml"_qs), text);
    }
}

// However the server is written (table, quoted, inline, dotted, only through a sub-table), it
// counts as connected, a connect adds nothing, and a disconnect takes out exactly that form.
TEST(Connectors, CodexServerInAnyTomlFormIsFoundNeverDuplicatedAndRemoved) {
    ConnectorHome home;
    struct Case {
        const char* what;
        QByteArray before;
        QByteArray after;
    };
    const Case cases[] = {
        {"inline under its table",
         "[mcp_servers]\nother = { command = \"y\" }\ntessarine = { command = \"x\", args = "
         "[\"--mcp-serve\"] } # ours\n",
         "[mcp_servers]\nother = { command = \"y\" }\n"},
        {"dotted keys under its table",
         "[mcp_servers]\ntessarine.command = \"x\"\ntessarine.args = [\n  "
         "\"--mcp-serve\",\n]\nother.command = \"y\"\n",
         "[mcp_servers]\nother.command = \"y\"\n"},
        {"dotted keys at the top",
         "model = \"o3\"\nmcp_servers.tessarine.command = \"x\"\n\n[b]\nc = 1\n",
         "model = \"o3\"\n\n[b]\nc = 1\n"},
        {"inside an inline mcp_servers, last",
         "mcp_servers = { other = { command = \"y\" }, tessarine = { command = \"x\" } }\n",
         "mcp_servers = { other = { command = \"y\" } }\n"},
        {"inside an inline mcp_servers, first, as dotted keys",
         "mcp_servers = { tessarine.command = \"x\", tessarine.args = [], other = { command = "
         "\"y\" } }\n",
         "mcp_servers = { other = { command = \"y\" } }\n"},
        {"quoted header", "a = 1\n\n[mcp_servers.\"tessarine\"]\ncommand = \"x\"\n", "a = 1\n"},
        {"indented header", "a = 1\n  [ mcp_servers . tessarine ]\n  command = \"x\"\n", "a = 1\n"},
        {"only a sub-table", "[mcp_servers.tessarine.env]\nK = \"v\"\n[b]\nc = 1\n",
         "[b]\nc = 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        home.write(u".codex/config.toml"_qs, c.before);
        EXPECT_EQ(stateOf(MCPClient::Codex), MCPConnectionState::Connected);
        connect(MCPClient::Codex);
        EXPECT_EQ(home.read(u".codex/config.toml"_qs), c.before) << "never a second definition";
        disconnect(MCPClient::Codex);
        EXPECT_EQ(home.read(u".codex/config.toml"_qs), c.after);
        EXPECT_EQ(stateOf(MCPClient::Codex), MCPConnectionState::Disconnected);
        EXPECT_EQ(python(MCPClientConnectors::codexConfigPath(),
                         u"'tessarine' in data.get('mcp_servers', {})"_qs, "toml"),
                  u"false");
    }
}

// An inline mcp_servers cannot take a table after it: the connect is refused, the file kept.
TEST(Connectors, CodexConnectThatWouldBreakTheFileIsRefused) {
    ConnectorHome home;
    for (const QByteArray& text :
         {QByteArray("mcp_servers = { other = { command = \"y\" } }\n"),
          QByteArray("[[mcp_servers]]\nname = \"y\"\n"), QByteArray("model = \n")}) {
        SCOPED_TRACE(text.constData());
        home.write(u".codex/config.toml"_qs, text);
        EXPECT_EQ(stateOf(MCPClient::Codex), MCPConnectionState::Disconnected);
        EXPECT_TRUE(failureOf([] {
                        connect(MCPClient::Codex);
                    }).startsWith(MCPClientConnectors::codexConfigPath()));
        EXPECT_EQ(home.read(u".codex/config.toml"_qs), text);
    }
}

// Keys that differ only in an escaped emoji (each a surrogate pair), or in a lone surrogate, stay
// apart, and every member keeps its text through a rewrite.
TEST(Connectors, EscapedSurrogatesDecodeAsOneCharacterAndEveryMemberSurvives) {
    ConnectorHome home;
    QDir().mkpath(home.path(u".gemini"_qs));
    const QByteArray members[] = {
        "\"\\ud83d\\ude00\": 1", "\"\\ud83d\\ude01\": 2",         "\"\\ud800\": 3",
        "\"\\udbff\": 4",        "\"big\": 12345678901234567890", "\"e\\u0301\": \"\\u00e9\\/\""};
    QByteArray text = "{";
    for (const QByteArray& m : members)
        text += m + ", ";
    text += "\"mcpServers\": {}}";
    home.write(u".gemini/settings.json"_qs, text);
    connect(MCPClient::GeminiCLI);
    const QByteArray after = home.read(u".gemini/settings.json"_qs);
    for (const QByteArray& m : members)
        EXPECT_TRUE(after.contains(m)) << m.constData() << "\n" << after.constData();
    const QString file = home.path(u".gemini/settings.json"_qs);
    EXPECT_EQ(python(file, u"len(data)"_qs), u"7");
    EXPECT_EQ(
        python(file,
               u"[data['\\U0001F600'], data['\\U0001F601'], data['\\ud800'], data['\\udbff']]"_qs),
        u"[1, 2, 3, 4]");
    EXPECT_EQ(python(file, u"data['big']"_qs), u"12345678901234567890");
    disconnect(MCPClient::GeminiCLI);
    for (const QByteArray& m : members)
        EXPECT_TRUE(home.read(u".gemini/settings.json"_qs).contains(m)) << m.constData();
}

// A configuration that is a dangling link is written through to the file it names; one whose
// target's folder is missing is refused naming the target.
TEST(Connectors, ADanglingLinkIsWrittenThroughOrRefusedNamingItsTarget) {
    ConnectorHome home;
    QDir().mkpath(home.path(u".cursor"_qs));
    QDir().mkpath(home.path(u"dotfiles"_qs));
    const QString link = home.path(u".cursor/mcp.json"_qs);
    ASSERT_TRUE(QFile::link(home.path(u"dotfiles/cursor.json"_qs), link));
    EXPECT_EQ(stateOf(MCPClient::Cursor), MCPConnectionState::Disconnected);
    connect(MCPClient::Cursor);
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link stays a link";
    EXPECT_EQ(python(home.path(u"dotfiles/cursor.json"_qs), u"data['mcpServers']['tessarine']"_qs),
              entryJson());
    EXPECT_EQ(stateOf(MCPClient::Cursor), MCPConnectionState::Connected);

    QFile::remove(link);
    const QString nowhere = home.path(u"gone/cursor.json"_qs);
    ASSERT_TRUE(QFile::link(nowhere, link));
    const QString failure = failureOf([] { connect(MCPClient::Cursor); });
    EXPECT_TRUE(failure.contains(nowhere)) << failure.toStdString();
    EXPECT_FALSE(QFileInfo::exists(nowhere));
}

TEST(Connectors, CodexDisconnectRemovesTheTableItsSubTablesAndTheBlankLineBefore) {
    ConnectorHome home;
    struct Case {
        const char* what;
        QByteArray before;
        QByteArray after;
    };
    const Case cases[] = {
        {"last table",
         "model = \"o3\"\n\n[mcp_servers.tessarine]\ncommand = \"x\"\nargs = [\"--mcp-serve\"]\n",
         "model = \"o3\"\n"},
        {"followed by another table",
         "a = 1\n\n[mcp_servers.tessarine]\ncommand = \"x\"\n# "
         "mine\n\n[mcp_servers.other]\ncommand = \"y\"\n",
         "a = 1\n# mine\n\n[mcp_servers.other]\ncommand = \"y\"\n"},
        {"with sub-tables",
         "a = 1\n\n[mcp_servers.tessarine]\ncommand = \"x\"\n\n[mcp_servers.tessarine.env]\nK = "
         "\"v\"\n[profiles.p]\nm = 2\n",
         "a = 1\n[profiles.p]\nm = 2\n"},
        {"first line", "[mcp_servers.tessarine]\ncommand = \"x\"\n[b]\nc = 1\n", "[b]\nc = 1\n"},
        {"CRLF", "a = 1\r\n\r\n[mcp_servers.tessarine]\r\ncommand = \"x\"\r\n[b]\r\nc = 1\r\n",
         "a = 1\r\n[b]\r\nc = 1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        home.write(u".codex/config.toml"_qs, c.before);
        disconnect(MCPClient::Codex);
        EXPECT_EQ(home.read(u".codex/config.toml"_qs), c.after);
        EXPECT_EQ(stateOf(MCPClient::Codex), MCPConnectionState::Disconnected);
        python(MCPClientConnectors::codexConfigPath(), u"data"_qs, "toml");  // still valid TOML
    }
}

// A byte-order mark is no statement: a file that starts with one connects and disconnects like
// any other, and keeps its mark.
TEST(Connectors, CodexByteOrderMarkIsSkippedAndKept) {
    ConnectorHome home;
    const QByteArray mark = "\xEF\xBB\xBF";
    const QByteArray settings = mark + "model = \"o3\"\n";
    home.write(u".codex/config.toml"_qs, settings);
    connect(MCPClient::Codex);
    EXPECT_EQ(stateOf(MCPClient::Codex), MCPConnectionState::Connected);
    EXPECT_EQ(python(MCPClientConnectors::codexConfigPath(), u"data['mcp_servers']['tessarine']"_qs,
                     "toml"),
              entryJson());
    EXPECT_EQ(failureOf([] { disconnect(MCPClient::Codex); }), u""_qs);
    EXPECT_EQ(home.read(u".codex/config.toml"_qs), settings);
    EXPECT_EQ(stateOf(MCPClient::Codex), MCPConnectionState::Disconnected);

    home.write(u".codex/config.toml"_qs,
               mark + "[mcp_servers.tessarine]\ncommand = \"x\"\n[b]\nc = 1\n");
    disconnect(MCPClient::Codex);
    EXPECT_EQ(home.read(u".codex/config.toml"_qs), mark + "[b]\nc = 1\n");
}

TEST(Connectors, CodexTextThatIsNotUtf8IsNeverTouched) {
    ConnectorHome home;
    const QByteArray latin1 = "name = \"J\xfcrgen\"\n[mcp_servers.tessarine]\ncommand = \"x\"\n";
    home.write(u".codex/config.toml"_qs, latin1);
    EXPECT_EQ(stateOf(MCPClient::Codex), MCPConnectionState::Disconnected);
    EXPECT_TRUE(failureOf([] {
                    connect(MCPClient::Codex);
                }).startsWith(MCPClientConnectors::codexConfigPath()));
    EXPECT_TRUE(failureOf([] { disconnect(MCPClient::Codex); }).contains(u"not UTF-8"_qs));
    EXPECT_EQ(home.read(u".codex/config.toml"_qs), latin1);
}

// ---- Claude Code

TEST(Connectors, ClaudeCodeRunsItsOwnCommandWithTheArgumentsInOrder) {
    ConnectorHome home;
    EXPECT_EQ(failureOf([] { connect(MCPClient::ClaudeCode); }),
              u"Claude Code's `claude` command was not found."_qs);
    EXPECT_TRUE(failureOf([] { disconnect(MCPClient::ClaudeCode); }).isEmpty());

    home.installClaude("[ \"$2\" = get ] && exit 3\nexit 0\n");
    EXPECT_EQ(MCPClientConnectors::claudeExecutablePath(), home.path(u".local/bin/claude"_qs));
    EXPECT_EQ(stateOf(MCPClient::ClaudeCode), MCPConnectionState::Disconnected);
    EXPECT_EQ(home.claudeArguments(), (QStringList{u"mcp"_qs, u"get"_qs, u"tessarine"_qs}));
    connect(MCPClient::ClaudeCode);
    EXPECT_EQ(home.claudeArguments(),
              (QStringList{u"mcp"_qs, u"add"_qs, u"tessarine"_qs, u"-s"_qs, u"user"_qs, u"--"_qs,
                           MCPClientConnectors::executablePath(), u"--mcp-serve"_qs}));
    disconnect(MCPClient::ClaudeCode);
    EXPECT_EQ(home.claudeArguments(),
              (QStringList{u"mcp"_qs, u"remove"_qs, u"tessarine"_qs, u"-s"_qs, u"user"_qs}));

    home.installClaude("exit 0\n");
    EXPECT_EQ(stateOf(MCPClient::ClaudeCode), MCPConnectionState::Connected);
}

TEST(Connectors, ClaudeCodeFailuresCarryItsOutput) {
    ConnectorHome home;
    struct Case {
        const char* what;
        QByteArray script;
        QString error;
    };
    const QString flood = QString(300, u'E');
    const Case cases[] = {
        {"message on stderr", "echo out; echo 'MCP server tessarine already exists' >&2; exit 1\n",
         u"MCP server tessarine already exists\n"_qs},
        {"only stdout", "echo 'only here'; exit 2\n", u"only here\n"_qs},
        // Megabytes on both pipes: drained as they come, so the tool is not stuck writing.
        {"flood",
         "head -c 4000000 /dev/zero | tr '\\0' O; head -c 4000000 /dev/zero | tr '\\0' E >&2; exit "
         "1\n",
         flood},
        // Nothing printed: the status stands in for the output, never a blank note.
        {"hangs and ignores SIGTERM", "trap '' TERM\nwhile :; do sleep 1; done\n",
         u"Claude Code's `claude` command failed with exit status 9."_qs},
        {"silent failure", "exit 4\n",
         u"Claude Code's `claude` command failed with exit status 4."_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        home.installClaude(c.script);
        EXPECT_EQ(failureOf([] { connect(MCPClient::ClaudeCode); }), c.error);
        EXPECT_EQ(failureOf([] { disconnect(MCPClient::ClaudeCode); }), c.error);
        EXPECT_EQ(stateOf(MCPClient::ClaudeCode), MCPConnectionState::Disconnected);
    }
}

TEST(Connectors, ClaudeCodeThatCannotRun) {
    ConnectorHome home;
    home.write(u".local/bin/claude"_qs, "#!/nonexistent/interpreter\n");
    QFile::setPermissions(home.path(u".local/bin/claude"_qs), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(stateOf(MCPClient::ClaudeCode), MCPConnectionState::Disconnected);
    EXPECT_TRUE(
        failureOf([] { connect(MCPClient::ClaudeCode); }).contains(u"could not be started"_qs));
    EXPECT_TRUE(
        failureOf([] { disconnect(MCPClient::ClaudeCode); }).contains(u"could not be started"_qs));
}

TEST(Connectors, ATimedOutToolIsKilledAfterTheGrace) {
    ConnectorHome home;
    const ProcessResult result = awaitTask(MCPClientConnectors::runProcess(
        u"/bin/sh"_qs, {u"-c"_qs, u"trap '' TERM; echo started; while :; do sleep 1; done"_qs}, 0.3,
        0.3));
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.stdoutText, u"started\n"_qs);
}

// ---- end to end

TEST(Connectors, TheWrittenCommandStartsTheArchiveServer) {
    ConnectorHome home;
    TempDataRoot root;
    MCPClientConnectors::setExecutablePathOverride(QStringLiteral(TESSARINE_EXECUTABLE));
    connect(MCPClient::Cursor);
    const QJsonObject entry = QJsonDocument::fromJson(home.read(u".cursor/mcp.json"_qs))
                                  .object()[u"mcpServers"_qs]
                                  .toObject()[u"tessarine"_qs]
                                  .toObject();
    QStringList args;
    for (const QJsonValue& a : entry[u"args"_qs].toArray())
        args << a.toString();

    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TESSARINE_DATA_ROOT"_qs, root.path() + u"/data"_qs);
    env.insert(u"TESSARINE_CONFIG_DIR"_qs, root.path() + u"/config"_qs);
    server.setProcessEnvironment(env);
    server.start(entry[u"command"_qs].toString(), args);
    ASSERT_TRUE(server.waitForStarted(10000));
    server.write(
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n");
    server.closeWriteChannel();
    ASSERT_TRUE(server.waitForFinished(20000));
    const QList<QByteArray> replies = server.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(replies.size(), 2);
    const QJsonObject list = QJsonDocument::fromJson(replies[1]).object();
    EXPECT_EQ(list[u"id"_qs].toInt(), 2);
    EXPECT_FALSE(list[u"result"_qs].toObject()[u"tools"_qs].toArray().isEmpty())
        << replies[1].toStdString();
}

}  // namespace
}  // namespace tessarine::testing
