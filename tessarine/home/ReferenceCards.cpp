/*
 * Gives QML the target and symbol of a reference card. Each destination parses its id first and
 * wraps a main-window selection in a QVariant, or hands back an invalid QVariant when the parse
 * fails; the calls share no state.
 */
#include "home/ReferenceCards.h"

#include <QUrl>

#include "foundation/Json.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

QVariant ReferenceCardRules::meetingDestination(const QString& meetingId) const {
    const auto id = json::uuidFromText(meetingId);
    return id ? QVariant::fromValue(SidebarSelection::meeting(*id)) : QVariant();
}

QVariant ReferenceCardRules::roleplayDestination(const QString& id, const QString& kind) const {
    const auto uuid = json::uuidFromText(id);
    if (!uuid)
        return {};
    // The match is exact and case-sensitive, so "Scenario" or an empty kind leads to a session.
    return QVariant::fromValue(kind == u"scenario" ? SidebarSelection::roleplayScenario(*uuid)
                                                   : SidebarSelection::roleplaySession(*uuid));
}

QVariant ReferenceCardRules::jobDestination(const QString& id) const {
    const auto uuid = json::uuidFromText(id);
    return uuid ? QVariant::fromValue(SidebarSelection::job(*uuid)) : QVariant();
}

QString ReferenceCardRules::resourceSymbol(const QString& type) const {
    if (type == u"audio")
        return QStringLiteral("waveform");
    if (type == u"podcast")
        return QStringLiteral("mic.fill");
    return QStringLiteral("doc.text");
}

bool ReferenceCardRules::hasAddress(const QString& url) const {
    // Strict parsing refuses malformed text that the default tolerant mode would repair, such as a
    // lone percent sign.
    const QUrl parsed(url, QUrl::StrictMode);
    return !url.isEmpty() && parsed.isValid() && !parsed.isEmpty();
}

}  // namespace tessarine

#include "moc_ReferenceCards.cpp"
