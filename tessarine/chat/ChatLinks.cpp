#include "chat/ChatLinks.h"

#include <QDesktopServices>

#include "app/AppState.h"
#include "shared/DeepLinkRouter.h"

namespace tessarine {

namespace {

ChatLinks::Opener& opener() {
    static ChatLinks::Opener current = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return current;
}

}  // namespace

void ChatLinks::setOpener(Opener next) {
    opener() = next ? std::move(next) : [](const QUrl& url) { QDesktopServices::openUrl(url); };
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
        AppState::shared().setPendingDeepLink(*destination);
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
