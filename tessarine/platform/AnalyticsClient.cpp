/*
 * Keeps one client for the process behind a mutex, so concurrent first calls create a single
 * instance.
 */
#include "platform/AnalyticsClient.h"

#include <QMutex>

#include "platform/HttpAnalyticsClient.h"

namespace tessarine {

namespace {

QMutex sharedMutex;
std::shared_ptr<AnalyticsClient> shared;

}  // namespace

std::shared_ptr<AnalyticsClient> sharedAnalyticsClient() {
    QMutexLocker lock(&sharedMutex);
    if (!shared)
        shared = std::make_shared<HttpAnalyticsClient>();
    // The caller gets its own reference, so replacing the shared client cannot destroy one still
    // in use.
    return shared;
}

void setSharedAnalyticsClient(std::shared_ptr<AnalyticsClient> client) {
    QMutexLocker lock(&sharedMutex);
    shared = std::move(client);
}

}  // namespace tessarine
