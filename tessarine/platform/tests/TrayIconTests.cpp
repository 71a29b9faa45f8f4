// The tray icon as a panel sees it: a watcher and a host on a session bus of the test's own,
// reading the item and its menu and sending clicks the way desktop panels do.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QImage>
#include <QSignalSpy>

#include "TestSupport.h"
#include "platform/TrayIcon.h"

namespace tessarine::testing {
namespace {

using Line = TrayIcon::Line;
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")

public:
    QStringList registered;

public slots:
    void RegisterStatusNotifierItem(const QString& service) { registered.append(service); }
};

struct ShownLine {
    int id = 0;
    QVariantMap properties;
};

// The menu's lines in a GetLayout answer, and the root's properties first.
QList<ShownLine> readLayout(const QDBusArgument& root) {
    QList<ShownLine> lines;
    int id = 0;
    QVariantMap properties;
    root.beginStructure();
    root >> id >> properties;
    lines.append({id, properties});
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument node = qvariant_cast<QDBusArgument>(child.variant());
        ShownLine line;
        node.beginStructure();
        node >> line.id >> line.properties;
        node.beginArray();
        EXPECT_TRUE(node.atEnd()) << "a line of this menu has no children";
        node.endArray();
        node.endStructure();
        lines.append(line);
    }
    root.endArray();
    root.endStructure();
    return lines;
}

struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};

// An a(iiay) of icon sizes.
QList<Pixmap> readPixmaps(const QDBusArgument& in) {
    QList<Pixmap> pixmaps;
    in.beginArray();
    while (!in.atEnd()) {
        Pixmap pixmap;
        in.beginStructure();
        in >> pixmap.width >> pixmap.height >> pixmap.argb;
        in.endStructure();
        pixmaps.append(pixmap);
    }
    in.endArray();
    return pixmaps;
}

class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start";
        host = bus.connect(QStringLiteral("panel"));
        ASSERT_TRUE(host.isConnected());
    }

    // The watcher a panel keeps; false if the name is taken.
    bool startWatcher() {
        return host.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllSlots) &&
               host.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    void stopWatcher() {
        host.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        host.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }

    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        // The item answers from this thread's event loop, which must turn while the call waits.
        return host.call(message, QDBus::BlockWithGui, 5000);
    }
    QVariant property(const QString& name) {
        const QDBusMessage reply =
            call(QStringLiteral("/StatusNotifierItem"),
                 QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QStringLiteral("org.kde.StatusNotifierItem"), name});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().isEmpty()
                   ? QVariant()
                   : qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    }
    QList<ShownLine> layout(uint* revision = nullptr) {
        const QDBusMessage reply =
            call(menuPath, kMenuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() < 2)
            return {};
        if (revision)
            *revision = reply.arguments().at(0).toUInt();
        return readLayout(qvariant_cast<QDBusArgument>(reply.arguments().at(1)));
    }
    bool click(int id) {
        return call(menuPath, kMenuInterface, QStringLiteral("Event"),
                    {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())),
                     0u})
                   .type() == QDBusMessage::ReplyMessage;
    }

    PrivateSessionBus bus;
    QDBusConnection host{QString()};
    Watcher watcher;
    QString service;
    QString menuPath;
};

const QList<Line> kLines{
    {Line::Kind::Item, QStringLiteral("Stand_up"), false, {}},
    {Line::Kind::Separator, {}, false, {}},
    {Line::Kind::Item, QStringLiteral("Start Recording"), true, QKeySequence(Qt::CTRL | Qt::Key_S)},
    {Line::Kind::Item, QStringLiteral("Quit Completely"), true,
     QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Q)},
};

