#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>
#include <optional>

namespace tessarine {

// The AI clients that can be connected to the local meeting archive, in the order every list
// shows them. The raw value of each is its case name.
enum class MCPClient { ClaudeDesktop, ClaudeCode, Cursor, Codex, Windsurf, GeminiCLI };

namespace MCPClients {
const QList<MCPClient>& allCases();
QString rawValue(MCPClient client);
QString displayName(MCPClient client);
// The desktop entry that starts the client's application ("cursor.desktop"); none for the three
// command-line clients.
std::optional<QString> appDesktopEntry(MCPClient client);
// For Claude Desktop only: its own link that opens a new chat with `text` as the query "q"
// (percent-encoded so that & + ? = / # stay inside the value); none for every other client.
std::optional<QUrl> chatURL(MCPClient client, const QString& text);
}  // namespace MCPClients

enum class MCPConnectionState { NotInstalled, Disconnected, Connected };

// Whether each client is on this computer and registers the archive server. Answered by the
// connectors once they exist; until then no client counts as installed.
class MCPClientConnectors {
public:
    virtual ~MCPClientConnectors() = default;
    virtual QCoro::Task<MCPConnectionState> connectionState(MCPClient client);

    // The application's one instance, replaceable (tests install their own; not owned).
    static MCPClientConnectors& shared();
    static void setShared(MCPClientConnectors* connectors);
};

}  // namespace tessarine
