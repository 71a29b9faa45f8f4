// "Transcribe again" on the meeting page of a Private Mode meeting, offscreen, over the
// application's real state and the generated on-device model set: the page says what runs while
// the recogniser works, and is the meeting's page again once the transcript is in.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include "AudioFixtures.h"
#include "QmlView.h"
#include "ShellFixture.h"
#include "app/MeetingPageStores.h"
#include "foundation/Json.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Paths.h"
#include "localai/ParakeetTranscriber.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "meetings/LocalMeetingRepository.h"
#include "recording/MeetingProcessingRecovery.h"
#include "shared/SidebarSelection.h"

namespace tessarine::testing {
namespace {

class PrivateRetryViewTest : public ProcessingTest {
protected:
    void SetUp() override {
        ProcessingTest::SetUp();
        UserDefaults::standard().set(QStringLiteral("chapteredMeetingPage"), false);
        writeHelloWorldModels(Paths::localModels());
        LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::ParakeetV3);
    }
    void TearDown() override {
        view.reset();
        processing.reset();
        archive.reset();
        ParakeetTranscriber::shared().unloadModels();
        LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::AppleSpeech);
        LocalAISettings::setParakeetDownloaded(false);
        UserDefaults::standard().remove(QStringLiteral("chapteredMeetingPage"));
        ProcessingTest::TearDown();
    }
    bool shown(const char* name) const { return !view->shown(QString::fromLatin1(name)).isEmpty(); }
    QString bannerNote() const { return view->find(u"bannerNote"_qs)->property("text").toString(); }
    // The tracks of a recording of `stamp`: "hello world" said on the microphone, silence on the
    // system side.
    static QStringList writeTracks(const QString& stamp) {
        const QStringList tracks{"mic-" + stamp + ".wav", "system-" + stamp + ".wav"};
        const AudioFormat float16k{16000, 1, SampleType::Float32, true};
        writeWav(QDir(Paths::recordings()).filePath(tracks[0]), float16k, 4,
                 [](std::uint32_t, double t) { return helloWorldLevel(t); });
        writeWav(QDir(Paths::recordings()).filePath(tracks[1]), float16k, 4,
                 [](std::uint32_t, double) { return 0.0f; });
        return tracks;
    }
    // A Private Mode meeting of those tracks that carries `note`.
    std::optional<Meeting> makeMeeting(const QStringList& tracks, const QString& note) {
        NewMeeting input;
        input.title = QStringLiteral("Weekly sync");
        input.duration = 4;
        input.processingMode = AIProcessingMode::PrivateOffline;
        input.processingNote = note;
        input.sourceAudioFileNames = tracks;
        return awaitTask(appState->meetingStore().createMeeting(std::move(input)));
    }
    // The meeting's page on the application's real state, its banner up.
    void openPage(const QUuid& id) {
        archive = std::make_unique<MeetingArchiveForPage>(appState->meetingStore());
        processing = std::make_unique<ProcessingForMeetingPage>(*appState);
        const QVariantMap environment{
            {u"meetingPageArchive"_qs, QVariant::fromValue<QObject*>(archive.get())},
            {u"meetingProcessing"_qs, QVariant::fromValue<QObject*>(processing.get())}};
        view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"qrc:/qt/qml/Tessarine/meetingpage/qml/MeetingDetailView.qml"_qs),
                            {},
                            {{u"selection"_qs, QVariant::fromValue(&selection)},
                             {u"environment"_qs, environment},
                             {u"meetingId"_qs, json::uuidString(id)}}},
            QSize(1000, 1200));
        ASSERT_TRUE(waitFor([&] { return shown("bannerRetry"); }));
    }

    std::unique_ptr<MeetingArchiveForPage> archive;
    std::unique_ptr<ProcessingForMeetingPage> processing;
    std::unique_ptr<QmlView> view;
    SelectionBinding selection;
};

