// The jobs list rebuild (filter, counts, lines) over 200 jobs, 2,000 meetings and 200 scenarios,
// and attaching 5,000 practice sessions to 200 scenarios: both run on the GUI thread on every
// change of the stores, so each must stay well inside one 60 Hz frame (16 ms).

#include <benchmark/benchmark.h>

#include "app/JobPracticeOnRoleplayStore.h"
#include "jobs/JobsListModel.h"
#include "practice/RoleplayScenario.h"
#include "practice/RoleplayStore.h"
#include "shared/Meeting.h"

namespace {

using namespace tessarine;

// Builds one in-memory data set on first use and times three operations on it: a plain jobs list
// rebuild, the same rebuild with a search text, and attaching sessions to a copy of the scenarios.
// Both list benchmarks convert the scenarios to rows inside the timed loop, so that cost is part
// of their result. The benchmarks only read the shared set, so they can run in any order.
const QString kBrief = QStringLiteral(
    "# Senior PM - Acme\n\n## Role Brief {#role-brief}\n\nThis role is asking for a product leader "
    "<cite>who can "
    "turn platform complexity</cite> into clear priorities[^1].\n\n## Fit Map {#fit-map}\n\n### "
    "Strengths\n\n"
    "- **Cross-functional driver {#s1}** - lean into examples.\n");

// Filled in order of dependency: meetings and scenarios take job ids, and sessions take scenario
// ids.
struct Fixture {
    QList<Job> jobs;
    QList<Meeting> meetings;
    QList<RoleplayScenario> scenarios;
    QList<RoleplaySession> sessions;

    Fixture() {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 200; ++i) {
            Job job;
            job.id = QUuid::createUuid();
            job.title = QStringLiteral("Role %1").arg(i);
            job.company = QStringLiteral("Company %1").arg(i % 17);
            job.status = i % 5 == 0 ? JobStatus::Analyzing : JobStatus::Ready;
            job.briefMarkdown = i % 5 == 0 ? QString() : kBrief;
            job.createdAt = now.addSecs(-i * 3600);
            jobs.append(job);
        }
        for (int i = 0; i < 2000; ++i) {
            Meeting m;
            // Two meetings in three are linked. Ten meetings fall on each job index, and six or
            // seven of them keep the link: job 0 misses meetings 0, 600, 1200 and 1800.
            if (i % 3 != 0)
                m.jobId = jobs[i % 200].id;
            m.createdAt = now.addSecs(-i * 60);
            meetings.append(m);
        }
        for (int i = 0; i < 200; ++i) {
            RoleplayScenario s;
            s.id = QUuid::createUuid();
            s.status = i % 4 == 0 ? ScenarioStatus::Completed : ScenarioStatus::Active;
            // The context must hold a value before the next line writes through the arrow.
            s.sourceContext = ScenarioSourceContext{};
            s.sourceContext->jobId = jobs[i].id;
            s.createdAt = now.addSecs(-i);
            scenarios.append(s);
        }
        for (int i = 0; i < 5000; ++i) {
            RoleplaySession session;
            session.id = QUuid::createUuid();
            session.scenarioId = scenarios[i % 200].id;
            // 7919 shares no factor with 5000, so the offsets are all different and out of order:
            // sessions 1, 2 and 3 lie 2919, 838 and 3757 seconds back.
            session.createdAt = now.addSecs(-((i * 7919) % 5000));
            sessions.append(session);
        }
        RoleplayStore::attachSessions(scenarios, sessions);
    }
};

// The scenarios as the jobs list reads them on every rebuild: through the practice adapter.
QList<JobPracticeScenario> jobRows(const QList<RoleplayScenario>& scenarios) {
    QList<JobPracticeScenario> out;
    out.reserve(scenarios.size());
    for (const RoleplayScenario& s : scenarios)
        out.append(JobPracticeOnRoleplayStore::row(s));
    return out;
}

const Fixture& fixture() {
    // Built by the first caller, before its timed loop starts, so no result includes the set-up.
    static const Fixture f;
    return f;
}

void BM_JobsListRebuild(benchmark::State& state) {
    const Fixture& f = fixture();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto _ : state) {
        auto rows = JobsList::rows(f.jobs, f.meetings, jobRows(f.scenarios), QString(), now);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_JobsListRebuild)->Unit(benchmark::kMillisecond);

void BM_JobsListSearch(benchmark::State& state) {
    const Fixture& f = fixture();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto _ : state) {
        // Ignoring case, 92 of the 200 jobs have a company starting with this text: Company 1 and
        // Company 10 to 16.
        auto rows = JobsList::rows(f.jobs, f.meetings, jobRows(f.scenarios),
                                   QStringLiteral("company 1"), now);
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_JobsListSearch)->Unit(benchmark::kMillisecond);

void BM_AttachSessions(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        // A new copy each time keeps the shared fixture unchanged. These scenarios already went
        // through attachSessions once, in the constructor.
        QList<RoleplayScenario> scenarios = f.scenarios;
        RoleplayStore::attachSessions(scenarios, f.sessions);
        benchmark::DoNotOptimize(scenarios);
    }
}
BENCHMARK(BM_AttachSessions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
