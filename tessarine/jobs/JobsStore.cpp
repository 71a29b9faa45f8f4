/*
 * Holds the job list in memory and keeps it in step with the backend's table. Edits of a brief,
 * notes or status are applied to the list first and written afterwards, and a failed write puts
 * the earlier values back. Operations note generation_ at their start and check it after waiting,
 * together with a guarded pointer to the store; reset raises it, so answers that belong to an
 * earlier sign-in are dropped. Changes reach the views through signals, and the methods ending in
 * FromView take ids as text from QML.
 */
#include "jobs/JobsStore.h"

#include <QJsonArray>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <QCoroQml>
#include <algorithm>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "foundation/Assign.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "jobs/DemoJobs.h"
#include "jobs/IcuRegex.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "shared/SidebarSelection.h"
#include "shared/StoreSession.h"

namespace tessarine {

namespace {

// An empty array is a valid answer: for fetchJobs it means the account has no jobs, for
// updateBrief that no row matched.
QList<Job> decodeJobs(const QJsonValue& answer) {
    if (!answer.isArray())
        throw BackendError::decoding(QStringLiteral("The jobs list could not be read."));
    QList<Job> jobs;
    // One row that cannot be read fails the whole list.
    for (const QJsonValue& row : answer.toArray())
        jobs.append(Job::fromJson(row));
    return jobs;
}

// Stable, so jobs created at the same moment keep their places.
void sortNewestFirst(QList<Job>& jobs) {
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const Job& a, const Job& b) { return a.createdAt > b.createdAt; });
}

std::optional<QUuid> uuidFromView(const QString& text) {
    return json::parseUuid(text);
}

}  // namespace

namespace JobPayloads {

// The row starts as analysing, with empty brief, notes and analysis, so the job shows as under way
// before its analysis is requested. No id or creation time is sent; createJob takes them from the
// row that comes back.
QJsonObject insert(const QUuid& userId, const QString& title, const QString& company,
                   const QString& jdText) {
    return QJsonObject{{"user_id", json::uuidString(userId)},
                       {"title", title},
                       {"company", company},
                       {"jd_text", jdText},
                       {"status", toString(JobStatus::Analyzing)},
                       {"brief_markdown", QString()},
                       {"notes", QString()},
                       {"analysis", JobAnalysis{}.toJson()}};
}

// The version here is the new one; the version the row must still have goes into the filter in
// updateBrief.
QJsonObject brief(const QString& briefMarkdown, qint64 version, const QDateTime& savedAt) {
    return QJsonObject{{"brief_markdown", briefMarkdown},
                       {"version", version},
                       {"updated_at", json::formatIso8601(savedAt)}};
}

// Carries the notes alone, so saving them does not send along a brief or version held here that
// may be out of date.
QJsonObject notes(const QString& notes) {
    return QJsonObject{{"notes", notes}};
}

QJsonObject status(JobStatus status) {
    return QJsonObject{{"status", toString(status)}};
}

}  // namespace JobPayloads

// The registration sits in a function's static variable, so it runs once however many stores are
// made.
JobsStore::JobsStore(BackendClient& client, Options options, QObject* parent)
    : QObject(parent), client_(client), options_(std::move(options)), service_(client) {
    // The views receive the store's tasks as QML values.
    static const bool registered = (QCoro::Qml::registerTypes(), true);
    (void)registered;
}

// Cancels the waits still running for this store; operations that resume later find their guarded
// pointer empty.
JobsStore::~JobsStore() {
    for (const PollingTask& task : pollingTasks_)
        task.cancel.cancel();
    generationSource_.cancel();
}

// The save and archive methods ask this before they write, so edits of a demo job stay in memory.
bool JobsStore::isDemoJob(const QUuid& id) {
    return DemoJobs::ids().contains(id);
}

QDateTime JobsStore::now() const {
    return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
}

QCoro::Task<bool> JobsStore::sleepFor(double seconds, CancellationToken token) const {
    if (options_.sleep)
        return options_.sleep(seconds, std::move(token));
    // Converted to nanoseconds so that fractions survive: 1.5 seconds become 1,500,000,000.
    return cancellableSleep(std::chrono::nanoseconds(qint64(seconds * 1e9)), std::move(token));
}

void JobsStore::setJobs(QList<Job> jobs) {
    jobs_ = std::move(jobs);
    emit jobsChanged();
}

// The change works on the list's own element and is announced once it is done. It must not add or
// remove jobs, since it holds a reference into the list. An unknown id changes nothing and sends
// no signal.
bool JobsStore::modifyJob(const QUuid& id, const std::function<void(Job&)>& change) {
    const auto it =
        std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.id == id; });
    if (it == jobs_.end())
        return false;
    change(*it);
    emit jobsChanged();
    return true;
}

