#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>

#include "TestSupport.h"
#include "platform/ApplicationInstance.h"
#include "platform/SystemWake.h"
#include "platform/UrlSchemeRegistration.h"

namespace tessarine::testing {
namespace {

QString read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The login manager's sleep notices, sent on the test session bus: only a wake from its own
// bus name counts.
TEST(SystemWakeWatcher, KnowsOnlyWakesTheLoginManagerAnnounced) {
    SystemWakeWatcher watcher(QDBusConnection::sessionBus());
    auto notice = [](QDBusConnection bus, bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(bus.send(signal));
    };
    auto impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
    notice(impostor, false);
    spin(300);
    EXPECT_FALSE(watcher.secondsSinceWake()) << "not the login manager";

    auto login = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("login"));
    ASSERT_TRUE(login.registerService(QStringLiteral("org.freedesktop.login1")));
    spin(100);
    notice(login, true);
    spin(300);
    EXPECT_FALSE(watcher.secondsSinceWake()) << "going to sleep is no wake";
    notice(login, false);
    ASSERT_TRUE(waitFor([&] { return watcher.secondsSinceWake().has_value(); }, 2000));
    EXPECT_EQ(*watcher.secondsSinceWake(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    QDBusConnection::disconnectFromBus(QStringLiteral("login"));
}

TEST(ApplicationInstance, ALaterLaunchHandsItsLinksToTheRunningOneAndTheFirstKeepsTheName) {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("app.sock"));
    ApplicationInstance running(name);
    EXPECT_FALSE(running.handToRunningInstance({QStringLiteral("tessarine://main")}, {}, 200))
        << "nobody runs yet";
    ASSERT_TRUE(running.listen());
    EXPECT_EQ(
        QFileInfo(name).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
        0);

    QStringList received;
    int activations = 0;
    QObject::connect(&running, &ApplicationInstance::linkReceived,
                     [&](const QString& l) { received.append(l); });
    QObject::connect(&running, &ApplicationInstance::activationRequested, [&] { ++activations; });
    QStringList commands;
    QObject::connect(&running, &ApplicationInstance::commandReceived,
                     [&](const QString& c) { commands.append(c); });

    // A later launch: its own instance object on the same name, over a real socket.
    ApplicationInstance second(name);
    EXPECT_FALSE(second.listen()) << "a live instance holds the name";
    const QStringList links{QStringLiteral("tessarine://auth/callback?code=abc&state=x"),
                            QStringLiteral("tessarine://meetings")};
    EXPECT_TRUE(second.handToRunningInstance(links));
    EXPECT_TRUE(second.handToRunningInstance({}));
    // The desktop entry's "Quit Completely" arrives as a command beside the links.
    const QStringList arguments{QStringLiteral("tessarine"), QStringLiteral("--quit-completely")};
    EXPECT_TRUE(second.handToRunningInstance(ApplicationInstance::linksFromArguments(arguments),
                                             ApplicationInstance::commandsFromArguments(arguments)));
    waitFor([&] { return received.size() >= 2 && activations >= 1 && !commands.isEmpty(); }, 1000);
    EXPECT_EQ(received, links);
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(commands, QStringList{ApplicationInstance::quitCompletelyCommand});
}

// Run as a child process by the test below: becomes the instance and dies without cleaning up.
TEST(ApplicationInstanceChild, ListensAndIsKilled) {
    const QString name = qEnvironmentVariable("TESSARINE_TEST_INSTANCE_NAME");
    if (name.isEmpty())
        GTEST_SKIP() << "only run as a child";
    ApplicationInstance instance(name);
    if (!instance.listen())
        std::_Exit(3);
    ::raise(SIGKILL);
}

TEST(ApplicationInstance, ASocketAndLockLeftByAKilledInstanceDoNotBlockTheNextOne) {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("stale.sock"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARINE_TEST_INSTANCE_NAME"), name);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ApplicationInstanceChild.*")});
    ASSERT_TRUE(child.waitForFinished(20000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child was to die holding the name";
    ASSERT_TRUE(QFile::exists(name + QStringLiteral(".lock")));

    ApplicationInstance next(name);
    EXPECT_TRUE(next.listen());
    ApplicationInstance later(name);
    EXPECT_FALSE(later.listen());
    EXPECT_TRUE(later.handToRunningInstance({}));
}

TEST(ApplicationInstance, OnlyLinksOfTheSchemeAreTakenFromTheCommandLine) {
    EXPECT_EQ(
        ApplicationInstance::linksFromArguments(
            {QStringLiteral("/usr/bin/tessarine"), QStringLiteral("--verbose"),
             QStringLiteral("tessarine://auth/callback?code=1"), QStringLiteral("https://x")}),
        QStringList{QStringLiteral("tessarine://auth/callback?code=1")});
    EXPECT_TRUE(
        ApplicationInstance::linksFromArguments({QStringLiteral("/usr/bin/tessarine")}).isEmpty());
}

TEST(UrlSchemeRegistration, WritesTheHandlerOnceAndKeepsTheUsersOtherAssociations) {
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    QDir().mkpath(dir.filePath(QStringLiteral("config")));
    QFile existing(dir.filePath(QStringLiteral("config/mimeapps.list")));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write(
        "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
        "x-scheme-handler/tessarine=old.desktop\ntext/html=firefox.desktop\n");
    existing.close();

    const QString exe = QStringLiteral("/opt/Tess App/bin/tessarine");
    const auto first = UrlSchemeRegistration::registerForUser(exe);
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(first.changed);
    const QString entry = read(dir.filePath(QStringLiteral("data/applications/tessarine.desktop")));
    EXPECT_TRUE(entry.contains(u"MimeType=x-scheme-handler/tessarine;"));
    EXPECT_TRUE(entry.contains(u"Exec=\"/opt/Tess App/bin/tessarine\" %u"));
    EXPECT_TRUE(entry.contains(u"Actions=QuitCompletely;\n"));
    EXPECT_TRUE(entry.contains(u"[Desktop Action QuitCompletely]\nName=Quit Completely\n"
                               u"Exec=\"/opt/Tess App/bin/tessarine\" --quit-completely\n"));
    const QString mimeapps = read(existing.fileName());
    EXPECT_EQ(mimeapps,
              u"[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
              u"x-scheme-handler/tessarine=tessarine.desktop\ntext/html=firefox.desktop\n");

    const auto again = UrlSchemeRegistration::registerForUser(exe);
    EXPECT_TRUE(again.ok);
    EXPECT_FALSE(again.changed) << "nothing is rewritten when nothing changed";
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
}

TEST(UrlSchemeRegistration, QuotesAnExecutablePathSoItStaysOneArgument) {
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/tessarine", "Exec=\"/usr/bin/tessarine\" %u"},
        {"/home/a/100%/tessarine", "Exec=\"/home/a/100%%/tessarine\" %u"},
        {"/home/a/$HOME`x`/t", "Exec=\"/home/a/\\\\$HOME\\\\`x\\\\`/t\" %u"},
        {"/home/a/\"q\"/t", "Exec=\"/home/a/\\\\\"q\\\\\"/t\" %u"},
    };
    for (const Case& c : cases) {
        const QString entry = UrlSchemeRegistration::desktopEntry(QString::fromUtf8(c.path));
        EXPECT_TRUE(entry.contains(QString::fromUtf8(c.exec))) << c.path << "\n"
                                                               << entry.toStdString();
    }
    EXPECT_FALSE(UrlSchemeRegistration::desktopEntry(QStringLiteral("/a\nExec=/bin/evil"))
                     .contains(u"\nExec=/bin/evil"));
    // A list without the section gets one.
    EXPECT_EQ(UrlSchemeRegistration::withDefaultHandler(QString()),
              u"[Default Applications]\nx-scheme-handler/tessarine=tessarine.desktop\n");
}

}  // namespace
}  // namespace tessarine::testing
