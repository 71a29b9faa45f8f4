/*
 * Publishes a tray icon and its menu as two objects on the session bus and answers the panel's
 * calls about them. The setters of TrayIcon write into one shared State; the item and menu objects
 * hold const references to it and read it afresh for each property or call. Changes go out as bus
 * signals, but only once publish() has succeeded. In the other direction, a panel's clicks come in
 * as slots on those two objects, which emit the owner's signals. Wire types must be registered
 * before anything is marshalled, which the constructor sees to.
 */
#include "platform/TrayIcon.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QVariantMap>
#include <QtEndian>

#include <atomic>
#include <mutex>

#include <unistd.h>

// The wire types of the two protocols: the structures their signatures name, each with the
// marshalling QtDBus needs to put it on the bus and read it back.
namespace tessarine::tray {

// (iiay): one size of an icon, its pixels 32-bit ARGB in network byte order.
struct IconPixmap {
    int width = 0;
    int height = 0;
    // Four bytes per pixel, rows from the top with no padding between them, so the size is width *
    // height * 4.
    QByteArray argb;
};
using IconPixmaps = QList<IconPixmap>;

// (sa(iiay)ss): the icon's tooltip.
struct ToolTip {
    QString iconName;
    IconPixmaps pixmaps;
    QString title;
    QString description;
};

// (ia{sv}av): a menu node and its children, each child a variant holding a node.
struct MenuNode {
    int id = 0;
    QVariantMap properties;
    // Filled only for the root when GetLayout answers: the menu built here is flat, and
    // State::node leaves this list empty.
    QList<MenuNode> children;
};

// (ia{sv}) and (ias): a line's properties as changed, and the names it no longer has.
struct ItemProperties {
    int id = 0;
    QVariantMap properties;
};
struct ItemRemovedProperties {
    int id = 0;
    QStringList names;
};

// (isvu): one event of a group.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

}  // namespace tessarine::tray

// These stand at global scope because the macro specialises a Qt template, which cannot be done
// from inside the tray namespace. The metatype is what lets a structure travel in a QVariant and
// be registered with QtDBus.
Q_DECLARE_METATYPE(tessarine::tray::IconPixmap)
Q_DECLARE_METATYPE(tessarine::tray::ToolTip)
Q_DECLARE_METATYPE(tessarine::tray::MenuNode)
Q_DECLARE_METATYPE(tessarine::tray::ItemProperties)
Q_DECLARE_METATYPE(tessarine::tray::ItemRemovedProperties)
Q_DECLARE_METATYPE(tessarine::tray::MenuEvent)

namespace tessarine::tray {

// In this and the other operators, the order of the fields is the wire signature: writer and
// reader must list them alike, and swapping two breaks the agreement with the panel even where
// their types match.
QDBusArgument& operator<<(QDBusArgument& out, const IconPixmap& pixmap) {
    out.beginStructure();
    out << pixmap.width << pixmap.height << pixmap.argb;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, IconPixmap& pixmap) {
    in.beginStructure();
    in >> pixmap.width >> pixmap.height >> pixmap.argb;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const ToolTip& tip) {
    out.beginStructure();
    out << tip.iconName << tip.pixmaps << tip.title << tip.description;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, ToolTip& tip) {
    in.beginStructure();
    in >> tip.iconName >> tip.pixmaps >> tip.title >> tip.description;
    in.endStructure();
    return in;
}

// D-Bus signatures cannot be recursive, so a child is not written as a structure in place but
// wrapped in a variant, whose own signature describes it. Writing a child comes back to this
// operator, one level down.
QDBusArgument& operator<<(QDBusArgument& out, const MenuNode& node) {
    out.beginStructure();
    out << node.id << node.properties;
    // The element type is named outright because an empty array still carries one: a line without
    // children is written as an empty array of variants.
    out.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const MenuNode& child : node.children)
        out << QDBusVariant(QVariant::fromValue(child));
    out.endArray();
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, MenuNode& node) {
    in.beginStructure();
    in >> node.id >> node.properties;
    in.beginArray();
    // Emptied first, so that reading into a node already in use replaces its children instead of
    // adding to them.
    node.children.clear();
    while (!in.atEnd()) {
        QDBusVariant child;
        in >> child;
        // The variant holds the child still in its marshalled form; the cast runs this same
        // operator on it, and so reads the tree to its full depth.
        node.children.append(qdbus_cast<MenuNode>(child.variant()));
    }
    in.endArray();
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const ItemProperties& item) {
    out.beginStructure();
    out << item.id << item.properties;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, ItemProperties& item) {
    in.beginStructure();
    in >> item.id >> item.properties;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const ItemRemovedProperties& item) {
    out.beginStructure();
    out << item.id << item.names;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, ItemRemovedProperties& item) {
    in.beginStructure();
    in >> item.id >> item.names;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const MenuEvent& event) {
    out.beginStructure();
    out << event.id << event.eventId << event.data << event.timestamp;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, MenuEvent& event) {
    in.beginStructure();
    in >> event.id >> event.eventId >> event.data >> event.timestamp;
    in.endStructure();
    return in;
}

