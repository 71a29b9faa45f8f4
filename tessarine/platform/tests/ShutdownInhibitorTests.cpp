/*
 * Checks the inhibitor's whole cycle against a fake manager on the session bus: it takes a delay
 * lock, announces the coming shutdown, then lets go. The lock is a file descriptor, so letting go
 * shows up as end of file on the socket end the fake keeps. The test is skipped where no session
 * bus is reachable.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QSignalSpy>

#include <sys/socket.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/ShutdownInhibitor.h"

namespace tessarine {
namespace {

// A stand-in of logind's manager on the test session bus: hands out one end of a socket pair
// as the inhibitor and keeps the other, so it sees the moment the inhibitor is let go.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogind() override {
        if (kept >= 0)
            ::close(kept);
    }
    bool released() const {
        char byte;
        // recv gives 0 once every copy of the other end is closed; while one is open and nothing
        // was sent, MSG_DONTWAIT makes it return -1 instead of blocking.
        return kept >= 0 && ::recv(kept, &byte, 1, MSG_DONTWAIT) == 0;
    }
    QString lastWhat, lastMode;
    int kept = -1;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        Q_UNUSED(who);
        Q_UNUSED(why);
        lastWhat = what;
        lastMode = mode;
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        kept = pair[0];
        // The original has to be closed after this, or the copy left in this process would keep
        // released() false forever.
        QDBusUnixFileDescriptor given(pair[1]);  // duplicates it
        ::close(pair[1]);
        return given;
    }
};

TEST(ShutdownInhibitor, DelaysTheShutdownUntilReleasedAndAnnouncesIt) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    const QString service = QStringLiteral("org.example.FakeLogin1");
    FakeLogind logind;
    ASSERT_TRUE(bus.registerService(service));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &logind,
                                   QDBusConnection::ExportAllSlots));

    ShutdownInhibitor::Options options;
    // Points the inhibitor at the bus and name where the fake is registered.
    options.busAddress = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    options.service = service;
    ShutdownInhibitor inhibitor(options);
    EXPECT_TRUE(inhibitor.isListening());
    ASSERT_TRUE(testing::waitFor([&] { return inhibitor.holdsInhibitor(); }));
    EXPECT_EQ(logind.lastWhat, u"shutdown");
    EXPECT_EQ(logind.lastMode, u"delay");
    EXPECT_FALSE(logind.released());

    // The spy has to exist before the signal is sent, since it records only later emissions.
    QSignalSpy starting(&inhibitor, &ShutdownInhibitor::shutdownStarting);
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForShutdown"));
    // In logind's protocol, true means the shutdown is about to begin.
    signal << true;
    bus.send(signal);
    ASSERT_TRUE(testing::waitFor([&] { return starting.size() == 1; }));

    inhibitor.release();
    // Checked without waiting, so release() has to close the descriptor before it returns.
    EXPECT_TRUE(logind.released()) << "the shutdown may go on";
    bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    bus.unregisterService(service);
}

}  // namespace
}  // namespace tessarine

#include "ShutdownInhibitorTests.moc"
