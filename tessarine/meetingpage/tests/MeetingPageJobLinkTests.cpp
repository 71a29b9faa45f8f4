// Linking a job on the meeting page, over the local backend's job analysis and insights
// functions: what the link saves, when it reruns the insights with the job's context, when it
// asks for the job's analysis, and that a link that was not saved goes on all the same.

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "AnalysisFunctions.h"
#include "MeetingPageFixture.h"
#include "PracticeFunctions.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

// Serves the job and insights functions on the local backend and swaps the jobs store for one with
// short polling intervals, so that waiting for a job does not slow the tests down.
class JobLink : public MeetingPageTest {
protected:
    void SetUp() override {
        MeetingPageTest::SetUp();
        practice = std::make_unique<localbackend::PracticeFunctions>(*backend);
        practice->finishAfterMs = -1;  // the test finishes the job's analysis itself
        analysis = std::make_unique<localbackend::AnalysisFunctions>(*backend);
        JobsStore::Options options;
        options.timing.pollInterval = 0.05;
        options.timing.waitStep = 0.02;
        // The adapter goes before the store it was made from, because the assignment to jobs
        // destroys the old store. Until setJobLinks() below, the page still has the old adapter's
        // address, so its job links must not be used in between.
        jobLinks.reset();
        jobs = std::make_unique<JobsStore>(*client, options);
        jobLinks = std::make_unique<JobLinksOverStore>(*jobs);
        page->setJobLinks(jobLinks.get());
    }
    void TearDown() override {
        // The page and the jobs store are released while the objects that serve their functions
        // still exist. The base TearDown() then finds these pointers empty and releases the rest.
        page.reset();
        jobLinks.reset();
        jobs.reset();
        analysis.reset();
        practice.reset();
        MeetingPageTest::TearDown();
    }
    // Counts the calls since the last clearRequests(), so clear the requests just before the step
    // under test.
    int functionCalls(const QString& name) const {
        int n = 0;
        for (const auto& r : backend->requests())
            if (r.method == "POST" && r.path.endsWith("/functions/v1/" + name))
                ++n;
        return n;
    }
    // Later matches overwrite earlier ones, so the last body remains. With no call at all the
    // object is empty and a check for a key in it fails too.
    QJsonObject lastFunctionBody(const QString& name) const {
        QJsonObject body;
        for (const auto& r : backend->requests())
            if (r.method == "POST" && r.path.endsWith("/functions/v1/" + name))
                body = QJsonDocument::fromJson(r.body).object();
        return body;
    }

    std::unique_ptr<localbackend::PracticeFunctions> practice;
    std::unique_ptr<localbackend::AnalysisFunctions> analysis;
};

TEST_F(JobLink, ARunningJobIsAwaitedAndItsContextRerunsTheInsights) {
    const QUuid meeting = seed();
    load();
    show(meeting);
    const QUuid job = addJob("analyzing");
    backend->clearRequests();
    bool done = false;
    // The coroutine captures nothing and takes its state as parameters, which live in its frame;
    // captures would die with the temporary lambda at the end of this statement. It is started
    // without being awaited, so the test can act while it is suspended, and done reports its end.
    [](MeetingPageModel* page, Meeting meeting, QUuid job, bool* done) -> QCoro::Task<> {
        co_await page->jobs()->linkJobTask(meeting, job);
        *done = true;
    }(page.get(), *store->meeting(meeting), job, &done);
    // The link reaches the store while the job is still analysing, since nothing but the
    // finishJob() call below completes it.
    ASSERT_TRUE(waitFor([&] { return store->meeting(meeting)->jobId == job; }));
    EXPECT_EQ(functionCalls("job-analyze"), 0) << "a running analysis is not asked for again";
    EXPECT_EQ(functionCalls("meeting-analyze-insights"), 0) << "no context while the job runs";
    // The job's analysis turns ready during the wait.
    ASSERT_TRUE(practice->finishJob(json::uuidString(job)));
    ASSERT_TRUE(waitFor([&] { return done; }, 15000));
    EXPECT_EQ(functionCalls("meeting-analyze-insights"), 1);
    EXPECT_TRUE(lastFunctionBody("meeting-analyze-insights").contains("jobContext"));
}

// A ready job needs no wait, so awaiting the one task covers the saved link, the insights rerun
// and the request for the job's analysis.
TEST_F(JobLink, AReadyJobRerunsTheInsightsAndItsAnalysis) {
    const QUuid meeting = seed();
    load();
    show(meeting);
    const QUuid job = addJob("ready");
    backend->clearRequests();
    awaitTask(page->jobs()->linkJobTask(*store->meeting(meeting), job));
    // The stored id is brought to upper case because json::uuidString() writes upper-case letters.
    EXPECT_EQ(row(meeting).value("job_id").toString().toUpper(), json::uuidString(job));
    EXPECT_EQ(functionCalls("meeting-analyze-insights"), 1);
    EXPECT_EQ(functionCalls("job-analyze"), 1);
    EXPECT_TRUE(page->jobs()->hasLinkedJob());
    EXPECT_EQ(page->jobs()->linkedJobCompany(), u"Acme");

    // Unlinking stores the missing link and nothing else.
    backend->clearRequests();
    // Unlinking hands back no task to await, so the test watches the store until the link is gone.
    page->jobs()->unlinkJob();
    ASSERT_TRUE(waitFor([&] { return !store->meeting(meeting)->jobId.has_value(); }));
    // A missing key would read as undefined and not as null, so this also shows that the column is
    // still there and holds a null.
    EXPECT_TRUE(row(meeting).value("job_id").isNull());
    EXPECT_EQ(functionCalls("job-analyze") + functionCalls("meeting-analyze-insights"), 0);
}

TEST_F(JobLink, AnAnalysedMeetingOnlyAsksForTheJobsAnalysis) {
    // Two separate reasons to leave the insights alone: an analysis status that is already set,
    // here to failed, and a transcript without text.
    const QUuid meeting = seed({{"analysis_status", "failed"}});
    const QUuid noTranscript = seed({{"transcript", ""}});
    load();
    for (const QUuid& id : {meeting, noTranscript}) {
        // A job of its own each time: the first request leaves its job analysing.
        const QUuid job = addJob("ready");
        show(id);
        backend->clearRequests();
        awaitTask(page->jobs()->linkJobTask(*store->meeting(id), job));
        EXPECT_EQ(functionCalls("job-analyze"), 1);
        EXPECT_EQ(functionCalls("meeting-analyze-insights"), 0);
        // Ends this visit, so that the next round's show() is a new appearance for the other
        // meeting.
        page->disappeared();
    }
}

TEST_F(JobLink, ALinkThatWasNotSavedStillRerunsTheInsightsAndTheJobsAnalysis) {
    const QUuid meeting = seed();
    load();
    show(meeting);
    const QUuid job = addJob("ready");
    backend->clearRequests();
    // The fault matches the PATCH that saves the link. The function calls are POST requests to
    // other paths and still get through.
    backend->addFault(Fault("PATCH", "/rest/v1/meetings", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "down"}})));
    awaitTask(page->jobs()->linkJobTask(*store->meeting(meeting), job));
    // The store holds no link after the failed save, so the job context checked below has to come
    // from the job handed to linkJobTask().
    EXPECT_FALSE(store->meeting(meeting)->jobId.has_value());
    EXPECT_EQ(functionCalls("meeting-analyze-insights"), 1);
    EXPECT_TRUE(lastFunctionBody("meeting-analyze-insights").contains("jobContext"));
    EXPECT_EQ(functionCalls("job-analyze"), 1);
}

}  // namespace
}  // namespace tessarine::testing
