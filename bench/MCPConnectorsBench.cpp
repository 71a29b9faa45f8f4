// The connectors on a large client configuration (2,000 servers, about 1 MB): connect and
// disconnect each read, parse, re-sort and rewrite the whole file, so `jq -S .` doing the same
// (read, parse, sort keys, pretty-print, write) on the same file is their peer. And the six
// states that the settings page asks for at once, with no `claude` command to run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "AwaitTask.h"
#include "PairedRuns.h"
#include "settings/MCPClient.h"

namespace {

using namespace tessarine;

// QCoreApplication keeps references to argc and argv, so both are static and outlive the call. The
// object is created on the first call and never deleted, so no destructor runs for it at exit.
// Each benchmark calls this before it starts a process or awaits a task.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_mcp_connectors";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// A temporary home whose Cursor configuration holds 2,000 servers.
struct LargeHome {
    QTemporaryDir dir;
    QString file;
    QByteArray original;

    // Redirects HOME and XDG_CONFIG_HOME for the whole process, so each benchmark calls home()
    // before it touches the connectors.
    LargeHome() {
        qputenv("HOME", dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (dir.path() + u"/.config"_qs).toUtf8());
        QDir().mkpath(dir.path() + u"/.cursor"_qs);
        for (const char* folder : {"/.config/Claude", "/.codex", "/.codeium/windsurf", "/.gemini"})
            QDir().mkpath(dir.path() + QString::fromLatin1(folder));
        file = dir.path() + u"/.cursor/mcp.json"_qs;
        original = "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n";
        // For i = 27 this gives server-27 with port 8027 and a token of 360 letters "b" (27 % 26 =
        // 1). LIMIT is 2^53 + 1, which a double cannot hold: read through one it becomes
        // 9007199254740992. The last server takes no comma, as JSON forbids a trailing one.
        for (int i = 0; i < 2000; ++i) {
            original += QStringLiteral(
                            "    \"server-%1\": {\"command\": \"/usr/local/bin/tool-%1\", "
                            "\"args\": [\"--port\", \"%2\", "
                            "\"--name\", \"Server n\\u00b0%1 \\\"quoted\\\"\"], \"env\": "
                            "{\"TOKEN\": \"%3\", "
                            "\"LIMIT\": 9007199254740993}}%4\n")
                            .arg(i)
                            .arg(8000 + i)
                            .arg(QString(360, QChar(u'a' + i % 26)))
                            .arg(i + 1 < 2000 ? u","_qs : QString())
                            .toUtf8();
        }
        original += "  }\n}\n";
        write(original);
    }
    // Opening with WriteOnly truncates the file, and the QFile closes on return, so the bytes are
    // handed over before a caller starts its clock.
    void write(const QByteArray& bytes) const {
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
    }
};

// One home serves all three benchmarks, so each writes the file contents it needs before
// measuring.
LargeHome& home() {
    static LargeHome shared;
    return shared;
}

// The clock starts before the process does, so launching jq counts in its time. The output goes to
// a file of its own, which leaves the input untouched.
double jqSeconds(const QString& file, const QString& output) {
    QProcess jq;
    jq.setStandardOutputFile(output);
    const auto t0 = std::chrono::steady_clock::now();
    jq.start(u"jq"_qs, {u"-S"_qs, u"."_qs, file});
    jq.waitForFinished(-1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ConnectBesideJq(benchmark::State& state) {
    application();
    LargeHome& h = home();
    state.counters["bytes"] = double(h.original.size());
    bench::runPaired(
        state,
        [&]() -> double {
            // Connecting changes the file, so the original is put back before each run, outside
            // the timed span.
            h.write(h.original);
            const auto t0 = std::chrono::steady_clock::now();
            bench::awaitTask(MCPClientConnectors::shared().connect(MCPClient::Cursor));
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        },
        [&] { return jqSeconds(h.file, h.dir.path() + u"/jq.json"_qs); });
}
BENCHMARK(BM_ConnectBesideJq)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DisconnectBesideJq(benchmark::State& state) {
    application();
    LargeHome& h = home();
    h.write(h.original);
    bench::awaitTask(MCPClientConnectors::shared().connect(MCPClient::Cursor));
    QFile connected(h.file);
    connected.open(QIODevice::ReadOnly);
    // Read once the connect has finished: these bytes, entry included, are the starting state of
    // each disconnect.
    const QByteArray withEntry = connected.readAll();
    bench::runPaired(
        state,
        [&]() -> double {
            // A disconnect takes the entry out, so without this the second run would have nothing
            // to remove.
            h.write(withEntry);
            const auto t0 = std::chrono::steady_clock::now();
            bench::awaitTask(MCPClientConnectors::shared().disconnect(MCPClient::Cursor));
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        },
        [&] { return jqSeconds(h.file, h.dir.path() + u"/jq.json"_qs); });
}
BENCHMARK(BM_DisconnectBesideJq)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

QCoro::Task<int> allStates() {
    std::vector<QCoro::Task<MCPConnectionState>> asked;
    // QCoro tasks start when called, so this loop sets all the queries going before the first is
    // awaited below.
    for (MCPClient client : MCPClients::allCases())
        asked.push_back(MCPClientConnectors::shared().connectionState(client));
    int connected = 0;
    for (auto& task : asked)
        connected += (co_await task) == MCPConnectionState::Connected;
    co_return connected;
}

// All six asked at once, as the page does; the Cursor file is the large one.
void BM_SixStatesWithoutClaude(benchmark::State& state) {
    application();
    LargeHome& h = home();
    // An earlier benchmark may have left its own version of the file.
    h.write(h.original);
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::awaitTask(allStates()));
}
BENCHMARK(BM_SixStatesWithoutClaude)->Unit(benchmark::kMillisecond);

}  // namespace
