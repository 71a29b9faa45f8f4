// The hostile corpus (shared with the line handler's fuzz target): every line gets the answer
// the protocol gives it, and the server keeps serving.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <fcntl.h>
#include <unistd.h>
#include <thread>

#include "ArchiveFixture.h"

using namespace tessarine;
using namespace tessarine::archivetest;

namespace {

// Compared byte for byte, so the key order counts: QJsonObject writes its keys sorted. The id is
// null because no id can be taken from a line that does not parse.
const QByteArray hostileParseError =
    R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})";

// HOSTILE_CORPUS must be defined by the build as a string literal, since it is joined to "/" by
// the preprocessor stage of the language. A file that cannot be opened fails the test but still
// returns an empty array, so the caller carries on.
QByteArray corpusFile(const QString& name) {
    QFile file(QStringLiteral(HOSTILE_CORPUS "/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// A small archive for the tools to work on: three meetings, one with a timestamped transcript.
void writeArchive() {
    // The tests below depend on these exact contents: three meetings in all, and seven places
    // where a search for "a" finds something. Changing a title, note or transcript line here can
    // change those totals.
    Meeting a = meeting(QStringLiteral("Alpha planning"), at(2026, 8, 3));
    a.attendees = QStringList{QStringLiteral("Dana Lee <dana@example.com>")};
    a.summary = QStringLiteral("a summary about pricing");
    a.transcript = QStringLiteral("Me: hello");
    a.timestampedTranscript = QList<TranscriptSegment>{
        segment(TranscriptSegment::Speaker::Me, QStringLiteral("a first line"), 0, 5),
        segment(TranscriptSegment::Speaker::Them, QStringLiteral("a second line"), 5, 12,
                QStringLiteral("S1"))};
    save(a);
    Meeting b = meeting(QStringLiteral("Beta review"), at(2026, 8, 2));
    b.notes = QStringLiteral("a note");
    save(b);
    save(meeting(QStringLiteral("Gamma"), at(2026, 8, 1)));
}

// The ways a line can be answered. The first three are JSON-RPC errors with an error member, while
// ToolError arrives as an ordinary result whose isError is true. Nothing stands for a
// notification, which gets no reply at all.
enum class Answer {
    ParseError,
    InvalidRequest,
    InvalidParams,
    Nothing,
    Result,
    ToolResult,
    ToolError
};

// One corpus file and its expected answer. The meaning of detail follows from answer: exact
// message text for the request, params and tool errors, a key name for ToolResult, and unused for
// the rest.
struct Case {
    const char* file;
    Answer answer;
    // The error's or the tool error's text, or a member the tool result must hold.
    const char* detail = "";
};

// What each hostile line must be answered with.
const Case cases[] = {
    {"not-json", Answer::ParseError},
    {"truncated", Answer::ParseError},
    {"array-batch", Answer::InvalidRequest, "invalid request: batches are not supported"},
    {"bare-number", Answer::ParseError},
    {"bare-string", Answer::InvalidRequest, "invalid request: a message is a JSON object"},
    {"nul-bytes", Answer::ParseError},
    {"raw-tab-in-string", Answer::ParseError},
    // Nested deeper than the parser goes: answered as unreadable rather than overflowing a stack.
    {"deep-nesting", Answer::ParseError},
    {"notification-call", Answer::Nothing},
    {"method-number", Answer::InvalidRequest, "invalid request: method must be a string"},
    {"id-object", Answer::InvalidRequest, "invalid request: id must be a string, a number or null"},
    {"id-huge-number", Answer::Result},
    {"overlong-utf8", Answer::Result},
    {"duplicate-keys", Answer::Result},
    {"arguments-string", Answer::ToolResult, "meetings"},
    {"cursor-huge", Answer::ToolResult, "meetings"},
    {"cursor-negative", Answer::ToolResult, "hits"},
    {"cursor-not-offset", Answer::ToolResult, "meetings"},
    {"cursor-number", Answer::ToolResult, "meetings"},
    {"cursor-overflow", Answer::ToolResult, "hits"},
    {"dates-garbage", Answer::ToolResult, "meeting_count"},
    {"invalid-utf8", Answer::ToolResult, "hits"},
    {"lone-surrogate", Answer::ToolResult, "hits"},
    {"limit-absurd", Answer::ToolResult, "hits"},
    {"limit-negative", Answer::ToolResult, "meetings"},
    {"limit-string", Answer::ToolResult, "people"},
    {"search-combining", Answer::ToolResult, "hits"},
    {"search-regex-like", Answer::ToolResult, "hits"},
    {"limit-object", Answer::ToolError,
     "no meeting with id 00000000-0000-0000-0000-000000000001 in the local archive"},
    {"meeting-id-number", Answer::ToolError, "a meeting id (uuid) is required"},
    {"meeting-id-path", Answer::ToolError, "a meeting id (uuid) is required"},
    {"name-object", Answer::ToolError, "unknown tool "},
    {"params-array", Answer::InvalidParams, "invalid params: tools/call takes an object"},
    {"person-control-chars", Answer::ToolError, "a person id or name is required"},
};

// Unpacks the tool's object from the text of the first content item. A missing member along the
// way yields an empty object and not a crash, so a wrong reply shows up in the caller's checks.
QJsonObject toolObject(const QJsonObject& reply) {
    const QString text = reply["result"]["content"][0]["text"].toString();
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

}  // namespace

TEST(HostileInput, EveryCorpusLineGetsItsAnswer) {
    tessarine::testing::TempDataRoot root;
    writeArchive();
    // Every corpus file is in the table, so a new hostile case cannot go unchecked.
    const QStringList files = QDir(QStringLiteral(HOSTILE_CORPUS)).entryList(QDir::Files);
    QStringList listed;
    for (const Case& c : cases)
        listed.append(QString::fromLatin1(c.file));
    // entryList() sorts by name unless told otherwise, while the table is grouped by kind of
    // answer, so the table's names are sorted before comparing. This also catches a row whose file
    // is gone.
    listed.sort();
    EXPECT_EQ(files, listed);

    for (const Case& c : cases) {
        // The checks below are shared by all rows, so a failure has to name its file.
        SCOPED_TRACE(c.file);
        const auto reply = MCPServer::handleMessage(corpusFile(QString::fromLatin1(c.file)));
        // This has to come before the reply is dereferenced, as there is none here.
        if (c.answer == Answer::Nothing) {
            EXPECT_FALSE(reply.has_value());
            continue;
        }
        // ASSERT and not EXPECT: the lines below dereference the reply, which is undefined when it
        // is empty.
        ASSERT_TRUE(reply.has_value());
        // Replies are written one to a line, so a newline inside one would split it in two for the
        // client.
        EXPECT_FALSE(reply->contains('\n'));
        if (c.answer == Answer::ParseError) {
            EXPECT_EQ(*reply, hostileParseError);
            continue;
        }
        const QJsonObject object = QJsonDocument::fromJson(*reply).object();
        EXPECT_EQ(object.value(u"jsonrpc").toString(), u"2.0");
        // ParseError and Nothing have already left the loop body through continue. A new Answer
        // value needs its own case, because the default branch checks nothing.
        switch (c.answer) {
            case Answer::InvalidRequest:
            case Answer::InvalidParams:
                // In JSON-RPC 2.0, -32600 is an invalid request and -32602 invalid params.
                EXPECT_EQ(object["error"]["code"].toInt(),
                          c.answer == Answer::InvalidRequest ? -32600 : -32602);
                EXPECT_EQ(object["error"]["message"].toString(), QLatin1String(c.detail));
                break;
            case Answer::Result:
                EXPECT_TRUE(object.value(u"result").isObject()) << reply->constData();
                break;
            case Answer::ToolResult:
                EXPECT_FALSE(object["result"]["isError"].toBool()) << reply->constData();
                // Tests that the key is present, not that it holds anything: an empty hits list
                // passes.
                EXPECT_TRUE(toolObject(object).contains(QLatin1String(c.detail)))
                    << reply->constData();
                break;
            case Answer::ToolError:
                EXPECT_TRUE(object["result"]["isError"].toBool());
                // The whole text must match. For name-object it ends right after the space of
                // "unknown tool ", meaning the name was read as empty.
                EXPECT_EQ(object["result"]["content"][0]["text"].toString(),
                          QLatin1String(c.detail));
                break;
            default:
                break;
        }
    }
}

TEST(HostileInput, OddValuesAreReadAsTheConventionsSay) {
    tessarine::testing::TempDataRoot root;
    writeArchive();
    // Dereferences the reply without a check, so use it with files that are answered;
    // notification-call would not do.
    const auto tool = [](const char* file) {
        return toolObject(
            QJsonDocument::fromJson(*MCPServer::handleMessage(corpusFile(QLatin1String(file))))
                .object());
    };
    // A negative limit gives a page of one; arguments that are no object count as none.
    EXPECT_EQ(tool("limit-negative").value(u"meetings").toArray().size(), 1);
    // One meeting of three was returned starting at 0, so the next page begins at 1.
    EXPECT_EQ(tool("limit-negative").value(u"next_cursor").toString(), u"offset:1");
    // With its arguments ignored the tool uses its own default limit, which is large enough to
    // list the whole archive.
    EXPECT_EQ(tool("arguments-string").value(u"meetings").toArray().size(), 3);
    // A cursor beyond 64 bits, or of another form, starts at the beginning.
    EXPECT_EQ(tool("cursor-huge").value(u"meetings").toArray().size(), 3);
    EXPECT_EQ(tool("cursor-not-offset").value(u"meetings").toArray().size(), 3);
    // An offset at the 64-bit limit is past the end, with no next page and no overflow.
    const QJsonObject far = tool("cursor-overflow");
    // The hits key must still be there for a page past the end; EveryCorpusLineGetsItsAnswer
    // checks that for the same file.
    EXPECT_TRUE(far.value(u"hits").toArray().isEmpty());
    EXPECT_FALSE(far.contains(u"next_cursor"));
    // An absurd limit is the maximum; unreadable dates limit nothing.
    EXPECT_GE(tool("limit-absurd").value(u"total").toInt(), 3);
    // All three meetings count, as the dates in this file set no bound.
    EXPECT_EQ(tool("dates-garbage").value(u"meeting_count").toInt(), 3);
    // The replaced bytes of invalid UTF-8 in an id come back as replacement characters.
    const QJsonObject overlong =
        QJsonDocument::fromJson(
            *MCPServer::handleMessage(corpusFile(QStringLiteral("overlong-utf8"))))
            .object();
    EXPECT_TRUE(overlong.value(u"id").toString().contains(QChar(0xFFFD)))
        << overlong.value(u"id").toString().toStdString();
}

TEST(HostileInput, TheServerKeepsServingThroughTheWholeCorpus) {
    tessarine::testing::TempDataRoot root;
    writeArchive();
    QByteArray input;
    qsizetype answered = 0;
    for (const Case& c : cases) {
        // The corpus files must each hold a single line without a final newline, or the count of
        // replies below would no longer match.
        input += corpusFile(QString::fromLatin1(c.file)) + '\n';
        // Adds 1 for a line that gets a reply and 0 for a notification: 33 of the 34 rows.
        answered += c.answer != Answer::Nothing;
    }
    // A plain request at the end shows that the loop is still reading after the hostile lines.
    input += "{\"jsonrpc\":\"2.0\",\"id\":\"last\",\"method\":\"ping\"}\n";
    // The output ends with a newline, so split() leaves an empty last element. That makes 33
    // replies, the ping and the empty tail: 35, or answered + 2.
    const QList<QByteArray> lines = serve(input).split('\n');
    // One line per answered request, then the final ping.
    ASSERT_EQ(lines.size(), answered + 2);
    EXPECT_TRUE(lines.back().isEmpty());
    // The ping's reply has to be the last one, which shows that replies keep the order of the
    // requests.
    EXPECT_EQ(lines[lines.size() - 2], R"({"id":"last","jsonrpc":"2.0","result":{}})");
    for (const QByteArray& line : lines.first(lines.size() - 1)) {
        EXPECT_TRUE(QJsonDocument::fromJson(line).isObject()) << line.constData();
    }
}

TEST(HostileInput, BrokenAndForeignMeetingFilesAreSkipped) {
    tessarine::testing::TempDataRoot root;
    writeArchive();
    const QString folder = LocalMeetingRepository::directory();
    // The length in garbage.json is given because its third byte is a NUL, where a plain C string
    // would end. cut-off.json opens 5000 arrays and closes none, and foreign.json is valid JSON
    // that is no meeting. Several of the files contain an "a", so the search below would count too
    // many if one were taken in.
    const QList<QPair<QString, QByteArray>> files = {
        {QStringLiteral("empty.json"), QByteArray()},
        {QStringLiteral("garbage.json"), QByteArray("\xff\xfe\x00garbage", 10)},
        {QStringLiteral("array.json"), "[{\"id\":1}]"},
        {QStringLiteral("foreign.json"), "{\"name\":\"a settings file\",\"version\":3}"},
        {QStringLiteral("wrong-types.json"),
         R"({"id":"not-a-uuid","user_id":5,"title":[],"transcript":null,"duration":"long","source":1,"created_at":"yesterday","updated_at":0})"},
        {QStringLiteral("cut-off.json"), "{\"id\":\"" + QByteArray(5000, '[')},
        {QStringLiteral("notes.txt"), "plain text"},
    };
    for (const auto& [name, bytes] : files) {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A folder can match the .json ending too, and must not be read as a meeting.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("folder.json")));

    EXPECT_EQ(call(QStringLiteral("archive_stats")).value(u"meeting_count").toInt(), 3);
    EXPECT_EQ(call(QStringLiteral("list_meetings")).value(u"total").toInt(), 3);
    // Seven hits: the three titles, one summary, one note and two transcript lines. A title with
    // several letters "a" counts once, the attendee name is not searched, and "Me: hello" has no
    // "a".
    EXPECT_EQ(call(QStringLiteral("search"), {{QStringLiteral("query"), QStringLiteral("a")}})
                  .value(u"total")
                  .toInt(),
              7);
}

// An error that quotes its argument quotes a short prefix of it: an 11 MiB name must not come
// back as a reply past a client's read buffer.
TEST(HostileInput, ErrorsQuoteAtMostAShortPrefixOfTheirArgument) {
    tessarine::testing::TempDataRoot root;
    writeArchive();
    // The emoji takes two UTF-16 units, so a cut that counts units has to deal with a surrogate
    // pair at the front of the text.
    const QString huge = QStringLiteral("\U0001F600") + QString(11 * 1024 * 1024, u'x');
    // Hides the fixture's call() within this test: it builds the request without sending it, so
    // that the raw reply can be measured.
    const auto call = [](const QString& tool, const QJsonObject& arguments) {
        return QJsonObject{{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "tools/call"},
                           {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}};
    };
    // Three places that quote their input: an unknown person, an unknown tool and an unknown
    // method.
    const QList<QJsonObject> requests{
        call(QStringLiteral("get_person"), {{"id", huge}}),
        call(huge, {}),
        QJsonObject{{"jsonrpc", "2.0"}, {"id", 2}, {"method", huge}},
    };
    for (const QJsonObject& request : requests) {
        const auto reply =
            MCPServer::handleMessage(QJsonDocument(request).toJson(QJsonDocument::Compact));
        ASSERT_TRUE(reply.has_value());
        EXPECT_LT(reply->size(), 1024) << reply->left(300).constData();
        // The prefix is 200 UTF-16 units, 2 for the emoji and 198 for the x's, followed by an
        // ellipsis. In UTF-8 that is 4 + 198 + 3 = 205 bytes, well under the limit of 1024 with
        // the envelope around it.
        EXPECT_TRUE(QString::fromUtf8(*reply).contains(QStringLiteral("\U0001F600") +
                                                       QString(198, u'x') + u'\u2026'))
            << reply->left(400).constData();
    }
}
