#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

#include "shared/DeepLinkRouter.h"

namespace tessarine {

// What a link the coach wrote does when the user activates it. An application link to a page
// navigates inside the main window; one to the settings goes to the application's own link
// handler (never a second process); a web or mail address goes to the system's opener. Every
// other address, whatever its scheme, does nothing: a model's text is not trusted to start
// programs or open local files.
class ChatLinks : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using Opener = std::function<void(const QUrl&)>;
    using AppLinkHandler = std::function<void(const DeepLinkDestination&)>;

    using QObject::QObject;

    // The main-window selection the link leads to, or an invalid value when it leads to no
    // page; in that case the link has already been handled as above.
    Q_INVOKABLE QVariant activate(const QString& link) const;
    // A resource's address: to the system's opener when it is a web or mail address, else
    // nothing.
    Q_INVOKABLE void openOutside(const QString& link) const;

    // The system opener (QDesktopServices) unless a test puts another in its place.
    static void setOpener(Opener opener);
    // Where this application's links that lead to no page go: the application makes them its
    // pending deep link. Until it sets one, such a link does nothing.
    static void setAppLinkHandler(AppLinkHandler handler);
    static bool opensOutside(const QUrl& url);
};

}  // namespace tessarine
