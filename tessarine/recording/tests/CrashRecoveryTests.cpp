// A recorder killed mid-recording, end to end: a child process records through the real
// recorder until SIGKILL; the next start finds its marker, repairs both tracks, finishes them
// into the meeting's files and saves the meeting through the meeting store against the
// stand-in, playing the part of the application's recovery queue.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <cstring>

#include "AudioFixtures.h"
#include "StandInFixture.h"
#include "app/MeetingServicesOnBackend.h"
#include "meetings/MeetingStore.h"
#include "platform/WavFileWriter.h"
#include "recording/InterruptedRecordings.h"
#include "recording/RecordingPipeline.h"

using namespace tessarine;
using tessarine::testing::awaitTask;
using tessarine::testing::waitFor;

namespace {

class CrashRecoveryTest : public tessarine::testing::StandInTest {
protected:
    tessarine::testing::TempDataRoot root;
};

// The data size and frame size the recorder's 80-byte header declares.
std::pair<std::uint32_t, std::uint16_t> declaredData(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = f.read(80);
    std::uint32_t size = 0;
    std::uint16_t blockAlign = 0;
    if (head.size() < 80)
        return {};
    std::memcpy(&size, head.constData() + 76, 4);
    std::memcpy(&blockAlign, head.constData() + 48 + 20, 2);
    return {size, blockAlign};
}

TEST_F(CrashRecoveryTest, AKilledRecordingBecomesASavedMeetingAtTheNextStart) {
    // The child records into the data root of this test (the RecorderChild test of this binary).
    const QString dataRoot = root.path() + "/data";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESSARINE_RECORD_UNTIL_KILLED", dataRoot);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RecorderChild.*"});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(waitFor(
        [&] { return child.readAllStandardOutput().contains("RECORDING") || !child.isOpen(); },
        15000));
    QElapsedTimer recorded;
    recorded.start();
    {
        const QString tone = root.path() + "/tone.wav";
        WavFileWriter writer(tone, 48000, 2);
        std::vector<float> s(48000 * 3 * 2);
        for (size_t i = 0; i < s.size() / 2; ++i)
            s[2 * i] = s[2 * i + 1] = float(0.4 * std::sin(2 * M_PI * 440 * double(i) / 48000));
        writer.write(s.data(), s.size());
        writer.close();
        QProcess play;
        play.start("paplay", {"--device=tessarine_mic_sink", tone});
        play.waitForFinished(15000);
    }
    const double secondsRecorded = double(recorded.elapsed()) / 1000.0;
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished();

    // The next start: the scan finds the marker and repairs both headers.
    const QList<InterruptedRecordings::Found> found =
        InterruptedRecordings::findInterrupted(false, {}, {});
    ASSERT_EQ(found.size(), 1);
    const InterruptedRecordings::Found& f = found.first();
    ASSERT_TRUE(f.markerURL && QFile::exists(*f.markerURL));
    ASSERT_EQ(f.sourceURLs.size(), 2);
    EXPECT_TRUE(QFileInfo(f.sourceURLs[0]).fileName().startsWith("mic-"));
    EXPECT_TRUE(QFileInfo(f.sourceURLs[1]).fileName().startsWith("system-"));
    for (const QString& track : f.sourceURLs) {
        const auto [size, blockAlign] = declaredData(track);
        ASSERT_GT(blockAlign, 0);
        const qint64 data = QFileInfo(track).size() - 80;
        EXPECT_EQ(qint64(size), data / blockAlign * blockAlign) << track.toStdString();
    }
    // The recorder ran at least as long as the tone and not much longer than it waited.
    EXPECT_GE(f.duration, 2.5);
    EXPECT_LE(f.duration, secondsRecorded + 4);

    // The tracks finished into the meeting's two files: the mix as long as the recording, the
    // microphone's own file as long as its track (a kill can cut the tracks a little apart).
    const auto files =
        awaitTask(RecordingPipeline::finalizeRecoveredRecording(
                      f.sourceURLs[0], f.sourceURLs[1], f.marker.systemOffsetSeconds, f.duration),
                  60000);
    ASSERT_TRUE(files.audio && files.micOnly);
    const std::pair<QString, double> expected[] = {
        {*files.audio, f.duration},
        {*files.micOnly, InterruptedRecordings::audioFileDuration(f.sourceURLs[0])}};
    for (const auto& [file, duration] : expected) {
        const QJsonObject probed = tessarine::testing::probe(file);
        EXPECT_EQ(probed.value("codec_name").toString(), "aac");
        EXPECT_NEAR(probed.value("duration").toString().toDouble(), duration, 0.3)
            << file.toStdString();
    }

    // Saved as a meeting with the interruption note and the tracks it keeps; then the marker goes.
    MeetingStore store(client.get(), meetingServicesOnBackend(*client));
    NewMeeting input;
    input.title = "Recovered";
    input.duration = f.duration;
    input.audioFileName = QFileInfo(*files.audio).fileName();
    input.micAudioFileName = QFileInfo(*files.micOnly).fileName();
    input.processingNote = InterruptedRecordings::interruptionNote;
    for (const QString& track : f.sourceURLs)
        input.sourceAudioFileNames = input.sourceAudioFileNames.value_or(QStringList())
                                     << QFileInfo(track).fileName();
    input.systemAudioOffset = f.marker.systemOffsetSeconds;
    input.micBleedGated = f.marker.micBleedGated;
    input.createdAt = f.endedAt;
    const std::optional<Meeting> meeting = awaitTask(store.createMeeting(input), 30000);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->processingNote, InterruptedRecordings::interruptionNote);
    EXPECT_EQ(meeting->sourceAudioFileNames, input.sourceAudioFileNames);
    InterruptedRecordings::removeMarker(f.markerURL);
    EXPECT_FALSE(QFile::exists(*f.markerURL));
    for (const QString& track : f.sourceURLs)
        EXPECT_TRUE(QFile::exists(track));  // kept for the transcription

    // Nothing is left for a later start.
    EXPECT_TRUE(InterruptedRecordings::findInterrupted(false, {}, {}).isEmpty());
}

}  // namespace
