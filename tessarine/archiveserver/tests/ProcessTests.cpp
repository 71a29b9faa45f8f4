// The real executable started with "--mcp-serve" as a child process, the way AI clients start it.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ArchiveFixture.h"

using namespace tessarine;
using namespace tessarine::archivetest;

namespace {

// Every file and folder under `root` with its size and modification time.
QStringList snapshot(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        out.append(QStringLiteral("%1 %2 %3")
                       .arg(info.filePath())
                       .arg(info.size())
                       .arg(info.lastModified().toMSecsSinceEpoch()));
    }
    out.sort();
    return out;
}

// A server child with no display, no D-Bus session and every writable place inside `root`.
class ServerProcess {
public:
    explicit ServerProcess(const QString& root) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
            env.remove(QString::fromLatin1(name));
        }
        // Any attempt at a GUI object would fail on a platform plugin that does not exist.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
        env.insert(QStringLiteral("TESSARINE_DATA_ROOT"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("TESSARINE_CONFIG_DIR"), root + QStringLiteral("/config"));
        env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/home/.cache"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/home/.local/share"));
        process_.setProcessEnvironment(env);
        process_.setProgram(QStringLiteral(TESSARINE_EXECUTABLE));
        process_.setArguments({QStringLiteral("--mcp-serve")});
        process_.start();
        EXPECT_TRUE(process_.waitForStarted(10000));
    }
    ~ServerProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    void send(const QByteArray& bytes) { process_.write(bytes); }

    // The next reply line, while standard input stays open.
    QByteArray nextLine() {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(20000))
                return {};
        }
        return process_.readLine();
    }

    // Closes standard input and waits for the end; returns the exit code (-1 if it crashed).
    int finish() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(20000))
            return -2;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    QByteArray rest() { return process_.readAllStandardOutput(); }
    QByteArray errors() { return process_.readAllStandardError(); }

private:
    QProcess process_;
};

// The reply is one compact line whose members come out in ascending key order at every level:
// reading it and writing it again with sorted keys gives the same text.
void expectCanonicalLine(const QByteArray& line) {
    ASSERT_TRUE(line.endsWith('\n')) << line.constData();
    const QByteArray body = line.chopped(1);
    EXPECT_FALSE(body.contains('\n'));
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    ASSERT_TRUE(doc.isObject()) << body.constData();
    EXPECT_EQ(doc.toJson(QJsonDocument::Compact), body);
    EXPECT_EQ(doc.object().value(u"jsonrpc").toString(), u"2.0");
}

}  // namespace

TEST(Process, ServesRepliesOnlyOnStandardOutputAndWritesNoFile) {
    tessarine::testing::TempDataRoot root;
    Meeting m = meeting(QStringLiteral("Pricing review"), at(2026, 8, 3));
    m.attendees = QStringList{QStringLiteral("Dana Lee <dana@example.com>")};
    m.summary = QStringLiteral("We settled the pricing.\nNext: rollout.");
    save(m);
    const QString folder = LocalMeetingRepository::directory();
    {
        QFile broken(folder + QStringLiteral("/broken.json"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("{\"id\": \"not a meeting\"");
        QFile foreign(folder + QStringLiteral("/foreign.json"));
        ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
        foreign.write("[1, 2, 3]");
        QFile other(folder + QStringLiteral("/readme.txt"));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("not a meeting file at all");
    }
    const QStringList before = snapshot(root.path());

    ServerProcess server(root.path());
    // Each reply arrives while standard input is still open: nothing waits in a buffer.
    server.send("{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"method\":\"ping\"}\n");
    const QByteArray pong = server.nextLine();
    EXPECT_EQ(pong, "{\"id\":\"a\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");

    server.send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n   \t \r\n\n");
    server.send("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"initialize\"}\r\n");
    const QByteArray init = server.nextLine();
    expectCanonicalLine(init);
    EXPECT_EQ(QJsonDocument::fromJson(init).object().value(u"id").toInt(), 7);

    server.send(
        R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"list_meetings","arguments":{}}})"
        "\n");
    const QByteArray list = server.nextLine();
    expectCanonicalLine(list);
    const QJsonObject reply = QJsonDocument::fromJson(list).object();
    const QJsonObject listed =
        QJsonDocument::fromJson(
            std::as_const(reply)["result"]["content"][0]["text"].toString().toUtf8())
            .object();
    EXPECT_EQ(listed.value(u"total").toInt(), 1) << list.constData();

    server.send(
        R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"get_meeting","arguments":{"id":")" +
        idText(m).toLatin1() + "\"}}}\n");
    const QByteArray got = server.nextLine();
    expectCanonicalLine(got);
    EXPECT_TRUE(got.contains("We settled the pricing.\\\\nNext: rollout.")) << got.constData();

    EXPECT_EQ(server.finish(), 0);
    EXPECT_TRUE(server.rest().isEmpty());
    // The archive's complaints about the broken files go to standard error.
    const QByteArray errors = server.errors();
    EXPECT_TRUE(errors.contains("broken.json")) << errors.constData();
    EXPECT_TRUE(errors.contains("foreign.json")) << errors.constData();
    EXPECT_EQ(snapshot(root.path()), before);
}

