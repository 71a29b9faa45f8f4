// Stopping a real recording (the test environment's sound server) and finishing it against the
// stand-in: the order of the status texts, the meeting handed over, its clean-up, and the roads
// where a track, the transcript or the mix is missing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <QScopeGuard>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

#include "AudioFixtures.h"
#include "StandInFixture.h"
#include "TestSupport.h"
#include "analysis/RemoteSummarizer.h"
#include "platform/LocalAudioTrack.h"
#include "platform/WavFileWriter.h"
#include "recording/InterruptedRecordings.h"
#include "recording/PermissionsManager.h"
#include "recording/RecordingFinalization.h"
#include "recording/RecordingManager.h"
#include "recording/ServerTranscription.h"
#include "shared/MeetingValues.h"

using namespace tessarine;
using tessarine::testing::awaitTask;
using tessarine::testing::spin;
using tessarine::testing::waitFor;

namespace {

// Everything onMeetingReady carried.
struct Handed {
    QString title, transcript, summary;
    QList<TranscriptSegment> segments;
    double duration = 0;
    std::optional<QString> audio, micOnly;
    std::optional<MeetingProcessingRecovery> note;
    RecordingHandoff handoff;
    std::function<void()> cleanup;
};

// Plays a tone into a sink of the test sound server and waits for it to end.
void playTone(const QString& sink, double hz, double seconds, const QString& dir) {
    const QString path = QDir(dir).filePath(QStringLiteral("tone-%1.wav").arg(hz));
    {
        WavFileWriter writer(path, 48000, 2);
        std::vector<float> s(size_t(48000 * seconds) * 2);
        for (size_t i = 0; i < s.size() / 2; ++i)
            s[2 * i] = s[2 * i + 1] = float(0.4 * std::sin(2 * M_PI * hz * double(i) / 48000));
        writer.write(s.data(), s.size());
    }
    QProcess p;
    p.start("paplay", {"--device=" + sink, path});
    p.waitForFinished(15000);
}

class StopTest : public tessarine::testing::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        manager.permissionsOverride = &permissions;
        manager.fetchCalendarEvents = []() -> QCoro::Task<QList<CalendarEvent>> { co_return {}; };
        manager.onStatus = [this](const QString& s) { statuses << s; };
        manager.onRecordingStateChange = [this](bool on) {
            statuses << (on ? "[recording]" : "[idle]");
        };
        manager.onMeetingProcessingFailed = [this](const QString& s) { failures << s; };
        manager.onRecordingSaved = [this](const QString& path) { saved << path; };
        manager.onTranscriptionReady = [this](const QString& text, const QString& summary) {
            transcriptions << text << summary;
        };
        manager.onMeetingReady =
            [this](const QString& title, const QString& text,
                   const QList<TranscriptSegment>& segments, double duration,
                   const std::optional<QString>& audio, const std::optional<QString>& micOnly,
                   const QString& summary, const std::optional<CalendarContext>&,
                   const std::optional<MeetingProcessingRecovery>& note, AIProcessingMode,
                   const RecordingHandoff& handoff, std::function<void()> cleanup) {
                handed = Handed{title, text,    summary, segments, duration,
                                audio, micOnly, note,    handoff,  std::move(cleanup)};
            };
        manager.engines.makeFileTranscriber =
            [this](AIProcessingMode) -> std::shared_ptr<TranscriptionService> {
            return std::make_shared<RemoteFileTranscriber>(*client);
        };
        manager.engines.usesParakeet = [] { return false; };
    }

    // Records both tracks with a tone on each, for about two seconds.
    void record() {
        awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual));
        ASSERT_TRUE(manager.isRecording()) << statuses.join(" | ").toStdString();
        // The microphone's file is made with its first buffer: on a loaded machine the sound
        // server can take a while to deliver it, and a tone played before then is not heard.
        const QDir folder(InterruptedRecordings::recordingsDirectory());
        ASSERT_TRUE(waitFor([&] { return !folder.entryList({"mic-*.wav"}).isEmpty(); }, 15000));
        playTone("tessarine_mic_sink", 440, 1.2, tones.path());
        playTone("tessarine_null", 1000, 0.8, tones.path());
        spin(300);
        // The running recording's two tracks and its marker, alone in the folder.
        const auto only = [&folder](const QString& pattern) {
            const QStringList names = folder.entryList({pattern});
            return names.size() == 1 ? folder.filePath(names.first()) : QString();
        };
        mic = only("mic-*.wav");
        system = only("system-*.wav");
        marker = only("in-progress-*.json");
        ASSERT_FALSE(mic.isEmpty() || system.isEmpty() || marker->isEmpty())
            << folder.path().toStdString() << ": "
            << folder.entryList(QDir::Files).join(", ").toStdString();
        statuses.clear();
    }

    tessarine::testing::TempDataRoot root;
    QTemporaryDir tones;
    PermissionsManager permissions;
    RecordingManager manager{nullptr};
    QStringList statuses, failures, saved, transcriptions;
    std::optional<Handed> handed;
    QString mic, system;
    std::optional<QString> marker;
};

