/*
 * Checks how stored conversation and message rows become the values the chat shows. Small helpers
 * wrap JSON fragments into complete rows: messageRow adds the id and date, message decodes the row
 * and converts it, and blocks keeps just the resulting block list. Two outcomes are kept apart
 * throughout: unknown or incomplete content is dropped quietly, while a key of the wrong type
 * throws DecodingError. The last test covers ChatAnyJSON, which holds arbitrary JSON values.
 */
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "chat/ChatRecords.h"
#include "foundation/Error.h"
#include "foundation/Json.h"

namespace tessarine::testing {
namespace {

// Text that does not parse, or whose top level is no object, gives an empty object.
QJsonObject parse(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

// The fragment follows a comma already written here, so it must hold at least one member and start
// without a comma. Every call makes a new id.
QJsonObject messageRow(const QByteArray& rest) {
    return parse("{\"id\": \"" + json::newUuidString().toUtf8() +
                 "\", \"created_at\": \"2025-03-04T09:00:00.5Z\", " + rest + "}");
}

// Fails in two ways: fromJson throws on a malformed row, and fromRow returns nothing for a row
// that has nothing to show.
std::optional<ChatMessage> message(const QByteArray& rest) {
    return ChatMessage::fromRow(MessageRow::fromJson(messageRow(rest)));
}

// A row that gives no message and one without blocks look the same to the caller: both are an
// empty list.
QList<ChatBlock> blocks(const QByteArray& contentBlocks) {
    const auto m = message("\"role\": \"assistant\", \"content_blocks\": " + contentBlocks);
    return m ? m->blocks : QList<ChatBlock>{};
}

TEST(ChatRecords, AConversationRowFallsBackToNewChatButKeepsAnEmptyTitle) {
    const QByteArray dates =
        R"("created_at": "2025-03-01T08:00:00Z", "updated_at": "2025-03-05T08:00:00.123Z")";
    const QString id = json::newUuidString();
    // Here the fragment brings its own leading comma, so an empty one leaves the title out
    // altogether.
    const auto row = [&](const QByteArray& rest) {
        return Conversation::fromJson(
            parse("{\"id\": \"" + id.toUtf8() + "\", " + dates + rest + "}"));
    };
    EXPECT_EQ(row("").title, u"New chat");
    EXPECT_EQ(row(", \"title\": null").title, u"New chat");
    EXPECT_EQ(row(", \"title\": \"\"").title, u"");
    // Without last_message_at the activity date is updated_at, milliseconds included.
    EXPECT_EQ(row("").activityDate(), QDateTime(QDate(2025, 3, 5), QTime(8, 0, 0, 123), Qt::UTC));
    EXPECT_EQ(row(", \"last_message_at\": \"2025-03-02T08:00:00Z\"").activityDate(),
              QDateTime(QDate(2025, 3, 2), QTime(8, 0), Qt::UTC))
        << "the last message's date wins even when the update came later";
    // A null title counts as missing, but a number is an error.
    EXPECT_THROW(row(", \"title\": 4"), DecodingError);
    // The dates are valid here, so the id that is no UUID is what makes it throw.
    EXPECT_THROW(Conversation::fromJson(parse(R"({"id": "x", "created_at": "2025-03-01T08:00:00Z",
                                                  "updated_at": "2025-03-01T08:00:00Z"})")),
                 DecodingError);
    // The id is valid here, and the missing dates make it throw.
    EXPECT_THROW(Conversation::fromJson(parse("{\"id\": \"" + id.toUtf8() + "\"}")), DecodingError);
}

TEST(ChatRecords, RowsWithoutAnyShowableBlockGiveNoMessage) {
    const auto user = message(R"("role": "user", "content": "Hello")");
    ASSERT_TRUE(user);
    ASSERT_EQ(user->blocks.size(), 1);
    EXPECT_EQ(user->blocks[0].as<ChatBlock::Text>()->text, u"Hello");
    EXPECT_FALSE(user->isStreaming);
    // An empty block list falls back to content, just like a missing one.
    EXPECT_EQ(message(R"("role": "user", "content": "Hello", "content_blocks": [])")->blocks.size(),
              1);

    // In the third row the block list is not empty, so content "x" does not step in even though
    // its only block is unknown. The last row shows that role names are case-sensitive.
    for (const QByteArray& rest :
         {QByteArray(R"("role": "user", "content": "")"),
          QByteArray(R"("role": "assistant", "content_blocks": [{"type": "image"}])"),
          QByteArray(
              R"("role": "assistant", "content": "x", "content_blocks": [{"type": "mystery"}])"),
          QByteArray(R"("role": "user", "content": "Hi", "status": "failed")"),
          QByteArray(R"("role": "system", "content": "Hi")"),
          QByteArray(R"("role": "Assistant", "content": "Hi")")})
        EXPECT_FALSE(message(rest)) << rest.toStdString();
}

TEST(ChatRecords, EachStoredBlockTypeBecomesItsBlock) {
    // A heading is folded into the text as a level-three Markdown heading: "Plan" with "Step one"
    // gives "### Plan", a blank line, then "Step one". A heading without text stands alone, and an
    // empty heading adds nothing.
    const QList<ChatBlock> text =
        blocks(R"([{"type": "text", "heading": "Plan", "text": "Step one"},
        {"type": "text", "heading": "Plan"}, {"type": "text", "heading": "", "text": "Alone"},
        {"type": "thinking", "thinking": "hmm", "signature": "sig"}])");
    ASSERT_EQ(text.size(), 4);
    EXPECT_EQ(text[0].as<ChatBlock::Text>()->text, u"### Plan\n\nStep one");
    EXPECT_EQ(text[1].as<ChatBlock::Text>()->text, u"### Plan");
    EXPECT_EQ(text[2].as<ChatBlock::Text>()->text, u"Alone");
    EXPECT_EQ(text[3].as<ChatBlock::Thinking>()->text, u"hmm");

    const QList<ChatBlock> tools = blocks(R"([{"type": "tool_use", "id": "t1", "name": "list_jobs"},
        {"type": "tool_use", "input": null}, {"type": "tool_use", "input": {"b": 1, "a": [1, "x", null]}},
        {"type": "tool_result", "tool_use_id": "t1", "content": "[]"},
        {"type": "tool_result", "is_error": true}])");
    ASSERT_EQ(tools.size(), 5);
    const ToolUseBlock* first = tools[0].as<ToolUseBlock>();
    EXPECT_EQ(first->toolUseId, u"t1");
    // A missing input and a null input both read as an empty object.
    EXPECT_EQ(first->inputJSON, u"{}");
    EXPECT_EQ(first->status, ToolUseBlock::Status::done());
    EXPECT_EQ(tools[1].as<ToolUseBlock>()->inputJSON, u"{}");
    // The input is stored as indented text with its keys sorted, so b before a in the row comes
    // out as a before b.
    EXPECT_EQ(
        tools[2].as<ToolUseBlock>()->inputJSON,
        u"{\n    \"a\": [\n        1,\n        \"x\",\n        null\n    ],\n    \"b\": 1\n}");
    EXPECT_FALSE(tools[3].as<ToolResultBlock>()->isError);
    EXPECT_EQ(tools[3].as<ToolResultBlock>()->contentJSON, u"[]");
    EXPECT_TRUE(tools[4].as<ToolResultBlock>()->isError);

