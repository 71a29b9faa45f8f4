// The job page drawn offscreen by the software renderer (run it with taskset -c 0,1), for a job
// with 60 questions over 8 interviewer kinds, 20 fit items and 30 sources, 200 linked meetings
// among 2,000 on this computer and 100 practice scenarios: from building the page to its first
// frame, a fit selection (filter, regroup, scroll) to its frame, one notes keystroke to its
// frame (typed into the editor in view), and a change of another job (which must rebuild no
// block). The jobs and practice stores load from the local backend; frames come when asked,
// without Qt's idle wait (OffscreenFrames.h).

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include "GeneratedArchive.h"
#include "LocalBackend.h"
#include "LoopbackSignIn.h"
#include "OffscreenFrames.h"
#include "app/JobPracticeOnRoleplayStore.h"
#include "app/MeetingServicesOnBackend.h"
#include "app/MeetingStoreForPages.h"
#include "backend/BackendClient.h"
#include "foundation/Json.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Paths.h"
#include "jobs/JobDetailModel.h"
#include "jobs/JobsStore.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/MeetingStore.h"
#include "practice/RoleplayStore.h"
#include "shared/SidebarSelection.h"

using namespace tessarine;

namespace {

using localbackend::Fault;
using localbackend::Response;

QGuiApplication& application() {
    bench::frameWithoutIdleWait();
    return benchdata::offscreenApplication("bench_job_page");
}

Job bigJob() {
    // The same job in every page of a run, as the meetings on disk name it.
    static const QUuid id = QUuid::createUuid();
    static const QUuid userId = QUuid::createUuid();
    Job job;
    job.id = id;
    job.userId = userId;
    job.title = QStringLiteral("Staff Product Manager");
    job.company = QStringLiteral("Northwind");
    job.jdText = QStringLiteral("Lead the platform.");
    job.briefMarkdown = QStringLiteral("## Role Brief\n\nA platform role with a wide remit.\n");
    job.createdAt = job.updatedAt = QDateTime::currentDateTimeUtc();
    const char* kinds[] = {"recruiter", "hm",           "technical_panel",        "peer",
                           "exec",      "data_science", "cross_functional_panel", ""};
    for (int i = 0; i < 10; ++i) {
        JobStrength s;
        s.id = QStringLiteral("s%1").arg(i);
        s.label = QStringLiteral("Strength %1").arg(i);
        s.reasoning = QStringLiteral("Why strength %1 matters for the role.").arg(i);
        s.questionIds = {QStringLiteral("q%1").arg(i * 6)};
        job.analysis.strengths.append(s);
        JobWatchout w;
        w.id = QStringLiteral("w%1").arg(i);
        w.label = QStringLiteral("Watch-out %1").arg(i);
        w.reasoning = QStringLiteral("What the interview may probe about %1.").arg(i);
        w.questionIds = {QStringLiteral("q%1").arg(i * 6 + 3)};
        job.analysis.watchouts.append(w);
    }
    for (int i = 0; i < 60; ++i) {
        JobQuestion q;
        q.id = QStringLiteral("q%1").arg(i);
        q.likelyInterviewer = QString::fromLatin1(kinds[i % 8]);
        q.likelihood = i % 3 == 0 ? QStringLiteral("high") : QStringLiteral("medium");
        q.theme = QStringLiteral("theme %1").arg(i % 7);
        q.text = QStringLiteral("Question %1: tell me about a time you shaped a platform decision.")
                     .arg(i);
        q.tests.strengths = {QStringLiteral("s%1").arg(i / 6)};
        q.tests.watchouts = {QStringLiteral("w%1").arg(i / 6)};
        job.analysis.questions.append(q);
    }
    for (int i = 0; i < 30; ++i)
        job.analysis.sources.append(JobSource{QStringLiteral("src%1").arg(i),
                                              QStringLiteral("https://example.com/%1").arg(i),
                                              QStringLiteral("Source %1").arg(i),
                                              {}});
    return job;
}

// Another job of the same user, whose changes the open page must not redraw.
Job otherJob(const Job& big) {
    Job job;
    job.id = QUuid::createUuid();
    job.userId = big.userId;
    job.title = QStringLiteral("Data Lead");
    job.company = QStringLiteral("Contoso");
    job.createdAt = job.updatedAt = big.createdAt.addSecs(-3600);
    return job;
}

// 2,000 meetings on this computer, every tenth of them linked to the job, in a data root of
// their own (written once per run; the meetings have no transcript, as the page reads none).
void writeMeetings(const QUuid& jobId) {
    static QTemporaryDir root;
    Paths::setDataRootOverride(root.path());
    // Once per run: every page of the run reads the same meetings.
    static bool written = false;
    if (written)
        return;
    written = true;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 2000; ++i) {
        Meeting m;
        m.id = QUuid::createUuid();
        m.userId = LocalMeetingRepository::localUserID();
        m.source = LocalMeetingRepository::localSource.toString();
        m.title = QStringLiteral("Interview loop %1").arg(i);
        m.createdAt = m.updatedAt = now.addSecs(-3600LL * i);
        if (i % 10 == 0)
            m.jobId = jobId;
        LocalMeetingRepository::save(m);
    }
}

