// A recording with the on-device recogniser chosen, from the status menu's start to the saved
// meeting, on the test session's sound server and a generated model set: the microphone plays
// the set's own test signal, which it reads as "hello world". In private mode the meeting's
// notes, title and insights come from the loopback model provider, served here.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "AudioFixtures.h"
#include "DesktopSession.h"
#include "LocalModelProvider.h"
#include "PlacedModels.h"
#include "ShellFixture.h"
#include "WordErrorRate.hpp"
#include "app/AppDelegate.h"
#include "foundation/BYOKSettings.h"
#include "foundation/LocalAISettings.h"
#include "foundation/NotificationHub.h"
#include "foundation/Paths.h"
#include "localai/ParakeetTranscriber.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "meetings/LocalMeetingRepository.h"

namespace tessarine::testing {
namespace {

class OnDeviceRecordingTest : public ProcessingTest {
protected:
    void SetUp() override {
        ProcessingTest::SetUp();
        writeModels();
        LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::ParakeetV3);
        LocalAISettings::setParakeetDownloaded(true);
        UserDefaults::standard().set(QStringLiteral("chapteredMeetingPage"), false);
    }
    // The launch loads the model set at once (its first-frame preparation), so whatever a test
    // does to the files must come first: a file rewritten during that load is read half old.
    void launch() {
        delegate = std::make_unique<AppDelegate>(*app, *appState, delegateOptions());
        delegate->applicationDidFinishLaunching();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        delegate.reset();
        ParakeetTranscriber::shared().unloadModels();
        LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::AppleSpeech);
        ProcessingTest::TearDown();
    }
    // The generated set that reads the test signal; a fixture on real speech places another.
    virtual void writeModels() { writeHelloWorldModels(Paths::localModels()); }
    void trigger(StatusMenuEntry::Action action) {
        for (const StatusMenuEntry& entry : delegate->statusMenuEntries())
            if (entry.action == action)
                return delegate->trigger(entry);
        ADD_FAILURE() << "no such menu line";
    }
    // Records while the microphone plays the signal, until the live captions show it; stops.
    void recordTheSignal(bool expectCaptions) {
        trigger(StatusMenuEntry::Action::StartRecording);
        ASSERT_TRUE(waitFor([&] { return appState->isRecording(); }, 30000))
            << appState->statusMessage().toStdString();
        playHelloWorldOnMicrophone(3.5);
        if (expectCaptions) {
            // The sliding window decodes once it has a window's audio: some 13 s in.
            EXPECT_TRUE(
                waitFor([&] { return appState->liveTranscriptText().contains(u"hello"); }, 60000))
                << appState->liveTranscriptText().toStdString();
        } else {
            spin(2000);
        }
        trigger(StatusMenuEntry::Action::StopRecording);
        ASSERT_TRUE(waitFor([&] { return appState->meetingStore().meetings().size() == 1; }, 90000))
            << appState->statusMessage().toStdString();
        EXPECT_TRUE(waitFor([&] { return !appState->isProcessingMeeting(); }, 30000));
    }

    std::unique_ptr<AppDelegate> delegate;
};

// Where the recogniser's frame grid falls on the signal depends on when the track's first sample
// was taken, which a loaded machine moves: wherever it falls, the reading ends in "hello world",
// so that the transcripts and the title made of them read the same under any load.
TEST_F(OnDeviceRecordingTest, TheTestSignalEndsInHelloWorldWhereverTheFrameGridFalls) {
    QTemporaryDir dir;
    const AudioFormat format{16000, 1, SampleType::Float32, true};
    // One encoder frame of 16 kHz samples, in steps of 5 ms.
    for (int shift = 0; shift < 1280; shift += 80) {
        const QString path = writeWav(
            dir.filePath(QStringLiteral("signal-%1.wav").arg(shift)), format, 4.0,
            [shift](std::uint32_t, double t) { return helloWorldLevel(t - shift / 16000.0); });
        const QString text = awaitTask(ParakeetTranscriber::shared().transcribe(path), 60000);
        EXPECT_TRUE(text.endsWith(u"hello world")) << shift << ": " << text.toStdString();
    }
}

