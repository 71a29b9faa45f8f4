#pragma once

// The value records of the coach chat: a conversation of the user's list, a message as the chat
// shows it with its ordered content blocks, and the two row forms read from the backend tables
// "conversations" and "messages". Rows are strict about form (a key of the wrong JSON type
// throws DecodingError and fails the row) and lenient about content (unknown block types,
// broken list elements and empty rows are dropped without a word).

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

#include "playbooks/PlaybookCardSnapshot.h"
#include "shared/CoachingInsight.h"

namespace tessarine {

// Any JSON value (a tool call's input). Values read from JSON hold null, a flag, a double, text,
// a list or an object; code may also build integers. Two values are equal when their
// `jsonString` texts are, so key order never matters and 2 equals 2.0.
struct ChatAnyJSON {
    QJsonValue value = QJsonValue::Null;

    static ChatAnyJSON fromJson(const QJsonValue& json);  // never fails
    QJsonValue toJson() const { return value; }
    // Indented JSON with sorted keys; "{}" for a value that is no object or list.
    QString jsonString() const;
    bool operator==(const ChatAnyJSON& other) const { return jsonString() == other.jsonString(); }
};

// A practice session or scenario named in an answer.
struct RoleplayRef {
    enum class Kind { Session, Scenario };
    QString id;
    QString label;
    std::optional<QString> detail;
    std::optional<Kind> kind;

    // Throws DecodingError (also for a "kind" other than "session" or "scenario").
    static RoleplayRef fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const RoleplayRef&) const = default;
};

// A job named in an answer.
struct JobRef {
    QString id;
    QString label;
    std::optional<QString> detail;

    static JobRef fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const JobRef&) const = default;
};

// A tool call the server made while answering.
struct ToolUseBlock {
    struct Status {
        enum class Kind { PendingInput, Running, Done, Error };
        Kind kind = Kind::Done;
        QString message;  // of an error

        static Status pendingInput() { return {Kind::PendingInput, {}}; }
        static Status running() { return {Kind::Running, {}}; }
        static Status done() { return {Kind::Done, {}}; }
        static Status error(QString message) { return {Kind::Error, std::move(message)}; }
        bool operator==(const Status&) const = default;
    };

    QUuid id;
    QString toolUseId;
    QString name;
    QString inputJSON;
    Status status;

    bool operator==(const ToolUseBlock&) const = default;
};

// The result of a tool call, as the server gave it.
struct ToolResultBlock {
    QUuid id;
    QString toolUseId;
    QString contentJSON;
    bool isError = false;

    bool operator==(const ToolResultBlock&) const = default;
};

struct RawContentBlock;

// One content block of a message; every case carries its block id.
struct ChatBlock {
    enum class Kind {
        Text,
        Thinking,
        ToolUse,
        ToolResult,
        Meetings,
        Resources,
        Roleplays,
        Jobs,
        Playbook
    };

    struct Text {
        QUuid id;
        QString text;
        bool operator==(const Text&) const = default;
    };
    struct Thinking {
        QUuid id;
        QString text;
        bool operator==(const Thinking&) const = default;
    };
    template <typename Ref>
    struct References {
        QUuid id;
        std::optional<QString> heading;
        QList<Ref> items;
        bool operator==(const References&) const = default;
    };
    using Meetings = References<MeetingRef>;
    using Resources = References<ResourceRef>;
    using Roleplays = References<RoleplayRef>;
    using Jobs = References<JobRef>;
    struct Playbook {
        QUuid id;
        std::optional<QString> heading;
        PlaybookCardSnapshot snapshot;
        bool operator==(const Playbook&) const = default;
    };

    std::variant<Text, Thinking, ToolUseBlock, ToolResultBlock, Meetings, Resources, Roleplays,
                 Jobs, Playbook>
        payload;

    static ChatBlock text(QUuid id, QString text) { return {Text{id, std::move(text)}}; }
    static ChatBlock thinking(QUuid id, QString text) { return {Thinking{id, std::move(text)}}; }

    Kind kind() const { return Kind(payload.index()); }
    QUuid id() const;
    template <typename T>
    T* as() {
        return std::get_if<T>(&payload);
    }
    template <typename T>
    const T* as() const {
        return std::get_if<T>(&payload);
    }

    // The block a stored block stands for, with a new random id; nothing for an unknown type
    // and for a playbook block without a snapshot.
    static std::optional<ChatBlock> fromRaw(const RawContentBlock& raw);

    bool operator==(const ChatBlock&) const = default;
};

QString toString(ChatBlock::Kind kind);

// One element of "content_blocks", as read. Only "type" is required.
struct RawContentBlock {
    QString type;
    std::optional<QString> text;
    std::optional<QString> thinking;
    std::optional<QString> signature;
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<ChatAnyJSON> input;
    std::optional<QString> toolUseId;
    std::optional<QString> content;
    std::optional<bool> isError;
    std::optional<QString> heading;
    std::optional<QList<SafeDecodable<MeetingRef>>> meetingsRaw;
    std::optional<QList<SafeDecodable<ResourceRef>>> resourcesRaw;
    std::optional<QList<SafeDecodable<RoleplayRef>>> roleplaysRaw;
    std::optional<QList<SafeDecodable<JobRef>>> jobsRaw;
    std::optional<SafeDecodable<PlaybookCardSnapshot>> playbookRaw;

    static RawContentBlock fromJson(const QJsonObject& object);
};

// One row of the table "messages" as the store selects it.
struct MessageRow {
    QUuid id;
    QString role;
    std::optional<QString> content;
    std::optional<QList<RawContentBlock>> contentBlocks;
    std::optional<QString> status;
    QDateTime createdAt;

    static const QString& columns();  // "id,role,content,content_blocks,status,created_at"
    static MessageRow fromJson(const QJsonObject& row);
};

struct ChatMessage {
    enum class Role { User, Assistant };

    QUuid id;
    Role role = Role::User;
    QList<ChatBlock> blocks;
    QDateTime createdAt;
    bool isStreaming = false;

    // Nothing for a row with another role, with status "failed", or left without blocks.
    static std::optional<ChatMessage> fromRow(const MessageRow& row);
    // The texts of all text blocks, in order, joined by a blank line.
    QString userText() const;
    // The first block with that id, or none.
    ChatBlock* block(const QUuid& blockId);

    bool operator==(const ChatMessage&) const = default;
};

QString toString(ChatMessage::Role role);

// One conversation of the user's list.
struct Conversation {
    QUuid id;
    QString title;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> lastMessageAt;

    // The date lists order and show conversations by.
    QDateTime activityDate() const { return lastMessageAt.value_or(updatedAt); }

    static const QString& columns();  // "id,title,created_at,updated_at,last_message_at"
    static Conversation fromJson(const QJsonObject& row);
    bool operator==(const Conversation&) const = default;
};

}  // namespace tessarine
