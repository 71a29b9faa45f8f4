#include "platform/HttpAnalyticsClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>

#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/StateFile.h"
#include "foundation/UserDefaults.h"
#include "platform/ReportingSettings.h"

namespace tessarine {

namespace {

constexpr Logger analyticsClientLog{u"AnalyticsClient"};

const QString kDistinctIdKey = QStringLiteral("distinctId");
const QString kAnonymousIdKey = QStringLiteral("anonymousId");
const QString kVersionKey = QStringLiteral("version");

QString now() {
    return json::formatIso8601(QDateTime::currentDateTimeUtc(), true);
}

}  // namespace

HttpAnalyticsClient::HttpAnalyticsClient() = default;

HttpAnalyticsClient::~HttpAnalyticsClient() {
    QObject::disconnect(quitConnection_);
    shutdown(2000);
}

void HttpAnalyticsClient::setup(const AnalyticsConfiguration& configuration) {
    QMutexLocker lock(&mutex_);
    if (setUp_)
        return;
    setUp_ = true;
    config_ = configuration;
    config_.flushAt = std::max(1, config_.flushAt);
    config_.maxBatchSize = std::max(1, config_.maxBatchSize);
    config_.maxQueueSize = std::max(1, config_.maxQueueSize);
    config_.flushIntervalMs = std::max(100, config_.flushIntervalMs);

    storage_ =
        std::make_unique<UserDefaults>(Paths::configDir() + QStringLiteral("/analytics.json"));
    anonymousId_ = storage_->string(kAnonymousIdKey).value_or(QString());
    if (anonymousId_.isEmpty())
        anonymousId_ = json::newUuidString();
    distinctId_ = storage_->string(kDistinctIdKey).value_or(anonymousId_);
    storeIdentity();

    if (config_.projectKey.isEmpty()) {
        analyticsClientLog(QStringLiteral("No project key configured; events are not sent"));
        return;
    }
    QString host = config_.host.trimmed();
    while (host.endsWith(u'/'))
        host.chop(1);
    const QUrl endpoint(host + QStringLiteral("/batch/"));
    if (!endpoint.isValid() || endpoint.host().isEmpty() ||
        (endpoint.scheme() != u"https" && endpoint.scheme() != u"http")) {
        analyticsClientLog(QStringLiteral("Ingestion address is not usable; events are not sent"));
        return;
    }
    endpoint_ = endpoint;
    restoreQueue();
    poster_ = std::make_unique<HttpPoster>(QStringLiteral("Tessarine.Analytics"));
    poster_->every(config_.flushIntervalMs, [this] { sendNext(); });
    if (auto* app = QCoreApplication::instance()) {
        quitConnection_ =
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { shutdown(2000); });
    }
    if (config_.captureApplicationLifecycleEvents)
        recordLifecycleEvents();
}

void HttpAnalyticsClient::registerSuperProperties(const QVariantMap& properties) {
    QMutexLocker lock(&mutex_);
    if (!setUp_)
        return;
    superProperties_.insert(properties);
}

void HttpAnalyticsClient::identify(const QString& distinctId,
                                   const std::optional<QVariantMap>& userProperties) {
    QMutexLocker lock(&mutex_);
    if (!setUp_ || distinctId.isEmpty())
        return;
    QVariantMap properties;
    if (distinctId_ == anonymousId_) {
        properties.insert(QStringLiteral("$anon_distinct_id"), anonymousId_);
    }
    if (userProperties)
        properties.insert(QStringLiteral("$set"), *userProperties);
    distinctId_ = distinctId;
    storeIdentity();
    if (poster_)
        enqueue(makeEvent(QStringLiteral("$identify"), properties));
}

void HttpAnalyticsClient::reset() {
    QMutexLocker lock(&mutex_);
    if (!setUp_)
        return;
    anonymousId_ = json::newUuidString();
    distinctId_ = anonymousId_;
    storeIdentity();
}

void HttpAnalyticsClient::capture(const QString& event,
                                  const std::optional<QVariantMap>& properties) {
    QMutexLocker lock(&mutex_);
    if (!setUp_ || !poster_ || event.isEmpty())
        return;
    enqueue(makeEvent(event, properties.value_or(QVariantMap())));
}

