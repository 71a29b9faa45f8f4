#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QSignalSpy>

#include "TestSupport.h"
#include "app/MissionControlObserver.h"

namespace tessarine {
namespace {

// A stand-in of GNOME Shell on the test session bus, publishing only the overview's state.
class FakeShell : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell")
    Q_PROPERTY(bool OverviewActive READ overviewActive)

public:
    bool overviewActive() const { return active; }
    bool active = false;
};

TEST(MissionControlObserver, FollowsTheShellsOverviewAndPollsFasterWhileItIsOpen) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    const QString service = QStringLiteral("org.example.FakeShell");
    FakeShell shell;
    ASSERT_TRUE(bus.registerService(service));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/gnome/Shell"), &shell,
                                   QDBusConnection::ExportAllProperties));

    MissionControlObserver::Options options;
    options.service = service;
    options.idleIntervalMs = 50;
    options.activeIntervalMs = 10;
    MissionControlObserver observer(options);
    QSignalSpy changes(&observer, &MissionControlObserver::isActiveChanged);
    testing::spin(200);
    EXPECT_FALSE(observer.isActive());
    EXPECT_EQ(changes.size(), 0) << "polls without a change publish nothing";

    shell.active = true;
    ASSERT_TRUE(testing::waitFor([&] { return observer.isActive(); }, 2000));
    EXPECT_EQ(observer.currentIntervalMs(), 10);
    shell.active = false;
    ASSERT_TRUE(testing::waitFor([&] { return !observer.isActive(); }, 2000));
    EXPECT_EQ(observer.currentIntervalMs(), 50);
    EXPECT_EQ(changes.size(), 2);

    bus.unregisterObject(QStringLiteral("/org/gnome/Shell"));
    bus.unregisterService(service);
}

TEST(MissionControlObserver, CountsAsClosedWithoutAShell) {
    MissionControlObserver::Options options;
    options.service = QStringLiteral("org.example.NoShellHere");
    options.idleIntervalMs = 20;
    MissionControlObserver observer(options);
    testing::spin(150);
    EXPECT_FALSE(observer.isActive());
}

}  // namespace
}  // namespace tessarine

#include "MissionControlTests.moc"
