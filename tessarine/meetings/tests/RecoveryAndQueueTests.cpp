/*
 * Exercises two stores that keep meeting data on disk: one JSON file of recovery entries keyed by
 * meeting id, and a folder with one JSON file per meeting waiting to be saved. The tests write
 * through the store, or put raw bytes in its place, then read back both the decoded entries and
 * the bytes on disk. Each test works under its own temporary data root, which must be created
 * before any path is asked for. What they hold the stores to is that unreadable content is never
 * lost silently and that a failed write leaves the earlier file intact.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestSupport.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "meetings/PendingMeetingUploads.h"
#include "meetings/ProcessingRecoveryStore.h"

using namespace tessarine;
namespace Recovery = tessarine::ProcessingRecoveryStore;

namespace {

// A file that cannot be opened gives empty bytes, so a missing file and an empty one look the same
// to the caller.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The assertion returns from this helper alone: the calling test is marked as failed but runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

Recovery::Entry noted(const QString& user, const QString& note) {
    Recovery::Entry e;
    e.userId = user;
    e.note = note;
    return e;
}

// `root` is declared first, so the temporary data root is in place before the other members are
// made and goes after them.
class RecoveryFile : public ::testing::Test {
protected:
    tessarine::testing::TempDataRoot root;
    QUuid a = QUuid::createUuid();
    QUuid b = QUuid::createUuid();
    // Held as text in the form `json::uuidString` gives, the same form the tests use for the keys
    // of the entries.
    QString user = json::uuidString(QUuid::createUuid());
};

}  // namespace

TEST_F(RecoveryFile, SaveEntryKeepsStoredSummaryAndTimeAndWritesOnlyOnChange) {
    // No entry exists yet, so this call creates one and stamps its time, which the next line
    // relies on when it dereferences `writtenAt`.
    Recovery::setPendingSummary(QStringLiteral("kept summary"), a);
    const QDateTime first = *Recovery::loadAll().value(json::uuidString(a)).writtenAt;

    Recovery::Entry entry = noted(user, "Summary failed: x");
    // The stored summary and time win over these two values; the note is what the save takes from
    // the entry.
    entry.pendingSummary = QStringLiteral("ignored");
    entry.writtenAt = QDateTime::currentDateTimeUtc().addDays(3);
    Recovery::saveEntry(entry, a);
    const Recovery::Entry stored = Recovery::loadAll().value(json::uuidString(a));
    EXPECT_EQ(stored.pendingSummary, "kept summary");
    EXPECT_EQ(stored.writtenAt, first);
    EXPECT_EQ(stored.note, "Summary failed: x");

    const QByteArray before = fileBytes(Recovery::filePath());
    const QDateTime modified = QFileInfo(Recovery::filePath()).lastModified();
    // The pause gives a needless rewrite a later modification time, so that comparing the times
    // can reveal it.
    tessarine::testing::spin(20);
    Recovery::saveEntry(entry, a);
    EXPECT_EQ(fileBytes(Recovery::filePath()), before);
    EXPECT_EQ(QFileInfo(Recovery::filePath()).lastModified(), modified);

    // Clearing the summary keeps the entry while it has a note; an empty entry goes, and with
    // the last one the file.
    Recovery::setPendingSummary(std::nullopt, a);
    EXPECT_TRUE(Recovery::loadAll().contains(json::uuidString(a)));
    // A user id and an offset alone do not make an entry worth keeping, so saving this one removes
    // the entry for `a`, the last in the file.
    Recovery::Entry bare;
    bare.userId = user;
    bare.systemOffsetSeconds = 1.5;
    Recovery::saveEntry(bare, a);
    EXPECT_FALSE(QFile::exists(Recovery::filePath()));
}

TEST_F(RecoveryFile, PruneDropsOnlyOldUnlistedEntriesOfThisUser) {
    const QString other = json::uuidString(QUuid::createUuid());
    const QUuid c = QUuid::createUuid(), d = QUuid::createUuid(), e = QUuid::createUuid();
    Recovery::Entries entries;
    // An entry is dropped when it belongs to the given user, is not in the list, and was written
    // before the cutoff or carries no time. Each entry below except `d` fails at least one of
    // these conditions.
    const QDateTime cutoff = QDateTime::currentDateTimeUtc();
    auto at = [](Recovery::Entry entry, std::optional<QDateTime> when) {
        entry.writtenAt = when;
        return entry;
    };
    entries.insert(json::uuidString(a), at(noted(user, "n"), cutoff.addSecs(-60)));  // listed
    entries.insert(json::uuidString(b),
                   at(noted(other, "n"), cutoff.addSecs(-60)));  // another user
    entries.insert(json::uuidString(c),
                   at(noted(user, "n"), cutoff.addSecs(5)));  // written during the load
    entries.insert(json::uuidString(d),
                   at(noted(user, "n"), std::nullopt));  // old, unlisted: dropped
    // This one has no time either, yet it stays: without a user id it does not match the user
    // being pruned.
    Recovery::Entry noUser;
    noUser.pendingSummary = QStringLiteral("s");
    entries.insert(json::uuidString(e), noUser);
    Recovery::save(entries);

    // Five entries go in and four come out; `a` is as old as `b` but is named in the list.
    Recovery::prune({a}, *json::parseUuid(user), cutoff);
    const auto left = Recovery::loadAll();
    EXPECT_EQ(left.size(), 4);
    EXPECT_FALSE(left.contains(json::uuidString(d)));
}

TEST_F(RecoveryFile, OneMalformedEntryDoesNotCostTheOthers) {
    Recovery::Entry good = noted(user, "Transcription failed: x");
    good.sourceAudioFileNames = QStringList{"mic.wav", "system.wav"};
    Recovery::saveEntry(good, a);
    // The second entry is spliced into the raw text because the store would not write a wrong type
    // itself. `micBleedGated` holds a string, which spoils that entry while the file as a whole
    // stays valid JSON.
    QByteArray text = fileBytes(Recovery::filePath());
    text.chop(1);  // the closing brace
    text += ",\"" + json::uuidString(b).toUtf8() + "\":{\"userId\":\"" + user.toUtf8() +
            "\",\"note\":\"x\",\"micBleedGated\":\"yes\"}}";
    writeFile(Recovery::filePath(), text);

    EXPECT_EQ(Recovery::loadAll().size(), 1);
    EXPECT_EQ(Recovery::allSourceAudioFileNames(), (QStringList{"mic.wav", "system.wav"}));
    // A later write keeps the good entry.
    Recovery::setPendingSummary(QStringLiteral("s"), QUuid::createUuid());
    EXPECT_TRUE(Recovery::loadAll().contains(json::uuidString(a)));
}

// Set aside once, before the next write, when it holds bytes; an empty file (an earlier
// version's write on a full disk) is simply replaced. Later writes add no file beside it.
TEST_F(RecoveryFile, AnUnreadableFileIsSetAsideOnceBeforeTheNextWrite) {
    const QString folder = QFileInfo(Recovery::filePath()).absolutePath();
    for (const QByteArray& unreadable : {QByteArray("{ not json"), QByteArray()}) {
        SCOPED_TRACE(unreadable.toStdString());
        // The pattern also matches copies set aside in the previous round, so the count below
        // starts from zero each time.
        for (const QString& name : QDir(folder).entryList({"processing-recovery.json*"}))
            QFile::remove(folder + u'/' + name);
        writeFile(Recovery::filePath(), unreadable);
        EXPECT_TRUE(Recovery::loadAll().isEmpty());
        EXPECT_EQ(fileBytes(Recovery::filePath()), unreadable);  // reading changes nothing

        Recovery::saveEntry(noted(user, "n"), a);
        // By this second save the file is readable again, so it must not be set aside a second
        // time.
        Recovery::saveEntry(noted(user, "m"), b);
        EXPECT_EQ(Recovery::loadAll().size(), 2);
        const QStringList aside =
            QDir(folder).entryList({"processing-recovery.json.unreadable-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), unreadable.isEmpty() ? 0 : 1);
        if (!unreadable.isEmpty())
            EXPECT_EQ(fileBytes(folder + u'/' + aside.first()), unreadable);
    }
}

// The file that names a meeting's kept tracks on a disk with no room left: every write that
// does not fit leaves it as it was, and says why.
TEST_F(RecoveryFile, AFullDiskKeepsTheFileAsItWas) {
    // Mounted over the data root and local to the test, so it is gone before the fixture removes
    // the root itself.
    tessarine::testing::SmallDisk disk(Paths::dataRoot(), "256k");
    if (!disk.mounted())
        GTEST_SKIP() << "a small file system of its own needs root to mount";
    Recovery::Entry tracks = noted(user, "Audio couldn't be saved: no room");
    tracks.sourceAudioFileNames = QStringList{"mic-20240601-090000.wav"};
    // `saveEntry` returns the failure, if any, so an empty result means that the entry was
    // written.
    ASSERT_FALSE(Recovery::saveEntry(tracks, a));
    const QByteArray before = fileBytes(Recovery::filePath());
    disk.fill();

    // Dropping the note makes the entry differ from the stored one. An unchanged entry would skip
    // the write and never meet the full disk.
    Recovery::Entry transcribed = tracks;
    transcribed.note.reset();
    const auto failed = Recovery::saveEntry(transcribed, a);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->diskFull()) << failed->message.toStdString();
    // A new entry with 4000 characters of summary has to make the file larger, so this write
    // cannot fit either.
    EXPECT_TRUE(Recovery::setPendingSummary(QString(4000, u's'), b));
    EXPECT_EQ(fileBytes(Recovery::filePath()), before);
    EXPECT_EQ(Recovery::allSourceAudioFileNames(), (QStringList{"mic-20240601-090000.wav"}));
    // Hidden files are listed too, so a temporary file left behind by a failed write would show up
    // here.
    EXPECT_EQ(QDir(Paths::dataRoot()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"filler", "processing-recovery.json"}));
}

namespace {

Meeting queued(const QDateTime& created) {
    Meeting m;
    m.id = QUuid::createUuid();
    m.userId = QUuid::createUuid();
    m.title = QStringLiteral("Queued");
    m.source = QStringLiteral("mac");
    m.createdAt = created;
    m.updatedAt = created;
    return m;
}

}  // namespace

TEST(PendingUploads, RoundTripWithWholeSecondsAndOneFilePerMeeting) {
    tessarine::testing::TempDataRoot root;
    // Reading an empty queue must not create its folder.
    EXPECT_TRUE(PendingMeetingUploads::loadAll().isEmpty());
    EXPECT_FALSE(QDir(Paths::dataRoot() + "/PendingMeetingUploads").exists());

    // The 600 ms are lost in the file: the time comes back as 10:00:00, cut and not rounded up.
    Meeting m = queued(QDateTime(QDate(2025, 3, 4), QTime(10, 0, 0, 600), Qt::UTC));
    PendingMeetingUploads::write(m);
    // The id is unchanged, so the second write replaces the first file instead of adding one.
    m.title = QStringLiteral("Second version");
    PendingMeetingUploads::write(m);
    const QList<Meeting> loaded = PendingMeetingUploads::loadAll();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.first().title, "Second version");
    EXPECT_EQ(loaded.first().createdAt, QDateTime(QDate(2025, 3, 4), QTime(10, 0), Qt::UTC));
    EXPECT_TRUE(PendingMeetingUploads::fileURL(m.id).endsWith(json::uuidString(m.id) + ".json"));
    EXPECT_TRUE(PendingMeetingUploads::exists(m.id));

    PendingMeetingUploads::remove(m.id);
    // Removing an id that was never queued does nothing and raises no error.
    PendingMeetingUploads::remove(QUuid::createUuid());
    EXPECT_FALSE(PendingMeetingUploads::exists(m.id));
}

TEST(PendingUploads, UndecodableAndForeignFilesAreSkippedAndKept) {
    tessarine::testing::TempDataRoot root;
    PendingMeetingUploads::write(queued(QDateTime::currentDateTimeUtc()));
    const QString folder = Paths::dataRoot() + "/PendingMeetingUploads";
    // Three ways to be passed over: valid JSON with an id of the wrong type, a different
    // extension, and an object with none of a meeting's fields. With the queued meeting that makes
    // four files, all still there after the load.
    writeFile(folder + "/a.json", "{\"id\": 3}");
    writeFile(folder + "/b.txt", "text");
    writeFile(folder + "/c.JSON", "{}");
    EXPECT_EQ(PendingMeetingUploads::loadAll().size(), 1);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 4);
}
