#include "platform/RecordingAnalyticsClient.h"

namespace tessarine {

void RecordingAnalyticsClient::setup(const AnalyticsConfiguration& configuration) {
    QMutexLocker lock(&mutex_);
    if (!configuration_)
        configuration_ = configuration;
    calls_.push_back({Kind::Setup, {}, std::nullopt, superProperties_, true});
}

void RecordingAnalyticsClient::registerSuperProperties(const QVariantMap& properties) {
    QMutexLocker lock(&mutex_);
    if (configuration_)
        superProperties_.insert(properties);
    calls_.push_back({Kind::RegisterSuperProperties,
                      {},
                      properties,
                      superProperties_,
                      configuration_.has_value()});
}

void RecordingAnalyticsClient::identify(const QString& distinctId,
                                        const std::optional<QVariantMap>& userProperties) {
    record(Kind::Identify, distinctId, userProperties);
}

void RecordingAnalyticsClient::reset() {
    record(Kind::Reset, {}, std::nullopt);
}

void RecordingAnalyticsClient::capture(const QString& event,
                                       const std::optional<QVariantMap>& properties) {
    record(Kind::Capture, event, properties);
}

void RecordingAnalyticsClient::screen(const QString& screenName,
                                      const std::optional<QVariantMap>& properties) {
    record(Kind::Screen, screenName, properties);
}

void RecordingAnalyticsClient::record(Kind kind, const QString& name,
                                      const std::optional<QVariantMap>& properties) {
    QMutexLocker lock(&mutex_);
    calls_.push_back({kind, name, properties, superProperties_, configuration_.has_value()});
}

std::vector<RecordingAnalyticsClient::Call> RecordingAnalyticsClient::calls() const {
    QMutexLocker lock(&mutex_);
    return calls_;
}

std::vector<RecordingAnalyticsClient::Call> RecordingAnalyticsClient::delivered(Kind kind) const {
    QMutexLocker lock(&mutex_);
    std::vector<Call> result;
    for (const Call& call : calls_) {
        if (call.kind == kind && call.delivered)
            result.push_back(call);
    }
    return result;
}

std::vector<RecordingAnalyticsClient::Call> RecordingAnalyticsClient::events(
    const QString& event) const {
    std::vector<Call> result;
    for (Call& call : delivered(Kind::Capture)) {
        if (call.name == event)
            result.push_back(std::move(call));
    }
    return result;
}

std::optional<AnalyticsConfiguration> RecordingAnalyticsClient::configuration() const {
    QMutexLocker lock(&mutex_);
    return configuration_;
}

QVariantMap RecordingAnalyticsClient::superProperties() const {
    QMutexLocker lock(&mutex_);
    return superProperties_;
}

}  // namespace tessarine