namespace {

const QString kItemPath = QStringLiteral("/StatusNotifierItem");
// publish() exports the menu object here and the item's Menu property tells the panel to look
// here, so both must use this constant.
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// With these options every public slot, signal and property of an exported object becomes part of
// its bus interface. Adding a public slot to one of the two classes therefore makes it callable
// from the bus.
constexpr QDBusConnection::RegisterOptions kExport = QDBusConnection::ExportAllSlots |
                                                     QDBusConnection::ExportAllSignals |
                                                     QDBusConnection::ExportAllProperties;

void registerWireTypes() {
    // Registration is process-wide, so several TrayIcon objects, even ones made on different
    // threads, share a single run of it.
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<IconPixmap>();
        qDBusRegisterMetaType<IconPixmaps>();
        qDBusRegisterMetaType<ToolTip>();
        qDBusRegisterMetaType<MenuNode>();
        qDBusRegisterMetaType<ItemProperties>();
        qDBusRegisterMetaType<QList<ItemProperties>>();
        qDBusRegisterMetaType<ItemRemovedProperties>();
        qDBusRegisterMetaType<QList<ItemRemovedProperties>>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<QList<MenuEvent>>();
        qDBusRegisterMetaType<QList<QStringList>>();
    });
}

// A label's underscores are the protocol's mnemonic marks: a literal one is doubled.
QString menuLabel(const QString& label) {
    // "save_as" becomes "save__as", which a panel draws with one underscore; left single, it would
    // vanish and mark the "a" as the mnemonic.
    QString escaped = label;
    return escaped.replace(u'_', QStringLiteral("__"));
}

// The protocol's "shortcut": each key of the sequence as its modifiers' names and the key's own.
QList<QStringList> menuShortcut(const QKeySequence& sequence) {
    // Ctrl+Shift+Q gives one entry, [Control, Shift, Q]; a sequence of two chords gives two. The
    // modifiers are named by hand because the protocol has its own words for them, such as "Super"
    // for Meta.
    QList<QStringList> keys;
    for (int i = 0; i < sequence.count(); ++i) {
        const QKeyCombination key = sequence[i];
        const Qt::KeyboardModifiers modifiers = key.keyboardModifiers();
        QStringList names;
        if (modifiers & Qt::ControlModifier)
            names << QStringLiteral("Control");
        if (modifiers & Qt::AltModifier)
            names << QStringLiteral("Alt");
        if (modifiers & Qt::ShiftModifier)
            names << QStringLiteral("Shift");
        if (modifiers & Qt::MetaModifier)
            names << QStringLiteral("Super");
        // key() leaves the modifiers out, so they are not repeated here, and PortableText keeps
        // the name independent of the user's language.
        names << QKeySequence(key.key()).toString(QKeySequence::PortableText);
        keys << names;
    }
    return keys;
}

// A separator has its type and nothing else. For an item, "shortcut" is the one key that may be
// missing; updateLines relies on this when it lists removed properties.
QVariantMap lineProperties(const TrayIcon::Line& line) {
    QVariantMap properties;
    if (line.kind == TrayIcon::Line::Kind::Separator) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    properties.insert(QStringLiteral("label"), menuLabel(line.label));
    properties.insert(QStringLiteral("enabled"), line.enabled);
    properties.insert(QStringLiteral("visible"), true);
    if (!line.shortcut.isEmpty())
        properties.insert(QStringLiteral("shortcut"),
                          QVariant::fromValue(menuShortcut(line.shortcut)));
    return properties;
}

