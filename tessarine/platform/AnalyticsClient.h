#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace tessarine {

// What the product-analytics client is set up with.
struct AnalyticsConfiguration {
    QString projectKey;  // empty: the client stays silent
    QString host;        // ingestion address, e.g. "https://us.i.posthog.com"
    // Records "Application Installed", "Application Updated" and "Application Opened" itself.
    bool captureApplicationLifecycleEvents = false;
    // Records screen views by itself. A desktop client has no screens to observe, so only
    // explicit `screen` calls ever produce one; the switch is kept for what callers ask.
    bool captureScreenViews = false;

    // Delivery: events go out in batches of up to `maxBatchSize` once `flushAt` are waiting or
    // every `flushIntervalMs`; at most `maxQueueSize` wait, the oldest giving way.
    int flushAt = 20;
    int flushIntervalMs = 30000;
    int maxBatchSize = 50;
    int maxQueueSize = 1000;
};

// The product-analytics client behind the `Analytics` facade. Every operation may be called
// from any thread, returns at once and never fails; calls made before `setup` are ignored.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;

    virtual void setup(const AnalyticsConfiguration& configuration) = 0;
    // Properties attached to every later event; a key registered again takes the new value.
    virtual void registerSuperProperties(const QVariantMap& properties) = 0;
    virtual void identify(const QString& distinctId,
                          const std::optional<QVariantMap>& userProperties) = 0;
    // Forgets the identified user; later events go out under a new anonymous id.
    virtual void reset() = 0;
    virtual void capture(const QString& event, const std::optional<QVariantMap>& properties) = 0;
    virtual void screen(const QString& screenName,
                        const std::optional<QVariantMap>& properties) = 0;
    // Sends what is waiting within `timeoutMs` and stops; what is left is kept for the next
    // start where the client can keep it.
    virtual void shutdown(int timeoutMs) { (void)timeoutMs; }
};

// The one client of the process: the HTTP client unless replaced (tests install a
// RecordingAnalyticsClient). Created on first use.
std::shared_ptr<AnalyticsClient> sharedAnalyticsClient();
// Replaces the shared client; an empty pointer restores the HTTP client on next use.
void setSharedAnalyticsClient(std::shared_ptr<AnalyticsClient> client);

}  // namespace tessarine
