#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>

#include "TestSupport.h"
#include "app/MissionControlObserver.h"

namespace tessarine {
namespace {

// A stand-in of GNOME Shell on the test session bus, publishing only the overview's state and,
// as the shell does, announcing its changes with PropertiesChanged (unless told to keep quiet).
class FakeShell : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell")
    Q_PROPERTY(bool OverviewActive READ overviewActive)

public:
    bool overviewActive() const { return active; }
    void set(bool value, bool announce = true) {
        active = value;
        if (!announce)
            return;
        QDBusMessage changed = QDBusMessage::createSignal(
            QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("PropertiesChanged"));
        changed << QStringLiteral("org.gnome.Shell")
                << QVariantMap{{QStringLiteral("OverviewActive"), value}} << QStringList{};
        QDBusConnection::sessionBus().send(changed);
    }
    bool active = false;
};

struct ShellOnBus {
    const QString service = QStringLiteral("org.example.FakeShell");
    FakeShell shell;
    bool registered = false;
    explicit ShellOnBus(bool openAtStart = false) {
        shell.active = openAtStart;
        QDBusConnection bus = QDBusConnection::sessionBus();
        registered = bus.registerService(service) &&
                     bus.registerObject(QStringLiteral("/org/gnome/Shell"), &shell,
                                        QDBusConnection::ExportAllProperties);
    }
    ~ShellOnBus() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QStringLiteral("/org/gnome/Shell"));
        bus.unregisterService(service);
    }
};

MissionControlObserver::Options fastOptions(const QString& service) {
    MissionControlObserver::Options options;
    options.service = service;
    options.idleIntervalMs = 50;
    options.activeIntervalMs = 10;
    return options;
}

TEST(MissionControlObserver, FollowsTheShellsSignalsAndPollsOnlyWhileTheOverviewIsOpen) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    ShellOnBus bus;
    ASSERT_TRUE(bus.registered);

    MissionControlObserver observer(fastOptions(bus.service));
    QSignalSpy changes(&observer, &MissionControlObserver::isActiveChanged);
    ASSERT_TRUE(testing::waitFor([&] { return !observer.isPolling(); }, 2000))
        << "after its first check an idle observer asks nothing";
    EXPECT_FALSE(observer.isActive());
    testing::spin(200);
    EXPECT_FALSE(observer.isPolling());
    EXPECT_EQ(changes.size(), 0);

    bus.shell.set(true);
    ASSERT_TRUE(testing::waitFor([&] { return observer.isActive(); }, 2000));
    EXPECT_TRUE(observer.isPolling());
    EXPECT_EQ(observer.currentIntervalMs(), 10);
    bus.shell.set(false);
    ASSERT_TRUE(testing::waitFor([&] { return !observer.isActive(); }, 2000));
    EXPECT_FALSE(observer.isPolling());
    // In one process the shell's answers to the polls go straight back while its signals go
    // round through the bus, so on a slow machine a late signal may flip the badge once more
    // before the next answer settles it; it must end closed and quiet all the same.
    EXPECT_GE(changes.size(), 2);
    testing::spin(200);
    EXPECT_FALSE(observer.isActive());
    EXPECT_FALSE(observer.isPolling());

    // A closing whose signal never came: the polls while it is shown still end the badge.
    bus.shell.set(true);
    ASSERT_TRUE(testing::waitFor([&] { return observer.isActive(); }, 2000));
    bus.shell.set(false, false);
    ASSERT_TRUE(testing::waitFor([&] { return !observer.isActive(); }, 2000));
    EXPECT_FALSE(observer.isPolling());
}

TEST(MissionControlObserver, AsksAShellThatAppearsLater) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    MissionControlObserver observer(fastOptions(QStringLiteral("org.example.FakeShell")));
    ASSERT_TRUE(testing::waitFor([&] { return !observer.isPolling(); }, 2000));
    // Already open as it arrives, announced to nobody: the observer asks when the name appears.
    ShellOnBus bus(true);
    ASSERT_TRUE(bus.registered);
    ASSERT_TRUE(testing::waitFor([&] { return observer.isActive(); }, 2000));
}

TEST(MissionControlObserver, CountsAsClosedWithoutAShell) {
    MissionControlObserver::Options options;
    options.service = QStringLiteral("org.example.NoShellHere");
    options.idleIntervalMs = 20;
    MissionControlObserver observer(options);
    testing::spin(150);
    EXPECT_FALSE(observer.isActive());
    EXPECT_FALSE(observer.isPolling()) << "nobody to ask: no timer";
}

}  // namespace
}  // namespace tessarine

#include "MissionControlTests.moc"
