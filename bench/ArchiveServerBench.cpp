#include <benchmark/benchmark.h>

#include <QRandomGenerator>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "GeneratedArchive.h"
#include "archiveserver/ArchiveTools.h"
#include "meetings/LocalMeetingRepository.h"

using namespace tessarine;

namespace {

using benchdata::Archive;
using benchdata::generatedMeeting;
using benchdata::processCpuMs;

template <typename F>
void measure(benchmark::State& state, F call) {
    double cpu = 0;
    for (auto _ : state) {
        const double before = processCpuMs();
        call();
        cpu += processCpuMs() - before;
    }
    state.counters["cpu_ms_per_call"] = cpu / double(state.iterations());
}

void BM_LoadAll(benchmark::State& state) {
    auto& archive = Archive::shared();
    measure(state, [] { benchmark::DoNotOptimize(LocalMeetingRepository::loadAll()); });
    state.counters["archive_MB"] = double(archive.bytes()) / 1e6;
}
BENCHMARK(BM_LoadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

double wallSeconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reading every file of the archive with the cat command, as a whole process.
double catSeconds() {
    const std::string command =
        "cat '" + LocalMeetingRepository::directory().toStdString() + "'/*.json > /dev/null";
    return wallSeconds([&] {
        if (std::system(command.c_str()) != 0)
            std::abort();
    });
}

// A tool as the server runs it, call after call: the first call after a start (nothing kept)
// and the calls after it (only the folder listed, nothing decoded again), each iteration beside
// one cat of the archive. Manual time: a later call; counters in milliseconds and as ratios to cat.
void BM_ToolBesideCat(benchmark::State& state, const std::function<void()>& call) {
    Archive::shared();
    catSeconds();  // the archive in the page cache for both sides
    double first = 0, later = 0, cat = 0;
    for (auto _ : state) {
        MCPServer::forgetKeptArchive();
        first += wallSeconds(call);
        const double again = wallSeconds(call);
        later += again;
        cat += catSeconds();
        state.SetIterationTime(again);
    }
    const double n = double(state.iterations());
    state.counters["first_ms"] = first / n * 1e3;
    state.counters["later_ms"] = later / n * 1e3;
    state.counters["cat_ms"] = cat / n * 1e3;
    state.counters["first_to_cat"] = first / cat;
    state.counters["later_to_cat"] = later / cat;
}
BENCHMARK_CAPTURE(BM_ToolBesideCat, search,
                  [] {
                      benchmark::DoNotOptimize(MCPServer::search(
                          {{QStringLiteral("query"), QStringLiteral("zeitgeist")}}));
                  })
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolBesideCat, list_meetings,
                  [] { benchmark::DoNotOptimize(MCPServer::listMeetings({})); })
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolBesideCat, archive_stats,
                  [] { benchmark::DoNotOptimize(MCPServer::archiveStats({})); })
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One tool call as a client makes it after the first: every field and segment scanned, one page
// answered.
void BM_SearchTool(benchmark::State& state, const char* query) {
    Archive::shared();
    const QJsonObject arguments{{QStringLiteral("query"), QLatin1String(query)}};
    qint64 total = 0;
    measure(state, [&] { total = MCPServer::search(arguments).value(u"total").toInteger(); });
    state.counters["hits"] = double(total);
}
BENCHMARK_CAPTURE(BM_SearchTool, rare_word, "zeitgeist")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchTool, common_phrase, "pricing roadmap")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ListMeetingsTool(benchmark::State& state) {
    Archive::shared();
    const QJsonObject arguments{{QStringLiteral("participant"), QStringLiteral("dana")}};
    measure(state, [&] { benchmark::DoNotOptimize(MCPServer::listMeetings(arguments)); });
}
BENCHMARK(BM_ListMeetingsTool)->Unit(benchmark::kMillisecond)->UseRealTime();

// The follow-up call: one meeting by id, found among the kept meetings and read whole.
void BM_GetMeetingTool(benchmark::State& state) {
    Archive::shared();
    const QJsonObject listed = MCPServer::listMeetings({});
    const QJsonObject arguments{
        {QStringLiteral("id"), listed.value(u"meetings").toArray().at(0).toObject().value(u"id")}};
    measure(state, [&] { benchmark::DoNotOptimize(MCPServer::getMeeting(arguments)); });
}
BENCHMARK(BM_GetMeetingTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {
QByteArray oneFile() {
    QRandomGenerator rng(7);
    return LocalMeetingRepository::encode(generatedMeeting(rng, 1));
}
void BM_OneFileDecode(benchmark::State& state) {
    const QByteArray data = oneFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(LocalMeetingRepository::decode(data));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_OneFileDecode)->Unit(benchmark::kMillisecond);
}  // namespace
