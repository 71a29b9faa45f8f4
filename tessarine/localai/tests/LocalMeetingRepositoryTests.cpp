#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTimeZone>

#include <sys/stat.h>

#include "TestSupport.h"
#include "foundation/Paths.h"
#include "localai/LocalMeetingRepository.h"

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
    ASSERT_EQ(files, QStringList{m.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json")});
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
    const QString corruptName = corruptId.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json");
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
        if (m.id == analyzing.id) EXPECT_EQ(m.insightsStatus, InsightsStatus::Ready);
        if (m.id == cutOff.id) EXPECT_EQ(m.insightsStatus, InsightsStatus::Failed);
    }
    EXPECT_TRUE(out.contains(QStringLiteral("[LocalMeetingRepository] Failed to decode ") + corruptName + QStringLiteral(": ")))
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
    EXPECT_EQ(Repo::localUserID().toString(QUuid::WithoutBraces), u"00000000-0000-0000-0000-000000000000");
}

TEST(LocalMeetingRepository, TimestampedTranscriptText) {
    using S = TranscriptSegment::Speaker;
    Meeting m = sampleMeeting();
    m.speakerNames = QMap<QString, QString>{{QStringLiteral("Speaker 2"), QStringLiteral("Dana")}};
    m.timestampedTranscript = QList<TranscriptSegment>{
        TranscriptSegment::make(S::Me, QStringLiteral("hi"), 75.9, 80),
        TranscriptSegment::make(S::Them, QStringLiteral("yes"), 3725, 3730, {}, QStringLiteral("Speaker 2")),
        TranscriptSegment::make(S::Them, QStringLiteral("no"), 5, 6, {}, QStringLiteral("Speaker 3")),
        TranscriptSegment::make(S::Them, QStringLiteral("ok"), 0, 1),
    };
    EXPECT_EQ(Repo::timestampedTranscript(m),
              QStringLiteral("Me: [1:15] hi\nDana: [62:05] yes\nSpeaker 3: [0:05] no\nThem: [0:00] ok"));
    m.timestampedTranscript = QList<TranscriptSegment>{};
    EXPECT_EQ(Repo::timestampedTranscript(m), QStringLiteral("[0:00] Me: hello"));
    m.transcript.clear();
    EXPECT_EQ(Repo::timestampedTranscript(m), QString());
}
