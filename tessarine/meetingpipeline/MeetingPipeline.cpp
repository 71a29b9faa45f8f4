// What becomes of a finished recording: the recorder's hand-over, the save, the summary and
// analyses of a saved meeting, the retries of a failed step, the queued uploads and the recovery
// of recordings cut off by a quit or a crash.

#include "meetingpipeline/MeetingPipeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QPointer>
#include <QTimer>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/SupabaseConfig.h"
#include "foundation/AsyncTimeout.h"
#include "foundation/ChangeSignal.h"
#include "foundation/NotificationHub.h"
#include "meetingpipeline/PipelineArchive.h"
#include "meetingpipeline/PipelineHost.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/PendingMeetingUploads.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "recording/InterruptedRecordings.h"
#include "recording/RecordingManager.h"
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

QString storeError(const PipelineArchive& store) {
    return store.errorMessage().value_or(QStringLiteral("unknown error"));
}

QString summaryNotSavedText(const PipelineArchive& store) {
    return MeetingPipeline::summarySaveFailedPrefix + u' ' + storeError(store) +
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

// Reads a summary stream to its end, applying each event on the main thread while the pipeline
// lives and the time limit has not passed. It holds the stream itself: when the limit passes,
// the caller has gone on, and this keeps what it reads alive until the stream's next event.
QCoro::Task<std::optional<QString>> consumeSummaryStream(QPointer<MeetingPipeline> pipeline,
                                                         std::shared_ptr<SummaryStream> stream,
                                                         QUuid meetingId, CancellationToken token) {
    std::optional<QString> summary;
    QCORO_FOREACH(const SummaryStreamEvent& event, *stream) {
        if (token.isCancelled() || !pipeline)
            break;
        if (event.kind == SummaryStreamEvent::Kind::Done)
            summary = event.text;
        else
            pipeline->applySummaryStreamEvent(event, meetingId);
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
    RetryGuard(QPointer<MeetingPipeline> pipeline, QSet<QUuid>& set, QUuid id)
        : pipeline_(std::move(pipeline)), set_(set), id_(id) {
        set_.insert(id_);
    }
    ~RetryGuard() {
        if (pipeline_)
            set_.remove(id_);
    }
    RetryGuard(const RetryGuard&) = delete;
    RetryGuard& operator=(const RetryGuard&) = delete;

private:
    QPointer<MeetingPipeline> pipeline_;
    QSet<QUuid>& set_;
    QUuid id_;
};

}  // namespace

MeetingPipeline::MeetingPipeline(PipelineHost& host, PipelineArchive& archive,
                                 RecordingManager& recorder, Engines engines, Options options,
                                 QObject* parent)
    : QObject(parent),
      host_(host),
      archive_(archive),
      recorder_(recorder),
      engines_(std::move(engines)),
      options_(std::move(options)) {
    installRecorderCallbacks();
    uploadRetry_ = new QTimer(this);
    uploadRetry_->setSingleShot(true);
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
    return archive_.meeting(meeting.id).value_or(meeting);
}

// --- the published state -------------------------------------------------------------------

QStringList MeetingPipeline::processingPhaseLabels() {
    return {QStringLiteral("Transcribing"), QStringLiteral("Saving the recording"),
            QStringLiteral("Saving the meeting")};
}

int MeetingPipeline::processingPhase(const QString& statusMessage) {
    const QString status = statusMessage.toLower();
    if (status.contains(u"saving meeting"))
        return 2;
    for (const char16_t* fragment :
         {u"finaliz", u"saved", u"saving recording", u"keeping transcript"})
        if (status.contains(QStringView(fragment)))
            return 1;
    return status == u"ready" ? 1 : 0;
}

void MeetingPipeline::setAnalyzingAfterSave(const std::optional<QUuid>& value) {
    assignAndNotify(this, analyzingAfterSave_, value, &MeetingPipeline::analyzingAfterSaveChanged);
}

void MeetingPipeline::setPreparingStage(const QUuid& meetingId,
                                        const std::optional<QString>& stage) {
    if (stage) {
        const auto it = preparingStages_.constFind(meetingId);
        if (it != preparingStages_.constEnd() && *it == *stage)
            return;
        preparingStages_.insert(meetingId, *stage);
    } else if (!preparingStages_.remove(meetingId)) {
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
    const RecordingHandoff resolved = livePage ? host_.makeHandoff() : handoff;
    const QString trimmedTitle = resolved.title.trimmed();
    const QString meetingTitle = trimmedTitle.isEmpty() ? title : trimmedTitle;
    if (livePage)
        host_.clearLiveMeetingTitle();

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
    NotificationHub::instance().post(Notifications::meetingReady, info);

    if (host_.isRoleplayActive()) {
        // A practice call is the practice screen's to save, not a meeting.
        host_.endProcessing();
        if (completion)
            completion();
        return;
    }
    const auto fileName = [](const std::optional<QString>& path) -> std::optional<QString> {
        if (!path)
            return std::nullopt;
        return QFileInfo(*path).fileName();
    };
    setStatusMessage(QStringLiteral("Saving meeting…"));
    if (resolved.pageToken)
        insertSavingPageToken(*resolved.pageToken);
    // Runs after this returns: "meetingReady" and "Saving meeting…" always come first.
    QMetaObject::invokeMethod(
        this,
        [this, meetingTitle, transcript, segments, duration, audio = fileName(audioPath),
         micAudio = fileName(micAudioPath), notes = resolved.notes, summary, calendarContext,
         resolved, recovery, mode, completion = std::move(completion)]() mutable {
            saveFinishedRecording(meetingTitle, transcript, segments, duration, audio, micAudio,
                                  notes, summary, calendarContext, resolved, recovery, mode,
                                  std::move(completion));
        },
        Qt::QueuedConnection);
}

void MeetingPipeline::handleMeetingProcessingFailed(const QString& message) {
    host_.endProcessing();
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
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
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
        host_.endProcessing();
        NotificationHub::instance().post(Notifications::meetingProcessingFailed,
                                         {{QStringLiteral("message"), text}});
        co_return;
    }

    const Meeting meeting = *saved;
    setMeetingProcessingErrorMessage(std::nullopt);
    if (handoff.pageToken && *handoff.pageToken == host_.pageToken())
        host_.clearMeetingNotes();
    const bool waitForAnalysis = store.usesChapteredPage(meeting);
    if (waitForAnalysis) {
        setAnalyzingAfterSave(meeting.id);
        setPreparingStage(meeting.id, QStringLiteral("Writing the summary"));
    }
    host_.endProcessing();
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

QCoro::Task<> MeetingPipeline::cleanUpAfterTitle(std::optional<QCoro::Task<>> titling,
                                                 std::function<void()> cleanUp) {
    QPointer<MeetingPipeline> self(this);
    if (titling)
        co_await std::move(*titling);
    // Gone meanwhile (a quit): the marker stays and the next launch finishes the title.
    if (self && cleanUp)
        cleanUp();
}

void MeetingPipeline::finishAnalysisWait(const Meeting& meeting, bool waitedForAnalysis) {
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
    if (transcript.trimmed().isEmpty())
        co_return meeting;
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
    const QUuid id = meeting.id;
    store.setStreamingSummary(id, QString());
    setStatusMessage(kSummarizing);

    Summarizer& summarizer = engines_.summarizerFor(meeting);
    if (!context)
        context = calendarContext(meeting);
    auto stream =
        std::make_shared<SummaryStream>(summaryStream(summarizer, transcript, notes, context, id));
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

QCoro::Task<> MeetingPipeline::startMeetingAnalyses(Meeting meeting, bool rerunChapters,
                                                    bool skipIfInsightsReady) {
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
    const Meeting m = current(meeting);
    if (store.usesChapteredPage(m)) {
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
                    store.queueChapterRerun(m.id);
                    if (!store.isChapterAnalysisInFlight(m.id))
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
    if (store.isChapteredPageEnabled() && !LocalMeetingRepository::isLocalMeeting(m) &&
        m.source != u"demo" && store.isTooShortForAnalysis(m))
        co_return;
    co_await store.startInsights(
        m, engines_.knownPeople ? engines_.knownPeople() : QList<DetectedPerson>());
    if (!self)
        co_return;
    NotificationHub::instance().post(Notifications::meetingInsightsUpdated,
                                     {{QStringLiteral("meetingId"), QVariant::fromValue(m.id)}});
}

std::optional<CalendarContext> MeetingPipeline::calendarContext(const Meeting& meeting) {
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
    if (stored.analysisStatus == InsightsStatus::Ready ||
        stored.analysisStatus == InsightsStatus::Failed)
        return true;
    return stored.analysisVersion.has_value() || stored.meetingAnalysis.has_value();
}

// --- retries ------------------------------------------------------------------------------------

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

QCoro::Task<> MeetingPipeline::runStartWork() {
    QPointer<MeetingPipeline> self(this);
    co_await processPendingUploads();
    if (self)
        co_await recoverInterruptedRecordings();
    if (self)
        co_await mixKeptRecordings();
}

QCoro::Task<> MeetingPipeline::mixKeptRecordings() {
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
    const QList<Meeting> meetings = store.meetings();  // the store's list changes as this goes
    for (const Meeting& listed : meetings) {
        if (recordingComesFirst())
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

void MeetingPipeline::scheduleUploadRetry(bool sentSome) {
    if (sentSome)
        uploadRetryPause_ = options_.firstUploadRetrySeconds;
    const bool waiting =
        (archive_.hasMeetingsAwaitingUpload() && !LocalAISettings::isPrivateMode()) ||
        !unfinished_.isEmpty();
    if (!waiting) {
        uploadRetry_->stop();
        uploadRetryPause_ = options_.firstUploadRetrySeconds;
        return;
    }
    // Told when the network comes back, so that the wait does not run to its end for nothing;
    // asked for only once something waits.
    if (!std::exchange(watchingNetwork_, true) &&
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, this,
                &MeetingPipeline::networkReachabilityChanged);
    if (uploadRetry_->isActive())
        return;
    uploadRetry_->start(std::chrono::milliseconds(qint64(uploadRetryPause_ * 1000)));
    uploadRetryPause_ = std::min(uploadRetryPause_ * 1.5, options_.lastUploadRetrySeconds);
}

void MeetingPipeline::networkReachabilityChanged() {
    if (QNetworkInformation::instance()->reachability() !=
            QNetworkInformation::Reachability::Online ||
        (!archive_.hasMeetingsAwaitingUpload() && unfinished_.isEmpty()))
        return;
    uploadRetry_->stop();
    uploadRetryPause_ = options_.firstUploadRetrySeconds;
    processPendingUploads();
}

QCoro::Task<> MeetingPipeline::processPendingUploads() {
    if (host_.isRecording() || host_.isProcessingMeeting()) {
        scheduleUploadRetry(false);
        co_return;
    }
    QPointer<MeetingPipeline> self(this);
    const QList<Meeting> uploaded = co_await archive_.uploadPendingMeetings();
    if (!self)
        co_return;
    // The alert of a queued save says the meeting will be saved: once it is, it says no more.
    if (queuedSaveAlert_ && !archive_.isAwaitingUpload(queuedSaveAlert_->first)) {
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

void MeetingPipeline::oweSummary(const QUuid& meetingId, bool owed) {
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

void MeetingPipeline::oweTitle(const QUuid& meetingId, std::optional<QString> provisionalTitle,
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

QCoro::Task<bool> MeetingPipeline::finishUnfinishedMeetings() {
    if (unfinished_.isEmpty() || finishingUnfinished_)
        co_return false;
    finishingUnfinished_ = true;
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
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
            if (now && (now->summary.trimmed().isEmpty() || store.pendingSummary(id)))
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

QCoro::Task<> MeetingPipeline::recoverInterruptedRecordings() {
    if (recordingComesFirst() || recorder_.isStartingRecording() ||
        isRecoveringInterruptedRecordings_)
        co_return;
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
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
    const QList<InterruptedRecordings::Found> found =
        InterruptedRecordings::findInterrupted(legacySweep, known, options_.heldRecordingNames);

    std::optional<QString> userId;
    if (!found.isEmpty()) {
        BackendClient& client = options_.client ? *options_.client : SupabaseConfig::client();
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
        if (recordingComesFirst())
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
        if (recordingComesFirst())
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
