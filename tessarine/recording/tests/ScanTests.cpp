/*
 * Runs the scan for interrupted recordings over real WAV tracks and marker files in a temporary
 * data folder, then checks both the list it returns and what it leaves on disk. A recording gets
 * into the list through its marker or, when the first argument of findInterrupted is true, through
 * a pair of tracks that has no marker. The fixture's helpers write the tracks and markers and then
 * set file dates, which must come last because the scan takes a recording's end from them. The
 * remaining tests cover the flag for the sweep and the parsing of names and stamps.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "AudioFixtures.h"
#include "TestSupport.h"
#include "foundation/UserDefaults.h"
#include "meetings/LocalMeetingRepository.h"
#include "recording/InterruptedRecordings.h"
#include "shared/AudioFile.h"

using namespace tessarine;
using namespace tessarine::InterruptedRecordings;
using tessarine::testing::writeWav;

namespace {

// One second is 8000 frames of 2 bytes, so 16000 bytes of audio.
const AudioFormat mono8k{8000, 1, SampleType::Int16, true};

// Stamps and dates in names carry whole seconds.
QDateTime wholeSeconds(const QDateTime& date) {
    return QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch());
}

class ScanTest : public ::testing::Test {
protected:
    QString folder() const { return recordingsDirectory(); }
    QString path(const QString& name) const { return QDir(folder()).filePath(name); }

    QString track(const QString& name, double seconds) {
        return writeWav(path(name), mono8k, seconds,
                        tessarine::testing::toneBetween(0, seconds, 0.2f));
    }
    // A track whose header was never finished: both size fields 0.
    QString interruptedTrack(const QString& name, double seconds) {
        // The samples are real even though the header will deny them: 40 s gives 320000 frames, or
        // 640000 bytes after the header.
        QByteArray bytes = wavFileBytes(mono8k, QByteArray(qsizetype(seconds * 8000) * 2, 1));
        // In a plain 44-byte WAV header the RIFF size is at byte 4 and the data size at byte 40.
        // With both 0, a reader that goes by the header sees no audio.
        for (const qsizetype at : {4, 40})
            bytes.replace(at, 4, QByteArray(4, 0));
        QFile f(path(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path(name);
    }
    static void setModified(const QString& file, const QDateTime& when) {
        QFile f(file);
        // A failed ASSERT returns from this helper only, so the calling test goes on with the
        // file's old date.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }
    // The stamp must be valid, since the result of parseStamp is used without a check. A positive
    // offset means that the system track started that many seconds after the microphone.
    Marker marker(const QString& stamp, double offset = 0) const {
        Marker m;
        m.micFileName = "mic-" + stamp + ".wav";
        m.systemFileName = "system-" + stamp + ".wav";
        m.startedAt = *parseStamp(stamp);
        m.systemOffsetSeconds = offset;
        m.processingMode = QStringLiteral("cloud");
        return m;
    }
    // The microphone name serves as the identity of a recording even where that track does not
    // exist, as with a system track alone.
    QStringList names(const QList<Found>& found) const {
        QStringList out;
        for (const Found& f : found)
            out << f.marker.micFileName;
        return out;
    }

    // GoogleTest builds a new fixture for each test, and the exact counts below rely on starting
    // without another test's tracks.
    tessarine::testing::TempDataRoot root;
};

}  // namespace

TEST_F(ScanTest, MarkersGiveTheirRecordingsOrFall) {
    EXPECT_TRUE(findInterrupted(true, {}, {}).isEmpty());

    // Both tracks gone: the marker is removed and nothing is found.
    const QString lost = *writeMarker(marker("20240501-090000"));
    // Only the system track: found with that one source.
    const QString half = *writeMarker(marker("20240501-080000"));
    track("system-20240501-080000.wav", 3);
    // An empty microphone track and 100 s of system audio that started 2 s later.
    const QString offset = *writeMarker(marker("20240501-070000", 2));
    track("mic-20240501-070000.wav", 0);
    track("system-20240501-070000.wav", 100);
    // Not markers: the extension is exact.
    QFile::copy(half, path("in-progress-20240501-060000.JSON"));

    const QList<Found> found = findInterrupted(false, {}, {});
    EXPECT_FALSE(QFile::exists(lost));
    ASSERT_EQ(found.size(), 2);
    // Earliest start first, whatever the folder's order.
    EXPECT_EQ(names(found), (QStringList{"mic-20240501-070000.wav", "mic-20240501-080000.wav"}));
    // The track that ends last decides: 2 s of offset plus 100 s of system audio is 102 s. The
    // empty microphone track adds no time but still counts as a source.
    EXPECT_DOUBLE_EQ(found[0].duration, 102);
    EXPECT_EQ(found[0].sourceURLs.size(), 2);
    EXPECT_EQ(found[0].markerURL, offset);
    EXPECT_EQ(found[1].sourceURLs, QStringList{path("system-20240501-080000.wav")});
    // A marker that led to a recording stays on disk; only the one without tracks was removed.
    EXPECT_TRUE(QFile::exists(half));
    EXPECT_TRUE(QFile::exists(path("in-progress-20240501-060000.JSON")));
}

TEST_F(ScanTest, HeadersAreRepairedAndDatesKept) {
    writeMarker(marker("20240502-100000"));
    const QString mic = interruptedTrack("mic-20240502-100000.wav", 40);
    const QString system = interruptedTrack("system-20240502-100000.wav", 38);
    const QDateTime stopped = QDateTime::fromString("2024-05-02T10:00:40Z", Qt::ISODate);
    // The two dates differ by a second, to show which of them becomes the end of the recording.
    setModified(mic, stopped.addSecs(-1));
    setModified(system, stopped);
    // Shows that the header really hides the audio before the scan, so the lengths checked
    // afterwards can only come from the repair.
    ASSERT_EQ(AudioFileReader::open(mic)->length(), 0);

    const QList<Found> found = findInterrupted(false, {}, {});
    ASSERT_EQ(found.size(), 1);
    // The longer track counts, 40 s against 38 s, while the end is the later of the two file
    // dates.
    EXPECT_DOUBLE_EQ(found[0].duration, 40);
    EXPECT_EQ(found[0].endedAt, stopped);
    // Writing the header would normally move the file's date to now. The scan has to put the old
    // one back, or the next scan would take the time of the repair for the end of the recording.
    EXPECT_EQ(QFileInfo(mic).lastModified(), stopped.addSecs(-1));
    EXPECT_EQ(AudioFileReader::open(mic)->length(), 40 * 8000);
    EXPECT_EQ(AudioFileReader::open(system)->length(), 38 * 8000);
}

TEST_F(ScanTest, UnreadableMarkersAreSetAsideAndFoundByTheirStamp) {
    QFile bad(path("in-progress-20240503-100000.json"));
    bad.open(QIODevice::WriteOnly);
    // Neither name is usable: one leads out of the folder and the other is not a string. The
    // result below takes its names from the stamp in the marker's own file name.
    bad.write(R"({"micFileName":"../../secret","systemFileName":3})");
    bad.close();
    track("mic-20240503-100000.wav", 5);
    QFile orphan(path("in-progress-20240503-110000.json"));
    orphan.open(QIODevice::WriteOnly);
    orphan.write("{");
    orphan.close();

    const QList<Found> found = findInterrupted(false, {}, {});
    // Both markers are unreadable, but only the one whose stamp leads to a track gives a
    // recording.
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].marker.micFileName, u"mic-20240503-100000.wav");
    EXPECT_EQ(found[0].markerURL, path("in-progress-20240503-100000.json.unreadable"));
    EXPECT_DOUBLE_EQ(found[0].duration, 5);
    EXPECT_FALSE(QFile::exists(path("in-progress-20240503-100000.json")));
    // Kept even with no tracks left, and read the same way at the next launch.
    EXPECT_TRUE(QFile::exists(path("in-progress-20240503-110000.json.unreadable")));
    EXPECT_EQ(findInterrupted(false, {}, {}).size(), 1);
}

TEST_F(ScanTest, LegacySweepFindsOnlyUnclaimedUnknownPairs) {
    // The end comes from the files' dates and not from the 2024 stamps in their names. It is cut
    // to whole seconds because the mix names below are made from it.
    const QDateTime end = wholeSeconds(QDateTime::currentDateTime().addDays(-1));
    // Without a third argument the date is invalid, and both tracks get the common end.
    const auto pair = [&](const QString& stamp, double seconds, QDateTime stopped = {}) {
        for (const char* side : {"mic-", "system-"})
            setModified(track(side + stamp + ".wav", seconds), stopped.isValid() ? stopped : end);
    };
    // With the next pair this fixes the minimum length: 29 s is left out and 30 s is accepted.
    pair("20240504-100000", 29);  // too short
    pair("20240504-110000", 30);
    pair("20240504-120000", 40);  // claimed by a marker
    writeMarker(marker("20240504-120000"));
    pair("20240504-130000", 40);  // the source of a local meeting
    Meeting local;
    local.id = QUuid::createUuid();
    local.userId = LocalMeetingRepository::localUserID();
    local.source = LocalMeetingRepository::localSource.toString();
    // Naming one track of the pair is enough to claim both.
    local.sourceAudioFileNames = QStringList{"mic-20240504-130000.wav"};
    local.createdAt = local.updatedAt = QDateTime::currentDateTimeUtc();
    LocalMeetingRepository::save(local);
    pair("20240504-140000", 100);  // already a meeting: its mix started 30 s after the end
    pair("20240504-150000", 100, end.addSecs(-3600));  // ended long before that mix
    track("mic-20240504-160000.WAV", 60);
    const QString doneStamp = end.addSecs(30).toString("yyyyMMdd-HHmmss");
    // Maps the names of finished mixes to their seconds. The recovered one has a fitting length of
    // 100 s but no stamp in its name, so it cannot be matched by time.
    const QHash<QString, double> known{
        {"recording-" + doneStamp + ".m4a", 109},
        {"mic-only-" + doneStamp + ".m4a", 80},
        {"recording-recovered-" + QUuid::createUuid().toString() + ".m4a", 100}};

    // The 11:00 pair ended together with the 14:00 one, but its 30 s are 79 s and 50 s away from
    // the two mixes, so its length alone keeps it in the list.
    QList<Found> found = findInterrupted(true, known, {});
    QStringList legacy;
    for (const Found& f : found) {
        // A recording from the sweep has no marker file, which tells it apart from the 12:00 one.
        if (!f.markerURL)
            legacy << f.marker.micFileName;
    }
    // 14:00 matches the 109-s mix within its 10-s tolerance (the 80-s one would not).
    EXPECT_EQ(legacy, (QStringList{"mic-20240504-110000.wav", "mic-20240504-150000.wav"}));
    const Found& one =
        *std::find_if(found.begin(), found.end(), [](const Found& f) { return !f.markerURL; });
    // Without a marker there is no user or calendar event to restore, so these stay empty and the
    // other fields get defaults.
    EXPECT_FALSE(one.marker.userId || one.marker.calendarEventId);
    EXPECT_EQ(one.marker.systemOffsetSeconds, 0);
    EXPECT_EQ(one.marker.processingMode, u"cloud");
    EXPECT_EQ(one.endedAt.toSecsSinceEpoch(), end.toSecsSinceEpoch());
    EXPECT_EQ(findInterrupted(false, known, {}).size(), 1);  // only the marker's
}

TEST_F(ScanTest, LegacyDeduplicationWindowAndTolerance) {
    const QDateTime end = wholeSeconds(QDateTime::currentDateTime().addDays(-2));
    // The stamp is the start, 600 s before the end, and so agrees with the length of the audio.
    const QString stamp = end.addSecs(-600).toString("yyyyMMdd-HHmmss");
    for (const char* side : {"mic-", "system-"}) {
        QFile f(path(side + stamp + ".wav"));
        f.open(QIODevice::WriteOnly);
        f.write(wavFileBytes(mono8k, QByteArray(600 * 8000 * 2, 0)));
        f.close();
        // Set after the file is closed, because a late write would replace the date.
        setModified(path(side + stamp + ".wav"), end);
    }
    struct Case {
        int startAfterEnd;
        double seconds;
        bool found;
    };
    // The first two cases are the last values that still match: a start from 10 s before to 60 s
    // after the end, and a length within 30 s of 600. The other four each go one second past a
    // limit. The tolerance grows with the length, as the 100-s pair above had 10 s.
    for (const Case c : {Case{-10, 570, false}, Case{60, 630, false}, Case{-11, 600, true},
                         Case{61, 600, true}, Case{0, 569, true}, Case{0, 631, true}}) {
        const QHash<QString, double> known{
            {"recording-" + end.addSecs(c.startAfterEnd).toString("yyyyMMdd-HHmmss") + ".m4a",
             c.seconds}};
        // A matching mix means that the pair is already a finished recording, so nothing is found.
        // The scan leaves the tracks alone, which lets each case use the same pair.
        EXPECT_EQ(findInterrupted(true, known, {}).size(), c.found ? 1 : 0)
            << c.startAfterEnd << " " << c.seconds;
    }
}

TEST_F(ScanTest, LegacySweepFlag) {
    // Needs user defaults in which the flag is not yet set.
    EXPECT_TRUE(needsLegacySweep());
    markLegacySweepDone();
    EXPECT_FALSE(needsLegacySweep());
    EXPECT_EQ(UserDefaults::standard().value(legacySweepDoneKey), QVariant(true));
}

TEST(ScanParts, FinishedRecordingNamesAndStamps) {
    EXPECT_TRUE(
        InterruptedRecordings::detail::parseFinishedRecording("recording-20240501-100000.m4a", 5));
    EXPECT_TRUE(
        InterruptedRecordings::detail::parseFinishedRecording("mic-only-20240501-100000.m4a", 5));
    // What follows the prefix has to be a stamp; a recovered name carries an identifier there
    // instead.
    EXPECT_FALSE(
        InterruptedRecordings::detail::parseFinishedRecording("recording-recovered-ABC.m4a", 5));
    EXPECT_FALSE(
        InterruptedRecordings::detail::parseFinishedRecording("mic-20240501-100000.wav", 5));
    // There is no month 13. The next one has the right length of 15 characters, but its dash is
    // one place too early.
    EXPECT_FALSE(parseStamp("20241301-100000"));
    EXPECT_FALSE(parseStamp("2024051-1000000"));
    EXPECT_FALSE(InterruptedRecordings::detail::latestDate({}));
}
