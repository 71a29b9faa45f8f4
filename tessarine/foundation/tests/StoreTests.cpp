/*
 * Checks the settings store, the folder paths, the notification hub and the log through their
 * public calls, against real files, the environment and captured standard output. The settings
 * tests write through a UserDefaults and judge by another one opened on the same path, or by the
 * files left in the folder. The hub, the environment and the logging rules belong to the whole
 * process, so the tests that change the last two clear them at their end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSize>

#include "TestSupport.h"
#include "foundation/Log.h"
#include "foundation/NotificationHub.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"

using tessarine::UserDefaults;

TEST(UserDefaults, KeepsValueTypesAcrossReload) {
    tessarine::testing::TempDataRoot root;
    const QString file = tessarine::Paths::configDir() + QStringLiteral("/defaults.json");
    // 2026-01-01 00:00:00.123 UTC: the odd 123 ms make the comparison after the reload fail if the
    // stored form drops fractions of a second.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1767225600123, Qt::UTC);
    {
        UserDefaults d(file);
        d.set(QStringLiteral("flag"), true);
        d.set(QStringLiteral("count"), 3);
        // 2^53 + 1, the first whole number a double cannot hold: a store that passed integers
        // through a double would read back ...992.
        d.set(QStringLiteral("big"), qint64(9007199254740993LL));
        d.set(QStringLiteral("ratio"), 0.25);
        d.set(QStringLiteral("name"), QStringLiteral("true"));
        d.set(QStringLiteral("when"), when);
        // The length is given because the bytes start with a NUL, where a plain C string would
        // end. 0xff is not valid UTF-8 either, so the bytes cannot be stored as they are in JSON
        // text.
        d.set(QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3));
        d.set(QStringLiteral("ids"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
        // A type the store has no form for is refused by the return value, and the key must not
        // turn up in the file after the reload.
        EXPECT_FALSE(d.set(QStringLiteral("unsupported"), QVariant::fromValue(QSize(1, 2))));
    }
    // A new object on the same path knows only what reached the file, so every check from here on
    // is about the stored form and not about values kept in memory.
    UserDefaults d(file);
    EXPECT_EQ(d.value(QStringLiteral("flag")).typeId(), QMetaType::Bool);
    EXPECT_TRUE(d.boolValue(QStringLiteral("flag")));
    EXPECT_EQ(d.integer(QStringLiteral("count")), 3);
    EXPECT_EQ(d.integer(QStringLiteral("big")), 9007199254740993LL);
    EXPECT_DOUBLE_EQ(d.doubleValue(QStringLiteral("ratio")), 0.25);
    // Text that reads "true" stays text: it is neither a bool nor a flag that is set.
    EXPECT_EQ(d.string(QStringLiteral("name")), QStringLiteral("true"));
    EXPECT_FALSE(d.optionalBool(QStringLiteral("name")));
    EXPECT_FALSE(d.boolValue(QStringLiteral("name")));
    EXPECT_EQ(d.date(QStringLiteral("when")), when);
    EXPECT_EQ(d.data(QStringLiteral("blob")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(d.stringArray(QStringLiteral("ids")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(d.contains(QStringLiteral("unsupported")));
    d.remove(QStringLiteral("flag"));
    // `d` is still alive here, so the removal must have been written by remove() itself and not
    // left to the destructor.
    EXPECT_FALSE(UserDefaults(file).contains(QStringLiteral("flag")));
    // Settings are private: neither the group nor others may read the file. The mask leaves the
    // other permission bits unchecked.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST(UserDefaults, UnreadableFileIsKeptAsideNotOverwritten) {
    tessarine::testing::TempDataRoot root;
    const QString file = root.path() + QStringLiteral("/defaults.json");
    {
        // The inner scope closes the file, which flushes the bytes to disk before UserDefaults
        // reads them.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{ not json");
    }
    UserDefaults d(file);
    EXPECT_FALSE(d.contains(QStringLiteral("x")));
    // This change writes a new defaults.json under the old name; the broken bytes must outlive it
    // in the file set aside.
    d.set(QStringLiteral("x"), 1);
    const QStringList aside =
        QDir(root.path()).entryList({QStringLiteral("defaults.json.unreadable-*")});
    // Stops the test here when nothing was set aside, since front() must not be called on an empty
    // list.
    ASSERT_EQ(aside.size(), 1);
    QFile kept(root.path() + u'/' + aside.front());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{ not json"));

    // An empty file (an earlier version's write on a full disk) holds nothing to keep: launch
    // after launch it reads as no settings and leaves no file beside it.
    const QString empty = root.path() + QStringLiteral("/empty.json");
    for (int launch = 0; launch < 2; ++launch) {
        // The temporary QFile creates the file, or cuts it to zero bytes, and closes it at the end
        // of the statement, so each round starts from an empty file.
        ASSERT_TRUE(QFile(empty).open(QIODevice::WriteOnly));
        UserDefaults e(empty);
        EXPECT_FALSE(e.contains(QStringLiteral("x")));
    }
    // The pattern needs a dot after "json", so empty.json itself does not match, but a file set
    // aside as empty.json.unreadable-... would.
    EXPECT_TRUE(QDir(root.path()).entryList({QStringLiteral("empty.json.*")}).isEmpty());
}

TEST(Paths, FoldersDeriveFromOneRootAndArePrivate) {
    tessarine::testing::TempDataRoot root;
    const QString data = root.path() + QStringLiteral("/data");
    EXPECT_EQ(tessarine::Paths::dataRoot(), data);
    EXPECT_EQ(tessarine::Paths::recordings(), data + QStringLiteral("/Recordings"));
    EXPECT_EQ(tessarine::Paths::meetings(), data + QStringLiteral("/Meetings"));
    EXPECT_EQ(tessarine::Paths::pendingMeetingUploads(),
              data + QStringLiteral("/PendingMeetingUploads"));
    EXPECT_EQ(tessarine::Paths::localModels(), data + QStringLiteral("/LocalModels"));
    EXPECT_EQ(tessarine::Paths::logs(), data + QStringLiteral("/Logs"));
    EXPECT_EQ(tessarine::Paths::processingRecoveryFile(),
              data + QStringLiteral("/processing-recovery.json"));
    // The folder has to exist by now, not just have a name: callers can write into it without
    // making it first.
    EXPECT_TRUE(QFileInfo(data + QStringLiteral("/Recordings")).isDir());
    EXPECT_EQ(QFileInfo(data).permissions() & (QFile::ReadOther | QFile::ExeOther), 0);
}

TEST(Paths, DefaultRootFollowsXdgDataHome) {
    // No temporary root here, as the default is what is tested. The two calls must give different
    // answers, so dataRoot() has to look at the variable each time and not keep its first result.
    qputenv("XDG_DATA_HOME", "/tmp/xdg-probe");
    EXPECT_EQ(tessarine::Paths::dataRoot(), QStringLiteral("/tmp/xdg-probe/Tessarine"));
    // The XDG rules accept absolute paths only, so a relative value counts as unset and the root
    // falls back to ~/.local/share.
    qputenv("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(tessarine::Paths::dataRoot(),
              QDir::homePath() + QStringLiteral("/.local/share/Tessarine"));
    qunsetenv("XDG_DATA_HOME");
}

TEST(NotificationHub, DeliversByNameWithUserInfo) {
    QObject receiver;
    QVariantMap got;
    int calls = 0;
    tessarine::NotificationHub::instance().observe(tessarine::Notifications::meetingCreated,
                                                   &receiver, [&](const QVariantMap& info) {
                                                       got = info;
                                                       ++calls;
                                                   });
    auto& hub = tessarine::NotificationHub::instance();
    // A post under another name comes first: if the hub did not tell names apart, the count below
    // would be 2.
    hub.post(tessarine::Notifications::meetingReady);
    hub.post(tessarine::Notifications::meetingCreated,
             {{QStringLiteral("meetingId"), QStringLiteral("M1")}});
    // Checked with no event loop run in between, so post() must call the observer before it
    // returns.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got.value(QStringLiteral("meetingId")).toString(), QStringLiteral("M1"));
}

TEST(Log, WritesTaggedLinesOnStandardOutput) {
    ::testing::internal::CaptureStdout();
    tessarine::logLine(u"MeetingStore", QStringLiteral("saved 3 meetings"));
    tessarine::Logger log{u"AppDelegate"};
    log(QStringLiteral("launch"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[MeetingStore] saved 3 meetings\n[AppDelegate] launch\n");
}

TEST(Log, EachTagIsACategoryNamedForItsFolder) {
    // The category is "tessarine.", the folder right below the tree's own, and the tag. The file's
    // name plays no part: AppDelegate.cpp with the tag MeetingStore gives
    // tessarine.app.MeetingStore. A path without a folder named exactly "tessarine" gives no
    // middle part, as "mytessarine" shows.
    const struct {
        const char* file;
        const char* category;
    } cases[] = {
        {"/src/tessarine/meetings/MeetingStore.cpp", "tessarine.meetings.MeetingStore"},
        {"../../tessarine/meetings/MeetingStoreInternal.h", "tessarine.meetings.MeetingStore"},
        {"tessarine/meetings/MeetingStore.cpp", "tessarine.meetings.MeetingStore"},
        // A checkout in a folder of the same name: the tree's own folder counts.
        {"/home/u/tessarine/tessarine/app/AppDelegate.cpp", "tessarine.app.MeetingStore"},
        {"/src/tools/local-backend/Main.cpp", "tessarine.MeetingStore"},
        {"/src/mytessarine/app/AppDelegate.cpp", "tessarine.MeetingStore"},
        {"", "tessarine.MeetingStore"},
    };
    // The same tag is asked for with every path, so a category remembered by its tag alone would
    // fail here: the fifth case would get "meetings" where "app" is due.
    for (const auto& c : cases)
        EXPECT_STREQ(tessarine::logCategory(u"MeetingStore", c.file).categoryName(), c.category)
            << c.file;
}

// The rules a user sets in QT_LOGGING_RULES (';' between rules there, a line each here).
TEST(Log, LoggingRulesSelectTagsFoldersOrEverything) {
    // Both tags log from this file, under tessarine/foundation, so their categories are
    // tessarine.foundation.MeetingStore and tessarine.foundation.AppDelegate. Lines go out at info
    // level, which is why "info=false" silences them and "debug=false" does not. Where two rules
    // match, the later wins: the fifth case turns everything off, then AppDelegate on again.
    const struct {
        const char* rules;
        const char* lines;
    } cases[] = {
        {"", "[MeetingStore] a\n[AppDelegate] b\n"},
        {"tessarine.foundation.MeetingStore=false", "[AppDelegate] b\n"},
        {"*.MeetingStore.info=false", "[AppDelegate] b\n"},
        {"tessarine.foundation.*=false", ""},
        {"tessarine.*=false\n*.AppDelegate=true", "[AppDelegate] b\n"},
        // The rule distributions often set keeps every line.
        {"*.debug=false", "[MeetingStore] a\n[AppDelegate] b\n"},
    };
    for (const auto& c : cases) {
        // Replaces the rules of the case before and is applied to categories that exist already,
        // so the same two tags can be used again in each round.
        QLoggingCategory::setFilterRules(QString::fromLatin1(c.rules));
        ::testing::internal::CaptureStdout();
        tessarine::logLine(u"MeetingStore", QStringLiteral("a"));
        const tessarine::Logger log{u"AppDelegate"};
        log(QStringLiteral("b"));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.lines) << c.rules;
    }
    // Clears the rules, which would otherwise silence lines in tests that run later in this
    // process.
    QLoggingCategory::setFilterRules(QString());
}
