// The two demo recordings fetched from the local stand-in's public storage into an empty
// Recordings folder, beside one `curl -s -o` process fetching the same URLs from the same server
// in the same run (the peer timed whole: process start, connections, writes). The recordings are
// the stand-in's own, spoken once per run by tools/local-backend/make-demo-media (some 25 s).
// Manual time: our download; counters: the peer's mean, the median ratio ours / curl (at most
// 1.1 is the aim), our first, cold call (it also makes the network manager and its thread) and
// its ratio to the curl run beside it.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "AwaitTask.h"
#include "LocalBackend.h"
#include "PairedRuns.h"
#include "shared/DemoData.h"

extern char** environ;

using namespace tessarine;

namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_demo_audio";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// The stand-in serves from a thread of its own, so that it answers while this thread waits on
// the curl process, and both sides find it equally busy.
class ServerThread : public QThread {
public:
    QUrl url;
    QString storage;
    bool listening = false;

    void start() {
        QThread::start();
        ready_.acquire();
    }
    ~ServerThread() override {
        quit();
        wait();
    }

protected:
    void run() override {
        localbackend::LocalBackend backend;
        listening = backend.listen();
        url = backend.url();
        storage = backend.storageDir();
        ready_.release();
        exec();
    }

private:
    QSemaphore ready_;
};

bool makeMedia(const QString& storage) {
    const std::string command =
        std::string("'" DEMO_MEDIA_SCRIPT "' '") + storage.toStdString() + "' > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// One curl process for both recordings, as a user would fetch them.
bool curlFetch(const QList<QPair<QUrl, QString>>& items, const QString& folder) {
    std::vector<std::string> args = {"curl", "-s", "--noproxy", "*"};
    for (const auto& [url, name] : items)
        args.insert(args.end(), {"-o", QDir(folder).filePath(name).toStdString(),
                                 url.toString().toStdString()});
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Both recordings in `folder`, each of its source's size.
bool complete(const QList<QPair<QUrl, QString>>& items, const QString& folder,
              const QString& sources) {
    const QStringList originals = {u"example_1_1.m4a"_qs, u"example_team_presentation.m4a"_qs};
    for (int i = 0; i < items.size(); ++i) {
        const QFileInfo got(QDir(folder).filePath(items[i].second));
        if (!got.isFile() || got.size() != QFileInfo(QDir(sources).filePath(originals[i])).size())
            return false;
    }
    return true;
}

void emptyFolder(const QString& folder) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
}

void BM_DemoAudioBesideCurl(benchmark::State& state) {
    application();
    ServerThread server;
    server.start();
    if (!server.listening) {
        state.SkipWithError("no loopback port");
        return;
    }
    if (!makeMedia(server.storage)) {
        state.SkipWithError("make-demo-media failed (espeak-ng and ffmpeg are needed)");
        return;
    }
    const QString sources = server.storage + u"/public_files/onboarding/demo_meeting_recordings"_qs;
    const auto items = DemoData::demoAudio(server.url);
    QTemporaryDir work;
    const QString ours = work.filePath(u"Recordings"_qs);
    const QString peer = work.filePath(u"curl"_qs);
    // The stand-in's first answer loads the shared MIME database (some 5-10 ms) before any byte
    // is sent; whichever side asked first would carry it. One untimed curl run pays it, so our
    // first call is timed against a server as warm as every curl run finds it.
    emptyFolder(peer);
    if (!curlFetch(items, peer)) {
        state.SkipWithError("curl could not fetch the recordings");
        return;
    }
    int failures = 0;
    DemoData::setLogSink([&](const QString&) { ++failures; });
    bool valid = true;
    // The first call also makes the network manager and its connection; later ones reuse them,
    // as the application's next load does.
    double firstSeconds = -1;
    double firstPeerSeconds = -1;

    bench::runPaired(
        state,
        [&] {
            emptyFolder(ours);
            const auto t0 = std::chrono::steady_clock::now();
            bench::awaitTask(DemoData::downloadDemoAudio(items, ours));
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            valid = valid && failures == 0 && complete(items, ours, sources);
            if (firstSeconds < 0)
                firstSeconds = seconds;
            return seconds;
        },
        [&] {
            emptyFolder(peer);
            const auto t0 = std::chrono::steady_clock::now();
            const bool fetched = curlFetch(items, peer);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            valid = valid && fetched && complete(items, peer, sources);
            if (firstPeerSeconds < 0)
                firstPeerSeconds = seconds;
            return seconds;
        });
    DemoData::setLogSink({});
    if (!valid)
        state.SkipWithError("a download left a recording missing or short");
    state.counters["first_ms"] = firstSeconds * 1e3;
    state.counters["first_ratio"] = firstSeconds / firstPeerSeconds;
    state.counters["MB"] =
        double(QFileInfo(QDir(sources).filePath(u"example_1_1.m4a"_qs)).size() +
               QFileInfo(QDir(sources).filePath(u"example_team_presentation.m4a"_qs)).size()) /
        1e6;
}
BENCHMARK(BM_DemoAudioBesideCurl)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