// Without the model the retry fails at once and the banner says why; with it, the page shows
// "Transcribing…" in the preparing view for as long as the recogniser works, then the meeting's
// own page with its transcript.
TEST_F(PrivateRetryViewTest, TranscribeAgainShowsItsStepUntilTheTranscriptIsIn) {
    const QStringList tracks = writeTracks(QStringLiteral("20240701-090000"));
    const std::optional<Meeting> made = makeMeeting(
        tracks, QStringLiteral("Transcription failed: Private Mode transcribes with Parakeet. "
                               "Download it in Settings, then try again."));
    ASSERT_TRUE(made);
    ASSERT_TRUE(LocalMeetingRepository::isLocalMeeting(*made));
    openPage(made->id);

    // The model not on this computer: the same sentence again, and the page as it was.
    view->click(view->find(u"bannerRetry"_qs), 0);
    EXPECT_FALSE(shown("preparingView"));
    ASSERT_TRUE(waitFor([&] { return shown("bannerRetry"); }));
    EXPECT_TRUE(appState->meetingStore().meeting(made->id)->processingNote->startsWith(
        u"Transcription failed: Private Mode transcribes with Parakeet."));

    // With it: the step on the page from the press (the recogniser works on its own thread, so
    // nothing of it has come back yet) until the transcript is stored.
    LocalAISettings::setParakeetDownloaded(true);
    view->click(view->find(u"bannerRetry"_qs), 0);
    EXPECT_TRUE(shown("preparingView"));
    EXPECT_EQ(view->find(u"preparingStage"_qs)->property("text").toString(), u"Transcribing…"_qs);
    view->window().grabWindow().save(outputDir(u"app"_qs) + u"/meeting-transcribing-again.png"_qs);
    ASSERT_TRUE(waitFor(
        [&] { return appState->meetingStore().meeting(made->id)->transcript.contains(u"hello"); },
        60000))
        << appState->statusMessage().toStdString();
    EXPECT_TRUE(waitFor([&] { return shown("classicLayout") && !shown("preparingView"); }));
    EXPECT_TRUE(appState->pipeline().preparingStages().isEmpty());
    view->screenshot(u"app"_qs, u"meeting-transcribed-again"_qs);
}

// A meeting a full disk left with its tracks for its only audio, "Transcribe again" while the
// disk is still full: the recogniser hears the tracks, but the transcript finds no room in the
// meeting's file. The banner says that, in place of the note it showed before the press, and
// keeps the sentence that the tracks wait for room.
TEST_F(PrivateRetryViewTest, TranscribeAgainOnAFullDiskSaysWhyNothingChanged) {
    SmallDisk disk(Paths::meetings(), "1m");
    if (!disk.mounted())
        GTEST_SKIP() << "a small file system of its own needs root to mount";
    LocalAISettings::setParakeetDownloaded(true);
    const std::optional<Meeting> made = makeMeeting(writeTracks(u"20240702-090000"_qs),
                                                    MeetingProcessingRecovery::diskFullTracksKept);
    ASSERT_TRUE(made);
    openPage(made->id);
    ASSERT_EQ(bannerNote(), MeetingProcessingRecovery::diskFullTracksKept);
    disk.fill();

    view->click(view->find(u"bannerRetry"_qs), 0);
    ASSERT_TRUE(waitFor(
        [&] { return shown("bannerRetry") && !appState->pipeline().isRetrying(made->id); }, 60000));
    EXPECT_EQ(bannerNote().toStdString(), MeetingProcessingRecovery::bothFailed(
                                              MeetingProcessingRecovery::transcriptWaitsForRoom,
                                              MeetingProcessingRecovery::diskFullTracksKept)
                                              .toStdString());
    EXPECT_TRUE(shown("classicLayout"));
    view->screenshot(u"app"_qs, u"meeting-transcribed-again-disk-full"_qs);
}

}  // namespace
}  // namespace tessarine::testing
