#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "AudioFixtures.h"
#include "StandInFixture.h"
#include "recording/RecordingTranscription.h"
#include "recording/ServerTranscription.h"
#include "shared/AudioFile.h"

using namespace tessarine;
using localbackend::Fault;
using localbackend::Response;
using tessarine::testing::awaitTask;
using Speaker = TranscriptSegment::Speaker;
namespace Step = RecordingTranscriptionStep;

namespace {

const QString transcription = tessarine::testing::StandInTest::transcriptionPath;
const AudioFormat track16k{16000, 1, SampleType::Int16, true};

// Short tone bursts at the given seconds.
tessarine::testing::Signal burstsAt(std::vector<double> starts) {
    return [starts](std::uint32_t, double t) {
        for (double s : starts)
            if (t >= s && t < s + 0.4)
                return 0.3f * float(std::sin(2 * M_PI * 440 * t));
        return 0.0f;
    };
}

class TranscriptionStepTest : public tessarine::testing::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        environment.makeFileTranscriber =
            [this](AIProcessingMode mode) -> std::shared_ptr<TranscriptionService> {
            if (mode == AIProcessingMode::PrivateOffline)
                throw FileTranscriptionError::parakeetRequired();
            return std::make_shared<RemoteFileTranscriber>(*client);
        };
        environment.onStatus = [this](const QString& s) { statuses << s; };
        environment.usesParakeet = [] { return false; };
        environment.liveFinishLimit = 2;
    }
    // The microphone hears the user at 2 s and the other side's echo at 6 s; the system track,
    // which starts 1 s later, holds the other side at 5 s of its own time.
    RecordingSides recordedCall() {
        RecordingSides s;
        s.micPath =
            tessarine::testing::writeWav(dir.filePath("mic.wav"), track16k, 12, burstsAt({2, 6}));
        s.systemPath =
            tessarine::testing::writeWav(dir.filePath("system.wav"), track16k, 11, burstsAt({5}));
        s.systemOffsetSeconds = 1;
        s.duration = 12;
        return s;
    }
    // A live session fed a whole file's audio, which it sends at once (its first wait is over
    // at once, the next never ends); returns when that upload was answered.
    std::shared_ptr<RemoteLiveTranscriptionSession> fedSession(const char* speaker,
                                                               const QString& path) {
        auto first = std::make_shared<bool>(true);
        auto session = RemoteLiveTranscriptionSession::make(
            *client, QString::fromLatin1(speaker),
            [first](std::chrono::nanoseconds, CancellationToken t) -> QCoro::Task<bool> {
                if (std::exchange(*first, false))
                    co_return true;
                co_await tessarine::cancellableSleep(std::chrono::hours(1), t);
                co_return false;
            });
        const auto frames = tessarine::testing::readAllFrames(path);
        AudioPCMBuffer buffer(AudioFormat::floatPlanar(16000, 1), std::uint32_t(frames[0].size()));
        std::copy(frames[0].begin(), frames[0].end(), buffer.floatChannelData(0));
        buffer.setFrameLength(std::uint32_t(frames[0].size()));
        session->append(buffer);
        const qsizetype before = transcriptionRequests();
        session->start();
        tessarine::testing::waitFor([&] { return transcriptionRequests() > before; });
        tessarine::testing::spin(150);
        return session;
    }
    static QList<std::pair<Speaker, long>> times(const QList<TranscriptSegment>& segments) {
        QList<std::pair<Speaker, long>> out;
        for (const auto& s : segments)
            out.append({s.speaker, std::lround(s.startTime)});
        return out;
    }
    QVariantMap lastEvent() const {
        const auto events = analytics->events(QStringLiteral("transcription_completed"));
        return events.empty() ? QVariantMap() : events.back().properties.value_or(QVariantMap());
    }
    QTemporaryDir dir;
    TranscriptionEnvironment environment;
    QStringList statuses;
};

}  // namespace

