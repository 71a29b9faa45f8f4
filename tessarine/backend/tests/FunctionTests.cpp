/*
 * Runs a BackendClient against a backend inside the test process and checks how it calls server
 * functions, whole or streamed, and how it builds public storage addresses. A test typically
 * registers a handler under a name, calls that name through client and waits with awaitTask, or
 * with expectBackendError where the call must fail. Faults added to the backend replace or disturb
 * the answer for a path, which produces the failure kinds on demand. The backend and client are
 * shared through the fixture, so a step that adds a fault or swaps the client affects the calls
 * after it.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>

#include <QCoroNetworkReply>

#include "BackendFixture.h"
#include "TestSupport.h"

namespace tessarine::testing {
namespace {

using Kind = BackendErrorKind;
using localbackend::Fault;
using localbackend::FunctionRequest;
using localbackend::Response;

class FunctionTest : public BackendTest {};

TEST_F(FunctionTest, PostsJsonWithThePublicKeyAndTheSessionToken) {
    QByteArray apikey, authorization, contentType;
    QJsonValue received;
    QString userId;
    // The handler writes what it saw into the test's locals, and each call overwrites them. That
    // is why the signed-out Authorization value is checked before the second call, while the
    // remaining checks describe the signed-in one.
    backend->registerFunction(QStringLiteral("meeting-summary"),
                              [&](const FunctionRequest& request) {
                                  apikey = request.http.header("apikey").value_or("");
                                  authorization = request.http.header("Authorization").value_or("");
                                  contentType = request.http.header("Content-Type").value_or("");
                                  received = request.json;
                                  // A signed-out request has no user, so the pointer-like field is
                                  // tested first; the first call leaves an empty id and the second
                                  // fills in the real one.
                                  userId = request.user ? request.user->id : QString();
                                  return Response::json(200, QJsonObject{{"summary", "Short."}});
                              });
    // Signed out, the public key stands in for a token.
    awaitTask(client->invoke(QStringLiteral("meeting-summary"), QJsonObject{{"n", 1}}));
    EXPECT_EQ(authorization, "Bearer " + backend->anonKey().toUtf8());

    const AuthSession session = signIn(*client);
    const QJsonValue reply = awaitTask(client->invoke(
        QStringLiteral("meeting-summary"), QJsonObject{{"meetingId", "A1"}, {"notes", "x"}}));
    EXPECT_EQ(reply.toObject().value(u"summary").toString(), u"Short.");
    EXPECT_EQ(apikey, backend->anonKey().toUtf8());
    EXPECT_EQ(authorization, "Bearer " + session.accessToken.toUtf8());
    EXPECT_EQ(contentType, "application/json");
    EXPECT_EQ(received.toObject().value(u"meetingId").toString(), u"A1");
    // Both ids are compared as QUuid values, so a difference in letter case between the two text
    // forms cannot fail the test.
    EXPECT_EQ(QUuid::fromString(userId), session.user.id);
}

// The same function name fails in three ways: its own handler answers 502 (Http), the answer
// carries the relay header (Relay), and the connection is dropped (Transport). Callers can then
// branch on kind() without looking at the status.
TEST_F(FunctionTest, TheThreeFailureKindsAreToldApart) {
    backend->registerFunction(QStringLiteral("voice-analyze"), [](const FunctionRequest&) {
        return Response::json(502, QJsonObject{{"error", "model overloaded"}});
    });
    const BackendError http = expectBackendError(client->invoke(QStringLiteral("voice-analyze")));
    EXPECT_EQ(http.kind(), Kind::Http);
    EXPECT_EQ(http.status(), 502);
    EXPECT_EQ(QJsonDocument::fromJson(http.body()).object().value(u"error").toString(),
              u"model overloaded");

    // The status alone cannot tell a relay failure from a function's own failure, since both are
    // in the 500 range. The x-relay-error header makes the difference, and the description is then
    // a fixed sentence, not the "boot error" text from the body.
    Fault relay;
    relay.pathPrefix = QStringLiteral("/functions/v1/voice-analyze");
    relay.response = Response::json(500, QJsonObject{{"message", "boot error"}})
                         .withHeader("x-relay-error", "true");
    backend->addFault(relay);
    const BackendError relayed =
        expectBackendError(client->invoke(QStringLiteral("voice-analyze")));
    EXPECT_EQ(relayed.kind(), Kind::Relay);
    EXPECT_EQ(relayed.description(), u"Relay Error invoking the Edge Function");

    backend->addFault(
        {{}, QStringLiteral("/functions/v1/voice-analyze"), Fault::Kind::Drop, {}, 0, 2});
    EXPECT_EQ(expectBackendError(client->invoke(QStringLiteral("voice-analyze"))).kind(),
              Kind::Transport);

    // A function that does not exist is an HTTP error like any other.
    const BackendError missing =
        expectBackendError(client->invoke(QStringLiteral("no-such-function")));
    EXPECT_EQ(missing.kind(), Kind::Http);
    EXPECT_EQ(missing.status(), 404);
}

TEST_F(FunctionTest, GarbageAnswersGiveAClearErrorWithinTheLimit) {
    backend->registerFunction(QStringLiteral("f"), [](const FunctionRequest&) {
        return Response::json(200, QJsonObject{{"ok", true}});
    });
    // The limit of 0.5 seconds must stay below the 1500 ms delay of the slow case, and both below
    // the 3000 ms the test waits for an error; otherwise the slow case would succeed or the wait
    // would run out first.
    client = makeClient(0.5);
    struct Case {
        const char* name;
        Fault fault;
        Kind kind;
    };
    // A complete answer that is not JSON is a Decoding error, whereas one cut off on the wire is a
    // Transport error even though its status was 200. The empty 500 shows that an error status
    // decides the kind before the body is parsed.
    const QList<Case> cases{
        {"html",
         {{},
          "/functions/v1/f",
          Fault::Kind::Respond,
          Response::text(200, "<!doctype html><p>Bad gateway", "text/html")},
         Kind::Decoding},
        {"truncated json",
         {{},
          "/functions/v1/f",
          Fault::Kind::Respond,
          Response::text(200, "{\"ok\": tr", "application/json")},
         Kind::Decoding},
        {"500 without a body",
         {{}, "/functions/v1/f", Fault::Kind::Respond, Response::text(500, "", "text/plain")},
         Kind::Http},
        {"dropped", {{}, "/functions/v1/f", Fault::Kind::Drop}, Kind::Transport},
        {"cut mid-body",
         {{},
          "/functions/v1/f",
          Fault::Kind::CutBody,
          Response::json(200, QJsonObject{{"summary", QString(400, u'x')}})},
         Kind::Transport},
        {"hung", {{}, "/functions/v1/f", Fault::Kind::Hang}, Kind::Timeout},
        {"slower than the limit",
         {{}, "/functions/v1/f", Fault::Kind::Respond, Response::json(200, QJsonObject{}), 1500},
         Kind::Timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fault fault = c.fault;
        fault.times = -1;  // resent requests meet the same fault
        backend->addFault(fault);
        const BackendError error = expectBackendError(client->invoke(QStringLiteral("f")), 3000);
        // Names are compared instead of enum values so that a failed check prints readable kinds.
        EXPECT_EQ(kindName(error.kind()), kindName(c.kind)) << error.description().toStdString();
        EXPECT_FALSE(error.description().isEmpty());
        // A fault with times at -1 does not run out, so without this the next case, and the normal
        // call after the loop, would still meet the old one.
        backend->clearFaults();
    }
    // And the next call is served normally.
    EXPECT_TRUE(awaitTask(client->invoke(QStringLiteral("f"))).toObject().value(u"ok").toBool());
}

TEST_F(FunctionTest, AStreamedAnswerIsReadLineByLineToTheEnd) {
    // The third part ends in \r and the fourth begins with \n, which together are one line end. A
    // reader that counted them separately would report an extra empty line after ": comment". The
    // lone \r after "event: final" must also end a line, and the last part has no line end at all.
    backend->registerFunction(QStringLiteral("chat-message"), [](const FunctionRequest& request) {
        Response response = Response::eventStream(
            {{QStringLiteral("iteration"), QJsonObject{{"n", 1}}},
             {QStringLiteral("block_delta"),
              QJsonObject{{"text", request.json.toObject().value(u"message")}}}},
            30);
        // Line ends of every kind, split across writes.
        response.parts.append({": comment\r", 30});
        response.parts.append({"\nevent: final\rdata: {}\r\n", 30});
        response.parts.append({"\nlast line without an end", 30});
        return response;
    });
    auto stream = awaitTask(
        client->invokeStreamed(QStringLiteral("chat-message"), QJsonObject{{"message", "hello"}}));
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->header("content-type").value_or(""), "text/event-stream");
    QList<QByteArray> lines;
    // An empty line comes back as an optional holding an empty array, so it does not stop the
    // loop; only an optional without a value does. The blank lines that separate events are
    // therefore kept in the list.
    while (auto line = awaitTask(stream->readLine()))
        lines.append(*line);
    const QList<QByteArray> expected{"event: iteration",
                                     "data: {\"n\":1}",
                                     "",
                                     "event: block_delta",
                                     "data: {\"text\":\"hello\"}",
                                     "",
                                     ": comment",
                                     "event: final",
                                     "data: {}",
                                     "",
                                     "last line without an end"};
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(awaitTask(stream->readLine()));  // stays at the end
}

TEST_F(FunctionTest, AStreamThatStallsOrBreaksEndsWithAnError) {
    backend->registerFunction(QStringLiteral("chat-message"), [](const FunctionRequest&) {
        Response response =
            Response::eventStream({{QStringLiteral("iteration"), QJsonObject{{"n", 1}}}});
        // This part is held back for 5000 ms, far beyond the 0.4 second limit given to the stream
        // below, so the reader is left waiting after the first event.
        response.parts.append({"event: late\n", 5000});
        return response;
    });
    auto stream =
        awaitTask(client->invokeStreamed(QStringLiteral("chat-message"), QJsonObject{}, {}, 0.4));
    EXPECT_EQ(*awaitTask(stream->readLine()), "event: iteration");
    // The first event takes three reads: its name, its data and the blank line. These two use up
    // the rest, so the fourth read is the one that has to wait.
    awaitTask(stream->readLine());
    awaitTask(stream->readLine());
    EXPECT_EQ(expectBackendError(stream->readLine(), 3000).kind(), Kind::Timeout);

    // An error status comes back with its body for the caller to read.
    backend->addFault({{},
                       "/functions/v1/chat-message",
                       Fault::Kind::Respond,
                       Response::json(401, QJsonObject{{"error", "no"}})});
    // Unlike invoke(), opening a stream does not turn an error status into a BackendError; the
    // caller has to look at status() before reading lines.
    auto refused = awaitTask(client->invokeStreamed(QStringLiteral("chat-message"), QJsonObject{}));
    EXPECT_EQ(refused->status(), 401);
    EXPECT_EQ(awaitTask(refused->readAll(4096)), "{\"error\":\"no\"}");

    backend->addFault({{}, "/functions/v1/chat-message", Fault::Kind::Hang});
    // No limit is passed to the call this time, so the client's own 0.4 seconds applies. The
    // backend hangs without answering, which makes opening the stream fail, not a later read.
    client = makeClient(0.4);
    EXPECT_EQ(expectBackendError(
                  client->invokeStreamed(QStringLiteral("chat-message"), QJsonObject{}), 3000)
                  .kind(),
              Kind::Timeout);
}

TEST_F(FunctionTest, CancellingAStreamStopsIt) {
    backend->registerFunction(QStringLiteral("chat-message"), [](const FunctionRequest&) {
        Response response = Response::eventStream({{QStringLiteral("iteration"), QJsonObject{}}});
        response.parts.append({"event: late\n", 5000});
        return response;
    });
    // The stream's limit is 30 seconds and the next data is due after 5000 ms, so within the 3000
    // ms wait only the cancellation can end the fourth read.
    CancellationSource source;
    auto stream = awaitTask(client->invokeStreamed(QStringLiteral("chat-message"), QJsonObject{},
                                                   {}, 30, source.token()));
    awaitTask(stream->readLine());
    // The timer fires from the event loop that turns while the reads are awaited. The lambda holds
    // a copy of source, and cancelling through that copy reaches the token already handed to the
    // stream.
    QTimer::singleShot(100, [source] { source.cancel(); });
    awaitTask(stream->readLine());
    awaitTask(stream->readLine());
    EXPECT_EQ(expectBackendError(stream->readLine(), 3000).kind(), Kind::Cancelled);
}

TEST_F(FunctionTest, PublicStorageAddresses) {
    ASSERT_TRUE(backend->putObject(QStringLiteral("demo"), QStringLiteral("videos/intro clip.mp4"),
                                   "movie"));
    const QUrl address =
        client->publicStorageURL(QStringLiteral("demo"), QStringLiteral("videos/intro clip.mp4"));
    // FullyEncoded is needed because the default form of toString() may show %20 as a plain space.
    // The slash inside the object name stays a path separator.
    EXPECT_TRUE(address.toString(QUrl::FullyEncoded)
                    .endsWith("storage/v1/object/public/demo/videos/intro%20clip.mp4"));
    // The request is made outside the client, with no key or token set on it, as a public address
    // has to work. The unique_ptr owns the reply, which QNetworkAccessManager leaves to the caller
    // to delete.
    std::unique_ptr<QNetworkReply> reply(browser.get(QNetworkRequest(address)));
    // The lambda captures by reference and is a temporary, but it lives until the end of this full
    // expression, so it outlasts the coroutine that awaitTask runs.
    awaitTask([&]() -> QCoro::Task<> { co_await reply.get(); }());
    EXPECT_EQ(reply->readAll(), "movie");
}

}  // namespace
}  // namespace tessarine::testing
