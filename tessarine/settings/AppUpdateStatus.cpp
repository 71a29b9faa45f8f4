#include "settings/AppUpdateStatus.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

#include <QCoroNetworkReply>

#include "foundation/Log.h"
#include "foundation/NotificationHub.h"

#ifndef TESSARINE_UPDATE_FEED_URL
#define TESSARINE_UPDATE_FEED_URL ""
#endif
#ifndef TESSARINE_BUILD_NUMBER
#define TESSARINE_BUILD_NUMBER ""
#endif
#ifndef TESSARINE_RELEASE_PAGE_URL
#define TESSARINE_RELEASE_PAGE_URL ""
#endif

namespace tessarine {
namespace {

QString setting(const char* env, const char* built) {
    const QString fromEnv = qEnvironmentVariable(env);
    return fromEnv.isEmpty() ? QString::fromUtf8(built) : fromEnv;
}

std::optional<qint64> wholeNumber(QStringView text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value >= 0 ? std::optional(value) : std::nullopt;
}

}  // namespace

AppUpdateStatus::AppUpdateStatus(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    if (options_.feed.isEmpty()) options_.feed = QUrl(setting("TESSARINE_UPDATE_FEED_URL", TESSARINE_UPDATE_FEED_URL));
    if (!options_.running) options_.running = wholeNumber(setting("TESSARINE_BUILD_NUMBER", TESSARINE_BUILD_NUMBER));
    if (options_.releasePage.isEmpty())
        options_.releasePage = QUrl(setting("TESSARINE_RELEASE_PAGE_URL", TESSARINE_RELEASE_PAGE_URL));
    network_ = new QNetworkAccessManager(this);
}

AppUpdateStatus::~AppUpdateStatus() = default;

AppUpdateStatus& AppUpdateStatus::shared() {
    static auto* status = new AppUpdateStatus();
    return *status;
}

void AppUpdateStatus::setUpdateAvailable(bool value) {
    if (updateAvailable_ == value) return;
    updateAvailable_ = value;
    emit updateAvailableChanged();
}

QDateTime AppUpdateStatus::now() const {
    return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
}

QCoro::Task<> AppUpdateStatus::refresh(bool force) {
    if (updateAvailable_) co_return;
    const QDateTime at = now();
    if (!force && lastCheck_ && lastCheck_->secsTo(at) < refreshIntervalSeconds) co_return;
    lastCheck_ = at;
    if (!options_.running || !options_.feed.isValid() || options_.feed.isEmpty()) co_return;

    QNetworkRequest request(options_.feed);
    request.setTransferTimeout(20000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QPointer<AppUpdateStatus> self(this);
    QNetworkReply* reply = network_->get(request);
    // A feed larger than any appcast is cut off instead of filling memory.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxFeedBytes) reply->abort();
    });
    co_await reply;
    reply->deleteLater();
    if (!self) co_return;
    if (reply->error() != QNetworkReply::NoError) {
        logLine(u"Updates", u"update feed not read: "_qs + reply->errorString());
        co_return;
    }
    const auto newest = highestBuild(reply->readAll());
    if (!newest) co_return;
    setUpdateAvailable(*options_.running < *newest);
}

void AppUpdateStatus::openReleasePage() {
    const QUrl& page = options_.releasePage;
    if (!page.isValid() || page.scheme() != u"https") {
        logLine(u"Updates", u"no release page to open"_qs);
        return;
    }
    if (options_.openUrl)
        options_.openUrl(page);
    else
        QDesktopServices::openUrl(page);
}

void AppUpdateStatus::requestUpdate() {
    NotificationHub::instance().post(Notifications::checkForUpdatesRequested);
}

std::optional<qint64> AppUpdateStatus::highestBuild(const QByteArray& feed) {
    QXmlStreamReader xml(feed);
    std::optional<qint64> best;
    const auto consider = [&](QStringView text) {
        if (const auto n = wholeNumber(text); n && (!best || *n > *best)) best = n;
    };
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (const auto attr = xml.attributes().value(QStringLiteral("sparkle:version")); !attr.isNull()) consider(attr);
        if (xml.qualifiedName() == u"sparkle:version") consider(xml.readElementText());
    }
    if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError) return std::nullopt;
    return best;
}

}  // namespace tessarine
