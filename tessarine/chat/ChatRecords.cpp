/*
 * Turns backend rows into the chat's value records in two stages. The fromJson functions first
 * copy a row into MessageRow and RawContentBlock, where form is checked and each list element
 * carries its own success or failure. ChatMessage::fromRow then judges the content: it passes the
 * raw blocks one by one to ChatBlock::fromRaw and keeps those that give a block. Conversations
 * need no second stage and are read in one step.
 */
#include "chat/ChatRecords.h"

#include <QJsonArray>

#include "chat/ChatStreamEvent.h"
#include "foundation/StrictJson.h"

namespace tessarine {

namespace strict = json::strict;

namespace {

// The result holds one entry for each JSON element, in order; a broken element stays as an entry
// without a value until decoded() takes it out. A missing list gives nothing, which differs here
// from an empty one.
template <typename T>
std::optional<QList<SafeDecodable<T>>> lenientList(const QJsonObject& o, QStringView key) {
    const std::optional<QJsonArray> items = strict::array(o, key);
    if (!items)
        return std::nullopt;
    QList<SafeDecodable<T>> out;
    out.reserve(items->size());
    for (const QJsonValue& item : *items)
        out.append(SafeDecodable<T>::fromJson(item));
    return out;
}

// A missing list and a list of only broken elements both come out empty, so the block is still
// built, with its heading and no items. Of three elements with the second broken, the first and
// third remain, in order.
template <typename T>
QList<T> decoded(const std::optional<QList<SafeDecodable<T>>>& raw) {
    QList<T> out;
    if (!raw)
        return out;
    for (const SafeDecodable<T>& item : *raw) {
        if (item.value)
            out.append(*item.value);
    }
    return out;
}

}  // namespace

// Qt gives an undefined value for an absent key; it is stored as null, so the record holds
// something that exists in JSON.
ChatAnyJSON ChatAnyJSON::fromJson(const QJsonValue& json) {
    return {json.isUndefined() ? QJsonValue(QJsonValue::Null) : json};
}

QString ChatAnyJSON::jsonString() const {
    return indentedSortedJson(value).value_or(QStringLiteral("{}"));
}

RoleplayRef RoleplayRef::fromJson(const QJsonValue& value) {
    const QJsonObject o = strict::asObject(value, u"a practice reference");
    RoleplayRef ref{strict::requiredText(o, u"id"), strict::requiredText(o, u"label"),
                    strict::text(o, u"detail"), std::nullopt};
    // A missing kind leaves ref.kind empty and is no error. An unknown word throws, which inside a
    // "roleplays" list costs only this one reference.
    if (const auto kind = strict::text(o, u"kind")) {
        if (*kind == u"session")
            ref.kind = Kind::Session;
        else if (*kind == u"scenario")
            ref.kind = Kind::Scenario;
        else
            strict::fail(u"kind", u"is neither \"session\" nor \"scenario\"");
    }
    return ref;
}

QJsonObject RoleplayRef::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("label"), label}};
    strict::putIfPresent(o, QStringLiteral("detail"), detail);
    // Everything but Session is written as "scenario", so a third Kind would need its own branch
    // here and in fromJson.
    if (kind)
        o.insert(QStringLiteral("kind"),
                 *kind == Kind::Session ? QStringLiteral("session") : QStringLiteral("scenario"));
    return o;
}

JobRef JobRef::fromJson(const QJsonValue& value) {
    const QJsonObject o = strict::asObject(value, u"a job reference");
    return {strict::requiredText(o, u"id"), strict::requiredText(o, u"label"),
            strict::text(o, u"detail")};
}

QJsonObject JobRef::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("label"), label}};
    strict::putIfPresent(o, QStringLiteral("detail"), detail);
    return o;
}

// The lambda is compiled for every alternative of the payload, so a new block type must have a
// member named id.
QUuid ChatBlock::id() const {
    return std::visit([](const auto& block) { return block.id; }, payload);
}

