#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariant>

namespace tessarine {

// The rules of the reference cards that insights and coach answers carry: where a row leads
// and how a resource is shown. Destinations are main-window selections; a reference whose id is
// no UUID leads nowhere, so its row is disabled.
class ReferenceCardRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QVariant meetingDestination(const QString& meetingId) const;
    // A scenario's page for kind "scenario", a recorded session's otherwise.
    Q_INVOKABLE QVariant roleplayDestination(const QString& id, const QString& kind) const;
    Q_INVOKABLE QVariant jobDestination(const QString& id) const;
    // The symbol of a resource's link entry ("doc.text", "waveform", "mic.fill").
    Q_INVOKABLE QString resourceSymbol(const QString& type) const;
    // Whether a non-video resource has an address to open; one that does not is left out.
    Q_INVOKABLE bool hasAddress(const QString& url) const;
};

}  // namespace tessarine