TEST_F(StopTest, AStopHandsOverAMixedTitledMeetingAndItsCleanUp) {
    record();
    manager.handoffProvider = [] {
        return RecordingHandoff(std::nullopt, "typed notes", "", {"a@x.com"}, {});
    };
    auto stop = manager.stopRecording("ignored: the provider wins");
    // The recorder is free before the finalization ends; a second stop changes nothing.
    ASSERT_TRUE(waitFor([&] { return !manager.isRecording(); }, 10000));
    const qsizetype before = statuses.size();
    awaitTask(manager.stopRecording());
    EXPECT_EQ(statuses.size(), before);
    awaitTask(std::move(stop), 60000);

    ASSERT_TRUE(handed) << statuses.join(" | ").toStdString();
    ASSERT_GE(statuses.size(), 6);
    EXPECT_EQ(statuses.mid(0, 3), (QStringList{"Stopping recording…", "[idle]", "Transcribing…"}));
    EXPECT_EQ(statuses.mid(statuses.size() - 3, 2).first(), "Finalizing audio…");
    EXPECT_EQ(statuses.last(), "Ready");
    ASSERT_TRUE(handed->audio);
    EXPECT_EQ(statuses[statuses.size() - 2], "Saved: " + QFileInfo(*handed->audio).fileName());
    EXPECT_EQ(saved, QStringList{*handed->audio});
    EXPECT_EQ(manager.finalRecordingURL(), handed->audio);
    EXPECT_TRUE(QFileInfo(*handed->audio).fileName().startsWith("recording-"));
    EXPECT_TRUE(failures.isEmpty());

    // Both voices are in the transcript, the summary is empty, and the title is the date's: the
    // title engine runs only once the meeting is saved.
    QSet<TranscriptSegment::Speaker> speakers;
    for (const auto& s : handed->segments)
        speakers.insert(s.speaker);
    EXPECT_EQ(speakers, (QSet{TranscriptSegment::Speaker::Me, TranscriptSegment::Speaker::Them}));
    EXPECT_TRUE(handed->transcript.contains("Me: ") && handed->transcript.contains("Them: "))
        << handed->transcript.toStdString();
    EXPECT_TRUE(functions->titleRequests().isEmpty());
    EXPECT_TRUE(handed->title.startsWith("Meeting ")) << handed->title.toStdString();
    EXPECT_EQ(transcriptions, (QStringList{handed->transcript, QString()}));
    EXPECT_TRUE(handed->summary.isEmpty());
    EXPECT_FALSE(handed->note);
    EXPECT_EQ(handed->handoff.notes, "typed notes");
    EXPECT_GT(handed->duration, 1.5);
    EXPECT_EQ(eventCount("recording_stopped"), 1u);

    // The mix holds both tracks, and lasts as long as the meeting does; the microphone-only file
    // is the microphone alone.
    const QJsonObject mixed = tessarine::testing::probe(*handed->audio);
    EXPECT_EQ(mixed.value("codec_name").toString(), "aac");
    EXPECT_EQ(mixed.value("channels").toInt(), 2);
    EXPECT_NEAR(mixed.value("duration").toString().toDouble(), handed->duration, 0.05);
    ASSERT_TRUE(handed->micOnly);
    EXPECT_TRUE(QFileInfo(*handed->micOnly).fileName().startsWith("mic-only-"));
    EXPECT_EQ(tessarine::testing::probe(*handed->micOnly).value("codec_name").toString(), "aac");

    // Until the meeting is saved everything stays; the clean-up then takes the raw tracks and
    // the marker, and keeps the compressed files.
    EXPECT_TRUE(QFile::exists(mic) && QFile::exists(system) && QFile::exists(*marker));
    handed->cleanup();
    EXPECT_FALSE(QFile::exists(mic) || QFile::exists(system) || QFile::exists(*marker));
    EXPECT_TRUE(QFile::exists(*handed->audio) && QFile::exists(*handed->micOnly));
}

