#include <benchmark/benchmark.h>

#include <QRandomGenerator>

#include "GeneratedArchive.h"
#include "archiveserver/ArchiveTools.h"
#include "localai/LocalMeetingRepository.h"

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

// One tool call as a client makes it: the archive read and decoded afresh, every field and segment
// scanned, one page answered.
void BM_SearchTool(benchmark::State& state, const char* query) {
    Archive::shared();
    const QJsonObject arguments{{QStringLiteral("query"), QLatin1String(query)}};
    qint64 total = 0;
    measure(state, [&] { total = MCPServer::search(arguments).value(u"total").toInteger(); });
    state.counters["hits"] = double(total);
}
BENCHMARK_CAPTURE(BM_SearchTool, rare_word, "zeitgeist")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchTool, common_phrase, "pricing roadmap")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListMeetingsTool(benchmark::State& state) {
    Archive::shared();
    const QJsonObject arguments{{QStringLiteral("participant"), QStringLiteral("dana")}};
    measure(state, [&] { benchmark::DoNotOptimize(MCPServer::listMeetings(arguments)); });
}
BENCHMARK(BM_ListMeetingsTool)->Unit(benchmark::kMillisecond)->UseRealTime();

// The follow-up call: one meeting by id, which still has to look through every file.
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
    for (auto _ : state) benchmark::DoNotOptimize(LocalMeetingRepository::decode(data));
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_OneFileDecode)->Unit(benchmark::kMillisecond);
}  // namespace
