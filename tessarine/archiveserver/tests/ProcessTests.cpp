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
    server.send("{\"id\":\"a\",\"method\":\"ping\"}\n");
    const QByteArray pong = server.nextLine();
    EXPECT_EQ(pong, "{\"id\":\"a\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");

    server.send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n   \t \r\n\n");
    server.send("{\"id\":7,\"method\":\"initialize\"}\r\n");
    const QByteArray init = server.nextLine();
    expectCanonicalLine(init);
    EXPECT_EQ(QJsonDocument::fromJson(init).object().value(u"id").toInt(), 7);

    server.send(R"({"id":8,"method":"tools/call","params":{"name":"list_meetings","arguments":{}}})"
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
        R"({"id":9,"method":"tools/call","params":{"name":"get_meeting","arguments":{"id":")" +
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
        server.send(
            "{\"method\":\"tools/call\",\"params\":{\"name\":\"list_meetings\"}}\n"
            "[1]\n{\"id\":null,\"method\":\"ping\"}");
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
        process.write("{\"id\":1,\"method\":\"tools/list\"}\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}
