#pragma once

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace tessarine {

// Whether a newer build of the application is published. The update feed (an appcast: items
// naming their build number as "sparkle:version") and the running build number are build options
// with environment overrides. Nothing is downloaded or installed here: an update is taken from
// the release page, which `openReleasePage` opens in the browser. Main thread only.
class AppUpdateStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application's one update status")
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)

public:
    struct Options {
        QUrl feed;                      // empty: the build option, else TESSARINE_UPDATE_FEED_URL
        std::optional<qint64> running;  // none: the build option, else TESSARINE_BUILD_NUMBER
        QUrl releasePage;               // empty: the build option, else TESSARINE_RELEASE_PAGE_URL
        std::function<QDateTime()> clock;
        // Opens a link; none: the desktop's browser.
        std::function<void(const QUrl&)> openUrl;
    };
    static constexpr double refreshIntervalSeconds = 1800;
    static constexpr qint64 maxFeedBytes = 4 * 1024 * 1024;

    explicit AppUpdateStatus(Options options = {}, QObject* parent = nullptr);
    ~AppUpdateStatus() override;
    static AppUpdateStatus& shared();

    bool updateAvailable() const { return updateAvailable_; }
    const std::optional<QDateTime>& lastCheck() const { return lastCheck_; }
    // Also set when something else learns of a valid update.
    void setUpdateAvailable(bool value);

    // Returns at once while an update is known, and unless `force` when the last check is less
    // than 30 minutes old; otherwise notes the check and compares the feed's highest build with
    // the running one. A feed that cannot be read changes nothing.
    QCoro::Task<> refresh(bool force);
    // The release page, opened only when it is an https link.
    Q_INVOKABLE void openReleasePage();
    // The "Update" button: posts "checkForUpdatesRequested", which the application answers.
    Q_INVOKABLE void requestUpdate();

    // The highest build number an appcast names; none when it names none or is not XML.
    static std::optional<qint64> highestBuild(const QByteArray& feed);

signals:
    void updateAvailableChanged();

private:
    QDateTime now() const;

    Options options_;
    QNetworkAccessManager* network_ = nullptr;
    bool updateAvailable_ = false;
    std::optional<QDateTime> lastCheck_;
};

}  // namespace tessarine
