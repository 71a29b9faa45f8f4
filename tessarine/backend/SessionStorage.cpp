#include "backend/SessionStorage.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

#include "foundation/AsyncTimeout.h"
#include "foundation/Log.h"

namespace tessarine {

namespace {

const Logger log{u"SessionStorage"};

// A keychain that does not answer (a Secret Service that never replies) must not hold up
// sign-in for ever.
constexpr double keychainLimitSeconds = 15;

// Runs one job to its end; false (with a log line, never the secret) when it failed.
template <typename JobT>
QCoro::Task<bool> run(JobT* job, QStringView what) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    std::unique_ptr<JobT, void (*)(JobT*)> owner(job, [](JobT* j) { j->deleteLater(); });
    try {
        co_await AsyncTimeout::run(keychainLimitSeconds, QStringLiteral("Keyring access"),
                                   [job]() -> QCoro::Task<> {
                                       job->start();
                                       co_await qCoro(job, &QKeychain::Job::finished);
                                   });
    } catch (const std::exception& error) {
        log(what.toString() + QStringLiteral(" failed: ") + QString::fromUtf8(error.what()));
        owner.release();  // the job may still finish later; it then deletes itself
        job->setAutoDelete(true);
        co_return false;
    }
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        log(what.toString() + QStringLiteral(" failed: ") + job->errorString());
        co_return false;
    }
    co_return true;
}

}  // namespace

SessionStorage::SessionStorage(QString service, QString key)
    : service_(std::move(service)), key_(std::move(key)) {}

QCoro::Task<std::optional<QString>> SessionStorage::load() const {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key_);
    QPointer<QKeychain::ReadPasswordJob> guard(job);
    if (!co_await run(job, u"Reading the stored session"))
        co_return std::nullopt;
    if (!guard || guard->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    co_return guard->textData();
}

QCoro::Task<bool> SessionStorage::save(QString value) const {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key_);
    job->setTextData(value);
    co_return co_await run(job, u"Storing the session");
}

QCoro::Task<bool> SessionStorage::remove() const {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key_);
    co_return co_await run(job, u"Removing the stored session");
}

}  // namespace tessarine
