#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>

#include "AudioFixtures.h"
#include "RestStore.h"
#include "ShellFixture.h"
#include "app/MeetingStoreForPages.h"
#include "foundation/LocalAISettings.h"
#include "foundation/NotificationHub.h"
#include "foundation/Paths.h"
#include "localai/ParakeetTranscriber.h"
#include "mainwindow/MeetingsListModel.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/MeetingStore.h"
#include "meetings/PendingMeetingUploads.h"
#include "meetings/ProcessingRecoveryStore.h"
#include "recording/InterruptedRecordings.h"
#include "recording/RecordingAudio.h"
#include "recording/RecordingTranscription.h"
#include "shared/MeetingValues.h"

namespace tessarine::testing {
namespace {

const AudioFormat track16k{16000, 1, SampleType::Int16, true};

// A streaming engine that plays a fixed script of events.
class ScriptedStream final : public StreamingSummarizer {
public:
    explicit ScriptedStream(QList<SummaryStreamEvent> events) : events_(std::move(events)) {}
    using Summarizer::summarize;
    QCoro::Task<QString> summarize(QString, QString, std::optional<QUuid>) override {
        co_return QString();
    }
    SummaryStream summarizeStream(QString, QString, std::optional<CalendarContext>,
                                  std::optional<QUuid>) override {
        for (const SummaryStreamEvent& event : events_)
            co_yield SummaryStreamEvent(event);
    }

private:
    QList<SummaryStreamEvent> events_;
};

QString recordingPath(const QString& name) {
    return QDir(Paths::recordings()).filePath(name);
}

TEST(MeetingPipelineValues, PhasesFollowTheStatusLine) {
    const std::vector<std::pair<const char*, int>> phases{
        {"", 0},
        {"Transcribing…", 0},
        {"Ready", 1},
        {"ready now", 0},
        {"Finalizing audio…", 1},
        {"Recording saved", 1},
        {"Saving recording…", 1},
        {"Keeping transcript…", 1},
        {"Saving meeting…", 2},
        {"SAVING MEETING and finalizing", 2},
    };
    for (const auto& [status, phase] : phases)
        EXPECT_EQ(MeetingPipeline::processingPhase(QString::fromUtf8(status)), phase) << status;
    EXPECT_EQ(MeetingPipeline::processingPhaseLabels().value(2), u"Saving the meeting");
}

TEST(MeetingPipelineValues, TheCalendarContextOfASavedMeeting) {
    Meeting meeting;
    meeting.title = QStringLiteral("  ");
    meeting.attendees = QStringList{QString(), QString()};
    EXPECT_FALSE(MeetingPipeline::calendarContext(meeting));
    meeting.attendees = QStringList{QString(), QStringLiteral("Ada <ada@example.com>")};
    const auto context = MeetingPipeline::calendarContext(meeting);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->title, u"");
    EXPECT_EQ(context->attendees, QStringList{QStringLiteral("Ada <ada@example.com>")});
    EXPECT_EQ(context->calendarEventId, u"");
    meeting.title = QStringLiteral(" Planning \n");
    meeting.calendarEventId = QStringLiteral("evt-1");
    EXPECT_EQ(MeetingPipeline::calendarContext(meeting)->title, u"Planning");
    EXPECT_EQ(MeetingPipeline::calendarContext(meeting)->calendarEventId, u"evt-1");
}

TEST(MeetingPipelineValues, FinishedAnalysisAndTheEndOfTheWait) {
    AppState state;
    MeetingPipeline& pipeline = state.pipeline();
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    EXPECT_FALSE(pipeline.hasFinishedAnalysis(meeting));
    meeting.meetingAnalysis = MeetingAnalysis{};
    EXPECT_TRUE(pipeline.hasFinishedAnalysis(meeting));
    meeting.meetingAnalysis.reset();
    meeting.analysisStatus = InsightsStatus::Failed;
    EXPECT_TRUE(pipeline.hasFinishedAnalysis(meeting));

    QList<QVariantMap> finished;
    QObject::connect(&NotificationHub::instance(), &NotificationHub::posted, &state,
                     [&](const QString& name, const QVariantMap& info) {
                         if (name == Notifications::meetingAnalysisFinished)
                             finished.append(info);
                     });
    const QUuid later = QUuid::createUuid();
    pipeline.setAnalyzingAfterSave(later);  // a second save announced its meeting meanwhile
    pipeline.setPreparingStage(meeting.id, QStringLiteral("Building your coaching"));
    pipeline.finishAnalysisWait(meeting, true);
    EXPECT_EQ(pipeline.analyzingAfterSave(), later);
    EXPECT_FALSE(pipeline.preparingStages().contains(meeting.id));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0].value("meetingId").toUuid(), meeting.id);
    pipeline.finishAnalysisWait(meeting, false);
    EXPECT_EQ(finished.size(), 1);
    Meeting second;
    second.id = later;
    pipeline.finishAnalysisWait(second, true);
    EXPECT_FALSE(pipeline.analyzingAfterSave());
}

using SummaryTest = ProcessingTest;

TEST_F(SummaryTest, StoredSummaryEndsReadyWithTheMeetingIdSent) {
    const Meeting meeting = storedMeeting(QStringLiteral("Me: we agreed to ship on friday"));
    QSignalSpy streaming(&appState->meetingStore(), &MeetingStore::streamingSummariesChanged);
    const Meeting result = awaitTask(appState->pipeline().summarizeMeeting(
        meeting, meeting.transcript, QStringLiteral("ship it"), std::nullopt));
    EXPECT_TRUE(result.summary.contains(u"ship on friday")) << result.summary.toStdString();
    EXPECT_FALSE(result.processingNote);
    EXPECT_EQ(appState->statusMessage(), u"Ready");
    EXPECT_EQ(appState->meetingStore().meeting(meeting.id)->summary, result.summary);
    EXPECT_FALSE(appState->meetingStore().streamingSummaries().contains(meeting.id));
    EXPECT_GE(streaming.count(), 2);
    ASSERT_EQ(recording->summaryRequests().size(), 1);
    const QJsonObject request = recording->summaryRequests().constFirst();
    EXPECT_EQ(request.value(u"meetingId").toString().toUpper(),
              meeting.id.toString(QUuid::WithoutBraces).toUpper());
    // The saved meeting's title travels as its calendar facts.
    EXPECT_EQ(request.value(u"meetingTitle").toString(), u"Weekly sync");

    // Nothing said: the meeting comes back as it was, without a word on the status line.
    appState->setStatusMessage(QString());
    const Meeting untouched = awaitTask(appState->pipeline().summarizeMeeting(
        meeting, QStringLiteral(" \n "), QString(), std::nullopt));
    EXPECT_EQ(untouched, meeting);
    EXPECT_EQ(appState->statusMessage(), QString());
    EXPECT_EQ(recording->summaryRequests().size(), 1);
}

