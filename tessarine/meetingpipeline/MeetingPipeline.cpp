// What becomes of a finished recording: the recorder's hand-over, the save, and the summary and
// analyses of a saved meeting. The retries, the queued uploads and the recovery have files of
// their own.

#include "meetingpipeline/MeetingPipeline.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include "backend/BackendError.h"
#include "foundation/AsyncTimeout.h"
#include "foundation/ChangeSignal.h"
#include "foundation/NotificationHub.h"
#include "meetingpipeline/MeetingPipelineInternal.h"
#include "meetingpipeline/PipelineArchive.h"
#include "meetingpipeline/PipelineHost.h"
#include "meetings/LocalMeetingRepository.h"
#include "platform/CrashReporter.h"
#include "recording/RecordingManager.h"
#include "shared/MeetingValues.h"
#include "shared/Summarizer.h"

namespace tessarine {

using namespace pipeline;

namespace {

// Shown from the start of a summary until summarizeMeeting puts another text on the status line,
// which each of its outcomes does while the pipeline lives.
const QString kSummarizing = QStringLiteral("Summarizing…");
const QString kEmptySummary = QStringLiteral("Summary came back empty.");
// Reads a summary stream to its end, applying each event on the main thread while the pipeline
// lives and the time limit has not passed. It holds the stream itself: when the limit passes,
// the caller has gone on, and this keeps what it reads alive until the stream's next event.
QCoro::Task<std::optional<QString>> consumeSummaryStream(QPointer<MeetingPipeline> pipeline,
                                                         std::shared_ptr<SummaryStream> stream,
                                                         QUuid meetingId, CancellationToken token) {
    // Stays unset when the stream ends without a Done event or the loop is left early.
    // summarizeMeeting treats unset and empty text alike, as a summary that came back empty.
    std::optional<QString> summary;
    QCORO_FOREACH(const SummaryStreamEvent& event, *stream) {
        // Checked before the event is used: the stream may have waited a long time for it, and one
        // that arrives after the time limit must not write into the streamed text or the status
        // line of a meeting the caller has already dealt with.
        if (token.isCancelled() || !pipeline)
            break;
        // Only Done carries the text that gets stored. The other events feed what is shown
        // meanwhile, so the result does not depend on the pieces adding up.
        if (event.kind == SummaryStreamEvent::Kind::Done)
            summary = event.text;
        else
            pipeline->applySummaryStreamEvent(event, meetingId);
    }
    co_return summary;
}

}  // namespace

// The host, the archive and the recorder are kept as references, so they must stay valid for as
// long as the pipeline uses them. The engines and options are its own copies.
MeetingPipeline::MeetingPipeline(PipelineHost& host, PipelineArchive& archive,
                                 RecordingManager& recorder, Engines engines, Options options,
                                 QObject* parent)
    : QObject(parent),
      host_(host),
      archive_(archive),
      recorder_(recorder),
      engines_(std::move(engines)),
      options_(std::move(options)) {
    // The recorder can call back from here on. The callbacks only reach the pipeline on a later
    // recording event, after the timer below is in place.
    installRecorderCallbacks();
    uploadRetry_ = new QTimer(this);
    // Fires once for each start, so every further round has to be scheduled again and can have a
    // pause of its own length.
    uploadRetry_->setSingleShot(true);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    connect(uploadRetry_, &QTimer::timeout, this, [this] { processPendingUploads(); });
    uploadRetryPause_ = options_.firstUploadRetrySeconds;
}

MeetingPipeline::~MeetingPipeline() = default;

void MeetingPipeline::installRecorderCallbacks() {
    // The weak pointer covers a recorder that outlives the pipeline, or calls while it is being
    // torn down.
    QPointer<MeetingPipeline> self(this);
    recorder_.onRecordingSaved = [self](const QString& path) {
        if (self) {
            self->lastSavedURL_ = QUrl::fromLocalFile(path);
            emit self->lastRecordingChanged();
        }
    };
    recorder_.onTranscriptionReady = [self](const QString& transcript, const QString& summary) {
        if (!self)
            return;
        // Both texts are set before the one signal, so a listener never reads a new transcript
        // beside the summary of the recording before.
        self->transcript_ = transcript;
        self->summary_ = summary;
        emit self->lastRecordingChanged();
    };
    recorder_.onMeetingReady =
        [self](const QString& title, const QString& transcript,
               const QList<TranscriptSegment>& segments, double duration,
               const std::optional<QString>& audio, const std::optional<QString>& micAudio,
               const QString& summary, const std::optional<CalendarContext>& context,
               const std::optional<MeetingProcessingRecovery>& recovery, AIProcessingMode mode,
               const RecordingHandoff& handoff, std::function<void()> completion) {
            // With the pipeline gone the completion is dropped without being called, so the
            // clean-up it stands for does not run and the recording can still be picked up at a
            // later launch.
            if (self)
                self->handleMeetingReady(title, transcript, segments, duration, audio, micAudio,
                                         summary, context, recovery, mode, handoff,
                                         std::move(completion));
        };
    recorder_.onMeetingProcessingFailed = [self](const QString& message) {
        if (self)
            self->handleMeetingProcessingFailed(message);
    };
}

bool MeetingPipeline::recordingComesFirst() const {
    return host_.isRecording() || host_.isStartingRecording() || host_.isProcessingMeeting();
}

void MeetingPipeline::setStatusMessage(const QString& text) {
    host_.setStatusMessage(text);
}

Meeting MeetingPipeline::current(const Meeting& meeting) const {
    // Falls back to the given copy when the store has none, so the result does not tell whether
    // the meeting was deleted. Code that must know asks the store itself, as summarizeMeeting does
    // before it stores a summary.
    return archive_.meeting(meeting.id).value_or(meeting);
}

// --- the published state -------------------------------------------------------------------

QStringList MeetingPipeline::processingPhaseLabels() {
    // The order is the contract: processingPhase returns an index into this list.
    return {QStringLiteral("Transcribing"), QStringLiteral("Saving the recording"),
            QStringLiteral("Saving the meeting")};
}

// The phase is read out of the wording of the status line, so changing a status text can move the
// phase. "Saving meeting…", set in handleMeetingReady, gives 2; "Saving recording" gives 1; a text
// with none of the fragments gives 0.
int MeetingPipeline::processingPhase(const QString& statusMessage) {
    const QString status = statusMessage.toLower();
    // Tested first, so that a text which also holds one of the fragments below, such as "saved",
    // still counts as the last phase.
    if (status.contains(u"saving meeting"))
        return 2;
    for (const char16_t* fragment :
         {u"finaliz", u"saved", u"saving recording", u"keeping transcript"})
        if (status.contains(QStringView(fragment)))
            return 1;
    // "Ready" must match as a whole, apart from case: "Getting ready" stays at 0.
    return status == u"ready" ? 1 : 0;
}

void MeetingPipeline::setAnalyzingAfterSave(const std::optional<QUuid>& value) {
    assignAndNotify(this, analyzingAfterSave_, value, &MeetingPipeline::analyzingAfterSaveChanged);
}

void MeetingPipeline::setPreparingStage(const QUuid& meetingId,
                                        const std::optional<QString>& stage) {
    if (stage) {
        // The same stage set twice emits nothing, so callers need not compare first.
        const auto it = preparingStages_.constFind(meetingId);
        if (it != preparingStages_.constEnd() && *it == *stage)
            return;
        preparingStages_.insert(meetingId, *stage);
    } else if (!preparingStages_.remove(meetingId)) {
        // No stage was there to remove. finishAnalysisWait relies on this quiet exit, as it clears
        // the stage of meetings that never had one.
        return;
    }
    emit preparingStagesChanged();
}

void MeetingPipeline::insertSavingPageToken(const QUuid& token) {
    if (savingPageTokens_.contains(token))
        return;
    savingPageTokens_.insert(token);
    emit savingPageTokensChanged();
}

void MeetingPipeline::removeSavingPageToken(const QUuid& token) {
    // QSet::remove tells whether the token was there, so removing it a second time emits nothing.
    if (savingPageTokens_.remove(token))
        emit savingPageTokensChanged();
}

void MeetingPipeline::setMeetingProcessingErrorMessage(const std::optional<QString>& value) {
    assignAndNotify(this, meetingProcessingErrorMessage_, value,
                    &MeetingPipeline::meetingProcessingErrorMessageChanged);
}

// --- a finished recording ------------------------------------------------------------------

void MeetingPipeline::handleMeetingReady(const QString& title, const QString& transcript,
                                         const QList<TranscriptSegment>& segments, double duration,
                                         const std::optional<QString>& audioPath,
                                         const std::optional<QString>& micAudioPath,
                                         const QString& summary,
                                         const std::optional<CalendarContext>& calendarContext,
                                         const std::optional<MeetingProcessingRecovery>& recovery,
                                         AIProcessingMode mode, const RecordingHandoff& handoff,
                                         std::function<void()> completion) {
    // The live page still belongs to this recording: what the user changed after the stop counts.
    const bool livePage = handoff.pageToken.has_value() && *handoff.pageToken == host_.pageToken();
    // Made anew while the page is still the live one, otherwise the hand-over taken at the stop is
    // used. Once the user has moved to another page, the host's state belongs to that page and
    // must not end up in this meeting.
    const RecordingHandoff resolved = livePage ? host_.makeHandoff() : handoff;
    const QString trimmedTitle = resolved.title.trimmed();
    // The title from the hand-over wins over the recorder's. One made only of spaces counts as
    // none.
    QString meetingTitle = trimmedTitle.isEmpty() ? title : trimmedTitle;
    if (livePage)
        host_.clearLiveMeetingTitle();

    // Built before the dated default title is applied, so listeners can receive an empty title.
    // The two audio entries and the calendar entry are present only when there is a value, so a
    // listener has to test for the key.
    QVariantMap info{{QStringLiteral("title"), meetingTitle},
                     {QStringLiteral("transcript"), transcript},
                     {QStringLiteral("segments"), QVariant::fromValue(segments)},
                     {QStringLiteral("duration"), duration},
                     {QStringLiteral("summary"), summary}};
    if (audioPath)
        info.insert(QStringLiteral("audioURL"), QUrl::fromLocalFile(*audioPath));
    if (micAudioPath)
        info.insert(QStringLiteral("micAudioURL"), QUrl::fromLocalFile(*micAudioPath));
    if (calendarContext)
        info.insert(QStringLiteral("calendarContext"), QVariant::fromValue(*calendarContext));
    // Posted ahead of the practice check, because a practice call is announced this way as well
    // and its screen needs the recording.
    NotificationHub::instance().post(Notifications::meetingReady, info);

    if (host_.isRoleplayActive()) {
        // A practice call is the practice screen's to save, not a meeting.
        host_.endProcessing();
        // An empty std::function throws when called, hence the test here and wherever the
        // completion is run.
        if (completion)
            completion();
        return;
    }
    // The meeting stores bare file names, while the notification above carries full file URLs: a
    // path ending in "calls/mix.m4a" is stored as "mix.m4a".
    const auto fileName = [](const std::optional<QString>& path) -> std::optional<QString> {
        if (!path)
            return std::nullopt;
        return QFileInfo(*path).fileName();
    };
    // A practice call comes without a title; one saved as a meeting after all (its practice
    // context was gone) is dated like any meeting.
    if (meetingTitle.isEmpty())
        meetingTitle = defaultMeetingTitle(QDateTime::currentDateTime());
    setStatusMessage(QStringLiteral("Saving meeting…"));
    // Marked at once and not in the queued call, so there is no moment in which the page looks
    // neither processed nor saved. saveFinishedRecording takes the token out again after the
    // create, whether it worked or not.
    if (resolved.pageToken)
        insertSavingPageToken(*resolved.pageToken);
    // Runs after this returns: "meetingReady" and "Saving meeting…" always come first.
    QMetaObject::invokeMethod(
        this,
        [this, meetingTitle, transcript, segments, duration, audio = fileName(audioPath),
         micAudio = fileName(micAudioPath), notes = resolved.notes, summary, calendarContext,
         resolved, recovery, mode, completion = std::move(completion)]() mutable {
            // Runs from the event loop, when the caller's references are no longer valid, which is
            // why everything was captured by value. With the pipeline as the context object, Qt
            // drops the call if the pipeline is destroyed first.
            saveFinishedRecording(meetingTitle, transcript, segments, duration, audio, micAudio,
                                  notes, summary, calendarContext, resolved, recovery, mode,
                                  std::move(completion));
        },
        Qt::QueuedConnection);
}

void MeetingPipeline::handleMeetingProcessingFailed(const QString& message) {
    host_.endProcessing();
    // The window's notice is for meetings. During a practice call the failure goes out only as the
    // notification below.
    if (!host_.isRoleplayActive())
        setMeetingProcessingErrorMessage(message);
    NotificationHub::instance().post(Notifications::meetingProcessingFailed,
                                     {{QStringLiteral("message"), message}});
}

// --- the save of a finished recording ------------------------------------------------------

QCoro::Task<> MeetingPipeline::saveFinishedRecording(
    QString title, QString transcript, QList<TranscriptSegment> segments, double duration,
    std::optional<QString> audioFileName, std::optional<QString> micAudioFileName, QString notes,
    QString summary, std::optional<CalendarContext> calendarContext, RecordingHandoff handoff,
    std::optional<MeetingProcessingRecovery> recovery, AIProcessingMode mode,
    std::function<void()> completion) {
    // The pipeline can be destroyed during any co_await in this method. After each one self is
    // tested before a member is touched, and a null self ends the coroutine without calling the
    // completion.
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
    NewMeeting input;
    input.title = title;
    input.transcript = transcript;
    // No segments leaves the field unset, which is not the same as storing an empty list.
    if (!segments.isEmpty())
        input.timestampedTranscript = segments;
    input.duration = duration;
    input.audioFileName = audioFileName;
    input.micAudioFileName = micAudioFileName;
    input.notes = notes;
    input.summary = summary;
    if (calendarContext) {
        // The calendar's attendees without those the user removed from the page: from A, B and C
        // with B removed, A and C are stored. If all were removed, an empty list is stored, while
        // a recording without a calendar event leaves the field unset.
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
    // An empty result means either that the meeting was queued on this computer or that it was not
    // saved at all; lastCreateWasQueued tells which. That answer is about the latest create, so it
    // is read below before anything suspends and another save could replace it.
    const std::optional<Meeting> saved = co_await store.createMeeting(std::move(input));
    if (!self)
        co_return;

    if (handoff.pageToken)
        removeSavingPageToken(*handoff.pageToken);
    // Neither the user nor the calendar named it: the title engine does, beside the summary, so
    // that a slow engine holds back neither the save nor the notes.
    const bool named = !handoff.title.trimmed().isEmpty() ||
                       (calendarContext && !calendarContext->title.isEmpty());
    // The test above looks at handoff.title and not at title, since title may already hold the
    // dated default. A transcript without text gives the engine nothing to work from, so such a
    // meeting keeps its date.
    const bool wantsTitle = !named && !transcript.trimmed().isEmpty();
    // A queued meeting is summarized once it is uploaded; a saved one keeps its marker and tracks
    // until its summary and title are done, so that a launch after a kill meanwhile finishes them.
    const std::optional<QUuid> queued =
        !saved && store.lastCreateWasQueued() ? store.lastQueuedMeetingId() : std::nullopt;
    // A queued meeting is cleaned up right away. A save that failed outright never calls the
    // completion, so the stop's tracks and marker stay.
    if (!saved && store.lastCreateWasQueued() && completion)
        completion();
    if (queued && wantsTitle)
        oweTitle(*queued, title, transcript, mode);  // named once it is uploaded
    // Transcribed from its kept tracks once the backend answers, then summarized and named.
    if (const std::optional<Meeting> kept = saved    ? saved
                                            : queued ? store.meeting(*queued)
                                                     : std::nullopt;
        kept && waitsForTheBackendToTranscribe(*kept))
        oweTranscription(kept->id, true, named ? std::nullopt : std::optional(title));
    // False because this round sent nothing.
    if (!saved && store.lastCreateWasQueued())
        scheduleUploadRetry(false);  // sent again by itself when the backend answers
    if (!saved) {
        const QString text =
            store.errorMessage().value_or(QStringLiteral("Failed to save meeting."));
        // A queued meeting takes this path too: the user is told that the save did not go through,
        // though it will be tried again.
        setStatusMessage(text);
        setMeetingProcessingErrorMessage(text);
        if (queued)
            queuedSaveAlert_ = std::pair(*queued, text);
        host_.endProcessing();
        NotificationHub::instance().post(Notifications::meetingProcessingFailed,
                                         {{QStringLiteral("message"), text}});
        co_return;
    }

    const Meeting meeting = *saved;
    setMeetingProcessingErrorMessage(std::nullopt);
    // Notes are cleared only while the saved page is still the live one. If the user has opened
    // another page meanwhile, its token differs and its notes are left alone.
    if (handoff.pageToken && *handoff.pageToken == host_.pageToken())
        host_.clearMeetingNotes();
    const bool waitForAnalysis = store.usesChapteredPage(meeting);
    if (waitForAnalysis) {
        // Set before endProcessing and before "meetingCreated", so that whoever reacts to either
        // already finds the wait and its stage in place.
        setAnalyzingAfterSave(meeting.id);
        setPreparingStage(meeting.id, QStringLiteral("Writing the summary"));
    }
    host_.endProcessing();
    NotificationHub::instance().post(
        Notifications::meetingCreated,
        {{QStringLiteral("meetingId"), QVariant::fromValue(meeting.id)},
         {QStringLiteral("waitForAnalysis"), waitForAnalysis}});
    std::optional<QCoro::Task<>> titling;
    // The title starts here and runs beside the summary. The task is kept only so that the
    // clean-up can wait for it.
    if (wantsTitle)
        titling.emplace(titleSavedMeeting(meeting.id, meeting.title, transcript, mode));

    // A meeting that arrives with a processing note, such as one from the recovery details, gets
    // neither summary nor analyses here. It only goes through the clean-up.
    if (meeting.hasTranscript() && !meeting.processingNote) {
        // Declared outside the block so that the guard is released as soon as the summary is done,
        // before the analyses begin.
        std::optional<Meeting> summarizing;
        {
            // A recovery meanwhile leaves this summary to this stop.
            RetryGuard guard(self, retryingMeetings_, meeting.id);
            summarizing = co_await summarizeMeeting(meeting, transcript, notes, calendarContext);
        }
        if (!self)
            co_return;
        // Not awaited: a slow title must not hold back the analyses. The clean-up therefore runs
        // after both the summary and the title, but may come before or after the analyses end.
        cleanUpAfterTitle(std::move(titling), std::move(completion));
        const Meeting summarized = *std::move(summarizing);
        // A note now means that the summary failed, came back empty or was not stored. The
        // analyses are not started, and the wait has to end here or the window would go on waiting
        // for coaching.
        if (summarized.processingNote) {
            finishAnalysisWait(meeting, waitForAnalysis);
            co_return;
        }
        // Only replaces a stage that is still there. Without the test, a meeting nobody waits for
        // would get one.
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

QCoro::Task<> MeetingPipeline::cleanUpAfterTitle(std::optional<QCoro::Task<>> titling,
                                                 std::function<void()> cleanUp) {
    QPointer<MeetingPipeline> self(this);
    // Without a title under way nothing suspends, and the clean-up has run by the time the call
    // returns.
    if (titling)
        co_await std::move(*titling);
    // Gone meanwhile (a quit): the marker stays and the next launch finishes the title.
    if (self && cleanUp)
        cleanUp();
}

void MeetingPipeline::finishAnalysisWait(const Meeting& meeting, bool waitedForAnalysis) {
    // If meeting B was saved while A was being analyzed, the id is B's by now and the end of A
    // leaves it.
    if (analyzingAfterSave_ == meeting.id)
        setAnalyzingAfterSave(std::nullopt);
    setPreparingStage(meeting.id, std::nullopt);
    if (waitedForAnalysis)
        NotificationHub::instance().post(
            Notifications::meetingAnalysisFinished,
            {{QStringLiteral("meetingId"), QVariant::fromValue(meeting.id)}});
}

// --- the summary ------------------------------------------------------------------------------

void MeetingPipeline::applySummaryStreamEvent(const SummaryStreamEvent& event,
                                              const QUuid& meetingId) {
    // Status goes to the status line; Delta and Replace go to the streamed text that
    // summarizeMeeting drops at its end. None of it is the stored summary. consumeSummaryStream
    // keeps Done for itself, so that case has nothing to do.
    switch (event.kind) {
        case SummaryStreamEvent::Kind::Status:
            setStatusMessage(event.text);
            return;
        case SummaryStreamEvent::Kind::Delta:
            archive_.appendStreamingSummary(meetingId, event.text);
            return;
        case SummaryStreamEvent::Kind::Replace:
            archive_.setStreamingSummary(meetingId, event.text);
            return;
        case SummaryStreamEvent::Kind::Done:
            return;
    }
}

QCoro::Task<Meeting> MeetingPipeline::summarizeMeeting(Meeting meeting, QString transcript,
                                                       QString notes,
                                                       std::optional<CalendarContext> context) {
    // Returns before the status line or the streamed text is touched, and without a note: having
    // nothing to summarize is no failure.
    if (transcript.trimmed().isEmpty())
        co_return meeting;
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
    const QUuid id = meeting.id;
    store.setStreamingSummary(id, QString());
    setStatusMessage(kSummarizing);

    Summarizer& summarizer = engines_.summarizerFor(meeting);
    // Callers that have no calendar event at hand, such as a retry, may pass none; title,
    // attendees and times are then taken from the meeting.
    if (!context)
        context = calendarContext(meeting);
    // Shared because two sides hold it: this method and the reader, which can still be waiting on
    // the stream after the limit has ended the wait here.
    auto stream =
        std::make_shared<SummaryStream>(summaryStream(summarizer, transcript, notes, context, id));
    // By default 300 seconds for a meeting kept on this computer and 90 for one in the cloud.
    const double limit = LocalMeetingRepository::isLocalMeeting(meeting)
                             ? options_.localSummaryLimitSeconds
                             : options_.cloudSummaryLimitSeconds;
    std::optional<QString> summary;
    std::exception_ptr failure;
    try {
        summary = co_await AsyncTimeout::run(
            limit, QStringLiteral("Summarization"), [self, stream, id](CancellationToken token) {
                return consumeSummaryStream(self, stream, id, token);
            });
    } catch (...) {
        // Only kept here. It is dealt with after the test of self, because that writes to the
        // store and the status line.
        failure = std::current_exception();
    }
    if (!self)
        co_return meeting;

    // Read again after the wait: a title or an edit made while the summary ran is in the store's
    // copy and not in the one passed in.
    Meeting result = current(meeting);
    bool unreachable = false;
    if (failure) {
        unreachable = couldNotReach(failure);
        CrashReporter::captureError(failure);
        const QString text = QStringLiteral("Summary failed: ") + describe(failure);
        setStatusMessage(text);
        // The note goes both to the store and into the result. The result was copied before, and
        // saveFinishedRecording decides by its note whether to go on to the analyses.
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
        // Built on the store's present copy, so that only the summary and the note change and a
        // rename made meanwhile is not written over.
        Meeting updated = *stored;
        updated.summary = *summary;
        // A note left by an earlier failed attempt goes once a summary is there.
        updated.processingNote.reset();
        const bool saved = co_await store.updateMeeting(updated);
        if (!self)
            co_return updated;
        if (saved) {
            // A summary kept from an earlier write that failed is now out of date.
            store.clearPendingSummary(id);
            setStatusMessage(kReady);
            result = store.meeting(id).value_or(updated);
        } else {
            // Speaks of the latest write, so it is read straight after the update.
            unreachable = store.lastWriteCouldNotReach();
            const QString text = summaryNotSavedText(store);
            setStatusMessage(text);
            // The text was made, only not stored, so it is kept and the work is not lost. The
            // result carries it too, together with the note that keeps the save from starting the
            // analyses.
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

QCoro::Task<> MeetingPipeline::startMeetingAnalyses(Meeting meeting, bool rerunChapters,
                                                    bool skipIfInsightsReady) {
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
    // The decision rests on the store's status, as an analysis may have started or ended since the
    // caller took its copy.
    const Meeting m = current(meeting);
    // A meeting goes one of two ways: chapters here, or insights below. The chapter way ignores
    // skipIfInsightsReady and does not post "meetingInsightsUpdated".
    if (store.usesChapteredPage(m)) {
        switch (m.analysisStatus) {
            case InsightsStatus::Ready:
                // A finished analysis is left alone unless a rerun is asked for.
                if (rerunChapters)
                    co_await store.startChapterAnalysis(m);
                co_return;
            case InsightsStatus::Analyzing:
                // A run that has been marked as analyzing for too long is taken as dead and
                // started again, even when no rerun was asked for.
                if (store.isChapterAnalysisStale(m, QDateTime::currentDateTimeUtc())) {
                    co_await store.startChapterAnalysis(m);
                } else if (rerunChapters) {
                    // The run under way ends with this one queued again.
                    store.queueChapterRerun(m.id);
                    // If no run is in flight, none will come to its end and pick up the queued
                    // one, so it is started here.
                    if (!store.isChapterAnalysisInFlight(m.id))
                        co_await store.startChapterAnalysis(m);
                }
                co_return;
            case InsightsStatus::Pending:
            case InsightsStatus::Failed:
                co_await store.startChapterAnalysis(m);
                co_return;
        }
        // Every case above returns, so only a value outside the enum gets here. It must not fall
        // through to the insights.
        co_return;
    }
    if (skipIfInsightsReady && m.insightsStatus == InsightsStatus::Ready)
        co_return;
    // With the chaptered page on, a short cloud meeting gets neither chapters nor insights. One
    // kept on this computer and the demo go on to the insights whatever their length.
    if (store.isChapteredPageEnabled() && !LocalMeetingRepository::isLocalMeeting(m) &&
        m.source != u"demo" && store.isTooShortForAnalysis(m))
        co_return;
    // The function for known people may be unset; calling it then would throw, so an empty list
    // stands in.
    co_await store.startInsights(
        m, engines_.knownPeople ? engines_.knownPeople() : QList<DetectedPerson>());
    if (!self)
        co_return;
    // Posted when startInsights has ended, without looking at how it ended.
    NotificationHub::instance().post(Notifications::meetingInsightsUpdated,
                                     {{QStringLiteral("meetingId"), QVariant::fromValue(m.id)}});
}

std::optional<CalendarContext> MeetingPipeline::calendarContext(const Meeting& meeting) {
    // Blank titles and empty attendee entries count as missing. A title of spaces with a list of
    // one empty entry gives no context; the same title with one real attendee gives a context with
    // an empty title.
    const QString title = meeting.title.trimmed();
    QStringList attendees;
    for (const QString& attendee : meeting.attendees.value_or(QStringList()))
        if (!attendee.isEmpty())
            attendees.append(attendee);
    if (title.isEmpty() && attendees.isEmpty())
        return std::nullopt;
    return CalendarContext(meeting.calendarEventId.value_or(QString()), title, attendees,
                           meeting.scheduledStart, meeting.scheduledEnd);
}

bool MeetingPipeline::hasFinishedAnalysis(const Meeting& meeting) const {
    const Meeting stored = current(meeting);
    // Failed counts as finished too: the question is whether the analysis ran, not whether it
    // worked.
    if (stored.analysisStatus == InsightsStatus::Ready ||
        stored.analysisStatus == InsightsStatus::Failed)
        return true;
    // Covers a meeting whose status is pending or analyzing again but which still has the version
    // or the result of an earlier run.
    return stored.analysisVersion.has_value() || stored.meetingAnalysis.has_value();
}

}  // namespace tessarine