void HttpAnalyticsClient::screen(const QString& screenName,
                                 const std::optional<QVariantMap>& properties) {
    QMutexLocker lock(&mutex_);
    if (!setUp_ || !poster_)
        return;
    QVariantMap all = properties.value_or(QVariantMap());
    all.insert(QStringLiteral("$screen_name"), screenName);
    enqueue(makeEvent(QStringLiteral("$screen"), all));
}

QString HttpAnalyticsClient::distinctId() const {
    QMutexLocker lock(&mutex_);
    return distinctId_;
}

QJsonObject HttpAnalyticsClient::makeEvent(const QString& name,
                                           const QVariantMap& properties) const {
    // The event's own properties win over registered ones, which win over the client's.
    QVariantMap all{
        {QStringLiteral("$lib"), QStringLiteral("tessarine-qt")},
        {QStringLiteral("$lib_version"), ReportingSettings::applicationVersion()},
        {QStringLiteral("$app_version"), ReportingSettings::applicationVersion()},
        {QStringLiteral("$os"), QStringLiteral("Linux")},
        {QStringLiteral("$os_version"), QSysInfo::productVersion()},
        {QStringLiteral("$device_type"), QStringLiteral("Desktop")},
    };
    all.insert(superProperties_);
    all.insert(properties);
    return QJsonObject{
        {QStringLiteral("event"), name},
        {QStringLiteral("distinct_id"), distinctId_},
        {QStringLiteral("properties"), QJsonObject::fromVariantMap(all)},
        {QStringLiteral("timestamp"), now()},
        {QStringLiteral("uuid"), json::newUuidString()},
        {QStringLiteral("type"), QStringLiteral("capture")},
    };
}

void HttpAnalyticsClient::enqueue(QJsonObject event) {
    if (stopped_)
        return;
    queue_.push_back(std::move(event));
    while (queue_.size() > static_cast<size_t>(config_.maxQueueSize))
        queue_.pop_front();
    if (queue_.size() >= static_cast<size_t>(config_.flushAt))
        requestSend();
}

void HttpAnalyticsClient::requestSend() {
    if (sendRequested_ || !poster_ || stopped_)
        return;
    sendRequested_ = true;
    poster_->invoke([this] { sendNext(); });
}

void HttpAnalyticsClient::flush() {
    QMutexLocker lock(&mutex_);
    requestSend();
}

void HttpAnalyticsClient::sendNext() {
    QMutexLocker lock(&mutex_);
    sendRequested_ = false;
    if (sending_ || queue_.empty() || stopped_) {
        settled_.wakeAll();
        return;
    }
    const size_t count = std::min(queue_.size(), static_cast<size_t>(config_.maxBatchSize));
    std::vector<QJsonObject> batch(queue_.begin(), queue_.begin() + count);
    queue_.erase(queue_.begin(), queue_.begin() + count);
    QJsonArray events;
    for (const QJsonObject& event : batch)
        events.append(event);
    const QJsonObject body{
        {QStringLiteral("api_key"), config_.projectKey},
        {QStringLiteral("batch"), events},
        {QStringLiteral("sent_at"), now()},
    };
    QNetworkRequest request(endpoint_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("tessarine/") + ReportingSettings::applicationVersion());
    sending_ = true;
    inFlight_ = batch;
    poster_->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact),
                  [this, batch = std::move(batch)](const HttpPoster::Response& response) mutable {
                      finishBatch(std::move(batch), response);
                  });
}

void HttpAnalyticsClient::finishBatch(std::vector<QJsonObject> batch,
                                      const HttpPoster::Response& response) {
    QMutexLocker lock(&mutex_);
    sending_ = false;
    inFlight_.clear();
    const bool delivered = response.delivered();
    const bool worthRetrying = response.retryable();
    if (!delivered) {
        if (worthRetrying) {
            // Back in front, in their order, for the next round; the oldest give way first.
            queue_.insert(queue_.begin(), batch.begin(), batch.end());
            while (queue_.size() > static_cast<size_t>(config_.maxQueueSize))
                queue_.pop_front();
            analyticsClientLog(QStringLiteral("Batch not delivered (") + response.describe() +
                               QStringLiteral("); kept for the next try"));
            // At shutdown there is no next round here: the batch waits on disk instead.
            if (draining_)
                drainFailed_ = true;
        } else {
            analyticsClientLog(QStringLiteral("Batch of ") + QString::number(batch.size()) +
                               QStringLiteral(" events dropped (") + response.describe() + u')');
        }
    } else if (queue_.size() >= static_cast<size_t>(config_.flushAt)) {
        requestSend();
    }
    // While draining, shutdown() is woken here and asks for the next batch itself.
    settled_.wakeAll();
}

