#include "settings/FeedUpdater.h"

#include <QDesktopServices>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include "foundation/Log.h"
#include "settings/UpdateFeed.h"

#ifndef TESSARINE_RELEASE_PAGE_URL
#define TESSARINE_RELEASE_PAGE_URL ""
#endif

namespace tessarine {

FeedUpdater::FeedUpdater(bool startingUpdater, SoftwareUpdaterDelegate* delegate, Options options,
                         QObject* parent)
    : SoftwareUpdater(parent), delegate_(delegate), options_(std::move(options)) {
    if (options_.releasePage.isEmpty()) {
        const QString page = qEnvironmentVariableIsSet("TESSARINE_RELEASE_PAGE_URL")
                                 ? qEnvironmentVariable("TESSARINE_RELEASE_PAGE_URL")
                                 : QStringLiteral(TESSARINE_RELEASE_PAGE_URL);
        options_.releasePage = QUrl(page, QUrl::StrictMode);
    }
    schedule_.setSingleShot(true);
    connect(&schedule_, &QTimer::timeout, this, [this] {
        schedule_.start(options_.checkIntervalMs);
        check(false);
    });
    if (startingUpdater)
        startUpdater();
}

FeedUpdater::~FeedUpdater() {
    delete window_;
}

void FeedUpdater::startUpdater() {
    if (!schedule_.isActive())
        schedule_.start(options_.firstCheckDelayMs);
}

void FeedUpdater::checkForUpdates() {
    userWaiting_ = true;
    // A check already under way answers this request too.
    if (!checking_)
        return void(check(true));
    setState(State::Checking);
    showWindow();
}

QString FeedUpdater::runningBuild() const {
    const auto build =
        options_.runningBuild ? options_.runningBuild() : UpdateFeed::currentBuildNumber();
    return build ? QString::number(*build) : QStringLiteral("?");
}

bool FeedUpdater::canOpenReleasePage() const {
    return options_.releasePage.isValid() && options_.releasePage.scheme() == u"https" &&
           !options_.releasePage.host().isEmpty();
}

void FeedUpdater::openReleasePage() {
    if (canOpenReleasePage()) {
        if (options_.openUrl)
            options_.openUrl(options_.releasePage);
        else
            QDesktopServices::openUrl(options_.releasePage);
    } else {
        logLine(u"Updates", u"no https release page to open"_qs);
    }
    dismiss();
}

void FeedUpdater::dismiss() {
    if (window_)
        window_->close();
    if (!checking_)
        setState(State::Idle);
}

void FeedUpdater::setState(State state) {
    state_ = state;
    emit stateChanged();
}

void FeedUpdater::showWindow() {
    if (!window_ && options_.engine) {
        QQmlComponent component(options_.engine,
                                QUrl(u"qrc:/qt/qml/Tessarine/settings/qml/UpdateWindow.qml"_qs));
        // Creating from a component that is not ready crashes Qt 6.4.
        QObject* made = component.isReady() ? component.createWithInitialProperties(
                                                  {{u"updater"_qs, QVariant::fromValue(this)}})
                                            : nullptr;
        window_ = qobject_cast<QQuickWindow*>(made);
        if (!window_) {
            delete made;
            logLine(u"Updates",
                    u"the update window could not be created: "_qs + component.errorString());
            options_.engine = nullptr;  // tried once
            return;
        }
    }
    if (!window_)
        return;
    window_->show();
    window_->raise();
    window_->requestActivate();
}

QCoro::Task<> FeedUpdater::check(bool userInitiated) {
    if (checking_)
        co_return;
    checking_ = true;
    ++checksStarted_;
    if (userInitiated) {
        setState(State::Checking);
        showWindow();
    }
    QPointer<FeedUpdater> self(this);
    const auto feedVersion = co_await UpdateFeed::fetchLatestFeedVersion(
        options_.feed.isEmpty() ? UpdateFeed::feedAddress() : options_.feed);
    if (!self)
        co_return;
    checking_ = false;
    const auto running =
        options_.runningBuild ? options_.runningBuild() : UpdateFeed::currentBuildNumber();
    const VersionOutcome outcome = versionOutcome(feedVersion, running);
    const bool shown = userWaiting_;
    userWaiting_ = false;
    if (outcome == VersionOutcome::UpdateAvailable) {
        available_ = feedVersion;
        setState(State::UpdateAvailable);
        if (delegate_)
            delegate_->updaterDidFindValidUpdate(*feedVersion);
        showWindow();
    } else if (shown) {
        setState(outcome == VersionOutcome::UpToDate ? State::UpToDate : State::Failed);
        showWindow();
    }
    emit checkFinished();
}

UpdaterController::UpdaterController(SoftwareUpdaterDelegate* updaterDelegate,
                                     FeedUpdater::Options options, QObject* parent)
    : QObject(parent),
      updaterController_(
          new FeedUpdater(/*startingUpdater=*/true, updaterDelegate, std::move(options), this)) {}

void UpdaterController::checkForUpdates() {
    updaterController_->checkForUpdates();
}

}  // namespace tessarine

#include "moc_FeedUpdater.cpp"
