// The job page drawn offscreen by the software renderer (run it with taskset -c 0,1), for a job
// with 60 questions over 8 interviewer kinds, 20 fit items and 30 sources: from building the page
// to its first frame, a fit selection (filter, regroup, scroll) to its frame, and one notes
// keystroke to its frame. The jobs store loads the job from the local backend.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "GeneratedArchive.h"
#include "LocalBackend.h"
#include "OffscreenFrames.h"
#include "backend/BackendClient.h"
#include "foundation/Json.h"
#include "jobs/JobDetailModel.h"
#include "jobs/JobsStore.h"
#include "mainwindow/SidebarSelection.h"

using namespace tessarine;

namespace {

using localbackend::Fault;
using localbackend::Response;

QGuiApplication& application() { return benchdata::offscreenApplication("bench_job_page"); }

Job bigJob() {
    Job job;
    job.id = QUuid::createUuid();
    job.userId = QUuid::createUuid();
    job.title = QStringLiteral("Staff Product Manager");
    job.company = QStringLiteral("Northwind");
    job.jdText = QStringLiteral("Lead the platform.");
    job.briefMarkdown = QStringLiteral("## Role Brief\n\nA platform role with a wide remit.\n");
    job.createdAt = job.updatedAt = QDateTime::currentDateTimeUtc();
    const char* kinds[] = {"recruiter", "hm", "technical_panel", "peer", "exec", "data_science", "cross_functional_panel", ""};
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
        q.text = QStringLiteral("Question %1: tell me about a time you shaped a platform decision.").arg(i);
        q.tests.strengths = {QStringLiteral("s%1").arg(i / 6)};
        q.tests.watchouts = {QStringLiteral("w%1").arg(i / 6)};
        job.analysis.questions.append(q);
    }
    for (int i = 0; i < 30; ++i)
        job.analysis.sources.append(JobSource{QStringLiteral("src%1").arg(i), QStringLiteral("https://example.com/%1").arg(i),
                                              QStringLiteral("Source %1").arg(i), {}});
    return job;
}

struct JobPage {
    struct Application {
        Application() { application(); }
    } app;
    localbackend::LocalBackend backend;
    std::unique_ptr<BackendClient> client;
    std::unique_ptr<JobsStore> store;
    SelectionBinding selection;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;
    Job job = bigJob();

    JobPage() {
        backend.listen();
        BackendOptions options;
        options.url = backend.url();
        options.anonKey = backend.anonKey();
        options.keychainService = QStringLiteral("Tessarine.Bench.JobPage");
        client = std::make_unique<BackendClient>(options);
        store = std::make_unique<JobsStore>(*client);
        backend.addFault(Fault("GET", "/rest/v1/jobs", Fault::Kind::Respond,
                               Response::json(200, QJsonArray{job.toJson()}), 0, -1));
        QEventLoop loop;
        auto task = store->fetchJobs();
        QElapsedTimer wait;
        wait.start();
        while (store->jobs().isEmpty() && wait.elapsed() < 5000) loop.processEvents(QEventLoop::WaitForMoreEvents);
        if (store->jobs().isEmpty()) qFatal("the job did not load");
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        bench::showExposed(window, QSize(1200, 780));
    }
    void open() {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/jobs/qml/JobDetailView.qml")));
        view.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{"jobsStore", QVariant::fromValue(store.get())},
             {"selection", QVariant::fromValue(&selection)},
             {"jobId", json::uuidString(job.id)}})));
        if (!view) qFatal("%s", qPrintable(component.errorString()));
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
    }
    JobDetailModel* model() const { return qobject_cast<JobDetailModel*>(view->property("model").value<QObject*>()); }
};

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
void BM_FitSelection(benchmark::State& state) {
    timeChanges(state, [](JobPage& p, int i) {
        const QString first = p.model()->selectFitItem(QStringLiteral("s%1").arg(i % 10));
        QMetaObject::invokeMethod(p.view.get(), "scrollNow", Q_ARG(QVariant, first));
    });
}
BENCHMARK(BM_FitSelection)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_NotesKeystroke(benchmark::State& state) {
    QString notes;
    timeChanges(state, [&notes](JobPage& p, int) {
        notes += u'a';
        p.model()->setDraftNotes(notes);
    });
}
BENCHMARK(BM_NotesKeystroke)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