// 100 open practice scenarios drawn from the job's questions.
QJsonArray scenarioRows(const Job& job) {
    QJsonArray rows;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 100; ++i) {
        RoleplayScenario s;
        s.id = QUuid::createUuid();
        s.userId = job.userId;
        s.title = QStringLiteral("Practice question %1").arg(i);
        s.description = QStringLiteral("Answer question %1 as you would in the loop.").arg(i);
        s.status = ScenarioStatus::Active;
        ScenarioSourceContext context;
        context.jobId = job.id;
        context.jobTitle = job.title;
        context.company = job.company;
        context.questionId = QStringLiteral("q%1").arg(i % 60);
        s.sourceContext = context;
        s.createdAt = s.updatedAt = now.addSecs(-60LL * i);
        rows.append(s.toJson());
    }
    return rows;
}

template <typename Done>
void serveUntil(Done done, const char* what) {
    QElapsedTimer wait;
    wait.start();
    while (!done() && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!done())
        qFatal("%s did not load", what);
}

struct JobPage {
    struct Application {
        Application() { application(); }
    } app;
    // Signed in as a user is, as the other page benchmarks are.
    benchsupport::SignedInLoopback loopback;
    localbackend::LocalBackend& backend = loopback.backend;
    std::unique_ptr<JobsStore> store;
    std::unique_ptr<MeetingStore> meetings;
    std::unique_ptr<RoleplayStore> roleplay;
    std::unique_ptr<MeetingStoreForPages> meetingList;
    std::unique_ptr<JobPracticeOnRoleplayStore> jobPractice;
    SelectionBinding selection;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;
    Job job = bigJob();
    Job other = otherJob(job);

    JobPage() {
        store = std::make_unique<JobsStore>(*loopback.client);
        backend.addFault(Fault("GET", "/rest/v1/jobs", Fault::Kind::Respond,
                               Response::json(200, QJsonArray{job.toJson(), other.toJson()}), 0,
                               -1));
        backend.addFault(Fault("GET", "/rest/v1/roleplay_sessions", Fault::Kind::Respond,
                               Response::json(200, QJsonArray{}), 0, -1));
        backend.addFault(Fault("GET", "/rest/v1/roleplay_scenarios", Fault::Kind::Respond,
                               Response::json(200, scenarioRows(job)), 0, -1));
        auto task = store->fetchJobs();
        serveUntil([&] { return store->jobs().size() == 2; }, "the jobs");
        roleplay = std::make_unique<RoleplayStore>(*loopback.client);
        roleplay->load();
        serveUntil([&] { return roleplay->scenarioCount() == 100; }, "the scenarios");
        // The meetings are this computer's alone: the store lists them without the backend.
        writeMeetings(job.id);
        LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
        // Without the seeded demo meetings, which would join the count.
        meetings = std::make_unique<MeetingStore>(
            loopback.client.get(), meetingServicesOnBackend(*loopback.client).withoutDemoContent());
        meetingList = std::make_unique<MeetingStoreForPages>(*meetings);
        jobPractice = std::make_unique<JobPracticeOnRoleplayStore>(*roleplay);
        auto listing = meetings->loadMeetings();
        serveUntil([&] { return meetings->count() == 2000; }, "the meetings");
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        bench::showExposed(window, QSize(1200, 780));
    }
    void open() {
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/jobs/qml/JobDetailView.qml")));
        view.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{"jobsStore", QVariant::fromValue(store.get())},
             {"selection", QVariant::fromValue(&selection)},
             {"meetings", QVariant::fromValue<QObject*>(meetingList.get())},
             {"jobPractice", QVariant::fromValue(jobPractice.get())},
             {"jobId", json::uuidString(job.id)}})));
        if (!view)
            qFatal("%s", qPrintable(component.errorString()));
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
    }
    JobDetailModel* model() const {
        return qobject_cast<JobDetailModel*>(view->property("model").value<QObject*>());
    }
};

void visit(QQuickItem* item, QSet<QQuickItem*>& out) {
    out.insert(item);
    for (QQuickItem* child : item->childItems())
        visit(child, out);
}