void JobsStore::setLoading(bool value) {
    assignAndNotify(this, isLoading_, value, &JobsStore::isLoadingChanged);
}

void JobsStore::setErrorMessage(const std::optional<QString>& text) {
    assignAndNotify(this, errorMessage_, text, &JobsStore::errorMessageChanged);
}

void JobsStore::setShowingDemoData(bool value) {
    assignAndNotify(this, isShowingDemoData_, value, &JobsStore::isShowingDemoDataChanged);
}

void JobsStore::reportFailure(const std::exception_ptr& error) {
    CrashReporter::captureError(error, QStringLiteral("jobs_store"));
}

// Returns a copy, so the caller can keep it across a wait during which the list is replaced.
std::optional<Job> JobsStore::findJob(const QUuid& id) const {
    const auto it =
        std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.id == id; });
    if (it == jobs_.end())
        return std::nullopt;
    return *it;
}

// Works on a copy and publishes it once, so the views see a single change with the list already in
// order. A row not yet listed is put in front and the sort moves it to its place.
void JobsStore::upsertJob(const Job& job) {
    QList<Job> jobs = jobs_;
    const auto it =
        std::find_if(jobs.begin(), jobs.end(), [&](const Job& j) { return j.id == job.id; });
    if (it != jobs.end())
        *it = job;
    else
        jobs.prepend(job);
    sortNewestFirst(jobs);
    setJobs(std::move(jobs));
}

void JobsStore::reset() {
    // Raised before anything is cancelled, so an operation woken by the cancelling already finds
    // itself out of date.
    ++generation_;
    generationSource_.cancel();
    // The next generation needs a source of its own, as the old one is already cancelled.
    generationSource_ = CancellationSource();
    for (const PollingTask& task : pollingTasks_)
        task.cancel.cancel();
    pollingTasks_.clear();
    setJobs({});
    setLoading(false);
    setErrorMessage(std::nullopt);
    setShowingDemoData(false);
}

QCoro::Task<> JobsStore::fetchJobs() {
    QPointer<JobsStore> self(this);
    const quint64 generation = generation_;
    setLoading(true);
    setErrorMessage(std::nullopt);
    QList<Job> rows;
    std::exception_ptr failure;
    try {
        const QJsonValue answer = co_await client_.from(table)
                                      .select(QStringLiteral("*"))
                                      .order(QStringLiteral("created_at"), false)
                                      .execute();
        rows = decodeJobs(answer);
    } catch (...) {
        // Kept for later instead of handled here, so that success and failure both pass the same
        // check before anything is published.
        failure = std::current_exception();
    }
    // A load of an earlier sign-in publishes nothing; its reset ended the loading state.
    if (!self || !isCurrent(generation))
        co_return;
    if (failure) {
        reportFailure(failure);
        setErrorMessage(describe(failure));
        // Jobs from an earlier load stay listed after a failure, and the demo mark stays with them
        // if they are demo jobs.
        if (jobs_.isEmpty())
            setShowingDemoData(false);
        setLoading(false);
        co_return;
    }
    if (!rows.isEmpty()) {
        sortNewestFirst(rows);
        setJobs(std::move(rows));
        setShowingDemoData(false);
    } else {
        // An account without rows is shown the demo jobs; createJob takes them out again with the
        // first real one.
        setJobs(DemoJobs::jobs());
        setShowingDemoData(true);
    }
    // The stall sweep, one job at a time, each judged on the time of its own turn.
    const QList<Job> loaded = jobs_;
    // Walks a copy, because markFailed waits and the list may be replaced in the meantime.
    for (const Job& job : loaded) {
        // Looked up afresh for the same reason: the job may have changed or gone while an earlier
        // one was being marked.
        const auto current = findJob(job.id);
        if (!current || !isStalled(*current))
            continue;
        co_await markFailed(job.id);
        if (!self || !isCurrent(generation))
            co_return;
    }
    // Follows the sweep, so it starts from the statuses the sweep left. The loading state also
    // lasts until the sweep is over.
    syncPolling();
    setLoading(false);
}