TEST_F(SummaryTest, FailuresEndAsTheMeetingsNote) {
    using localbackend::Response;
    struct Case {
        const char* name;
        Response response;
        int delayMs;
        QString notePrefix;
        QString status;  // empty: the note
    };
    const QList<Case> cases = {
        {"server error",
         Response::json(500, QJsonObject{{"message", "model overloaded"}}),
         0,
         "Summary failed: ",
         {}},
        {"an HTML page",
         Response::text(200, "<html>maintenance</html>", "text/html"),
         0,
         "Summary failed: ",
         {}},
        {"empty summary",
         Response::json(200, QJsonObject{{"summary", ""}}),
         0,
         "Summary came back empty.",
         {}},
        // The limit is 1 s here; the stand-in answers after 2.5 s.
        {"too slow",
         Response::json(200, QJsonObject{{"summary", "late"}}),
         2500,
         "Summary failed: Summarization timed out after 1 seconds.",
         {}},
    };
    makeState({}, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Meeting meeting = storedMeeting(QStringLiteral("Me: hello there"));
        backend->addFault(
            localbackend::Fault("POST", QStringLiteral("/functions/v1/meeting-summarize"),
                                localbackend::Fault::Kind::Respond, c.response, c.delayMs));
        const Meeting result = awaitTask(appState->pipeline().summarizeMeeting(
            meeting, meeting.transcript, QString(), std::nullopt));
        ASSERT_TRUE(result.processingNote);
        EXPECT_TRUE(result.processingNote->startsWith(c.notePrefix))
            << result.processingNote->toStdString();
        EXPECT_EQ(appState->meetingStore().meeting(meeting.id)->processingNote,
                  result.processingNote);
        EXPECT_EQ(appState->statusMessage(), *result.processingNote);
        EXPECT_FALSE(appState->meetingStore().streamingSummaries().contains(meeting.id));
        // A late answer after the limit changes nothing.
        if (c.delayMs)
            spin(2000);
        EXPECT_EQ(appState->meetingStore().meeting(meeting.id)->summary, QString());
    }
}

TEST_F(SummaryTest, StreamEventsGrowTheEntryInPlace) {
    AppConfig::Engines engines;
    engines.remoteSummarizer = std::make_shared<ScriptedStream>(
        QList<SummaryStreamEvent>{SummaryStreamEvent::status(QStringLiteral("S")),
                                  SummaryStreamEvent::delta(QStringLiteral("A")),
                                  SummaryStreamEvent::delta(QStringLiteral("B")),
                                  SummaryStreamEvent::replace(QStringLiteral("C")),
                                  SummaryStreamEvent::done(QStringLiteral("D1")),
                                  SummaryStreamEvent::done(QStringLiteral("D"))});
    makeState(engines);
    const Meeting meeting = storedMeeting(QStringLiteral("Me: hi"));
    QStringList entries;
    QStringList statuses;
    QObject::connect(&appState->meetingStore(), &MeetingStore::streamingSummariesChanged, [&] {
        entries.append(appState->meetingStore().streamingSummaries().value(
            meeting.id, QStringLiteral("<none>")));
    });
    QObject::connect(appState.get(), &AppState::statusMessageChanged,
                     [&] { statuses.append(appState->statusMessage()); });
    const Meeting result = awaitTask(appState->pipeline().summarizeMeeting(
        meeting, meeting.transcript, QString(), std::nullopt));
    EXPECT_EQ(result.summary, u"D");
    EXPECT_EQ(entries, (QStringList{"", "A", "AB", "C", "<none>"}));
    EXPECT_EQ(statuses, (QStringList{"Summarizing…", "S", "Ready"}));
}

TEST_F(SummaryTest, SummaryNotStoredIsKeptAndTheRetryStoresItWithoutANewRun) {
    const Meeting meeting = storedMeeting(QStringLiteral("Me: budget review"));
    backend->addFault(localbackend::Fault(
        "PATCH", QStringLiteral("/rest/v1/meetings"), localbackend::Fault::Kind::Respond,
        localbackend::Response::json(500, QJsonObject{{"message", "db down"}}), 0, -1));
    const Meeting result = awaitTask(appState->pipeline().summarizeMeeting(
        meeting, meeting.transcript, QString(), std::nullopt));
    ASSERT_TRUE(result.processingNote);
    EXPECT_TRUE(result.processingNote->startsWith(MeetingPipeline::summarySaveFailedPrefix + u' '));
    EXPECT_TRUE(result.processingNote->endsWith(u". Tap Summarize again to save it."));
    EXPECT_TRUE(appState->meetingStore().processingRecovery(meeting.id).has_value());

    // Still failing: the retry reports the save and keeps the summary.
    startRecordingAnalytics();
    awaitTask(appState->pipeline().retrySummary(meeting));
    EXPECT_EQ(eventCount(QStringLiteral("processing_retry")), 1u);
    EXPECT_TRUE(appState->meetingStore().processingRecovery(meeting.id).has_value());

    backend->clearFaults();
    awaitTask(appState->pipeline().retrySummary(meeting));
    EXPECT_EQ(recording->summaryRequests().size(), 1);  // the kept text, not a new summary
    EXPECT_EQ(appState->statusMessage(), u"Ready");
    const Meeting stored = *appState->meetingStore().meeting(meeting.id);
    EXPECT_TRUE(stored.summary.contains(u"budget review"));
    EXPECT_FALSE(stored.processingNote);
    EXPECT_FALSE(appState->meetingStore().processingRecovery(meeting.id).has_value());
    const auto retries = analytics->events(QStringLiteral("processing_retry"));
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_EQ(retries[0].properties->value("outcome").toString(), u"save_failed");
    EXPECT_EQ(retries[1].properties->value("outcome").toString(), u"success");

    // A meeting no longer listed: nothing happens.
    Meeting gone = meeting;
    gone.id = QUuid::createUuid();
    awaitTask(appState->pipeline().retrySummary(gone));
    EXPECT_EQ(analytics->events(QStringLiteral("processing_retry")).size(), 2u);
}

using RetranscriptionTest = ProcessingTest;

// The kept tracks become the transcript; they go once it is stored only when the meeting has a
// recording of its own on disk, and are otherwise its only audio (a stop on a full disk, a
// recovered recording whose mix failed), which stays.
TEST_F(RetranscriptionTest, KeptTracksBecomeTheTranscriptAndGoOnlyBesideTheMeetingsOwnRecording) {
    for (const bool ownRecording : {true, false}) {
        SCOPED_TRACE(ownRecording ? "with its own recording" : "the tracks its only audio");
        Meeting meeting = storedMeeting(QString());
        const QString name =
            ownRecording ? u"mic-20240601-090000.wav"_qs : u"mic-20240601-091500.wav"_qs;
        const QString mic = writeWav(recordingPath(name), track16k, 6, burstsAt({1, 3}));
        if (ownRecording) {
            meeting.audioFileName = u"meeting-20240601-090000.m4a"_qs;
            writeWav(recordingPath(*meeting.audioFileName), track16k, 6, silence());
        }
        meeting.sourceAudioFileNames = QStringList{name};
        meeting.processingNote = InterruptedRecordings::interruptionNote;
        ASSERT_TRUE(awaitTask(appState->meetingStore().updateMeeting(meeting)));

        // Two retries of one meeting at once: the second is refused while the first runs.
        const qsizetype calls = recording->transcriptionCalls().size();
        auto first = appState->pipeline().retryTranscription(meeting);
        awaitTask(appState->pipeline().retryTranscription(meeting));
        awaitTask(std::move(first));
        EXPECT_EQ(recording->transcriptionCalls().size(), calls + 1);  // one track, one run

        const Meeting stored = *appState->meetingStore().meeting(meeting.id);
        EXPECT_TRUE(stored.transcript.startsWith(u"Me: ")) << stored.transcript.toStdString();
        ASSERT_TRUE(stored.timestampedTranscript);
        EXPECT_EQ(stored.timestampedTranscript->size(), 2);
        EXPECT_FALSE(stored.summary.isEmpty());  // summarised after the new transcript
        EXPECT_FALSE(stored.processingNote);
        EXPECT_EQ(QFile::exists(mic), !ownRecording);
        EXPECT_EQ(stored.sourceAudioFileNames.has_value(), !ownRecording);
        if (!ownRecording)
            continue;

        // The tracks are gone now: a retry transcribes the meeting's own recording (silent here).
        awaitTask(appState->pipeline().retryTranscription(meeting));
        EXPECT_EQ(appState->meetingStore().meeting(meeting.id)->processingNote,
                  u"Transcription found no speech in the recording.");
    }
}