TEST(Process, EndOfInputEndsWithStatusZero) {
    tessarine::testing::TempDataRoot root;
    {
        // Without any request at all.
        ServerProcess server(root.path());
        EXPECT_EQ(server.finish(), 0);
        EXPECT_TRUE(server.rest().isEmpty());
    }
    {
        // A last line without its line feed is still answered; a notification never is.
        ServerProcess server(root.path());
        server.send(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_meetings"}})"
                    "\nnot json\n"
                    R"({"jsonrpc":"2.0","id":null,"method":"ping"})");
        EXPECT_EQ(server.finish(), 0);
        EXPECT_EQ(server.rest(),
                  "{\"error\":{\"code\":-32700,\"message\":\"parse "
                  "error\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
                  "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    }
}

TEST(Process, ClientThatGoesAwayEndsTheServerQuietly) {
    tessarine::testing::TempDataRoot root;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARINE_DATA_ROOT"), root.path() + QStringLiteral("/data"));
    process.setProcessEnvironment(env);
    process.setProgram(QStringLiteral(TESSARINE_EXECUTABLE));
    process.setArguments({QStringLiteral("--mcp-serve")});
    process.start();
    ASSERT_TRUE(process.waitForStarted(10000));
    process.closeReadChannel(QProcess::StandardOutput);
    for (int i = 0; i < 200; ++i)
        process.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

namespace {

QByteArray errorLine(int code, const char* message, const char* id) {
    return QByteArray(R"({"error":{"code":)") + QByteArray::number(code) + R"(,"message":")" +
           message + R"("},"id":)" + id + R"(,"jsonrpc":"2.0"})";
}

struct Exchange {
    const char* message;
    QByteArray answer;  // empty: no answer at all
};

}  // namespace

