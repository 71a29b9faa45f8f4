/*
 * Checks how DesktopEntryLauncher splits an Exec line into arguments and which entry ids it
 * accepts, then launches a real entry from a temporary data folder and watches for the files it
 * creates.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/AppLauncher.h"

namespace tessarine {
namespace {

// Field codes such as %F vanish, %% becomes a percent sign, and \s inside quotes becomes a space
// without ending the argument. Shell characters stay literal: "a;rm" is one argument.
TEST(DesktopEntryLauncher, SplitsExecByTheEntryRulesWithoutAShell) {
    struct Case {
        const char* exec;
        QStringList args;
    } cases[] = {
        {"/usr/bin/cursor %F", {u"/usr/bin/cursor"_qs}},
        {"env A=1 app --new-window %U", {u"env"_qs, u"A=1"_qs, u"app"_qs, u"--new-window"_qs}},
        {R"("/opt/My App/run" "arg with \"quotes\"" 100%%)",
         {u"/opt/My App/run"_qs, u"arg with \"quotes\""_qs, u"100%"_qs}},
        {"touch a;rm $(x) `y` | z",
         {u"touch"_qs, u"a;rm"_qs, u"$(x)"_qs, u"`y`"_qs, u"|"_qs, u"z"_qs}},
        {R"("app\sname" two)", {u"app name"_qs, u"two"_qs}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopEntryLauncher::execArguments(QString::fromUtf8(c.exec)), c.args) << c.exec;
    EXPECT_FALSE(DesktopEntryLauncher::execArguments(u"\"unclosed"_qs));
    // Dropping the field code leaves no program to run, so there is no result.
    EXPECT_FALSE(DesktopEntryLauncher::execArguments(u"  %U "_qs));
    // An id containing a slash yields no path, which keeps lookups from leaving the applications
    // folders.
    EXPECT_FALSE(DesktopEntryLauncher::entryPath(u"../../etc/passwd.desktop"_qs));
    EXPECT_FALSE(DesktopEntryLauncher::entryPath(u"sub/dir.desktop"_qs));
}

TEST(DesktopEntryLauncher, RunsAnEntryOfTheUsersDataFolder) {
    QTemporaryDir xdg;
    QDir(xdg.path()).mkpath(u"applications"_qs);
    const QString out = xdg.path() + u"/out"_qs;
    QDir().mkpath(out);
    QFile entry(xdg.path() + u"/applications/marker.desktop"_qs);
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Marker\n"
                               "Exec=/usr/bin/touch \"%1/marker file\" %2/a;b %U\n"
                               "[Desktop Action other]\nExec=/usr/bin/touch %1/wrong\n")
                    .arg(out, out)
                    .toUtf8());
    entry.close();
    // Set before the launcher is built, so that it finds the entry written above.
    qputenv("XDG_DATA_HOME", xdg.path().toUtf8());

    DesktopEntryLauncher launcher;
    EXPECT_TRUE(launcher.isInstalled(u"marker.desktop"_qs));
    EXPECT_FALSE(launcher.isInstalled(u"absent.desktop"_qs));
    EXPECT_FALSE(launcher.launch(u"absent.desktop"_qs));
    ASSERT_TRUE(launcher.launch(u"marker.desktop"_qs));
    // The launched program runs on its own, so its files are polled for.
    EXPECT_TRUE(testing::waitFor([&] { return QFile::exists(out + u"/marker file"_qs); }));
    EXPECT_TRUE(testing::waitFor(
        [&] { return QFile::exists(out + u"/a;b"_qs); }));  // one argument, no shell
    // Only the main group's Exec may run, not the one in the action group.
    EXPECT_FALSE(QFile::exists(out + u"/wrong"_qs));
    qunsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tessarine