// A block's kind is its payload's index cast to the enum, so the enum and the variant must list
// their cases in the same order; otherwise a block is reported as another kind. The empty string
// after the switch is reached only by a value outside the enum.
QString toString(ChatBlock::Kind kind) {
    switch (kind) {
        case ChatBlock::Kind::Text:
            return QStringLiteral("text");
        case ChatBlock::Kind::Thinking:
            return QStringLiteral("thinking");
        case ChatBlock::Kind::ToolUse:
            return QStringLiteral("toolUse");
        case ChatBlock::Kind::ToolResult:
            return QStringLiteral("toolResult");
        case ChatBlock::Kind::Meetings:
            return QStringLiteral("meetings");
        case ChatBlock::Kind::Resources:
            return QStringLiteral("resources");
        case ChatBlock::Kind::Roleplays:
            return QStringLiteral("roleplays");
        case ChatBlock::Kind::Jobs:
            return QStringLiteral("jobs");
        case ChatBlock::Kind::Playbook:
            return QStringLiteral("playbook");
    }
    return {};
}

// The id is new on each call and takes part in equality, so two readings of the same stored block
// never compare equal.
std::optional<ChatBlock> ChatBlock::fromRaw(const RawContentBlock& raw) {
    const QUuid id = QUuid::createUuid();
    const QString& type = raw.type;
    if (type == u"text") {
        QString body = raw.text.value_or(QString());
        // A text block has no heading field, so the heading becomes a Markdown line of the text.
        // Heading "Plan" with text "Call back" gives "### Plan", a blank line and "Call back";
        // without text it gives "### Plan" alone.
        if (raw.heading && !raw.heading->isEmpty()) {
            body = QStringLiteral("### ") + *raw.heading +
                   (body.isEmpty() ? QString() : QStringLiteral("\n\n") + body);
        }
        return ChatBlock::text(id, body);
    }
    if (type == u"thinking")
        return ChatBlock::thinking(id, raw.thinking.value_or(QString()));
    if (type == u"tool_use") {
        // The server's own id of the call goes into toolUseId, apart from the random block id. A
        // stored row carries no progress of the call, so the status is set to done.
        return ChatBlock{ToolUseBlock{id, raw.id.value_or(QString()), raw.name.value_or(QString()),
                                      raw.input ? raw.input->jsonString() : QStringLiteral("{}"),
                                      ToolUseBlock::Status::done()}};
    }
    if (type == u"tool_result") {
        return ChatBlock{ToolResultBlock{id, raw.toolUseId.value_or(QString()),
                                         raw.content.value_or(QString()),
                                         raw.isError.value_or(false)}};
    }
    if (type == u"meetings")
        return ChatBlock{Meetings{id, raw.heading, decoded(raw.meetingsRaw)}};
    if (type == u"resources")
        return ChatBlock{Resources{id, raw.heading, decoded(raw.resourcesRaw)}};
    if (type == u"roleplays")
        return ChatBlock{Roleplays{id, raw.heading, decoded(raw.roleplaysRaw)}};
    if (type == u"jobs")
        return ChatBlock{Jobs{id, raw.heading, decoded(raw.jobsRaw)}};
    if (type == u"playbook") {
        // The first test covers a missing or null snapshot, the second one that was there but
        // could not be decoded.
        if (!raw.playbookRaw || !raw.playbookRaw->value)
            return std::nullopt;
        return ChatBlock{Playbook{id, raw.heading, *raw.playbookRaw->value}};
    }
    return std::nullopt;
}