TEST_F(TranscriptionStepTest, CompleteLiveTranscriptsAreUsedAsTheyAre) {
    RecordingSides s = recordedCall();
    s.micLiveSession = fedSession("me", *s.micPath);
    s.systemLiveSession = fedSession("them", *s.systemPath);
    const RecordingTranscription t = awaitTask(Step::transcribeRecording(s, environment));
    // The live microphone heard the echo too: nothing mutes a live transcript.
    EXPECT_EQ(times(t.segments), (QList<std::pair<Speaker, long>>{
                                     {Speaker::Me, 2}, {Speaker::Me, 6}, {Speaker::Them, 6}}));
    EXPECT_FALSE(t.partialFailure);
    EXPECT_EQ(transcriptionRequests(), 2);
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(lastEvent().value("path"), "live");
    EXPECT_EQ(lastEvent().value("engine"), "system");
    EXPECT_EQ(lastEvent().value("partial_failure"), false);
    EXPECT_EQ(lastEvent().value("duration_seconds"), 12);
    EXPECT_TRUE(t.text.startsWith("Me: speech@2.00 speech@6.00\n\nThem: "));
}

TEST_F(TranscriptionStepTest, EmptyLiveTranscriptsFallBackToTheFilesWithTheEchoMuted) {
    RecordingSides s = recordedCall();
    // Sessions that heard nothing.
    s.micLiveSession = RemoteLiveTranscriptionSession::make(*client, "me");
    s.systemLiveSession = RemoteLiveTranscriptionSession::make(*client, "them");
    const RecordingTranscription t = awaitTask(Step::transcribeRecording(s, environment));
    EXPECT_EQ(statuses, QStringList{"Falling back to file-based transcription…"});
    // The echo at 6 s lies in the system audio's sound (5 s + the 1-s offset): left out.
    EXPECT_EQ(times(t.segments),
              (QList<std::pair<Speaker, long>>{{Speaker::Me, 2}, {Speaker::Them, 6}}));
    EXPECT_EQ(lastEvent().value("path"), "file");
    EXPECT_EQ(lastEvent().value("mic_ok"), true);
    EXPECT_EQ(lastEvent().value("system_ok"), true);

    // A practice call's microphone is not gated: the echo stays.
    s.micBleedGated = false;
    const RecordingTranscription practice = awaitTask(Step::transcribeRecording(s, environment));
    EXPECT_EQ(times(practice.segments).size(), 3);
}

TEST_F(TranscriptionStepTest, ALiveSideWithHolesIsTranscribedFromItsFile) {
    RecordingSides s = recordedCall();
    backend->addFault(
        Fault("POST", transcription, Fault::Kind::Respond, Response::json(500, QJsonObject())));
    s.micLiveSession = fedSession("me", *s.micPath);  // its only upload fails
    s.systemLiveSession = fedSession("them", *s.systemPath);
    const RecordingTranscription t = awaitTask(Step::transcribeRecording(s, environment));
    EXPECT_EQ(statuses, QStringList{"Transcribing the missing side from the recording…"});
    EXPECT_EQ(times(t.segments),
              (QList<std::pair<Speaker, long>>{{Speaker::Me, 2}, {Speaker::Them, 6}}));
    EXPECT_FALSE(t.partialFailure);
    EXPECT_EQ(lastEvent().value("path"), "live");
    EXPECT_EQ(lastEvent().value("mic_ok"), true);

    // Without the microphone's file the hole stays, and says why.
    backend->addFault(
        Fault("POST", transcription, Fault::Kind::Respond, Response::json(500, QJsonObject())));
    s.micLiveSession = fedSession("me", *s.micPath);
    s.systemLiveSession = fedSession("them", *s.systemPath);
    s.micPath.reset();
    const RecordingTranscription hole = awaitTask(Step::transcribeRecording(s, environment));
    ASSERT_TRUE(hole.partialFailure);
    EXPECT_EQ(describe(hole.partialFailure), Step::partialUploadText);
    EXPECT_EQ(times(hole.segments), (QList<std::pair<Speaker, long>>{{Speaker::Them, 6}}));
}