TEST_F(TrayIconTest, APanelReadsTheItemAndItsMenuAndItsClicksReachTheirLines) {
    ASSERT_TRUE(startWatcher());
    TrayIcon tray(bus.connect(QStringLiteral("application")));
    QImage icon(2, 1, QImage::Format_ARGB32);
    icon.setPixel(0, 0, qRgba(0x11, 0x22, 0x33, 0xff));
    icon.setPixel(1, 0, qRgba(0xaa, 0xbb, 0xcc, 0x80));
    tray.setIcon({icon});
    tray.setToolTip(QStringLiteral("Tessarine"));
    tray.setLines(kLines);
    ASSERT_TRUE(tray.publish());
    service = tray.serviceName();
    ASSERT_TRUE(waitFor([&] { return watcher.registered.contains(service); }))
        << "the item registers with the watcher by its bus name";
    EXPECT_TRUE(host.interface()->isServiceRegistered(service));

    // The item: its menu's path, the icon's pixels as ARGB in network byte order, the tooltip.
    menuPath = qvariant_cast<QDBusObjectPath>(property(QStringLiteral("Menu"))).path();
    EXPECT_EQ(menuPath, u"/MenuBar");
    EXPECT_FALSE(property(QStringLiteral("ItemIsMenu")).toBool()) << "a left click activates";
    EXPECT_EQ(property(QStringLiteral("Status")).toString(), u"Active");
    const QList<Pixmap> sizes =
        readPixmaps(qvariant_cast<QDBusArgument>(property(QStringLiteral("IconPixmap"))));
    ASSERT_EQ(sizes.size(), 1);
    EXPECT_EQ(sizes[0].width, 2);
    EXPECT_EQ(sizes[0].height, 1);
    EXPECT_EQ(sizes[0].argb, QByteArray::fromHex("ff11223380aabbcc"));
    const QDBusArgument tip = qvariant_cast<QDBusArgument>(property(QStringLiteral("ToolTip")));
    QString tipIcon, tipTitle, tipText;
    tip.beginStructure();
    tip >> tipIcon;
    EXPECT_TRUE(readPixmaps(tip).isEmpty());
    tip >> tipTitle >> tipText;
    tip.endStructure();
    EXPECT_EQ(tipTitle, u"Tessarine");

    // The menu: the root, then each line with the properties the protocol names; an underscore
    // in a label is doubled (a single one marks a mnemonic).
    const QList<ShownLine> lines = layout();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0].id, 0);
    EXPECT_EQ(lines[0].properties.value("children-display").toString(), u"submenu");
    EXPECT_EQ(lines[1].properties.value("label").toString(), u"Stand__up");
    EXPECT_FALSE(lines[1].properties.value("enabled").toBool());
    EXPECT_EQ(lines[2].properties.value("type").toString(), u"separator");
    EXPECT_TRUE(lines[3].properties.value("enabled").toBool());
    EXPECT_FALSE(lines[3].properties.contains("type")) << "a standard line";
    const QDBusArgument shortcut =
        qvariant_cast<QDBusArgument>(lines[4].properties.value("shortcut"));
    QList<QStringList> keys;
    shortcut >> keys;
    EXPECT_EQ(keys, (QList<QStringList>{{"Control", "Alt", "Q"}}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(lines[i + 1].id, tray.idOf(i));

    // A click reaches its line from the event loop; a click on the disabled line, the separator
    // or an unknown id does nothing. The icon itself opens what a plain click opens.
    QSignalSpy triggered(&tray, &TrayIcon::lineTriggered);
    QSignalSpy activated(&tray, &TrayIcon::activated);
    QSignalSpy opening(&tray, &TrayIcon::aboutToShowMenu);
    for (const int id : {lines[1].id, lines[2].id, 9999, lines[4].id})
        EXPECT_TRUE(click(id));
    ASSERT_TRUE(waitFor([&] { return triggered.size() == 1; }));
    spin(50);
    ASSERT_EQ(triggered.size(), 1);
    EXPECT_EQ(triggered[0][0].value<qsizetype>(), 3);
    const QDBusMessage shown = call(menuPath, kMenuInterface, QStringLiteral("AboutToShow"), {0});
    ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(opening.size(), 1);
    call(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
         QStringLiteral("Activate"), {10, 10});
    EXPECT_EQ(activated.size(), 1);

    // An unknown parent is an error, not an empty menu.
    const QDBusMessage unknown =
        call(menuPath, kMenuInterface, QStringLiteral("GetLayout"), {4242, -1, QStringList()});
    EXPECT_EQ(unknown.type(), QDBusMessage::ErrorMessage);
}

TEST_F(TrayIconTest, LinesChangedInPlaceKeepTheirIdsAndNewLinesTellThePanelToReadAgain) {
    ASSERT_TRUE(startWatcher());
    TrayIcon tray(bus.connect(QStringLiteral("application")));
    tray.setLines(kLines);
    ASSERT_TRUE(tray.publish());
    service = tray.serviceName();
    menuPath = QStringLiteral("/MenuBar");
    uint revision = 0;
    const QList<ShownLine> before = layout(&revision);
    ASSERT_EQ(before.size(), 5);

    // In place: the same ids and revision, the changed line's new label and no shortcut; a click
    // with the id read before the change reaches the changed line.
    QSignalSpy triggered(&tray, &TrayIcon::lineTriggered);
    QList<Line> changed = kLines;
    changed[2] = {Line::Kind::Item, QStringLiteral("Stop Recording"), true, {}};
    tray.updateLines(changed);
    uint afterRevision = 0;
    const QList<ShownLine> after = layout(&afterRevision);
    ASSERT_EQ(after.size(), 5);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[3].properties.value("label").toString(), u"Stop Recording");
    EXPECT_FALSE(after[3].properties.contains("shortcut"));
    EXPECT_EQ(afterRevision, revision) << "the layout did not change";
    ASSERT_TRUE(click(before[3].id));
    ASSERT_TRUE(waitFor([&] { return triggered.size() == 1; }));
    EXPECT_EQ(triggered[0][0].value<qsizetype>(), 2);

    // Anew (a line more): new ids and a new revision; a click with an old id reaches nothing.
    QList<Line> longer = changed;
    longer.prepend({Line::Kind::Item, QStringLiteral("9:00 Standup"), true, {}});
    tray.setLines(longer);
    uint newRevision = 0;
    const QList<ShownLine> rebuilt = layout(&newRevision);
    ASSERT_EQ(rebuilt.size(), 6);
    EXPECT_GT(newRevision, revision);
    for (int i = 1; i < 6; ++i)
        for (int j = 1; j < 5; ++j)
            EXPECT_NE(rebuilt[i].id, before[j].id);
    ASSERT_TRUE(click(before[4].id));
    spin(50);
    EXPECT_EQ(triggered.size(), 1) << "the old id is no line of the new menu";
}