TEST_F(RetranscriptionTest, SilenceIsNoTranscript) {
    Meeting meeting = storedMeeting(QString());
    const QString mic = writeWav(recordingPath("mic-20240601-100000.wav"), track16k, 3, silence());
    meeting.sourceAudioFileNames = QStringList{"mic-20240601-100000.wav"};
    ASSERT_TRUE(awaitTask(appState->meetingStore().updateMeeting(meeting)));
    awaitTask(appState->pipeline().retryTranscription(meeting));
    EXPECT_EQ(appState->statusMessage(), u"Transcription found no speech in the recording.");
    EXPECT_EQ(appState->meetingStore().meeting(meeting.id)->processingNote,
              appState->statusMessage());
    EXPECT_TRUE(QFile::exists(mic));
}

// "Transcribe again", on the hosted service and on this computer, reads the meeting's whole
// microphone track and mutes on it the spans in which the other side sounds, as the stop does:
// what the user said alone comes back as "Me", what they said over the other side stays in the
// track and out of the transcript. A practice call's microphone hears no loudspeaker and keeps
// both. The system track started 1 s after the microphone's; the other side sounds from 6 s to
// 9.5 s of the microphone's time.
TEST_F(RetranscriptionTest, TheWholeMicrophoneTrackIsReadWithTheOtherSidesSpansMuted) {
    writeHelloWorldModels(Paths::localModels());
    LocalAISettings::setParakeetDownloaded(true);
    const auto restore = qScopeGuard([] {
        ParakeetTranscriber::shared().unloadModels();
        LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::AppleSpeech);
    });
    const AudioFormat float16k{16000, 1, SampleType::Float32, true};
    const Signal otherSide = [](std::uint32_t, double t) {
        return t >= 5 && t < 8.5 ? 0.2f * float(std::sin(2 * M_PI * 300 * t)) : 0.0f;
    };
    struct Case {
        const char* name;
        AIProcessingMode mode;
        Signal user;       // alone at the start, and again from 6.5 s
        QStringView word;  // what the service hears in each of the user's turns
    };
    const Case cases[] = {
        {"hosted service", AIProcessingMode::Cloud, burstsAt({1, 7}), u"speech@"},
        {"this computer", AIProcessingMode::PrivateOffline,
         [](std::uint32_t, double t) { return helloWorldLevel(t) + helloWorldLevel(t - 6); },
         u"hello"},
    };
    int stamp = 0;
    for (const Case& c : cases) {
        // The on-device model, when chosen, transcribes cloud meetings too.
        LocalAISettings::setTranscriptionModel(
            c.mode == AIProcessingMode::PrivateOffline
                ? LocalAISettings::TranscriptionModel::ParakeetV3
                : LocalAISettings::TranscriptionModel::AppleSpeech);
        for (const bool practiceCall : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (practiceCall ? ", a practice call" : ""));
            const QString name = QStringLiteral("20240602-0900%1").arg(++stamp, 2, 10, QChar('0'));
            const QStringList tracks{"mic-" + name + ".wav", "system-" + name + ".wav"};
            const QString mic = writeWav(recordingPath(tracks[0]), float16k, 10, c.user);
            writeWav(recordingPath(tracks[1]), float16k, 9, otherSide);
            const auto bytes = [](const QString& path) {
                QFile f(path);
                return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            };
            const QByteArray micBefore = bytes(mic);
            NewMeeting input;
            input.title = QStringLiteral("Double talk");
            input.duration = 10;
            input.processingMode = c.mode;
            input.processingNote = QStringLiteral("Transcription failed: the service was away.");
            input.sourceAudioFileNames = tracks;
            input.systemAudioOffset = 1.0;
            if (practiceCall)
                input.micBleedGated = false;
            const std::optional<Meeting> made =
                awaitTask(appState->meetingStore().createMeeting(std::move(input)));
            ASSERT_TRUE(made);
            ASSERT_EQ(LocalMeetingRepository::isLocalMeeting(*made),
                      c.mode == AIProcessingMode::PrivateOffline);

            // What the stop made of the same tracks.
            RecordingSides sides;
            sides.micPath = mic;
            sides.systemPath = recordingPath(tracks[1]);
            sides.systemOffsetSeconds = 1.0;
            sides.duration = 10;
            sides.micBleedGated = !practiceCall;
            sides.usesParakeet = c.mode == AIProcessingMode::PrivateOffline;
            sides.processingMode = c.mode;
            TranscriptionEnvironment environment;
            environment.makeFileTranscriber = [this](AIProcessingMode mode) {
                return config->makeFileTranscriber(mode);
            };
            const RecordingTranscription atStop = awaitTask(
                RecordingTranscriptionStep::transcribeRecording(sides, environment), 60000);

            awaitTask(appState->pipeline().retryTranscription(*made), 60000);
            const Meeting stored = *appState->meetingStore().meeting(made->id);
            ASSERT_TRUE(stored.timestampedTranscript) << appState->statusMessage().toStdString();
            const auto mine = [](const QList<TranscriptSegment>& segments) {
                QStringList texts;
                for (const TranscriptSegment& s : segments)
                    if (s.speaker == TranscriptSegment::Speaker::Me)
                        texts.append(s.text);
                return texts.join(u' ');
            };
            EXPECT_EQ(mine(*stored.timestampedTranscript).count(c.word), practiceCall ? 2 : 1)
                << stored.transcript.toStdString();
            EXPECT_EQ(mine(*stored.timestampedTranscript), mine(atStop.segments));
            // Without a recording of its own, the tracks are still the meeting's audio, as made.
            EXPECT_EQ(bytes(mic), micBefore);
        }
    }
}

using SaveTest = ProcessingTest;

// The meeting is stored with the date for a title before the title engine has said anything;
// the engine's answer replaces it only when it is a title and nobody renamed the meeting.
TEST_F(SaveTest, TheMeetingIsSavedBeforeItsTitleAndTheTitleFollows) {
    using localbackend::Fault;
    using localbackend::Response;
    struct Case {
        const char* name;
        std::optional<Fault> fault;
        bool renamed;
        bool generated;
    };
    const QString path = QStringLiteral("/functions/v1/meeting-title");
    const std::vector<Case> cases = {
        {"an engine that answers", std::nullopt, false, true},
        {"a blank answer",
         Fault("POST", path, Fault::Kind::Respond,
               Response::json(200, QJsonObject{{"title", "  "}})),
         false, false},
        {"a failure",
         Fault("POST", path, Fault::Kind::Respond,
               Response::json(500, QJsonObject{{"error", "x"}})),
         false, false},
        {"renamed by the user meanwhile",
         Fault("POST", path, Fault::Kind::Respond,
               Response::json(200, QJsonObject{{"title", "Launch plan"}}), 1500),
         true, false},
        {"an engine that never answers", Fault("POST", path, Fault::Kind::Hang), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Meeting& m : appState->meetingStore().meetings())
            awaitTask(appState->meetingStore().deleteMeeting(m));
        backend->clearFaults();
        backend->clearRequests();
        if (c.fault)
            backend->addFault(*c.fault);
        const QString dated = defaultMeetingTitle(QDateTime::currentDateTime());
        auto save = appState->pipeline().saveFinishedRecording(
            dated, QStringLiteral("Me: we agreed to ship the launch plan on friday"), {}, 60,
            std::nullopt, std::nullopt, QString(), QString(), std::nullopt, RecordingHandoff(),
            std::nullopt, AIProcessingMode::Cloud, {});
        ASSERT_TRUE(
            waitFor([&] { return appState->meetingStore().meetings().size() == 1; }, 15000));
        const QUuid id = appState->meetingStore().meetings().constFirst().id;
        if (c.renamed) {
            MeetingEdit edit;
            edit.title = QStringLiteral("My own name");
            ASSERT_TRUE(awaitTask(appState->meetingStore().updateMeetingFields(id, edit)));
        }
        ASSERT_TRUE(waitFor([&] { return requestCount("POST", path) == 1; }, 15000));
        if (c.fault && c.fault->kind == Fault::Kind::Hang) {
            EXPECT_EQ(appState->meetingStore().meeting(id)->title, dated);
            continue;  // the engine's limit ends it; nothing waits for it
        }
        awaitTask(std::move(save), 60000);
        spin(1500);
        const QString title = appState->meetingStore().meeting(id)->title;
        if (c.renamed)
            EXPECT_EQ(title, u"My own name");
        else if (c.generated)
            EXPECT_NE(title, dated);
        else
            EXPECT_EQ(title, dated);
    }
}

