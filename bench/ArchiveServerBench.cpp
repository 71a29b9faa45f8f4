#include <benchmark/benchmark.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QFile>
#include <QTimeZone>

#include <sys/resource.h>

#include "archiveserver/ArchiveTools.h"
#include "foundation/Paths.h"
#include "localai/LocalMeetingRepository.h"

using namespace tessarine;

// A generated archive the size of a heavy user's: 2,000 meetings, each an hour of conversation
// (600 segments of some fifteen words), written in the repository's own file form.
namespace {

constexpr int kMeetings = 2000;
constexpr int kSegmentsPerMeeting = 600;

const char* const kWords[] = {"the",     "pricing", "roadmap", "we",      "should",  "ship",
                              "customer", "next",    "quarter", "budget",  "review",  "team",
                              "decision", "I",       "think",   "maybe",   "launch",  "design",
                              "hiring",   "numbers", "really",  "okay",    "follow",  "up"};

QString sentence(QRandomGenerator& rng, int words) {
    QString s;
    for (int i = 0; i < words; ++i) {
        if (i) s += u' ';
        s += QLatin1String(kWords[rng.bounded(int(std::size(kWords)))]);
    }
    return s;
}

// An insights document of the size an hour's analysis gives (some 15 KB): filler-word instances,
// agenda and close sections, recommendations and dynamic blocks with quoted evidence.
QJsonObject generatedInsights(QRandomGenerator& rng) {
    const auto text = [&](int words) { return QJsonValue(sentence(rng, words)); };
    QJsonArray instances;
    for (int i = 0; i < 60; ++i) {
        instances.append(QJsonObject{{QStringLiteral("word"), QStringLiteral("um")},
                                     {QStringLiteral("timestamp"), i * 55.0},
                                     {QStringLiteral("context"), text(10)}});
    }
    QJsonArray recommendations;
    for (int i = 0; i < 5; ++i) {
        recommendations.append(QJsonObject{{QStringLiteral("title"), text(5)}, {QStringLiteral("body"), text(35)}});
    }
    QJsonArray dynamicBlocks;
    for (int i = 0; i < 6; ++i) {
        QJsonArray evidence;
        for (int e = 0; e < 3; ++e) {
            evidence.append(QJsonObject{{QStringLiteral("quote"), text(20)}, {QStringLiteral("timestamp"), e * 300.0}});
        }
        dynamicBlocks.append(QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                         {QStringLiteral("title"), text(4)},
                                         {QStringLiteral("assessment"), text(50)},
                                         {QStringLiteral("evidence"), evidence}});
    }
    return QJsonObject{
        {QStringLiteral("meetingType"), QStringLiteral("one_on_one")},
        {QStringLiteral("meetingRole"), QStringLiteral("manager")},
        {QStringLiteral("fillerWords"),
         QJsonObject{{QStringLiteral("totalCount"), 60}, {QStringLiteral("countPerMinute"), 2.5},
                     {QStringLiteral("instances"), instances}, {QStringLiteral("assessment"), text(40)},
                     {QStringLiteral("comparisonNote"), text(20)}}},
        {QStringLiteral("agendaSetting"), QJsonObject{{QStringLiteral("assessment"), text(60)}}},
        {QStringLiteral("meetingClose"), QJsonObject{{QStringLiteral("assessment"), text(60)}}},
        {QStringLiteral("recommendations"), recommendations},
        {QStringLiteral("dynamicBlocks"), dynamicBlocks}};
}

Meeting generatedMeeting(QRandomGenerator& rng, int index) {
    Meeting m;
    m.id = QUuid::createUuid();
    m.userId = LocalMeetingRepository::localUserID();
    m.title = QStringLiteral("Meeting %1 about %2").arg(index).arg(sentence(rng, 3));
    m.summary = sentence(rng, 300);
    m.notes = sentence(rng, 80);
    m.source = QLatin1String("mac-local");
    m.duration = 3600;
    m.attendees = QStringList{QStringLiteral("Dana Lee <dana%1@example.com>").arg(index % 40),
                              QStringLiteral("sam%1@example.com").arg(index % 25),
                              QStringLiteral("Priya %1").arg(index % 15)};
    m.speakerNames = QMap<QString, QString>{{QStringLiteral("Speaker 1"), QStringLiteral("Dana Lee")}};
    QList<TranscriptSegment> segments;
    for (int i = 0; i < kSegmentsPerMeeting; ++i) {
        const bool me = i % 2 == 0;
        segments.append(TranscriptSegment::make(
            me ? TranscriptSegment::Speaker::Me : TranscriptSegment::Speaker::Them, sentence(rng, 15),
            i * 6.0, i * 6.0 + 5.5, 0.9,
            me ? std::nullopt : std::optional<QString>(QStringLiteral("Speaker %1").arg(1 + i % 3))));
    }
    m.transcript = TranscriptSegment::plainText(segments, m.speakerNames);
    m.timestampedTranscript = segments;
    m.insights = generatedInsights(rng);
    m.insightsStatus = InsightsStatus::Ready;
    m.createdAt = QDateTime(QDate(2024, 1, 1), QTime(9, 0), QTimeZone::utc()).addSecs(qint64(index) * 36000);
    m.updatedAt = m.createdAt;
    return m;
}

// CPU time of the whole process (every decoding thread), in milliseconds: with other work on the
// machine, wall time says little, and CPU time over the cores available bounds it.
double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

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

// Generated once and kept in the temporary folder between runs (it takes a while to write);
// a marker file says it is complete.
class Archive {
public:
    static Archive& shared() {
        static Archive archive;
        return archive;
    }
    qint64 bytes() const { return bytes_; }

private:
    Archive() {
        // The name changes with the generated content, so an older archive is not reused.
        const QString root = QDir::tempPath() + QStringLiteral("/tessarine-bench-archive-v2-%1x%2")
                                                    .arg(kMeetings)
                                                    .arg(kSegmentsPerMeeting);
        Paths::setDataRootOverride(root);
        const QString marker = root + QStringLiteral("/complete");
        if (!QFile::exists(marker)) {
            QDir(root).removeRecursively();
            QRandomGenerator rng(42);
            for (int i = 0; i < kMeetings; ++i) LocalMeetingRepository::save(generatedMeeting(rng, i));
            QFile(marker).open(QIODevice::WriteOnly);
        }
        for (const QFileInfo& f : QDir(LocalMeetingRepository::directory()).entryInfoList(QDir::Files)) {
            bytes_ += f.size();
        }
    }
    qint64 bytes_ = 0;
};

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
