#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <QCoroTask>
#include <functional>
#include <optional>

namespace tessarine {

// Whether a newer build of the application is published: learnt from the updater's report of
// a valid update and from a throttled reading of the update feed. Main thread only.
class AppUpdateStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application's one update status")
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)

public:
    struct Options {
        QUrl feed;                                            // empty: the configured feed
        std::function<std::optional<qint64>()> runningBuild;  // none: this build's number
        std::function<QDateTime()> clock;
    };
    static constexpr double refreshIntervalSeconds = 1800;

    explicit AppUpdateStatus(Options options = {}, QObject* parent = nullptr);
    ~AppUpdateStatus() override;
    static AppUpdateStatus& shared();

    bool updateAvailable() const { return updateAvailable_; }
    const std::optional<QDateTime>& lastCheck() const { return lastCheck_; }
    // Observers hear every assignment, also of an unchanged value.
    void setUpdateAvailable(bool value);
    void markUpdateAvailable() { setUpdateAvailable(true); }

    // Returns at once while an update is known, and unless `force` when the last check began
    // less than 30 minutes ago; otherwise notes the check and compares the feed's highest build
    // with the running one. A feed that cannot be read changes nothing.
    QCoro::Task<> checkIfNeeded(bool force = false);
    // The "Update" button: posts "checkForUpdatesRequested", which the application answers.
    Q_INVOKABLE void requestUpdate();

signals:
    void updateAvailableChanged();

private:
    QDateTime now() const;

    Options options_;
    bool updateAvailable_ = false;
    std::optional<QDateTime> lastCheck_;
};

}  // namespace tessarine