QVariantMap rootProperties() {
    return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
}

// Only the properties asked for; none named means all of them.
QVariantMap only(QVariantMap properties, const QStringList& names) {
    if (names.isEmpty())
        return properties;
    // The map was passed by value, so erasing here leaves the caller's untouched. erase() returns
    // the next entry, which keeps the loop's iterator valid; names the map does not have are
    // ignored.
    for (auto it = properties.begin(); it != properties.end();)
        it = names.contains(it.key()) ? std::next(it) : properties.erase(it);
    return properties;
}

// A 22 by 22 image becomes 22 * 22 * 4 = 1936 bytes. A null image gives zero width and height and
// no bytes.
IconPixmap iconPixmap(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    IconPixmap pixmap{argb.width(), argb.height(), {}};
    // Widened before multiplying, so the product is not computed in int.
    pixmap.argb.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.argb.data());
    for (int y = 0; y < argb.height(); ++y) {
        // Rows are fetched one by one since an image may pad its scan lines. Each pixel is a
        // native 32-bit 0xAARRGGBB value, so half-transparent red, 0x80FF0000, goes out as the
        // bytes 80 FF 00 00 on a host of either byte order.
        const auto* row = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x, out += 4)
            qToBigEndian(row[x], out);
    }
    return pixmap;
}

}  // namespace

// What the item and its menu show, read by both objects on the bus.
struct State {
    State(QDBusConnection connection, QString name)
        : bus(std::move(connection)), service(std::move(name)) {}

    QDBusConnection bus;
    QString service;
    QList<TrayIcon::Line> lines;
    // Runs parallel to lines: ids[i] belongs to lines[i], and the two lists must have the same
    // length whenever a call from the panel can read them.
    QList<int> ids;  // the id of each line, as the panel addresses it
    int nextId = 1;  // 0 is the menu itself
    // Raised by setLines only. GetLayout returns it beside the layout, so a panel can tell which
    // announced layout it was given.
    uint revision = 1;
    IconPixmaps icon;
    QString toolTip;
    // Guards the change signals: until it is set, the setters only store, and the panel reads the
    // result when it first asks.
    bool published = false;

    // Gives -1 for an id that is gone, and also for 0, which is the menu itself and no line;
    // callers have to tell the two apart.
    qsizetype indexOf(int id) const { return ids.indexOf(id); }
    // `index` must be a valid position, as it is not checked here.
    MenuNode node(qsizetype index, const QStringList& names) const {
        return {ids[index], only(lineProperties(lines[index]), names), {}};
    }
};

// The object a panel reads the icon from. The property names are the protocol's own, and each read
// goes to the shared state, so nothing is cached here that a setter would have to refresh.
class StatusNotifierItemObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ none)
    Q_PROPERTY(QString IconName READ none)
    Q_PROPERTY(QList<tessarine::tray::IconPixmap> IconPixmap READ icon)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(QList<tessarine::tray::IconPixmap> OverlayIconPixmap READ noIcon)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(QList<tessarine::tray::IconPixmap> AttentionIconPixmap READ noIcon)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(tessarine::tray::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    StatusNotifierItemObject(TrayIcon& owner, const State& state) : owner_(owner), state_(state) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName(); }
    // Without a tooltip the title falls back to the application's display name, so setToolTip
    // changes this property as well.
    QString title() const {
        return state_.toolTip.isEmpty() ? QGuiApplication::applicationDisplayName()
                                        : state_.toolTip;
    }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // Icon names and the theme path are left empty; the picture travels as pixels in IconPixmap.
    QString none() const { return {}; }
    IconPixmaps icon() const { return state_.icon; }
    IconPixmaps noIcon() const { return {}; }
    ToolTip toolTip() const { return {{}, {}, state_.toolTip, {}}; }
    // The panel opens the menu on a right click and sends a left click as Activate.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }

public slots:
    // The two arguments, a screen position, are not used. The signal is emitted within the panel's
    // call, so directly connected slots run before the call returns.
    void Activate(int, int) { emit owner_.activated(); }
    void SecondaryActivate(int, int) {}
    // The menu is the panel's to draw (Menu above); a panel that asks the item to draw it gets
    // nothing, as there is nothing here that draws.
    void ContextMenu(int, int) {}
    void Scroll(int, const QString&) {}

signals:
    // These signals carry no new value: a panel reads the property again on hearing one. The state
    // must therefore be changed before the signal is emitted.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    TrayIcon& owner_;
    const State& state_;
};

// Serves the menu's lines to the panel and takes its clicks. QDBusContext gives the slots access
// to the call being answered, which unknownId needs to reply with an error.
class MenuObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    MenuObject(TrayIcon& owner, const State& state) : owner_(owner), state_(state) {}

    uint version() const { return 3; }
    QString textDirection() const {
        return QGuiApplication::isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   tessarine::tray::MenuNode& layout) {
        if (parentId == 0) {
            layout = {0, only(rootProperties(), propertyNames), {}};
            // Depth 0 asks for the root alone. Any other value, -1 for unlimited included, gives
            // the whole menu, as it is only one level deep.
            if (recursionDepth != 0)
                for (qsizetype i = 0; i < state_.lines.size(); ++i)
                    layout.children.append(state_.node(i, propertyNames));
        } else if (const qsizetype index = state_.indexOf(parentId); index >= 0) {
            layout = state_.node(index, propertyNames);
        } else {
            // Once an error reply is sent, QtDBus drops the return value and the output argument,
            // so the untouched layout never reaches the panel.
            unknownId(parentId);
        }
        return state_.revision;
    }

    QList<tessarine::tray::ItemProperties> GetGroupProperties(const QList<int>& ids,
                                                              const QStringList& propertyNames) {
        QList<ItemProperties> items;
        // Ids no longer in the menu are left out without an error, so one stale id does not cost
        // the panel the rest of its answer.
        for (const int id : ids) {
            if (id == 0)
                items.append({0, only(rootProperties(), propertyNames)});
            else if (const qsizetype index = state_.indexOf(id); index >= 0)
                items.append({id, state_.node(index, propertyNames).properties});
        }
        return items;
    }

    QDBusVariant GetProperty(int id, const QString& name) {
        const qsizetype index = state_.indexOf(id);
        // The id 0 has no index either, so it is let through here and must be handled before
        // lines[index] is touched below.
        if (id != 0 && index < 0) {
            unknownId(id);
            return {};
        }
        const QVariantMap properties =
            id == 0 ? rootProperties() : lineProperties(state_.lines[index]);
        if (!properties.contains(name)) {
            sendErrorReply(QDBusError::InvalidArgs,
                           QStringLiteral("Menu line %1 has no property %2").arg(id).arg(name));
            return {};
        }
        return QDBusVariant(properties.value(name));
    }

    void Event(int id, const QString& eventId, const QDBusVariant&, uint) { handle(id, eventId); }

    QList<int> EventGroup(const QList<tessarine::tray::MenuEvent>& events) {
        // Each event is handled on its own; the ids returned are those the menu does not know, and
        // the other events still take effect.
        QList<int> errors;
        for (const MenuEvent& event : events)
            if (!handle(event.id, event.eventId))
                errors.append(event.id);
        return errors;
    }

    bool AboutToShow(int id) {
        if (id == 0)
            emit owner_.aboutToShowMenu();
        // False tells the panel that it need not fetch the layout again on account of this answer.
        // Whatever a slot changed through setLines or updateLines has been announced by their own
        // signals.
        return false;
    }

    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
        for (const int id : ids) {
            if (id == 0)
                emit owner_.aboutToShowMenu();
            else if (state_.indexOf(id) < 0)
                idErrors.append(id);
        }
        return {};
    }

