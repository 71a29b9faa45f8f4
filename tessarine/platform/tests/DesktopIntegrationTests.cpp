#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>

#include "TestSupport.h"
#include "platform/ApplicationInstance.h"
#include "platform/QuitDeadline.h"
#include "platform/SystemWake.h"
#include "platform/TerminationSignals.h"
#include "platform/UrlSchemeRegistration.h"
#include "platform/WebEngineSandbox.h"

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
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(bus.send(signal));
    };
    auto impostor =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
    notice(impostor, false);
    spin(300);
    EXPECT_FALSE(watcher.secondsSinceWake()) << "not the login manager";

    auto login =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("login"));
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
    EXPECT_TRUE(
        second.handToRunningInstance(ApplicationInstance::linksFromArguments(arguments),
                                     ApplicationInstance::commandsFromArguments(arguments)));
    waitFor([&] { return received.size() >= 2 && activations >= 1 && !commands.isEmpty(); }, 1000);
    EXPECT_EQ(received, links);
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(commands, QStringList{ApplicationInstance::quitCompletelyCommand});
}

// A launch takes the name before its window and reads what later launches hand over after its
// first frame: a launch in between is neither a second instance nor lost.
TEST(ApplicationInstance, ALaterLaunchBeforeTheRunningOneServesIsHeardOnceItDoes) {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("app.sock"));
    ApplicationInstance running(name);
    EXPECT_FALSE(running.serve()) << "nothing claimed yet";
    ASSERT_TRUE(running.claim());
    EXPECT_EQ(
        QFileInfo(name).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
        0)
        << "only this user may connect, from the claim on";
    QStringList received;
    int activations = 0;
    QObject::connect(&running, &ApplicationInstance::linkReceived,
                     [&](const QString& l) { received.append(l); });
    QObject::connect(&running, &ApplicationInstance::activationRequested, [&] { ++activations; });

    ApplicationInstance second(name);
    EXPECT_FALSE(second.claim()) << "a claimed name is held";
    EXPECT_FALSE(second.listen());
    const QStringList links{QStringLiteral("tessarine://auth/callback?code=abc&state=x")};
    EXPECT_TRUE(second.handToRunningInstance(links, {}, 500));
    EXPECT_TRUE(second.handToRunningInstance({}, {}, 500));
    spin(200);
    EXPECT_TRUE(received.isEmpty()) << "read only once served";

    ASSERT_TRUE(running.serve());
    EXPECT_TRUE(running.isListening());
    EXPECT_TRUE(waitFor([&] { return received.size() == 1 && activations == 1; }, 2000));
    EXPECT_EQ(received, links);
    // And later launches after that as before.
    EXPECT_TRUE(second.handToRunningInstance({QStringLiteral("tessarine://meetings")}));
    EXPECT_TRUE(waitFor([&] { return received.size() == 2; }, 2000));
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

// Run as a child by the test below: arms the quit deadline (by a call, or by SIGTERM to a main
// thread that never returns to its event loop), then hangs as a teardown that waits forever would.
TEST(QuitDeadlineChild, ArmsAndHangs) {
    const QString how = qEnvironmentVariable("TESSARINE_TEST_QUIT_DEADLINE");
    if (how.isEmpty())
        GTEST_SKIP() << "only run as a child";
    QuitDeadline::install();
    TerminationSignals termination;
    if (how == u"call")
        QuitDeadline::arm(std::chrono::milliseconds(300), 7);
    else
        std::printf("ready\n"), std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST(QuitDeadline, AProcessWhoseTeardownHangsStillEndsInTime) {
    struct Case {
        const char* how;
        int boundMs;
        int status;
    };
    for (const Case& c :
         {Case{"call", 300, 7}, Case{"signal", int(QuitDeadline::signalBound.count()), 0}}) {
        SCOPED_TRACE(c.how);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TESSARINE_TEST_QUIT_DEADLINE"), QString::fromLatin1(c.how));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=QuitDeadlineChild.*")});
        ASSERT_TRUE(child.waitForStarted());
        QElapsedTimer timer;
        if (QByteArrayView(c.how) == "signal") {
            ASSERT_TRUE(
                waitFor([&] { return child.readAllStandardOutput().contains("ready"); }, 10000));
            timer.start();
            ::kill(pid_t(child.processId()), SIGTERM);
        } else {
            timer.start();
        }
        const bool ended = child.waitForFinished(c.boundMs + 10000);
        if (!ended)
            child.kill();
        ASSERT_TRUE(ended) << "the child still runs";
        EXPECT_GE(timer.elapsed(), c.boundMs - 50) << "not before the bound";
        EXPECT_LT(timer.elapsed(), c.boundMs + 1500);
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), c.status);
    }
}

// Sets environment variables for one scope and gives the old values back.
class ScopedEnvironment {
public:
    void set(const char* name, const QByteArray& value) {
        keep(name);
        qputenv(name, value);
    }
    void unset(const char* name) {
        keep(name);
        qunsetenv(name);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : old_)
            value ? qputenv(name, *value) : qunsetenv(name);
    }

