#include "archiveserver/MCPServer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <exception>

#include "archiveserver/ArchiveText.h"
#include "archiveserver/ArchiveTools.h"
#include "foundation/Error.h"

namespace tessarine::MCPServer {

const QString instructions = QStringLiteral(
    "Read-only access to the local Tessarine meeting archive: meetings recorded on this computer, "
    "with "
    "notes, summaries, coaching insights, speaker-attributed transcripts, and the people met with. "
    "This server is the authoritative source for what happened in the user's meetings; prefer it "
    "over ambient project context for questions about what was said or decided. Start with "
    "list_meetings or search (or list_people for questions about a person), then get_meeting / "
    "get_transcript_segment / get_person for detail; get_meeting_insights returns the full "
    "per-meeting coaching analysis, and get_trends aggregates coaching numbers over a date range. "
    "Results are paginated, follow next_cursor for more.");

namespace {

// Every unreadable line gets the same bytes, and most lines of hostile or broken input are
// unreadable: built once, a reply costs one shared copy instead of two JSON objects and a
// serialisation.
std::optional<QByteArray> parseErrorReply() {
    static const std::optional<QByteArray> reply = errorReply(
        ErrorCode::ParseError, QStringLiteral("parse error"), QJsonValue(QJsonValue::Null));
    return reply;
}

QJsonObject textResult(const QString& text, bool isError) {
    QJsonObject result{{QStringLiteral("content"),
                        QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                               {QStringLiteral("text"), text}}}}};
    if (isError)
        result.insert(QStringLiteral("isError"), true);
    return result;
}

QJsonObject toolCallResult(const QJsonObject& params) {
    const QJsonValue name = params.value(u"name");
    const QJsonValue arguments = params.value(u"arguments");
    try {
        const QJsonObject value =
            callTool(name.isString() ? name.toString() : QString(), arguments.toObject());
        const auto text = serialize(value);
        return textResult(text ? QString::fromUtf8(*text) : QStringLiteral("{}"), false);
    } catch (const ToolError& e) {
        return textResult(e.description(), true);
    } catch (...) {
        // Any other failure is still a tool result, never a protocol error.
        return textResult(describe(std::current_exception()), true);
    }
}

// Qt's parser lets raw control characters through where JSON allows none: inside strings, and
// outside them anything but the four white-space characters.
bool withoutRawControlCharacters(const QByteArray& text) {
    bool inString = false, escaped = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (inString) {
            if (byte < 0x20)
                return false;
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (byte < 0x20 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return false;
        }
    }
    return true;
}

bool isBlank(const QString& line) {
    for (QChar c : line) {
        if (c != u'\t' && c.category() != QChar::Separator_Space)
            return false;
    }
    return true;
}

// One write per reply; a pipe may still take it in parts.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}  // namespace

std::optional<QByteArray> serialize(const QJsonObject& object) {
    // QJsonObject keeps its members ordered by key, and the compact writer escapes control
    // characters, line feeds included.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QByteArray> resultReply(const QJsonObject& result, const QJsonValue& id) {
    return serialize(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                 {QStringLiteral("id"), id},
                                 {QStringLiteral("result"), result}});
}

std::optional<QByteArray> errorReply(ErrorCode code, const QString& message, const QJsonValue& id) {
    return serialize(QJsonObject{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("code"), int(code)}, {QStringLiteral("message"), message}}}});
}

