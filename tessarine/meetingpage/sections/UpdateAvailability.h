#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace tessarine {

// Whether a newer build of the application is published, for the meeting page's update banner,
// with the banner's request to update. The application hands the page one over its update
// status.
class UpdateAvailability : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application hands it to the meeting page")
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)

public:
    using QObject::QObject;

    virtual bool updateAvailable() const = 0;
    // Reads the update feed, unless it was read lately or an update is known already.
    virtual void checkIfNeeded() = 0;
    // The banner's "Update" button.
    Q_INVOKABLE virtual void requestUpdate() = 0;

signals:
    void updateAvailableChanged();
};

}  // namespace tessarine