TEST_F(StopTest, TracksGoneBeforeTheStop) {
    // Both files gone: nothing to make a meeting of.
    record();
    QFile::remove(mic);
    QFile::remove(system);
    awaitTask(manager.stopRecording("notes"), 30000);
    EXPECT_EQ(statuses, (QStringList{"Stopping recording…", "[idle]", "No mic file found."}));
    EXPECT_EQ(failures, QStringList{"No mic file found."});
    EXPECT_FALSE(handed);
    EXPECT_FALSE(QFile::exists(*marker));
    EXPECT_TRUE(
        tessarine::testing::crashReportTexts().contains("Mic file missing when recording stopped"));

    // Only the microphone's gone: the system track alone is mixed, with no microphone-only file.
    statuses.clear();
    failures.clear();
    record();
    QFile::remove(mic);
    awaitTask(manager.stopRecording("notes"), 60000);
    ASSERT_TRUE(handed) << statuses.join(" | ").toStdString();
    EXPECT_EQ(statuses.mid(0, 4),
              (QStringList{"Stopping recording…", "[idle]",
                           "Mic audio missing; recovering what was captured…", "Transcribing…"}));
    ASSERT_TRUE(handed->audio);
    EXPECT_EQ(QFileInfo(*handed->audio).absolutePath(), QFileInfo(system).absolutePath());
    EXPECT_FALSE(handed->micOnly);
    EXPECT_EQ(handed->handoff.notes, "notes");  // no provider: the argument
    EXPECT_TRUE(handed->handoff.title.isEmpty() && !handed->handoff.pageToken);
}

TEST_F(StopTest, AFailedTranscriptionKeepsTheTracksAndNamesThemInTheNote) {
    record();
    backend->addFault(
        transcriptionFault(localbackend::Fault::Kind::Respond,
                           localbackend::Response::json(500, QJsonObject{{"error", "down"}}), -1));
    awaitTask(manager.stopRecording(), 90000);
    ASSERT_TRUE(handed) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(statuses.contains("Transcription unavailable; saving recording…"));
    EXPECT_LT(statuses.indexOf("Transcription unavailable; saving recording…"),
              statuses.indexOf("Finalizing audio…"));
    EXPECT_TRUE(handed->transcript.isEmpty() && handed->segments.isEmpty());
    ASSERT_TRUE(handed->note);
    EXPECT_TRUE(handed->note->note.startsWith("Transcription failed: "))
        << handed->note->note.toStdString();
    EXPECT_EQ(handed->note->sourceAudioFileNames,
              (QStringList{QFileInfo(mic).fileName(), QFileInfo(system).fileName()}));
    // No transcript: no title request, the date title.
    EXPECT_TRUE(functions->titleRequests().isEmpty());
    EXPECT_TRUE(handed->title.startsWith("Meeting ")) << handed->title.toStdString();
    handed->cleanup();
    EXPECT_TRUE(QFile::exists(mic) && QFile::exists(system));
    EXPECT_FALSE(QFile::exists(*marker));
}

