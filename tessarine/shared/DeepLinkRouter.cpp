/*
 * Turns link text into a page of the main window in three steps. split() cuts the text into
 * scheme, host and path segments without decoding them; parse() picks a destination from the host
 * and, for item routes, the first one or two segments; sidebarSelection() maps that destination to
 * a sidebar page. isAuthCallback() reads links through the same split(), but parse() gives none
 * for an auth link, so the two questions are asked separately.
 */
#include "shared/DeepLinkRouter.h"

#include <QStringDecoder>

#include "foundation/Json.h"

namespace tessarine {

std::optional<SidebarSelection> DeepLinkDestination::sidebarSelection() const {
    switch (kind_) {
        case Kind::Meeting:
            return SidebarSelection::meeting(id_);
        case Kind::Insight:
            return SidebarSelection::insight(id_);
        case Kind::Person:
            return SidebarSelection::person(personKey_);
        case Kind::Job:
            return SidebarSelection::job(id_);
        case Kind::Feedback360Cycle:
            return SidebarSelection::feedback360Cycle(id_);
        case Kind::RoleplaySession:
            return SidebarSelection::roleplaySession(id_);
        case Kind::RoleplayScenario:
            return SidebarSelection::roleplayScenario(id_);
        case Kind::Conversation:
            return SidebarSelection::chat();
        case Kind::Home:
            return SidebarSelection::home();
        case Kind::Meetings:
            return SidebarSelection::meetings();
        case Kind::Insights:
            return SidebarSelection::insights();
        case Kind::People:
            return SidebarSelection::people();
        case Kind::Jobs:
            return SidebarSelection::jobs();
        case Kind::Feedback360:
            return SidebarSelection::feedback360();
        case Kind::Roleplay:
            return SidebarSelection::roleplay();
        case Kind::AboutMe:
            return SidebarSelection::aboutMe();
        case Kind::Settings:
            return std::nullopt;
    }
    // The switch has no default label, so compilers can warn when a new Kind lacks a case; only a
    // value that is no enumerator gets here.
    return std::nullopt;
}

}  // namespace tessarine

namespace tessarine::DeepLinkRouter {

namespace {

using Kind = DeepLinkDestination::Kind;

const QString kScheme = QStringLiteral("tessarine");

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Percent-decodes one path part; none when an escape is malformed or the bytes are no UTF-8.
std::optional<QString> percentDecoded(const QString& part) {
    if (!part.contains(u'%'))
        return part;
    // fromPercentEncoding() reports no errors, so malformed escapes have to be caught beforehand.
    for (qsizetype i = 0; i < part.size(); ++i) {
        if (part[i] != u'%')
            continue;
        // Two characters must follow the sign: "%4" has size 2 and fails because i + 2 is 2, while
        // "%41" has size 3 and passes.
        if (i + 2 >= part.size() || !isHexDigit(part[i + 1]) || !isHexDigit(part[i + 2]))
            return std::nullopt;
        i += 2;
    }
    const QByteArray bytes = QByteArray::fromPercentEncoding(part.toUtf8());
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result becomes a QString, so hasError() is meaningful only
    // after this line. Stateless makes a sequence cut off at the end, such as "%C3" alone, an
    // error.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QUuid> uuidAt(const QStringList& parts, qsizetype index) {
    if (index >= parts.size())
        return std::nullopt;
    return json::uuidFromText(QStringView(parts[index]));
}

// An item route: the item when the first part is a UUID, else the list page.
DeepLinkDestination itemOr(Kind item, Kind list, const QStringList& parts) {
    if (const auto id = uuidAt(parts, 0))
        return DeepLinkDestination::item(item, *id);
    return DeepLinkDestination::page(list);
}

}  // namespace

std::optional<LinkParts> split(const QString& link) {
    const qsizetype colon = link.indexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    LinkParts parts;
    parts.scheme = link.left(colon);
    // The scheme may only hold letters, digits, '+', '-' and '.'; anything else means the text
    // before the colon was no scheme at all.
    for (const QChar c : parts.scheme) {
        // isLetterOrNumber() accepts letters of other scripts too, hence the limit to ASCII.
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'+' && c != u'-' && c != u'.')
            return std::nullopt;
    }
    QStringView rest = QStringView(link).mid(colon + 1);
    // The query and fragment go first, so that a '/', '@' or ':' inside them is not taken for part
    // of the authority or path.
    const qsizetype end = [&] {
        for (qsizetype i = 0; i < rest.size(); ++i)
            if (rest[i] == u'?' || rest[i] == u'#')
                return i;
        return rest.size();
    }();
    rest = rest.left(end);
    QStringView path = rest;
    if (rest.startsWith(u"//")) {
        QStringView authority = rest.mid(2);
        const qsizetype slash = authority.indexOf(u'/');
        path = slash < 0 ? QStringView() : authority.mid(slash);
        if (slash >= 0)
            authority = authority.left(slash);
        // Credentials and a port are not part of the route.
        if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0)
            authority = authority.mid(at + 1);
        // This has to follow the removal of credentials: in "user:pw@meeting" the last colon would
        // otherwise cut the host down to "user". Colons within a bracketed IPv6 address separate
        // no port, so such a host is left as it is.
        if (const qsizetype port = authority.lastIndexOf(u':');
            port >= 0 && !authority.startsWith(u'['))
            authority = authority.left(port);
        parts.host = authority.toString();
    }
    for (const QStringView segment : path.split(u'/', Qt::SkipEmptyParts))
        parts.pathComponents.append(segment.toString());
    return parts;
}