// How long a title may take follows the private-mode setting when it is asked for, not the
// mode the meeting was recorded in; the engine stays the recording's (here the hosted one).
TEST_F(SaveTest, TheTitleWaitFollowsThePrivateModeSettingOfTheMoment) {
    using localbackend::Fault;
    using localbackend::Response;
    const QString path = QStringLiteral("/functions/v1/meeting-title");
    cloudTitleLimitSeconds = 1;
    privateTitleLimitSeconds = 5;
    makeState();
    for (const bool privateMode : {false, true}) {
        SCOPED_TRACE(privateMode ? "private mode on" : "private mode off");
        LocalAISettings::setProcessingMode(privateMode ? AIProcessingMode::PrivateOffline
                                                       : AIProcessingMode::Cloud);
        for (const Meeting& m : appState->meetingStore().meetings())
            awaitTask(appState->meetingStore().deleteMeeting(m));
        backend->clearFaults();
        backend->clearRequests();
        // Slower than the limit with private mode off, well within the one with it on.
        backend->addFault(Fault("POST", path, Fault::Kind::Respond,
                                Response::json(200, QJsonObject{{"title", "Launch plan"}}), 2500));
        const QString dated = defaultMeetingTitle(QDateTime::currentDateTime());
        awaitTask(appState->pipeline().saveFinishedRecording(
                      dated, QStringLiteral("Me: we agreed to ship the launch plan on friday"), {},
                      60, std::nullopt, std::nullopt, QString(), QString(), std::nullopt,
                      RecordingHandoff(), std::nullopt, AIProcessingMode::Cloud, {}),
                  60000);
        spin(3000);
        EXPECT_EQ(requestCount("POST", path), 1);
        ASSERT_EQ(appState->meetingStore().meetings().size(), 1);
        EXPECT_EQ(appState->meetingStore().meetings().constFirst().title,
                  privateMode ? QStringLiteral("Launch plan") : dated);
    }
    LocalAISettings::setProcessingMode(AIProcessingMode::Cloud);
}

// The backend gone during the save and back a few seconds later: the meeting waits in the list
// marked as not saved and is sent by itself, without a relaunch or a focus change; the alert that
// said so goes then, and the title engine names the meeting.
TEST_F(SaveTest, AQueuedMeetingIsListedAndSentByItselfWhenTheBackendIsBack) {
    MeetingStoreForPages archive(appState->meetingStore());
    MeetingsListModel list(&archive);
    backend->suspend();
    awaitTask(appState->pipeline().saveFinishedRecording(
                  QStringLiteral("Planning"), QStringLiteral("Me: the plan holds"), {}, 60,
                  std::nullopt, std::nullopt, QString(), QString(), std::nullopt,
                  RecordingHandoff(), std::nullopt, AIProcessingMode::Cloud, {}),
              60000);
    ASSERT_TRUE(appState->meetingStore().lastCreateWasQueued());
    ASSERT_EQ(appState->meetingStore().meetings().size(), 1);
    const QUuid id = appState->meetingStore().meetings().constFirst().id;
    EXPECT_TRUE(appState->meetingStore().isAwaitingUpload(id));
    list.refresh();
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_TRUE(list.data(list.index(0), MeetingsListModel::MetaRole)
                    .toString()
                    .endsWith(u"Not saved yet"));
    const QString alert = appState->pipeline().meetingProcessingErrorMessage().value_or(QString());
    EXPECT_TRUE(alert.startsWith(u"Could not reach the backend"));
    EXPECT_TRUE(alert.endsWith(
        u". The meeting is kept on this computer and will be saved when the connection is back."))
        << alert.toStdString();

    spin(3000);
    ASSERT_TRUE(backend->resume());
    ASSERT_TRUE(waitFor([&] { return !appState->meetingStore().isAwaitingUpload(id); }, 60000));
    EXPECT_FALSE(PendingMeetingUploads::exists(id));
    const auto rows = [this] { return backend->tables().rows(QStringLiteral("meetings")); };
    EXPECT_EQ(rows().size(), 1);
    list.refresh();
    EXPECT_FALSE(
        list.data(list.index(0), MeetingsListModel::MetaRole).toString().contains(u"Not saved"));
    EXPECT_FALSE(appState->pipeline().meetingProcessingErrorMessage());
    const auto title = [&] { return rows().first().toObject().value(u"title").toString(); };
    EXPECT_TRUE(waitFor([&] { return title() == u"the plan holds"; }, 30000))
        << title().toStdString();
}

using AnalysesTest = ProcessingTest;

TEST_F(AnalysesTest, ChapteredMeetingsGetChaptersOthersInsights) {
    const auto requests = [this](const char* function) {
        return requestCount("POST", QStringLiteral("/functions/v1/") + QLatin1String(function));
    };
    QString longTranscript;
    for (int i = 0; i < 160; ++i)
        longTranscript += QStringLiteral("Me: word%1\n").arg(i);
    const Meeting chaptered = storedMeeting(longTranscript);
    ASSERT_TRUE(MeetingStore::usesChapteredPage(chaptered));
    awaitTask(appState->pipeline().startMeetingAnalyses(chaptered, false, false));
    EXPECT_EQ(requests("meeting-analyze-chapters"), 1);
    EXPECT_EQ(requests("meeting-analyze-insights"), 0);

    // Too short for coaching on the chaptered page: nothing; a demo meeting still gets insights.
    QSignalSpy updated(&NotificationHub::instance(), &NotificationHub::posted);
    const Meeting shortMeeting = storedMeeting(QStringLiteral("Me: a quick word"));
    awaitTask(appState->pipeline().startMeetingAnalyses(shortMeeting, false, false));
    EXPECT_EQ(requests("meeting-analyze-insights"), 0);
    Meeting demo = shortMeeting;
    demo.id = QUuid::createUuid();
    demo.source = QStringLiteral("demo");
    awaitTask(appState->pipeline().startMeetingAnalyses(demo, false, false));
    EXPECT_EQ(requests("meeting-analyze-insights"), 1);
    bool told = false;
    for (const auto& post : updated)
        told |= post[0].toString() == Notifications::meetingInsightsUpdated &&
                post[1].toMap().value("meetingId").value<QUuid>() == demo.id;
    EXPECT_TRUE(told);

    // Insights ready and asked to skip them: nothing.
    demo.insightsStatus = InsightsStatus::Ready;
    awaitTask(appState->pipeline().startMeetingAnalyses(demo, false, true));
    EXPECT_EQ(requests("meeting-analyze-insights"), 1);
}