signals:
    void ItemsPropertiesUpdated(const QList<tessarine::tray::ItemProperties>& updatedProps,
                                const QList<tessarine::tray::ItemRemovedProperties>& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    void unknownId(int id) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu line has id %1").arg(id));
    }

    // A click is acted on from the event loop, once the panel has its answer: what it starts may
    // end the process, and the panel would wait for an answer that never comes. The line is looked
    // up then, so a click on a line the menu lost meanwhile does nothing.
    bool handle(int id, const QString& eventId) {
        // The result says whether the id is known, not whether something was triggered: a click on
        // a separator or a disabled line also returns true.
        const qsizetype index = state_.indexOf(id);
        if (id != 0 && index < 0)
            return false;
        // The root passes the check above with index -1, so a click on it is accepted and does
        // nothing.
        if (eventId == u"clicked" && index >= 0)
            QMetaObject::invokeMethod(
                this,
                [this, id] {
                    // The position is taken anew from the id. With ids 1, 2, 3 and a click on 2, a
                    // setLines call in between makes them 4, 5, 6; the lookup gives -1 and the
                    // click is dropped. After updateLines the id still matches, but the line may
                    // have been disabled, hence the check of its present state.
                    const qsizetype now = state_.indexOf(id);
                    if (now >= 0 && state_.lines[now].kind == TrayIcon::Line::Kind::Item &&
                        state_.lines[now].enabled)
                        emit owner_.lineTriggered(now);
                },
                Qt::QueuedConnection);
        return true;
    }

    TrayIcon& owner_;
    const State& state_;
};

}  // namespace tessarine::tray

namespace tessarine {

struct TrayIcon::Bus {
    // The owner is still being constructed when this runs, so the two objects may only keep the
    // reference, not call through it.
    Bus(TrayIcon& owner, QDBusConnection connection)
        : state(std::move(connection), serviceNameOfNextItem()),
          item(owner, state),
          menu(owner, state) {}

    // The name the protocol asks for: the process and the item's number in it.
    static QString serviceNameOfNextItem() {
        // Counts up and is never lowered, so a name is not used twice in one process. In process
        // 4242 the second item is org.kde.StatusNotifierItem-4242-2.
        static std::atomic<int> instances{0};
        return QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++instances);
    }

    // The watcher lists the item by its name and reads it at the item's path.
    void registerWithWatcher() {
        // The watcher's name appears twice on purpose: first as the service, then as the
        // interface.
        QDBusMessage call = QDBusMessage::createMethodCall(
            tray::kWatcherService, tray::kWatcherPath, tray::kWatcherService,
            QStringLiteral("RegisterStatusNotifierItem"));
        call << state.service;
        // No watcher is started for this: without a panel there is nothing to show.
        call.setAutoStartService(false);
        // Sent without waiting for an answer. If no watcher is running the message has no effect,
        // and the service watcher set up in publish() repeats it when one appears.
        state.bus.send(call);
    }

    // Must stay the first member: item and menu hold references to it, and members are built in
    // this order and destroyed in reverse.
    tray::State state;
    tray::StatusNotifierItemObject item;
    tray::MenuObject menu;
    std::unique_ptr<QDBusServiceWatcher> watcher;
};

TrayIcon::TrayIcon(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::make_unique<Bus>(*this, std::move(bus))) {
    tray::registerWireTypes();
}

TrayIcon::~TrayIcon() {
    tray::State& state = bus_->state;
    // An item that was never published has nothing to take back. The name is released before the
    // objects go, so no caller finds the name still present with its paths gone.
    if (state.published && state.bus.isConnected()) {
        state.bus.unregisterService(state.service);
        state.bus.unregisterObject(tray::kMenuPath);
        state.bus.unregisterObject(tray::kItemPath);
    }
}

void TrayIcon::setLines(QList<Line> lines) {
    tray::State& state = bus_->state;
    state.lines = std::move(lines);
    state.ids.clear();
    // nextId runs on across calls, so no line inherits the id of an earlier one. Three lines get 1
    // to 3, and two lines set afterwards get 4 and 5.
    for (qsizetype i = 0; i < state.lines.size(); ++i)
        state.ids.append(state.nextId++);
    ++state.revision;
    // Emitted last, once lines, ids and revision agree. The parent 0 means that the whole menu is
    // to be read again.
    if (state.published)
        emit bus_->menu.LayoutUpdated(state.revision, 0);
}

