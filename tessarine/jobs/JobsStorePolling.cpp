// The analysis side of the jobs store: requesting a job's analysis, one polling task per job,
// the stall test and the wait for a ready job.

#include <QPointer>
#include <QTimer>

#include "backend/BackendClient.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "jobs/JobsStore.h"
#include "platform/Analytics.h"

namespace tessarine {

namespace {

const Logger jobsStoreLog{u"JobsStore"};

// The result keeps fractions of a second, so 1500 ms gives 1.5, and it is negative when `to` lies
// before `from`.
double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return from.msecsTo(to) / 1000.0;
}

}  // namespace

// The list shows the job as analysing before the request is sent. Success hands over to the
// polling task, while a failure turns the job to failed in the list first and then on the backend.
QCoro::Task<> JobsStore::requestAnalysis(QUuid jobId) {
    if (isDemoJob(jobId))
        co_return;
    QPointer<JobsStore> self(this);
    // Copied before the first suspension, because a reset during the request changes the member
    // and the comparison afterwards must see the old value.
    const quint64 generation = generation_;
    setErrorMessage(std::nullopt);
    modifyJob(jobId, [](Job& j) { j.status = JobStatus::Analyzing; });
    std::exception_ptr failure;
    try {
        co_await service_.analyze(jobId);
    } catch (...) {
        // C++ does not allow `co_await` inside a handler, so the exception is carried out of it
        // and dealt with below, where the failed status can be awaited.
        failure = std::current_exception();
    }
    // The answer of an earlier sign-in is not this user's: nothing is written for it.
    if (!self || !isCurrent(generation))
        co_return;
    if (!failure) {
        Analytics::capture(QStringLiteral("job_analysis_requested"));
        startPolling(jobId);
        co_return;
    }
    reportFailure(failure);
    const QString text = describe(failure);
    setErrorMessage(text);
    modifyJob(jobId, [](Job& j) { j.status = JobStatus::Failed; });
    co_await persistFailedStatus(jobId);
    if (!self)
        co_return;
    Analytics::capture(QStringLiteral("job_analysis_failed"), QVariantMap{{"error", text}});
}

void JobsStore::startPolling(const QUuid& jobId) {
    if (isDemoJob(jobId) || pollingTasks_.contains(jobId))
        return;
    launchPolling(jobId);
}

void JobsStore::syncPolling() {
    QSet<QUuid> active;
    for (const Job& job : jobs_)
        if (job.status == JobStatus::Analyzing && !isDemoJob(job.id))
            active.insert(job.id);
    // `keys()` returns a separate list, so entries can be removed from the hash inside the loop.
    for (const QUuid& id : pollingTasks_.keys()) {
        if (active.contains(id))
            continue;
        pollingTasks_.value(id).cancel.cancel();
        pollingTasks_.remove(id);
    }
    for (const QUuid& id : active)
        if (!pollingTasks_.contains(id))
            launchPolling(id);
}

// The hash entry is made at once, before the coroutine runs, so a second `startPolling` in the
// same turn finds it and starts nothing.
void JobsStore::launchPolling(const QUuid& jobId) {
    const PollingTask task{++nextPollSerial_, CancellationSource(generationSource_.token())};
    pollingTasks_.insert(jobId, task);
    // The task starts on a later turn of the main loop and only while the store exists.
    QPointer<JobsStore> self(this);
    // The task gets its own serial and token, since its hash entry may be gone or replaced by the
    // time the timer fires.
    const quint64 serial = task.serial;
    const CancellationToken token = task.cancel.token();
    QTimer::singleShot(0, this, [self, jobId, serial, token] {
        if (self)
            self->pollAnalysis(jobId, serial, token);
    });
}

void JobsStore::endPolling(const QUuid& jobId, quint64 serial) {
    // A task ending late leaves a newer task of the same job in place.
    const auto it = pollingTasks_.find(jobId);
    // If task 4 was dropped by `syncPolling` and task 5 launched for the same job, the late end of
    // task 4 compares 5 with 4 and erases nothing.
    if (it != pollingTasks_.end() && it->serial == serial)
        pollingTasks_.erase(it);
}

