#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <QCoroTask>

namespace tessarine {

// The settings' account section: the profile it shows, read afresh when the window appears,
// and the sign-out. The settings keep no account: the application hands them this over its
// sign-in and profile stores.
class SettingsAccount : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("handed to the settings by the application")

public:
    using QObject::QObject;

    // Makes sure the user's profile row exists, then loads the profile again.
    virtual QCoro::Task<> refreshProfile() = 0;
    // Ends the session; the sign-in store's error text when it could not, else empty.
    virtual QCoro::Task<QString> signOut() = 0;
};

}  // namespace tessarine
