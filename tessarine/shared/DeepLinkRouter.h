#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

#include "shared/SidebarSelection.h"

namespace tessarine {

// Where an application link ("tessarine://meeting/<id>") leads: a page, and for item pages the
// item. Two destinations are equal when they name the same page and the same item.
class DeepLinkDestination {
    Q_GADGET
    QML_VALUE_TYPE(deepLinkDestination)
    Q_PROPERTY(Kind kind READ kind CONSTANT)
    Q_PROPERTY(QUuid id READ id CONSTANT)
    Q_PROPERTY(QString personKey READ personKey CONSTANT)

public:
    enum class Kind {
        Meeting,
        Insight,
        Person,
        Job,
        Feedback360Cycle,
        RoleplaySession,
        RoleplayScenario,
        Conversation,
        Home,
        Meetings,
        Insights,
        People,
        Jobs,
        Feedback360,
        Roleplay,
        AboutMe,
        Settings,
    };
    Q_ENUM(Kind)

    DeepLinkDestination() = default;
    // A page without an item (Home … Settings).
    static DeepLinkDestination page(Kind kind) { return DeepLinkDestination(kind, {}, {}); }
    // An item page identified by a UUID (Meeting … Conversation, Person excepted).
    static DeepLinkDestination item(Kind kind, const QUuid& id) {
        return DeepLinkDestination(kind, id, {});
    }
    static DeepLinkDestination person(const QString& key) {
        return DeepLinkDestination(Kind::Person, {}, key);
    }

    Kind kind() const { return kind_; }
    QUuid id() const { return id_; }
    QString personKey() const { return personKey_; }

    // The main window's page for this destination: item pages keep their id or key, a
    // conversation opens the chat (its id is not kept), `settings` has no page and gives none.
    std::optional<SidebarSelection> sidebarSelection() const;

    bool operator==(const DeepLinkDestination&) const = default;

private:
    DeepLinkDestination(Kind kind, QUuid id, QString personKey)
        : kind_(kind), id_(id), personKey_(std::move(personKey)) {}

    Kind kind_ = Kind::Home;
    QUuid id_;
    QString personKey_;
};

// Turns application links into destinations. Stateless; safe on any thread.
namespace DeepLinkRouter {

// None unless the scheme is exactly "tessarine" and the host names a known page. The host is
// compared lower-cased as written (percent escapes are not decoded); the query and fragment
// are never read.
std::optional<DeepLinkDestination> parse(const QString& link);
std::optional<DeepLinkDestination> parse(const QUrl& url);

// The scheme is exactly "tessarine" and the host, lower-cased, is "auth".
bool isAuthCallback(const QString& link);
bool isAuthCallback(const QUrl& url);

// The parts of a link as written, without any decoding; the parser and the window's link
// handling read them the same way.
struct LinkParts {
    QString scheme;
    std::optional<QString> host;  // none: no authority at all
    QStringList pathComponents;   // non-empty segments, in order
};
std::optional<LinkParts> split(const QString& link);

}  // namespace DeepLinkRouter

}  // namespace tessarine

Q_DECLARE_METATYPE(tessarine::DeepLinkDestination)