// Each message as a JSON-RPC 2.0 peer must answer it, one process serving them all in turn.
TEST(Process, AnswersEachMessageAsJsonRpcTwoDoes) {
    tessarine::testing::TempDataRoot root;
    const char* batchMessage = "invalid request: batches are not supported";
    const char* notAnObject = "invalid request: a message is a JSON object";
    const char* version = R"(invalid request: jsonrpc must be \"2.0\")";
    const char* badId = "invalid request: id must be a string, a number or null";
    const char* noMethod = "invalid request: method must be a string";
    const char* badParams = "invalid params: params must be an object or an array";
    const Exchange exchanges[] = {
        // Batches are no messages of this protocol version, an empty one included.
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
         errorLine(-32600, batchMessage, "null")},
        {"[]", errorLine(-32600, batchMessage, "null")},
        {R"("ping")", errorLine(-32600, notAnObject, "null")},
        {"42", errorLine(-32600, notAnObject, "null")},
        {"null", errorLine(-32600, notAnObject, "null")},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)", errorLine(-32700, "parse error", "null")},
        // The version is exactly "2.0"; an id that can be read comes back in the error.
        {R"({"jsonrpc":"1.0","id":2,"method":"ping"})", errorLine(-32600, version, "2")},
        // Left out, it is taken as this version: such clients' "initialize" is served.
        {R"({"id":"v","method":"ping"})", R"({"id":"v","jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":2.0,"id":3,"method":"ping"})", errorLine(-32600, version, "3")},
        // An id is a string, a number or null; any other is not echoed.
        {R"({"jsonrpc":"2.0","id":{"k":[1]},"method":"ping"})", errorLine(-32600, badId, "null")},
        {R"({"jsonrpc":"2.0","id":[4],"method":"ping"})", errorLine(-32600, badId, "null")},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", errorLine(-32600, badId, "null")},
        {R"({"jsonrpc":"2.0","id":-2.5,"method":"ping"})",
         R"({"id":-2.5,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        // The method is a string; a string naming none of the four is an unknown method.
        {R"({"jsonrpc":"2.0","id":5})", errorLine(-32600, noMethod, "5")},
        {R"({"jsonrpc":"2.0","id":6,"method":42})", errorLine(-32600, noMethod, "6")},
        {R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})",
         errorLine(-32601, "unknown method resources/list", "7")},
        {R"({"jsonrpc":"2.0","id":8,"method":""})", errorLine(-32601, "unknown method ", "8")},
        // Parameters are an object or a list; a tool is called with an object only.
        {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":"archive_stats"})",
         errorLine(-32602, badParams, "9")},
        {R"({"jsonrpc":"2.0","id":10,"method":"ping","params":null})",
         errorLine(-32602, badParams, "10")},
        {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":["archive_stats"]})",
         errorLine(-32602, "invalid params: tools/call takes an object", "11")},
        // A notification is never answered; what is neither request nor notification is.
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}},
        {R"({"jsonrpc":"2.0","method":"tools/call","params":["archive_stats"]})", {}},
        {R"({"jsonrpc":"2.0","method":"no/such/method"})", {}},
        {R"({"jsonrpc":"1.0","method":"notifications/initialized"})",
         errorLine(-32600, version, "null")},
        {R"({"jsonrpc":"2.0","method":7})", errorLine(-32600, noMethod, "null")},
        {"{}", errorLine(-32600, noMethod, "null")},
        // After all of that, requests are served as ever.
        {R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"no_such_tool"}})",
         R"({"id":12,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool no_such_tool",)"
         R"("type":"text"}],"isError":true}})"},
        {R"({"jsonrpc":"2.0","id":"last","method":"ping"})",
         R"({"id":"last","jsonrpc":"2.0","result":{}})"},
    };
    ServerProcess server(root.path());
    QList<const Exchange*> answered;
    for (const Exchange& exchange : exchanges) {
        server.send(QByteArray(exchange.message) + '\n');
        if (!exchange.answer.isEmpty())
            answered.append(&exchange);
    }
    EXPECT_EQ(server.finish(), 0);
    QList<QByteArray> lines = server.rest().split('\n');
    EXPECT_TRUE(lines.takeLast().isEmpty());
    for (qsizetype i = 0; i < std::min(lines.size(), answered.size()); ++i)
        EXPECT_EQ(lines[i].toStdString(), answered[i]->answer.toStdString())
            << answered[i]->message;
    EXPECT_EQ(lines.size(), answered.size());
}

namespace {

// The tool results a client would read, one line each, from `server`.
QList<QByteArray> answers(ServerProcess& server, const QString& someId) {
    const QByteArray calls[] = {
        R"({"name":"list_meetings","arguments":{}})",
        R"({"name":"search","arguments":{"query":"budget"}})",
        R"({"name":"search","arguments":{"query":"Gamma","scope":"transcripts"}})",
        R"({"name":"archive_stats","arguments":{}})",
        R"({"name":"list_people","arguments":{}})",
        R"({"name":"get_meeting","arguments":{"id":")" + someId.toLatin1() + "\"}}",
    };
    QList<QByteArray> out;
    int id = 100;
    for (const QByteArray& call : calls) {
        server.send("{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(++id) +
                    ",\"method\":\"tools/call\",\"params\":" + call + "}\n");
        out.append(server.nextLine());
    }
    return out;
}

