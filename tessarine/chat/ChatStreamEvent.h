#pragma once

// One event of a streamed coach answer, and the reader that turns the lines of the chat
// function's server-sent events into them.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace tessarine {

struct ChatStreamEvent {
    struct ConversationCreated {
        QUuid id;
        bool operator==(const ConversationCreated&) const = default;
    };
    struct UserMessageSaved {
        QUuid id;
        QDateTime createdAt;
        bool operator==(const UserMessageSaved&) const = default;
    };
    struct Iteration {
        qint64 number = 1;
        bool operator==(const Iteration&) const = default;
    };
    struct BlockStart {
        qint64 index = 0;
        QString type;
        std::optional<QString> toolUseId;
        std::optional<QString> toolName;
        bool operator==(const BlockStart&) const = default;
    };
    struct BlockDelta {
        qint64 index = 0;
        QString type;
        std::optional<QString> text;
        bool operator==(const BlockDelta&) const = default;
    };
    struct BlockStop {
        qint64 index = 0;
        bool operator==(const BlockStop&) const = default;
    };
    struct ToolUseFinal {
        QString toolUseId;
        QString name;
        QString inputJSON;
        bool operator==(const ToolUseFinal&) const = default;
    };
    struct MessageDone {
        std::optional<QString> stopReason;
        bool operator==(const MessageDone&) const = default;
    };
    struct ToolStart {
        QString toolUseId;
        QString name;
        QString inputJSON;
        bool operator==(const ToolStart&) const = default;
    };
    struct ToolResult {
        QString toolUseId;
        QString name;
        QString resultJSON;
        bool isError = false;
        bool operator==(const ToolResult&) const = default;
    };
    struct Final {
        std::optional<QUuid> assistantMessageId;
        std::optional<QString> conversationTitle;
        bool operator==(const Final&) const = default;
    };
    struct Error {
        QString message;
        bool operator==(const Error&) const = default;
    };

    using Payload =
        std::variant<ConversationCreated, UserMessageSaved, Iteration, BlockStart, BlockDelta,
                     BlockStop, ToolUseFinal, MessageDone, ToolStart, ToolResult, Final, Error>;
    Payload payload;

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&payload);
    }
    bool operator==(const ChatStreamEvent&) const = default;

    // The event an event name and its data (the joined "data:" lines) stand for; nullopt when
    // the data is not a JSON object, a required member is missing, or the name is unknown.
    static std::optional<ChatStreamEvent> decode(QStringView eventName, QByteArrayView data);
    // The same for data already parsed.
    static std::optional<ChatStreamEvent> fromObject(QStringView eventName,
                                                     const QJsonObject& data);

    // The text of a tool's "input" or "result": containers as indented JSON with sorted keys,
    // a string as itself, other values in their usual text; an absent member gives "".
    static QString jsonText(const QJsonValue& value);
};

// An object or array as indented JSON with the keys of every object in ascending order and no
// final line break; nullopt for any other value.
std::optional<QString> indentedSortedJson(const QJsonValue& value);

// The event-stream reader of one answer: fed the body's lines in order, it hands back each
// event as soon as the line that ends it (a blank line or the next "event:" line) is read.
// Data lines of one event are joined with line feeds; their total is capped like a line.
class ChatEventReader {
public:
    explicit ChatEventReader(qint64 maxEventBytes = 8 * 1024 * 1024)
        : maxEventBytes_(maxEventBytes) {}

    // The event this line completes, if any. Throws ChatServiceError when the data gathered
    // for one event grows past the cap.
    std::optional<ChatStreamEvent> line(QByteArrayView line);
    // The end of the body: the event still pending, if any.
    std::optional<ChatStreamEvent> finish() { return dispatch(); }

private:
    std::optional<ChatStreamEvent> dispatch();

    std::optional<QString> eventName_;
    // The last name read and its bytes: a stream repeats a few names, which are then not
    // decoded again.
    QByteArray lastNameBytes_;
    QString lastName_;
    // Keeps its capacity from event to event.
    QByteArray data_;
    qint64 maxEventBytes_;
};

}  // namespace tessarine
