/*
 * Tests what happens to recordings on disk: rebuilding files from the tracks of an interrupted
 * recording, transcribing a meeting again from what was kept, and deleting old files. Real audio
 * files are written below a temporary data root, with bursts of sound at known seconds in place of
 * speech, so the time of a segment tells which track and burst it came from. The root must be in
 * place before any path is asked for. Tasks are run to their end by awaitTask, which also lets
 * their exceptions reach the test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

#include "AudioFixtures.h"
#include "StandInFixture.h"
#include "foundation/Paths.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/PendingMeetingUploads.h"
#include "meetings/ProcessingRecoveryStore.h"
#include "recording/InterruptedRecordings.h"
#include "recording/RecordingAudio.h"
#include "recording/RecordingPipeline.h"
#include "recording/ServerTranscription.h"
#include "shared/AudioFile.h"

using namespace tessarine;
using tessarine::testing::awaitTask;
using tessarine::testing::burstsAt;
using tessarine::testing::track16k;
using tessarine::testing::writeWav;
using Speaker = TranscriptSegment::Speaker;

namespace {

// The folder is asked for on each call, so the path follows the data root in force at that moment.
QString recordings(const QString& name) {
    return QDir(Paths::recordings()).filePath(name);
}

// Replaces whatever the file held. It is closed on return, so the text is on disk for the code
// that reads it next.
void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
}

// Reduces segments to speaker and whole second for easy comparison. Halves round away from zero,
// so a start at 6.5 appears as 7 in the expected lists.
QList<std::pair<Speaker, long>> times(const QList<TranscriptSegment>& segments) {
    QList<std::pair<Speaker, long>> out;
    for (const auto& s : segments)
        out.append({s.speaker, std::lround(s.startTime)});
    return out;
}

}  // namespace

// Each file is made on its own: a missing or unreadable track costs only the files that need it,
// and the caller gets an empty value for those, not an exception.
TEST(RecoveredRecording, BothFilesFromTheTracksOrNothing) {
    tessarine::testing::TempDataRoot root;
    using RecordingPipeline::finalizeRecoveredRecording;
    const QString mic = writeWav(recordings("mic-20240501-100000.wav"), track16k, 3, burstsAt({1}));
    // The system track differs from the microphone's in rate, channels and sample type, so the mix
    // has to convert before it can add them.
    const QString system = writeWav(recordings("system-20240501-100000.wav"),
                                    {48000, 2, SampleType::Float32, true}, 2, burstsAt({0.5}));
    auto files = awaitTask(finalizeRecoveredRecording(mic, system, 1.5, 600));
    ASSERT_TRUE(files.audio && files.micOnly);
    // "recording-recovered-" is 20 characters long and a UUID without braces is 36. Finding the
    // same id in both names shows that the two files were made as a pair.
    const QString id = QFileInfo(*files.audio).fileName().mid(20, 36);
    EXPECT_EQ(QFileInfo(*files.audio).fileName(), "recording-recovered-" + id + ".m4a");
    EXPECT_EQ(QFileInfo(*files.micOnly).fileName(), "mic-only-recovered-" + id + ".m4a");
    EXPECT_EQ(id, id.toUpper());
    EXPECT_EQ(QFileInfo(*files.audio).dir(), QFileInfo(mic).dir());
    // The system track starts 1.5 s late and lasts 2 s, so it ends at 3.5 s, after the
    // microphone's 3 s. The mix runs to the later end: 3.5 * 48000 = 168000 frames.
    EXPECT_EQ(AudioFileReader::open(*files.audio)->length(), std::llround(3.5 * 48000));
    EXPECT_EQ(AudioFileReader::open(*files.micOnly)->channelCount(), 1u);
    EXPECT_TRUE(QFile::exists(mic) && QFile::exists(system));  // tracks untouched

    // The microphone-only file needs a microphone track; the system track alone still gives the
    // main file.
    files = awaitTask(finalizeRecoveredRecording(std::nullopt, system, 0, 2));
    EXPECT_TRUE(files.audio);
    EXPECT_FALSE(files.micOnly);
    files = awaitTask(finalizeRecoveredRecording(std::nullopt, std::nullopt, 0, 2));
    EXPECT_FALSE(files.audio || files.micOnly);

    // The mix fails on a track that is not audio; the microphone-only file still comes.
    const QString junk = recordings("system-junk.wav");
    writeText(junk, "not audio");
    // Counted after the junk file is written, so the one file more below is the microphone-only
    // file.
    const int before = QDir(Paths::recordings()).entryList(QDir::Files).size();
    files = awaitTask(finalizeRecoveredRecording(mic, junk, 0, 20));
    EXPECT_FALSE(files.audio);
    EXPECT_TRUE(files.micOnly);
    EXPECT_EQ(QDir(Paths::recordings()).entryList(QDir::Files).size(),
              before + 1);  // no partial mix left
    // With no usable track nothing is made, and the unchanged count shows that the failed attempts
    // left nothing behind.
    files = awaitTask(finalizeRecoveredRecording(junk, junk, 0, 20));
    EXPECT_FALSE(files.audio || files.micOnly);
    EXPECT_EQ(QDir(Paths::recordings()).entryList(QDir::Files).size(), before + 1);
}

// Gives each test a meeting with fresh ids and a factory that stands for the choice of
// transcriber. The data root is a member, so it exists before SetUp runs and outlives TearDown.
class RetranscriptionTest : public tessarine::testing::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        // The private offline mode throws as if the on-device model were absent; any other mode
        // gets the remote transcriber on the fixture's client. The client is read when the factory
        // is called, not here.
        factory = [this](AIProcessingMode mode) -> std::shared_ptr<TranscriptionService> {
            if (mode == AIProcessingMode::PrivateOffline)
                throw FileTranscriptionError::parakeetRequired();
            return std::make_shared<RemoteFileTranscriber>(*client);
        };
        meeting.id = QUuid::createUuid();
        meeting.userId = QUuid::createUuid();
        meeting.duration = 12;
    }
    tessarine::testing::TempDataRoot root;
    FileTranscriberFactory factory;
    Meeting meeting;
};

// The microphone heard the user at 2 s and the other side's echo at 6.5 s; the system track
// started 1.5 s later and holds the other side at 5 s of its own time.
TEST_F(RetranscriptionTest, KeptTracksAreTranscribedWithTheEchoMuted) {
    writeWav(recordings("mic-20240601-090000.wav"), track16k, 12, burstsAt({2, 6.5}));
    writeWav(recordings("system-20240601-090000.wav"), track16k, 10, burstsAt({5}));
    // The last name has no file behind it. Such a name is passed over and does not fail the call.
    meeting.sourceAudioFileNames =
        QStringList{"mic-20240601-090000.wav", "system-20240601-090000.wav", "gone.wav"};
    // Added to times on the system track: its burst at 5 s becomes 6.5 s in the meeting, just
    // where the microphone heard the echo, and the microphone's burst there is dropped.
    meeting.sourceAudioSystemOffsetSeconds = 1.5;
    auto [text, segments] = awaitTask(RecordingPipeline::retranscribe(meeting, factory));
    EXPECT_EQ(times(segments),
              (QList<std::pair<Speaker, long>>{{Speaker::Me, 2}, {Speaker::Them, 7}}));
    EXPECT_DOUBLE_EQ(segments[1].startTime, 6.5);
    // The text keeps the transcriber's own words, which name the time within the track, 5.00. Only
    // the segment times are moved by the offset.
    EXPECT_EQ(text, "Me: speech@2.00\n\nThem: speech@5.00");

    meeting.sourceAudioMicBleedGated = false;  // a practice call: nothing muted
    EXPECT_EQ(awaitTask(RecordingPipeline::retranscribe(meeting, factory)).second.size(), 3);

    // The flag is still false here, and there is no system track to compare with, so the burst at
    // 6.5 s stays with the user.
    meeting.sourceAudioFileNames = QStringList{"mic-20240601-090000.wav"};
    EXPECT_EQ(times(awaitTask(RecordingPipeline::retranscribe(meeting, factory)).second),
              (QList<std::pair<Speaker, long>>{{Speaker::Me, 2}, {Speaker::Me, 7}}));

    // The second track fails: the whole call does, with its error.
    writeText(recordings("system-20240601-100000.wav"), "not audio");
    // The microphone track is good and could be transcribed, yet no partial transcript comes back.
    meeting.sourceAudioFileNames =
        QStringList{"mic-20240601-090000.wav", "system-20240601-100000.wav"};
    meeting.sourceAudioMicBleedGated.reset();
    EXPECT_THROW(awaitTask(RecordingPipeline::retranscribe(meeting, factory)), AudioFileError);
}

TEST_F(RetranscriptionTest, TheCompressedFileStandsInAndNothingIsAnError) {
    // No kept tracks: the meeting's own file, as the other side, without any muting.
    const QString wav =
        writeWav(QDir::temp().filePath("retranscribe-source.wav"), track16k, 8, burstsAt({3}));
    // The source is removed once it is transcoded, so the compressed file is the only audio the
    // meeting can be read from.
    RecordingAudio::transcodeTrack(wav, recordings("recording-20240601-090000.m4a"), "mic");
    QFile::remove(wav);
    meeting.audioFileName = QStringLiteral("recording-20240601-090000.m4a");
    auto [text, segments] = awaitTask(RecordingPipeline::retranscribe(meeting, factory));
    EXPECT_EQ(times(segments), (QList<std::pair<Speaker, long>>{{Speaker::Them, 3}}));

    QFile::remove(recordings("recording-20240601-090000.m4a"));
    // Caught by hand because the code and the message are checked as well as the type; FAIL covers
    // a call that returns normally.
    try {
        awaitTask(RecordingPipeline::retranscribe(meeting, factory));
        FAIL();
    } catch (const RecordingManagerError& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(RecordingManagerError::domain(), u"RecordingManager");
        EXPECT_EQ(e.description(), u"The audio for this meeting is no longer on this computer.");
    }
    // The one request is from the first call. The call without audio failed before it reached the
    // transcriber.
    EXPECT_EQ(transcriptionRequests(), 1);

    // A meeting of this computer's archive, while the on-device model is not in use.
    writeWav(recordings("mic-x.wav"), track16k, 1, burstsAt({}));
    // A file must be there, or the call would end with the missing-audio error before a
    // transcriber is chosen. With the local user and source the offline mode is chosen, and the
    // factory throws for it.
    meeting.sourceAudioFileNames = QStringList{"mic-x.wav"};
    meeting.userId = LocalMeetingRepository::localUserID();
    meeting.source = LocalMeetingRepository::localSource.toString();
    EXPECT_THROW(awaitTask(RecordingPipeline::retranscribe(meeting, factory)),
                 FileTranscriptionError);
    // Silence everywhere: an empty transcript, not a failure.
    meeting.userId = QUuid::createUuid();
    // The source is still the local one; the new owner alone is enough to leave the offline path,
    // since the factory no longer throws.
    EXPECT_EQ(awaitTask(RecordingPipeline::retranscribe(meeting, factory)),
              (std::pair<QString, QList<TranscriptSegment>>{}));
}

namespace {
// statx can succeed without knowing the birth time, so the returned mask has to be checked as well
// as the result.
bool keepsBirthTimes(const QString& path) {
    struct statx info {};
    return statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &info) == 0 &&
           (info.stx_mask & STATX_BTIME);
}
}  // namespace

// Thirty days after they were made, the files the recorder wrote go, unless a recording still
// needs them; nothing else in the folder is touched, however old.
TEST(OldRecordings, ThirtyDaysAfterTheyWereMadeTheRecordersFilesGo) {
    tessarine::testing::TempDataRoot root;
    // Taken before the files are written. The clean-up is handed its current time, so the test
    // moves that date on and never has to age a file.
    const QDateTime made = QDateTime::currentDateTime();
    // One of each kind of name the recorder writes, unfinished .part and .writing files among
    // them. Nothing refers to any of these, so all must go.
    const QStringList recorders{"recording-20240101-090000.m4a",
                                "mic-20240101-090000.wav",
                                "system-20240101-090000.wav",
                                "mic-only-20240101-090000.m4a",
                                "recording-20240101-091500.m4a.part",
                                "recording-recovered-6F9619FF-8B86-4011-B42D-00C04FC964FF.m4a",
                                "mic-only-recovered-6F9619FF-8B86-4011-B42D-00C04FC964FF.m4a",
                                "in-progress-20240101-092000.json",
                                ".in-progress-20240101-093000.json.writing-Ab12Cd"};
    // A user's own files, with names close to the recorder's: they stay.
    const QStringList users{"notes.txt",           ".hidden",
                            "mic-b.wav",           "my recording.m4a",
                            "recording-final.m4a", "mic-20240101-090000.wav.bak"};
    for (const QString& name : recorders + users)
        writeText(recordings(name), "x");
    QDir(Paths::recordings()).mkpath("old-folder/inner");
    writeText(recordings("old-folder/inner/deep.wav"), "x");
    // A link named like a recording, to a file of the user's elsewhere: neither goes.
    const QString outside = root.path() + "/elsewhere.m4a";
    // The link has a recorder's name but is not a plain file. Both the link and the file it points
    // to are checked afterwards.
    writeText(outside, "the user's");
    ASSERT_TRUE(QFile::link(outside, recordings("recording-20240101-094000.m4a")));
    // What recordings still need: a recovery entry's track, a queued meeting's files, a marker's.
    ProcessingRecoveryStore::Entry entry;
    entry.sourceAudioFileNames = QStringList{"mic-20240102-100000.wav"};
    entry.note = QStringLiteral("n");
    ProcessingRecoveryStore::saveEntry(entry, QUuid::createUuid());
    Meeting queued;
    queued.id = QUuid::createUuid();
    queued.audioFileName = QStringLiteral("recording-20240103-100000.m4a");
    queued.sourceAudioFileNames = QStringList{"system-20240103-100000.wav"};
    queued.createdAt = queued.updatedAt = QDateTime::currentDateTimeUtc();
    // A meeting waiting for upload holds its compressed file as well as its kept tracks.
    PendingMeetingUploads::write(queued);
    InterruptedRecordings::Marker marker;
    marker.micFileName = QStringLiteral("mic-20240104-100000.wav");
    marker.systemFileName = QStringLiteral("system-20240104-100000.wav");
    marker.startedAt = made;
    marker.processingMode = QStringLiteral("cloud");
    // The marker is itself a file in the folder. Its path is kept because its name belongs in the
    // list of what stays.
    const QString markerPath = *InterruptedRecordings::writeMarker(marker);
    // The first four are named by the recovery entry, the queued meeting and the marker. No store
    // names the last track; it differs from the microphone file that goes in sharing its time
    // stamp with the .unreadable marker beside it.
    const QStringList held{"mic-20240102-100000.wav",
                           "recording-20240103-100000.m4a",
                           "system-20240103-100000.wav",
                           "mic-20240104-100000.wav",
                           "in-progress-20240101-100000.json.unreadable",
                           "mic-20240101-100000.wav"};
    for (const QString& name : held)
        writeText(recordings(name), "x");
    // Hidden entries are asked for because some of the recorder's names start with a dot. Sorting
    // lets two listings be compared whatever order the folder gives.
    const auto entries = [] {
        QStringList names =
            QDir(Paths::recordings())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    };
    const QStringList before = entries();

    // The names in use are passed as a function, which the clean-up calls for itself. At 29 days
    // even the files nobody needs are still there.
    RecordingPipeline::deleteOldRecordings(ProcessingRecoveryStore::allSourceAudioFileNames,
                                           made.addDays(29));
    EXPECT_EQ(entries(), before);
    RecordingPipeline::deleteOldRecordings(ProcessingRecoveryStore::allSourceAudioFileNames,
                                           made.addDays(31));
    QStringList left = users + held;
    left << QFileInfo(markerPath).fileName() << "old-folder"
         << "recording-20240101-094000.m4a";
    left.sort();
    EXPECT_EQ(entries(), left);
    EXPECT_TRUE(QFile::exists(recordings("old-folder/inner/deep.wav")));
    EXPECT_TRUE(QFile::exists(outside));

    // The birth time counts, not the last change; exactly thirty days stays.
    const QString probe = recordings("mic-20240201-100000.wav");
    writeText(probe, "x");
    // Only the part below depends on birth times; the checks above have already run when the test
    // is skipped here.
    if (!keepsBirthTimes(probe))
        GTEST_SKIP() << "this file system keeps no birth times";
    struct statx info {};
    statx(AT_FDCWD, QFile::encodeName(probe).constData(), 0, STATX_BTIME, &info);
    // Seconds and nanoseconds become milliseconds, and the rest is cut off: 123,987,654 ns counts
    // as 123 ms. The result is therefore never later than the real birth.
    const QDateTime born = QDateTime::fromMSecsSinceEpoch(qint64(info.stx_btime.tv_sec) * 1000 +
                                                          info.stx_btime.tv_nsec / 1000000);
    {
        QFile f(probe);
        f.open(QIODevice::ReadOnly);
        // On day 40 the last change is one day old and the birth forty. The file would stay if the
        // change counted, so its going proves that the birth does. The block closes the file
        // before the clean-up runs.
        f.setFileTime(born.addDays(39), QFileDevice::FileModificationTime);
    }
    RecordingPipeline::deleteOldRecordings(ProcessingRecoveryStore::allSourceAudioFileNames,
                                           born.addDays(30));
    EXPECT_TRUE(QFile::exists(probe));
    RecordingPipeline::deleteOldRecordings(ProcessingRecoveryStore::allSourceAudioFileNames,
                                           born.addDays(40));
    EXPECT_FALSE(QFile::exists(probe));
}