class RecoveryTest : public ProcessingTest {
protected:
    // The marker of this user's cloud recording of the given stamp, started a minute ago.
    InterruptedRecordings::Marker ownMarker(const QString& stamp) const {
        InterruptedRecordings::Marker marker;
        marker.micFileName = "mic-" + stamp + ".wav";
        marker.systemFileName = "system-" + stamp + ".wav";
        marker.startedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
        marker.processingMode = QStringLiteral("cloud");
        marker.userId = session.user.id.toString(QUuid::WithoutBraces).toUpper();
        return marker;
    }
    // Room on the disk again and a launch, which mixes the kept tracks: the meeting then.
    Meeting launchWithRoom(SmallDisk& disk, const QUuid& id) {
        disk.makeRoom();
        makeState();
        awaitTask(appState->meetingStore().loadMeetings());
        awaitTask(appState->pipeline().mixKeptRecordings(), 60000);
        return appState->meetingStore().meeting(id).value_or(Meeting());
    }
    // The meeting, and the status line, say that its tracks are its only audio until there is
    // room, and the tracks are there under the names it keeps.
    void expectTracksWaitForRoom(const Meeting& meeting, const QStringList& tracks) const {
        EXPECT_EQ(meeting.processingNote.value_or(QString()).toStdString(),
                  MeetingProcessingRecovery::diskFullTracksKept.toStdString());
        EXPECT_EQ(appState->statusMessage(), MeetingProcessingRecovery::diskFullTracksKept);
        EXPECT_EQ(meeting.sourceAudioFileNames, tracks);
        for (const QString& name : tracks)
            EXPECT_TRUE(QFile::exists(recordingPath(name))) << name.toStdString();
    }
};

TEST_F(RecoveryTest, InterruptedRecordingBecomesATranscribedMeeting) {
    const QString stamp = QStringLiteral("20240601-090000");
    writeWav(recordingPath("mic-" + stamp + ".wav"), track16k, 6, burstsAt({1, 3}));
    writeWav(recordingPath("system-" + stamp + ".wav"), track16k, 6, burstsAt({2}));
    InterruptedRecordings::Marker marker = ownMarker(stamp);
    marker.applyCalendarContext(
        CalendarContext(QStringLiteral("evt-1"), QStringLiteral("  Design review "),
                        {QStringLiteral("Bo <bo@example.com>")}, std::nullopt, std::nullopt));
    const QString markerPath = *InterruptedRecordings::writeMarker(marker);
    // Another user's cloud recording stays for them.
    InterruptedRecordings::Marker theirs = marker;
    const QString theirStamp = QStringLiteral("20240601-080000");
    theirs.micFileName = "mic-" + theirStamp + ".wav";
    theirs.systemFileName = "system-" + theirStamp + ".wav";
    theirs.userId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    writeWav(recordingPath(theirs.micFileName), track16k, 3, burstsAt({1}));
    const QString theirMarker = *InterruptedRecordings::writeMarker(theirs);

    awaitTask(appState->pipeline().recoverInterruptedRecordings(), 60000);
    EXPECT_FALSE(appState->pipeline().isRecoveringInterruptedRecordings());
    EXPECT_FALSE(QFile::exists(markerPath));
    EXPECT_TRUE(QFile::exists(theirMarker));
    EXPECT_TRUE(QFile::exists(recordingPath(theirs.micFileName)));

    ASSERT_EQ(appState->meetingStore().meetings().size(), 1);
    const Meeting meeting = appState->meetingStore().meetings().constFirst();
    EXPECT_EQ(meeting.title, u"Design review");
    EXPECT_EQ(meeting.calendarEventId, u"evt-1");
    EXPECT_TRUE(meeting.transcript.contains(u"Me: ")) << meeting.transcript.toStdString();
    EXPECT_TRUE(meeting.transcript.contains(u"Them: ")) << meeting.transcript.toStdString();
    EXPECT_FALSE(meeting.processingNote);  // transcribed and summarised
    EXPECT_FALSE(meeting.summary.isEmpty());
    ASSERT_TRUE(meeting.audioFileName);
    EXPECT_TRUE(QFile::exists(recordingPath(*meeting.audioFileName)));
    EXPECT_FALSE(QFile::exists(recordingPath(marker.micFileName)));
    const auto events = analytics->events(QStringLiteral("interrupted_recording_recovered"));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].properties->value("duration_seconds").toLongLong(), 6);
    EXPECT_EQ(events[0].properties->value("legacy").toBool(), false);
    EXPECT_EQ(events[0].properties->value("queued").toBool(), false);
}

// What a stop killed at each of its steps leaves on disk, and what the next launch makes of it:
// one meeting, named from its transcript, and every file in the folder one that meeting holds.
TEST_F(RecoveryTest, AStopKilledAtAnyStepLeavesOneMeetingAndNoStrayFile) {
    enum class Step { Mixing, Mixed, Saved, SavedUnsummarized, SavedWithTracks };
    struct Case {
        const char* name;
        Step step;
    };
    const std::vector<Case> cases = {
        {"killed while the mix was written", Step::Mixing},
        {"killed after the mix, before the save", Step::Mixed},
        {"killed after the save, before its clean-up", Step::Saved},
        {"killed after the save, before its summary and title", Step::SavedUnsummarized},
        {"killed after a full disk's save with the tracks for audio", Step::SavedWithTracks},
    };
    QDir folder(Paths::recordings());
    int day = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Meeting& m : appState->meetingStore().meetings())
            awaitTask(appState->meetingStore().deleteMeeting(m));
        for (const QString& name : folder.entryList(QDir::Files))
            folder.remove(name);
        const QString stamp = QStringLiteral("202406%1-090000").arg(day++);
        const QString mic =
            writeWav(recordingPath("mic-" + stamp + ".wav"), track16k, 4, burstsAt({1, 2}));
        InterruptedRecordings::Marker marker = ownMarker(stamp);
        marker.mixFileName = "recording-" + stamp + ".m4a";
        marker.micOnlyFileName = "mic-only-" + stamp + ".m4a";
        marker.datedTitle = defaultMeetingTitle(marker.startedAt.addSecs(4));
        const QString markerPath = *InterruptedRecordings::writeMarker(marker);
        const QString mix = recordingPath(*marker.mixFileName);
        if (c.step == Step::Mixing) {
            QFile stub(mix + ".part");
            ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
            stub.write(QByteArray(262144, '\0'));
        } else if (c.step == Step::SavedWithTracks) {
            NewMeeting saved;
            saved.title = QStringLiteral("Saved with its tracks");
            saved.duration = 4;
            saved.processingNote = QStringLiteral("Audio couldn't be saved: no room");
            saved.sourceAudioFileNames = QStringList{marker.micFileName};
            ASSERT_TRUE(awaitTask(appState->meetingStore().createMeeting(std::move(saved))));
        } else {
            RecordingAudio::transcodeTrack(mic, mix, QStringLiteral("mic"), {});
        }
        if (c.step == Step::Saved || c.step == Step::SavedUnsummarized) {
            NewMeeting saved;
            saved.title = QStringLiteral("Saved before the kill");
            if (c.step == Step::SavedUnsummarized) {
                saved.title = *marker.datedTitle;
                saved.transcript = QStringLiteral("Me: the budget moves to march");
            }
            saved.duration = 4;
            saved.audioFileName = *marker.mixFileName;
            ASSERT_TRUE(awaitTask(appState->meetingStore().createMeeting(std::move(saved))));
        }

        awaitTask(appState->pipeline().recoverInterruptedRecordings(), 60000);

        EXPECT_FALSE(QFile::exists(markerPath));
        ASSERT_EQ(appState->meetingStore().meetings().size(), 1);
        const Meeting meeting = appState->meetingStore().meetings().constFirst();
        if (c.step == Step::Saved) {
            EXPECT_EQ(meeting.title, u"Saved before the kill");
            EXPECT_TRUE(meeting.summary.isEmpty());  // nothing to summarize
        } else if (c.step == Step::SavedWithTracks) {
            EXPECT_EQ(meeting.title, u"Saved with its tracks");
            EXPECT_TRUE(QFile::exists(mic));  // its audio until a launch with room mixes it
        } else if (c.step == Step::SavedUnsummarized) {
            EXPECT_TRUE(meeting.summary.contains(u"budget")) << meeting.summary.toStdString();
            EXPECT_EQ(meeting.title, u"the budget moves to march");
        } else {
            EXPECT_FALSE(meeting.transcript.isEmpty());
            EXPECT_NE(meeting.title, defaultMeetingTitle(marker.startedAt));  // named from it
        }
        if (c.step == Step::Mixed)
            EXPECT_EQ(meeting.audioFileName, marker.mixFileName);  // taken, not made again
        QStringList held{meeting.audioFileName.value_or(QString()),
                         meeting.micAudioFileName.value_or(QString())};
        held += meeting.sourceAudioFileNames.value_or(QStringList());
        for (const QString& name : folder.entryList(QDir::Files))
            EXPECT_TRUE(held.contains(name)) << "stray: " << name.toStdString();
    }
}

