#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>
#include <functional>
#include <optional>

#include "platform/SoftwareUpdater.h"

class QQmlEngine;
class QQuickWindow;

namespace tessarine {

// The updater of this system: reads the update feed shortly after it starts and then daily,
// and at once when asked, showing its windows (checking, up to date, a newer build with the
// release page to take it from, couldn't check). It tells its delegate of a newer build; it
// never downloads or installs one, so the relaunch callback is never called from here.
class FeedUpdater : public SoftwareUpdater {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the update controller")
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString availableBuild READ availableBuild NOTIFY stateChanged)
    Q_PROPERTY(QString runningBuild READ runningBuild CONSTANT)
    Q_PROPERTY(bool canOpenReleasePage READ canOpenReleasePage CONSTANT)

public:
    enum class State { Idle, Checking, UpToDate, UpdateAvailable, Failed };
    Q_ENUM(State)

    struct Options {
        QUrl feed;                                            // empty: the configured feed
        std::function<std::optional<qint64>()> runningBuild;  // none: this build's number
        QUrl releasePage;  // empty: the configured page (TESSARINE_RELEASE_PAGE_URL)
        std::function<void(const QUrl&)> openUrl;  // none: the desktop's browser
        QQmlEngine* engine = nullptr;              // where the windows are made; none: no windows
        int firstCheckDelayMs = 60 * 1000;
        int checkIntervalMs = 24 * 60 * 60 * 1000;
    };

    FeedUpdater(bool startingUpdater, SoftwareUpdaterDelegate* delegate, Options options,
                QObject* parent = nullptr);
    ~FeedUpdater() override;

    void startUpdater() override;
    void checkForUpdates() override;

    State state() const { return state_; }
    QString availableBuild() const { return available_ ? QString::number(*available_) : QString(); }
    QString runningBuild() const;
    bool canOpenReleasePage() const;
    QQuickWindow* window() const { return window_; }
    int checksStarted() const { return checksStarted_; }

    // Opens the release page, only when it is an https link; then closes the window.
    Q_INVOKABLE void openReleasePage();
    Q_INVOKABLE void dismiss();

signals:
    void stateChanged();
    void checkFinished();

private:
    QCoro::Task<> check(bool userInitiated);
    void setState(State state);
    void showWindow();

    SoftwareUpdaterDelegate* delegate_;
    Options options_;
    QTimer schedule_;
    State state_ = State::Idle;
    std::optional<qint64> available_;
    bool checking_ = false;
    bool userWaiting_ = false;
    int checksStarted_ = 0;
    QPointer<QQuickWindow> window_;
};

// The application's one software updater, started when made, with the application's delegate
// and the updater's own windows.
class UpdaterController : public QObject {
    Q_OBJECT

public:
    explicit UpdaterController(SoftwareUpdaterDelegate* updaterDelegate,
                               FeedUpdater::Options options = {}, QObject* parent = nullptr);
    Q_INVOKABLE void checkForUpdates();
    FeedUpdater& updaterController() { return *updaterController_; }

private:
    FeedUpdater* updaterController_;
};

}  // namespace tessarine
