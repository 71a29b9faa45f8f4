#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTimeZone>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include "TestSupport.h"
#include "foundation/Paths.h"
#include "meetings/ArchiveCache.h"
#include "meetings/LocalMeetingRepository.h"

using namespace tessarine;
namespace Repo = tessarine::LocalMeetingRepository;

namespace {

Meeting sampleMeeting() {
    Meeting m;
    m.id = QUuid::createUuid();
    m.userId = Repo::localUserID();
    m.title = QStringLiteral("Planning");
    m.transcript = QStringLiteral("Me: hello");
    m.source = QStringLiteral("mac-local");
    m.duration = 90;
    m.createdAt = QDateTime(QDate(2026, 8, 1), QTime(9, 30), QTimeZone::utc());
    m.updatedAt = m.createdAt;
    return m;
}

void writeFile(const QString& name, const QByteArray& bytes) {
    QDir().mkpath(Repo::directory());
    QFile f(Repo::directory() + QLatin1Char('/') + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

TEST(LocalMeetingRepository, ListingWithoutAFolderCreatesNothing) {
    tessarine::testing::TempDataRoot root;
    EXPECT_TRUE(Repo::loadAll().isEmpty());
    EXPECT_FALSE(Repo::load(QUuid::createUuid()).has_value());
    EXPECT_FALSE(QDir(Paths::dataRoot()).exists());

    const Meeting m = sampleMeeting();
    Repo::save(m);
    EXPECT_TRUE(QFile::exists(Repo::fileURL(m.id)));
    EXPECT_EQ(Repo::loadAll(), QList<Meeting>{m});
}

TEST(LocalMeetingRepository, SavesOnePrivateSortedFileWithWholeSecondDates) {
    tessarine::testing::TempDataRoot root;
    Meeting m = sampleMeeting();
    m.createdAt = m.createdAt.addMSecs(250);
    Repo::save(m);
    m.title = QStringLiteral("Renamed");
    Repo::save(m);

    const QStringList files = QDir(Repo::directory()).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files,
              QStringList{m.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json")});
    QFile f(Repo::fileURL(m.id));
    EXPECT_EQ(f.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("\n    \"created_at\": \"2026-08-01T09:30:00Z\""));
    const QStringList keys = QJsonDocument::fromJson(text).object().keys();
    QStringList sorted = keys;
    sorted.sort();
    EXPECT_EQ(keys, sorted);
    // The key order of the text itself: "created_at" comes before "duration".
    EXPECT_LT(text.indexOf("\"created_at\""), text.indexOf("\"duration\""));
    EXPECT_EQ(Repo::load(m.id)->title, u"Renamed");
}

TEST(LocalMeetingRepository, SkipsForeignAndBrokenFilesAndSettlesInterruptedInsights) {
    tessarine::testing::TempDataRoot root;
    const Meeting good = sampleMeeting();
    Repo::save(good);
    Meeting analyzing = sampleMeeting();
    analyzing.insightsStatus = InsightsStatus::Analyzing;
    analyzing.insights = QJsonObject{{QStringLiteral("meetingType"), QStringLiteral("standup")}};
    Repo::save(analyzing);
    Meeting cutOff = sampleMeeting();
    cutOff.insightsStatus = InsightsStatus::Analyzing;
    Repo::save(cutOff);

    const QUuid corruptId = QUuid::createUuid();
    const QString corruptName =
        corruptId.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json");
    writeFile(corruptName, "{\"id\": \"broken");
    writeFile(QStringLiteral("notes.txt"), "hello");
    writeFile(QStringLiteral("SHOUTED.JSON"), Repo::encode(sampleMeeting()));
    writeFile(QStringLiteral("foreign.json"), "[1, 2, 3]");
    QDir().mkpath(Repo::directory() + QStringLiteral("/folder.json"));

    ::testing::internal::CaptureStdout();
    const QList<Meeting> all = Repo::loadAll();
    const QString out = QString::fromStdString(::testing::internal::GetCapturedStdout());

    ASSERT_EQ(all.size(), 3);
    for (const Meeting& m : all) {
        if (m.id == analyzing.id)
            EXPECT_EQ(m.insightsStatus, InsightsStatus::Ready);
        if (m.id == cutOff.id)
            EXPECT_EQ(m.insightsStatus, InsightsStatus::Failed);
    }
    EXPECT_TRUE(out.contains(QStringLiteral("[LocalMeetingRepository] Failed to decode ") +
                             corruptName + QStringLiteral(": ")))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Failed to decode foreign.json: ")));
    EXPECT_EQ(out.count(u'\n'), 2);
    // Loading one meeting neither settles nor reports.
    EXPECT_EQ(Repo::load(analyzing.id)->insightsStatus, InsightsStatus::Analyzing);
    EXPECT_FALSE(Repo::load(corruptId).has_value());
}

TEST(LocalMeetingRepository, ListingSkipsAFifoNamedLikeAMeeting) {
    tessarine::testing::TempDataRoot root;
    const Meeting m = sampleMeeting();
    Repo::save(m);
    // Opening a FIFO for reading waits for a writer that never comes.
    const QByteArray fifo = QFile::encodeName(Repo::directory() + QStringLiteral("/x.json"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_EQ(Repo::loadAll(), QList<Meeting>{m});
}

TEST(LocalMeetingRepository, AFailedWriteIsReported) {
    tessarine::testing::TempDataRoot root;
    const Meeting m = sampleMeeting();
    // Something that is not a file already holds the meeting's name.
    ASSERT_TRUE(QDir().mkpath(Repo::fileURL(m.id) + QStringLiteral("/inside")));
    EXPECT_THROW(Repo::save(m), LocalMeetingRepositoryError);
    EXPECT_TRUE(QFileInfo(Repo::fileURL(m.id)).isDir());
    Repo::remove(m.id);  // a failure is ignored
}

TEST(LocalMeetingRepository, IsLocalMeeting) {
    const QUuid someone = QUuid::createUuid();
    const std::tuple<QUuid, const char*, bool> cases[] = {
        {Repo::localUserID(), "mac-local", true}, {Repo::localUserID(), "granola", true},
        {Repo::localUserID(), "mac", false},      {someone, "granola", false},
        {Repo::localUserID(), "Granola", false},
    };
    for (const auto& [user, source, expected] : cases) {
        Meeting m = sampleMeeting();
        m.userId = user;
        m.source = QLatin1String(source);
        EXPECT_EQ(Repo::isLocalMeeting(m), expected) << source;
    }
    EXPECT_EQ(Repo::localUserID().toString(QUuid::WithoutBraces),
              u"00000000-0000-0000-0000-000000000000");
}

TEST(LocalMeetingRepository, TimestampedTranscriptText) {
    using S = TranscriptSegment::Speaker;
    Meeting m = sampleMeeting();
    m.speakerNames = QMap<QString, QString>{{QStringLiteral("Speaker 2"), QStringLiteral("Dana")}};
    m.timestampedTranscript = QList<TranscriptSegment>{
        TranscriptSegment::make(S::Me, QStringLiteral("hi"), 75.9, 80),
        TranscriptSegment::make(S::Them, QStringLiteral("yes"), 3725, 3730, {},
                                QStringLiteral("Speaker 2")),
        TranscriptSegment::make(S::Them, QStringLiteral("no"), 5, 6, {},
                                QStringLiteral("Speaker 3")),
        TranscriptSegment::make(S::Them, QStringLiteral("ok"), 0, 1),
        // A start before the recording's (a clock that stepped back) reads as the start.
        TranscriptSegment::make(S::Me, QStringLiteral("early"), -65, 1),
    };
    EXPECT_EQ(Repo::timestampedTranscript(m),
              QStringLiteral("Me: [1:15] hi\nDana: [62:05] yes\nSpeaker 3: [0:05] no\nThem: "
                             "[0:00] ok\nMe: [0:00] early"));
    m.timestampedTranscript = QList<TranscriptSegment>{};
    EXPECT_EQ(Repo::timestampedTranscript(m), QStringLiteral("[0:00] Me: hello"));
    m.transcript.clear();
    EXPECT_EQ(Repo::timestampedTranscript(m), QString());
}

namespace {

// A meeting file's text whose members start with `lead` (members as JSON text) and go on with
// the sample meeting's, less its "created_at".
QByteArray fileLeadingWith(const QByteArray& lead) {
    QJsonObject o = sampleMeeting().toJson(MeetingDateStyle::OwnFiles);
    o.remove(QStringLiteral("created_at"));
    return "{" + lead + "," + QJsonDocument(o).toJson(QJsonDocument::Compact).mid(1);
}

}  // namespace

// The creation time read from a file's start orders the archive before it is decoded: it must
// never differ from what the decoder reads, and says nothing rather than guess.
TEST(LocalMeetingRepository, TheCreationTimeReadAheadIsTheDecodersOrNothing) {
    const QDateTime at = QDateTime(QDate(2026, 8, 1), QTime(9, 30), QTimeZone::utc());
    const QByteArray date = "\"created_at\": \"2026-08-01T09:30:00Z\"";
    struct Case {
        const char* what;
        QByteArray text;
        std::optional<QDateTime> expected;
    };
    const QList<Case> cases{
        {"a file as saved", Repo::encode(sampleMeeting()), at},
        {"after a nested member of the same name",
         fileLeadingWith(
             "\"x\": {\"created_at\": \"2020-01-01T00:00:00Z\", \"y\": [{\"created_at\": 1}]}, " +
             date),
         at},
        {"after a text that holds the key",
         fileLeadingWith("\"x\": \"\\\"created_at\\\": \\\"2020-01-01T00:00:00Z\\\"\", " + date),
         at},
        {"after brackets and quotes in texts",
         fileLeadingWith("\"x\": [1, -2.5e3, true, null, \"]}\", {\"a\": \"\\\\\"}], " + date), at},
        {"with spaces around everything",
         fileLeadingWith(" \r\n\t\"x\" :\n[ ] ,\n \"created_at\"\t:\r\n \"2026-08-01T09:30:00Z\" "),
         at},
        {"the first of two", fileLeadingWith(date + ", \"created_at\": \"2020-01-01T00:00:00Z\""),
         at},
        {"after a key with an escape",
         fileLeadingWith("\"created\\u005fat\": \"2020-01-01T00:00:00Z\", " + date), std::nullopt},
        {"a value with an escape",
         fileLeadingWith("\"created_at\": \"2026-08-01T09:30:00\\u005a\""), std::nullopt},
        {"fractional seconds", fileLeadingWith("\"created_at\": \"2026-08-01T09:30:00.500Z\""),
         std::nullopt},
        {"a date that is not a text", fileLeadingWith("\"created_at\": 1785576600"), std::nullopt},
        {"not an object", "[" + date + "]", std::nullopt},
        {"an object without it", "{\"title\": \"x\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        bool needMore = true;
        const auto ahead = Repo::detail::createdAtInHead(c.text, &needMore);
        EXPECT_EQ(ahead, c.expected) << c.what;
        EXPECT_FALSE(needMore) << c.what;
        try {
            const Meeting decoded = Repo::decode(c.text);
            if (ahead)
                EXPECT_EQ(*ahead, decoded.createdAt) << c.what;
        } catch (const DecodingError&) {
            // Only the order of the files depends on it, and this one is never listed.
        }
    }

    // A start cut off before the member asks for more; cut inside the date, too.
    const QByteArray whole = fileLeadingWith("\"x\": [\"a\", {\"b\": 2}], " + date);
    const qsizetype end = whole.indexOf("Z\"") + 2;
    for (qsizetype cut = 0; cut < end; ++cut) {
        bool needMore = false;
        EXPECT_FALSE(Repo::detail::createdAtInHead(QByteArrayView(whole).first(cut), &needMore))
            << cut;
        EXPECT_TRUE(needMore) << cut;
    }
    EXPECT_EQ(Repo::detail::createdAtInHead(QByteArrayView(whole).first(end)), at);
}

// A long read decodes the newest meetings first and hands them over with the time every other
// meeting is at or before; short reads, and what follows, stay as they were.
TEST(LocalMeetingRepository, ALongReadHandsOverTheNewestMeetingsFirst) {
    tessarine::testing::TempDataRoot root;
    const QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(8, 0), QTimeZone::utc());
    // Created in a shuffled order; one meeting's creation time comes after 64 KiB of attendees.
    QList<int> order;
    for (int i = 0; i < 30; ++i)
        order.append((i * 7) % 30);
    for (const int hour : order) {
        Meeting m = sampleMeeting();
        m.title = QStringLiteral("hour %1").arg(hour, 2, 10, QLatin1Char('0'));
        m.createdAt = m.updatedAt = start.addSecs(3600 * hour);
        Repo::save(m);
    }
    Meeting crowded = sampleMeeting();
    crowded.title = QStringLiteral("crowded");
    crowded.createdAt = crowded.updatedAt = start.addDays(-1);
    crowded.attendees = QStringList();
    for (int i = 0; i < 4000; ++i)
        crowded.attendees->append(QStringLiteral("person%1@example.com").arg(i));
    Repo::save(crowded);
    writeFile(QStringLiteral("broken.json"),
              "{\"created_at\": \"2027-01-01T00:00:00Z\", \"id\": 1}");

    using Cache = Repo::ArchiveCache<QString>;
    Cache cache(MeetingDecodeOptions::withoutBulk(),
                [](Meeting&& m, const QString&) { return m.title; });
    QList<Repo::EarlyValues<QString>> handed;
    const auto collect = [&](Repo::EarlyValues<QString> v) { handed.append(std::move(v)); };
    const QList<QString> everything = Repo::loadAllMapped(MeetingDecodeOptions::withoutBulk(),
                                                          [](Meeting&& m) { return m.title; });

    EXPECT_EQ(cache.load(Cache::NewestFirst{5, 32, collect}), everything);
    ASSERT_EQ(handed.size(), 1);
    QStringList first = handed[0].values;
    // In listing order, like the whole list.
    QStringList inListingOrder = everything;
    inListingOrder.removeIf([&](const QString& t) { return !first.contains(t); });
    EXPECT_EQ(first, inListingOrder);
    first.sort();
    // The broken file takes a place among the newest until it is decoded, and is never listed.
    EXPECT_EQ(first, (QStringList{"crowded", "hour 26", "hour 27", "hour 28", "hour 29"}));
    EXPECT_EQ(handed[0].restCreatedAtOrBefore, start.addSecs(3600 * 25));

    // Fewer files to decode than asked for: one piece.
    EXPECT_EQ(cache.load(Cache::NewestFirst{5, 33, collect}), everything);
    EXPECT_EQ(handed.size(), 1);
    // Everything among the newest: one piece.
    EXPECT_EQ(cache.load(Cache::NewestFirst{40, 1, collect}), everything);
    EXPECT_EQ(handed.size(), 1);
}

// Decoding lowers the priority of the archive's own threads, never that of the window's thread,
// which also decodes while it waits for a blocking read.
TEST(LocalMeetingRepository, DecodingYieldsToTheWindowOnlyOnWorkerThreads) {
    tessarine::testing::TempDataRoot root;
    const Meeting m = sampleMeeting();
    Repo::save(m);
    for (int i = 0; i < 7; ++i)
        Repo::save(sampleMeeting());
    const auto priority = [] { return ::getpriority(PRIO_PROCESS, id_t(::gettid())); };
    const int before = priority();
    EXPECT_EQ(Repo::loadAll().size(), 8);
    EXPECT_EQ(priority(), before);
    const QFuture<int> onWorker = QtConcurrent::run(Repo::detail::decodePool(), [&] {
        Repo::load(m.id);
        return priority();
    });
    // Waited for without result(), which may take the task over onto this thread.
    while (!onWorker.isFinished())
        QThread::msleep(1);
    const int worker = onWorker.result();
    EXPECT_EQ(worker, std::min(before + 5, 19));
}
