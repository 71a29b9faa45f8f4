// The 360 feedback list reply at its largest (20 cycles of 200 participants each) read into
// cycles, beside python3's json.loads of the same bytes (the parse alone timed by the script);
// both run in each iteration and the figure is their ratio.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QUuid>

#include "PairedRuns.h"
#include "feedback360/Feedback360Records.h"

using namespace tessarine;

namespace {

// 20 cycles of 200 participants give 4000 rows, the count that both readers must report for a run
// to be valid.
constexpr int cycleCount = 20;
constexpr int participantCount = 200;

// Builds the reply once per call as compact JSON, with fixed text and fresh random ids. Roles,
// statuses and dates follow from the participant's index, so both sides parse a mix of present and
// absent fields. Participant 9, for example, is a manager_exec (9 % 5 = 4), has the status
// submitted (9 % 6 = 3) and carries both response dates.
QByteArray listReply() {
    const char* statuses[] = {"not_sent",  "invited", "in_progress",
                              "submitted", "skipped", "reminder_sent"};
    const char* roles[] = {"coworker", "friend", "peer", "direct_report", "manager_exec"};
    QJsonArray cycles;
    for (int c = 0; c < cycleCount; ++c) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QJsonArray participants;
        for (int p = 0; p < participantCount; ++p) {
            QJsonObject row{
                {"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                {"feedback_360_id", id},
                {"full_name", QStringLiteral("Participant %1 of cycle %2").arg(p).arg(c)},
                {"email", QStringLiteral("person%1.%2@example.com").arg(p).arg(c)},
                {"role", roles[p % 5]},
                {"visibility_bucket", p % 5 == 4 ? "owner_visible" : "anonymous"},
                {"status", statuses[p % 6]},
                {"reminder_count", p % 4},
                {"created_at", "2026-03-01T10:00:00.123456+00:00"}};
            // Optional dates are left out rather than sent as null, so two thirds of the rows lack
            // this key.
            if (p % 3 == 0)
                row.insert("response_started_at", "2026-03-02T11:00:00.5+00:00");
            // The remainder 3 is the index of "submitted" in statuses. Such an index is also
            // divisible by 3, so a submitted row has its start date too.
            if (p % 6 == 3)
                row.insert("response_submitted_at", "2026-03-03T12:00:00+00:00");
            participants.append(row);
        }
        cycles.append(QJsonObject{{"id", id},
                                  {"user_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                  {"title", QStringLiteral("Cycle %1").arg(c)},
                                  {"description", "How I lead the platform team."},
                                  {"status", "collecting"},
                                  {"created_at", "2026-03-01T10:00:00.123456+00:00"},
                                  {"updated_at", "2026-03-01T10:00:00+00:00"},
                                  {"date_started", "2026-03-01T10:00:00Z"},
                                  {"feedback_due_at", "2026-03-20T10:00:00Z"},
                                  {"feedback_360_participants", participants}});
    }
    return QJsonDocument(cycles).toJson(QJsonDocument::Compact);
}

// The clock starts after standard input is fully read and stops before the rows are counted, so
// interpreter start-up and the pipe stay out of the figure. The output is one line of two fields,
// the seconds and the participant total.
constexpr const char* loadsScript = R"py(
import json, sys, time
data = sys.stdin.buffer.read()
began = time.perf_counter()
rows = json.loads(data)
elapsed = time.perf_counter() - began
print(elapsed, sum(len(r["feedback_360_participants"]) for r in rows))
)py";

// QCoreApplication keeps references to argc and argv, so these are static. The object is created
// on the first call and kept until the process ends, because the library may enter the benchmark
// function several times.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_feedback360";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Checks the direct text reader against the document reader once, outside the timing, then hands
// both sides to runPaired. A mismatch found there or in a later iteration clears agreed, which
// turns the result into an error instead of a figure.
void BM_CycleListBesideJsonLoads(benchmark::State& state) {
    application();
    const QByteArray reply = listReply();
    // The records read straight from the text must be those the Qt document gives.
    bool agreed = feedback360::cyclesFromJsonText(reply) ==
                  feedback360::cyclesFromJson(QJsonDocument::fromJson(reply).array());
    const auto ours = [&] {
        // What a list answer costs: the bytes parsed and every row read into its record.
        const QList<Feedback360Cycle> cycles =
            feedback360::cyclesFromJsonText(reply).value_or(QList<Feedback360Cycle>());
        // Summing the participants checks that every row arrived, and passing the total to
        // DoNotOptimize keeps the compiler from dropping the parse. A failed read becomes an empty
        // list, whose total of 0 clears agreed.
        qsizetype total = 0;
        for (const Feedback360Cycle& c : cycles)
            total += c.participants.size();
        agreed = agreed && total == cycleCount * participantCount;
        benchmark::DoNotOptimize(total);
    };
    // Returns the seconds measured inside Python, not the life of the process, which would add the
    // interpreter's start.
    const auto loads = [&]() -> double {
        QProcess process;
        process.start(QStringLiteral("python3"),
                      {QStringLiteral("-c"), QString::fromLatin1(loadsScript)});
        process.write(reply);
        // The script reads to the end of its input, so without closing the channel it would wait
        // forever, and so would the unlimited wait below.
        process.closeWriteChannel();
        process.waitForFinished(-1);
        // Output such as "0.02 4000" splits into the time and the row count. value() gives an
        // empty array for a missing field, so a python3 that did not start ends in the failure
        // branch rather than in an index out of range.
        const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
        bool ok = false;
        const double seconds = fields.value(0).toDouble(&ok);
        if (!ok || process.exitCode() != 0 ||
            fields.value(1) != QByteArray::number(cycleCount * participantCount)) {
            // The 1 returned here only fills the place of a time; the cleared flag marks the whole
            // run as failed.
            agreed = false;
            return 1;
        }
        return seconds;
    };
    bench::runPaired(state, ours, loads);
    state.SetBytesProcessed(state.iterations() * reply.size());
    state.counters["reply_bytes"] = double(reply.size());
    if (!agreed)
        state.SkipWithError("the two sides (or the two readers) did not read the same rows");
}
// With manual time the library reports what the paired run sets for each iteration, not the wall
// time of the loop, which includes starting Python.
BENCHMARK(BM_CycleListBesideJsonLoads)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
