/*
 * Checks the chat service against the local backend, from the request it posts to the events and
 * errors its stream delivers. Tests on ChatServiceTest queue a scripted answer, send a message and
 * drain the stream, so the HTTP layer, line splitting, ChatEventReader and event decoding all take
 * part. A script has to be queued before the send it should answer, and a session is needed for
 * anything to be sent. The plain tests at the end skip the network: they call the event decoder,
 * or feed lines to a reader, directly.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include "ChatFixture.h"
#include "RestStore.h"
#include "backend/BackendError.h"
#include "foundation/Json.h"

namespace tessarine::testing {
namespace {

using localbackend::ChatScript;
using localbackend::StreamPart;
using Event = ChatStreamEvent;

class ChatServiceTest : public ChatTest {
protected:
    // Each part is its bytes, the pause before they are sent and, optionally, a flag that breaks
    // the connection. One queued script answers one request.
    void queueParts(QList<StreamPart> parts) {
        ChatScript script;
        script.parts = std::move(parts);
        chat->queueScript(script);
    }
    // Starts a new conversation without a playbook, for tests that care only about the answer.
    std::shared_ptr<ChatEventStream> send(const QString& message = QStringLiteral("Hi")) {
        return service->streamMessage(std::nullopt, std::nullopt, message);
    }
    // Picks the events of one type in their order of arrival, which lets a test ignore whatever
    // lies between them.
    template <typename T>
    static QList<T> only(const QList<Event>& events) {
        QList<T> out;
        for (const Event& event : events) {
            if (const T* p = event.as<T>())
                out.append(*p);
        }
        return out;
    }
    // Reports a missing or foreign error as a test failure. It must still return something, and
    // picks Http, which no caller here expects, so the caller's comparison fails too.
    static BackendErrorKind backendKind(const std::exception_ptr& error) {
        if (!error) {
            ADD_FAILURE() << "the stream ended without an error";
            return BackendErrorKind::Http;
        }
        try {
            // An exception_ptr can only be inspected by throwing it again.
            std::rethrow_exception(error);
        } catch (const BackendError& e) {
            return e.kind();
        } catch (...) {
        }
        ADD_FAILURE() << "not a backend error";
        return BackendErrorKind::Http;
    }
};

TEST_F(ChatServiceTest, AMessageIsPostedUnderTheSessionAndItsAnswerStreamsBack) {
    // The session is kept because its access token is compared with the bearer header below.
    session = signIn(*client);
    const QUuid playbookId = QUuid::createUuid();
    const QString question = QStringLiteral("How did my stand-up go?");
    const Drained first = drain(service->streamMessage(std::nullopt, playbookId, question));
    ASSERT_FALSE(first.error) << errorText(first).toStdString();

    ASSERT_EQ(chatRequests().size(), 1);
    const localbackend::Request request = chatRequests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(request.header("Accept").value_or(""), "text/event-stream");
    EXPECT_EQ(request.header("Accept-Encoding").value_or(""), "identity");
    EXPECT_EQ(request.header("Authorization").value_or(""),
              "Bearer " + session.accessToken.toUtf8());
    EXPECT_EQ(request.header("apikey").value_or(""), backend->anonKey().toUtf8());
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value(u"message").toString(), question);
    EXPECT_EQ(body.value(u"timezone").toString(), QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    EXPECT_EQ(body.value(u"playbook_id").toString(), json::uuidString(playbookId));
    // The key is left out for a new conversation, not sent as null.
    EXPECT_FALSE(body.contains(u"conversation_id"));

    // A new conversation: the server names it first, then the answer follows piece by piece.
    const QList<Event>& events = first.events;
    // Protects the fixed indexes below; the exact number depends on how many deltas carry the
    // answer.
    ASSERT_GE(events.size(), 8);
    const auto* created = events.first().as<Event::ConversationCreated>();
    ASSERT_TRUE(created);
    EXPECT_TRUE(events[1].as<Event::UserMessageSaved>());
    EXPECT_EQ(events[2], Event{Event::Iteration{1}});
    EXPECT_EQ(events[3], (Event{Event::BlockStart{0, QStringLiteral("text"), {}, {}}}));
    QString text;
    // The deltas joined in order must give the full answer, however it was cut.
    for (const auto& delta : only<Event::BlockDelta>(events))
        text += delta.text.value_or(QString());
    EXPECT_EQ(text, localbackend::ChatFunctions::defaultAnswer(question));
    EXPECT_EQ(only<Event::MessageDone>(events),
              QList<Event::MessageDone>{{QStringLiteral("end_turn")}});
    const auto* final = events.last().as<Event::Final>();
    ASSERT_TRUE(final);
    // The assistant's id comes only with the last event, as does the title.
    EXPECT_TRUE(final->assistantMessageId);
    EXPECT_FALSE(final->conversationTitle.value_or(QString()).isEmpty());

    // The exchange is stored as the history reads it.
    EXPECT_EQ(backend->tables().rows("conversations").size(), 1);
    const QJsonArray rows = backend->tables().rows("messages");
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject().value(u"role").toString(), u"user");
    EXPECT_EQ(rows[1].toObject().value(u"role").toString(), u"assistant");

    // A follow-up names its conversation and carries no playbook; no new conversation comes.
    const Drained second = drain(service->streamMessage(created->id, std::nullopt, question));
    ASSERT_FALSE(second.error) << errorText(second).toStdString();
    const QJsonObject followUp = QJsonDocument::fromJson(chatRequests().last().body).object();
    EXPECT_EQ(followUp.value(u"conversation_id").toString(), json::uuidString(created->id));
    // An absent playbook leaves its key out as well.
    EXPECT_FALSE(followUp.contains(u"playbook_id"));
    EXPECT_TRUE(only<Event::ConversationCreated>(second.events).isEmpty());
    EXPECT_EQ(backend->tables().rows("conversations").size(), 1);
    // The follow-up adds a question and an answer to the two rows stored before.
    EXPECT_EQ(backend->tables().rows("messages").size(), 4);
}

TEST_F(ChatServiceTest, WithoutASessionNothingIsSent) {
    // The call itself returns a stream even without a session; the refusal comes out as that
    // stream's error.
    const Drained drained = drain(send());
    EXPECT_EQ(errorText(drained), QStringLiteral("You must be signed in to use chat."));
    EXPECT_TRUE(drained.events.isEmpty());
    EXPECT_TRUE(chatRequests().isEmpty()) << "the public key must never stand in as the bearer";
}

TEST_F(ChatServiceTest, TheEventsAreTheSameWhereverTheBodyIsSplit) {
    session = signIn(*client);
    // Every line ending, comments, fields the reader ignores, an unknown event, data that is
    // not JSON, an event over two data lines and a last event without its blank line.
    const QByteArray body =
        ": hello\r\n"
        "event: iteration\rdata: {\"n\": 2}\r\r"
        "id: 7\nretry: 100\n"
        "event: mystery\ndata: {}\n\n"
        "event: block_delta\ndata: not json\n\n"
        "event: block_start\r\ndata: {\"index\": 1,\r\ndata: \"type\": \"text\"}\r\n\r\n"
        "event:  block_delta \ndata: "
        "{\"index\":1,\"type\":\"text\",\"text\":\"Gr\\u00fc\\u00dfe\"}\n"
        "event: final\ndata: {\"conversation_title\": \"T\"}";
    // Six events go in and four come out: the unknown name and the data that is not JSON yield
    // nothing, and neither ends the stream. The two data lines of block_start are joined before
    // parsing, the next event line closes block_delta, and the end of the body closes final.
    const QList<Event> expected{
        Event{Event::Iteration{2}}, Event{Event::BlockStart{1, QStringLiteral("text"), {}, {}}},
        Event{Event::BlockDelta{1, QStringLiteral("text"), QStringLiteral("Grüße")}},
        Event{Event::Final{std::nullopt, QStringLiteral("T")}}};

    queueParts({{body, 0}});
    EXPECT_EQ(drain(send()).events, expected) << "in one piece";
    // Runs through every cut that leaves both halves non-empty, including those between CR and LF.
    // If the LF then counted as a line of its own, it would be a blank line and dispatch
    // block_start with half its data.
    for (qsizetype split = 1; split < body.size(); ++split) {
        // The short pause before the second half lets the first one arrive alone.
        queueParts({{body.left(split), 0}, {body.mid(split), 2}});
        const Drained drained = drain(send());
        ASSERT_FALSE(drained.error) << errorText(drained).toStdString();
        // Stops at the first bad split, which the message names, instead of repeating the failure
        // for the rest.
        ASSERT_EQ(drained.events, expected) << "split after byte " << split;
    }
    // Every CR LF pair is now divided, and no part holds a whole line.
    QList<StreamPart> bytes;
    for (const char c : body)
        bytes.append({QByteArray(1, c), 0});
    queueParts(bytes);
    EXPECT_EQ(drain(send()).events, expected) << "one byte at a time";
}

TEST_F(ChatServiceTest, TheFirstEventArrivesWhileTheServerStillPausesAndCancellingClosesIt) {
    session = signIn(*client);
    // The second part is held back far longer than the wait for the first event, so a reader that
    // collected the whole body would time out.
    queueParts({{sse(QStringLiteral("iteration"), {{"n", 1}}), 0},
                {sse(QStringLiteral("final"), {}), 60000}});
    const auto stream = send();
    // Only a reader that hands events over as their lines arrive gets this before the pause.
    const auto first = awaitTask(stream->next(), 5000);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, Event{Event::Iteration{1}});

    // After cancelling, the next read must throw; a normal end would look like a complete answer.
    stream->cancel();
    try {
        awaitTask(stream->next(), 5000);
        ADD_FAILURE() << "a cancelled stream must end with an error";
    } catch (const BackendError& error) {
        EXPECT_EQ(error.kind(), BackendErrorKind::Cancelled);
    }
    // Polled, since the server notices the closed connection only some time later.
    EXPECT_TRUE(waitFor([&] { return backend->abandonedStreams() == 1; }))
        << "the server's connection is closed";
}

TEST_F(ChatServiceTest, AStreamEndsWithTheFailureThatStopsItAndKeepsWhatCameBefore) {
    session = signIn(*client);
    const QByteArray start = sse(QStringLiteral("block_start"), {{"index", 0}, {"type", "text"}});
    const QByteArray delta =
        sse(QStringLiteral("block_delta"), {{"index", 0}, {"type", "text"}, {"text", "Hel"}});

    // The server dies mid-answer.
    queueParts({{start, 0}, {delta, 0}, {{}, 20, true}});
    Drained drained = drain(send());
    // Both events sent before the break are still delivered, and the error follows them.
    EXPECT_EQ(drained.events.size(), 2);
    EXPECT_EQ(backendKind(drained.error), BackendErrorKind::Transport);

    // It goes quiet past the idle limit.
    service = std::make_unique<ChatService>(*client, ChatServiceOptions{300, 0.3});
    queueParts({{start, 0}, {delta, 5000}});
    drained = drain(send());
    EXPECT_EQ(drained.events.size(), 1);
    EXPECT_EQ(backendKind(drained.error), BackendErrorKind::Timeout);

    // A line longer than the cap (8 MiB) ends the stream instead of filling the memory.
    service = std::make_unique<ChatService>(*client);
    // The prefix "data: " brings the line to 8,388,614 bytes, 6 over the cap of 8,388,608.
    queueParts({{start, 0}, {"data: " + QByteArray(8 * 1024 * 1024, 'a'), 0}, {"\n\n", 0}});
    drained = drain(send());
    EXPECT_EQ(drained.events.size(), 1);
    EXPECT_EQ(backendKind(drained.error), BackendErrorKind::Decoding);
    EXPECT_TRUE(errorText(drained).contains(QStringLiteral("8 MiB")))
        << errorText(drained).toStdString();

    // So does one event whose data lines add up past it.
    service = std::make_unique<ChatService>(*client, ChatServiceOptions{300, 300, 64});
    queueParts(
        {{start, 0},
         {"event: block_delta\n" + QByteArray("data: 0123456789012345678\n").repeated(4), 0}});
    drained = drain(send());
    EXPECT_EQ(drained.events.size(), 1);
    EXPECT_TRUE(errorText(drained).contains(QStringLiteral("larger than")))
        << errorText(drained).toStdString();
}

TEST_F(ChatServiceTest, AFailedAnswerCarriesItsStatusAndAtMostTheFirst4097BytesOfItsBody) {
    session = signIn(*client);
    // 4096 single bytes and one two-byte character make 4098 bytes, so a cut after 4097 leaves
    // half a character at the end.
    const QByteArray cutInsideACharacter = QByteArray(4096, 'x') + "\xc3\xa9";
    // The 502 body of 10,000 bytes is shortened to 4097. The 503 body is no longer valid UTF-8
    // after the cut, and the message then shows no body text at all, not even the valid part.
    const struct {
        int status;
        QByteArray body;
        QString expected;
    } cases[] = {
        {500, "boom", QStringLiteral("Chat server error (HTTP 500): boom")},
        {401, "", QStringLiteral("Chat server error (HTTP 401): ")},
        {502, QByteArray(10000, 'x'),
         QStringLiteral("Chat server error (HTTP 502): ") + QString(4097, u'x')},
        {503, cutInsideACharacter, QStringLiteral("Chat server error (HTTP 503): ")},
    };
    for (const auto& c : cases) {
        ChatScript script;
        script.status = c.status;
        // With an error status the script carries a plain body instead of stream parts.
        script.errorBody = c.body;
        chat->queueScript(script);
        const Drained drained = drain(send());
        EXPECT_EQ(errorText(drained), c.expected) << c.status;
        try {
            std::rethrow_exception(drained.error);
        } catch (const ChatServiceError& error) {
            // The status is available as a number too, so callers need not read it out of the
            // text.
            EXPECT_EQ(error.kind(), ChatServiceErrorKind::Http);
            EXPECT_EQ(error.status(), c.status);
        } catch (...) {
            ADD_FAILURE() << "not a chat service error";
        }
    }
}

TEST_F(ChatServiceTest, ASuccessfulAnswerWithoutASingleEventFails) {
    session = signIn(*client);
    // One body is empty; the other has a comment, an unknown event, data that is not JSON and data
    // without a name. A successful status does not help if nothing was decoded.
    for (const QByteArray& body :
         {QByteArray(), QByteArray(": keep-alive\n\nevent: mystery\ndata: {}\n\n"
                                   "event: block_delta\ndata: not json\n\ndata: {\"n\": 1}\n\n")}) {
        queueParts({{body, 0}});
        const Drained drained = drain(send());
        EXPECT_TRUE(drained.events.isEmpty());
        EXPECT_EQ(errorText(drained), QStringLiteral("The chat server sent no answer."));
    }
}

// A member of the wrong type is treated as missing and gets its default, so index 1.5 reads as 0
// and is_error "yes" as false. This is more lenient than the stored rows, where a wrong type
// throws.
TEST(ChatEventDecoding, EachEventNameReadsItsMembersByType) {
    const QUuid id = QUuid::createUuid();
    const QString idText = json::uuidString(id);
    // No expected event means the input is ignored. For a delta, text wins over partial_json if it
    // is a string; the number 5 is not, so partial_json is used. A bad id drops a conversation
    // event, which is nothing without it, while final just loses the id and keeps its title. Event
    // names are case-sensitive: "Final" is unknown.
    const struct {
        const char* name;
        QByteArray data;
        std::optional<Event> expected;
    } cases[] = {
        {"block_delta", R"({"index":0,"type":"text","text":"Hi"})",
         Event{Event::BlockDelta{0, "text", QStringLiteral("Hi")}}},
        {"block_delta", R"({"index":2,"type":"text","text":"a","partial_json":"b"})",
         Event{Event::BlockDelta{2, "text", QStringLiteral("a")}}},
        {"block_delta", R"({"index":2,"type":"tool_use_input","text":5,"partial_json":"{\"q"})",
         Event{Event::BlockDelta{2, "tool_use_input", QStringLiteral("{\"q")}}},
        {"block_delta", R"({"index":1.5})", Event{Event::BlockDelta{0, "", std::nullopt}}},
        {"iteration", "{}", Event{Event::Iteration{1}}},
        {"block_stop", "{}", Event{Event::BlockStop{0}}},
        {"block_start", R"({"index":3,"type":"tool_use","id":"tu_1","name":"list_jobs"})",
         Event{Event::BlockStart{3, "tool_use", QStringLiteral("tu_1"),
                                 QStringLiteral("list_jobs")}}},
        {"conversation", R"({"id":"not-a-uuid"})", std::nullopt},
        {"conversation", "{\"id\":\"" + idText.toUtf8() + "\"}",
         Event{Event::ConversationCreated{id}}},
        {"final", R"({"assistant_message_id":"nope","conversation_title":"Plan"})",
         Event{Event::Final{std::nullopt, QStringLiteral("Plan")}}},
        {"final", "{\"assistant_message_id\":\"" + idText.toLower().toUtf8() + "\"}",
         Event{Event::Final{id, std::nullopt}}},
        {"error", "{}", Event{Event::Error{QStringLiteral("Unknown error")}}},
        {"error", R"({"message":"Rate limited"})",
         Event{Event::Error{QStringLiteral("Rate limited")}}},
        {"message_done", R"({"stop_reason":"tool_use"})",
         Event{Event::MessageDone{QStringLiteral("tool_use")}}},
        {"tool_use_final", R"({"id":"t","name":"n","input":{"b":1,"a":[true,null]}})",
         Event{Event::ToolUseFinal{
             "t", "n", "{\n    \"a\": [\n        true,\n        null\n    ],\n    \"b\": 1\n}"}}},
        {"tool_use_final", R"({"id":"t","name":"n","input":"plain"})",
         Event{Event::ToolUseFinal{"t", "n", "plain"}}},
        {"tool_start", R"({"id":"t","name":"n"})", Event{Event::ToolStart{"t", "n", ""}}},
        {"tool_result", R"({"tool_use_id":"t","result":2.5,"is_error":"yes"})",
         Event{Event::ToolResult{"t", "", "2.5", false}}},
        {"tool_result", R"({"tool_use_id":"t","result":false,"is_error":true})",
         Event{Event::ToolResult{"t", "", "false", true}}},
        {"mystery", "{}", std::nullopt},
        {"iteration", "[1]", std::nullopt},
        {"iteration", "{broken", std::nullopt},
        {"Final", "{}", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Event::decode(QString::fromLatin1(c.name), c.data), c.expected)
            << c.name << " " << c.data.toStdString();
    }
}

TEST(ChatEventDecoding, TheUserMessageTimeNeedsFractionalSeconds) {
    const QString id = json::newUuidString();
    const auto withFraction =
        Event::decode(u"user_message_saved", "{\"id\":\"" + id.toUtf8() +
                                                 "\",\"created_at\":\"2025-03-04T09:00:00.250Z\"}");
    ASSERT_TRUE(withFraction);
    EXPECT_EQ(withFraction->as<Event::UserMessageSaved>()->createdAt,
              QDateTime(QDate(2025, 3, 4), QTime(9, 0, 0, 250), Qt::UTC));

    // Taken before decoding, so that a time filled in during decoding cannot be earlier.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const auto whole =
        Event::decode(u"user_message_saved",
                      "{\"id\":\"" + id.toUtf8() + "\",\"created_at\":\"2025-03-04T09:00:00Z\"}");
    ASSERT_TRUE(whole);
    // The date in the data lies before this moment, so reading it as written would fail here.
    EXPECT_GE(whole->as<Event::UserMessageSaved>()->createdAt, before)
        << "the current time instead";
}

TEST(ChatEventReader, EventsAreDispatchedByBlankLinesAndByTheNextEventLine) {
    // One reader serves every feed below, so finish() must leave no name or data behind for the
    // next.
    ChatEventReader reader;
    const auto feed = [&](const QByteArrayList& lines) {
        QList<Event> out;
        for (const QByteArray& line : lines) {
            if (auto event = reader.line(line))
                out.append(*event);
        }
        // Delivers an event still pending when the lines end without a blank one.
        if (auto event = reader.finish())
            out.append(*event);
        return out;
    };
    // An "event:" right after another delivers nothing for the first; data before any name is
    // dropped at the next dispatch; names are trimmed of blanks, tabs and wide spaces.
    EXPECT_EQ(feed({"event: iteration", "event: block_stop", "data: {\"index\": 4}", ""}),
              QList<Event>{Event{Event::BlockStop{4}}});
    // The blank line discards the nameless 3; the 5 has no blank line after it and is delivered by
    // finish().
    EXPECT_EQ(feed({"data: {\"n\": 3}", "", "event: iteration", "data: {\"n\": 5}"}),
              QList<Event>{Event{Event::Iteration{5}}});
    // The bytes e3 80 80 are the wide space U+3000. The next event line delivers final, and the
    // error event yields nothing because it has no data.
    EXPECT_EQ(feed({"event:\t final\xe3\x80\x80", "data: {}", "event: error", ""}),
              QList<Event>{Event{Event::Final{}}});
    // Neither data line is valid JSON alone; joined, they form one object.
    EXPECT_EQ(feed({"event: error", "data: {\"message\":", "data: \"two lines\"}", ""}),
              QList<Event>{Event{Event::Error{QStringLiteral("two lines")}}});
    // Field names are case-sensitive, so "Event:" sets no name and "DATA:" adds no data, and
    // neither half makes an event.
    EXPECT_EQ(feed({"Event: error", "data: {}", "", "event: error", "DATA: {}", ""}),
              QList<Event>{});
    // The fast parser refuses a lone surrogate escape; the text still arrives, as Qt reads it.
    EXPECT_EQ(feed({"event: error", "data: {\"message\": \"cut \\ud83d\"}", ""}),
              QList<Event>{Event{Event::Error{QStringLiteral("cut ") + QChar(0xd83d)}}});
    // The same events come out of a buffer reused across many of them, long and short.
    const QByteArray longText(5000, 'x');
    // The short message must not carry leftovers of the 5000 characters before it.
    EXPECT_EQ(feed({"event: error", "data: {\"message\": \"" + longText + "\"}", "", "event: error",
                    "data: {\"message\": \"ok\"}", ""}),
              (QList<Event>{Event{Event::Error{QString::fromLatin1(longText)}},
                            Event{Event::Error{"ok"}}}));
}

}  // namespace
}  // namespace tessarine::testing