private:
    void keep(const char* name) {
        old_.emplace_back(
            name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    std::vector<std::pair<const char*, std::optional<QByteArray>>> old_;
};

// Without XDG_RUNTIME_DIR the name is in a 0700 folder of the user's own in the temporary
// folder; one found looser is tightened, and a link or another user's folder in its place is
// never used (the data folder is, then). Another user cannot hand a link over.
TEST(ApplicationInstance, WithoutARuntimeFolderTheNameLivesInAFolderOnlyTheUserEnters) {
    QTemporaryDir tmp;
    QTemporaryDir data;
    ScopedEnvironment env;
    env.unset("XDG_RUNTIME_DIR");
    env.unset("TESSARINE_DATA_ROOT");
    env.set("TMPDIR", QFile::encodeName(tmp.path()));
    env.set("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QString folder = tmp.filePath(QStringLiteral("tessarine-%1").arg(::getuid()));
    const QString inData = data.path() + QStringLiteral("/Tessarine/instance.sock");
    const auto mode = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777)
                                                                        : -1;
    };

    EXPECT_EQ(ApplicationInstance::defaultServerName(), folder + QStringLiteral("/instance.sock"));
    EXPECT_EQ(mode(folder), 0700);
    ::chmod(QFile::encodeName(folder).constData(), 0777);
    EXPECT_EQ(ApplicationInstance::defaultServerName(), folder + QStringLiteral("/instance.sock"));
    EXPECT_EQ(mode(folder), 0700) << "tightened";

    {
        ApplicationInstance running;
        ASSERT_TRUE(running.listen());
        QStringList received;
        QObject::connect(&running, &ApplicationInstance::linkReceived,
                         [&](const QString& l) { received << l; });
        EXPECT_TRUE(
            ApplicationInstance().handToRunningInstance({QStringLiteral("tessarine://main")}));
        EXPECT_TRUE(waitFor([&] { return received.size() == 1; }, 2000));
        if (::getuid() == 0) {
            // Another user on this computer: its launch reaches nothing.
            const QByteArray path = QFile::encodeName(ApplicationInstance::defaultServerName());
            const pid_t child = ::fork();
            if (child == 0) {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(2);
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                    ::_exit(0);
                const char link[] = "tessarine://auth/callback?code=stolen\n";
                (void)::write(fd, link, sizeof link - 1);
                ::_exit(1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the other user connected";
            spin(100);
            EXPECT_EQ(received.size(), 1);
        }
    }

    // A link planted in the folder's place, then a folder of another user's: the data folder.
    QDir(folder).removeRecursively();
    ASSERT_EQ(::symlink(QFile::encodeName(data.path()).constData(),
                        QFile::encodeName(folder).constData()),
              0);
    EXPECT_EQ(ApplicationInstance::defaultServerName(), inData);
    if (::getuid() == 0) {
        QFile::remove(folder);
        ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        EXPECT_EQ(ApplicationInstance::defaultServerName(), inData);
        EXPECT_EQ(mode(folder), 0777) << "someone else's folder is left alone";
    }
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

// The web engine goes without its sandbox for root alone: a process of any other user keeps it
// (a child that gives up root first, as a normal user's launch is).
TEST(WebEngineSandbox, IsLeftOnForEveryUserButRoot) {
    const auto sandboxOff = [] { return std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr; };
    ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const auto restore = qScopeGuard([] { ::unsetenv("QTWEBENGINE_DISABLE_SANDBOX"); });
    if (::geteuid() != 0) {
        prepareWebEngineSandbox();
        EXPECT_FALSE(sandboxOff());
        GTEST_SKIP() << "root's side needs root";
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // "nobody"
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            std::_Exit(2);
        prepareWebEngineSandbox();
        std::_Exit(sandboxOff() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: off for another user; 2: could not become one";
    prepareWebEngineSandbox();
    EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), "1") << "off for root";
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
    EXPECT_TRUE(
        entry.contains(u"[Desktop Action QuitCompletely]\nName=Quit Completely\n"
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

// Installed, the program's own entry beside its bin/ is the desktop's: the user's folders get
// neither an entry (which would hide the installed one and outlive the package) nor a handler.
TEST(UrlSchemeRegistration, AnInstalledProgramLeavesTheUsersFoldersAlone) {
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("home/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("home/config")).toUtf8());
    const QString prefix = dir.filePath(QStringLiteral("usr"));
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/bin")));
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/share/applications")));
    const QString exe = prefix + QStringLiteral("/bin/tessarine");

    // Built, not installed: a folder of that name is no entry.
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/share/applications/tessarine.desktop")));
    EXPECT_EQ(UrlSchemeRegistration::installedEntry(exe), QString());
    ASSERT_TRUE(QDir().rmdir(prefix + QStringLiteral("/share/applications/tessarine.desktop")));

    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSARINE_PACKAGED_DESKTOP_ENTRY),
                            prefix + QStringLiteral("/share/applications/tessarine.desktop")));
    EXPECT_EQ(UrlSchemeRegistration::installedEntry(exe),
              prefix + QStringLiteral("/share/applications/tessarine.desktop"));
    const auto result = UrlSchemeRegistration::registerForUser(exe);
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.changed);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("home"))))
        << "nothing is written into the user's folders";
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
}

// The packaged entry says what the written one says; only the program is named by its name on
// the search path instead of by its path.
TEST(UrlSchemeRegistration, ThePackagedEntryIsTheOneTheApplicationWrites) {
    QString written = UrlSchemeRegistration::desktopEntry(QStringLiteral("tessarine"));
    written.replace(QStringLiteral("Exec=\"tessarine\""), QStringLiteral("Exec=tessarine"));
    EXPECT_EQ(read(QStringLiteral(TESSARINE_PACKAGED_DESKTOP_ENTRY)), written);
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
