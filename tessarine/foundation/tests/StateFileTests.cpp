#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "foundation/Paths.h"
#include "foundation/StateFile.h"

using namespace tessarine;

namespace {

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

mode_t modeOf(const QString& path) {
    struct stat s {};
    ::stat(QFile::encodeName(path).constData(), &s);
    return s.st_mode & 07777;
}

class SmallDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk.mounted())
            GTEST_SKIP() << "a small file system of its own needs root to mount";
    }
    QStringList entries() const {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir temporary;
    QString folder = temporary.path();
    tessarine::testing::SmallDisk disk{folder, "256k"};
};

}  // namespace

// Whatever part of the new bytes the disk could have taken, the old file stays as it was and no
// temporary is left beside it.
TEST_F(SmallDiskTest, AWriteThatDoesNotFitKeepsTheOldFileWhole) {
    const QString path = folder + "/state.json";
    ASSERT_FALSE(StateFile::write(path, "{\"old\": true}"));
    disk.fill();
    for (const qsizetype size : {qsizetype(100), qsizetype(40000)}) {
        SCOPED_TRACE(size);
        const auto failed = StateFile::write(path, QByteArray(size, 'n'));
        ASSERT_TRUE(failed);
        EXPECT_TRUE(failed->diskFull()) << failed->message.toStdString();
        EXPECT_EQ(bytesOf(path), "{\"old\": true}");
        EXPECT_EQ(entries(), (QStringList{"filler", "state.json"}));
    }

    // Room again: the write goes through.
    disk.makeRoom();
    EXPECT_FALSE(StateFile::write(path, "{\"new\": true}"));
    EXPECT_EQ(bytesOf(path), "{\"new\": true}");
}

// The reserve is given up to the first write that finds no room, once; with no room to make it
// again, the next write fails and keeps its old file.
TEST_F(SmallDiskTest, TheReserveHoldsRoomForOneWriteOnAFullDisk) {
    const QString second = folder + "/defaults.json";
    put(second, "{}");
    StateFile::keepReserve(folder, 64 * 1024);
    const QString reserve = folder + "/.reserved-for-state-files";
    EXPECT_EQ(QFileInfo(reserve).size(), 64 * 1024);
    disk.fill();

    const QString first = folder + "/processing-recovery.json";
    EXPECT_FALSE(StateFile::write(first, QByteArray(8000, 'r')));
    EXPECT_EQ(bytesOf(first), QByteArray(8000, 'r'));
    EXPECT_FALSE(QFile::exists(reserve));

    disk.fill();  // what the reserve left over
    StateFile::keepReserve(folder, 64 * 1024);
    EXPECT_FALSE(QFile::exists(reserve));
    EXPECT_TRUE(StateFile::write(second, QByteArray(8000, 's')));
    EXPECT_EQ(bytesOf(second), "{}");
}

TEST(StateFile, ModesAndLinks) {
    QTemporaryDir dir;
    const QString path = dir.filePath("private.json");
    ASSERT_FALSE(StateFile::write(path, "a"));
    EXPECT_EQ(modeOf(path), 0600u);

    // Another program's file keeps its mode; a link stays a link to the rewritten file.
    const QString shared = dir.filePath("shared.conf");
    put(shared, "old");
    ::chmod(QFile::encodeName(shared).constData(), 0640);
    const QString link = dir.filePath("link.conf");
    ASSERT_TRUE(QFile::link(shared, link));
    ASSERT_FALSE(StateFile::write(link, "new", {.mode = 0600, .keepExistingMode = true}));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(bytesOf(shared), "new");
    EXPECT_EQ(modeOf(shared), 0640u);

    // A folder that is not there: the reason, and nothing made.
    const auto failed = StateFile::write(dir.filePath("none/state.json"), "x");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->errorNumber, ENOENT);
    EXPECT_FALSE(failed->diskFull());
}

