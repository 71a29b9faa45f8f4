// What the shared state does with saved meetings: their summary and analyses, the retries of a
// failed step, the queued uploads and the recovery of recordings cut off by a quit or a crash.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QPointer>
#include <QTimer>

#include "app/AppConfig.h"
#include "app/AppState.h"
#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/SupabaseConfig.h"
#include "foundation/AsyncTimeout.h"
#include "foundation/NotificationHub.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/MeetingStore.h"
#include "meetings/PendingMeetingUploads.h"
#include "meetings/ProcessingRecoveryStore.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "recording/InterruptedRecordings.h"
#include "recording/RecordingPipeline.h"
#include "shared/MeetingValues.h"
#include "shared/ProcessingStages.h"
#include "shared/Summarizer.h"

namespace tessarine {

namespace {

const QString kSummarizing = QStringLiteral("Summarizing…");
const QString kReady = QStringLiteral("Ready");
const QString kEmptySummary = QStringLiteral("Summary came back empty.");
// The note of a meeting whose tracks are its only audio: the next launch with room mixes them.
const QString kAudioNotSaved = QStringLiteral("Audio couldn't be saved");
const QString kDiskFullTracksKept =
    kAudioNotSaved +
    QStringLiteral(
        ": the disk of this computer is full. Its recorded tracks are kept and put "
        "together once there is room, the next time Tessarine starts.");

QString storeError(const MeetingStore& store) {
    return store.errorMessage().value_or(QStringLiteral("unknown error"));
}

QString summaryNotSavedText(const MeetingStore& store) {
    return AppState::summarySaveFailedPrefix + u' ' + storeError(store) +
           QStringLiteral(". Tap Summarize again to save it.");
}

void captureRetry(const char* kind, const char* outcome) {
    Analytics::capture(QStringLiteral("processing_retry"),
                       QVariantMap{{QStringLiteral("kind"), QString::fromLatin1(kind)},
                                   {QStringLiteral("outcome"), QString::fromLatin1(outcome)}});
}

bool hasNote(const Meeting& meeting) {
    return meeting.processingNote.has_value();
}

// Reads a summary stream to its end, applying each event on the main thread while the state
// lives and the time limit has not passed. It holds the stream itself: when the limit passes,
// the caller has gone on, and this keeps what it reads alive until the stream's next event.
QCoro::Task<std::optional<QString>> consumeSummaryStream(QPointer<AppState> state,
                                                         std::shared_ptr<SummaryStream> stream,
                                                         QUuid meetingId, CancellationToken token) {
    std::optional<QString> summary;
    QCORO_FOREACH(const SummaryStreamEvent& event, *stream) {
        if (token.isCancelled() || !state)
            break;
        if (event.kind == SummaryStreamEvent::Kind::Done)
            summary = event.text;
        else
            state->applySummaryStreamEvent(event, meetingId);
    }
    co_return summary;
}

MeetingCalendarFields calendarFields(const CalendarContext& context) {
    return {
        context.scheduledStart, context.scheduledEnd,
        context.calendarEventId.isEmpty() ? std::nullopt : std::optional(context.calendarEventId),
        context.attendees};
}

// Removes its meeting from the set of meetings being retried when the retry ends.
class RetryGuard {
public:
    RetryGuard(QPointer<AppState> state, QSet<QUuid>& set, QUuid id)
        : state_(std::move(state)), set_(set), id_(id) {
        set_.insert(id_);
    }
    ~RetryGuard() {
        if (state_)
            set_.remove(id_);
    }
    RetryGuard(const RetryGuard&) = delete;
    RetryGuard& operator=(const RetryGuard&) = delete;

private:
    QPointer<AppState> state_;
    QSet<QUuid>& set_;
    QUuid id_;
};

}  // namespace

QList<DetectedPerson> AppState::knownPeople() const {
    // The insights kickoff takes the people store's persons as they stand now.
    return peopleStore_->people();
}

// --- the save of a finished recording ------------------------------------------------------

QCoro::Task<> AppState::saveFinishedRecording(
    QString title, QString transcript, QList<TranscriptSegment> segments, double duration,
    std::optional<QString> audioFileName, std::optional<QString> micAudioFileName, QString notes,
    QString summary, std::optional<CalendarContext> calendarContext, RecordingHandoff handoff,
    std::optional<MeetingProcessingRecovery> recovery, AIProcessingMode mode,
    std::function<void()> completion) {
    QPointer<AppState> self(this);
    MeetingStore& store = *meetingStore_;
    NewMeeting input;
    input.title = title;
    input.transcript = transcript;
    if (!segments.isEmpty())
        input.timestampedTranscript = segments;
    input.duration = duration;
    input.audioFileName = audioFileName;
    input.micAudioFileName = micAudioFileName;
    input.notes = notes;
    input.summary = summary;
    if (calendarContext) {
        QStringList attendees;
        for (const QString& attendee : calendarContext->attendees)
            if (!handoff.removedAttendees.contains(attendee))
                attendees.append(attendee);
        input.attendees = attendees;
        input.calendar = calendarFields(*calendarContext);
    }
    if (!handoff.manualPersonEmails.isEmpty())
        input.manualPersonEmails = handoff.manualPersonEmails;
    if (recovery) {
        input.processingNote = recovery->note;
        if (!recovery->sourceAudioFileNames.isEmpty())
            input.sourceAudioFileNames = recovery->sourceAudioFileNames;
        input.systemAudioOffset = recovery->systemAudioStartOffsetSeconds;
        input.micBleedGated = recovery->micBleedGated;
    }
    input.processingMode = mode;
    const std::optional<Meeting> saved = co_await store.createMeeting(std::move(input));
    if (!self)
        co_return;

    if (handoff.pageToken)
        removeSavingPageToken(*handoff.pageToken);
    // Neither the user nor the calendar named it: the title engine does, beside the summary, so
    // that a slow engine holds back neither the save nor the notes.
    const bool named = !handoff.title.trimmed().isEmpty() ||
                       (calendarContext && !calendarContext->title.isEmpty());
    const bool wantsTitle = !named && !transcript.trimmed().isEmpty();
    // A queued meeting is summarized once it is uploaded; a saved one keeps its marker and tracks
    // until its summary and title are done, so that a launch after a kill meanwhile finishes them.
    const std::optional<QUuid> queued =
        !saved && store.lastCreateWasQueued() ? store.lastQueuedMeetingId() : std::nullopt;
    if (!saved && store.lastCreateWasQueued() && completion)
        completion();
    if (queued && wantsTitle)
        oweTitle(*queued, title, transcript, mode);  // named once it is uploaded
    if (!saved && store.lastCreateWasQueued())
        scheduleUploadRetry(false);  // sent again by itself when the backend answers
    if (!saved) {
        const QString text =
            store.errorMessage().value_or(QStringLiteral("Failed to save meeting."));
        setStatusMessage(text);
        setMeetingProcessingErrorMessage(text);
        if (queued)
            queuedSaveAlert_ = std::pair(*queued, text);
        setProcessingMeeting(false);
        setRecordingStartTime(std::nullopt);
        NotificationHub::instance().post(Notifications::meetingProcessingFailed,
                                         {{QStringLiteral("message"), text}});
        co_return;
    }

    const Meeting meeting = *saved;
    setMeetingProcessingErrorMessage(std::nullopt);
    if (handoff.pageToken && *handoff.pageToken == pageToken_)
        setMeetingNotes(QString());
    const bool waitForAnalysis = MeetingStore::usesChapteredPage(meeting);
    if (waitForAnalysis) {
        setAnalyzingAfterSave(meeting.id);
        setPreparingStage(meeting.id, QStringLiteral("Writing the summary"));
    }
    setProcessingMeeting(false);
    setRecordingStartTime(std::nullopt);
    NotificationHub::instance().post(
        Notifications::meetingCreated,
        {{QStringLiteral("meetingId"), QVariant::fromValue(meeting.id)},
         {QStringLiteral("waitForAnalysis"), waitForAnalysis}});
    std::optional<QCoro::Task<>> titling;
    if (wantsTitle)
        titling.emplace(titleSavedMeeting(meeting.id, meeting.title, transcript, mode));

    if (meeting.hasTranscript() && !meeting.processingNote) {
        std::optional<Meeting> summarizing;
        {
            // A recovery meanwhile leaves this summary to this stop.
            RetryGuard guard(self, retryingMeetings_, meeting.id);
            summarizing = co_await summarizeMeeting(meeting, transcript, notes, calendarContext);
        }
        if (!self)
            co_return;
        cleanUpAfterTitle(std::move(titling), std::move(completion));
        const Meeting summarized = *std::move(summarizing);
        if (summarized.processingNote) {
            finishAnalysisWait(meeting, waitForAnalysis);
            co_return;
        }
        if (preparingStages_.contains(meeting.id))
            setPreparingStage(meeting.id, QStringLiteral("Building your coaching"));
        co_await startMeetingAnalyses(summarized, false, false);
        if (!self)
            co_return;
    } else {
        cleanUpAfterTitle(std::move(titling), std::move(completion));
    }
    finishAnalysisWait(meeting, waitForAnalysis);
    co_await processPendingUploads();
}

QCoro::Task<> AppState::cleanUpAfterTitle(std::optional<QCoro::Task<>> titling,
                                          std::function<void()> cleanUp) {
    QPointer<AppState> self(this);
    if (titling)
        co_await std::move(*titling);
    // Gone meanwhile (a quit): the marker stays and the next launch finishes the title.
    if (self && cleanUp)
        cleanUp();
}

// --- the summary ------------------------------------------------------------------------------

void AppState::applySummaryStreamEvent(const SummaryStreamEvent& event, const QUuid& meetingId) {
    switch (event.kind) {
        case SummaryStreamEvent::Kind::Status:
            setStatusMessage(event.text);
            return;
        case SummaryStreamEvent::Kind::Delta:
            meetingStore_->appendStreamingSummary(meetingId, event.text);
            return;
        case SummaryStreamEvent::Kind::Replace:
            meetingStore_->setStreamingSummary(meetingId, event.text);
            return;
        case SummaryStreamEvent::Kind::Done:
            return;
    }
}

QCoro::Task<Meeting> AppState::summarizeMeeting(Meeting meeting, QString transcript, QString notes,
                                                std::optional<CalendarContext> context) {
    if (transcript.trimmed().isEmpty())
        co_return meeting;
    QPointer<AppState> self(this);
    MeetingStore& store = *meetingStore_;
    const QUuid id = meeting.id;
    store.setStreamingSummary(id, QString());
    setStatusMessage(kSummarizing);

    Summarizer& summarizer = config().summarizerFor(meeting);
    if (!context)
        context = calendarContext(meeting);
    auto stream =
        std::make_shared<SummaryStream>(summaryStream(summarizer, transcript, notes, context, id));
    const double limit = LocalMeetingRepository::isLocalMeeting(meeting)
                             ? dependencies_.localSummaryLimitSeconds
                             : dependencies_.cloudSummaryLimitSeconds;
    std::optional<QString> summary;
    std::exception_ptr failure;
    try {
        summary = co_await AsyncTimeout::run(
            limit, QStringLiteral("Summarization"), [self, stream, id](CancellationToken token) {
                return consumeSummaryStream(self, stream, id, token);
            });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return meeting;

    Meeting result = current(meeting);
    bool unreachable = false;
    if (failure) {
        unreachable = couldNotReach(failure);
        CrashReporter::captureError(failure);
        const QString text = QStringLiteral("Summary failed: ") + describe(failure);
        setStatusMessage(text);
        store.setProcessingNote(text, id);
        result.processingNote = text;
    } else if (!summary || summary->isEmpty()) {
        // The note shows on the status line too, so "Summarizing…" does not stay there.
        setStatusMessage(kEmptySummary);
        store.setProcessingNote(kEmptySummary, id);
        result.processingNote = kEmptySummary;
    } else if (const auto stored = store.meeting(id); !stored) {
        // Deleted while its summary ran: nothing to store it on.
        setStatusMessage(kReady);
        result = meeting;
    } else {
        Meeting updated = *stored;
        updated.summary = *summary;
        updated.processingNote.reset();
        const bool saved = co_await store.updateMeeting(updated);
        if (!self)
            co_return updated;
        if (saved) {
            store.clearPendingSummary(id);
            setStatusMessage(kReady);
            result = store.meeting(id).value_or(updated);
        } else {
            unreachable = store.lastWriteCouldNotReach();
            const QString text = summaryNotSavedText(store);
            setStatusMessage(text);
            store.keepPendingSummary(*summary, id);
            store.setProcessingNote(text, id);
            result = updated;
            result.processingNote = text;
        }
    }
    store.setStreamingSummary(id, std::nullopt);
    // Made again with the queued uploads when the backend was out of reach.
    oweSummary(id, unreachable && !LocalMeetingRepository::isLocalMeeting(meeting));
    co_return result;
}

// --- the analyses -------------------------------------------------------------------------------

QCoro::Task<> AppState::startMeetingAnalyses(Meeting meeting, bool rerunChapters,
                                             bool skipIfInsightsReady) {
    QPointer<AppState> self(this);
    MeetingStore& store = *meetingStore_;
    const Meeting m = current(meeting);
    if (MeetingStore::usesChapteredPage(m)) {
        switch (m.analysisStatus) {
            case InsightsStatus::Ready:
                if (rerunChapters)
                    co_await store.startChapterAnalysis(m);
                co_return;
            case InsightsStatus::Analyzing:
                if (store.isChapterAnalysisStale(m, QDateTime::currentDateTimeUtc())) {
                    co_await store.startChapterAnalysis(m);
                } else if (rerunChapters) {
                    // The run under way ends with this one queued again.
                    store.chapterRerunQueued().insert(m.id);
                    if (!store.chapterInFlight().contains(m.id))
                        co_await store.startChapterAnalysis(m);
                }
                co_return;
            case InsightsStatus::Pending:
            case InsightsStatus::Failed:
                co_await store.startChapterAnalysis(m);
                co_return;
        }
        co_return;
    }
    if (skipIfInsightsReady && m.insightsStatus == InsightsStatus::Ready)
        co_return;
    if (MeetingStore::isChapteredPageEnabled() && !LocalMeetingRepository::isLocalMeeting(m) &&
        m.source != u"demo" && MeetingStore::isTooShortForAnalysis(m))
        co_return;
    co_await store.startInsights(m, knownPeople());
    if (!self)
        co_return;
    NotificationHub::instance().post(Notifications::meetingInsightsUpdated,
                                     {{QStringLiteral("meetingId"), QVariant::fromValue(m.id)}});
}

// --- retries ------------------------------------------------------------------------------------

QCoro::Task<> AppState::retrySummary(Meeting meeting) {
    QPointer<AppState> self(this);
    MeetingStore& store = *meetingStore_;
    const std::optional<Meeting> found = store.meeting(meeting.id);
    if (!found || retryingMeetings_.contains(meeting.id))
        co_return;
    RetryGuard guard(self, retryingMeetings_, meeting.id);
    const QUuid id = found->id;

    if (const std::optional<QString> pending = store.processingRecovery(id)) {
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

QCoro::Task<> AppState::retryTranscription(Meeting meeting) {
    QPointer<AppState> self(this);
    MeetingStore& store = *meetingStore_;
    const QUuid id = meeting.id;
    if (retryingMeetings_.contains(id))
        co_return;
    RetryGuard guard(self, retryingMeetings_, id);
    setStatusMessage(QStringLiteral("Transcribing…"));

    std::pair<QString, QList<TranscriptSegment>> transcription;
    std::exception_ptr failure;
    try {
        transcription =
            co_await RecordingPipeline::retranscribe(meeting, config().fileTranscriberFactory());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        const QString text = QStringLiteral("Transcription failed: ") + describe(failure);
        setStatusMessage(text);
        store.setProcessingNote(text, id);
        captureRetry("transcription", "failed");
        co_return;
    }
    auto& [transcript, segments] = transcription;
    if (transcript.trimmed().isEmpty()) {
        const QString text = QStringLiteral("Transcription found no speech in the recording.");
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
        const QString text = QStringLiteral("Transcribed, but saving the transcript failed: ") +
                             storeError(store) + QStringLiteral(". Try again.");
        setStatusMessage(text);
        store.setProcessingNote(text, id);
        captureRetry("transcription", "save_failed");
        co_return;
    }
    for (const QString& path : keptFiles)
        QFile::remove(path);
    captureRetry("transcription", "success");
    if (const auto unstored = store.unstoredProcessingFields(id);
        !hasOwnRecording && unstored && unstored->diskFull()) {
        // The recovery file could not take the change, and still names the tracks as before:
        // the meeting is what a stop on a full disk leaves, its transcript kept, its tracks
        // put together (and it summarized) once a launch finds room.
        setStatusMessage(kDiskFullTracksKept);
        store.setProcessingNote(kDiskFullTracksKept, id);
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

QCoro::Task<> AppState::titleSavedMeeting(QUuid meetingId, QString provisionalTitle,
                                          QString transcript, AIProcessingMode mode) {
    QPointer<AppState> self(this);
    TitleGenerator& engine = config().titleEngineFor(mode);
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
            ProcessingStages::titleLimit(mode == AIProcessingMode::PrivateOffline),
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
    const std::optional<Meeting> stored = meetingStore_->meeting(meetingId);
    if (title.isEmpty() || !stored || stored->title != provisionalTitle) {
        owedAgain(false);
        co_return;
    }
    MeetingEdit edit;
    edit.title = title;
    const bool saved = co_await meetingStore_->updateMeetingFields(meetingId, edit);
    if (self)
        owedAgain(!saved && meetingStore_->lastWriteCouldNotReach());
}

QCoro::Task<> AppState::titleFromTranscript(Meeting meeting) {
    if (meeting.transcript.trimmed().isEmpty())
        co_return;
    const AIProcessingMode mode = LocalMeetingRepository::isLocalMeeting(meeting)
                                      ? AIProcessingMode::PrivateOffline
                                      : AIProcessingMode::Cloud;
    co_await titleSavedMeeting(meeting.id, meeting.title, meeting.transcript, mode);
}

void AppState::mainViewDidStart() {
    runMainViewStartWork();
}

QCoro::Task<> AppState::runMainViewStartWork() {
    QPointer<AppState> self(this);
    co_await processPendingUploads();
    if (self)
        co_await recoverInterruptedRecordings();
    if (self)
        co_await mixKeptRecordings();
}

QCoro::Task<> AppState::mixKeptRecordings() {
    QPointer<AppState> self(this);
    MeetingStore& store = *meetingStore_;
    const QList<Meeting> meetings = store.meetings();  // the store's list changes as this goes
    for (const Meeting& listed : meetings) {
        if (isRecording_ || isStartingRecording_ || isProcessingMeeting_)
            co_return;  // a recording comes first; the next launch goes on
        if (const auto own = audioPath(listed); own && QFileInfo(*own).isFile())
            continue;
        std::optional<QString> mic;
        std::optional<QString> system;
        for (const QString& path : sourceAudioPaths(listed)) {
            if (!QFileInfo(path).isFile())
                continue;
            const QString name = QFileInfo(path).fileName();
            if (!mic && name.startsWith(u"mic-"))
                mic = path;
            else if (!system && name.startsWith(u"system-"))
                system = path;
        }
        if (!mic && !system)
            continue;
        const QUuid id = listed.id;
        // A microphone-only file the stop did make (it fitted where the mix did not) is the
        // meeting's already: taken, not made a second time beside it.
        RecordingPipeline::RecoveredFiles finished;
        if (const auto own = micAudioPath(listed); own && QFileInfo(*own).isFile())
            finished.micOnly = own;
        const RecordingPipeline::RecoveredFiles files =
            co_await RecordingPipeline::finalizeRecoveredRecording(
                mic, system, listed.sourceAudioSystemOffsetSeconds.value_or(0), listed.duration,
                finished);
        if (!self)
            co_return;
        const auto removeMade = [&files, &finished] {
            for (const auto& file : {files.audio, files.micOnly})
                if (file && file != finished.micOnly)
                    QFile::remove(*file);
        };
        const std::optional<Meeting> found = store.meeting(id);
        if (!files.audio || !found) {
            // Still no room (or gone meanwhile): the tracks stay for the next launch.
            removeMade();
            continue;
        }
        Meeting updated = *found;
        updated.audioFileName = QFileInfo(*files.audio).fileName();
        if (files.micOnly)
            updated.micAudioFileName = QFileInfo(*files.micOnly).fileName();
        // A meeting that has its transcript needs the tracks no more, nor the note of the mix
        // that failed; one without keeps both for "Transcribe again".
        const bool done =
            updated.hasTranscript() &&
            (!updated.processingNote || updated.processingNote->startsWith(kAudioNotSaved));
        const QStringList tracks = sourceAudioPaths(updated);
        if (done) {
            updated.processingNote.reset();
            updated.sourceAudioFileNames.reset();
            updated.sourceAudioSystemOffsetSeconds.reset();
            updated.sourceAudioMicBleedGated.reset();
        }
        if (!co_await store.updateMeeting(updated)) {
            if (self)
                removeMade();
            continue;
        }
        if (!self)
            co_return;
        if (!done)
            continue;
        for (const QString& path : tracks)
            QFile::remove(path);
        // Held back by the note until now: the summary and the analyses it starts.
        if (const std::optional<Meeting> now = store.meeting(id); now && now->summary.isEmpty())
            co_await retrySummary(*now);
        if (!self)
            co_return;
    }
}

// --- queued uploads
// -------------------------------------------------------------------------------

void AppState::scheduleUploadRetry(bool sentSome) {
    if (sentSome)
        uploadRetryPause_ = dependencies_.firstUploadRetrySeconds;
    const bool waiting =
        (meetingStore_->hasMeetingsAwaitingUpload() && !LocalAISettings::isPrivateMode()) ||
        !unfinished_.isEmpty();
    if (!waiting) {
        uploadRetry_->stop();
        uploadRetryPause_ = dependencies_.firstUploadRetrySeconds;
        return;
    }
    // Told when the network comes back, so that the wait does not run to its end for nothing;
    // asked for only once something waits.
    if (!std::exchange(watchingNetwork_, true) &&
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                &AppState::networkReachabilityChanged);
    if (uploadRetry_->isActive())
        return;
    uploadRetry_->start(std::chrono::milliseconds(qint64(uploadRetryPause_ * 1000)));
    uploadRetryPause_ = std::min(uploadRetryPause_ * 1.5, dependencies_.lastUploadRetrySeconds);
}

void AppState::networkReachabilityChanged() {
    if (QNetworkInformation::instance()->reachability() !=
            QNetworkInformation::Reachability::Online ||
        (!meetingStore_->hasMeetingsAwaitingUpload() && unfinished_.isEmpty()))
        return;
    uploadRetry_->stop();
    uploadRetryPause_ = dependencies_.firstUploadRetrySeconds;
    processPendingUploads();
}

QCoro::Task<> AppState::processPendingUploads() {
    if (isRecording_ || isProcessingMeeting_) {
        scheduleUploadRetry(false);
        co_return;
    }
    QPointer<AppState> self(this);
    const QList<Meeting> uploaded = co_await meetingStore_->uploadPendingMeetings();
    if (!self)
        co_return;
    // The alert of a queued save says the meeting will be saved: once it is, it says no more.
    if (queuedSaveAlert_ && !meetingStore_->isAwaitingUpload(queuedSaveAlert_->first)) {
        if (meetingProcessingErrorMessage_ == queuedSaveAlert_->second)
            setMeetingProcessingErrorMessage(std::nullopt);
        queuedSaveAlert_.reset();
    }
    scheduleUploadRetry(!uploaded.isEmpty());
    for (const Meeting& meeting : uploaded) {
        if (!self)
            co_return;
        if (!meeting.hasTranscript() || hasNote(meeting))
            continue;
        if (!meeting.summary.trimmed().isEmpty()) {
            co_await startMeetingAnalyses(meeting, false, true);
            continue;
        }
        const Meeting summarized =
            co_await summarizeMeeting(meeting, meeting.transcript, meeting.notes, std::nullopt);
        if (self && !hasNote(summarized))
            co_await startMeetingAnalyses(summarized, false, true);
    }
    if (!self)
        co_return;
    const bool finishedSome = co_await finishUnfinishedMeetings();
    if (self && finishedSome)
        scheduleUploadRetry(true);
}

void AppState::oweSummary(const QUuid& meetingId, bool owed) {
    if (owed) {
        unfinished_[meetingId].summary = true;
        scheduleUploadRetry(false);
        return;
    }
    const auto it = unfinished_.find(meetingId);
    if (it == unfinished_.end())
        return;
    it->summary = false;
    if (!it->provisionalTitle)
        unfinished_.erase(it);
}

void AppState::oweTitle(const QUuid& meetingId, std::optional<QString> provisionalTitle,
                        const QString& transcript, AIProcessingMode mode) {
    if (provisionalTitle) {
        Unfinished& owed = unfinished_[meetingId];
        owed.provisionalTitle = std::move(provisionalTitle);
        owed.transcript = transcript;
        owed.mode = mode;
        scheduleUploadRetry(false);
        return;
    }
    const auto it = unfinished_.find(meetingId);
    if (it == unfinished_.end())
        return;
    it->provisionalTitle.reset();
    if (!it->summary)
        unfinished_.erase(it);
}

QCoro::Task<bool> AppState::finishUnfinishedMeetings() {
    if (unfinished_.isEmpty() || finishingUnfinished_)
        co_return false;
    finishingUnfinished_ = true;
    QPointer<AppState> self(this);
    MeetingStore& store = *meetingStore_;
    bool finishedSome = false;
    const QList<QUuid> ids = unfinished_.keys();
    for (const QUuid& id : ids) {
        if (!unfinished_.contains(id) || store.isAwaitingUpload(id))
            continue;
        const std::optional<Meeting> meeting = store.meeting(id);
        if (!meeting) {
            unfinished_.remove(id);  // deleted meanwhile
            continue;
        }
        const Unfinished owed = unfinished_.value(id);
        if (owed.provisionalTitle) {
            co_await titleSavedMeeting(id, *owed.provisionalTitle, owed.transcript, owed.mode);
            if (!self)
                co_return false;
            if (unfinished_.value(id).provisionalTitle)
                break;  // still out of reach: the next round tries again
        }
        if (owed.summary) {
            const std::optional<Meeting> now = store.meeting(id);
            // Summarized or edited meanwhile: nothing left to do for it.
            if (now && (now->summary.trimmed().isEmpty() || store.processingRecovery(id)))
                co_await retrySummary(*now);
            else
                oweSummary(id, false);
            if (!self)
                co_return false;
            if (unfinished_.value(id).summary)
                break;
        }
        finishedSome = finishedSome || !unfinished_.contains(id);
    }
    finishingUnfinished_ = false;
    co_return finishedSome;
}

// --- recovery of interrupted recordings
// ------------------------------------------------------------

QCoro::Task<> AppState::recoverInterruptedRecordings() {
    if (isRecording_ || isStartingRecording_ || isProcessingMeeting_ || recorderIsStarting() ||
        isRecoveringInterruptedRecordings_)
        co_return;
    QPointer<AppState> self(this);
    MeetingStore& store = *meetingStore_;
    isRecoveringInterruptedRecordings_ = true;

    const bool legacySweep =
        InterruptedRecordings::needsLegacySweep() && store.lastFetchSucceeded();
    QHash<QString, double> known;
    QSet<QString> keptTracks;  // raw tracks a meeting still lists as its source audio
    const auto addKnown = [&known, &keptTracks](const QList<Meeting>& meetings) {
        for (const Meeting& meeting : meetings) {
            if (meeting.audioFileName)
                known.insert(*meeting.audioFileName, meeting.duration);
            if (meeting.micAudioFileName)
                known.insert(*meeting.micAudioFileName, meeting.duration);
            for (const QString& name : meeting.sourceAudioFileNames.value_or(QStringList()))
                keptTracks.insert(name);
        }
    };
    addKnown(store.meetings());
    addKnown(LocalMeetingRepository::loadAll());
    addKnown(PendingMeetingUploads::loadAll());
    const QList<InterruptedRecordings::Found> found = InterruptedRecordings::findInterrupted(
        legacySweep, known, ProcessingRecoveryStore::allSourceAudioFileNames);

    std::optional<QString> userId;
    if (!found.isEmpty()) {
        BackendClient& client =
            dependencies_.client ? *dependencies_.client : SupabaseConfig::client();
        std::optional<QUuid> id = client.auth().currentUserId();
        if (!id) {
            try {
                id = (co_await client.auth().session()).user.id;
            } catch (...) {
            }
        }
        if (!self)
            co_return;
        if (id)
            userId = id->toString(QUuid::WithoutBraces).toUpper();
    }

    QList<Meeting> recovered;
    QSet<QUuid> untitled;  // recovered meetings that carry the date for want of a calendar title
    struct CutOff {
        QUuid id;
        std::optional<QString> datedTitle;
        std::optional<QString> markerURL;
    };
    QList<CutOff> cutOff;  // saved meetings whose stop was cut off before its end
    bool legacyFailed = false;
    for (const InterruptedRecordings::Found& recording : found) {
        const InterruptedRecordings::Marker& marker = recording.marker;
        // Another user's cloud recording stays on disk for them.
        if (marker.processingMode == u"cloud" && marker.userId && marker.userId != userId)
            continue;

        const auto isKnown = [&known](const std::optional<QString>& name) {
            return name && known.contains(*name);
        };
        // A stop on a full disk saves its meeting with the tracks for its audio, and no mix.
        const auto listsTracks = [&marker](const QStringList& names) {
            return names.contains(marker.micFileName) || names.contains(marker.systemFileName);
        };
        if (isKnown(marker.mixFileName) || isKnown(marker.micOnlyFileName) ||
            keptTracks.contains(marker.micFileName) || keptTracks.contains(marker.systemFileName)) {
            // The stop saved its meeting and was cut off after: finish its clean-up, as the stop
            // would have, keeping the tracks a meeting still lists, and below the summary and
            // title it may not have had.
            for (const QString& path : recording.sourceURLs)
                if (!keptTracks.contains(QFileInfo(path).fileName()))
                    QFile::remove(path);
            const auto made = [&marker, &listsTracks](const Meeting& m) {
                return (marker.mixFileName && m.audioFileName == marker.mixFileName) ||
                       (marker.micOnlyFileName && m.micAudioFileName == marker.micOnlyFileName) ||
                       listsTracks(m.sourceAudioFileNames.value_or(QStringList()));
            };
            const QList<Meeting> listed = store.meetings();
            if (const auto it = std::find_if(listed.begin(), listed.end(), made);
                it != listed.end())
                cutOff.append({it->id, marker.datedTitle, recording.markerURL});
            else
                InterruptedRecordings::removeMarker(recording.markerURL);
            continue;
        }
        // What the cut-off stop had finished of its own files is taken, not made a second time.
        const auto finishedFile = [](const std::optional<QString>& name) -> std::optional<QString> {
            if (!name)
                return std::nullopt;
            const QString path = QDir(InterruptedRecordings::recordingsDirectory()).filePath(*name);
            return QFileInfo(path).isFile() ? std::optional(path) : std::nullopt;
        };
        const RecordingPipeline::RecoveredFiles finished{finishedFile(marker.mixFileName),
                                                         finishedFile(marker.micOnlyFileName)};

        const std::optional<CalendarContext> context = marker.calendarContext();
        QString title = context ? context->title.trimmed() : QString();
        std::optional<QString> micPath;
        std::optional<QString> systemPath;
        QStringList sourceNames;
        for (const QString& path : recording.sourceURLs) {
            const QString name = QFileInfo(path).fileName();
            sourceNames.append(name);
            if (!micPath && name.startsWith(u"mic-"))
                micPath = path;
            if (!systemPath && name.startsWith(u"system-"))
                systemPath = path;
        }
        const RecordingPipeline::RecoveredFiles files =
            co_await RecordingPipeline::finalizeRecoveredRecording(
                micPath, systemPath, marker.systemOffsetSeconds, recording.duration, finished);
        if (!self)
            co_return;
        const bool dated = title.isEmpty();
        if (dated)
            title = defaultMeetingTitle(marker.startedAt);

        NewMeeting input;
        input.title = title;
        input.duration = recording.duration;
        if (files.audio)
            input.audioFileName = QFileInfo(*files.audio).fileName();
        if (files.micOnly)
            input.micAudioFileName = QFileInfo(*files.micOnly).fileName();
        if (context)
            input.calendar = calendarFields(*context);
        input.processingNote = InterruptedRecordings::interruptionNote;
        input.sourceAudioFileNames = sourceNames;
        input.systemAudioOffset = marker.systemOffsetSeconds;
        input.micBleedGated = marker.micBleedGated;
        input.processingMode = aiProcessingModeFromString(marker.processingMode)
                                   .value_or(LocalAISettings::processingMode());
        input.createdAt = recording.endedAt;
        const std::optional<Meeting> meeting = co_await store.createMeeting(std::move(input));
        if (!self)
            co_return;

        if (meeting || store.lastCreateWasQueued()) {
            InterruptedRecordings::removeMarker(recording.markerURL);
            Analytics::capture(
                QStringLiteral("interrupted_recording_recovered"),
                QVariantMap{{QStringLiteral("duration_seconds"), qint64(recording.duration)},
                            {QStringLiteral("legacy"), !recording.markerURL.has_value()},
                            {QStringLiteral("queued"), !meeting.has_value()}});
            if (meeting)
                recovered.append(*meeting);
            if (meeting && dated)
                untitled.insert(meeting->id);
        } else {
            // Not saved: the next launch tries again from the tracks and the marker (and the
            // stop's own files, which stay).
            if (files.audio && files.audio != finished.audio)
                QFile::remove(*files.audio);
            if (files.micOnly && files.micOnly != finished.micOnly)
                QFile::remove(*files.micOnly);
            if (!recording.markerURL)
                legacyFailed = true;
        }
    }
    if (legacySweep && !legacyFailed)
        InterruptedRecordings::markLegacySweepDone();

    for (const Meeting& meeting : recovered) {
        // A recording started meanwhile comes first; the rest keep their note and tracks.
        if (isRecording_ || isStartingRecording_ || isProcessingMeeting_)
            break;
        co_await retryTranscription(meeting);
        if (!self)
            co_return;
        // Named like any other meeting once its transcript allows, unless its calendar named it.
        if (const std::optional<Meeting> now = store.meeting(meeting.id);
            now && untitled.contains(now->id))
            co_await titleFromTranscript(*now);
        if (!self)
            co_return;
    }
    for (const CutOff& stop : cutOff) {
        if (isRecording_ || isStartingRecording_ || isProcessingMeeting_)
            break;  // their markers stay for the next launch
        if (const std::optional<Meeting> now = store.meeting(stop.id);
            now && now->hasTranscript() && !hasNote(*now) && now->summary.trimmed().isEmpty())
            co_await retrySummary(*now);
        if (!self)
            co_return;
        if (const std::optional<Meeting> now = store.meeting(stop.id);
            now && stop.datedTitle && now->title == *stop.datedTitle)
            co_await titleFromTranscript(*now);
        if (!self)
            co_return;
        InterruptedRecordings::removeMarker(stop.markerURL);
    }
    isRecoveringInterruptedRecordings_ = false;
}

}  // namespace tessarine