TEST_F(OnDeviceRecordingTest, IsCaptionedLiveAndTranscribedFromItsTracksOnThisComputer) {
    launch();
    recordTheSignal(true);
    const Meeting meeting = appState->meetingStore().meetings().constFirst();
    EXPECT_TRUE(meeting.transcript.contains(u"Me: ")) << meeting.transcript.toStdString();
    EXPECT_TRUE(meeting.transcript.contains(u"hello")) << meeting.transcript.toStdString();
    EXPECT_TRUE(meeting.transcript.contains(u"world")) << meeting.transcript.toStdString();
    EXPECT_FALSE(meeting.processingNote) << meeting.processingNote->toStdString();
    EXPECT_EQ(requestCount("POST", QStringLiteral("/functions/v1/transcription-realtime-file")), 0)
        << "nothing went to the server";
}

TEST_F(OnDeviceRecordingTest, AModelSetThatFailsToLoadLeavesAMeetingThePagesRetryTranscribes) {
    QFile encoder(ParakeetTranscriber::modelFolder() +
                  QStringLiteral("/Encoder.mlmodelc/model.pt"));
    ASSERT_TRUE(encoder.open(QIODevice::WriteOnly | QIODevice::Truncate));
    encoder.write("not a model");
    encoder.close();
    launch();

    recordTheSignal(false);
    Meeting meeting = appState->meetingStore().meetings().constFirst();
    ASSERT_TRUE(meeting.processingNote);
    EXPECT_TRUE(meeting.processingNote->startsWith(u"Transcription failed: "))
        << meeting.processingNote->toStdString();

    writeModels();
    awaitTask(appState->pipeline().retryTranscription(meeting), 60000);
    meeting = appState->meetingStore().meetings().constFirst();
    EXPECT_TRUE(meeting.transcript.contains(u"hello")) << meeting.transcript.toStdString();
    EXPECT_TRUE(meeting.transcript.contains(u"world")) << meeting.transcript.toStdString();
}

// Private mode with a custom model server on this computer: the loopback provider. Everything is
// set before the launch, which loads the model set at once.
class PrivateRecordingTest : public OnDeviceRecordingTest {
protected:
    void SetUp() override {
        OnDeviceRecordingTest::SetUp();
        ASSERT_TRUE(provider.listen());
        LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
        BYOKSettings::setProvider(BYOKProvider::Custom);
        BYOKSettings::setCustomServerURL(provider.customServerURL().toString());
        BYOKSettings::setModel(QStringLiteral("local-model"), BYOKProvider::Custom);
    }
    void TearDown() override {
        // The application first, so that nothing reads the settings while they go; all of
        // them while the test's data root is still in place.
        delegate.reset();
        UserDefaults::standard().remove(LocalAISettings::processingModeKey);
        UserDefaults::standard().remove(BYOKSettings::providerKey);
        UserDefaults::standard().remove(BYOKSettings::customServerURLKey);
        UserDefaults::standard().remove(BYOKSettings::modelKeyPrefix +
                                        toString(BYOKProvider::Custom));
        OnDeviceRecordingTest::TearDown();
    }

    // The meeting's file once its notes and insights are in: the notes are written after the
    // save and the insights after the notes, both into that file.
    std::optional<Meeting> storedOnceAnalysed(const QUuid& id) {
        std::optional<Meeting> stored;
        EXPECT_TRUE(waitFor(
            [&] {
                stored = LocalMeetingRepository::load(id);
                return stored && stored->insightsStatus != InsightsStatus::Analyzing &&
                       stored->insightsStatus != InsightsStatus::Pending;
            },
            60000))
            << appState->statusMessage().toStdString();
        return stored;
    }

    localprovider::LocalModelProvider provider;
};

