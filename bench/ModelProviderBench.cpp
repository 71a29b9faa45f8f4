// The two ways a private-mode text is fetched, each beside the plainest peer of the same work in
// the same run: a provider call through BYOKEngine::generate to the loopback model provider beside
// a bare QNetworkAccessManager POST of the same body to the same server; and the coding-agent
// runner draining 50 MB from a stand-in tool's two pipes beside cat moving 50 MB through one.
// Run under scripts/with-test-services: the provider's key is read from the Secret Service.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>

#include "AwaitTask.h"
#include "LocalModelProvider.h"
#include "PairedRuns.h"
#include "foundation/BYOKSettings.h"
#include "foundation/Paths.h"
#include "localai/BYOKEngine.h"
#include "localai/BYOKKeychain.h"
#include "localai/ChatGPTPlanEngine.h"

extern char** environ;

using namespace tessarine;

namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_model_provider";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Settings and keys of a run of its own, gone afterwards.
struct PrivateRoot {
    PrivateRoot() {
        Paths::setDataRootOverride(dir.path() + QStringLiteral("/data"));
        Paths::setConfigDirOverride(dir.path() + QStringLiteral("/config"));
    }
    ~PrivateRoot() {
        Paths::setDataRootOverride({});
        Paths::setConfigDirOverride({});
    }
    QTemporaryDir dir;
};

const QString system = QStringLiteral("You answer questions about the meeting so far.");

QString prompt() {
    QString text;
    for (int i = 0; text.size() < 8000; ++i)
        text +=
            QStringLiteral("Me: [%1:00] We ship the demo on Friday if the tests pass.\n").arg(i);
    return text;
}

void BM_GenerateBesideABarePost(benchmark::State& state) {
    application();
    PrivateRoot root;
    localprovider::LocalModelProvider provider;
    if (!provider.listen()) {
        state.SkipWithError("no loopback port");
        return;
    }
    qputenv("TESSARINE_OPENAI_API_URL", provider.url().toString().toUtf8());
    BYOKSettings::setProvider(BYOKProvider::OpenAI);
    const QString key = QStringLiteral("sk-bench");
    if (!bench::awaitTask(BYOKKeychain::save(key, BYOKProvider::OpenAI))) {
        state.SkipWithError("no Secret Service: run under scripts/with-test-services");
        return;
    }
    const QString text = prompt();
    // The body and headers the engine sends for this provider.
    const QJsonObject body{
        {QStringLiteral("model"), BYOKSettings::model(BYOKProvider::OpenAI)},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                {QStringLiteral("content"), system}},
                    QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                {QStringLiteral("content"), text}}}},
        {QStringLiteral("max_completion_tokens"), 900}};
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QNetworkRequest request(provider.url().resolved(QUrl(QStringLiteral("v1/chat/completions"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    QNetworkAccessManager network;
    const auto bare = [&] {
        QNetworkReply* reply = network.post(request, bytes);
        while (!reply->isFinished())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        benchmark::DoNotOptimize(answer.value(u"choices")
                                     .toArray()
                                     .first()
                                     .toObject()
                                     .value(u"message")
                                     .toObject()
                                     .value(u"content")
                                     .toString());
        reply->deleteLater();
    };
    const auto ours = [&] {
        benchmark::DoNotOptimize(bench::awaitTask(
            BYOKEngine::generate(QStringLiteral("live_ask"), system, text, 900, 0.3f)));
    };
    // Both sides' connections open before timing starts.
    ours();
    bare();
    bench::runPaired(state, ours, bare);
    bench::awaitTask(BYOKKeychain::remove(BYOKProvider::OpenAI));
    qunsetenv("TESSARINE_OPENAI_API_URL");
}
BENCHMARK(BM_GenerateBesideABarePost)->UseManualTime()->Unit(benchmark::kMicrosecond);

constexpr qint64 drained = 50 << 20;

// The stand-in tool: half of the 50 MB on each of its pipes, as a tool that logs while it writes.
constexpr char floodScript[] = R"(#!/bin/sh
head -c 26214400 /dev/zero >&2 &
head -c 26214400 /dev/zero
wait
)";

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// cat moving the same 50 MB through a pipe, started the way a shell starts it.
double catThroughAPipe() {
    const auto start = std::chrono::steady_clock::now();
    const char* argv[] = {"/bin/sh", "-c", "head -c 52428800 /dev/zero | cat > /dev/null", nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return 0;
    int status = 0;
    waitpid(child, &status, 0);
    return seconds(start);
}

void BM_RunnerDrainsBesideCat(benchmark::State& state) {
    application();
    PrivateRoot root;
    const QString tool = root.dir.path() + QStringLiteral("/flood");
    QFile file(tool);
    if (!file.open(QIODevice::WriteOnly) || file.write(floodScript) < 0) {
        state.SkipWithError("cannot write the stand-in tool");
        return;
    }
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto ours = [&] {
        const auto start = std::chrono::steady_clock::now();
        const auto output = bench::awaitTask(ChatGPTPlanEngine::run(tool, {}, std::nullopt, 600));
        const double took = seconds(start);
        if (output.standardOutput.size() + output.standardError.size() != drained)
            state.SkipWithError("the runner lost output");
        return took;
    };
    bench::runPaired(state, ours, catThroughAPipe);
    state.SetBytesProcessed(state.iterations() * drained);
}
BENCHMARK(BM_RunnerDrainsBesideCat)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
