#pragma once

#include <QObject>

namespace tessarine {

// What the software updater tells the application.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;
    // A feed names a build newer than the running one.
    virtual void updaterDidFindValidUpdate(qint64 build) = 0;
    // The updater is about to end the application to start a new build.
    virtual void updaterWillRelaunchApplication() = 0;
};

// The software updater: checks the update feed on its own schedule once started, and at once
// on request, showing its own windows. Main thread only.
class SoftwareUpdater : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void startUpdater() = 0;
    // A check asked for by the user: its progress and outcome are shown.
    virtual void checkForUpdates() = 0;
};

}  // namespace tessarine