TEST_F(PrivateRecordingTest, KeepsTheMeetingOnThisComputerWithNotesTitleAndInsightsFromTheModel) {
    launch();
    recordTheSignal(false);
    const QUuid id = appState->meetingStore().meetings().constFirst().id;
    const std::optional<Meeting> stored = storedOnceAnalysed(id);
    ASSERT_TRUE(stored) << "no file under " << LocalMeetingRepository::directory().toStdString();
    EXPECT_TRUE(LocalMeetingRepository::isLocalMeeting(*stored));
    EXPECT_TRUE(stored->transcript.contains(u"hello world")) << stored->transcript.toStdString();
    EXPECT_TRUE(stored->summary.startsWith(u"## ")) << stored->summary.toStdString();
    EXPECT_EQ(stored->title, "Hello World") << "the loopback's label, not the default";
    EXPECT_EQ(stored->insightsStatus, InsightsStatus::Ready);
    ASSERT_TRUE(stored->insights);
    const QString type = stored->insights->value(u"meetingType").toString();
    EXPECT_FALSE(type.isEmpty()) << "the document's meeting type";
    EXPECT_EQ(stored->meetingType, type);
    EXPECT_FALSE(stored->processingNote) << stored->processingNote->toStdString();
    const Meeting listed = appState->meetingStore().meeting(id).value_or(Meeting());
    EXPECT_EQ(listed.summary, stored->summary);
    EXPECT_EQ(listed.insightsStatus, InsightsStatus::Ready);

    // The title while the recording is finalised, then the notes, then the insights; each
    // answered once (a second notes or analysis call would be a retry after a bad reply).
    QStringList served;
    for (const localprovider::CallKind kind : provider.takeServedCalls())
        served.append(localprovider::callKindName(kind));
    EXPECT_EQ(served,
              QStringList({"title", "participants", "notes", "classification", "analysis"}));
    for (const char* function : {"meeting-title", "meeting-summarize", "meeting-analyze-insights",
                                 "meeting-analyze-chapters", "transcription-realtime-file"})
        EXPECT_EQ(requestCount("POST", QStringLiteral("/functions/v1/") + QLatin1String(function)),
                  0)
            << function;
    EXPECT_EQ(requestCount("POST", QStringLiteral("/rest/v1/meetings")), 0)
        << "no row in the hosted table";

    // Every file that holds the meeting (tracks, mix, its JSON, diagnostics) is the user's alone.
    int files = 0;
    for (const QString& folder :
         {QStringLiteral("Recordings"), QStringLiteral("Meetings"), QStringLiteral("Logs")}) {
        QDirIterator it(Paths::dataRoot() + u'/' + folder, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            ++files;
            EXPECT_EQ(QFileInfo(file).permissions() & 0x0777,
                      QFileDevice::ReadUser | QFileDevice::WriteUser)
                << file.toStdString();
        }
    }
    EXPECT_GE(files, 2) << "the recording and the meeting's file";
}

// Private Mode on real speech: the set converted from NVIDIA's checkpoint and sentences spoken by
// a neural voice, both made by the set-up of the speech library's tests on real speech, the
// sentences played into the fake microphone as a person would speak them.
class PrivateRealSpeechTest : public PrivateRecordingTest {
protected:
    void SetUp() override {
        const QDir work(QStringLiteral(REAL_SPEECH_WORK));
        if (const auto skipped = realSpeechSkipped(work.path()))
            GTEST_SKIP() << *skipped;
        QFile truth(work.filePath(QStringLiteral("speech/truth.json")));
        ASSERT_TRUE(truth.open(QIODevice::ReadOnly))
            << "the set-up (murmeltide_real_speech_setup) made no speech in "
            << work.path().toStdString();
        // The first group: four sentences, some 15 s, a window of the recogniser.
        const QJsonObject group = QJsonDocument::fromJson(truth.readAll()).array().at(0).toObject();
        speech = work.filePath(QStringLiteral("speech/") + group.value(u"file").toString());
        const QJsonArray sentences = group.value(u"sentences").toArray();
        for (const QJsonValue& sentence : sentences) {
            const auto words = murmeltide::testing::normalisedWords(
                sentence.toObject().value(u"text").toString().toStdString());
            said.insert(said.end(), words.begin(), words.end());
        }
        spokenSeconds = sentences.last().toObject().value(u"end").toDouble() -
                        sentences.first().toObject().value(u"start").toDouble();
        PrivateRecordingTest::SetUp();
    }
    // The converted set, as the download leaves it in the data root.
    void writeModels() override {
        std::filesystem::remove_all(ParakeetTranscriber::modelFolder().toStdString());
        placeModels(std::filesystem::path(REAL_SPEECH_WORK) / "Models" / "parakeet-tdt-0.6b-v3");
    }
    int heardWords(const QString& text) const {
        const std::set<std::string> vocabulary(said.begin(), said.end());
        int heard = 0;
        for (const std::string& word : murmeltide::testing::normalisedWords(text.toStdString()))
            heard += vocabulary.contains(word) ? 1 : 0;
        return heard;
    }

