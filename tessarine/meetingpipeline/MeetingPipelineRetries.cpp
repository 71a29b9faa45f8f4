// The retries of a failed step of a saved meeting (its summary, its transcription) and the titles
// the engine gives meetings that still carry a provisional one.

#include "meetingpipeline/MeetingPipeline.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "backend/BackendError.h"
#include "foundation/AsyncTimeout.h"
#include "foundation/Error.h"
#include "foundation/LocalAISettings.h"
#include "meetingpipeline/MeetingPipelineInternal.h"
#include "meetingpipeline/PipelineArchive.h"
#include "meetings/LocalMeetingRepository.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "recording/RecordingPipeline.h"
#include "shared/MeetingValues.h"
#include "shared/ProcessingStages.h"
#include "shared/Summarizer.h"

namespace tessarine {

using namespace pipeline;

namespace {

void captureRetry(const char* kind, const char* outcome) {
    Analytics::capture(QStringLiteral("processing_retry"),
                       QVariantMap{{QStringLiteral("kind"), QString::fromLatin1(kind)},
                                   {QStringLiteral("outcome"), QString::fromLatin1(outcome)}});
}

}  // namespace

QCoro::Task<> MeetingPipeline::retrySummary(Meeting meeting) {
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
    const std::optional<Meeting> found = store.meeting(meeting.id);
    if (!found || retryingMeetings_.contains(meeting.id))
        co_return;
    RetryGuard guard(self, retryingMeetings_, meeting.id);
    const QUuid id = found->id;

    if (const std::optional<QString> pending = store.pendingSummary(id)) {
        // A summary made earlier and not stored: store it without running the summarizer again.
        setStatusMessage(QStringLiteral("Saving summary…"));
        Meeting updated = *found;
        updated.summary = *pending;
        updated.processingNote.reset();
        const bool saved = co_await store.updateMeeting(updated);
        if (!self)
            co_return;
        oweSummary(id, !saved && store.lastWriteCouldNotReach() &&
                           !LocalMeetingRepository::isLocalMeeting(*found));
        if (!saved) {
            const QString text = summaryNotSavedText(store);
            setStatusMessage(text);
            store.setProcessingNote(text, id);
            captureRetry("summary_save", "save_failed");
            co_return;
        }
        store.clearPendingSummary(id);
        captureRetry("summary_save", "success");
        setStatusMessage(kReady);
        const Meeting now = store.meeting(id).value_or(updated);
        if (!hasNote(now))
            co_await startMeetingAnalyses(now, hasFinishedAnalysis(now), true);
        co_return;
    }

    const Meeting result =
        co_await summarizeMeeting(*found, found->transcript, found->notes, std::nullopt);
    if (!self)
        co_return;
    captureRetry("summary", hasNote(result) ? "failed" : "success");
    if (!hasNote(result))
        co_await startMeetingAnalyses(result, hasFinishedAnalysis(result), true);
}

QCoro::Task<> MeetingPipeline::retryTranscription(Meeting meeting) {
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
    const QUuid id = meeting.id;
    if (retryingMeetings_.contains(id))
        co_return;
    RetryGuard guard(self, retryingMeetings_, id);
    setStatusMessage(QStringLiteral("Transcribing…"));
    // A transcription takes a while (on this computer a minute or more for a long meeting):
    // until the transcript is in, the meeting's page shows the step the way it shows a fresh
    // meeting being prepared.
    const QString stage = processingPhaseLabels().constFirst();
    setPreparingStage(id, stage);
    const auto transcribed = [this, id, stage] {
        if (preparingStages_.value(id) == stage)
            setPreparingStage(id, std::nullopt);
    };
    // A meeting still dated for want of a transcript is named from the new one.
    const std::optional<QString> datedTitle = unfinished_.value(id).titleAfterTranscription;
    const bool cloud = !LocalMeetingRepository::isLocalMeeting(meeting);

    std::pair<QString, QList<TranscriptSegment>> transcription;
    std::exception_ptr failure;
    try {
        transcription =
            co_await RecordingPipeline::retranscribe(meeting, engines_.makeFileTranscriber);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    transcribed();
    if (failure) {
        const QString text = kTranscriptionFailed + describe(failure);
        setStatusMessage(text);
        store.setProcessingNote(text, id);
        captureRetry("transcription", "failed");
        // Out of reach of the backend: transcribed again by itself once it answers, and named
        // then if it is still dated.
        const Meeting now = current(meeting);
        oweTranscription(id, cloud && couldNotReach(failure),
                         carriesItsDate(now) ? std::optional(now.title) : std::nullopt);
        co_return;
    }
    auto& [transcript, segments] = transcription;
    oweTranscription(id, false);
    if (transcript.trimmed().isEmpty()) {
        const QString& text = MeetingProcessingRecovery::noSpeech;
        setStatusMessage(text);
        store.setProcessingNote(text, id);
        captureRetry("transcription", "empty");
        co_return;
    }
    const std::optional<Meeting> found = store.meeting(id);
    if (!found) {
        setStatusMessage(kReady);
        co_return;
    }
    // The kept tracks have done their work once the transcript is stored, but only a meeting with
    // a recording of its own on disk can do without them: without one (a stop on a full disk, a
    // recovered recording whose mix failed) they are its only audio, and they stay with the names
    // that point at them.
    const std::optional<QString> recording = audioPath(*found);
    const bool hasOwnRecording = recording && QFileInfo(*recording).isFile();
    const QStringList keptFiles = hasOwnRecording ? sourceAudioPaths(*found) : QStringList();
    Meeting updated = *found;
    updated.transcript = transcript;
    updated.timestampedTranscript = segments.isEmpty() ? std::nullopt : std::optional(segments);
    updated.processingNote.reset();
    if (hasOwnRecording) {
        updated.sourceAudioFileNames.reset();
        updated.sourceAudioSystemOffsetSeconds.reset();
        updated.sourceAudioMicBleedGated.reset();
    }
    const bool saved = co_await store.updateMeeting(updated);
    if (!self)
        co_return;
    if (!saved) {
        // A meeting of this computer's archive on a full disk: its file could not take the
        // transcript, and its tracks, still its only audio, wait for room as a cloud meeting's
        // do (its file and the recovery file still name them). The note says so after what the
        // retry itself found, or the banner would stand as it was with nothing said.
        const bool waitsForRoom = !hasOwnRecording && store.lastWriteFoundDiskFull();
        const QString text =
            waitsForRoom
                ? MeetingProcessingRecovery::bothFailed(
                      MeetingProcessingRecovery::transcriptWaitsForRoom, kDiskFullTracksKept)
                : QStringLiteral("Transcribed, but saving the transcript failed: ") +
                      storeError(store) + QStringLiteral(". Try again.");
        setStatusMessage(text);
        store.setProcessingNote(text, id);
        captureRetry("transcription", "save_failed");
        co_return;
    }
    for (const QString& path : keptFiles)
        QFile::remove(path);
    captureRetry("transcription", "success");
    if (datedTitle)
        co_await titleSavedMeeting(
            id, *datedTitle, transcript,
            cloud ? AIProcessingMode::Cloud : AIProcessingMode::PrivateOffline);
    if (!self)
        co_return;
    const auto unstored = store.unstoredProcessingFields(id);
    // The transcription's part of a note that told both failures is done with; the audio's
    // still holds.
    const QString audioNote =
        MeetingProcessingRecovery::audioPart(found->processingNote.value_or(QString()));
    if (!hasOwnRecording && ((unstored && unstored->diskFull()) || !audioNote.isEmpty())) {
        // Its tracks are still its only audio, and the note that says why still holds: the
        // meeting is what a stop on a full disk leaves (the recovery file could not take the
        // change either, and still names the tracks as before), its transcript kept, its tracks
        // put together (and it summarized) once a launch finds room.
        const QString text = (unstored && unstored->diskFull()) || audioNote.isEmpty()
                                 ? kDiskFullTracksKept
                                 : audioNote;
        setStatusMessage(text);
        store.setProcessingNote(text, id);
        co_return;
    }
    setStatusMessage(kReady);
    const Meeting now = store.meeting(id).value_or(updated);
    const Meeting summarized =
        co_await summarizeMeeting(now, now.transcript, now.notes, std::nullopt);
    if (!self)
        co_return;
    if (!hasNote(summarized))
        co_await startMeetingAnalyses(summarized, hasFinishedAnalysis(summarized), false);
}

QCoro::Task<> MeetingPipeline::titleSavedMeeting(QUuid meetingId, QString provisionalTitle,
                                                 QString transcript, AIProcessingMode mode) {
    QPointer<MeetingPipeline> self(this);
    TitleGenerator& engine = engines_.titleEngineFor(mode);
    // Asked again with the queued uploads when the engine or the store could not be reached;
    // every other outcome settles it.
    const auto owedAgain = [&](bool unreachable) {
        oweTitle(meetingId,
                 unreachable && mode == AIProcessingMode::Cloud ? std::optional(provisionalTitle)
                                                                : std::nullopt,
                 transcript, mode);
    };
    QString title;
    std::exception_ptr failure;
    try {
        title = co_await AsyncTimeout::run(
            // How long a title may take is the private-mode setting's of now, while the engine
            // stays the recording mode's.
            LocalAISettings::isPrivateMode() ? options_.privateTitleLimitSeconds
                                             : options_.cloudTitleLimitSeconds,
            ProcessingStages::titleGeneration, [&engine, transcript](CancellationToken token) {
                return engine.generateTitle(transcript, std::move(token));
            });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        CrashReporter::captureError(failure);
        owedAgain(couldNotReach(failure));
        co_return;
    }
    title = title.trimmed();
    const std::optional<Meeting> stored = archive_.meeting(meetingId);
    if (title.isEmpty() || !stored || stored->title != provisionalTitle) {
        owedAgain(false);
        co_return;
    }
    MeetingEdit edit;
    edit.title = title;
    const bool saved = co_await archive_.updateMeetingFields(meetingId, edit);
    if (self)
        owedAgain(!saved && archive_.lastWriteCouldNotReach());
}

QCoro::Task<> MeetingPipeline::titleFromTranscript(Meeting meeting) {
    if (meeting.transcript.trimmed().isEmpty())
        co_return;
    const AIProcessingMode mode = LocalMeetingRepository::isLocalMeeting(meeting)
                                      ? AIProcessingMode::PrivateOffline
                                      : AIProcessingMode::Cloud;
    co_await titleSavedMeeting(meeting.id, meeting.title, meeting.transcript, mode);
}

}  // namespace tessarine