// What a panel listens for to know the menu changed, read from the bus as it sends it.
class MenuSignals : public QObject {
    Q_OBJECT

public:
    QList<QVariantList> layoutUpdated, propertiesUpdated;

public slots:
    void onLayoutUpdated(const QDBusMessage& message) { layoutUpdated.append(message.arguments()); }
    void onPropertiesUpdated(const QDBusMessage& message) {
        propertiesUpdated.append(message.arguments());
    }
};

TEST_F(TrayIconTest, ThePanelIsToldOfEachChangeAndAWatcherThatStartsLaterLearnsOfTheItem) {
    TrayIcon tray(bus.connect(QStringLiteral("application")));
    tray.setLines(kLines);
    // No watcher yet: the item is on the bus all the same.
    ASSERT_TRUE(tray.publish());
    service = tray.serviceName();
    ASSERT_TRUE(startWatcher());
    ASSERT_TRUE(waitFor([&] { return watcher.registered.contains(service); }))
        << "a watcher that starts later is told of the item";
    stopWatcher();
    watcher.registered.clear();
    ASSERT_TRUE(startWatcher());
    ASSERT_TRUE(waitFor([&] { return watcher.registered.contains(service); }))
        << "and one that starts again";

    MenuSignals seen;
    ASSERT_TRUE(host.connect(service, QStringLiteral("/MenuBar"), kMenuInterface,
                             QStringLiteral("LayoutUpdated"), &seen,
                             SLOT(onLayoutUpdated(QDBusMessage))));
    ASSERT_TRUE(host.connect(service, QStringLiteral("/MenuBar"), kMenuInterface,
                             QStringLiteral("ItemsPropertiesUpdated"), &seen,
                             SLOT(onPropertiesUpdated(QDBusMessage))));
    QList<Line> changed = kLines;
    changed[2].shortcut = {};
    changed[2].label = QStringLiteral("Stop Recording");
    tray.updateLines(changed);
    tray.updateLines(changed);  // nothing changed: nothing is sent
    tray.setLines(kLines);
    ASSERT_TRUE(waitFor([&] { return !seen.layoutUpdated.isEmpty(); }));
    spin(50);
    ASSERT_EQ(seen.propertiesUpdated.size(), 1);
    const QVariantList& update = seen.propertiesUpdated[0];
    QList<std::pair<int, QVariantMap>> updated;
    const QDBusArgument items = qvariant_cast<QDBusArgument>(update.at(0));
    items.beginArray();
    while (!items.atEnd()) {
        int id = 0;
        QVariantMap properties;
        items.beginStructure();
        items >> id >> properties;
        items.endStructure();
        updated.append({id, properties});
    }
    items.endArray();
    ASSERT_EQ(updated.size(), 1) << "only the line that changed";
    EXPECT_EQ(updated[0].second.value("label").toString(), u"Stop Recording");
    const QDBusArgument removed = qvariant_cast<QDBusArgument>(update.at(1));
    int removedId = 0;
    QStringList removedNames;
    removed.beginArray();
    removed.beginStructure();
    removed >> removedId >> removedNames;
    removed.endStructure();
    removed.endArray();
    EXPECT_EQ(removedId, updated[0].first);
    EXPECT_EQ(removedNames, QStringList{QStringLiteral("shortcut")});
    ASSERT_EQ(seen.layoutUpdated.size(), 1);
    EXPECT_EQ(seen.layoutUpdated[0].at(1).toInt(), 0) << "the whole menu is read again";

    // A second item gets a name of its own; the name goes with the item, and the panel with it
    // drops the icon.
    QString second;
    {
        TrayIcon other(bus.connect(QStringLiteral("application-2")));
        ASSERT_TRUE(other.publish());
        second = other.serviceName();
        EXPECT_NE(second, service);
        EXPECT_TRUE(host.interface()->isServiceRegistered(second));
    }
    EXPECT_TRUE(waitFor([&] { return !host.interface()->isServiceRegistered(second); }));
}

}  // namespace
}  // namespace tessarine::testing

#include "TrayIconTests.moc"