// Meetings a full disk left with their raw tracks and no recording: the next launch mixes them.
// One with its transcript is then an ordinary meeting (its note, tracks and missing summary
// dealt with); one without keeps its note and tracks for "Transcribe again".
TEST_F(RecoveryTest, KeptTracksWithoutARecordingAreMixedAtTheNextLaunch) {
    struct Case {
        const char* name;
        QString transcript;
        QString note;
        bool micOnlyMade = false;  // the stop's microphone-only file fitted where the mix did not
        std::optional<QString> noteAfter = std::nullopt;  // when not the note as it was
    };
    const QString noRoom = QStringLiteral(
        "Audio couldn't be saved: Could not write recording: No space left on device");
    const std::vector<Case> cases = {
        {"transcribed", QStringLiteral("Me: the launch moves to friday"), noRoom},
        {"not transcribed", QString(), QStringLiteral("Transcription failed: offline")},
        {"transcribed, with its microphone-only file", QStringLiteral("Me: ship it"), noRoom, true},
        // A stop that could neither transcribe nor mix: once mixed, the transcription's part
        // alone still holds.
        {"neither transcribed nor mixed", QString(),
         MeetingProcessingRecovery::bothFailed(QStringLiteral("Transcription failed: offline"),
                                               MeetingProcessingRecovery::diskFullTracksKept),
         false, QStringLiteral("Transcription failed: offline.")},
    };
    int day = 20;
    QList<QPair<QUuid, Case>> made;
    for (const Case& c : cases) {
        const QString stamp = QStringLiteral("202406%1-090000").arg(day++);
        const QString mic =
            writeWav(recordingPath("mic-" + stamp + ".wav"), track16k, 3, burstsAt({1}));
        writeWav(recordingPath("system-" + stamp + ".wav"), track16k, 3, burstsAt({2}));
        NewMeeting input;
        if (c.micOnlyMade) {
            input.micAudioFileName = "mic-only-" + stamp + ".m4a";
            RecordingAudio::transcodeTrack(mic, recordingPath(*input.micAudioFileName),
                                           QStringLiteral("mic-only"), {});
        }
        input.title = QString::fromLatin1(c.name);
        input.transcript = c.transcript;
        input.duration = 3;
        input.processingNote = c.note;
        input.sourceAudioFileNames =
            QStringList{"mic-" + stamp + ".wav", "system-" + stamp + ".wav"};
        const std::optional<Meeting> m =
            awaitTask(appState->meetingStore().createMeeting(std::move(input)));
        ASSERT_TRUE(m);
        made.append({m->id, c});
    }

    awaitTask(appState->pipeline().mixKeptRecordings(), 60000);

    QStringList named;  // every file of the folder, by the meetings' rows and recovery entries
    for (const auto& [id, c] : made) {
        SCOPED_TRACE(c.name);
        const Meeting m = *appState->meetingStore().meeting(id);
        ASSERT_TRUE(m.audioFileName);
        EXPECT_GT(InterruptedRecordings::audioFileDuration(recordingPath(*m.audioFileName)), 2.5);
        // The microphone-only file made beside the mix is the meeting's, in its row too.
        QJsonObject row;
        for (const QJsonValue& r : backend->tables().rows(QStringLiteral("meetings")))
            if (QUuid::fromString(r.toObject().value(u"id").toString()) == id)
                row = r.toObject();
        ASSERT_TRUE(m.micAudioFileName);
        EXPECT_EQ(row.value(u"mic_audio_file_name").toString(), *m.micAudioFileName);
        EXPECT_EQ(m.micAudioFileName->startsWith(u"mic-only-2024"), c.micOnlyMade);
        EXPECT_GT(InterruptedRecordings::audioFileDuration(recordingPath(*m.micAudioFileName)),
                  2.5);
        named << row.value(u"audio_file_name").toString() << *m.micAudioFileName
              << m.sourceAudioFileNames.value_or(QStringList());
        if (c.transcript.isEmpty()) {
            EXPECT_EQ(m.processingNote, c.noteAfter.value_or(c.note));
            EXPECT_EQ(sourceAudioPaths(m).size(), 2);
            for (const QString& path : sourceAudioPaths(m))
                EXPECT_TRUE(QFile::exists(path));
        } else {
            EXPECT_FALSE(m.processingNote);
            EXPECT_FALSE(m.sourceAudioFileNames);
            EXPECT_FALSE(m.summary.isEmpty());
            // The untranscribed ones' tracks only.
            EXPECT_EQ(QDir(Paths::recordings()).entryList({"*.wav"}).size(),
                      2 * std::count_if(cases.begin(), cases.end(),
                                        [](const Case& k) { return k.transcript.isEmpty(); }));
        }
    }
    named.sort();
    EXPECT_EQ(QDir(Paths::recordings()).entryList(QDir::Files, QDir::Name), named);
}