QCoro::Task<> JobsStore::pollAnalysis(QUuid jobId, quint64 serial, CancellationToken token) {
    QPointer<JobsStore> self(this);
    const quint64 generation = generation_;
    const QString idText = json::uuidString(jobId);
    const QDateTime start = now();
    while (true) {
        // Tested before each wait, so a task can overrun the limit by one wait and one request.
        // With the defaults and instant answers, 160 reads fit before the check at 480 s ends it.
        if (secondsBetween(start, now()) >= options_.timing.pollLimit) {
            jobsStoreLog(QStringLiteral("Job analysis poll timed out for ") + idText);
            co_await markFailed(jobId);
            if (self)
                endPolling(jobId, serial);
            co_return;
        }
        co_await sleepFor(options_.timing.pollInterval, token);
        // The store may have been destroyed during the wait, so this test must come before any use
        // of a member.
        if (!self)
            co_return;
        if (token.isCancelled()) {
            endPolling(jobId, serial);
            co_return;
        }
        std::optional<Job> row;
        try {
            row = Job::fromJson(co_await client_.from(table)
                                    .select(QStringLiteral("*"))
                                    .eq(QStringLiteral("id"), jobId)
                                    .single()
                                    .execute());
        } catch (...) {
            // A failed request or an unreadable row leaves `row` empty. The loop then tries again
            // after the next interval, until the poll limit ends it.
            if (self)
                jobsStoreLog(QStringLiteral("Job poll fetch failed: ") +
                             describe(std::current_exception()));
        }
        if (!self || !isCurrent(generation))
            co_return;
        if (!row)
            continue;
        upsertJob(*row);
        switch (row->status) {
            case JobStatus::Ready:
                Analytics::capture(QStringLiteral("job_analysis_completed"));
                endPolling(jobId, serial);
                co_return;
            case JobStatus::Failed:
                Analytics::capture(QStringLiteral("job_analysis_failed"));
                endPolling(jobId, serial);
                co_return;
            case JobStatus::Archived:
                endPolling(jobId, serial);
                co_return;
            case JobStatus::Analyzing:
                break;
        }
        // Staleness counts from the row's own update time, not from the start of this task: a row
        // last updated 430 s ago is given up on the first read, about 3 s into polling.
        if (isStalled(*row)) {
            jobsStoreLog(QStringLiteral("Job analysis stalled for ") + idText);
            co_await markFailed(jobId);
            if (self)
                endPolling(jobId, serial);
            co_return;
        }
    }
}

// The comparison is strict: at exactly 420 s the job is not yet stalled.
bool JobsStore::isStalled(const Job& job) const {
    return job.status == JobStatus::Analyzing && !isDemoJob(job.id) &&
           secondsBetween(job.updatedAt, now()) > options_.timing.stallThreshold;
}

QCoro::Task<> JobsStore::markFailed(QUuid jobId) {
    // A job that has left the list or already reached another status is left alone, so a late
    // timeout cannot overwrite a finished analysis in the list.
    const auto job = findJob(jobId);
    if (!job || job->status != JobStatus::Analyzing)
        co_return;
    QPointer<JobsStore> self(this);
    modifyJob(jobId, [](Job& j) { j.status = JobStatus::Failed; });
    co_await persistFailedStatus(jobId);
    if (!self)
        co_return;
    Analytics::capture(QStringLiteral("job_analysis_failed"),
                       QVariantMap{{"error", QStringLiteral("stalled")}});
}

// Errors end in the log and are not passed on, so callers continue after the await whether or not
// the write succeeded.
QCoro::Task<> JobsStore::persistFailedStatus(QUuid jobId) {
    QPointer<JobsStore> self(this);
    try {
        // Only a row still analysing on the backend is changed.
        co_await client_.from(table)
            .update(JobPayloads::status(JobStatus::Failed))
            .eq(QStringLiteral("id"), jobId)
            .eq(QStringLiteral("status"), toString(JobStatus::Analyzing))
            .execute();
    } catch (...) {
        if (self)
            jobsStoreLog(QStringLiteral("Could not mark job ") + json::uuidString(jobId) +
                         QStringLiteral(" failed: ") + describe(std::current_exception()));
    }
}

QCoro::Task<std::optional<Job>> JobsStore::waitForAnalysis(QUuid jobId, double timeLimit) {
    QPointer<JobsStore> self(this);
    const quint64 generation = generation_;
    const CancellationToken token = generationSource_.token();
    const QDateTime start = now();
    while (true) {
        // Checked before the job is looked at, so a limit of 0 gives none even for a ready job.
        if (timeLimit <= secondsBetween(start, now()))
            co_return std::nullopt;
        // A job that is missing from the list does not end the wait; it may still appear before
        // the limit.
        if (const auto job = findJob(jobId)) {
            if (job->status == JobStatus::Ready)
                co_return job;
            if (job->status == JobStatus::Failed || job->status == JobStatus::Archived)
                co_return std::nullopt;
        }
        co_await sleepFor(options_.timing.waitStep, token);
        if (!self || !isCurrent(generation) || token.isCancelled())
            co_return std::nullopt;
    }
}

}  // namespace tessarine