    const QString meetingId = json::newUuidString();
    // Eight blocks go in, several with entries that lack a member or have an unexpected value, to
    // show that one bad entry does not take its neighbours along.
    const QList<ChatBlock> refs = blocks(
        R"([{"type": "meetings", "heading": "From your week", "meetings": [{"meeting_id": ")" +
        meetingId.toUtf8() +
        R"(", "label": "Stand-up", "audio_start_seconds": 12}, {"meeting_id": ")" +
        meetingId.toUtf8() + R"("}, 7]},
        {"type": "meetings", "heading": "Nothing found"},
        {"type": "roleplays", "roleplays": [{"id": "r1", "label": "Pitch", "kind": "team"},
                                            {"id": "r2", "label": "Negotiate"}]},
        {"type": "jobs", "jobs": [{"id": "j1", "label": "Staff PM", "detail": "Acme"}, {"label": "no id"}]},
        {"type": "resources", "resources": [{"id": "x", "type": "book", "title": "T", "url": "u"},
                                            {"id": "y", "type": "article", "title": "T", "url": "u"}]},
        {"type": "playbook", "playbook": "not a card"},
        {"type": "playbook", "heading": "Your plan", "playbook": {"title": "Plan"}},
        {"type": "playbook", "heading": "Your plan", "playbook": {"title": "Plan", "phases": [],
          "metrics": [], "commitments": [], "primary_focus": "Focus", "parallel_focuses": []}}])");
    ASSERT_EQ(refs.size(), 6) << "the playbook blocks without a card are dropped, the rest stay";
    const auto* meetings = refs[0].as<ChatBlock::Meetings>();
    // Of three entries one is left: the second has no label and the third is a number.
    ASSERT_EQ(meetings->items.size(), 1);
    EXPECT_EQ(meetings->items[0].label, u"Stand-up");
    EXPECT_EQ(meetings->items[0].audioStartSeconds, 12);
    EXPECT_EQ(refs[1].as<ChatBlock::Meetings>()->heading, u"Nothing found");
    // A meetings block without any list is still shown for its heading.
    EXPECT_TRUE(refs[1].as<ChatBlock::Meetings>()->items.isEmpty());
    const auto* roleplays = refs[2].as<ChatBlock::Roleplays>();
    ASSERT_EQ(roleplays->items.size(), 1);
    // The kind "team" drops r1, while r2 stays because a missing kind is allowed.
    EXPECT_EQ(roleplays->items[0].id, u"r2");
    EXPECT_FALSE(roleplays->items[0].kind);
    // The job without an id is dropped.
    EXPECT_EQ(refs[3].as<ChatBlock::Jobs>()->items.size(), 1);
    EXPECT_EQ(refs[4].as<ChatBlock::Resources>()->items.size(), 1);
    // Only the last playbook object has the further keys; text in its place, or a title alone,
    // makes no card.
    EXPECT_EQ(refs[5].as<ChatBlock::Playbook>()->snapshot.primaryFocus, u"Focus");
    EXPECT_NE(refs[0].id(), refs[1].id()) << "every block gets its own new id";
}