// Takes the first non-empty line as the title and searches the first lines for a company. "Senior
// Engineer" followed by "Company: Example Works." gives the title "Senior Engineer" and the
// company "Example Works", since the pattern stops at the full stop.
JobsStore::Guess JobsStore::guessTitleAndCompany(const QString& description) {
    // Every line break splits, CRLF included (a lone line feed is not the only separator a
    // pasted text has).
    QStringList candidates;
    for (const QString& piece : description.split(
             QRegularExpression(
                 QStringLiteral("\\r\\n|[\\n\\r\\x0B\\x0C\\x{85}\\x{2028}\\x{2029}]")),
             Qt::SkipEmptyParts)) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            candidates.append(trimmed);
    }
    Guess guess;
    // A long first line keeps its first 80 characters.
    guess.title = candidates.isEmpty() ? QStringLiteral("Untitled role")
                                       : firstGraphemes(candidates.first(), 80);
    // The labelled forms ignore letter case. The "at" form must not, because capitals are how it
    // finds the end of the name: "Engineer at Blue Harbor in town" gives "Blue Harbor". It takes
    // five words at most.
    static const std::pair<const char*, bool> patterns[] = {
        {"^company\\s*:\\s*([^\\n.]+)", true},
        {"^employer\\s*:\\s*([^\\n.]+)", true},
        {"\\bat\\s+([A-Z][A-Za-z0-9&\\-]*(?:\\s+[A-Z][A-Za-z0-9&\\-]*){0,4})\\b", false},
    };
    // Looks at no more than 12 non-empty lines. The lines are the outer loop, so an "at" match in
    // the first line wins over a "Company:" label in the second.
    for (qsizetype i = 0; i < candidates.size() && i < 12; ++i) {
        for (const auto& [pattern, caseInsensitive] : patterns) {
            const auto group =
                IcuRegex::firstGroup(QString::fromLatin1(pattern), candidates[i], caseInsensitive);
            if (!group)
                continue;
            qsizetype begin = 0;
            qsizetype end = group->size();
            // Strips the punctuation around a name as well as the spaces.
            auto trimmable = [](QChar c) {
                return c.isSpace() || c == u'.' || c == u',' || c == u';' || c == u':';
            };
            while (begin < end && trimmable(group->at(begin)))
                ++begin;
            while (end > begin && trimmable(group->at(end - 1)))
                --end;
            // A match of nothing but punctuation does not count, and the search goes on with the
            // next pattern.
            if (end > begin) {
                guess.company = group->mid(begin, end - begin);
                return guess;
            }
        }
    }
    guess.company = QStringLiteral("Unknown company");
    return guess;
}

// Makes a job from a pasted description and returns it, or none when the text is blank, there is
// no session, the insert fails or the store was reset meanwhile. A blank text sets no error
// message.
QCoro::Task<std::optional<Job>> JobsStore::createJob(QString description) {
    QPointer<JobsStore> self(this);
    const quint64 generation = generation_;
    setErrorMessage(std::nullopt);
    const QString trimmed = description.trimmed();
    if (trimmed.isEmpty())
        co_return std::nullopt;
    const std::optional<AuthSession> session =
        co_await sessionForChange(self, &client_, &JobsStore::setErrorMessage);
    if (!session || !isCurrent(generation))
        co_return std::nullopt;
    const Guess guess = guessTitleAndCompany(trimmed);
    std::optional<Job> created;
    std::exception_ptr failure;
    try {
        const QJsonValue row =
            co_await client_.from(table)
                .insert(JobPayloads::insert(session->user.id, guess.title, guess.company, trimmed))
                .select(QStringLiteral("*"))
                .single()
                .execute();
        // Read from the stored row, so the id, version and times are the backend's own.
        created = Job::fromJson(row);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrent(generation))
        co_return std::nullopt;
    if (failure) {
        reportFailure(failure);
        const QString text = describe(failure);
        setErrorMessage(text);
        Analytics::capture(QStringLiteral("job_create_failed"), QVariantMap{{"error", text}});
        co_return std::nullopt;
    }
    setShowingDemoData(false);
    QList<Job> jobs;
    // The demo jobs leave in the same change that brings in the new one, so the views never show
    // both together.
    for (const Job& job : jobs_)
        if (!isDemoJob(job.id))
            jobs.append(job);
    jobs.prepend(*created);
    setJobs(std::move(jobs));
    Analytics::capture(QStringLiteral("job_created"));
    // The analysis starts once this operation has returned its job.
    const QUuid id = created->id;
    // The store is the timer's context, so destroying it drops the call; the generation check
    // drops it after a reset.
    QTimer::singleShot(0, this, [self, id, generation] {
        if (self && self->isCurrent(generation))
            self->requestAnalysis(id);
    });
    co_return created;
}