// The recordings folder on a file system of 1 MiB, which the two tracks fill in about two
// seconds: the recorder stops by itself, says why, and hands over the tracks it wrote.
TEST_F(StopTest, AFullDiskStopsTheRecordingWithWhatTheTracksHold) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small file system of its own needs root to mount";
    const QString folder = InterruptedRecordings::recordingsDirectory();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(
        ::mount("tessarine-full", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m"), 0)
        << std::strerror(errno);
    const auto unmount =
        qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
    QStringList interruptions;
    manager.onRecordingInterrupted = [&](const QString& message) { interruptions << message; };

    awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual));
    ASSERT_TRUE(manager.isRecording()) << statuses.join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&] { return !manager.isRecording(); }, 30000))
        << "still recording on a full disk";
    ASSERT_EQ(interruptions.size(), 1);
    EXPECT_TRUE(interruptions[0].contains("disk of this computer is full"))
        << interruptions[0].toStdString();
    ASSERT_TRUE(waitFor([&] { return handed.has_value(); }, 90000))
        << statuses.join(" | ").toStdString();

    // The meeting has the audio there is: the mix when what was left of the disk held it (it is
    // small beside the tracks), else the tracks themselves, kept and named.
    EXPECT_TRUE(failures.isEmpty()) << failures.join(" | ").toStdString();
    EXPECT_TRUE(QDir(folder).entryList({"*.part"}).isEmpty());
    if (handed->audio) {
        EXPECT_GT(InterruptedRecordings::audioFileDuration(*handed->audio), 0.5);
        return;
    }
    ASSERT_TRUE(handed->note);
    ASSERT_FALSE(handed->note->sourceAudioFileNames.isEmpty());
    handed->cleanup();
    for (const QString& name : handed->note->sourceAudioFileNames)
        EXPECT_GT(InterruptedRecordings::audioFileDuration(QDir(folder).filePath(name)), 0.5)
            << name.toStdString();
}

// After a full disk stopped a recording, and while that stop still finishes (a backend slow to
// answer holds its transcript back): a start on the still full disk says why it did not
// start and leaves no track, and once there is room again a recording that fills the disk stops
// by itself like the first.
TEST_F(StopTest, AFullDiskIsToldAtEveryStartAndStopWhileAnEarlierStopStillFinishes) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small file system of its own needs root to mount";
    const QString folder = InterruptedRecordings::recordingsDirectory();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray mountPoint = QFile::encodeName(folder);
    ASSERT_EQ(::mount("tessarine-full", mountPoint.constData(), "tmpfs", 0, "size=1m"), 0)
        << std::strerror(errno);
    const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });
    // Every transcript answered (with a failure) only after 12 s.
    backend->addFault(localbackend::Fault(
        "POST", transcriptionPath, localbackend::Fault::Kind::Respond,
        localbackend::Response::json(500, QJsonObject{{"error", "slow"}}), 12000, -1));
    QStringList interruptions, startFailures;
    manager.onRecordingInterrupted = [&](const QString& message) { interruptions << message; };
    manager.onRecordingStartFailed = [&](const QString& message) { startFailures << message; };
    const QDir recordings(folder);
    const auto tracks = [&] { return recordings.entryList({"mic-*.wav", "system-*.wav"}); };

    awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual));
    ASSERT_TRUE(manager.isRecording()) << statuses.join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&] { return !manager.isRecording(); }, 30000));
    ASSERT_EQ(interruptions.size(), 1);
    spin(500);
    ASSERT_FALSE(handed) << "the first stop is meant to be still finishing";
    const QStringList firstTracks = tracks();

    // What the first stop's end left free taken up again.
    {
        QFile filler(recordings.filePath("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray page(4096, 'x');
        while (filler.write(page) == page.size() && filler.flush()) {
        }
    }
    try {
        awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual));
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(manager.isRecording());
    ASSERT_EQ(startFailures.size(), 1) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(startFailures[0].contains("disk of this computer is full"))
        << startFailures[0].toStdString();
    EXPECT_NE(permissions.systemAudioStatus(), u"Not Authorized")
        << "no room for a file is no refused permission";
    EXPECT_EQ(tracks(), firstTracks);

    ASSERT_TRUE(QFile::remove(recordings.filePath("filler")));
    ASSERT_EQ(::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT, "size=2m"), 0)
        << std::strerror(errno);
    awaitTask(manager.startRecording(RecordingManager::RecordingSource::Manual));
    ASSERT_TRUE(manager.isRecording()) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(waitFor([&] { return !manager.isRecording(); }, 30000))
        << "the second recording went on on a full disk";
    EXPECT_EQ(interruptions.size(), 2);
    // Both stops end with their meeting handed over (its text, then its summary).
    EXPECT_TRUE(waitFor([&] { return transcriptions.size() == 4; }, 90000))
        << statuses.join(" | ").toStdString();
}

