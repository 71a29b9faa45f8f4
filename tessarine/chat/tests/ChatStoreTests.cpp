/*
 * Drives a ChatStore against the scripted local backend of ChatTest and checks what the store then
 * exposes: messages, conversations, streaming and loading flags, error text, analytics and
 * outgoing requests. A test first seeds table rows or queues an answer script, then calls the
 * store, waits for it and reads its state. A script has to be queued before the send it belongs
 * to, since a send without one gets the backend's default answer. Races are built from delays in
 * milliseconds on stream parts and on faults, so the order of those delays, not their exact size,
 * carries the meaning.
 */
#include <QAbstractItemModelTester>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include "ChatFixture.h"
#include "RestStore.h"
#include "chat/ChatStore.h"
#include "foundation/Json.h"
#include "platform/CrashReporter.h"

namespace tessarine::testing {
namespace {

using localbackend::ChatScript;
using localbackend::Fault;
using localbackend::Response;
using localbackend::StreamPart;

// Both Qt models are watched by a QAbstractItemModelTester in Fatal mode for the whole test, so a
// change announced with wrong model signals aborts the run at that change instead of showing up
// later as a wrong row.
class ChatStoreTest : public ChatTest {
protected:
    // The base set-up runs first because the client and service used here come from it. The
    // session is kept since its user id is written into the seeded rows.
    void SetUp() override {
        ChatTest::SetUp();
        session = signIn(*client);
        store = std::make_unique<ChatStore>(*client, *service);
        messageTester = std::make_unique<QAbstractItemModelTester>(
            store->messageModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        conversationTester = std::make_unique<QAbstractItemModelTester>(
            store->conversationModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // Undoes SetUp in reverse: the testers stop observing before the store they got their models
    // from is destroyed, and the store goes before the base takes down the client and service it
    // was built on.
    void TearDown() override {
        messageTester.reset();
        conversationTester.reset();
        store.reset();
        ChatTest::TearDown();
    }

    // QUuid::toString adds braces by default; WithoutBraces gives the plain form.
    QString userId() const { return session.user.id.toString(QUuid::WithoutBraces); }
    // Inserts the row straight into the backend's table, so the store learns of it only through a
    // later fetch. The creation date is the same for each row; order comes from updatedAt and
    // lastMessageAt. Without a lastMessageAt the column is left out of the row rather than set to
    // an empty value.
    QUuid seedConversation(const QString& title, const QString& updatedAt,
                           const std::optional<QString>& lastMessageAt = std::nullopt) {
        const QUuid id = QUuid::createUuid();
        QJsonObject row{{"id", json::uuidString(id)},
                        {"user_id", userId()},
                        {"title", title},
                        {"created_at", "2025-01-01T00:00:00Z"},
                        {"updated_at", updatedAt}};
        if (lastMessageAt)
            row.insert("last_message_at", *lastMessageAt);
        backend->tables().insertRow("conversations", row);
        return id;
    }
    // The minute sets the row's place in the history: it is padded to two digits, so 3 becomes
    // 2025-03-04T09:03:00Z. It has to stay within 0 to 59 to give a valid time, and two rows of
    // one conversation need different minutes to have a definite order.
    QUuid seedMessage(const QUuid& conversation, const QString& role, int minute,
                      const QJsonValue& blocks,
                      const QString& status = QStringLiteral("complete")) {
        const QUuid id = QUuid::createUuid();
        backend->tables().insertRow(
            "messages", {{"id", json::uuidString(id)},
                         {"conversation_id", json::uuidString(conversation)},
                         {"user_id", userId()},
                         {"role", role},
                         {"content_blocks", blocks},
                         {"status", status},
                         {"created_at",
                          QStringLiteral("2025-03-04T09:%1:00Z").arg(minute, 2, 10, QChar('0'))}});
        return id;
    }
    // Returns an array with one block, the shape the content_blocks column holds, so it can be
    // passed to seedMessage as it is.
    static QJsonArray textBlock(const QString& text) {
        return {QJsonObject{{"type", "text"}, {"text", text}}};
    }
    // Each part is sent after its own delay, counted from the part before. A part with no data
    // just holds the stream open for that time, and a third value of true drops the connection
    // instead of ending it properly.
    void queue(QList<StreamPart> parts) {
        ChatScript script;
        script.parts = std::move(parts);
        chat->queueScript(script);
    }
    // Waits for the send's own task, not for the answer, which goes on streaming afterwards. A
    // test that needs the finished answer calls waitIdle next.
    void send(const QString& text) { awaitTask(store->sendMessage(text)); }
    // Hands on the result of the wait, so callers assert it before they read an answer that might
    // be unfinished.
    bool waitIdle() {
        return waitFor([&] { return !store->isStreaming(); });
    }
    // Needs at least one message, since an empty model would be asked for row -1. Call it again
    // after a change instead of keeping the reference, because a further send makes another
    // message the last.
    const ChatMessage& last() const {
        return store->messageModel()->at(store->messageModel()->size() - 1);
    }
    // Joins the text blocks with nothing between them and skips tool calls and results. A failure
    // is a text block too, so an answer "Still here" followed by an error reads "Still hereError:
    // Rate limited".
    QString lastText() const {
        QString out;
        for (const ChatBlock& block : last().blocks) {
            if (const auto* text = block.as<ChatBlock::Text>())
                out += text->text;
        }
        return out;
    }
    // The index ties a piece to the block that start() opened with the same index. With the type
    // tool_use_input the piece is a fragment of a tool's JSON input instead of answer text.
    static QByteArray delta(int index, const QString& text, const QString& type = "text") {
        return sse("block_delta", {{"index", index}, {"type", type}, {"text", text}});
    }
    static QByteArray start(int index, const QString& type = "text") {
        return sse("block_start", {{"index", index}, {"type", type}});
    }
    // Counts requests since the backend started, whatever their method, so tests compare the
    // number before and after a step instead of expecting a fixed one.
    int messageQueries() const {
        int n = 0;
        for (const auto& request : backend->requests())
            n += request.path == u"/rest/v1/messages" ? 1 : 0;
        return n;
    }

    // Declared before the testers, so it is also destroyed after them, because members are
    // destroyed in reverse order.
    std::unique_ptr<ChatStore> store;
    std::unique_ptr<QAbstractItemModelTester> messageTester;
    std::unique_ptr<QAbstractItemModelTester> conversationTester;
};

// No script is queued here, so both sends get the default answer. The checks before waitIdle
// describe the moment right after the send, when nothing from the server has been handled yet.
TEST_F(ChatStoreTest, ASentMessageShowsAtOnceAndItsAnswerStreamsIntoANewConversation) {
    const QUuid playbookId = QUuid::createUuid();
    store->startConversation(playbookId, ChatEntryIntent::planGoal({"Lead"}));
    // The blanks in front and the line break at the end are there to be trimmed: the question is
    // stored, and answered, as "How did my stand-up go?".
    send(QStringLiteral("  How did my stand-up go?\n"));
    ASSERT_EQ(store->messageModel()->size(), 2) << "the question and an empty answer, at once";
    const ChatMessage question = store->messageModel()->at(0);
    EXPECT_EQ(question.role, ChatMessage::Role::User);
    EXPECT_EQ(question.userText(), u"How did my stand-up go?");
    EXPECT_TRUE(last().isStreaming);
    EXPECT_TRUE(last().blocks.isEmpty());
    EXPECT_TRUE(store->isStreaming());
    // The view is to scroll to the question, not to the empty answer below it.
    EXPECT_EQ(store->scrollTargetMessageId(), question.id);
    // The state is "new" because no conversation is active at the moment of the send. Events add
    // up over the test, so the second send is checked at index 1, where the state has become
    // "existing".
    EXPECT_EQ(analytics->events("chat_message_sent").size(), 1u);
    EXPECT_EQ(analytics->events("chat_message_sent")[0]
                  .properties->value("conversation_state")
                  .toString(),
              "new");

    ASSERT_TRUE(waitIdle());
    EXPECT_FALSE(last().isStreaming);
    EXPECT_EQ(lastText(), localbackend::ChatFunctions::defaultAnswer("How did my stand-up go?"));
    // The id becomes known through the answer's stream, so it is checked after the wait. The
    // active id and the new list entry have to name the same conversation.
    ASSERT_TRUE(store->activeConversationId());
    ASSERT_EQ(store->conversations().size(), 1);
    EXPECT_EQ(store->conversations()[0].id, *store->activeConversationId());
    EXPECT_EQ(store->messageModel()->at(0).id, question.id) << "the question keeps its local id";
    EXPECT_EQ(store->entryIntent(), ChatEntryIntent::planGoal({"Lead"}))
        << "a send leaves the intent";
    // The playbook goes along with the request that creates the conversation. From the second
    // request on, the conversation id takes its place, which the checks after the next send
    // confirm.
    QJsonObject body = QJsonDocument::fromJson(chatRequests().last().body).object();
    EXPECT_EQ(body.value("playbook_id").toString(), json::uuidString(playbookId));

    send(QStringLiteral("And the retro?"));
    ASSERT_TRUE(waitIdle());
    body = QJsonDocument::fromJson(chatRequests().last().body).object();
    EXPECT_EQ(body.value("conversation_id").toString(),
              json::uuidString(*store->activeConversationId()));
    EXPECT_FALSE(body.contains("playbook_id"));
    EXPECT_EQ(analytics->events("chat_message_sent")[1]
                  .properties->value("conversation_state")
                  .toString(),
              "existing");
    // Two questions and two answers: the second exchange is appended and does not replace the
    // first.
    EXPECT_EQ(store->messageModel()->size(), 4);
}

TEST_F(ChatStoreTest, BlankSendsAndSendsWhileStreamingAreIgnored) {
    send(QStringLiteral(" \n\t "));
    EXPECT_TRUE(store->messageModel()->isEmpty());
    EXPECT_FALSE(store->isStreaming());
    EXPECT_TRUE(analytics->events("chat_message_sent").empty());

    // The iteration event adds no block, and the empty part holds the stream open for another
    // second, so the first answer is surely still streaming when the second send comes.
    queue({{sse("iteration", {{"n", 1}}), 0}, {{}, 1000}});
    send(QStringLiteral("first"));
    send(QStringLiteral("second"));
    EXPECT_EQ(store->messageModel()->size(), 2);
    EXPECT_EQ(analytics->events("chat_message_sent").size(), 1u);
    // Ends the answer now instead of waiting out the rest of the scripted second.
    store->cancelStreaming();
}

TEST_F(ChatStoreTest, TheProvisionalTitleIsTheFirst80CharactersUntilTheServerNamesIt) {
    // 100 user-perceived characters, each a letter and a combining accent.
    QString question;
    // Each round adds two UTF-16 units that are seen as one character, so the question has 100
    // characters in 200 units. A title of 80 characters is therefore the first 160 units; cutting
    // at 80 units would keep just 40 characters.
    for (int i = 0; i < 100; ++i)
        question += QStringLiteral("e\u0301");
    // The second conversation event carries a different id and must not add an entry. The final
    // event's empty title must not replace the provisional one, which is why the title is still
    // cut from the question afterwards.
    queue({{sse("conversation", {{"id", "{conversation_id}"}}) +
                sse("conversation", {{"id", json::newUuidString()}}) +
                sse("final", {{"conversation_title", ""}}),
            0}});
    send(question);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(store->conversations().size(), 1) << "a second conversation event adds nothing";
    EXPECT_EQ(store->conversations()[0].title, question.left(160));

    // A final event with a real title does replace the provisional one, in the same list entry.
    queue({{sse("final", {{"conversation_title", "Stand-up review"}}), 0}});
    send(QStringLiteral("more"));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(store->conversations()[0].title, u"Stand-up review");
}

TEST_F(ChatStoreTest, StreamedPiecesAreWrittenTogetherAndToolsFollowTheirEvents) {
    // The first part brings three pieces of text at once, to show batching. The second, 400 ms
    // later, opens a tool call, a block of an unknown type whose text is dropped, and two
    // fragments that do not form complete JSON until the final input replaces them. The last text
    // comes right before the stream ends, so the end itself has to write it.
    queue({{start(0) + delta(0, "Let me ") + delta(0, "look") + delta(0, "."), 0},
           {start(1, "tool_use") + start(2, "mystery") + delta(2, "dropped") +
                delta(1, "{\"q\":", "tool_use_input") + delta(1, "\"jo", "tool_use_input") +
                sse("tool_use_final", {{"id", ""}, {"input", QJsonObject{{"q", "jobs"}}}}) +
                sse("tool_start", {{"id", ""}}) +
                sse("tool_result",
                    {{"tool_use_id", ""}, {"result", QJsonArray{}}, {"is_error", true}}),
            400},
           {start(3) + delta(3, "Done"), 100}});
    send(QStringLiteral("Which jobs?"));
    // The block appears empty before its text is written. The spy has to be connected in between,
    // so this waits for the block alone and not for its text; row 1 is the answer, row 0 the
    // question.
    ASSERT_TRUE(waitFor([&] { return !last().blocks.isEmpty(); }));
    ChatBlockListModel* blocks = store->messageModel()->blocksAt(1);
    checkModel(blocks);
    QSignalSpy writes(blocks, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(waitFor([&] { return lastText() == u"Let me look."; }));
    // Leaves time for a second write to show itself, yet ends before the next part arrives 400 ms
    // after the first.
    spin(100);
    EXPECT_EQ(writes.count(), 1) << "three pieces in one batch are one write";

    ASSERT_TRUE(waitIdle());
    // A block's index in the stream is not its place in the list: index 2 was the unknown block
    // and left no trace, while the tool's result, which has no index of its own, took position 2.
    const QList<ChatBlock> answer = last().blocks;
    ASSERT_EQ(answer.size(), 4) << "text, tool call, its result, text; the unknown start adds none";
    const ToolUseBlock* tool = answer[1].as<ToolUseBlock>();
    ASSERT_TRUE(tool);
    // The start event named no tool, so a fallback name is shown.
    EXPECT_EQ(tool->name, u"unknown");
    EXPECT_EQ(tool->inputJSON, u"{\n    \"q\": \"jobs\"\n}")
        << "the final input replaces the pieces";
    // The failed result is an empty array, which offers no text of its own, so the status carries
    // a general message.
    EXPECT_EQ(tool->status, ToolUseBlock::Status::error("Tool failed"));
    EXPECT_TRUE(answer[2].as<ToolResultBlock>()->isError);
    EXPECT_EQ(answer[3].as<ChatBlock::Text>()->text, u"Done")
        << "pieces still pending at the end are written";
}

// Covers an error event inside a stream, a lost connection and a missing session. In each case
// errorMessage holds the bare text, while the answer gets a text block with "Error: " in front of
// it.
TEST_F(ChatStoreTest, FailuresKeepTheTextAndAddAnErrorBlock) {
    // A server error event shows and the answer goes on.
    queue({{start(0) + sse("error", {{"message", "Rate limited"}}) + delta(0, "Still here"), 0}});
    // The error arrives between the start of block 0 and its text. The text still goes to block 0,
    // which lies before the error block, so it is read first although it came later.
    send(QStringLiteral("one"));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(store->errorMessage(), u"Rate limited");
    EXPECT_EQ(lastText(), u"Still hereError: Rate limited");

    // The connection drops mid-answer.
    queue({{start(0) + delta(0, "Half an ans"), 0}, {{}, 50, true}});
    send(QStringLiteral("two"));
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(store->errorMessage());
    // The wording depends on the network layer, so the test compares the block with errorMessage
    // instead of a fixed text, and checks that the prefix was added to the block alone.
    EXPECT_FALSE(store->errorMessage()->startsWith(u"Error: "));
    EXPECT_EQ(lastText(), QStringLiteral("Half an ansError: ") + *store->errorMessage());
    EXPECT_FALSE(last().isStreaming);

    // Signed out meanwhile: the service's own text, as the answer's error.
    awaitTask(client->auth().signOut());
    // Needs no script, as the failure comes from the missing session. Nothing was received, so the
    // answer consists of the error block alone.
    send(QStringLiteral("three"));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(store->errorMessage(), u"You must be signed in to use chat.");
    EXPECT_EQ(lastText(), u"Error: You must be signed in to use chat.");
}

TEST_F(ChatStoreTest, StopKeepsWhatCameAndALateEndLeavesTheNextAnswerAlone) {
    // The second part is due after a minute, far beyond the test's run, so the stream can end here
    // only by being cancelled.
    queue({{start(0) + delta(0, "Partial"), 0}, {delta(0, " never"), 60000}});
    send(QStringLiteral("first"));
    // Accepts a piece that is still waiting as well as one already written, because the timing of
    // the flush is open. Cancelling has to lead to the same text from either state.
    ASSERT_TRUE(waitFor([&] { return store->hasPendingDeltas() || lastText() == u"Partial"; }));
    store->cancelStreaming();
    EXPECT_FALSE(store->isStreaming());
    EXPECT_FALSE(last().isStreaming);
    EXPECT_EQ(lastText(), u"Partial") << "text already received is written";
    // The backend notices the closed connection some time after cancelStreaming returns, hence the
    // wait.
    EXPECT_TRUE(waitFor([&] { return backend->abandonedStreams() == 1; }))
        << "the connection is closed";

    // The next answer starts before the cancelled stream has ended on its own.
    queue({{start(0) + delta(0, "Second"), 300}, {{}, 600}});
    // The second answer has its text after 300 ms and ends 600 ms later. At the 200 ms checked
    // next it is still streaming, and a late end of the first stream has had time to arrive.
    send(QStringLiteral("second"));
    spin(200);
    EXPECT_TRUE(store->isStreaming()) << "the first stream's late end must not end the second";
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(lastText(), u"Second");
    // Row 1 is the first answer; the second exchange occupies rows 2 and 3.
    EXPECT_EQ(store->messageModel()->at(1).blocks.size(), 1)
        << "nothing more reached the first answer";

    // A flush for one answer leaves the pieces of another pending.
    const QUuid other = QUuid::createUuid();
    // The last argument is the message the piece belongs to. Neither id is in the model, so this
    // exercises the buffer alone: flushing another message leaves the piece, and flushing its own
    // empties the buffer.
    store->enqueueBlockDelta("x", QUuid::createUuid(), other);
    store->flushPendingDeltas(last().id);
    EXPECT_TRUE(store->hasPendingDeltas());
    store->flushPendingDeltas(other);
    EXPECT_FALSE(store->hasPendingDeltas());
}

TEST_F(ChatStoreTest, HistoryFoldsEachTurnIntoOneAnswer) {
    const QUuid conversation = seedConversation("Weekly", "2025-03-04T10:00:00Z");
    const QJsonArray toolResult{
        QJsonObject{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", "[]"}}};
    // Tool results are stored under the user's role. A row without text from the user must not
    // appear as a question, so this one becomes an answer with the row's id.
    const QUuid firstAnswer =
        seedMessage(conversation, "user", 0, toolResult);  // no text: an answer
    seedMessage(conversation, "user", 1, textBlock("Question one"));
    seedMessage(conversation, "user", 2, textBlock("Question two"));
    const QUuid answer = seedMessage(conversation, "assistant", 3, textBlock("Looking"));
    seedMessage(conversation, "user", 4, toolResult);
    seedMessage(conversation, "assistant", 5, textBlock("lost"), "failed");
    seedMessage(conversation, "assistant", 6, textBlock("Found it"));
    awaitTask(store->selectConversation(conversation));

    const QList<ChatMessage> messages = store->messages();
    // Seven rows give four messages: the lone tool result, the two questions, and the rows of
    // minutes 3 to 6 folded into one answer that keeps the id of its first row.
    ASSERT_EQ(messages.size(), 4);
    EXPECT_EQ(messages[0].role, ChatMessage::Role::Assistant);
    EXPECT_EQ(messages[0].id, firstAnswer);
    EXPECT_EQ(messages[1].userText(), u"Question one");
    EXPECT_EQ(messages[2].userText(), u"Question two");
    EXPECT_EQ(messages[3].id, answer);
    EXPECT_EQ(messages[3].blocks.size(), 3)
        << "text, tool result, text; the failed row is left out";
    EXPECT_FALSE(store->isLoadingMessages());

    // Newest first with a limit is what makes the server return the latest 200 rows; the store
    // then has to turn them round to show the oldest at the top.
    const auto& request = backend->requests().last();
    EXPECT_EQ(request.queryValue("select"), MessageRow::columns());
    EXPECT_EQ(request.queryValue("conversation_id"),
              QStringLiteral("eq.") + json::uuidString(conversation));
    EXPECT_EQ(request.queryValue("order"), u"created_at.desc.nullslast");
    EXPECT_EQ(request.queryValue("limit"), u"200");
}

TEST_F(ChatStoreTest, OnlyTheNewest200RowsLoadAndABadRowKeepsTheShownMessages) {
    const QUuid big = seedConversation("Long", "2025-03-04T10:00:00Z");
    // The rows lie one second apart and carry their number as plain content instead of blocks. The
    // newest 200 of 0 to 249 are 50 to 249, shown in ascending order.
    for (int i = 0; i < 250; ++i) {
        backend->tables().insertRow(
            "messages", {{"id", json::newUuidString()},
                         {"conversation_id", json::uuidString(big)},
                         {"user_id", userId()},
                         {"role", "user"},
                         {"content", QString::number(i)},
                         {"created_at", QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC)
                                            .addSecs(i)
                                            .toString(Qt::ISODate)}});
    }
    awaitTask(store->selectConversation(big));
    ASSERT_EQ(store->messageModel()->size(), 200);
    EXPECT_EQ(store->messageModel()->at(0).userText(), u"50");
    EXPECT_EQ(store->messageModel()->at(199).userText(), u"249");

    // The second row's content is a number where text is expected. One such row fails the whole
    // load, so the good row is not shown alone either.
    const QUuid broken = seedConversation("Broken", "2025-03-04T10:00:00Z");
    seedMessage(broken, "user", 1, textBlock("fine"));
    backend->tables().insertRow("messages", {{"id", json::newUuidString()},
                                             {"conversation_id", json::uuidString(broken)},
                                             {"user_id", userId()},
                                             {"role", "user"},
                                             {"content", 5},
                                             {"created_at", "2025-03-04T09:03:00Z"}});
    awaitTask(store->selectConversation(broken));
    EXPECT_FALSE(store->errorMessage().value_or("").isEmpty());
    EXPECT_EQ(store->messageModel()->size(), 200) << "the messages shown before stay";
    EXPECT_FALSE(store->isLoadingMessages());
}

TEST_F(ChatStoreTest, LateHistoryRepliesNeverReplaceWhatTheUserMovedTo) {
    const QUuid a = seedConversation("A", "2025-03-04T10:00:00Z");
    const QUuid b = seedConversation("B", "2025-03-04T11:00:00Z");
    seedMessage(a, "user", 1, textBlock("from A"));
    seedMessage(b, "user", 1, textBlock("from B"));
    const auto slowA =
        Response::json(200, QJsonArray{QJsonObject{{"id", json::newUuidString()},
                                                   {"role", "user"},
                                                   {"content", "from A"},
                                                   {"created_at", "2025-03-04T09:01:00Z"}}});

    // B chosen while A still loads.
    backend->addFault({"GET", "/rest/v1/messages", Fault::Kind::Respond, slowA, 300});
    // The task is kept without waiting, so A's request goes out first and takes the slow fault,
    // while B's is answered from the tables. A's task is awaited last, so that its late reply has
    // surely been handled before the check.
    auto loadA = store->selectConversation(a);
    awaitTask(store->selectConversation(b));
    awaitTask(std::move(loadA));
    EXPECT_EQ(store->messageModel()->at(0).userText(), u"from B");

    // A new conversation while A loads: the loading ends at once and the reply is dropped.
    backend->addFault({"GET", "/rest/v1/messages", Fault::Kind::Respond, slowA, 300});
    auto late = store->selectConversation(a);
    EXPECT_TRUE(store->isLoadingMessages());
    store->startConversation();
    // The flag falls when the new conversation starts, not when the dropped reply comes in.
    EXPECT_FALSE(store->isLoadingMessages());
    awaitTask(std::move(late));
    EXPECT_TRUE(store->messageModel()->isEmpty());

    // A send while A loads keeps the new exchange.
    backend->addFault({"GET", "/rest/v1/messages", Fault::Kind::Respond, slowA, 300});
    auto third = store->selectConversation(a);
    // Sent while the history request is out; the reply that follows must not put "from A" in the
    // place of the new question.
    send(QStringLiteral("new question"));
    awaitTask(std::move(third));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(store->messageModel()->at(0).userText(), u"new question");

    // Another conversation opened while an answer streams: its late events change nothing there.
    queue({{start(0) + delta(0, "early"), 0}, {start(1) + delta(1, "late"), 400}});
    send(QStringLiteral("go"));
    ASSERT_TRUE(waitFor([&] { return lastText() == u"early"; }));
    awaitTask(store->selectConversation(b));
    // Longer than the 400 ms before the late part, so its events would have shown by now if they
    // still reached the list.
    spin(500);
    ASSERT_EQ(store->messageModel()->size(), 1);
    EXPECT_EQ(store->messageModel()->at(0).userText(), u"from B");
}

TEST_F(ChatStoreTest, TheListHoldsTheFiftyNewestOrderedByActivity) {
    // The titles 0 to 54 are updated on successive days from 1 February, so 54 is the newest of
    // them. With the two rows below there are 57 conversations for 50 places.
    for (int i = 0; i < 55; ++i)
        seedConversation(
            QString::number(i),
            QDateTime(QDate(2025, 2, 1), QTime(0, 0), Qt::UTC).addDays(i).toString(Qt::ISODate));
    seedConversation("recent message", "2025-01-01T00:00:00Z", "2025-12-01T00:00:00Z");
    const QUuid quiet = seedConversation("quiet", "2025-12-31T00:00:00Z", "2025-01-02T00:00:00Z");
    awaitTask(store->fetchConversations());
    const auto& request = backend->requests().last();
    EXPECT_EQ(request.queryValue("select"), Conversation::columns());
    EXPECT_EQ(request.queryValue("order"), u"updated_at.desc.nullslast");
    EXPECT_EQ(request.queryValue("limit"), u"50");
    // The server picks by update date: "quiet" and the titles 54 down to 6 make 50. The store then
    // sorts by the last message, or by the update date where there is none, which moves "quiet"
    // from first to last.
    const QList<Conversation> list = store->conversations();
    ASSERT_EQ(list.size(), 50);
    EXPECT_EQ(list.first().title, u"54") << "placed by its update date";
    EXPECT_EQ(list.last().id, quiet) << "updated last, but its last message is old";
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const Conversation& c) {
        return c.title == u"recent message";
    })) << "only the 50 most recently updated are asked for";
}

TEST_F(ChatStoreTest, OpeningAConversationOutsideTheListLoadsTheListFirst) {
    const QUuid id = seedConversation("Elsewhere", "2025-03-04T10:00:00Z");
    seedMessage(id, "user", 1, textBlock("hello"));
    // Carries just an id and a title, with the dates left empty, and is not taken from the store's
    // list.
    const Conversation conversation{id, "Elsewhere", {}, {}, {}};
    awaitTask(store->openConversation(conversation));
    EXPECT_EQ(store->conversations().size(), 1);
    EXPECT_EQ(store->activeConversationId(), id);
    EXPECT_EQ(store->messageModel()->size(), 1);

    // A new conversation started while the list loads wins.
    store->startNewConversation();
    // startNewConversation emptied the list, so opening the conversation has to load it again; the
    // slow reply leaves time to start another conversation meanwhile.
    backend->addFault({"GET", "/rest/v1/conversations", Fault::Kind::Respond,
                       Response::json(200, QJsonArray{}), 300});
    const int before = messageQueries();
    auto opening = store->openConversation(conversation);
    store->startConversation();
    awaitTask(std::move(opening));
    EXPECT_FALSE(store->activeConversationId());
    // An unchanged count shows that the abandoned opening did not go on to ask for the history.
    EXPECT_EQ(messageQueries(), before);
}

TEST_F(ChatStoreTest, DeletingTheOpenConversationEmptiesTheChatAndItsMessagesGoToo) {
    const QUuid open = seedConversation("Open", "2025-03-04T11:00:00Z");
    const QUuid other = seedConversation("Other", "2025-03-04T10:00:00Z");
    seedMessage(open, "user", 1, textBlock("hi"));
    seedMessage(other, "user", 1, textBlock("there"));
    awaitTask(store->fetchConversations());
    awaitTask(store->selectConversation(open));

    // The conversation that is not open goes first, so the test can show that the open one keeps
    // its messages.
    awaitTask(store->deleteConversation(other));
    EXPECT_EQ(store->conversations().size(), 1);
    EXPECT_EQ(store->activeConversationId(), open);
    EXPECT_EQ(store->messageModel()->size(), 1);

    awaitTask(store->deleteConversation(open));
    EXPECT_TRUE(store->conversations().isEmpty());
    EXPECT_FALSE(store->activeConversationId());
    EXPECT_TRUE(store->messageModel()->isEmpty());
    // Both conversations had a message, so the table is empty only if each deletion took its own
    // along.
    EXPECT_TRUE(backend->tables().rows("messages").isEmpty());

    // The fault matches DELETE alone, so the fetch below does not use it up.
    backend->addFault({"DELETE", "/rest/v1/conversations", Fault::Kind::Respond,
                       Response::json(500, QJsonObject{{"message", "nope"}})});
    const QUuid third = seedConversation("Third", "2025-03-04T12:00:00Z");
    awaitTask(store->fetchConversations());
    awaitTask(store->deleteConversation(third));
    EXPECT_EQ(store->conversations().size(), 1) << "a failed delete keeps the list";
    EXPECT_TRUE(store->errorMessage());
}

TEST_F(ChatStoreTest, ASignOutResetDropsEverythingStillOnItsWay) {
    seedConversation("Private", "2025-03-04T10:00:00Z");
    // The reply with the private title comes 300 ms later, after the reset below. It must neither
    // fill the list nor leave the loading flag set.
    backend->addFault(
        {"GET", "/rest/v1/conversations", Fault::Kind::Respond,
         Response::json(200, QJsonArray{QJsonObject{{"id", json::newUuidString()},
                                                    {"title", "Private"},
                                                    {"created_at", "2025-03-04T10:00:00Z"},
                                                    {"updated_at", "2025-03-04T10:00:00Z"}}}),
         300});
    auto list = store->fetchConversations();
    store->startNewConversation();
    awaitTask(std::move(list));
    EXPECT_TRUE(store->conversations().isEmpty());
    EXPECT_FALSE(store->isLoadingConversations());

    const QUuid id = seedConversation("Mine", "2025-03-04T10:00:00Z");
    seedMessage(id, "user", 1, textBlock("secret"));
    awaitTask(store->fetchConversations());
    awaitTask(store->selectConversation(id));
    ASSERT_EQ(store->messageModel()->size(), 1);
    // Now nothing is under way: the reset has to clear what is already loaded, which is the list,
    // the messages and the active id.
    store->startNewConversation();
    EXPECT_TRUE(store->conversations().isEmpty());
    EXPECT_TRUE(store->messageModel()->isEmpty());
    EXPECT_FALSE(store->activeConversationId());
}

TEST_F(ChatStoreTest, CrashReportsOfTheChatCarryNoMessageText) {
    // Created before the reporter starts and destroyed at the end of the test, so it is in place
    // for the reporter's whole run.
    TempDataRoot root;
    CrashReporter::start({});
    // The server's error quotes the user's own words, so private text could reach a report through
    // the error as well as through the question.
    ChatScript script;
    script.status = 500;
    script.errorBody = "could not answer: my salary is 123456";
    chat->queueScript(script);
    send(QStringLiteral("my salary is 123456"));
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(store->errorMessage().value_or("").contains("123456"))
        << "the user sees the server's text";
    CrashReporter::close();
    QFile reports(CrashReporter::reportsFile());
    ASSERT_TRUE(reports.open(QIODevice::ReadOnly));
    const QByteArray all = reports.readAll();
    // Shows that the failure was reported at all; an empty file would pass the next check just as
    // well.
    EXPECT_TRUE(all.contains("HTTP 500"));
    EXPECT_FALSE(all.contains("123456"));
}

}  // namespace
}  // namespace tessarine::testing
