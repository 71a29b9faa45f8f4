// The lenient reading of private-mode insights replies on replies cut off at 256 KB, 1 MB and
// 4 MB (the figures grow with the size, not its square), each beside Qt's own parse of the same
// text closed by hand; the same for a megabyte of one key's letters, the worst case of the time
// repair; and the filler-word count of a transcript at the truncation limit (120,000
// characters) beside the bare token pattern run over the same lines. Paired in one run: a fenced
// 64 KB reply with trailing commas and m:ss times beside Qt's parse of the clean object, and the
// filler count beside python3's re.finditer of the token pattern (only its loop timed).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

#include "PairedRuns.h"
#include "localai/LocalInsightsDecoding.h"
#include "localai/LocalInsightsFillerWords.h"

using namespace tessarine;
using namespace tessarine::LocalInsightsSpec;

namespace {

// A reply of recommendations of about `bytes`, cut after the comma of its last whole item.
QString cutOffReply(qsizetype bytes) {
    QString reply = QStringLiteral(R"({"dynamic_blocks":[],"recommendations":[)");
    const QString item = QStringLiteral(
        R"({"type":"tip","priority":%1,"title":"Pause before you answer","body":"Take a breath before the hard questions.","style":"growth","timestamp":"%2:05"},)");
    for (int i = 0; reply.size() < bytes; ++i)
        reply += item.arg(i).arg(i % 60);
    return reply;
}

void BM_ParseCutOffReply(benchmark::State& state) {
    const QString reply = cutOffReply(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(parseAnalysis(reply));
    state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_ParseCutOffReply)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);

// The peer: Qt's parse of the same reply, closed by hand.
void BM_QtParseOfTheClosedReply(benchmark::State& state) {
    QString closed = cutOffReply(state.range(0));
    closed.chop(1);
    closed += u"]}";
    const QByteArray utf8 = closed.toUtf8();
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(utf8));
    state.SetBytesProcessed(state.iterations() * closed.size());
}
BENCHMARK(BM_QtParseOfTheClosedReply)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);

// A reply of about 64 KB as models write it: fenced between sentences, a comma before every
// closing bracket, times as m:ss; and the clean object it stands for.
std::pair<QString, QByteArray> repairedAndCleanReply() {
    QString repaired = QStringLiteral(
        "Here is the analysis.\n```json\n{\"dynamic_blocks\":[],\"recommendations\":[");
    QString clean = QStringLiteral("{\"dynamic_blocks\":[],\"recommendations\":[");
    const QString item = QStringLiteral(
        R"({"type":"tip","priority":%1,"title":"Pause before you answer","body":"Take a breath before the hard questions.","style":"growth","timestamp":%2%3},)");
    for (int i = 0; repaired.size() < (64 << 10); ++i) {
        const int seconds = i % 3600;
        const QString time = QStringLiteral("\"%1:%2\"")
                                 .arg(seconds / 60)
                                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
        repaired += item.arg(i).arg(time, QStringLiteral(","));
        clean += item.arg(i).arg(seconds).arg(QString());
    }
    repaired += QStringLiteral("],}\n```\nLet me know if you need more.");
    clean.chop(1);
    clean += QStringLiteral("]}");
    return {repaired, clean.toUtf8()};
}

void BM_ParseRepairedReplyBesideQtOfTheCleanOne(benchmark::State& state) {
    const auto [repaired, clean] = repairedAndCleanReply();
    if (!parseAnalysis(repaired) || !QJsonDocument::fromJson(clean).isObject()) {
        state.SkipWithError("the replies do not read");
        return;
    }
    bench::runPaired(
        state, [&] { benchmark::DoNotOptimize(parseAnalysis(repaired)); },
        [&] { benchmark::DoNotOptimize(QJsonDocument::fromJson(clean)); });
    state.SetBytesProcessed(state.iterations() * repaired.size());
}
BENCHMARK(BM_ParseRepairedReplyBesideQtOfTheCleanOne)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A key of a megabyte of "timestamp"s: the expression behind the time repair backtracks over it
// quadratically; the scan reads it once.
void BM_TimeRepairOverALongKey(benchmark::State& state) {
    QString json = QStringLiteral("{\"");
    while (json.size() < (1 << 20))
        json += u"timestamp";
    for (auto _ : state)
        benchmark::DoNotOptimize(normalizeTimestamps(json));
    state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_TimeRepairOverALongKey)->Unit(benchmark::kMillisecond);

QString transcript() {
    QString text;
    for (int i = 0; text.size() < 120000; ++i) {
        text += QStringLiteral(
                    "Me: [%1:%2] Um, I think, like, you know, we should ship the demo on Friday, "
                    "right?\n")
                    .arg(i / 60)
                    .arg(i % 60, 2, 10, QLatin1Char('0'));
        text += QStringLiteral("Them: [%1:%2] Sounds like a plan, basically.\n")
                    .arg(i / 60)
                    .arg(i % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}

void BM_FillerWordsSummary(benchmark::State& state) {
    const QString text = transcript();
    for (auto _ : state)
        benchmark::DoNotOptimize(fillerWordsSummary(text, QStringLiteral("en_US"), 3600));
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_FillerWordsSummary)->Unit(benchmark::kMillisecond);

// The peer: only the token pattern over the user's lines.
void BM_TokenPatternAlone(benchmark::State& state) {
    const QStringList lines = transcript().split(u'\n');
    for (auto _ : state) {
        qsizetype tokens = 0;
        for (const QString& line : lines) {
            if (!line.startsWith(u"Me:"))
                continue;
            QRegularExpressionMatchIterator it = fillerTokenPattern().globalMatch(line);
            while (it.hasNext()) {
                it.next();
                ++tokens;
            }
        }
        benchmark::DoNotOptimize(tokens);
    }
}
BENCHMARK(BM_TokenPatternAlone)->Unit(benchmark::kMillisecond);

// The peer: python3's re.finditer of the same token pattern over the same text, timed by the
// script itself around its loop only (a child process of this run). Python's re has no \p{..}
// classes: a letter is [^\W\d_] and the word's tail \w (letters, digits, "_") plus the
// apostrophes, which matches the same tokens in this transcript.
constexpr char finditerScript[] = R"py(import re, sys, time
text = sys.stdin.read()
pattern = re.compile(r"\[(\d+):(\d+)\]|([^\W\d_][\w'\u2019]*)|([,.?!;:])")
start = time.perf_counter()
n = 0
for m in pattern.finditer(text):
    n += 1
print(time.perf_counter() - start)
)py";

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_local_insights";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

void BM_FillerWordsBesidePythonFinditer(benchmark::State& state) {
    application();
    const QString text = transcript();
    const QByteArray utf8 = text.toUtf8();
    bool failed = false;
    const auto python = [&]() -> double {
        QProcess process;
        process.start(QStringLiteral("python3"),
                      {QStringLiteral("-c"), QString::fromLatin1(finditerScript)});
        process.write(utf8);
        process.closeWriteChannel();
        process.waitForFinished(-1);
        bool ok = false;
        const double seconds = process.readAllStandardOutput().trimmed().toDouble(&ok);
        if (!ok || process.exitCode() != 0) {
            failed = true;
            return 1;
        }
        return seconds;
    };
    bench::runPaired(
        state,
        [&] { benchmark::DoNotOptimize(fillerWordsSummary(text, QStringLiteral("en_US"), 3600)); },
        python);
    if (failed)
        state.SkipWithError("python3 did not run the pattern");
}
BENCHMARK(BM_FillerWordsBesidePythonFinditer)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