// Whatever holds the reserve's name before a launch, nothing is written through it: a link
// (to a file, to nothing, to a folder) is replaced by the program's own file, and what it named
// stays as it was; a folder there is left with what it holds, and no reserve is kept in it.
TEST(StateFile, TheReserveIsNeverWrittenThroughWhatHoldsItsName) {
    enum class Form { LinkToFile, DanglingLink, LinkToFolder, Folder };
    struct Case {
        const char* name;
        Form form;
    };
    const std::vector<Case> cases = {
        {"a link to a file elsewhere", Form::LinkToFile},
        {"a link to nothing", Form::DanglingLink},
        {"a link to a folder elsewhere", Form::LinkToFolder},
        {"a folder", Form::Folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir data;
        QTemporaryDir elsewhere;
        const QString reserve = data.filePath(".reserved-for-state-files");
        const QString outsideFile = elsewhere.filePath("notes.txt");
        const QString outsideFolder = elsewhere.filePath("folder");
        put(outsideFile, "thirteen byte");
        ::chmod(QFile::encodeName(outsideFile).constData(), 0644);
        ASSERT_TRUE(QDir().mkpath(outsideFolder));
        switch (c.form) {
            case Form::LinkToFile:
                ASSERT_TRUE(QFile::link(outsideFile, reserve));
                break;
            case Form::DanglingLink:
                ASSERT_TRUE(QFile::link(elsewhere.filePath("absent"), reserve));
                break;
            case Form::LinkToFolder:
                ASSERT_TRUE(QFile::link(outsideFolder, reserve));
                break;
            case Form::Folder:
                ASSERT_TRUE(QDir().mkpath(reserve));
                put(reserve + "/kept.txt", "mine");
                break;
        }

        StateFile::keepReserve(data.path(), 64 * 1024);

        const QFileInfo made(reserve);
        if (c.form == Form::Folder) {
            EXPECT_TRUE(made.isDir());
            EXPECT_EQ(bytesOf(reserve + "/kept.txt"), "mine");
            EXPECT_EQ(
                QDir(reserve).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList{"kept.txt"});
        } else {
            EXPECT_FALSE(made.isSymLink());
            EXPECT_TRUE(made.isFile());
            EXPECT_EQ(made.size(), 64 * 1024);
            EXPECT_EQ(modeOf(reserve), 0600u);
        }
        // Nothing outside the data folder changed.
        EXPECT_EQ(bytesOf(outsideFile).toStdString(), "thirteen byte");
        EXPECT_EQ(modeOf(outsideFile), 0644u);
        EXPECT_EQ(QDir(elsewhere.path())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{"folder", "notes.txt"}));
        EXPECT_TRUE(QDir(outsideFolder)
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                        .isEmpty());
    }
}

