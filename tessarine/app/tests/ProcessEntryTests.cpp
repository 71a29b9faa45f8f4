#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QDir>

#include "TestSupport.h"

namespace {

QProcessEnvironment headlessEnvironment(const tessarine::testing::TempDataRoot& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // What an AI client gives it: no display, no session bus, nothing to draw on.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"}) {
        env.remove(QString::fromUtf8(name));
    }
    env.insert(QStringLiteral("TESSARINE_DATA_ROOT"), root.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("TESSARINE_CONFIG_DIR"), root.path() + QStringLiteral("/config"));
    return env;
}

}  // namespace

TEST(ProcessEntry, ArchiveServerModeNeedsNoDisplayAndKeepsStandardOutputClean) {
    tessarine::testing::TempDataRoot root;
    QProcess process;
    process.setProcessEnvironment(headlessEnvironment(root));
    process.start(QStringLiteral(TESSARINE_EXECUTABLE), {QStringLiteral("--mcp-serve")});
    ASSERT_TRUE(process.waitForStarted());
    process.closeWriteChannel();  // end of input ends the server
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray());
    // It never writes a file.
    EXPECT_FALSE(QDir(root.path() + QStringLiteral("/data")).exists());
}

TEST(ProcessEntry, NormalStartOpensTheMainWindow) {
    tessarine::testing::TempDataRoot root;
    QProcess process;
    QProcessEnvironment env = headlessEnvironment(root);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TESSARINE_EXECUTABLE), QStringList{});
    ASSERT_TRUE(process.waitForStarted());
    // Still running after start-up: the window was created (a QML failure exits with 1).
    EXPECT_FALSE(process.waitForFinished(3000)) << process.readAllStandardOutput().toStdString();
    process.terminate();
    process.waitForFinished(5000);
}
