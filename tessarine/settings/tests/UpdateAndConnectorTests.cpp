/*
 * Pins the raw values, display names and order of the MCP clients, and checks which of them have a
 * desktop entry or a link that opens a chat with a prepared text.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "settings/MCPClient.h"

namespace tessarine {
namespace {

TEST(MCPClient, NamesLinksAndEntries) {
    QStringList raw, names;
    for (MCPClient c : MCPClients::allCases()) {
        raw << MCPClients::rawValue(c);
        names << MCPClients::displayName(c);
    }
    EXPECT_EQ(raw, (QStringList{u"claudeDesktop"_qs, u"claudeCode"_qs, u"cursor"_qs, u"codex"_qs,
                                u"windsurf"_qs, u"geminiCLI"_qs}));
    EXPECT_EQ(names, (QStringList{u"Claude Desktop"_qs, u"Claude Code"_qs, u"Cursor"_qs,
                                  u"Codex CLI"_qs, u"Windsurf"_qs, u"Gemini CLI"_qs}));
    EXPECT_TRUE(MCPClients::appDesktopEntry(MCPClient::Cursor));
    EXPECT_FALSE(MCPClients::appDesktopEntry(MCPClient::Codex));
    EXPECT_FALSE(MCPClients::chatURL(MCPClient::Cursor, u"x"_qs));

    // The text holds characters with a meaning of their own in a URL, so each has to be escaped: &
    // becomes %26 and é its two UTF-8 bytes, %C3%A9.
    const auto url =
        MCPClients::chatURL(MCPClient::ClaudeDesktop, u"a&b+c?d=e/f#g h \"é\"\nnext"_qs);
    ASSERT_TRUE(url);
    EXPECT_EQ(
        url->toEncoded(),
        QByteArray("claude://claude.ai/new?q=a%26b%2Bc%3Fd%3De%2Ff%23g%20h%20%22%C3%A9%22%0Anext"));
    // mid(2) drops the leading "q=".
    EXPECT_EQ(url->query(QUrl::FullyDecoded).mid(2), u"a&b+c?d=e/f#g h \"é\"\nnext"_qs);
}

}  // namespace
}  // namespace tessarine
