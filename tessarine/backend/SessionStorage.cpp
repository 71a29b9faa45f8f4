#include "backend/SessionStorage.h"

#include <qt6keychain/keychain.h>

#include <QCoroFuture>
#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QPromise>
#include <QThread>

#include <array>
#include <memory>

#include "foundation/AsyncTimeout.h"
#include "foundation/Cancellation.h"
#include "foundation/Log.h"

namespace tessarine {

namespace {

const Logger sessionStorageLog{u"SessionStorage"};

// One request may take this long; a Secret Service that never answers must not hold up sign-in
// for ever. A request that timed out, or found no keyring on the bus yet (one starting with the
// desktop session), is asked again after each of the pauses: bounded, some 20 s in all.
constexpr std::array<double, 3> attemptLimitSeconds{4, 5, 6};
constexpr std::array<int, 2> retryPauseMs{500, 1500};

enum class Operation { Read, Write, Delete };

struct Outcome {
    QKeychain::Error error = QKeychain::OtherError;
    QString errorString;
    QString text;
};

// The keyring's own thread: every job is made, started and finished there, so its D-Bus round
// trips never wait behind the GUI thread's drawing and input, and QtKeychain runs the jobs one
// after the other in the order they came. It lives as long as the process.
QObject* keyringContext() {
    static QObject* context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("Keyring"));
        auto* made = new QObject;
        made->moveToThread(thread);
        thread->start();
        return made;
    }();
    return context;
}

QFuture<Outcome> startJob(Operation operation, const QString& service, const QString& key,
                          const QString& value) {
    auto promise = std::make_shared<QPromise<Outcome>>();
    promise->start();
    QFuture<Outcome> future = promise->future();
    QMetaObject::invokeMethod(
        keyringContext(),
        [promise, operation, service, key, value] {
            QKeychain::Job* job = nullptr;
            switch (operation) {
                case Operation::Read:
                    job = new QKeychain::ReadPasswordJob(service);
                    break;
                case Operation::Write: {
                    auto* write = new QKeychain::WritePasswordJob(service);
                    write->setTextData(value);
                    job = write;
                    break;
                }
                case Operation::Delete:
                    job = new QKeychain::DeletePasswordJob(service);
                    break;
            }
            job->setKey(key);
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            QObject::connect(job, &QKeychain::Job::finished, job, [promise, job] {
                Outcome outcome{job->error(), job->errorString(), {}};
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job))
                    outcome.text = read->textData();
                promise->addResult(std::move(outcome));
                promise->finish();
            });
            job->start();
        },
        Qt::QueuedConnection);
    return future;
}

// How many writes and removals each item has been asked for: a retried write gives way to a
// later one, which the keyring has already taken in order.
QMutex writesMutex;
QHash<QString, quint64> writes;

quint64 noteWrite(const QString& item) {
    QMutexLocker lock(&writesMutex);
    return ++writes[item];
}

bool isLatestWrite(const QString& item, quint64 write) {
    QMutexLocker lock(&writesMutex);
    return writes.value(item) == write;
}

bool worthRetrying(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::OtherError;
}

// Runs one request to its end, asking again as the limits above allow; none (with a log line,
// never the secret) when it failed for good.
QCoro::Task<std::optional<Outcome>> run(Operation operation, QString service, QString key,
                                        QString value, QStringView what) {
    const QString item = service + u'\n' + key;
    const quint64 write = operation == Operation::Read ? 0 : noteWrite(item);
    QString failure;
    for (std::size_t attempt = 0; attempt < attemptLimitSeconds.size(); ++attempt) {
        if (attempt > 0) {
            co_await cancellableSleep(std::chrono::milliseconds(retryPauseMs[attempt - 1]),
                                      CancellationToken());
            if (write && !isLatestWrite(item, write))
                co_return std::nullopt;
        }
        const QFuture<Outcome> job = startJob(operation, service, key, value);
        try {
            Outcome outcome = co_await AsyncTimeout::run(
                attemptLimitSeconds[attempt], QStringLiteral("Keyring access"),
                [job]() -> QCoro::Task<Outcome> { co_return co_await job; });
            if (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound)
                co_return outcome;
            failure = outcome.errorString;
            if (!worthRetrying(outcome.error))
                break;
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        sessionStorageLog(what.toString() + QStringLiteral(" failed: ") + failure +
                          (attempt + 1 < attemptLimitSeconds.size()
                               ? QStringLiteral("; asking again.")
                               : QString()));
    }
    co_return std::nullopt;
}

}  // namespace

SessionStorage::SessionStorage(QString service, QString key)
    : service_(std::move(service)), key_(std::move(key)) {}

QCoro::Task<std::optional<QString>> SessionStorage::load() const {
    const std::optional<Outcome> outcome =
        co_await run(Operation::Read, service_, key_, {}, u"Reading the stored session");
    if (!outcome || outcome->error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    co_return outcome->text;
}

QCoro::Task<bool> SessionStorage::save(QString value) const {
    co_return (
        co_await run(Operation::Write, service_, key_, std::move(value), u"Storing the session"))
        .has_value();
}

QCoro::Task<bool> SessionStorage::remove() const {
    co_return (co_await run(Operation::Delete, service_, key_, {}, u"Removing the stored session"))
        .has_value();
}

}  // namespace tessarine
