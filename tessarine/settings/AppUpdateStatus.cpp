/*
 * Keeps one flag that says whether a newer build is published, and refreshes it from the update
 * feed. A check passes the throttle, notes its time, waits for the feed and then compares
 * versions.
 */
#include "settings/AppUpdateStatus.h"

#include <QPointer>

#include "foundation/NotificationHub.h"
#include "settings/UpdateFeed.h"

namespace tessarine {

AppUpdateStatus::AppUpdateStatus(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

AppUpdateStatus::~AppUpdateStatus() = default;

AppUpdateStatus& AppUpdateStatus::shared() {
    // Created on first use and never deleted, so it stays valid during shutdown.
    static auto* status = new AppUpdateStatus();
    return *status;
}

void AppUpdateStatus::setUpdateAvailable(bool value) {
    updateAvailable_ = value;
    emit updateAvailableChanged();
}

QDateTime AppUpdateStatus::now() const {
    return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
}

QCoro::Task<> AppUpdateStatus::checkIfNeeded(bool force) {
    if (updateAvailable_)
        co_return;
    const QDateTime at = now();
    // A clock set back gives a negative interval, which waits as well.
    if (!force && lastCheck_ && lastCheck_->msecsTo(at) < refreshIntervalSeconds * 1000)
        co_return;
    // Noted before the wait, so a second call during the fetch is throttled, and so is a retry
    // after a failed one.
    lastCheck_ = at;
    // The object may be destroyed while the fetch is waiting, so `self` is tested before any
    // member is used again.
    QPointer<AppUpdateStatus> self(this);
    const auto feedVersion = co_await UpdateFeed::fetchLatestFeedVersion(
        options_.feed.isEmpty() ? UpdateFeed::feedAddress() : options_.feed);
    if (!self || !feedVersion)
        co_return;
    const auto running =
        options_.runningBuild ? options_.runningBuild() : UpdateFeed::currentBuildNumber();
    if (!running)
        co_return;
    // A check that was already waiting when the flag rose replaces it with its own outcome.
    setUpdateAvailable(versionOutcome(feedVersion, running) == VersionOutcome::UpdateAvailable);
}

void AppUpdateStatus::requestUpdate() {
    NotificationHub::instance().post(Notifications::checkForUpdatesRequested);
}

}  // namespace tessarine

#include "moc_AppUpdateStatus.cpp"
