#pragma once

// Codex CLI's TOML configuration, read with toml++ and edited as text, so that everything of the
// user's (comments, layout, other servers) stays byte for byte. A server can be written as a
// table ("[mcp_servers.x]"), inline ("x = { … }" under "[mcp_servers]", or inside an inline
// "mcp_servers"), or by dotted keys ("x.command = …", "mcp_servers.x.args = …"); every form
// counts, and removing a server removes every form of it. A header inside a comment or a string
// is no definition.

#include <QString>

#include <optional>

namespace tessarine::CodexConfig {

// Whether the text defines the server under "mcp_servers"; none, with the parser's reason in
// `error`, when the text is not TOML.
std::optional<bool> definesServer(const QString& text, const QString& name,
                                  QString* error = nullptr);

// The text with the server's table appended (after one blank line), in the file's own line
// ends; none, with a reason, when the result would not read as TOML holding that server (an
// inline "mcp_servers" cannot take another table).
std::optional<QString> withServer(const QString& text, const QString& name, const QString& command,
                                  const QString& argument, QString* error = nullptr);

// The text without any definition of the server, the rest unchanged; none, with a reason, when
// the edit would change anything else the file says (it is then left alone).
std::optional<QString> withoutServer(const QString& text, const QString& name,
                                     QString* error = nullptr);

// A TOML basic string: quote, backslash and control characters escaped.
QString basicString(const QString& text);

}  // namespace tessarine::CodexConfig
