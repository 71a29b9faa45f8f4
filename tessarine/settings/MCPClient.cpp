/*
 * Pure lookups over the MCPClient enum: each function switches on the client and returns a fixed
 * string, except the chat link, which is built from the caller's text. Nothing is read from disk
 * here and the only state is the constant client list, so the connectors can call these functions
 * from pool threads. In the switches without a default label, a compiler that warns about
 * unhandled enum values will point at a client added later.
 */
#include "settings/MCPClient.h"

namespace tessarine {

namespace MCPClients {

// Built on the first call and never changed after it, so callers may keep the reference.
const QList<MCPClient>& allCases() {
    static const QList<MCPClient> all{MCPClient::ClaudeDesktop, MCPClient::ClaudeCode,
                                      MCPClient::Cursor,        MCPClient::Codex,
                                      MCPClient::Windsurf,      MCPClient::GeminiCLI};
    return all;
}

QString rawValue(MCPClient client) {
    switch (client) {
        case MCPClient::ClaudeDesktop:
            return QStringLiteral("claudeDesktop");
        case MCPClient::ClaudeCode:
            return QStringLiteral("claudeCode");
        case MCPClient::Cursor:
            return QStringLiteral("cursor");
        case MCPClient::Codex:
            return QStringLiteral("codex");
        case MCPClient::Windsurf:
            return QStringLiteral("windsurf");
        case MCPClient::GeminiCLI:
            // Leaves through the final return, which therefore also answers for a value outside
            // the enum.
            break;
    }
    return QStringLiteral("geminiCLI");
}

QString displayName(MCPClient client) {
    switch (client) {
        case MCPClient::ClaudeDesktop:
            return QStringLiteral("Claude Desktop");
        case MCPClient::ClaudeCode:
            return QStringLiteral("Claude Code");
        case MCPClient::Cursor:
            return QStringLiteral("Cursor");
        case MCPClient::Codex:
            return QStringLiteral("Codex CLI");
        case MCPClient::Windsurf:
            return QStringLiteral("Windsurf");
        case MCPClient::GeminiCLI:
            break;
    }
    return QStringLiteral("Gemini CLI");
}

std::optional<QString> appDesktopEntry(MCPClient client) {
    switch (client) {
        case MCPClient::ClaudeDesktop:
            return QStringLiteral("claude-desktop.desktop");
        case MCPClient::Cursor:
            return QStringLiteral("cursor.desktop");
        case MCPClient::Windsurf:
            return QStringLiteral("windsurf.desktop");
        case MCPClient::ClaudeCode:
        case MCPClient::Codex:
        case MCPClient::GeminiCLI:
            break;
    }
    return std::nullopt;
}

std::optional<QUrl> chatURL(MCPClient client, const QString& text) {
    if (client != MCPClient::ClaudeDesktop)
        return std::nullopt;
    // The query characters a link may carry as they are, less the ones that would end or split
    // the value: & + ? = / #. Letters, digits and - . _ ~ are never encoded.
    const QByteArray encoded = text.toUtf8().toPercentEncoding(QByteArrayLiteral("!$'()*,:;@"));
    // The text "a&b c" arrives here as "a%26b%20c", so the link still has a single query value.
    // Strict mode makes the parser reject a malformed link instead of repairing it, and the
    // validity check then turns that into none.
    QUrl url(QStringLiteral("claude://claude.ai/new?q=") + QString::fromLatin1(encoded),
             QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

}  // namespace MCPClients

}  // namespace tessarine
