#pragma once

#include <QJsonObject>
#include <QMetaObject>
#include <QMutex>
#include <QUrl>
#include <QWaitCondition>

#include <deque>
#include <memory>
#include <vector>

#include "platform/AnalyticsClient.h"
#include "platform/HttpPoster.h"

namespace tessarine {

class UserDefaults;

// The analytics client over the service's public capture API: events are queued in memory and
// posted as JSON batches ({"api_key", "batch": [{"event", "distinct_id", "properties",
// "timestamp", "uuid"}]}) to <host>/batch/ from a thread of their own. Identify is the
// "$identify" event, a screen view "$screen". The anonymous and identified ids persist in
// configDir()/analytics.json. Without a project key (or a usable host) it sends nothing.
//
// Delivery failures never reach callers: a batch refused with a 5xx or 429, or lost on the way,
// is kept for the next round; any other refusal drops it. What has not left when the client
// shuts down is written to configDir()/analytics-queue.json (private to the user) and sent
// after the next start, bounded like the queue.
class HttpAnalyticsClient final : public AnalyticsClient {
public:
    HttpAnalyticsClient();
    ~HttpAnalyticsClient() override;  // shutdown(2000)

    void setup(const AnalyticsConfiguration& configuration) override;
    void registerSuperProperties(const QVariantMap& properties) override;
    void identify(const QString& distinctId,
                  const std::optional<QVariantMap>& userProperties) override;
    void reset() override;
    void capture(const QString& event, const std::optional<QVariantMap>& properties) override;
    void screen(const QString& screenName, const std::optional<QVariantMap>& properties) override;

    // Sends what is waiting now rather than at the next interval.
    void flush();
    // Sends what is waiting, waits up to `timeoutMs` for it to leave and stops delivery; later
    // calls are ignored. Runs by itself when the application is about to quit.
    void shutdown(int timeoutMs) override;

    QString distinctId() const;
    static QString queueFile();

private:
    QJsonObject makeEvent(const QString& name, const QVariantMap& properties) const;
    void enqueue(QJsonObject event);
    void requestSend();
    void sendNext();
    void finishBatch(std::vector<QJsonObject> batch, const HttpPoster::Response& response);
    void recordLifecycleEvents();
    void storeIdentity();
    void storeIfChanged(const QString& key, const QString& value);  // caller holds the lock
    void restoreQueue();                                            // caller holds the lock
    void persistQueue();                                            // caller holds the lock

    mutable QMutex mutex_;  // guards everything below
    QWaitCondition settled_;
    bool setUp_ = false;
    bool stopped_ = false;
    bool draining_ = false;
    bool drainFailed_ = false;
    bool sending_ = false;
    bool sendRequested_ = false;
    AnalyticsConfiguration config_;
    QUrl endpoint_;
    QString distinctId_;
    QString anonymousId_;
    QVariantMap superProperties_;
    std::deque<QJsonObject> queue_;
    std::vector<QJsonObject> inFlight_;  // the batch on its way, until its answer
    std::unique_ptr<UserDefaults> storage_;
    QMetaObject::Connection quitConnection_;
    std::unique_ptr<HttpPoster> poster_;  // present only while delivering
};

}  // namespace tessarine
