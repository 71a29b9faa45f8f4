#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>
#include <QStringList>
#include <optional>

#include "foundation/Error.h"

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

enum class MCPConnectorErrorKind {
    ClientMissing,  // Claude Code's command is not on this computer
    CommandFailed,  // a client's tool ended with a non-zero status
    LaunchFailed,   // a client's tool could not be started
    FileFailed,     // a configuration file or its folder could not be read or written
};

// The connectors' one error type. A tool's failure shows the first 300 characters of what it
// printed; a file's failure names the file.
class MCPConnectorError : public KindError<MCPConnectorErrorKind> {
public:
    using KindError::KindError;
    static MCPConnectorError clientMissing();
    static MCPConnectorError commandFailed(const QString& output);
    static MCPConnectorError file(const QString& path, const QString& problem);
};

// The outcome of one child process.
struct ProcessResult {
    qint32 exitCode = 0;
    QString stdoutText;
    QString stderrText;
};

// Registers the local archive server ("tessarine --mcp-serve") with the AI clients on this
// computer, removes it again and reports each client's state. Nothing is kept between calls:
// every answer comes from the clients' files and tools as they are now. File work runs on the
// thread pool; a client's tool runs as a child process without blocking the caller's thread.
class MCPClientConnectors {
public:
    virtual ~MCPClientConnectors() = default;
    // Never throws: anything unreadable reads as disconnected.
    virtual QCoro::Task<MCPConnectionState> connectionState(MCPClient client);
    // Throw MCPConnectorError; a configuration that cannot be read as the client writes it is
    // never overwritten.
    virtual QCoro::Task<> connect(MCPClient client);
    virtual QCoro::Task<> disconnect(MCPClient client);

    // Time limits of a client's tool, in seconds; tests shorten them.
    struct Limits {
        double stateSeconds = 15;
        double actionSeconds = 30;
        // A tool still running this long after SIGTERM gets SIGKILL.
        double killGraceSeconds = 2;
    };
    static Limits& limits();

    static bool isInstalled(MCPClient client);
    // The first executable of the places Claude Code installs its command to; searched afresh.
    static std::optional<QString> claudeExecutablePath();
    // The name of the entry in every client, which is the archive server's own name.
    static QString serverName();
    // This executable's real path (links resolved), read afresh.
    static QString executablePath();
    // "\"<executablePath>\" --mcp-serve", for clients set up by hand.
    static QString commandLine();
    // The JSON file of the four clients configured that way; none for Claude Code and Codex.
    static std::optional<QString> configURL(MCPClient client);
    static QString codexConfigPath();

    // Starts `executable` with `arguments` (no shell), both outputs drained as they come; a
    // child still running after `timeoutSeconds` gets SIGTERM, and SIGKILL `killGraceSeconds`
    // later. A stopped child ends with a non-zero status. Throws LaunchFailed when it cannot
    // be started.
    static QCoro::Task<ProcessResult> runProcess(QString executable, QStringList arguments,
                                                 double timeoutSeconds, double killGraceSeconds);

    // The application's one instance, replaceable (tests install their own; not owned).
    static MCPClientConnectors& shared();
    static void setShared(MCPClientConnectors* connectors);
    // The command written into the clients' files; tests point it at the real application.
    static void setExecutablePathOverride(const QString& path);
};

}  // namespace tessarine