// "Transcribe again" on a meeting whose only audio is its kept tracks, with the disk full: the
// transcript is stored, the meeting says plainly why its recording is not made, and the file
// that names the tracks stays as it was; the next launch with room mixes them.
TEST_F(RecoveryTest, ATranscriptionRetryOnAFullDiskKeepsTheTracksNamed) {
    SmallDisk disk(Paths::dataRoot(), "4m");
    if (!disk.mounted())
        GTEST_SKIP() << "a small file system of its own needs root to mount";
    const QString stamp = QStringLiteral("20240625-090000");
    const QStringList tracks{"mic-" + stamp + ".wav", "system-" + stamp + ".wav"};
    writeWav(recordingPath(tracks[0]), track16k, 3, burstsAt({1}));
    writeWav(recordingPath(tracks[1]), track16k, 3, burstsAt({2}));
    NewMeeting input;
    input.title = QStringLiteral("Stopped by a full disk");
    input.duration = 3;
    input.processingNote = QStringLiteral(
        "Audio couldn't be saved: Could not write recording: No space left on device");
    input.sourceAudioFileNames = tracks;
    const std::optional<Meeting> made =
        awaitTask(appState->meetingStore().createMeeting(std::move(input)));
    ASSERT_TRUE(made);
    const QString recoveryFile = ProcessingRecoveryStore::filePath();
    const auto bytes = [&] {
        QFile f(recoveryFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes();
    ASSERT_FALSE(before.isEmpty());
    disk.fill();

    awaitTask(appState->pipeline().retryTranscription(*made), 60000);
    EXPECT_EQ(bytes().toStdString(), before.toStdString());
    for (const QString& name : tracks)
        EXPECT_TRUE(QFile::exists(recordingPath(name))) << name.toStdString();
    const Meeting now = *appState->meetingStore().meeting(made->id);
    EXPECT_TRUE(now.transcript.contains(u"Me: ")) << now.transcript.toStdString();
    EXPECT_EQ(now.sourceAudioFileNames, tracks);
    ASSERT_TRUE(now.processingNote);
    EXPECT_TRUE(now.processingNote->contains(u"the disk of this computer is full"))
        << now.processingNote->toStdString();
    EXPECT_EQ(appState->statusMessage(), *now.processingNote);

    // Room again, and a launch: the meeting's recording is made of the tracks, which then go.
    const Meeting mixed = launchWithRoom(disk, made->id);
    ASSERT_TRUE(mixed.audioFileName);
    EXPECT_GT(InterruptedRecordings::audioFileDuration(recordingPath(*mixed.audioFileName)), 2.5);
    EXPECT_FALSE(mixed.processingNote);
    EXPECT_FALSE(mixed.summary.isEmpty());
    for (const QString& name : tracks)
        EXPECT_FALSE(QFile::exists(recordingPath(name))) << name.toStdString();
}

// "Transcribe again" on a meeting a full disk left with its tracks for its only audio, while
// that disk (the recordings' own) is still full and the rest has room: the transcript is
// stored and the note that its tracks wait for room stays, with its summary and analyses held
// back until the launch that mixes them.
TEST_F(RecoveryTest, ATranscriptionRetryKeepsTheFullDiskNoteWhileTheTracksAreTheOnlyAudio) {
    SmallDisk disk(Paths::recordings(), "8m");
    if (!disk.mounted())
        GTEST_SKIP() << "a small file system of its own needs root to mount";
    // The note of a stop on a full disk, and the one of a stop that could not transcribe either
    // (Private Mode without its model): the transcription's part is done with once it ran.
    const QStringList notes{
        MeetingProcessingRecovery::diskFullTracksKept,
        MeetingProcessingRecovery::bothFailed(
            QStringLiteral("Transcription failed: Private Mode transcribes with Parakeet. "
                           "Download it in Settings, then try again."),
            MeetingProcessingRecovery::diskFullTracksKept)};
    QList<std::pair<Meeting, QStringList>> made;
    int day = 26;
    for (const QString& note : notes) {
        const QString stamp = QStringLiteral("202406%1-090000").arg(day++);
        const QStringList tracks{"mic-" + stamp + ".wav", "system-" + stamp + ".wav"};
        writeWav(recordingPath(tracks[0]), track16k, 6, burstsAt({1, 3}));
        writeWav(recordingPath(tracks[1]), track16k, 6, burstsAt({2, 4}));
        NewMeeting input;
        input.title = QStringLiteral("Stopped by a full disk");
        input.duration = 6;
        input.processingNote = note;
        input.sourceAudioFileNames = tracks;
        const std::optional<Meeting> meeting =
            awaitTask(appState->meetingStore().createMeeting(std::move(input)));
        ASSERT_TRUE(meeting);
        made.append({*meeting, tracks});
    }
    disk.fill();
    backend->clearRequests();

    for (const auto& [meeting, tracks] : made) {
        SCOPED_TRACE(meeting.processingNote.value_or(QString()).toStdString());
        awaitTask(appState->pipeline().retryTranscription(meeting), 60000);
        const Meeting now = *appState->meetingStore().meeting(meeting.id);
        EXPECT_TRUE(now.transcript.contains(u"Them: ")) << now.transcript.toStdString();
        expectTracksWaitForRoom(now, tracks);
        EXPECT_TRUE(now.summary.isEmpty());
    }
    for (const char* function :
         {"meeting-summarize", "meeting-analyze-chapters", "meeting-analyze-insights"})
        EXPECT_EQ(requestCount("POST", QStringLiteral("/functions/v1/") + QLatin1String(function)),
                  0)
            << function;
}

// The same for a meeting of this computer's archive, transcribed on this computer by the
// generated model set: with the whole disk full its file cannot take the transcript either, and
// it says so in the words of the cloud meeting, its tracks and their names kept as they were.
TEST_F(RecoveryTest, APrivateTranscriptionRetryOnAFullDiskSaysItWaitsForRoom) {
    SmallDisk disk(Paths::dataRoot(), "16m");
    if (!disk.mounted())
        GTEST_SKIP() << "a small file system of its own needs root to mount";
    writeHelloWorldModels(Paths::localModels());
    LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::ParakeetV3);
    LocalAISettings::setParakeetDownloaded(true);
    const auto restore = qScopeGuard([] {
        ParakeetTranscriber::shared().unloadModels();
        LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::AppleSpeech);
    });
    const QString stamp = QStringLiteral("20240628-090000");
    const QStringList tracks{"mic-" + stamp + ".wav", "system-" + stamp + ".wav"};
    const AudioFormat float16k{16000, 1, SampleType::Float32, true};
    writeWav(recordingPath(tracks[0]), float16k, 4,
             [](std::uint32_t, double t) { return helloWorldLevel(t); });
    writeWav(recordingPath(tracks[1]), float16k, 4, [](std::uint32_t, double) { return 0.0f; });
    NewMeeting input;
    input.title = QStringLiteral("Stopped by a full disk");
    input.duration = 4;
    input.processingMode = AIProcessingMode::PrivateOffline;
    input.processingNote = MeetingProcessingRecovery::diskFullTracksKept;
    input.sourceAudioFileNames = tracks;
    const std::optional<Meeting> made =
        awaitTask(appState->meetingStore().createMeeting(std::move(input)));
    ASSERT_TRUE(made);
    ASSERT_TRUE(LocalMeetingRepository::isLocalMeeting(*made));
    const QString file = LocalMeetingRepository::fileURL(made->id);
    const auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = bytes(file);
    ASSERT_FALSE(before.isEmpty());
    disk.fill();

    // First with the note of a stop that could not write its recording, then with the one the
    // stop leaves on a full disk, then with the one the retry leaves: each ends on the note that
    // the transcript found no room, and that the tracks wait for it.
    const QString waits =
        MeetingProcessingRecovery::bothFailed(MeetingProcessingRecovery::transcriptWaitsForRoom,
                                              MeetingProcessingRecovery::diskFullTracksKept);
    for (const QString& note :
         {QStringLiteral("Audio couldn't be saved: Could not write recording: No space left"),
          MeetingProcessingRecovery::diskFullTracksKept, waits}) {
        SCOPED_TRACE(note.toStdString());
        appState->meetingStore().setProcessingNote(note, made->id);
        awaitTask(
            appState->pipeline().retryTranscription(*appState->meetingStore().meeting(made->id)),
            60000);
        const Meeting now = *appState->meetingStore().meeting(made->id);
        EXPECT_EQ(now.processingNote.value_or(QString()).toStdString(), waits.toStdString());
        EXPECT_EQ(appState->statusMessage(), waits);
        EXPECT_EQ(now.sourceAudioFileNames, tracks);
        for (const QString& name : tracks)
            EXPECT_TRUE(QFile::exists(recordingPath(name))) << name.toStdString();
        EXPECT_EQ(bytes(file).toStdString(), before.toStdString());
    }

    // Room again, and a launch: the tracks become its recording, and "Transcribe again" then
    // stores the transcript in its file.
    const Meeting mixed = launchWithRoom(disk, made->id);
    ASSERT_TRUE(mixed.audioFileName);
    awaitTask(appState->pipeline().retryTranscription(mixed), 60000);
    const std::optional<Meeting> stored = LocalMeetingRepository::load(made->id);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->transcript.contains(u"hello world")) << stored->transcript.toStdString();
}