// An unreadable file is kept once under a name of its own; an empty one holds nothing to keep.
TEST(StateFile, SetAsideKeepsWhatHoldsBytesAndDropsWhatIsEmpty) {
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    put(path, "{ not json");
    const auto aside = StateFile::setAside(path);
    ASSERT_TRUE(aside);
    EXPECT_TRUE(QFileInfo(*aside).fileName().startsWith("state.json.unreadable-"));
    EXPECT_EQ(bytesOf(*aside), "{ not json");
    EXPECT_FALSE(QFile::exists(path));

    put(path, "");
    EXPECT_FALSE(StateFile::setAside(path));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(StateFile::setAside(path));  // nothing there
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

// What a launch's clean-up takes: only a temporary of write()'s own making whose writer is gone.
// A user's file of a like name, a link, a folder, a hard-linked file, one that changed a moment
// ago and one a running writer holds all stay as they are.
TEST(StateFile, OnlyAbandonedTemporariesOfOurOwnWritesAreRemoved) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    const auto make = [&](const QString& name, mode_t mode, bool old) {
        const QString path = dir.filePath(name);
        put(path, "{\"half\": ");
        ::chmod(QFile::encodeName(path).constData(), mode);
        if (old) {
            const timeval twoMinutesAgo[2] = {{::time(nullptr) - 120, 0},
                                              {::time(nullptr) - 120, 0}};
            ::utimes(QFile::encodeName(path).constData(), twoMinutesAgo);
        }
        return path;
    };
    put(dir.filePath("state.json"), "{\"whole\": true}");
    make(".state.json.writing-X992ba", 0600, true);
    make(".in-progress-20240101-093000.json.writing-Ab12Cd", 0600, true);
    // The user's own: the usual mode, no leading dot, seven letters, or one of another program.
    make(".notes.writing-backup", 0644, true);
    make("notes.json.writing-abc123", 0600, true);
    make(".notes.json.writing-abc1234", 0600, true);
    make(".notes.json.writing-abc12", 0600, true);
    // A link of that name to a file of ours, and a folder of that name.
    const QString target = make("target.json", 0600, true);
    ASSERT_TRUE(QFile::link(target, dir.filePath(".linked.json.writing-L1nk3d")));
    ASSERT_TRUE(QDir(folder).mkdir(".folder.json.writing-F0ld3r"));
    // A second name for a file of the user's.
    const QString shared = make("shared.json", 0600, true);
    ASSERT_EQ(::link(QFile::encodeName(shared).constData(),
                     QFile::encodeName(dir.filePath(".shared.json.writing-H4rdLn")).constData()),
              0);
    // Fresh, and old but held by a writer still running.
    make(".fresh.json.writing-Fr35h1", 0600, false);
    const QString held = make(".held.json.writing-He1dBy", 0600, true);
    const int writer = ::open(QFile::encodeName(held).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const auto closeWriter = qScopeGuard([writer] { ::close(writer); });
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    // Held by another program's POSIX record lock, over the whole file or a part of it: a child
    // process's, which stays until the test ends (a lock of this process's own would go with
    // the first descriptor of the file it closes).
    const QString recordLocked = make(".record.json.writing-Rec0rd", 0600, true);
    const QString partLocked = make(".part.json.writing-P4rtLk", 0600, true);
    int ready[2];
    int hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t locker = ::fork();
    ASSERT_GE(locker, 0);
    if (locker == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        for (const auto& [path, start] : {std::pair{recordLocked, 0}, std::pair{partLocked, 3}}) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = start;
            lock.l_len = start == 0 ? 0 : 2;
            if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0)
                ::_exit(1);
        }
        (void)!::write(ready[1], "x", 1);
        char byte;
        (void)!::read(hold[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    const auto endLocker = qScopeGuard([&] {
        ::close(hold[1]);
        ::waitpid(locker, nullptr, 0);
    });
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    const QStringList removed = StateFile::removeAbandonedTemporaries(folder);
    EXPECT_EQ(QSet<QString>(removed.begin(), removed.end()),
              (QSet<QString>{".state.json.writing-X992ba",
                             ".in-progress-20240101-093000.json.writing-Ab12Cd"}));
    const QStringList left = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(left, (QStringList{".folder.json.writing-F0ld3r", ".fresh.json.writing-Fr35h1",
                                 ".held.json.writing-He1dBy", ".linked.json.writing-L1nk3d",
                                 ".notes.json.writing-abc12", ".notes.json.writing-abc1234",
                                 ".notes.writing-backup", ".part.json.writing-P4rtLk",
                                 ".record.json.writing-Rec0rd", ".shared.json.writing-H4rdLn",
                                 "notes.json.writing-abc123", "shared.json", "state.json",
                                 "target.json"}));
    EXPECT_EQ(bytesOf(dir.filePath("state.json")), "{\"whole\": true}");
    EXPECT_EQ(bytesOf(target), "{\"half\": ");

    // Its writer gone, the held one goes at the next launch.
    ::flock(writer, LOCK_UN);
    EXPECT_EQ(StateFile::removeAbandonedTemporaries(folder),
              QStringList{".held.json.writing-He1dBy"});
}

namespace {

// The launch's clean-up looks only where the application writes state files: a folder of the
// user's inside the data root, or a link there, is not looked into.
TEST(StateFile, TheCleanUpLooksOnlyIntoTheApplicationsOwnFolders) {
    QTemporaryDir data;
    QTemporaryDir config;
    QTemporaryDir elsewhere;
    Paths::setDataRootOverride(data.path());
    Paths::setConfigDirOverride(config.path());
    const auto restore = qScopeGuard([] {
        Paths::setDataRootOverride({});
        Paths::setConfigDirOverride({});
    });
    for (const char* name : {"Meetings", "Recordings", "my-own-notes", "Backups"})
        ASSERT_TRUE(QDir(data.path()).mkdir(QLatin1String(name)));
    ASSERT_TRUE(QFile::link(elsewhere.path(), QDir(data.path()).filePath("Logs")));
    EXPECT_EQ(Paths::stateFolders(),
              (QStringList{config.path(), data.path(), data.filePath("Meetings"),
                           data.filePath("Recordings")}));
}

}  // namespace
