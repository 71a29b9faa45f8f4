/*
 * Sorts activated links: activate() first tries the link as one of the application's own, and
 * passes it to openOutside() only when that parse fails, so that the scheme filter applies to
 * everything that leaves the application. The opener and the application's link handler are
 * process-wide functions, held in function-local statics and replaced through the two setters.
 */
#include "chat/ChatLinks.h"

#include <QDesktopServices>

namespace tessarine {

namespace {

ChatLinks::Opener& opener() {
    static ChatLinks::Opener current = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return current;
}

ChatLinks::AppLinkHandler& appLinkHandler() {
    static ChatLinks::AppLinkHandler current;
    return current;
}

}  // namespace

void ChatLinks::setOpener(Opener next) {
    // An empty function brings the system opener back, so openOutside() can call what opener()
    // holds without checking it first.
    opener() = next ? std::move(next) : [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

void ChatLinks::setAppLinkHandler(AppLinkHandler handler) {
    appLinkHandler() = std::move(handler);
}

bool ChatLinks::opensOutside(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

QVariant ChatLinks::activate(const QString& link) const {
    if (const std::optional<DeepLinkDestination> destination = DeepLinkRouter::parse(link)) {
        if (const std::optional<SidebarSelection> selection = destination->sidebarSelection())
            return QVariant::fromValue(*selection);
        // The settings: this application's own link, handled here rather than by a second
        // process that the system would start for it.
        if (appLinkHandler())
            appLinkHandler()(*destination);
        return {};
    }
    openOutside(link);
    return {};
}

void ChatLinks::openOutside(const QString& link) const {
    const QUrl url(link, QUrl::StrictMode);
    if (opensOutside(url))
        opener()(url);
}

}  // namespace tessarine

#include "moc_ChatLinks.cpp"
