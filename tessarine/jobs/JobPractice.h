#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "jobs/Job.h"

namespace tessarine {

// A practice scenario as the jobs screens show it: the job it was made for, whether it is still
// open (suggested or active), and what its row reads.
struct JobPracticeScenario {
    QUuid id;
    std::optional<QUuid> jobId;  // none: made from a meeting
    bool open = false;
    QString title;
    QString description;
    QString icon;
    qint64 sessionCount = 0;
    QDateTime createdAt;
    bool operator==(const JobPracticeScenario&) const = default;
};

// The practice material the jobs screens count, list and start: the scenarios the practice
// store holds and a new scenario for one interview question. The jobs folder holds no practice
// store; the application hands one of these over it.
class JobPractice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("handed in by the application")

public:
    using QObject::QObject;

    virtual QList<JobPracticeScenario> scenarios() const = 0;
    // A scenario for the job, on the question when there is one; the new scenario's id, or none
    // when it could not be made (the practice store reports why).
    virtual QCoro::Task<std::optional<QUuid>> generateJobScenario(
        QUuid jobId, std::optional<JobQuestion> question) = 0;

signals:
    void scenariosChanged();
};

}  // namespace tessarine