    // A player's end is not yet the capture's: the sound server hands the recording the last of
    // what the player wrote a little later, on a busy machine more than a second later (a run on
    // two cores lost the last words of the sentences so). The stop waits for it.
    static void spinUntilCaptured() { spin(2000); }

    // Stops the recording once the speech is captured; the one meeting's file once it is saved
    // and analysed, none when it was not saved.
    std::optional<Meeting> stopAndStore() {
        spinUntilCaptured();
        trigger(StatusMenuEntry::Action::StopRecording);
        if (!waitFor([&] { return appState->meetingStore().meetings().size() == 1; }, 90000)) {
            ADD_FAILURE() << "no meeting was saved: " << appState->statusMessage().toStdString();
            return std::nullopt;
        }
        EXPECT_TRUE(waitFor([&] { return !appState->isProcessingMeeting(); }, 30000));
        return storedOnceAnalysed(appState->meetingStore().meetings().constFirst().id);
    }

    QString speech;
    std::vector<std::string> said;
    double spokenSeconds = 0;
};

TEST_F(PrivateRealSpeechTest, TheMeetingHasTheWordsSaidIntoTheMicrophoneWithTheirTimes) {
    launch();
    trigger(StatusMenuEntry::Action::StartRecording);
    ASSERT_TRUE(waitFor([&] { return appState->isRecording(); }, 30000))
        << appState->statusMessage().toStdString();
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=tessarine_mic_sink"), speech});
    ASSERT_TRUE(player.waitForStarted(5000));
    // The sliding window over the batch set decodes once it holds a window's audio.
    EXPECT_TRUE(waitFor([&] { return heardWords(appState->liveTranscriptText()) >= 5; }, 60000))
        << appState->liveTranscriptText().toStdString();
    EXPECT_TRUE(waitFor([&] { return player.state() == QProcess::NotRunning; }, 30000));
    const std::optional<Meeting> stored = stopAndStore();
    ASSERT_TRUE(stored) << "no file under " << LocalMeetingRepository::directory().toStdString();
    ASSERT_TRUE(stored->timestampedTranscript && !stored->timestampedTranscript->isEmpty())
        << stored->transcript.toStdString();
    QStringList mine;
    double first = 1e9, last = -1;
    for (const TranscriptSegment& segment : *stored->timestampedTranscript) {
        if (segment.speaker != TranscriptSegment::Speaker::Me)
            continue;
        mine.append(segment.text);
        EXPECT_LT(segment.startTime, segment.endTime) << segment.text.toStdString();
        // Saved with its words' times, in order and inside the segment, so that a tapped word
        // plays from that word.
        ASSERT_TRUE(segment.words && !segment.words->isEmpty()) << segment.text.toStdString();
        QStringList spelled;
        double previous = segment.startTime;
        for (const TranscriptSegment::Word& word : *segment.words) {
            spelled.append(word.word);
            EXPECT_GE(word.startTime, previous - 0.01) << word.word.toStdString();
            EXPECT_LE(word.endTime, segment.endTime + 0.01) << word.word.toStdString();
            previous = word.startTime;
        }
        EXPECT_EQ(spelled.join(u' '), segment.text.simplified());
        first = std::min(first, segment.startTime);
        last = std::max(last, segment.endTime);
    }
    const std::string heard = mine.join(u' ').toStdString();
    EXPECT_LE(murmeltide::testing::wordErrorRate(said, heard), 0.10) << heard;
    // How long the speech ran is the file's: the first word's start to the last word's end spans
    // the sentences (a word's edge may fall a quarter second off), and no more: a full stop the
    // recogniser emits at the end of the recording's silence adds no time to the words. Where the
    // recording began before the playback, and so how much silence the first segment takes in,
    // is the sound server's (seconds on a busy machine): the times need only fall within the
    // recording.
    EXPECT_GT(last - first, spokenSeconds - 0.3)
        << heard << " from " << first << " to " << last << " in " << stored->duration << " s";
    EXPECT_LT(last - first, spokenSeconds + 0.6) << heard << " from " << first << " to " << last;
    EXPECT_GE(first, 0) << heard;
    EXPECT_LE(last, stored->duration + 0.5) << heard << " in " << stored->duration << " s";
    EXPECT_FALSE(stored->processingNote) << stored->processingNote->toStdString();
}

