// The keyring as a desktop session may offer it: late. A session bus of the test's own, whose
// Secret Service (gnome-keyring) comes up only after the application asked for its session.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "TestSupport.h"

namespace tessarine::testing {
namespace {

const QByteArray kPassword = "tessarine-tests";

class LateKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        // No service is started on demand: the keyring is there only while the test runs it.
        ASSERT_TRUE(bus.isRunning());
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    }
    void TearDown() override {
        keyring.kill();
        keyring.waitForFinished();
    }
    void startKeyring() {
        keyring.setProcessEnvironment(env);
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                       QStringLiteral("--components=secrets")});
        ASSERT_TRUE(keyring.waitForStarted());
        keyring.write(kPassword);
        keyring.closeWriteChannel();
    }
    void stopKeyring() {
        keyring.terminate();
        keyring.waitForFinished();
    }
    // Runs the probe to its end, the test's event loop turning meanwhile.
    QString probe(const QStringList& args, QProcess& process) {
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KEYRING_PROBE), args);
        waitFor([&] { return process.state() == QProcess::NotRunning; }, 60000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    QTemporaryDir home;
    PrivateSessionBus bus;
    QProcess keyring;
    QProcessEnvironment env;
};

TEST_F(LateKeyring, TheStoredSessionIsReadOnceTheKeyringComesUp) {
    // The session is kept while the keyring runs; then the keyring goes (its files stay).
    startKeyring();
    QProcess saving;
    const QStringList item{QStringLiteral("Tessarine.Test"), QStringLiteral("session-late")};
    ASSERT_TRUE(waitFor(
        [&] {
            probe(QStringList{QStringLiteral("save")} + item + QStringList{QStringLiteral("kept")},
                  saving);
            return saving.exitCode() == 0;
        },
        30000));
    stopKeyring();

    // A launch asks while no keyring is on the bus; it comes a second later.
    QProcess loading;
    loading.setProcessEnvironment(env);
    loading.start(QStringLiteral(KEYRING_PROBE), QStringList{QStringLiteral("load")} + item);
    ASSERT_TRUE(loading.waitForStarted());
    spin(1000);
    startKeyring();
    ASSERT_TRUE(waitFor([&] { return loading.state() == QProcess::NotRunning; }, 60000));
    const QString output = QString::fromUtf8(loading.readAllStandardOutput());
    EXPECT_TRUE(output.contains(u"found:kept")) << output.toStdString();
    EXPECT_TRUE(output.contains(u"; asking again.")) << output.toStdString();
}

}  // namespace
}  // namespace tessarine::testing
