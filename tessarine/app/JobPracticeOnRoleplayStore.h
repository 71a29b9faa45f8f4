#pragma once

#include <QPointer>

#include "jobs/JobPractice.h"

namespace tessarine {

class RoleplayStore;
struct RoleplayScenario;

// The practice store's scenarios and job-question generation as the jobs screens use them.
class JobPracticeOnRoleplayStore : public JobPractice {
    Q_OBJECT

public:
    explicit JobPracticeOnRoleplayStore(RoleplayStore& store, QObject* parent = nullptr);

    QList<JobPracticeScenario> scenarios() const override;
    QCoro::Task<std::optional<QUuid>> generateJobScenario(
        QUuid jobId, std::optional<JobQuestion> question) override;

    static JobPracticeScenario row(const RoleplayScenario& scenario);

private:
    QPointer<RoleplayStore> store_;
};

}  // namespace tessarine
