#pragma once

// The local archive server: newline-delimited JSON-RPC 2.0 (the Model Context Protocol) over
// standard input and output, serving the meetings kept on this machine read-only.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace tessarine::MCPServer {

inline constexpr QStringView serverName = u"tessarine";
inline constexpr QStringView serverVersion = u"1.0.0";
inline constexpr QStringView protocolVersion = u"2025-06-18";
extern const QString instructions;

// A line longer than this is not buffered: it is answered as unreadable and skipped.
inline constexpr qsizetype maxLineBytes = 64 * 1024 * 1024;

// One input line (without its line ending) to the reply text, or none when no reply is due.
std::optional<QByteArray> handleMessage(QByteArrayView line);

// The JSON-RPC 2.0 errors the server answers with.
enum class ErrorCode : int {
    ParseError = -32700,      // not JSON
    InvalidRequest = -32600,  // JSON, but no request object (a batch among them)
    MethodNotFound = -32601,
    InvalidParams = -32602,
};

std::optional<QByteArray> resultReply(const QJsonObject& result, const QJsonValue& id);
std::optional<QByteArray> errorReply(ErrorCode code, const QString& message, const QJsonValue& id);
// Compact JSON with every object's members in ascending key order; never a raw line break.
std::optional<QByteArray> serialize(const QJsonObject& object);

// Reads lines from `input` and writes each reply as one unbuffered write to `output`, one request
// at a time, until the end of input (or until the reply channel is closed). Blank lines are
// ignored; invalid UTF-8 is replaced.
void readLoop(int input, int output, qsizetype maxLine = maxLineBytes);

}  // namespace tessarine::MCPServer