// Writes the brief only while the row still has the expected version. With expected 4 and next 5,
// a row that someone has already moved to 5 matches nothing and the answer is an empty list. The
// query does not ask for a single row, so that a miss comes back as a result and not as an error.
QCoro::Task<QList<Job>> JobsStore::updateBrief(QUuid jobId, QString brief, qint64 expected,
                                               qint64 next) {
    const QJsonValue answer = co_await client_.from(table)
                                  .update(JobPayloads::brief(brief, next, now()))
                                  .eq(QStringLiteral("id"), jobId)
                                  .eq(QStringLiteral("version"), expected)
                                  .select(QStringLiteral("*"))
                                  .execute();
    co_return decodeJobs(answer);
}

// Shows the new brief at once, writes it, and tries a second time if the row's version has moved
// on. False comes from the failure path at the end alone, once the error is set and the earlier
// brief is back.
QCoro::Task<bool> JobsStore::saveBrief(QUuid jobId, QString brief) {
    QPointer<JobsStore> self(this);
    const quint64 generation = generation_;
    setErrorMessage(std::nullopt);
    const QDateTime savedAt = now();
    // These stand for a job that is not in the list. If its row has another version, the first
    // write misses and the second one uses the version read from the row.
    qint64 expected = 0;
    qint64 next = 1;
    // Copied before the edit below, as this is what a failed write restores.
    const std::optional<Job> stored = findJob(jobId);
    if (const auto job = stored) {
        expected = job->version;
        next = expected + 1;
        modifyJob(jobId, [&](Job& j) {
            j.briefMarkdown = brief;
            j.version = next;
            j.updatedAt = savedAt;
        });
    }
    if (isDemoJob(jobId))
        co_return true;
    std::exception_ptr failure;
    try {
        QList<Job> written = co_await updateBrief(jobId, brief, expected, next);
        if (!self || !isCurrent(generation))
            co_return true;
        if (!written.isEmpty()) {
            // The returned row replaces the edited copy, so the list ends up with what the backend
            // stored.
            upsertJob(written.first());
            co_return true;
        }
        // The row changed since it was read: read it again and write against its version once.
        const Job fresh = Job::fromJson(co_await client_.from(table)
                                            .select(QStringLiteral("*"))
                                            .eq(QStringLiteral("id"), jobId)
                                            .single()
                                            .execute());
        if (!self || !isCurrent(generation))
            co_return true;
        // Say the list held version 4 and the row is at 6: the first write looked for 4 and
        // missed, and this one looks for 6 and writes 7.
        written = co_await updateBrief(jobId, brief, fresh.version, fresh.version + 1);
        if (!self || !isCurrent(generation))
            co_return true;
        if (!written.isEmpty()) {
            upsertJob(written.first());
            co_return true;
        }
        // Beaten a second time, the list takes the row as it was read, so the unsaved brief no
        // longer shows as stored.
        upsertJob(fresh);
        setErrorMessage(QStringLiteral("Brief changed while saving. Try again."));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    // After a reset the list belongs to another sign-in, so there is nothing to restore and no
    // error to show.
    if (!failure || !self || !isCurrent(generation))
        co_return true;
    reportFailure(failure);
    setErrorMessage(describe(failure));
    // The stored brief and its version come back: the next Edit and Save start from them.
    if (stored)
        modifyJob(jobId, [&](Job& j) {
            // Puts back just the fields this save touched, so notes or a status changed during the
            // wait are kept.
            j.briefMarkdown = stored->briefMarkdown;
            j.version = stored->version;
            j.updatedAt = stored->updatedAt;
        });
    co_return false;
}

// Unlike saveBrief, this compares no version: the last notes written stay.
QCoro::Task<> JobsStore::saveNotes(QUuid jobId, QString notes) {
    const quint64 generation = generation_;
    setErrorMessage(std::nullopt);
    QPointer<JobsStore> self(this);
    const QDateTime when = now();
    const std::optional<Job> stored = findJob(jobId);
    modifyJob(jobId, [&](Job& j) {
        j.notes = notes;
        j.updatedAt = when;
    });
    if (isDemoJob(jobId))
        co_return;
    // A failed write puts the stored notes back: the list never shows unsaved text as saved
    // (the page keeps its own draft).
    if (!co_await writeJobRow(jobId, JobPayloads::notes(notes), generation) && self && stored)
        modifyJob(jobId, [&](Job& j) {
            j.notes = stored->notes;
            j.updatedAt = stored->updatedAt;
        });
}

QCoro::Task<> JobsStore::archiveJob(QUuid jobId) {
    const quint64 generation = generation_;
    setErrorMessage(std::nullopt);
    QPointer<JobsStore> self(this);
    const std::optional<Job> stored = findJob(jobId);
    // The new status alone takes the job off the jobs list, before the backend has answered.
    modifyJob(jobId, [](Job& j) { j.status = JobStatus::Archived; });
    // Polling stops right away, without waiting for the write to succeed.
    if (const auto task = pollingTasks_.find(jobId); task != pollingTasks_.end()) {
        task->cancel.cancel();
        pollingTasks_.erase(task);
    }
    if (isDemoJob(jobId)) {
        QList<Job> jobs = jobs_;
        // A demo job has no row to mark as archived, so it is removed from the list altogether.
        jobs.removeIf([&](const Job& j) { return j.id == jobId; });
        setJobs(std::move(jobs));
        co_return;
    }
    // A job that could not be archived is still active, and stays listed as such.
    if (!co_await writeJobRow(jobId, JobPayloads::status(JobStatus::Archived), generation) &&
        self && stored)
        modifyJob(jobId, [&](Job& j) { j.status = stored->status; });
}

// Shared by the notes and status writes. False asks the caller to undo its edit, so an answer that
// arrives after a reset counts as true: the caller must not put old values into the new list.
QCoro::Task<bool> JobsStore::writeJobRow(QUuid jobId, QJsonObject changes, quint64 generation) {
    QPointer<JobsStore> self(this);
    std::optional<Job> row;
    std::exception_ptr failure;
    try {
        // Asks for exactly one row, so an id that matches none ends as a failure and not as a
        // silent success.
        row = Job::fromJson(co_await client_.from(table)
                                .update(changes)
                                .eq(QStringLiteral("id"), jobId)
                                .select(QStringLiteral("*"))
                                .single()
                                .execute());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isCurrent(generation))
        co_return true;
    if (failure) {
        reportFailure(failure);
        setErrorMessage(describe(failure));
        co_return false;
    }
    upsertJob(*row);
    co_return true;
}

std::optional<QJsonObject> JobsStore::insightsContext(const std::optional<QUuid>& jobId) const {
    if (!jobId)
        return std::nullopt;
    const auto job = findJob(*jobId);
    // A job still being analysed, failed or archived gives no context.
    if (!job || job->status != JobStatus::Ready)
        return std::nullopt;
    return jobInsightsContext(*job);
}

// The lambda captures nothing and takes its values as parameters, because a coroutine keeps its
// parameters but not the captures of a lambda that is gone after the call. The text is copied for
// the same reason. An empty string means no job was made.
QCoro::QmlTask JobsStore::createJobFromView(const QString& description) {
    return [](QPointer<JobsStore> self, QString text) -> QCoro::Task<QString> {
        if (!self)
            co_return QString();
        const auto job = co_await self->createJob(text);
        co_return job ? json::uuidString(job->id) : QString();
    }(this, description);
}

// The selection is guarded, as its view may close while the job is being created. An object of
// another type becomes null in the cast; the job is then still created and its id returned, but
// nothing is selected.
QCoro::QmlTask JobsStore::createJobAndOpen(const QString& description, QObject* selection) {
    return [](QPointer<JobsStore> self, QString text,
              QPointer<SelectionBinding> binding) -> QCoro::Task<QString> {
        if (!self)
            co_return QString();
        const auto job = co_await self->createJob(text);
        if (!job)
            co_return QString();
        // createJob has already put the job in the list, so the selection points at a job the
        // views can find.
        if (binding)
            binding->assign(SidebarSelection::job(job->id));
        co_return json::uuidString(job->id);
    }(this, description, qobject_cast<SelectionBinding*>(selection));
}

void JobsStore::fetchJobsFromView() {
    // The task is let go on purpose: a QCoro task runs on without its handle, and the views learn
    // the outcome from the store's signals.
    fetchJobs();
}

void JobsStore::requestAnalysisFromView(const QString& jobId) {
    // A text that is no id is ignored without a message; the notes and archive calls below do the
    // same.
    if (const auto id = uuidFromView(jobId))
        requestAnalysis(*id);
}

QCoro::QmlTask JobsStore::saveBriefFromView(const QString& jobId, const QString& brief) {
    // The id is parsed before the coroutine starts, and one that cannot be read gives false, the
    // same answer as a failed save.
    return
        [](QPointer<JobsStore> self, std::optional<QUuid> id, QString brief) -> QCoro::Task<bool> {
            if (!self || !id)
                co_return false;
            co_return co_await self->saveBrief(*id, brief);
        }(this, uuidFromView(jobId), brief);
}

void JobsStore::saveNotesFromView(const QString& jobId, const QString& notes) {
    if (const auto id = uuidFromView(jobId))
        saveNotes(*id, notes);
}

void JobsStore::archiveJobFromView(const QString& jobId) {
    if (const auto id = uuidFromView(jobId))
        archiveJob(*id);
}

}  // namespace tessarine

#include "moc_JobsStore.cpp"