// Recordings made while the backend is gone keep their tracks and a note that it could not be
// reached. Once it answers again they are transcribed from those tracks by themselves, then
// summarized and named, and the note goes: a meeting saved with that note, one queued on this
// computer, and one left so by an earlier run and found at the next launch.
TEST_F(RecoveryTest, ATranscriptionTheBackendWasGoneForFollowsWhenItIsBack) {
    int minute = 0;
    // A cloud meeting dated for a title, with its own recording and both tracks kept.
    const auto tracksOf = [&](NewMeeting& input) {
        const QString stamp =
            QStringLiteral("20240627-0900%1").arg(minute++, 2, 10, QLatin1Char('0'));
        const QStringList tracks{"mic-" + stamp + ".wav", "system-" + stamp + ".wav"};
        writeWav(recordingPath(tracks[0]), track16k, 4, burstsAt({1}));
        writeWav(recordingPath(tracks[1]), track16k, 4, burstsAt({2}));
        input.audioFileName = "recording-" + stamp + ".m4a";
        writeWav(recordingPath(*input.audioFileName), track16k, 4, burstsAt({1, 2}));
        input.sourceAudioFileNames = tracks;
        input.duration = 4;
        input.processingMode = AIProcessingMode::Cloud;
        return tracks;
    };
    const auto datedMeeting = [&](const std::optional<QString>& note) {
        NewMeeting input;
        input.title = defaultMeetingTitle(QDateTime::currentDateTime());
        input.processingNote = note;
        tracksOf(input);
        return awaitTask(appState->meetingStore().createMeeting(std::move(input)));
    };
    const auto finished = [&](const QUuid& id) {
        const std::optional<Meeting> m = appState->meetingStore().meeting(id);
        return m && !m->transcript.isEmpty() && !m->summary.isEmpty() &&
               !m->title.startsWith(u"Meeting ") && !m->processingNote;
    };
    const auto describeMeeting = [&](const QUuid& id) {
        const Meeting m = appState->meetingStore().meeting(id).value_or(Meeting());
        return QStringList{m.title, m.processingNote.value_or(u"no note"_qs), m.transcript,
                           m.summary}
            .join(u" | ")
            .toStdString();
    };

    // Saved, then its transcription finds the backend gone: the real client's own words.
    const std::optional<Meeting> saved = datedMeeting(InterruptedRecordings::interruptionNote);
    ASSERT_TRUE(saved);
    backend->suspend();
    awaitTask(appState->pipeline().retryTranscription(*saved), 60000);
    const QString offline =
        appState->meetingStore().meeting(saved->id)->processingNote.value_or(QString());
    ASSERT_TRUE(offline.startsWith(u"Transcription failed: Could not reach the backend"))
        << offline.toStdString();

    // A stop while it is gone: the meeting is queued, dated, with the same note.
    NewMeeting stop;
    const QStringList stopTracks = tracksOf(stop);
    MeetingProcessingRecovery recovery;
    recovery.note = offline;
    recovery.sourceAudioFileNames = stopTracks;
    awaitTask(appState->pipeline().saveFinishedRecording(
                  defaultMeetingTitle(QDateTime::currentDateTime()), QString(), {}, 4,
                  stop.audioFileName, std::nullopt, QString(), QString(), std::nullopt,
                  RecordingHandoff(), recovery, AIProcessingMode::Cloud, {}),
              60000);
    ASSERT_TRUE(appState->meetingStore().lastCreateWasQueued());
    const QUuid queued = *appState->meetingStore().lastQueuedMeetingId();

    spin(2000);
    ASSERT_TRUE(backend->resume());
    for (const QUuid& id : {saved->id, queued})
        EXPECT_TRUE(waitFor([&] { return finished(id); }, 30000)) << describeMeeting(id);
    for (const QString& name : stopTracks)
        EXPECT_FALSE(QFile::exists(recordingPath(name))) << name.toStdString();

    // Left so by an earlier run: the next launch finishes it.
    const std::optional<Meeting> earlier = datedMeeting(offline);
    ASSERT_TRUE(earlier);
    makeState();
    awaitTask(appState->meetingStore().loadMeetings());
    awaitTask(appState->pipeline().runStartWork(), 60000);
    EXPECT_TRUE(waitFor([&] { return finished(earlier->id); }, 30000))
        << describeMeeting(earlier->id);
}

// A cut-off recording without a calendar title is dated by when it ended, the moment it is
// listed at, as a stopped one is dated by its hand-off; a title engine that fails leaves that.
TEST_F(RecoveryTest, AnUntitledRecoveryIsDatedByItsEnd) {
    backend->addFault(functionFault(
        "meeting-title", localbackend::Response::json(500, QJsonObject{{"error", "x"}}), 5));
    const QString stamp = QStringLiteral("20240603-090000");
    const QString mic =
        writeWav(recordingPath("mic-" + stamp + ".wav"), track16k, 4, burstsAt({1, 2}));
    const QDateTime ended = QDateTime::currentDateTimeUtc().addSecs(-3600);
    {
        QFile file(mic);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(ended, QFileDevice::FileModificationTime));
    }
    InterruptedRecordings::Marker marker = ownMarker(stamp);
    marker.startedAt = ended.addSecs(-3 * 3600);
    ASSERT_TRUE(InterruptedRecordings::writeMarker(marker));

    awaitTask(appState->pipeline().recoverInterruptedRecordings(), 60000);
    ASSERT_EQ(appState->meetingStore().meetings().size(), 1);
    const Meeting meeting = appState->meetingStore().meetings().constFirst();
    EXPECT_FALSE(meeting.transcript.isEmpty());
    EXPECT_EQ(meeting.title, defaultMeetingTitle(ended));
    EXPECT_EQ(meeting.createdAt.toSecsSinceEpoch(), ended.toSecsSinceEpoch());
}

TEST_F(RecoveryTest, UnsavedRecordingStaysForTheNextLaunch) {
    const QString stamp = QStringLiteral("20240602-090000");
    const QString mic =
        writeWav(recordingPath("mic-" + stamp + ".wav"), track16k, 4, burstsAt({1}));
    InterruptedRecordings::Marker marker;
    marker.micFileName = "mic-" + stamp + ".wav";
    marker.systemFileName = "system-" + stamp + ".wav";
    marker.startedAt = QDateTime::currentDateTimeUtc();
    marker.processingMode = QStringLiteral("cloud");
    const QString markerPath = *InterruptedRecordings::writeMarker(marker);
    // Signed out: the save fails without a queue.
    awaitTask(client->auth().signOut());
    const QStringList before = QDir(Paths::recordings()).entryList(QDir::Files);
    awaitTask(appState->pipeline().recoverInterruptedRecordings(), 60000);
    EXPECT_TRUE(appState->meetingStore().meetings().isEmpty());
    EXPECT_TRUE(QFile::exists(markerPath));
    EXPECT_TRUE(QFile::exists(mic));
    EXPECT_EQ(QDir(Paths::recordings()).entryList(QDir::Files),
              before);  // the new files went again
    EXPECT_EQ(eventCount(QStringLiteral("interrupted_recording_recovered")), 0u);
}

}  // namespace
}  // namespace tessarine::testing