TEST_F(TranscriptionStepTest, ALiveFinishThatHangsTimesOut) {
    RecordingSides s = recordedCall();
    backend->addFault(Fault("POST", transcription, Fault::Kind::Hang));
    s.micLiveSession = fedSession("me", *s.micPath);  // its upload never comes back
    s.systemLiveSession = fedSession("them", *s.systemPath);
    s.micPath = dir.filePath("mic-gone.wav");  // and its file failed to transcribe: not audio
    QFile junk(*s.micPath);
    junk.open(QIODevice::WriteOnly);
    junk.write("not audio");
    junk.close();
    const RecordingTranscription t = awaitTask(Step::transcribeRecording(s, environment), 30000);
    ASSERT_TRUE(t.partialFailure);
    EXPECT_FALSE(describe(t.partialFailure).contains("timed out"));  // the file's own error wins
    EXPECT_EQ(times(t.segments), (QList<std::pair<Speaker, long>>{{Speaker::Them, 6}}));
    EXPECT_EQ(lastEvent().value("mic_ok"), false);
    EXPECT_TRUE(tessarine::testing::crashReportTexts().join('\n').contains(
        "Mic live transcription timed out after 2 seconds."));
}

TEST_F(TranscriptionStepTest, FileRoadOutcomes) {
    RecordingSides s = recordedCall();
    s.usesParakeet = true;
    auto live = RemoteLiveTranscriptionSession::make(*client, "me");
    live->start();
    s.micLiveSession = live;
    RecordingTranscription t = awaitTask(Step::transcribeRecording(s, environment));
    EXPECT_EQ(statuses, QStringList{"Transcribing with Parakeet…"});
    live->append(AudioPCMBuffer(AudioFormat::floatPlanar(16000, 1), 10));
    EXPECT_EQ(awaitTask(live->finish()),
              LiveTranscriptionOutput());  // cancelled: took nothing more
    EXPECT_EQ(lastEvent().value("engine"), "parakeet");
    EXPECT_EQ(lastEvent().value("path"), "file");
    EXPECT_EQ(times(t.segments).size(), 2);

    // One side's file is not audio: a partial failure, the other side stays.
    s.usesParakeet = false;
    QFile junk(dir.filePath("junk.wav"));
    junk.open(QIODevice::WriteOnly);
    junk.write("junk");
    junk.close();
    RecordingSides broken = s;
    broken.systemPath = junk.fileName();
    t = awaitTask(Step::transcribeRecording(broken, environment));
    EXPECT_TRUE(t.partialFailure);
    EXPECT_EQ(lastEvent().value("partial_failure"), true);
    EXPECT_EQ(lastEvent().value("system_ok"), false);
    EXPECT_EQ(times(t.segments).size(), 2);  // nothing is muted without the system audio

    // Both broken: the step fails with the microphone's error and reports nothing.
    broken.micPath = junk.fileName();
    const size_t events = eventCount("transcription_completed");
    EXPECT_THROW(awaitTask(Step::transcribeRecording(broken, environment)), AudioFileError);
    EXPECT_EQ(eventCount("transcription_completed"), events);

    // Only the system track: one run, its times moved by the offset. The side without a
    // recording is no failure (nothing could transcribe it again), and neither is a stop with no
    // track at all: an empty transcript.
    RecordingSides systemOnly = s;
    systemOnly.micPath.reset();
    t = awaitTask(Step::transcribeRecording(systemOnly, environment));
    EXPECT_EQ(times(t.segments), (QList<std::pair<Speaker, long>>{{Speaker::Them, 6}}));
    EXPECT_FALSE(t.partialFailure);
    EXPECT_EQ(lastEvent().value("partial_failure"), false);
    systemOnly.systemPath.reset();
    t = awaitTask(Step::transcribeRecording(systemOnly, environment));
    EXPECT_TRUE(t.segments.isEmpty() && t.text.isEmpty());
    EXPECT_FALSE(t.partialFailure);
    EXPECT_EQ(lastEvent().value("segments"), 0);

    // Private mode without the on-device model.
    s.processingMode = AIProcessingMode::PrivateOffline;
    EXPECT_THROW(awaitTask(Step::transcribeRecording(s, environment)), FileTranscriptionError);
}
