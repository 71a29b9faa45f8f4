/*
 * Shows the roleplay store's scenarios as job-practice rows, built afresh on each call, and passes
 * the store's change signal on so listeners can read again.
 */
#include "app/JobPracticeOnRoleplayStore.h"

#include "practice/RoleplayStore.h"

namespace tessarine {

JobPracticeOnRoleplayStore::JobPracticeOnRoleplayStore(RoleplayStore& store, QObject* parent)
    : JobPractice(parent), store_(&store) {
    connect(&store, &RoleplayStore::scenariosChanged, this, &JobPractice::scenariosChanged);
}

JobPracticeScenario JobPracticeOnRoleplayStore::row(const RoleplayScenario& s) {
    // Filled by position, so the order must follow the fields of JobPracticeScenario; a scenario
    // without a source context gets no job id.
    return {s.id,
            s.sourceContext ? s.sourceContext->jobId : std::nullopt,
            isOpen(s.status),
            s.title,
            s.description,
            s.icon(),
            s.sessionCount(),
            s.createdAt};
}

QList<JobPracticeScenario> JobPracticeOnRoleplayStore::scenarios() const {
    QList<JobPracticeScenario> out;
    if (!store_)
        return out;
    out.reserve(store_->scenarios().size());
    for (const RoleplayScenario& s : store_->scenarios())
        out.append(row(s));
    return out;
}

QCoro::Task<std::optional<QUuid>> JobPracticeOnRoleplayStore::generateJobScenario(
    QUuid jobId, std::optional<JobQuestion> question) {
    // The store may go while the request runs: held by a guard, not by `this`.
    QPointer<RoleplayStore> store = store_;
    if (!store)
        co_return std::nullopt;
    const std::optional<RoleplayScenario> made =
        co_await store->generateJobScenario(jobId, std::move(question));
    // After the wait only the local result is read, so this step relies on neither the store nor
    // this object still existing.
    co_return made ? std::optional<QUuid>(made->id) : std::nullopt;
}

}  // namespace tessarine

#include "moc_JobPracticeOnRoleplayStore.cpp"