// One wrong type, even deep inside a single block, rejects the row already in
// MessageRow::fromJson, before any conversion to a message.
TEST(ChatRecords, AKeyOfTheWrongTypeFailsTheWholeRow) {
    for (
        const QByteArray& rest : {
            QByteArray(R"("role": "assistant", "content": ["x"])"),
            QByteArray(R"("role": "assistant", "content_blocks": {"type": "text"})"),
            QByteArray(R"("role": "assistant", "content_blocks": [{"text": "no type"}])"),
            QByteArray(
                R"("role": "assistant", "content_blocks": [{"type": "tool_result", "content": [1]}])"),
            QByteArray(
                R"("role": "assistant", "content_blocks": [{"type": "tool_result", "is_error": "yes"}])"),
            QByteArray(
                R"("role": "assistant", "content_blocks": [{"type": "meetings", "meetings": {}}])"),
            QByteArray(
                R"("role": "assistant", "content_blocks": [{"type": "text", "heading": 3}])"),
            QByteArray(R"("role": 1, "content": "x")"),
        })
        EXPECT_THROW(MessageRow::fromJson(messageRow(rest)), DecodingError) << rest.toStdString();
    // Built without messageRow, which would put a valid id in.
    EXPECT_THROW(MessageRow::fromJson(
                     parse(R"({"id": "x", "role": "user", "created_at": "2025-03-04T09:00:00Z"})")),
                 DecodingError);
}

TEST(ChatRecords, AnyJsonKeepsNumbersApartFromFlagsAndComparesByItsText) {
    const ChatAnyJSON one = ChatAnyJSON::fromJson(QJsonValue(1));
    // The number 1 must not turn into true.
    EXPECT_TRUE(one.value.isDouble());
    EXPECT_EQ(one.value.toDouble(), 1.0);
    const ChatAnyJSON list =
        ChatAnyJSON::fromJson(QJsonDocument::fromJson(R"([1, "a", null])").array());
    EXPECT_EQ(list.value.toArray(), (QJsonArray{1.0, "a", QJsonValue::Null}));
    // Key order and the spelling 1 or 1.0 make no difference to equality.
    EXPECT_EQ(ChatAnyJSON::fromJson(parse(R"({"b": 2, "a": 1})")),
              ChatAnyJSON::fromJson(parse(R"({"a": 1.0, "b": 2})")));
    EXPECT_EQ(ChatAnyJSON::fromJson(QJsonValue(true)).jsonString(), u"{}")
        << "no document at the top";
    // An undefined value is stored as null.
    EXPECT_EQ(ChatAnyJSON::fromJson(QJsonValue::Undefined).value, QJsonValue(QJsonValue::Null));
}

}  // namespace
}  // namespace tessarine::testing