std::optional<DeepLinkDestination> parse(const QString& link) {
    const auto parts = split(link);
    if (!parts || parts->scheme != kScheme)
        return std::nullopt;
    // A link without an authority, such as "tessarine:meeting/1", gives an empty route and matches
    // nothing below.
    const QString route = parts->host.value_or(QString()).toLower();
    const QStringList& p = parts->pathComponents;

    if (route == u"home")
        return DeepLinkDestination::page(Kind::Home);
    if (route == u"main")
        return std::nullopt;
    if (route == u"meetings" || route == u"meeting")
        return itemOr(Kind::Meeting, Kind::Meetings, p);
    if (route == u"insights" || route == u"insight")
        return itemOr(Kind::Insight, Kind::Insights, p);
    if (route == u"people")
        return DeepLinkDestination::page(Kind::People);
    if (route == u"person") {
        if (p.isEmpty())
            return DeepLinkDestination::page(Kind::People);
        // The path was split before decoding, so "a%2Fb" is one segment and becomes the key "a/b".
        // A key that does not decode, such as "50%", is used as written.
        return DeepLinkDestination::person(percentDecoded(p[0]).value_or(p[0]));
    }
    if (route == u"jobs" || route == u"job")
        return itemOr(Kind::Job, Kind::Jobs, p);
    if (route == u"feedback")
        return itemOr(Kind::Feedback360Cycle, Kind::Feedback360, p);
    if (route == u"roleplay") {
        // An id at index 1 implies that p[0] exists. The two words are matched case-sensitively,
        // unlike the host; anything else ends on the roleplay page.
        if (const auto id = uuidAt(p, 1)) {
            if (p[0] == u"session")
                return DeepLinkDestination::item(Kind::RoleplaySession, *id);
            if (p[0] == u"scenario")
                return DeepLinkDestination::item(Kind::RoleplayScenario, *id);
        }
        return DeepLinkDestination::page(Kind::Roleplay);
    }
    // Without an id this leads to the home page, not to the chat.
    if (route == u"conversation" || route == u"chat")
        return itemOr(Kind::Conversation, Kind::Home, p);
    if (route == u"about-me" || route == u"about" || route == u"aboutme")
        return DeepLinkDestination::page(Kind::AboutMe);
    if (route == u"settings")
        return DeepLinkDestination::page(Kind::Settings);
    return std::nullopt;
}

std::optional<DeepLinkDestination> parse(const QUrl& url) {
    // toEncoded() keeps the percent escapes, so a person key is decoded once, in parse(); passing
    // decoded text would decode it twice.
    return parse(QString::fromUtf8(url.toEncoded()));
}

bool isAuthCallback(const QString& link) {
    const auto parts = split(link);
    return parts && parts->scheme == kScheme && parts->host && parts->host->toLower() == u"auth";
}

bool isAuthCallback(const QUrl& url) {
    return isAuthCallback(QString::fromUtf8(url.toEncoded()));
}

}  // namespace tessarine::DeepLinkRouter

#include "moc_DeepLinkRouter.cpp"