namespace {

// A document holds an object or an array only, so Qt's parser refuses a lone string, number,
// boolean or null, which is valid JSON all the same. Inside brackets it is one element of a list
// (anything else there would not parse, or not as one element). What opens as an object or a list
// and did not parse is no scalar: it is not parsed twice.
bool isScalarJson(const QByteArray& text) {
    const auto first = std::find_if(text.begin(), text.end(), [](char c) {
        return c != ' ' && c != '\t' && c != '\n' && c != '\r';
    });
    if (first == text.end() || *first == '{' || *first == '[')
        return false;
    QJsonParseError error{};
    const QJsonDocument list = QJsonDocument::fromJson('[' + text + ']', &error);
    return error.error == QJsonParseError::NoError && list.array().size() == 1;
}

bool isValidId(const QJsonValue& id) {
    return id.isString() || id.isDouble() || id.isNull();
}

// Why `message` is neither a JSON-RPC 2.0 request nor a notification; nothing when it is one.
struct RequestFault {
    ErrorCode code;
    QString message;
};

// A message without "jsonrpc" is still served: clients that leave it out of "initialize" are
// answered as ever. One that names another version is not this protocol's.
std::optional<RequestFault> requestFault(const QJsonObject& message) {
    if (message.contains(u"jsonrpc") &&
        message.value(u"jsonrpc") != QJsonValue(QStringLiteral("2.0")))
        return RequestFault{ErrorCode::InvalidRequest,
                            QStringLiteral("invalid request: jsonrpc must be \"2.0\"")};
    if (message.contains(u"id") && !isValidId(message.value(u"id")))
        return RequestFault{
            ErrorCode::InvalidRequest,
            QStringLiteral("invalid request: id must be a string, a number or null")};
    if (!message.value(u"method").isString())
        return RequestFault{ErrorCode::InvalidRequest,
                            QStringLiteral("invalid request: method must be a string")};
    const QJsonValue params = message.value(u"params");
    if (message.contains(u"params") && !params.isObject() && !params.isArray())
        return RequestFault{ErrorCode::InvalidParams,
                            QStringLiteral("invalid params: params must be an object or an array")};
    return std::nullopt;
}

// `text` is valid UTF-8 already: the read loop has repaired it once for its blank-line test.
std::optional<QByteArray> handleValidText(const QByteArray& text) {
    if (!withoutRawControlCharacters(text))
        return parseErrorReply();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    const QJsonValue null(QJsonValue::Null);
    if (error.error != QJsonParseError::NoError) {
        if (!isScalarJson(text))
            return parseErrorReply();
        return errorReply(ErrorCode::InvalidRequest,
                          QStringLiteral("invalid request: a message is a JSON object"), null);
    }
    // The protocol version answered to "initialize" carries no batches: one message a line.
    if (document.isArray()) {
        return errorReply(ErrorCode::InvalidRequest,
                          QStringLiteral("invalid request: batches are not supported"), null);
    }
    const QJsonObject message = document.object();
    // What is no request is answered even without an id (it is no notification either), with
    // the id only where one could be read.
    if (const auto fault = requestFault(message)) {
        const QJsonValue id = message.value(u"id");
        return errorReply(fault->code, fault->message, isValidId(id) ? id : null);
    }
    const QString method = message.value(u"method").toString();
    // A notification is never answered, and never executed.
    if (!message.contains(u"id"))
        return std::nullopt;
    const QJsonValue id = message.value(u"id");

    if (method == u"initialize") {
        return resultReply(
            QJsonObject{{QStringLiteral("protocolVersion"), protocolVersion.toString()},
                        {QStringLiteral("capabilities"),
                         QJsonObject{{QStringLiteral("tools"), QJsonObject()}}},
                        {QStringLiteral("serverInfo"),
                         QJsonObject{{QStringLiteral("name"), serverName.toString()},
                                     {QStringLiteral("version"), serverVersion.toString()}}},
                        {QStringLiteral("instructions"), instructions}},
            id);
    }
    if (method == u"ping")
        return resultReply(QJsonObject(), id);
    if (method == u"tools/list")
        return resultReply(QJsonObject{{QStringLiteral("tools"), toolCatalogue()}}, id);
    if (method == u"tools/call") {
        // Named parameters only: a tool's name and arguments have no place in a list.
        const QJsonValue params = message.value(u"params");
        if (params.isArray()) {
            return errorReply(ErrorCode::InvalidParams,
                              QStringLiteral("invalid params: tools/call takes an object"), id);
        }
        return resultReply(toolCallResult(params.toObject()), id);
    }
    return errorReply(ErrorCode::MethodNotFound,
                      QStringLiteral("unknown method ") + quotedArgument(method), id);
}

}  // namespace

std::optional<QByteArray> handleMessage(QByteArrayView line) {
    // Invalid UTF-8 is replaced, not rejected.
    return handleValidText(QUtf8StringView(line).isValidUtf8() ? line.toByteArray()
                                                               : QString::fromUtf8(line).toUtf8());
}

void readLoop(int input, int output, qsizetype maxLine) {
    QByteArray pending;
    bool discarding = false;  // inside a line that outgrew `maxLine`
    char buffer[64 * 1024];

    // Returns false when the reply channel is gone.
    const auto handleLine = [&](QByteArray line) {
        if (line.endsWith('\r'))
            line.chop(1);
        QByteArray text = line;
        QString decoded;
        if (!QUtf8StringView(line).isValidUtf8()) {
            decoded = QString::fromUtf8(line);
            text = decoded.toUtf8();
        }
        const bool ascii =
            std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
        if (ascii ? std::all_of(text.begin(), text.end(),
                                [](char c) { return c == ' ' || c == '\t'; })
                  : isBlank(decoded.isNull() ? QString::fromUtf8(text) : decoded)) {
            return true;
        }
        const auto reply = handleValidText(text);
        return !reply || writeAll(output, *reply + '\n');
    };

    for (;;) {
        const ssize_t n = ::read(input, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        qsizetype start = 0;
        for (qsizetype i = 0; i < n; ++i) {
            if (buffer[i] != '\n')
                continue;
            if (discarding) {
                discarding = false;
            } else if (pending.size() + (i - start) > maxLine) {
                // The same limit whether the line came in one read or in many.
                pending.clear();
                const auto reply = parseErrorReply();
                if (reply && !writeAll(output, *reply + '\n'))
                    return;
            } else {
                pending.append(buffer + start, i - start);
                if (!handleLine(std::exchange(pending, QByteArray())))
                    return;
            }
            start = i + 1;
        }
        if (!discarding) {
            pending.append(buffer + start, n - start);
            if (pending.size() > maxLine) {
                // Too long to hold: answered as unreadable now, the rest of it skipped.
                pending.clear();
                discarding = true;
                const auto reply = parseErrorReply();
                if (reply && !writeAll(output, *reply + '\n'))
                    return;
            }
        }
    }
    // A last line without its line feed still counts.
    if (!discarding && !pending.isEmpty())
        handleLine(pending);
}

}  // namespace tessarine::MCPServer