TEST_F(StopTest, APracticeCallsMicrophoneIsWrittenWholeBeforeItIsRead) {
    auto track = std::make_shared<FakeLocalAudioTrack>();
    awaitTask(manager.startPracticeCallRecording(track, RecordingManager::RecordingSource::Manual));
    ASSERT_TRUE(manager.isRecording());
    // One second of tone in 10-ms buffers, handed over just before the stop.
    std::vector<float> tone(480);
    AudioBufferView view;
    view.format = {48000, 1, SampleType::Float32, true};
    view.frames = 480;
    view.planes[0] = tone.data();
    for (int b = 0; b < 100; ++b) {
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(0.4 * std::sin(2 * M_PI * 440 * double(b * 480 + int(i)) / 48000));
        track->deliver(view);
    }
    backend->addFault(
        transcriptionFault(localbackend::Fault::Kind::Respond,
                           localbackend::Response::json(500, QJsonObject{{"error", "down"}}), -1));
    awaitTask(manager.stopRecording(), 90000);
    EXPECT_EQ(track->rendererCount(), 0u);
    EXPECT_FALSE(manager.isUsingLiveKitMicCapture());
    ASSERT_TRUE(handed && handed->micOnly) << statuses.join(" | ").toStdString();
    EXPECT_NEAR(tessarine::testing::probe(*handed->micOnly).value("duration").toString().toDouble(),
                1.0, 0.05);
    // The practice call's microphone is never muted against the other side.
    ASSERT_TRUE(handed->note);
    EXPECT_FALSE(handed->note->micBleedGated);
    // Nor is it named like a meeting ("Meeting <date>"): the practice screen names the session.
    EXPECT_EQ(handed->title, QString());
}

// The finalization on tracks of its own: what a failed mix, a blank or failed title and an
// empty transcript leave.
class FinalizationTest : public tessarine::testing::StandInTest {
protected:
    void SetUp() override {
        StandInTest::SetUp();
        const AudioFormat format{16000, 1, SampleType::Int16, true};
        stopped.micPath =
            tessarine::testing::writeWav(dir.filePath("mic-20260301-100000.wav"), format, 4,
                                         tessarine::testing::toneBetween(1, 2));
        stopped.systemPath = tessarine::testing::writeWav(
            dir.filePath("system-20260301-100000.wav"), format, 4, tessarine::testing::silence());
        stopped.duration = 4;
        engines.makeFileTranscriber =
            [this](AIProcessingMode) -> std::shared_ptr<TranscriptionService> {
            return std::make_shared<RemoteFileTranscriber>(*client);
        };
        engines.usesParakeet = [] { return false; };
        cb.onStatus = [this](const QString& s) { statuses << s; };
        cb.onMeetingProcessingFailed = [this](const QString& s) { failures << s; };
        cb.onMeetingReady = [this](FinishedRecording f, std::function<void()> c) {
            finished = std::move(f);
            cleanup = std::move(c);
        };
    }
    void finalize(RecordingFinalization::Timestamp stamp = {},
                  RecordingFinalization::Clock clock = {}) {
        awaitTask(RecordingFinalization::finalize(stopped, cb, engines, std::move(stamp),
                                                  std::move(clock)),
                  60000);
    }

