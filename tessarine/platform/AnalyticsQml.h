/*
 * Exposes event capture and screen views to QML by forwarding to the facade's free functions,
 * whose set-up check therefore applies here too.
 */
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "platform/Analytics.h"

namespace tessarine {

// The analytics facade for views: `Analytics.screen("Chat")`, `Analytics.capture(name, {})`.
class AnalyticsSingleton : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Analytics)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE void screen(const QString& name) const { Analytics::screen(name); }
    // An empty map becomes no properties at all: capture("signed_out", {}) passes on std::nullopt.
    Q_INVOKABLE void capture(const QString& event, const QVariantMap& properties = {}) const {
        Analytics::capture(
            event, properties.isEmpty() ? std::nullopt : std::optional<QVariantMap>(properties));
    }
};

}  // namespace tessarine