// The other side's track whole, to its end: a call of three excerpts played into the output the
// application records as the other side. Its last sentence, in a window that began inside the
// excerpt before, was lost from that track, and so was a sentence wherever a window opened
// inside speech.
TEST_F(PrivateRealSpeechTest, TheOtherSidesTrackKeepsEverySentenceToItsEnd) {
    const QDir pieces(QStringLiteral(REAL_SPEECH_WORK "/speech/pieces"));
    QFile list(pieces.filePath(QStringLiteral("pieces.json")));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly)) << list.fileName().toStdString();
    const QJsonArray all = QJsonDocument::fromJson(list.readAll()).array();
    std::vector<std::string> theirs, lastSentence;
    QStringList files;
    for (const int number : {1, 2, 6}) {
        const QJsonObject piece = all.at(number - 1).toObject();
        files.append(pieces.filePath(piece.value(u"file").toString()));
        for (const QJsonValue& sentence : piece.value(u"sentences").toArray()) {
            lastSentence = murmeltide::testing::normalisedWords(sentence.toString().toStdString());
            theirs.insert(theirs.end(), lastSentence.begin(), lastSentence.end());
        }
    }

    launch();
    trigger(StatusMenuEntry::Action::StartRecording);
    ASSERT_TRUE(waitFor([&] { return appState->isRecording(); }, 30000))
        << appState->statusMessage().toStdString();
    for (const QString& file : files) {
        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=tessarine_null"), file});
        ASSERT_TRUE(player.waitForStarted(5000));
        EXPECT_TRUE(waitFor([&] { return player.state() == QProcess::NotRunning; }, 60000));
    }
    const std::optional<Meeting> stored = stopAndStore();
    ASSERT_TRUE(stored && stored->timestampedTranscript) << "no transcript was saved";
    QStringList spoken;
    for (const TranscriptSegment& segment : *stored->timestampedTranscript)
        if (segment.speaker == TranscriptSegment::Speaker::Them)
            spoken.append(segment.text);
    const std::vector<std::string> heard =
        murmeltide::testing::normalisedWords(spoken.join(u' ').toStdString());
    const std::string text = spoken.join(u' ').toStdString();
    const murmeltide::testing::Alignment a = murmeltide::testing::align(theirs, heard);
    EXPECT_LE(double(a.errors) / double(theirs.size()), 0.10) << text;
    std::size_t tail = 0;
    for (std::size_t i = theirs.size() - lastSentence.size(); i < theirs.size(); ++i)
        tail += a.heard[i] >= 0 ? 1 : 0;
    EXPECT_GE(tail + 1, lastSentence.size()) << "the last sentence was not heard: " << text;
}

namespace {

double folderMegabytes(const QString& folder) {
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += QFileInfo(it.next()).size();
    return double(bytes) / (1024 * 1024);
}

}  // namespace

// The set is the bulk of the process (its weights, as large as its files): loaded while on-device
// transcription is on, and out of memory once it is turned off, not kept for the rest of the run.
// A process of its own, so that no earlier test's set is still on its way out.
using PrivateRealSetMemoryTest = PrivateRealSpeechTest;

TEST_F(PrivateRealSetMemoryTest, TheSetLeavesMemoryOnceOnDeviceTranscriptionIsTurnedOff) {
    const double before = residentMegabytes();
    // Watched, not held: the test must not be what keeps the set.
    const std::weak_ptr<const OnDevice::ModelSet> models =
        awaitTask(ParakeetTranscriber::shared().ensureModels(), 120000);
    const double loaded = residentMegabytes();
    const double set = folderMegabytes(ParakeetTranscriber::modelFolder());
    EXPECT_GT(loaded - before, 0.8 * set) << before << " MB before the load, " << loaded
                                          << " MB after; the set's files: " << set << " MB";

    LocalAISettings::setProcessingMode(AIProcessingMode::Cloud);
    spin(100);
    EXPECT_FALSE(models.expired()) << "still on: the cloud mode keeps the chosen recogniser";
    LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::AppleSpeech);
    EXPECT_TRUE(waitFor([&] { return models.expired(); }, 5000)) << "the set is still held";
    QThreadPool::globalInstance()->waitForDone();
    const double off = residentMegabytes();
    EXPECT_LT(off, loaded - 0.8 * set) << loaded << " MB with the set, " << off << " MB off";
}

}  // namespace
}  // namespace tessarine::testing