    QTemporaryDir dir;
    StoppedRecording stopped;
    RecordingEngines engines;
    FinalizationCallbacks cb;
    QStringList statuses, failures;
    std::optional<FinishedRecording> finished;
    std::function<void()> cleanup;
};

TEST_F(FinalizationTest, AFailedMixKeepsTheTracksWithANoteThatNamesThem) {
    // The mix's output path is taken by a folder, so the encoder cannot write it.
    const auto stamp = [](const QDateTime&, const QString&) {
        return QStringLiteral("20260301-100004");
    };
    QDir(dir.path()).mkdir("recording-20260301-100004.m4a");
    finalize(stamp);
    ASSERT_TRUE(finished) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(statuses.contains("Audio couldn't be saved; keeping transcript…"));
    EXPECT_FALSE(finished->audioFile);
    EXPECT_TRUE(finished->micOnlyFile);  // its own stage, its own file
    EXPECT_FALSE(finished->transcript.isEmpty());
    ASSERT_TRUE(finished->processingNote);
    EXPECT_TRUE(finished->processingNote->note.startsWith("Audio couldn't be saved: "));
    EXPECT_EQ(finished->processingNote->sourceAudioFileNames,
              (QStringList{"mic-20260301-100000.wav", "system-20260301-100000.wav"}));
    cleanup();
    EXPECT_TRUE(QFile::exists(*stopped.micPath) && QFile::exists(*stopped.systemPath));
}

// The mix finds the disk full: the note says so in the meeting's own words, the sentence the
// banner shows, not the encoder's message about the file it could not write.
TEST_F(FinalizationTest, AMixOnAFullDiskSaysSoInOneSentence) {
    const QString folder = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(folder));
    tessarine::testing::SmallDisk disk(folder, "1m");
    if (!disk.mounted())
        GTEST_SKIP() << "a small file system of its own needs root to mount";
    const AudioFormat format{16000, 1, SampleType::Int16, true};
    stopped.micPath = tessarine::testing::writeWav(folder + "/mic-20260301-100000.wav", format, 4,
                                                   tessarine::testing::toneBetween(1, 2));
    stopped.systemPath = tessarine::testing::writeWav(
        folder + "/system-20260301-100000.wav", format, 4, tessarine::testing::toneBetween(2, 3));
    disk.fill();
    finalize();
    ASSERT_TRUE(finished) << statuses.join(" | ").toStdString();
    EXPECT_FALSE(finished->audioFile);
    ASSERT_TRUE(finished->processingNote);
    EXPECT_EQ(finished->processingNote->note.toStdString(),
              MeetingProcessingRecovery::diskFullTracksKept.toStdString());
    EXPECT_EQ(finished->processingNote->sourceAudioFileNames,
              (QStringList{"mic-20260301-100000.wav", "system-20260301-100000.wav"}));
}