// A meeting of six transcript segments whose texts start with `word`.
Meeting meetingOf(const QString& title, int day, const QString& word) {
    Meeting m = meeting(title, at(2026, 5, day));
    m.attendees = QStringList{QStringLiteral("Dana Lee <dana@example.com>")};
    m.summary = title + QStringLiteral(" budget summary");
    QList<TranscriptSegment> segments;
    for (int i = 0; i < 6; ++i) {
        segments.append(
            segment(i % 2 ? TranscriptSegment::Speaker::Them : TranscriptSegment::Speaker::Me,
                    word + QStringLiteral(" budget line %1").arg(i), i * 10.0, i * 10.0 + 8,
                    i % 2 ? std::optional<QString>(QStringLiteral("Dana")) : std::nullopt));
    }
    m.timestampedTranscript = segments;
    m.transcript = TranscriptSegment::plainText(segments, m.speakerNames);
    return m;
}

void setModified(const QString& path, const struct timespec& when) {
    const struct timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

struct timespec modifiedOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_mtim;
}

// Rewrites `from` as `to` in the file where it lies, then puts its modification time back.
void editInPlace(const QString& path, const QByteArray& from, const QByteArray& to) {
    const struct timespec before = modifiedOf(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    ASSERT_TRUE(bytes.contains(from));
    bytes.replace(from, to);
    file.seek(0);
    file.write(bytes);
    file.close();
    setModified(path, before);
}

}  // namespace

// A server that keeps what it decoded answers every call as a server started afresh does, while
// files are edited in place (same size, modification time set back), renamed over by another of
// the same size and time, truncated, grown, removed and added between its calls.
TEST(Process, KeptArchiveAnswersAsAFreshStart) {
    tessarine::testing::TempDataRoot root;
    QStringList files;
    QList<Meeting> meetings;
    for (int i = 0; i < 6; ++i) {
        meetings.append(
            save(meetingOf(QStringLiteral("Review %1").arg(i), i + 1, QStringLiteral("Alpha"))));
        files.append(LocalMeetingRepository::fileURL(meetings.last().id));
    }
    const QString someId = idText(meetings[1]);
    // Files the server has read are kept only once their times have settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    ServerProcess kept(root.path());
    const auto expectFreshAnswers = [&](const char* step) {
        SCOPED_TRACE(step);
        const QList<QByteArray> warm = answers(kept, someId);
        ServerProcess fresh(root.path());
        const QList<QByteArray> cold = answers(fresh, someId);
        ASSERT_EQ(warm.size(), cold.size());
        for (qsizetype i = 0; i < warm.size(); ++i) {
            EXPECT_FALSE(warm[i].isEmpty());
            EXPECT_EQ(warm[i], cold[i]) << i;
        }
    };
    expectFreshAnswers("first calls");
    expectFreshAnswers("calls over what was kept");

    // In place, same size, the modification time put back: only the change time tells.
    editInPlace(files[0], "Alpha budget", "Gamma budget");
    expectFreshAnswers("edited in place");

    // Another file of the same size and times renamed over it: only the inode tells.
    {
        const struct timespec before = modifiedOf(files[1]);
        QFile original(files[1]);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        QByteArray bytes = original.readAll();
        original.close();
        bytes.replace("Review 1", "Rename 1");
        const QString replacement = files[1] + QStringLiteral(".partial");
        QFile file(replacement);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        setModified(replacement, before);
        ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(),
                           QFile::encodeName(files[1]).constData()),
                  0);
    }
    expectFreshAnswers("renamed over");

    ASSERT_TRUE(QFile::resize(files[2], QFileInfo(files[2]).size() / 2));
    expectFreshAnswers("truncated");

    editInPlace(files[3], "Review 3", "Review 3, longer");
    expectFreshAnswers("grown");

    ASSERT_TRUE(QFile::remove(files[4]));
    expectFreshAnswers("removed");

    save(meetingOf(QStringLiteral("Late addition"), 20, QStringLiteral("Gamma")));
    expectFreshAnswers("added");

    if (::geteuid() != 0) {  // the superuser reads every file whatever its mode
        ASSERT_TRUE(QFile::setPermissions(files[5], QFileDevice::WriteOwner));
        expectFreshAnswers("unreadable");
    }
    EXPECT_EQ(kept.finish(), 0);
}