void BM_JobPageToFirstFrame(benchmark::State& state) {
    bench::holdToTwoCores();
    JobPage p;
    p.open();
    bench::untilFrame(p.window);
    p.view.reset();
    bench::untilFrame(p.window);
    std::vector<double> samples;
    for (auto _ : state) {
        const double ms = bench::toFrame(p.window, [&] { p.open(); });
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
        p.view.reset();
        bench::untilFrame(p.window);
    }
    bench::percentiles(state, samples);
}
BENCHMARK(BM_JobPageToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Times each change from its call to the frame that shows it, on an opened page.
template <typename Change>
void timeChanges(benchmark::State& state, Change change) {
    bench::holdToTwoCores();
    JobPage p;
    p.open();
    bench::untilFrame(p.window);
    std::vector<double> samples;
    int i = 0;
    for (auto _ : state) {
        const double ms = bench::toFrame(p.window, [&] { change(p, i); });
        ++i;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    bench::percentiles(state, samples);
}

// The GUI thread's share of a fit selection: the filter, the regrouped questions and the
// page's scroll request, up to the frame that shows them.
// The counters split it: the selection with the bindings it updates, the scroll request, and
// what is left for the layout and the frame.
void BM_FitSelection(benchmark::State& state) {
    double select = 0, scroll = 0;
    timeChanges(state, [&](JobPage& p, int i) {
        QElapsedTimer t;
        t.start();
        const QString first = p.model()->selectFitItem(QStringLiteral("s%1").arg(i % 10));
        select += t.nsecsElapsed() / 1e6;
        t.restart();
        QMetaObject::invokeMethod(p.view.get(), "scrollNow", Q_ARG(QVariant, first));
        scroll += t.nsecsElapsed() / 1e6;
    });
    state.counters["select_ms"] = select / double(state.iterations());
    state.counters["scroll_ms"] = scroll / double(state.iterations());
}
BENCHMARK(BM_FitSelection)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// A key typed into the notes editor, scrolled into view and focused, to the frame that shows
// it: the editor's own handling, the draft it writes into the page's model and the repaint.
void BM_NotesKeystroke(benchmark::State& state) {
    bench::holdToTwoCores();
    JobPage p;
    p.open();
    bench::untilFrame(p.window);
    QSet<QQuickItem*> items;
    visit(p.view.get(), items);
    QQuickItem* editor = nullptr;
    for (QQuickItem* item : items)
        if (item->objectName() == QLatin1String("notesEditor"))
            editor = item;
    if (!editor)
        qFatal("the page has no notes editor");
    QQuickItem* flick = editor->parentItem();
    while (flick && !flick->inherits("QQuickFlickable"))
        flick = flick->parentItem();
    if (!flick)
        qFatal("the notes editor is not in the page's flickable");
    auto* content = flick->property("contentItem").value<QQuickItem*>();
    flick->setProperty("contentY", editor->mapToItem(content, QPointF(0, 0)).y() - 100);
    p.window.requestActivate();
    editor->forceActiveFocus();
    bench::untilFrame(p.window);
    if (p.window.activeFocusItem() != editor)
        qFatal("the notes editor did not take the focus");
    std::vector<double> samples;
    for (auto _ : state) {
        const double ms = bench::toFrame(p.window, [&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QCoreApplication::sendEvent(&p.window, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QCoreApplication::sendEvent(&p.window, &release);
        });
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    if (p.model()->draftNotes().size() != qsizetype(state.iterations()))
        qFatal("the keys did not reach the notes");
    bench::percentiles(state, samples);
}
BENCHMARK(BM_NotesKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Another job's change (a retitle, as a save of it publishes): the store publishes its list
// again, and the open page must rebuild none of its blocks. Timed to the frame; the counter
// gives the items of the page made anew (0 expected).
void BM_OtherJobChange(benchmark::State& state) {
    bench::holdToTwoCores();
    JobPage p;
    p.open();
    bench::untilFrame(p.window);
    QSet<QQuickItem*> before;
    visit(p.view.get(), before);
    std::vector<double> samples;
    int i = 0;
    for (auto _ : state) {
        Job changed = p.other;
        changed.title = QStringLiteral("Data Lead %1").arg(++i);
        const double ms = bench::toFrame(p.window, [&] { p.store->upsertJob(changed); });
        samples.push_back(ms);
        state.SetIterationTime(ms / 1e3);
    }
    QSet<QQuickItem*> after;
    visit(p.view.get(), after);
    state.counters["items_rebuilt"] = double((after - before).size());
    bench::percentiles(state, samples);
}
BENCHMARK(BM_OtherJobChange)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