// Private Mode without its model, and the mix cannot be written either: the note tells both,
// the missing model first (what "Transcribe again" needs) and then that the recording is not
// made, on a disk that is really full and on a mix the encoder cannot write.
TEST_F(FinalizationTest, WithoutTheModelAndWithoutTheMixTheNoteSaysBoth) {
    engines.makeFileTranscriber = [](AIProcessingMode) -> std::shared_ptr<TranscriptionService> {
        throw FileTranscriptionError::parakeetRequired();
    };
    stopped.processingMode = AIProcessingMode::PrivateOffline;
    const QString model = QStringLiteral(
        "Transcription failed: Private Mode transcribes with Parakeet. Download it in Settings, "
        "then try again.");
    const AudioFormat format{16000, 1, SampleType::Int16, true};
    for (const bool fullDisk : {true, false}) {
        SCOPED_TRACE(fullDisk ? "full disk" : "unwritable mix");
        const QString folder = dir.filePath(fullDisk ? "small" : "plain");
        ASSERT_TRUE(QDir().mkpath(folder));
        std::optional<tessarine::testing::SmallDisk> disk;
        if (fullDisk) {
            disk.emplace(folder, "1m");
            if (!disk->mounted())
                continue;  // a small file system of its own needs root to mount
        }
        stopped.micPath = tessarine::testing::writeWav(folder + "/mic-20260301-100000.wav", format,
                                                       4, tessarine::testing::toneBetween(1, 2));
        stopped.systemPath =
            tessarine::testing::writeWav(folder + "/system-20260301-100000.wav", format, 4,
                                         tessarine::testing::toneBetween(2, 3));
        if (fullDisk)
            disk->fill();
        else
            QDir(folder).mkdir("recording-20260301-100004.m4a");
        finished.reset();
        statuses.clear();
        finalize(
            [](const QDateTime&, const QString&) { return QStringLiteral("20260301-100004"); });
        ASSERT_TRUE(finished) << statuses.join(" | ").toStdString();
        EXPECT_FALSE(finished->audioFile);
        EXPECT_TRUE(failures.isEmpty()) << failures.join(" | ").toStdString();
        ASSERT_TRUE(finished->processingNote);
        const QString note = finished->processingNote->note;
        if (fullDisk)
            EXPECT_EQ(note.toStdString(),
                      (model + u' ' + MeetingProcessingRecovery::diskFullTracksKept).toStdString());
        else
            EXPECT_TRUE(note.startsWith(model + u' ' + MeetingProcessingRecovery::audioNotSaved +
                                        QStringLiteral(": ")))
                << note.toStdString();
        EXPECT_EQ(finished->processingNote->sourceAudioFileNames,
                  (QStringList{"mic-20260301-100000.wav", "system-20260301-100000.wav"}));
    }
}

// The clock from the start to the stop misses the capture's first and last moments: the
// meeting lasts what its tracks and its mix last, the system track ending after the microphone's.
TEST_F(FinalizationTest, TheHandedDurationIsThatOfTheTracksAndTheMix) {
    stopped.duration = 3.6;
    stopped.systemOffsetSeconds = 0.5;
    finalize();
    ASSERT_TRUE(finished && finished->audioFile) << statuses.join(" | ").toStdString();
    EXPECT_NEAR(finished->duration, 4.5, 0.01);
    EXPECT_NEAR(
        tessarine::testing::probe(*finished->audioFile).value("duration").toString().toDouble(),
        finished->duration, 0.05);
}

TEST_F(FinalizationTest, TheHandedTitleIsTheCalendarsOrTheDateOfTheHandOff) {
    tessarine::testing::TempDataRoot root;
    InterruptedRecordings::Marker marker;
    marker.micFileName = QFileInfo(*stopped.micPath).fileName();
    marker.systemFileName = QFileInfo(*stopped.systemPath).fileName();
    marker.startedAt = QDateTime::currentDateTime();
    marker.processingMode = QStringLiteral("cloud");
    ASSERT_TRUE(QDir().mkpath(InterruptedRecordings::recordingsDirectory()));
    stopped.marker = marker;
    stopped.markerPath = InterruptedRecordings::writeMarker(marker);
    ASSERT_TRUE(stopped.markerPath);
    const auto markerOnDisk = [&] {
        QFile file(*stopped.markerPath);
        return file.open(QIODevice::ReadOnly) ? InterruptedRecordings::decodeMarker(file.readAll())
                                              : std::nullopt;
    };

    stopped.calendarContext =
        CalendarContext("e1", QStringLiteral("  "), {}, std::nullopt, std::nullopt);
    finalize();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->title, "  ");  // as the calendar has it
    ASSERT_TRUE(markerOnDisk());
    EXPECT_FALSE(markerOnDisk()->datedTitle);

    // Without one the date of the hand-off, which is when the meeting is saved and listed, not
    // that of the stop: here every reading of the clock is ten minutes after the one before.
    stopped.calendarContext.reset();
    finished.reset();
    QDateTime at = QDateTime::currentDateTime();
    QList<QDateTime> readings;
    finalize({}, [&] {
        at = at.addSecs(600);
        readings << at;
        return at;
    });
    ASSERT_TRUE(finished);
    ASSERT_FALSE(readings.isEmpty());
    EXPECT_EQ(finished->title, defaultMeetingTitle(readings.last()));
    EXPECT_NE(finished->title, defaultMeetingTitle(readings.first()));
    // The marker names that title, for a relaunch after a stop cut off once the meeting was saved.
    ASSERT_TRUE(markerOnDisk());
    EXPECT_EQ(markerOnDisk()->datedTitle, finished->title);
    EXPECT_FALSE(finished->transcript.isEmpty());
    EXPECT_TRUE(functions->titleRequests().isEmpty());
}

