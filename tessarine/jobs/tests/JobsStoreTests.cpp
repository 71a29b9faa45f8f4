/*
 * Runs JobsStore against a local backend and checks its list, its writes, its polling and its
 * error texts together with the rows and requests the backend saw. Time is simulated: the store
 * reads the fixture's clock and its pauses advance it, so eight minutes of polling pass quickly
 * and elapsed seconds can be compared exactly. A typical test adds a row, fetches the list, then
 * arranges a fault or a change before the next call. Since the store's list and the backend's
 * table can differ, most tests look at both.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <chrono>

#include "BackendFixture.h"
#include "PracticeFunctions.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "foundation/Json.h"
#include "jobs/DemoJobs.h"
#include "jobs/JobsStore.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

// The store against the stand-in, its waits on a clock of the test's own: each pause moves the
// clock on by its length and lets the event loop turn once.
class JobsStoreTest : public BackendTest, public AnalyticsRecording {
protected:
    // The order matters: the practice functions need the running backend, and the store is made
    // last, after the sign-in, so that it starts with a signed-in client.
    void SetUp() override {
        BackendTest::SetUp();
        startRecordingAnalytics();
        functions = std::make_unique<localbackend::PracticeFunctions>(*backend);
        // Leaves it to the test to end an analysis, by calling finishJob at a moment of its own
        // choosing.
        functions->finishAfterMs = -1;
        session = signIn(*client);
        userId = json::uuidString(session.user.id);
        makeStore();
    }
    void TearDown() override {
        // The store goes first, because its tasks still use the client and the clock that belong
        // to the fixture.
        store.reset();
        stopRecordingAnalytics();
        BackendTest::TearDown();
    }
    // Can be called again within a test to replace the store, with other timing or with an empty
    // list; the backend's rows and the clock carry over.
    void makeStore(JobsStoreTiming timing = {}) {
        JobsStore::Options options;
        options.timing = timing;
        options.clock = [this] { return now; };
        options.sleep = [this](double seconds, CancellationToken token) -> QCoro::Task<bool> {
            // The clock moves before the hook runs, and the hook runs before the store wakes. A
            // change made in onTick is therefore in place for the very next read and sees the time
            // at which that read happens.
            now = now.addMSecs(qint64(seconds * 1000));
            if (onTick)
                onTick();
            // The short real pause lets other tasks and network replies run, and hands a
            // cancellation on to the store as the result of the sleep.
            co_return co_await cancellableSleep(std::chrono::milliseconds(1), token);
        };
        store = std::make_unique<JobsStore>(*client, options);
    }

    // The id and the user are always set here, replacing any in extra; the title and the two times
    // are filled in only when extra lacks them. The times come from the simulated clock, so a
    // row's age is measured on the same clock the store uses. Returns the new id.
    QString addRow(QJsonObject extra = {}) {
        const QString id = json::newUuidString();
        extra.insert("id", id);
        extra.insert("user_id", userId);
        if (!extra.contains("title"))
            extra.insert("title", "Staff Engineer");
        if (!extra.contains("created_at"))
            extra.insert("created_at", json::formatIso8601(now));
        if (!extra.contains("updated_at"))
            extra.insert("updated_at", json::formatIso8601(now));
        backend->tables().insertRow("jobs", extra);
        return id;
    }
    // Compares ids without regard to letter case, because tests pass ids in the spelling of the
    // store as well as in that of the table. Gives an empty object when no row matches.
    QJsonObject rowOf(const QString& id) const {
        for (const QJsonValue& row : backend->tables().rows("jobs"))
            if (row.toObject().value("id").toString().compare(id, Qt::CaseInsensitive) == 0)
                return row.toObject();
        return {};
    }
    int requestCount(const QByteArray& method, const QString& path) const {
        int n = 0;
        for (const auto& r : backend->requests())
            if (r.method == method && r.path == path)
                ++n;
        return n;
    }
    // What the store's list holds, as opposed to rowOf, which reads the backend's table. The id
    // must be a valid UUID, since the parsed value is dereferenced unchecked.
    std::optional<Job> listed(const QString& id) const {
        return store->findJob(*json::parseUuid(id));
    }
    QUuid uuid(const QString& id) const { return *json::parseUuid(id); }
    bool polling(const QString& id) const { return store->polledJobIds().contains(uuid(id)); }

    std::unique_ptr<localbackend::PracticeFunctions> functions;
    AuthSession session;
    QString userId;
    // Starts at the real time and from then on moves only when the store pauses.
    QDateTime now = QDateTime::currentDateTimeUtc();
    std::function<void()> onTick;
    std::unique_ptr<JobsStore> store;
};

TEST_F(JobsStoreTest, EmptyTableShowsDemoJobsUntilAJobIsCreated) {
    awaitTask(store->fetchJobs());
    EXPECT_TRUE(store->isShowingDemoData());
    ASSERT_EQ(store->jobs().size(), 2);
    // Compared by id with the built-in demo jobs, to show that the two entries are those and not
    // rows of the table.
    EXPECT_EQ(store->jobs()[0].id, DemoJobs::jobs()[0].id);

    // Covers line ends of two characters, blanks around the title, and a company with a stock
    // symbol: the bracketed part and the full stop before it are dropped, leaving "Acme Corp".
    const auto job = awaitTask(
        store->createJob("\r\n  Senior Product Manager\r\nCompany: Acme Corp. (NYSE: ACME)\r\n"));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->title, "Senior Product Manager");
    EXPECT_EQ(job->company, "Acme Corp");
    EXPECT_EQ(job->version, 1) << "the table's default";
    EXPECT_FALSE(store->isShowingDemoData());
    // The demo jobs leave the list as soon as a real one exists, so the count is one and not
    // three.
    ASSERT_EQ(store->jobs().size(), 1);
    EXPECT_EQ(eventCount("job_created"), 1u);
    const QJsonObject row = rowOf(json::uuidString(job->id));
    // The outer white space is trimmed before saving, but the line break inside the text keeps its
    // original form.
    EXPECT_EQ(row["jd_text"].toString(),
              "Senior Product Manager\r\nCompany: Acme Corp. (NYSE: ACME)");
    EXPECT_EQ(row["analysis"].toObject().keys(),
              (QStringList{"questions", "sources", "strengths", "watchouts"}));
    // The analysis is requested once the job came back, and its polling begins.
    ASSERT_TRUE(waitFor([&] { return polling(json::uuidString(job->id)); }));
    EXPECT_EQ(functions->analyzeRequests().size(), 1u);
    EXPECT_EQ(functions->analyzeRequests()[0], (QJsonObject{{"jobId", json::uuidString(job->id)}}));
    EXPECT_EQ(eventCount("job_analysis_requested"), 1u);
}

TEST_F(JobsStoreTest, BlankOrSignedOutCreateWritesNothing) {
    // Blank text is ignored silently, whereas a missing sign-in sets an error message. Neither
    // reaches the backend, and neither is recorded as a failed creation.
    EXPECT_FALSE(awaitTask(store->createJob(" \n\t\r\n ")));
    EXPECT_FALSE(store->errorMessage());
    awaitTask(client->auth().signOut());
    EXPECT_FALSE(awaitTask(store->createJob("Staff Engineer")));
    EXPECT_EQ(store->errorMessage(), "Not authenticated");
    EXPECT_EQ(requestCount("POST", "/rest/v1/jobs"), 0);
    EXPECT_EQ(eventCount("job_create_failed"), 0u);
}

TEST_F(JobsStoreTest, AReadyRowIsSeenAtTheFourthRead) {
    const QString id = addRow({{"status", "analyzing"}});
    awaitTask(store->fetchJobs());
    const QDateTime start = now;
    // Reads come every 3 seconds, at 3, 6, 9 and 12. The row is finished at the first pause that
    // ends 10 seconds or more after the start, which is the one at 12, so the fourth read is the
    // first to see it. The status check keeps finishJob from running twice.
    onTick = [&] {
        if (start.secsTo(now) >= 10 && rowOf(id)["status"] == "analyzing")
            functions->finishJob(id);
    };
    ASSERT_TRUE(waitFor([&] { return !polling(id); }));
    EXPECT_EQ(listed(id)->status, JobStatus::Ready);
    EXPECT_EQ(start.secsTo(now), 12);
    // One request for the list and four for the polling; both use the same path.
    EXPECT_EQ(requestCount("GET", "/rest/v1/jobs"), 1 + 4);
    EXPECT_EQ(eventCount("job_analysis_completed"), 1u);
    EXPECT_TRUE(listed(id)->hasBrief());
}

TEST_F(JobsStoreTest, TimeoutAndStallMarkTheJobFailed) {
    // A limit reached before the stall test trips.
    makeStore(JobsStoreTiming{3, 480, 100000, 0.5});
    const QString timedOut = addRow({{"status", "analyzing"}});
    awaitTask(store->fetchJobs());
    const QDateTime start = now;
    // The wait allows 20 real seconds, because 480 simulated seconds at 3 per pause take about 160
    // rounds through the local backend.
    ASSERT_TRUE(waitFor([&] { return !polling(timedOut); }, 20000));
    // The limit is checked between pauses, so the end may come up to one pause of 3 seconds after
    // 480.
    EXPECT_GE(start.secsTo(now), 480);
    EXPECT_LE(start.secsTo(now), 483);
    EXPECT_EQ(listed(timedOut)->status, JobStatus::Failed);
    EXPECT_EQ(rowOf(timedOut)["status"], "failed");
    ASSERT_EQ(analytics->events("job_analysis_failed").size(), 1u);
    // Running out of time is recorded under the same error word as a stall.
    EXPECT_EQ(analytics->events("job_analysis_failed")[0].properties->value("error"), "stalled");

    // An analysing row 421 s old is stalled at the first read; the backend row stays as the
    // backend has it when it is no longer analysing there.
    makeStore();
    // At 418 seconds the row is still young enough for the fetch to start polling it; one pause of
    // 3 seconds brings it to 421, and the first read ends it.
    const QString stalled =
        addRow({{"status", "analyzing"}, {"updated_at", json::formatIso8601(now.addSecs(-418))}});
    awaitTask(store->fetchJobs());
    const QDateTime second = now;
    ASSERT_TRUE(waitFor([&] { return !polling(stalled); }));
    EXPECT_EQ(second.secsTo(now), 3);
    EXPECT_EQ(listed(stalled)->status, JobStatus::Failed);
    EXPECT_EQ(rowOf(stalled)["status"], "failed");
}

TEST_F(JobsStoreTest, FetchSweepsStalledJobsAndPollsFreshOnes) {
    const QString old =
        addRow({{"status", "analyzing"}, {"updated_at", json::formatIso8601(now.addSecs(-600))}});
    const QString fresh =
        addRow({{"status", "analyzing"}, {"updated_at", json::formatIso8601(now.addSecs(-300))}});
    const QString ready =
        addRow({{"status", "ready"}, {"updated_at", json::formatIso8601(now.addSecs(-600))}});
    awaitTask(store->fetchJobs());
    // The sweep marks the old row failed within the fetch itself, in the list and in the backend,
    // without polling it first.
    EXPECT_EQ(listed(old)->status, JobStatus::Failed);
    EXPECT_EQ(rowOf(old)["status"], "failed");
    EXPECT_FALSE(polling(old));
    EXPECT_TRUE(polling(fresh));
    // This row is as old as the failed one, but age counts only while a job is analysing.
    EXPECT_FALSE(polling(ready));
    // markFailed on a ready job writes and records nothing.
    const int patches = requestCount("PATCH", "/rest/v1/jobs");
    awaitTask(store->markFailed(uuid(ready)));
    EXPECT_EQ(requestCount("PATCH", "/rest/v1/jobs"), patches);
    // The one event comes from the sweep of the old row; the call on the ready job added none.
    EXPECT_EQ(analytics->events("job_analysis_failed").size(), 1u);
}

TEST_F(JobsStoreTest, DemoJobsAreNeverWrittenAnalysedOrPolled) {
    awaitTask(store->fetchJobs());
    const QUuid demo = DemoJobs::jobs()[0].id;
    // The fetch above made requests of its own; clearing them lets the check at the end prove that
    // nothing after this point reached the backend.
    backend->clearRequests();
    awaitTask(store->requestAnalysis(demo));
    store->startPolling(demo);
    awaitTask(store->saveBrief(demo, "Mine"));
    awaitTask(store->saveNotes(demo, "Notes"));
    EXPECT_EQ(store->findJob(demo)->briefMarkdown, "Mine");
    // Saving the brief raises the demo job's version from 1 to 2; saving the notes leaves it
    // there. Both changes live in memory only.
    EXPECT_EQ(store->findJob(demo)->version, 2);
    awaitTask(store->archiveJob(demo));
    EXPECT_FALSE(store->findJob(demo));
    EXPECT_TRUE(backend->requests().isEmpty());
    EXPECT_TRUE(store->polledJobIds().isEmpty());
    EXPECT_TRUE(store->isShowingDemoData());
}

TEST_F(JobsStoreTest, OnePollingTaskPerJobAndALateEndLeavesTheNewerOne) {
    const QString id = addRow({{"status", "analyzing"}});
    awaitTask(store->fetchJobs());
    // The fetch has already started polling this job, so a second start must not add another task.
    store->startPolling(uuid(id));
    EXPECT_EQ(store->polledJobIds().size(), 1);
    // Archiving cancels the task at once; a new one started before the old one wakes must
    // survive the old one's end. (The archive write fails, so the row stays analysing.)
    backend->addFault(
        Fault("PATCH", "/rest/v1/jobs", Fault::Kind::Respond, Response::json(500, QJsonObject{})));
    // Not awaited yet: the call runs up to its first suspension, which is enough to stop the
    // polling, while its write is still on the way.
    auto archiving = store->archiveJob(uuid(id));
    EXPECT_FALSE(polling(id));
    // Puts the job back into the list as analysing, so that polling can start again while the
    // first task is still winding down.
    store->upsertJob([&] {
        Job job = *listed(id);
        job.status = JobStatus::Analyzing;
        return job;
    }());
    store->startPolling(uuid(id));
    awaitTask(std::move(archiving));
    // Gives the cancelled task time to wake and finish. If its cleanup removed the entry by job id
    // alone, the newer task's entry would vanish here.
    spin(50);
    EXPECT_TRUE(polling(id));
    EXPECT_EQ(store->polledJobIds().size(), 1);
}

TEST_F(JobsStoreTest, WaitForAnalysisReadsOnlyTheList) {
    const QString failed = addRow({{"status", "failed"}});
    const QString ready = addRow({{"status", "ready"}});
    awaitTask(store->fetchJobs());
    QDateTime start = now;
    // An id that is not in the list might still turn up, so the wait lasts its full 480 seconds
    // before giving false.
    EXPECT_FALSE(awaitTask(store->waitForAnalysis(uuid(json::newUuidString()), 480)));
    EXPECT_EQ(start.secsTo(now), 480);
    start = now;
    // With a limit of zero the answer is false even for a ready job: the time limit is tested
    // before the status.
    EXPECT_FALSE(awaitTask(store->waitForAnalysis(uuid(ready), 0)));
    EXPECT_FALSE(awaitTask(store->waitForAnalysis(uuid(failed))));
    EXPECT_TRUE(awaitTask(store->waitForAnalysis(uuid(ready))));
    // None of the last three calls paused; a failed or a ready job is settled at once.
    EXPECT_EQ(start, now);
}

TEST_F(JobsStoreTest, InsightsContextOnlyForReadyJobs) {
    const QString ready = addRow({{"status", "ready"}, {"brief_markdown", "Brief"}});
    const QString analyzing = addRow({{"status", "analyzing"}});
    awaitTask(store->fetchJobs());
    const auto context = store->insightsContext(uuid(ready));
    ASSERT_TRUE(context);
    EXPECT_EQ((*context)["job_id"].toString(), ready.toUpper());
    // An analysing job, an unknown id and no id at all give no context, and none of them is
    // treated as an error.
    EXPECT_FALSE(store->insightsContext(uuid(analyzing)));
    EXPECT_FALSE(store->insightsContext(uuid(json::newUuidString())));
    EXPECT_FALSE(store->insightsContext(std::nullopt));
}

TEST_F(JobsStoreTest, BriefSaveRetriesOnceAgainstTheFreshVersion) {
    const QString id = addRow({{"version", 5}, {"brief_markdown", "old"}});
    awaitTask(store->fetchJobs());
    // The list holds version 3 while the backend is at 5.
    store->upsertJob([&] {
        Job job = *listed(id);
        job.version = 3;
        return job;
    }());
    awaitTask(store->saveBrief(uuid(id), "new"));
    // The first write asks for version 3 and matches no row; the store reads the row again, finds
    // 5, and writes once more, which makes the version 6.
    EXPECT_EQ(rowOf(id)["version"].toInteger(), 6);
    EXPECT_EQ(rowOf(id)["brief_markdown"], "new");
    EXPECT_FALSE(store->errorMessage());
    EXPECT_EQ(listed(id)->version, 6);
    EXPECT_TRUE(rowOf(id)["updated_at"].toString().endsWith("Z"));

    // A row that changes again between the re-read and the second write: the fresh row stays.
    backend->addFault(Fault("PATCH", "/rest/v1/jobs", Fault::Kind::Respond,
                            Response::json(200, QJsonArray{}), 0, 2));
    // An empty array is the reply to an update that matched no row. The fault gives it twice, for
    // the first write and for the retry, after which the store gives up, reports the conflict and
    // keeps the brief it last read.
    awaitTask(store->saveBrief(uuid(id), "newer"));
    EXPECT_EQ(store->errorMessage(), "Brief changed while saving. Try again.");
    EXPECT_EQ(listed(id)->briefMarkdown, "new");
}

TEST_F(JobsStoreTest, FailedWritesPutTheStoredCopyBack) {
    const QString id =
        addRow({{"notes", "stored"}, {"brief_markdown", "## Role Brief\nOld"}, {"version", 3}});
    awaitTask(store->fetchJobs());
    // The fault is set to last for several requests, so it meets the notes save and the archiving
    // that follows.
    backend->addFault(Fault("PATCH", "/rest/v1/jobs", Fault::Kind::Respond,
                            Response::text(502, "<html>bad gateway</html>", "text/html"), 0, 3));
    awaitTask(store->saveNotes(uuid(id), "unsaved"));
    EXPECT_TRUE(store->errorMessage());
    EXPECT_EQ(listed(id)->notes, "stored") << "unsaved text is never shown as stored";
    awaitTask(store->archiveJob(uuid(id)));
    // Archiving takes the job out of the active state before the write is confirmed, so a failed
    // write has to restore the earlier status.
    EXPECT_EQ(listed(id)->status, JobStatus::Ready) << "still active";
    backend->clearFaults();
    backend->addFault(Fault("PATCH", "/rest/v1/jobs", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "boom"}}), 0, 3));
    awaitTask(store->saveBrief(uuid(id), "## Role Brief\nNew"));
    EXPECT_TRUE(store->errorMessage());
    EXPECT_EQ(listed(id)->briefMarkdown, "## Role Brief\nOld");
    // The version must go back along with the text; a raised version in the list would make the
    // next save miss the row.
    EXPECT_EQ(listed(id)->version, 3);
    backend->clearFaults();

    // The reply is valid JSON with status 200 but an object where a list is expected. It must
    // count as a failed load and not as an empty table.
    backend->addFault(
        Fault("GET", "/rest/v1/jobs", Fault::Kind::Respond, Response::json(200, QJsonObject{})));
    awaitTask(store->fetchJobs());
    EXPECT_TRUE(store->errorMessage());
    EXPECT_EQ(store->jobs().size(), 1) << "a failed load keeps the list";
    // Now the list is empty when the load fails. Demo jobs may appear only after a load that
    // succeeded and found no rows, so the list has to stay empty and the error has to show.
    store->reset();
    backend->addFault(Fault("GET", "/rest/v1/jobs", Fault::Kind::CutBody,
                            Response::json(200, QJsonArray{rowOf(id)})));
    awaitTask(store->fetchJobs());
    EXPECT_TRUE(store->jobs().isEmpty());
    EXPECT_FALSE(store->isShowingDemoData());
    EXPECT_TRUE(store->errorMessage());
}

TEST_F(JobsStoreTest, AnalysisRequestFailuresMarkTheJobFailed) {
    // Three kinds of reply: an error body, whose text is shown as it is; a body that is not JSON,
    // where the HTTP status is shown instead; and a success without the expected content, reported
    // as a network error. The last is compared by its beginning only.
    const std::vector<std::pair<Response, QString>> cases{
        {Response::json(404, QJsonObject{{"error", "Job not found"}}), "Job not found"},
        {Response::text(502, "<html>", "text/html"), "Server error (HTTP 502)"},
        {Response::json(200, QJsonObject{}), "Network error: "},
    };
    for (const auto& [reply, text] : cases) {
        // Listed without a fetch, so no polling of the analysing row runs beside the request.
        const QString id = addRow({{"status", "analyzing"}});
        store->upsertJob(Job::fromJson(rowOf(id)));
        backend->addFault(Fault("POST", "/functions/v1/job-analyze", Fault::Kind::Respond, reply));
        awaitTask(store->requestAnalysis(uuid(id)));
        EXPECT_TRUE(store->errorMessage()->startsWith(text))
            << store->errorMessageText().toStdString();
        EXPECT_EQ(listed(id)->status, JobStatus::Failed);
        EXPECT_EQ(rowOf(id)["status"], "failed");
        EXPECT_FALSE(polling(id));
        // The recorded event carries the same text the user sees.
        EXPECT_EQ(analytics->events("job_analysis_failed").back().properties->value("error"),
                  store->errorMessageText());
    }
    awaitTask(client->auth().signOut());
    const QString id = addRow();
    // This row was never put into the store's list; the sign-in check answers before that could
    // matter.
    awaitTask(store->requestAnalysis(uuid(id)));
    EXPECT_EQ(store->errorMessage(), "You must be signed in to analyze jobs.");
}

TEST_F(JobsStoreTest, WorkFinishingAfterResetIsDropped) {
    const QString id = addRow({{"status", "analyzing"}});
    awaitTask(store->fetchJobs());
    // The error reply is delayed by 200 milliseconds and the reset comes after about 50, so the
    // reply arrives at a store that has already been cleared. Handled as usual, it would set an
    // error message and mark the row failed.
    backend->addFault(Fault("POST", "/functions/v1/job-analyze", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"error", "boom"}}), 200));
    auto request = store->requestAnalysis(uuid(id));
    spin(50);
    store->reset();
    awaitTask(std::move(request));
    EXPECT_TRUE(store->jobs().isEmpty());
    EXPECT_FALSE(store->errorMessage());
    EXPECT_EQ(rowOf(id)["status"], "analyzing") << "nothing written for the earlier sign-in";
    EXPECT_TRUE(store->polledJobIds().isEmpty());
}

TEST(JobsGuess, TitleAndCompanyFromThePastedText) {
    struct Case {
        QString text;
        QString title;
        QString company;
    };
    // Longer than the title limit of 80 and without a blank, so the cut cannot fall on the end of
    // a word.
    const QString longLine = QString(100, u'x');
    // The title is the first line with text. The company comes from a label such as "Company:" or
    // "Employer:", or from capitalised words after "at", of which five are kept; "at scale" has
    // none. A label on the thirteenth line is too late to count. The line separator U+2028 ends a
    // line just as a line break does.
    const std::vector<Case> cases{
        {"Staff Engineer at Globex Industries", "Staff Engineer at Globex Industries",
         "Globex Industries"},
        {"We grow fast at scale", "We grow fast at scale", "Unknown company"},
        {"Role\nJoin Big Co Labs Inc Global Ventures", "Role", "Unknown company"},
        {"Role\nWork at Big Co Labs Inc Global Ventures", "Role", "Big Co Labs Inc Global"},
        {"Role\nEMPLOYER: initech, inc;", "Role", "initech, inc"},
        {"Title\r\nCompany: Acme", "Title", "Acme"},
        {"Title\u2028Company: Acme", "Title", "Acme"},
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\nCompany: Late", "1", "Unknown company"},
        {longLine, QString(80, u'x'), "Unknown company"},
        // A long first line keeps its first 80 characters, wherever they end.
        {"Senior Product Manager, Payments. You will own the roadmap for checkout, billing and "
         "refunds",
         "Senior Product Manager, Payments. You will own the roadmap for checkout, billing",
         "Unknown company"},
        {QString(80, u'y'), QString(80, u'y'), "Unknown company"},
        {"\n \n", "Untitled role", "Unknown company"},
    };
    for (const Case& c : cases) {
        const auto guess = JobsStore::guessTitleAndCompany(c.text);
        EXPECT_EQ(guess.title, c.title) << c.text.toStdString();
        EXPECT_EQ(guess.company, c.company) << c.text.toStdString();
    }
    // A cut never splits a character of two code points: 80 of them.
    QString accented;
    // Each character is two code units, so the 80 that are kept take 160.
    for (int i = 0; i < 100; ++i)
        accented += QStringLiteral("e\u0301");
    EXPECT_EQ(JobsStore::guessTitleAndCompany(accented).title, accented.left(160));
    // A megabyte of text is read without trouble.
    const QString big = "Engineer\nCompany: Big\n" + QString(1 << 20, u'a');
    // The last line has 1,048,576 letters. The company on the second line must still be found.
    EXPECT_EQ(JobsStore::guessTitleAndCompany(big).company, "Big");
}

}  // namespace
}  // namespace tessarine::testing
