/*
 * Checks the JSON-RPC side of the server at two levels: single messages given to handleMessage(),
 * and byte streams given to the read loop, which splits them into lines and writes one reply line
 * per answered request. Replies are compared byte for byte where their exact form matters and as
 * parsed objects elsewhere. Tests that call a tool open a temporary data root first, so the tool
 * sees an empty archive.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <thread>

#include "ArchiveFixture.h"

using namespace tessarine;
using namespace tessarine::archivetest;

namespace {

// A missing reply is recorded as a failure and turned into an empty object, so the caller's checks
// fail too instead of reading an empty optional. ASSERT_TRUE can't be used here, as it needs a
// function returning void.
QJsonObject reply(const QByteArray& line) {
    const auto text = MCPServer::handleMessage(line);
    EXPECT_TRUE(text.has_value()) << line.constData();
    return text ? QJsonDocument::fromJson(*text).object() : QJsonObject();
}

// The id is null because none can be taken from a line that doesn't parse. There is no line feed
// at the end; the read loop adds it.
const QByteArray parseError =
    R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})";

}  // namespace

TEST(Transport, EnvelopeAndMethods) {
    tessarine::testing::TempDataRoot root;
    // Clients that leave "jsonrpc" out of "initialize" are answered as ever.
    const QJsonObject init = reply(R"({"id":1,"method":"initialize"})");
    EXPECT_EQ(init.value(u"jsonrpc").toString(), u"2.0");
    const QJsonObject result = init.value(u"result").toObject();
    EXPECT_EQ(result.value(u"protocolVersion").toString(), u"2025-06-18");
    EXPECT_EQ(result.value(u"capabilities").toObject(),
              (QJsonObject{{QStringLiteral("tools"), QJsonObject()}}));
    EXPECT_EQ(result.value(u"serverInfo").toObject(),
              (QJsonObject{{QStringLiteral("name"), QStringLiteral("tessarine")},
                           {QStringLiteral("version"), QStringLiteral("1.0.0")}}));
    // The text is pinned by its start, its end and its length in QChars, so a change of wording in
    // between has to update the 690 unless the length stays the same.
    const QString instructions = result.value(u"instructions").toString();
    EXPECT_TRUE(instructions.startsWith(
        u"Read-only access to the local Tessarine meeting archive: meetings"));
    EXPECT_TRUE(instructions.endsWith(u"Results are paginated, follow next_cursor for more."));
    EXPECT_EQ(instructions.size(), 690);
    EXPECT_FALSE(instructions.contains(u'\n'));
    EXPECT_EQ(result.size(), 4);

    EXPECT_EQ(*MCPServer::handleMessage(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
              QByteArray(R"({"id":1,"jsonrpc":"2.0","result":{}})"));
    // The id comes back as it was sent, whatever its type.
    for (const char* id : {R"("abc")", "7", "null", "-2.5"}) {
        // The id is spliced in as raw JSON, which keeps its type. An explicit null is answered as
        // well; only a request without an id counts as a notification.
        const QByteArray line = QByteArray(R"({"jsonrpc":"2.0","method":"ping","id":)") + id + "}";
        // The expected id is wrapped in an array because QJsonDocument holds an object or an
        // array, not a bare value.
        EXPECT_EQ(reply(line).value(u"id"),
                  QJsonDocument::fromJson(QByteArray("[") + id + "]").array().at(0))
            << id;
    }
    const QJsonObject unknown = reply(R"({"jsonrpc":"2.0","id":"x","method":"resources/list"})");
    EXPECT_EQ(unknown.value(u"id").toString(), u"x");
    EXPECT_EQ(unknown.value(u"error").toObject(),
              (QJsonObject{
                  {QStringLiteral("code"), -32601},
                  {QStringLiteral("message"), QStringLiteral("unknown method resources/list")}}));
    // An empty method name is reported like any unknown one, which leaves the message with a blank
    // at its end.
    EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":2,"method":""})")
                  .value(u"error")
                  .toObject()
                  .value(u"message")
                  .toString(),
              u"unknown method ");
    EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":2,"method":"PING"})")
                  .value(u"error")
                  .toObject()
                  .value(u"code")
                  .toInt(),
              -32601);
}

TEST(Transport, NotificationsAndParseErrors) {
    tessarine::testing::TempDataRoot root;
    // Without an id nothing is answered, not even a known method such as ping or a valid tool
    // call.
    for (const char* line :
         {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
          R"({"jsonrpc":"2.0","method":"ping"})",
          R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_meetings"}})"}) {
        EXPECT_FALSE(MCPServer::handleMessage(line).has_value()) << line;
    }
    // Text after a complete object spoils the whole line, even though the request before it is
    // valid. An empty message is an error here, whereas the read loop skips blank lines and never
    // reports them.
    for (const char* line :
         {"not json", R"({"jsonrpc":"2.0","id":1,"method":"ping"} trailing)", "{\"id\":1", ""}) {
        EXPECT_EQ(MCPServer::handleMessage(line), parseError) << line;
    }
}

TEST(Transport, ToolCallWrapping) {
    tessarine::testing::TempDataRoot root;
    const auto textOf = [](const QJsonObject& r) {
        return r.value(u"result").toObject().value(u"content").toArray().at(0).toObject();
    };
    const QJsonObject missing = reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/call"})");
    EXPECT_EQ(textOf(missing),
              (QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                           {QStringLiteral("text"), QStringLiteral("unknown tool ")}}));
    // A failed tool call is still a successful JSON-RPC reply: the message travels as content with
    // isError set, and there is no "error" member. Without params the tool name is taken as empty.
    EXPECT_TRUE(missing.value(u"result").toObject().value(u"isError").toBool());
    EXPECT_FALSE(missing.contains(u"error"));

    const QJsonObject unknown = reply(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"delete_all","arguments":5}})");
    EXPECT_EQ(textOf(unknown).value(u"text").toString(), u"unknown tool delete_all");

    const QJsonObject ok = reply(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"archive_stats"}})");
    // Success is shown by the absence of isError, not by a false value. The tool's own result is
    // JSON inside the text string, so it has to be parsed a second time.
    EXPECT_EQ(ok.value(u"result").toObject().keys(), QStringList{QStringLiteral("content")});
    EXPECT_EQ(QJsonDocument::fromJson(textOf(ok).value(u"text").toString().toUtf8())
                  .object()
                  .value(u"meeting_count"),
              QJsonValue(0));
}

TEST(Transport, CatalogueHasTheNineToolsInOrder) {
    const QJsonArray tools = reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")
                                 .value(u"result")
                                 .toObject()
                                 .value(u"tools")
                                 .toArray();
    // The order matters to this test as well: the checks below pick archive_stats, search and
    // list_meetings by their positions 7, 1 and 0.
    EXPECT_EQ(strings(tools, u"name"),
              (QStringList{"list_meetings", "search", "get_meeting", "get_transcript_segment",
                           "list_people", "get_person", "get_meeting_insights", "archive_stats",
                           "get_trends"}));
    for (const QJsonValue& t : tools) {
        const QJsonObject annotations = t.toObject().value(u"annotations").toObject();
        EXPECT_EQ(annotations.size(), 2);
        EXPECT_TRUE(annotations.value(u"readOnlyHint").toBool());
        EXPECT_EQ(t.toObject().value(u"inputSchema").toObject().value(u"type").toString(),
                  u"object");
    }
    const QJsonObject stats = tools.at(7).toObject().value(u"inputSchema").toObject();
    EXPECT_EQ(stats.value(u"properties").toObject(), QJsonObject());
    EXPECT_FALSE(stats.contains(u"required"));
    const QJsonObject search = tools.at(1).toObject().value(u"inputSchema").toObject();
    EXPECT_EQ(search.value(u"required").toArray(), QJsonArray{QStringLiteral("query")});
    EXPECT_EQ(search.value(u"properties").toObject().value(u"scope").toObject(),
              (QJsonObject{{QStringLiteral("type"), QStringLiteral("string")},
                           {QStringLiteral("enum"),
                            QJsonArray{QStringLiteral("all"), QStringLiteral("notes"),
                                       QStringLiteral("transcripts")}}}));
    EXPECT_TRUE(tools.at(0)
                    .toObject()
                    .value(u"description")
                    .toString()
                    .contains(QStringLiteral(R"(e.g. { "from": "2026-08-01", "participant": )")));
}

TEST(Transport, SerializeSortsKeysAndNeverBreaksTheLine) {
    const QJsonObject nested{
        {QStringLiteral("b"), 1},
        {QStringLiteral("a"), QJsonObject{{QStringLiteral("z"), QStringLiteral("x\ny\r")},
                                          {QStringLiteral("m"), QJsonArray{2, 1}}}}};
    // The expected bytes are a raw string, so \n and \r stand for a backslash and a letter. A real
    // line feed inside a value would split the reply in two for a client that reads by lines.
    EXPECT_EQ(*MCPServer::serialize(nested), QByteArray(R"({"a":{"m":[2,1],"z":"x\ny\r"},"b":1})"));
}

TEST(Transport, ReadLoopFramesLines) {
    tessarine::testing::TempDataRoot root;
    // The input below holds two of these requests. The line between them consists of a no-break
    // space (C2 A0) and counts as blank too, so exactly two replies come back.
    const QByteArray ping = R"({"id":1,"jsonrpc":"2.0","result":{}})";
    // Blank lines are skipped, CRLF is accepted, a last line without a line feed is served.
    EXPECT_EQ(serve("\n   \t \n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n\xc2\xa0\n"
                    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}"),
              ping + "\n" + ping + "\n");
    // Invalid UTF-8 is replaced: the string still parses and the request is answered.
    EXPECT_EQ(serve("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xff\xfe\"}\n"),
              ping + "\n");
    // A lone C3 starts a two-byte character that never ends; it becomes U+FFFD, and the id is
    // echoed in that changed form.
    EXPECT_EQ(
        serve("{\"jsonrpc\":\"2.0\",\"id\":\"\xc3\",\"method\":\"nope\"}\n"),
        QByteArray(
            R"({"error":{"code":-32601,"message":"unknown method nope"},"id":"�","jsonrpc":"2.0"})") +
            "\n");
    // A line over the limit is answered once as unreadable; the next line is served.
    const QByteArray huge = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"pad\":\"" +
                            QByteArray(5000, 'a') + "\"}\n";
    // The line is just over 5,000 bytes against a limit of 1,024. One error shows that the rest of
    // it is dropped up to its line feed, not read as further lines.
    EXPECT_EQ(serve(huge + "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n", 1024),
              parseError + "\n" + ping + "\n");
    // The same line is served under the default limit, so its length alone caused the error.
    EXPECT_EQ(serve(huge), ping + "\n");
    EXPECT_EQ(serve(""), QByteArray());
}

TEST(Transport, ReadLoopStopsWhenTheClientIsGone) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);
    // With the read end closed, writing the reply raises SIGPIPE, which by default would kill the
    // test process. Ignored, it lets the write fail with EPIPE, which the loop can act on. The
    // setting stays in force for the rest of the process.
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_GT(::write(in[1], "{\"id\":1,\"method\":\"ping\"}\n", 26), 0);
    // No end of input: only the failed reply ends the loop.
    MCPServer::readLoop(in[0], out[1]);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[1]);
}