// Neither a mix nor a transcript, but tracks that hold sound (a full disk): a meeting with them,
// never "no audio".
TEST_F(FinalizationTest, TracksThatHoldSoundAreTheMeetingsAudioWithoutAMixOrATranscript) {
    const auto stamp = [](const QDateTime&, const QString&) {
        return QStringLiteral("20260301-100004");
    };
    QDir(dir.path()).mkdir("recording-20260301-100004.m4a");
    backend->addFault(localbackend::Fault(
        "POST", "/functions/v1/", localbackend::Fault::Kind::Respond,
        localbackend::Response::json(500, QJsonObject{{"error", "down"}}), 0, -1));
    finalize(stamp);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(" | ").toStdString();
    ASSERT_TRUE(finished) << statuses.join(" | ").toStdString();
    EXPECT_FALSE(finished->audioFile);
    EXPECT_TRUE(finished->transcript.isEmpty());
    ASSERT_TRUE(finished->processingNote);
    EXPECT_EQ(finished->processingNote->sourceAudioFileNames,
              (QStringList{"mic-20260301-100000.wav", "system-20260301-100000.wav"}));
    cleanup();
    EXPECT_TRUE(QFile::exists(*stopped.micPath));
}

TEST_F(FinalizationTest, ASilentRecordingHasNoTextAndKeepsItsTracks) {
    const AudioFormat format{16000, 1, SampleType::Int16, true};
    tessarine::testing::writeWav(*stopped.micPath, format, 4, tessarine::testing::silence());
    finalize();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(finished->processingNote);
    // The sentence "Transcribe again" gives the same silence.
    EXPECT_EQ(finished->processingNote->note, "Transcription found no speech in the recording.");
    EXPECT_TRUE(functions->titleRequests().isEmpty());
    EXPECT_TRUE(finished->audioFile);
    cleanup();
    EXPECT_TRUE(QFile::exists(*stopped.micPath));
}

TEST_F(FinalizationTest, NoAudioAndNoTranscriptIsAFailureThatKeepsTheMarker) {
    // Tracks that are not audio: the mix and both transcriptions fail.
    for (const auto& path : {*stopped.micPath, *stopped.systemPath}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    const QString markerPath = dir.filePath("in-progress-20260301-100000.json");
    QFile m(markerPath);
    ASSERT_TRUE(m.open(QIODevice::WriteOnly));
    m.close();
    stopped.markerPath = markerPath;
    finalize();
    EXPECT_FALSE(finished);
    EXPECT_EQ(failures, QStringList{"Recording produced no audio and no transcript."});
    EXPECT_EQ(statuses.last(), "Recording produced no audio and no transcript.");
    EXPECT_TRUE(statuses.contains("Transcription unavailable; saving recording…"));
    EXPECT_TRUE(QFile::exists(markerPath));  // the next launch finds the tracks again
}

}  // namespace
