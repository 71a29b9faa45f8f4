#pragma once

#include <QMutex>

#include <vector>

#include "platform/AnalyticsClient.h"

namespace tessarine {

// An analytics client that keeps every call it receives, for tests of the code that reports.
// Like the real client it ignores calls made before `setup`; those are still listed, marked
// as not delivered, so a test can tell "never called" from "called too early".
class RecordingAnalyticsClient final : public AnalyticsClient {
public:
    enum class Kind { Setup, RegisterSuperProperties, Identify, Reset, Capture, Screen };

    struct Call {
        Kind kind;
        QString name;  // event, screen name or distinct id
        std::optional<QVariantMap> properties;
        QVariantMap superProperties;  // registered when the call arrived
        bool delivered = false;       // false when it came before set-up
    };

    void setup(const AnalyticsConfiguration& configuration) override;
    void registerSuperProperties(const QVariantMap& properties) override;
    void identify(const QString& distinctId,
                  const std::optional<QVariantMap>& userProperties) override;
    void reset() override;
    void capture(const QString& event, const std::optional<QVariantMap>& properties) override;
    void screen(const QString& screenName, const std::optional<QVariantMap>& properties) override;

    std::vector<Call> calls() const;
    // Delivered calls of one kind, in order.
    std::vector<Call> delivered(Kind kind) const;
    // Delivered captures of `event`.
    std::vector<Call> events(const QString& event) const;
    std::optional<AnalyticsConfiguration> configuration() const;
    QVariantMap superProperties() const;

private:
    void record(Kind kind, const QString& name, const std::optional<QVariantMap>& properties);

    mutable QMutex mutex_;
    std::optional<AnalyticsConfiguration> configuration_;
    QVariantMap superProperties_;
    std::vector<Call> calls_;
};

}  // namespace tessarine
