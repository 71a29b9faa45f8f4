#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroQmlTask>
#include <QCoroTask>
#include <chrono>
#include <functional>
#include <optional>

#include "foundation/Cancellation.h"
#include "jobs/Job.h"
#include "jobs/JobService.h"

namespace tessarine {

class BackendClient;

// Waits and limits of the analysis polling; tests run them on a clock of their own.
struct JobsStoreTiming {
    double pollInterval = 3;
    double pollLimit = 480;
    double stallThreshold = 420;
    double waitStep = 0.5;
};

// The write bodies of "jobs": column names as keys, every member always present.
namespace JobPayloads {
QJsonObject insert(const QUuid& userId, const QString& title, const QString& company,
                   const QString& jdText);
QJsonObject brief(const QString& briefMarkdown, qint64 version, const QDateTime& savedAt);
QJsonObject notes(const QString& notes);
QJsonObject status(JobStatus status);
}  // namespace JobPayloads

// The one store of the jobs the user prepares for: the rows of the backend table "jobs" (or the
// two demo jobs while it has none), newest first, with the analysis of each job requested from
// the backend and its row polled until the analysis ends. It is the only writer of the table.
// Lives on the main thread; failures end in `errorMessage`, the crash reporter and analytics, and
// never escape an operation.
//
// Every operation belongs to the sign-in it started under: after `reset` (sign-out) whatever it
// brings back is dropped and nothing more is written for it.
class JobsStore : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created once by the main window")
    Q_PROPERTY(int count READ count NOTIFY jobsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isShowingDemoData READ isShowingDemoData NOTIFY isShowingDemoDataChanged)

public:
    inline static const QString table = QStringLiteral("jobs");

    struct Options {
        JobsStoreTiming timing;
        // The current time (UTC); none: the system clock.
        std::function<QDateTime()> clock;
        // Sleeps `seconds` and resolves false when cancelled first; none: the event loop's timer.
        std::function<QCoro::Task<bool>(double seconds, CancellationToken token)> sleep;
    };

    explicit JobsStore(BackendClient& client, Options options = {}, QObject* parent = nullptr);
    ~JobsStore() override;

    // Published state.
    const QList<Job>& jobs() const { return jobs_; }
    int count() const { return int(jobs_.size()); }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    bool isShowingDemoData() const { return isShowingDemoData_; }
    // Job ids with a running polling task.
    QList<QUuid> polledJobIds() const { return pollingTasks_.keys(); }

    static bool isDemoJob(const QUuid& id);

    QCoro::Task<> fetchJobs();
    std::optional<Job> findJob(const QUuid& id) const;
    // The new job, or none for a blank description or a failed save.
    QCoro::Task<std::optional<Job>> createJob(QString description);
    // False only when a request failed and the stored brief was put back; a conflict that
    // leaves the backend's brief in the list counts as done.
    QCoro::Task<bool> saveBrief(QUuid jobId, QString brief);
    QCoro::Task<> saveNotes(QUuid jobId, QString notes);
    QCoro::Task<> archiveJob(QUuid jobId);
    Q_INVOKABLE void reset();
    void upsertJob(const Job& job);

    struct Guess {
        QString title;
        QString company;
    };
    static Guess guessTitleAndCompany(const QString& description);

    // Analysis (requesting, polling, the stall test, waiting for a ready job).
    QCoro::Task<> requestAnalysis(QUuid jobId);
    void startPolling(const QUuid& jobId);
    void syncPolling();
    bool isStalled(const Job& job) const;
    QCoro::Task<> markFailed(QUuid jobId);
    // The ready job, or none when it failed, was archived, is not ready within `timeLimit`
    // seconds, or the store was reset meanwhile. Reads only the list.
    QCoro::Task<std::optional<Job>> waitForAnalysis(QUuid jobId, double timeLimit = 480);

    // The JSON the meeting store's insights start takes as "jobContext", for a ready job.
    std::optional<QJsonObject> insightsContext(const std::optional<QUuid>& jobId) const;

    // For views: `store.createJobFromView(text).then(id => ...)` with the new job's id, or "".
    Q_INVOKABLE QCoro::QmlTask createJobFromView(const QString& description);
    // Creates the job and, when one comes back, opens its page through `selection`, even when the
    // sheet that asked was closed meanwhile. Resolves with the new job's id, or "".
    Q_INVOKABLE QCoro::QmlTask createJobAndOpen(const QString& description, QObject* selection);
    Q_INVOKABLE void fetchJobsFromView();
    Q_INVOKABLE void requestAnalysisFromView(const QString& jobId);
    Q_INVOKABLE QCoro::QmlTask saveBriefFromView(const QString& jobId, const QString& brief);
    Q_INVOKABLE void saveNotesFromView(const QString& jobId, const QString& notes);
    Q_INVOKABLE void archiveJobFromView(const QString& jobId);

signals:
    void jobsChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void isShowingDemoDataChanged();

private:
    struct PollingTask {
        quint64 serial;
        CancellationSource cancel;
    };

    QDateTime now() const;
    QCoro::Task<bool> sleepFor(double seconds, CancellationToken token) const;
    bool isCurrent(quint64 generation) const { return generation == generation_; }
    void setJobs(QList<Job> jobs);
    bool modifyJob(const QUuid& id, const std::function<void(Job&)>& change);
    void setLoading(bool value);
    void setErrorMessage(const std::optional<QString>& text);
    void setShowingDemoData(bool value);
    void reportFailure(const std::exception_ptr& error);
    void launchPolling(const QUuid& jobId);
    void endPolling(const QUuid& jobId, quint64 serial);
    QCoro::Task<> pollAnalysis(QUuid jobId, quint64 serial, CancellationToken token);
    QCoro::Task<> persistFailedStatus(QUuid jobId);
    // The job's row changed and read back into the list; a failure is reported and shown, and
    // an answer that comes after a reset or another sign-in writes nothing.
    // False when the write failed (then reported) while this sign-in still holds.
    QCoro::Task<bool> writeJobRow(QUuid jobId, QJsonObject changes, quint64 generation);
    QCoro::Task<std::optional<Job>> readJob(QUuid jobId);
    QCoro::Task<QList<Job>> updateBrief(QUuid jobId, QString brief, qint64 expected, qint64 next);

    BackendClient& client_;
    Options options_;
    JobService service_;
    QList<Job> jobs_;
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    bool isShowingDemoData_ = false;
    QHash<QUuid, PollingTask> pollingTasks_;
    quint64 nextPollSerial_ = 0;
    quint64 generation_ = 0;
    CancellationSource generationSource_;
};

}  // namespace tessarine
