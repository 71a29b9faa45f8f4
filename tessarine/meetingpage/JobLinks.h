#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "jobs/Job.h"

namespace tessarine {

// The jobs a meeting can be linked to: the list, one job and the context its insights are asked
// with, and the job's analysis that a link asks for.
class JobLinks : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QList<Job> jobs() const = 0;
    virtual std::optional<Job> findJob(const QUuid& id) const = 0;
    virtual QCoro::Task<> fetchJobs() = 0;
    virtual std::optional<QJsonObject> insightsContext(const std::optional<QUuid>& jobId) const = 0;
    virtual QCoro::Task<> requestAnalysis(QUuid jobId) = 0;
    // The job once its analysis ended, within `timeLimit` seconds; none after that.
    virtual QCoro::Task<std::optional<Job>> waitForAnalysis(QUuid jobId, double timeLimit) = 0;

signals:
    void jobsChanged();
};

}  // namespace tessarine