void TrayIcon::updateLines(QList<Line> lines) {
    tray::State& state = bus_->state;
    // Lines are paired by position, so the ids can be kept only if the count and the kind at each
    // position are unchanged. The size comparison comes first and stops the loop from indexing
    // past the shorter list.
    bool sameShape = lines.size() == state.lines.size();
    for (qsizetype i = 0; sameShape && i < lines.size(); ++i)
        sameShape = lines[i].kind == state.lines[i].kind;
    if (!sameShape)
        return setLines(std::move(lines));
    QList<tray::ItemProperties> updated;
    QList<tray::ItemRemovedProperties> removed;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i] == state.lines[i])
            continue;
        // A changed line is sent with its full set of properties, not just those that differ;
        // equal lines are left out.
        updated.append({state.ids[i], tray::lineProperties(lines[i])});
        // A property missing from the update would count as unchanged, so a shortcut that was
        // taken away has to be named as removed. The old lines are needed for this test, which is
        // why they are replaced only after the loop.
        if (lines[i].shortcut.isEmpty() && !state.lines[i].shortcut.isEmpty())
            removed.append({state.ids[i], {QStringLiteral("shortcut")}});
    }
    state.lines = std::move(lines);
    if (state.published && !updated.isEmpty())
        emit bus_->menu.ItemsPropertiesUpdated(updated, removed);
}

const QList<TrayIcon::Line>& TrayIcon::lines() const {
    // A reference to the live list: later calls of setLines and updateLines change what it shows.
    return bus_->state.lines;
}

int TrayIcon::idOf(qsizetype index) const {
    // An index outside the list, negative ones included, gives -1, which no line has as its id.
    return bus_->state.ids.value(index, -1);
}

void TrayIcon::setIcon(const QList<QImage>& sizes) {
    tray::State& state = bus_->state;
    // The new images replace the old set, and an empty list leaves the item without a picture.
    // Pixels are converted once here, and the panel's reads then return the stored result.
    state.icon.clear();
    for (const QImage& image : sizes)
        state.icon.append(tray::iconPixmap(image));
    if (state.published)
        emit bus_->item.NewIcon();
}

void TrayIcon::setToolTip(const QString& title) {
    tray::State& state = bus_->state;
    state.toolTip = title;
    if (state.published) {
        // Both signals are needed, as the tooltip and the title are drawn from the same string.
        emit bus_->item.NewToolTip();
        emit bus_->item.NewTitle();
    }
}

bool TrayIcon::publish() {
    tray::State& state = bus_->state;
    if (state.published)
        return true;
    if (!state.bus.isConnected())
        return false;
    // The objects are exported before the name is claimed, so whoever sees the name appear can
    // already read the item and its menu.
    if (!state.bus.registerObject(tray::kItemPath, &bus_->item, tray::kExport))
        return false;
    if (!state.bus.registerObject(tray::kMenuPath, &bus_->menu, tray::kExport) ||
        !state.bus.registerService(state.service)) {
        // A failure at this stage takes the objects off the bus again and leaves published false,
        // so publish() can be called once more.
        state.bus.unregisterObject(tray::kMenuPath);
        state.bus.unregisterObject(tray::kItemPath);
        return false;
    }
    state.published = true;
    // A panel that starts (or starts again) later learns of the item the same way.
    bus_->watcher = std::make_unique<QDBusServiceWatcher>(
        tray::kWatcherService, state.bus, QDBusServiceWatcher::WatchForRegistration);
    connect(bus_->watcher.get(), &QDBusServiceWatcher::serviceRegistered, this,
            [this] { bus_->registerWithWatcher(); });
    // Called after the service watcher is in place: a tray watcher that starts between the two
    // steps is then still noticed.
    bus_->registerWithWatcher();
    return true;
}

bool TrayIcon::isPublished() const {
    return bus_->state.published;
}

QString TrayIcon::serviceName() const {
    return bus_->state.service;
}

bool TrayIcon::isShownByAPanel() const {
    if (!bus_->state.published)
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        tray::kWatcherService, tray::kWatcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << tray::kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    call.setAutoStartService(false);
    // Blocks the calling thread for up to 500 ms. A timeout or a missing watcher comes back as an
    // error message, which the next check turns into false.
    const QDBusMessage reply = bus_->state.bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Properties.Get wraps its result in a variant, so the boolean is unpacked in two steps. A
    // reply of another shape yields an invalid variant and thus false.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

}  // namespace tessarine

#include "TrayIcon.moc"

#include "moc_TrayIcon.cpp"
