// The user context of private-mode prompts when the backend is slow: the profile, goals and
// playbooks queries answered 100, 200 and 300 ms late. They run at once, so a call should take
// about the slowest of them (under 350 ms), not their sum (600 ms). Run it under
// scripts/with-test-services: the sign-in keeps its session in the keychain.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QTemporaryDir>

#include <QCoroTask>
#include <chrono>
#include <memory>
#include <optional>

#include "LocalAuth.h"
#include "LocalBackend.h"
#include "TaskRun.h"
#include "backend/BackendClient.h"
#include "foundation/Paths.h"
#include "localai/LocalUserContextProvider.h"

using namespace tessarine;
using localbackend::Fault;
using localbackend::Response;
using Clock = std::chrono::steady_clock;

namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_user_context";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

using benchsupport::run;

void BM_UserContextWithSlowQueries(benchmark::State& state) {
    application();
    QTemporaryDir root;
    Paths::setDataRootOverride(root.path());
    localbackend::LocalBackend backend;
    if (!backend.listen()) {
        state.SkipWithError("no loopback port");
        return;
    }
    BackendOptions options;
    options.url = backend.url();
    options.anonKey = backend.anonKey();
    options.keychainService = QStringLiteral("Tessarine.Bench.UserContext");
    BackendClient client(options);
    // The code exchange is answered with a session made on the spot: no browser needed.
    backend.addFault({"POST", "/auth/v1/token", Fault::Kind::Respond,
                      Response::json(200, backend.auth().createSession("bench@example.com"))});
    OAuthOptions oauth;
    oauth.provider = QStringLiteral("google");
    run(client.auth().signInWithOAuth(oauth, [](QUrl) -> QCoro::Task<QUrl> {
        co_return QUrl(QStringLiteral("tessarine://auth/callback?code=bench"));
    }));

    const QJsonObject goal{{"path", "job"},
                           {"title", "Land a staff role"},
                           {"timeframe_days", 30},
                           {"created_at", "2025-03-01T10:00:00Z"}};
    const QJsonObject playbook{{"id", "PB-1"}, {"title", "Promotion"}, {"kind", "promotion"}};
    backend.addFault(
        {"GET", "/rest/v1/profiles", Fault::Kind::Respond,
         Response::json(200, QJsonObject{{"computed_user_system_prompt", "You coach."}}), 100, -1});
    backend.addFault({"GET", "/rest/v1/goals", Fault::Kind::Respond,
                      Response::json(200, QJsonArray{goal, goal}), 200, -1});
    backend.addFault({"GET", "/rest/v1/playbooks", Fault::Kind::Respond,
                      Response::json(200, QJsonArray{playbook}), 300, -1});

    LocalUserContextProvider provider(client);
    double worst = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const QString full = run(provider.fullContext());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(ms / 1000.0);
        worst = std::max(worst, ms);
        if (full.isEmpty())
            state.SkipWithError("the context came back empty");
    }
    state.counters["worst_ms"] = worst;
    state.counters["bound_ms"] = 350;
    state.counters["slowest_query_ms"] = 300;

    backend.clearFaults();
    run([&client]() -> QCoro::Task<bool> {
        co_await client.auth().signOut();
        co_return true;
    }());
    Paths::setDataRootOverride({});
}

}  // namespace

BENCHMARK(BM_UserContextWithSlowQueries)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