RawContentBlock RawContentBlock::fromJson(const QJsonObject& o) {
    RawContentBlock raw;
    raw.type = strict::requiredText(o, u"type");
    raw.text = strict::text(o, u"text");
    raw.thinking = strict::text(o, u"thinking");
    raw.signature = strict::text(o, u"signature");
    raw.id = strict::text(o, u"id");
    raw.name = strict::text(o, u"name");
    // An absent key must be caught before ChatAnyJSON::fromJson, which would turn it into a null
    // that counts as present.
    const QJsonValue input = o.value(u"input");
    if (!input.isUndefined() && !input.isNull())
        raw.input = ChatAnyJSON::fromJson(input);
    raw.toolUseId = strict::text(o, u"tool_use_id");
    raw.content = strict::text(o, u"content");
    raw.isError = strict::flag(o, u"is_error");
    raw.heading = strict::text(o, u"heading");
    raw.meetingsRaw = lenientList<MeetingRef>(o, u"meetings");
    raw.resourcesRaw = lenientList<ResourceRef>(o, u"resources");
    raw.roleplaysRaw = lenientList<RoleplayRef>(o, u"roleplays");
    raw.jobsRaw = lenientList<JobRef>(o, u"jobs");
    // The wrapper holds a failed decoding as an entry without a value, so a broken snapshot costs
    // its block and not the whole row.
    const QJsonValue playbook = o.value(u"playbook");
    if (!playbook.isUndefined() && !playbook.isNull())
        raw.playbookRaw = SafeDecodable<PlaybookCardSnapshot>::fromJson(playbook);
    return raw;
}

// The select list must name every key that fromJson reads; without "created_at", for example, the
// required date would be missing from each row.
const QString& MessageRow::columns() {
    static const QString list = QStringLiteral("id,role,content,content_blocks,status,created_at");
    return list;
}

MessageRow MessageRow::fromJson(const QJsonObject& o) {
    MessageRow row;
    row.id = strict::requiredUuid(o, u"id");
    row.role = strict::requiredText(o, u"role");
    row.content = strict::text(o, u"content");
    if (strict::array(o, u"content_blocks"))
        row.contentBlocks = strict::objectList(o, u"content_blocks", &RawContentBlock::fromJson);
    row.status = strict::text(o, u"status");
    row.createdAt = strict::requiredDate(o, u"created_at");
    return row;
}

std::optional<ChatMessage> ChatMessage::fromRow(const MessageRow& row) {
    ChatMessage message;
    if (row.role == u"user")
        message.role = Role::User;
    else if (row.role == u"assistant")
        message.role = Role::Assistant;
    else
        return std::nullopt;
    if (row.status == u"failed")
        return std::nullopt;
    // Plain content is used only when the block list is missing or empty. A row with one block of
    // unknown type and the content "Hi" does not fall back to "Hi": it ends without blocks and
    // gives no message.
    if (row.contentBlocks && !row.contentBlocks->isEmpty()) {
        for (const RawContentBlock& raw : *row.contentBlocks) {
            if (std::optional<ChatBlock> block = ChatBlock::fromRaw(raw))
                message.blocks.append(std::move(*block));
        }
    } else if (row.content && !row.content->isEmpty()) {
        message.blocks.append(ChatBlock::text(QUuid::createUuid(), *row.content));
    }
    if (message.blocks.isEmpty())
        return std::nullopt;
    message.id = row.id;
    message.createdAt = row.createdAt;
    return message;
}

QString ChatMessage::userText() const {
    QStringList texts;
    for (const ChatBlock& block : blocks) {
        if (const auto* text = block.as<ChatBlock::Text>())
            texts.append(text->text);
    }
    return texts.join(QStringLiteral("\n\n"));
}

// The pointer leads into blocks, so it must not be kept across a change of that list, such as an
// append, which may move the elements.
ChatBlock* ChatMessage::block(const QUuid& blockId) {
    for (ChatBlock& block : blocks) {
        if (block.id() == blockId)
            return &block;
    }
    return nullptr;
}

// These are the two role words that fromRow accepts.
QString toString(ChatMessage::Role role) {
    return role == ChatMessage::Role::User ? QStringLiteral("user") : QStringLiteral("assistant");
}

const QString& Conversation::columns() {
    static const QString list = QStringLiteral("id,title,created_at,updated_at,last_message_at");
    return list;
}

// The last message date may be missing; activityDate() then falls back on updated_at, which is
// therefore required.
Conversation Conversation::fromJson(const QJsonObject& o) {
    return {strict::requiredUuid(o, u"id"),
            strict::text(o, u"title").value_or(QStringLiteral("New chat")),
            strict::requiredDate(o, u"created_at"), strict::requiredDate(o, u"updated_at"),
            strict::date(o, u"last_message_at")};
}

}  // namespace tessarine