void HttpAnalyticsClient::shutdown(int timeoutMs) {
    std::unique_ptr<HttpPoster> poster;
    {
        QMutexLocker lock(&mutex_);
        if (!poster_ || stopped_)
            return;
        draining_ = true;
        requestSend();
        QDeadlineTimer deadline(timeoutMs);
        while ((sending_ || (!queue_.empty() && !drainFailed_)) && !deadline.hasExpired()) {
            if (!sending_ && !sendRequested_ && !drainFailed_)
                requestSend();
            settled_.wait(&mutex_, deadline);
        }
        stopped_ = true;
        persistQueue();
        poster = std::move(poster_);
    }
    poster.reset();  // completions still to come are abandoned with the thread
}

QString HttpAnalyticsClient::queueFile() {
    return Paths::configDir() + QStringLiteral("/analytics-queue.json");
}

void HttpAnalyticsClient::restoreQueue() {
    QFile file(queueFile());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonArray saved = QJsonDocument::fromJson(file.readAll()).array();
    file.close();
    QFile::remove(queueFile());
    std::deque<QJsonObject> restored;
    for (const QJsonValue& event : saved)
        if (event.isObject() && event.toObject().value(u"event").isString())
            restored.push_back(event.toObject());
    // Older events first, then whatever this run already queued; the oldest give way.
    queue_.insert(queue_.begin(), restored.begin(), restored.end());
    while (queue_.size() > static_cast<size_t>(config_.maxQueueSize))
        queue_.pop_front();
    if (!restored.empty())
        analyticsClientLog(QString::number(restored.size()) +
                           QStringLiteral(" events kept from the last run"));
}

void HttpAnalyticsClient::persistQueue() {
    // A batch whose answer did not come may have arrived; the service drops events it already
    // has by their uuid, so sending it again loses nothing.
    std::deque<QJsonObject> left(inFlight_.begin(), inFlight_.end());
    left.insert(left.end(), queue_.begin(), queue_.end());
    while (left.size() > static_cast<size_t>(config_.maxQueueSize))
        left.pop_front();
    if (left.empty()) {
        QFile::remove(queueFile());
        return;
    }
    QJsonArray events;
    for (const QJsonObject& event : left)
        events.append(event);
    Paths::ensureDirectory(Paths::configDir());
    if (const auto failed =
            StateFile::write(queueFile(), QJsonDocument(events).toJson(QJsonDocument::Compact)))
        analyticsClientLog(QStringLiteral("could not keep the unsent events: ") + failed->message);
}

void HttpAnalyticsClient::recordLifecycleEvents() {
    const QString version = ReportingSettings::applicationVersion();
    const std::optional<QString> previousVersion = storage_->string(kVersionKey);
    const QVariantMap versions{{QStringLiteral("version"), version},
                               {QStringLiteral("build"), version}};
    if (!previousVersion) {
        enqueue(makeEvent(QStringLiteral("Application Installed"), versions));
    } else if (*previousVersion != version) {
        QVariantMap updated = versions;
        updated.insert(QStringLiteral("previous_version"), *previousVersion);
        // The build is the version, so the stored version is also the previous build.
        updated.insert(QStringLiteral("previous_build"), *previousVersion);
        enqueue(makeEvent(QStringLiteral("Application Updated"), updated));
    }
    storeIfChanged(kVersionKey, version);
    QVariantMap opened = versions;
    opened.insert(QStringLiteral("from_background"), false);
    enqueue(makeEvent(QStringLiteral("Application Opened"), opened));
}

void HttpAnalyticsClient::storeIdentity() {
    storeIfChanged(kAnonymousIdKey, anonymousId_);
    storeIfChanged(kDistinctIdKey, distinctId_);
}

void HttpAnalyticsClient::storeIfChanged(const QString& key, const QString& value) {
    // Every store rewrites the whole file; a launch that changes nothing writes nothing.
    if (storage_->string(key) != value)
        storage_->set(key, value);
}

}  // namespace tessarine
