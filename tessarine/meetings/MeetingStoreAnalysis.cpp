// The server analyses of a meeting: the generic row poll, insights, chapter analysis and practice
// scenarios. The voice work is in MeetingStoreVoice.cpp.

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "foundation/Json.h"
#include "foundation/OnWorker.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/MeetingPayloads.h"
#include "meetings/MeetingStore.h"
#include "meetings/MeetingStoreInternal.h"
#include "platform/Analytics.h"
#include "shared/MeetingValues.h"

namespace tessarine {

using meetingstore::log;
using meetingstore::seconds;

namespace {

// Shared by the server path (pollInsights) and the local path (generateLocalInsights) for a run
// that failed. A kickoff that failed shows the error's own description instead, through
// failKickoff.
const QString insightsFailedText =
    QStringLiteral("Insights generation failed. Tap Regenerate to try again.");

}  // namespace

// PostgREST answers PGRST116 when a single-object request does not match exactly one row. A
// Request error carries that code in its own field; for other backend errors and foreign
// exceptions the description text is searched for it.
bool MeetingStore::isNoRowError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const BackendError& e) {
        if (e.kind() == BackendErrorKind::Request)
            return e.code() == u"PGRST116";
        return e.description().contains(u"PGRST116");
    } catch (...) {
        return describe(error).contains(u"PGRST116");
    }
}

// single() turns an id without a row into an error instead of an empty list, and poll relies on
// that to learn through isNoRowError that the meeting was deleted.
QCoro::Task<QJsonValue> MeetingStore::readRow(QUuid meetingId, QString columns,
                                              CancellationToken token) {
    co_return co_await client_->from(table)
        .select(columns)
        .eq(QStringLiteral("id"), meetingId)
        .single()
        .execute(token);
}

// Sleeps, reads the row and hands it to `evaluate` until that returns a value; nullopt from
// `evaluate` means "not settled, read again". The poll's own nullopt covers a timeout, an ended
// sign-in, a meeting that left the list and a deleted row alike. The type_identity_t wrappers keep
// the callbacks out of template deduction, so callers can pass plain lambdas.
template <typename T, typename Row>
QCoro::Task<std::optional<T>> MeetingStore::poll(
    QUuid meetingId, QString columns, QString kind, double timeout, double interval,
    std::type_identity_t<std::function<std::optional<T>(const Row&)>> evaluate, Generation gen,
    std::type_identity_t<std::function<Row(const QJsonObject&)>> decode) {
    const QDateTime start = now();
    const QString id = json::uuidString(meetingId);
    while (true) {
        // The deadline is checked before the sleep, so the last read can come after it: with a
        // timeout of 60 and an interval of 5, a round begun at 59 s reads at about 64 s. A timeout
        // of 0 ends the poll without a read.
        if (timeout <= start.msecsTo(now()) / 1000.0) {
            log(kind + QStringLiteral(" poll timed out for ") + id);
            co_return std::nullopt;
        }
        (void)co_await cancellableSleep(seconds(interval), gen.token);
        // A cancelled poll stops here: its meeting belongs to a sign-in that has ended.
        if (!isCurrent(gen))
            co_return std::nullopt;
        // Looked up again after each sleep, since the meeting can be removed from the list while
        // the poll waits.
        if (!meeting(meetingId))
            co_return std::nullopt;
        std::exception_ptr failure;
        try {
            const QJsonValue row = co_await readRow(meetingId, columns, gen.token);
            if (!isCurrent(gen))
                co_return std::nullopt;
            // Thrown inside the try so that a malformed answer is handled like a failed fetch:
            // logged, then retried until the deadline.
            if (!row.isObject())
                throw BackendError::decoding(QStringLiteral("the row is not an object"));
            std::optional<T> outcome;
            // A raw JSON row is judged right here. Another Row type is decoded on a worker first,
            // which adds an await, so the sign-in has to be checked once more before `evaluate`
            // may touch the store.
            if constexpr (std::is_same_v<Row, QJsonObject>) {
                outcome = evaluate(row.toObject());
            } else {
                // `decode` and the object are captured by value, so the worker works on its own
                // copies and not on this coroutine's variables.
                const Row decoded =
                    co_await onWorker({}, [decode, object = row.toObject()](
                                              const CancellationToken&) { return decode(object); });
                if (!isCurrent(gen))
                    co_return std::nullopt;
                outcome = evaluate(decoded);
            }
            if (outcome)
                co_return outcome;
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!isCurrent(gen))
            co_return std::nullopt;
        // A missing row is final and ends the poll. Other failures, including exceptions from
        // `decode` or `evaluate`, count as passing trouble and lead to another round.
        if (isNoRowError(failure)) {
            log(kind + QStringLiteral(" poll stopped: meeting ") + id +
                QStringLiteral(" no longer exists"));
            co_return std::nullopt;
        }
        log(kind + QStringLiteral(" poll fetch failed: ") + describe(failure));
    }
}

// The voice-moments pass polls from MeetingStoreVoice.cpp.
template QCoro::Task<std::optional<VoicePollOutcome>>
MeetingStore::poll<VoicePollOutcome, VoiceStatusRow>(
    QUuid, QString, QString, double, double,
    std::function<std::optional<VoicePollOutcome>(const VoiceStatusRow&)>, Generation,
    std::function<VoiceStatusRow(const QJsonObject&)>);

// --- insights --------------------------------------------------------------------------------

QCoro::Task<> MeetingStore::startInsights(Meeting meeting, KnownPeople people,
                                          std::optional<JobInsightsContext> job) {
    // Taken before the first await, so that isCurrent can tell afterwards whether the sign-in
    // changed while the kickoff was under way.
    const Generation gen = generation();
    setErrorMessage(std::nullopt);
    Analytics::capture(QStringLiteral("insights_requested"), analysisEventProperties(meeting));
    // Set before the kickoff is awaited, so the list shows the run at once; the failure paths
    // later replace it with Failed.
    modifyMeeting(meeting.id, [](Meeting& m) { m.insightsStatus = InsightsStatus::Analyzing; });
    if (LocalMeetingRepository::isLocalMeeting(meeting)) {
        co_await generateLocalInsights(meeting, people, job);
        co_return;
    }
    // The exception is carried out of the handler because C++ does not allow co_await inside a
    // catch block, and failKickoff has to be awaited.
    std::exception_ptr failure;
    try {
        co_await services_.startInsights(meeting, people, job);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isCurrent(gen))
        co_return;
    if (!failure) {
        co_await pollInsights(meeting);
        co_return;
    }
    // False means the sign-in ended during the status write; the failure event is then left out.
    if (co_await failKickoff(QStringLiteral("Insights"), failure, meeting.id, false, gen)) {
        Analytics::capture(QStringLiteral("insights_failed"), analysisEventProperties(meeting));
    }
}

// Common end of a failed insights or voice kickoff; `voice` picks which status is set to Failed.
// The server's row is written first, then the listed copy, and the copy is left alone if the
// sign-in changed during the write. The result says whether the caller may carry on for this
// sign-in.
QCoro::Task<bool> MeetingStore::failKickoff(QString label, std::exception_ptr failure,
                                            QUuid meetingId, bool voice, Generation gen) {
    meetingstore::report(failure);
    log(label + QStringLiteral(" kickoff failed: ") + describe(failure));
    setErrorMessage(describe(failure));
    if (voice) {
        co_await updateVoiceAnalysisStatus(meetingId, InsightsStatus::Failed);
    } else {
        co_await updateInsightsStatus(meetingId, InsightsStatus::Failed);
    }
    if (!isCurrent(gen))
        co_return false;
    // Both fields have the same type, so the conditional yields the field itself and the
    // assignment lands in the chosen one.
    modifyMeeting(meetingId, [voice](Meeting& m) {
        (voice ? m.voiceAnalysisStatus : m.insightsStatus) = InsightsStatus::Failed;
    });
    co_return true;
}

QCoro::Task<> MeetingStore::pollInsights(Meeting meeting) {
    const Generation gen = generation();
    // Noted before the first read, so that keepingWritesSince can put back what was written here
    // while the poll ran. Taken after the poll, it would miss those edits and the fetched row
    // would overwrite them.
    const quint64 readFrom = writeEpoch_;
    const QUuid id = meeting.id;
    const std::optional<Meeting> fetched = co_await poll<Meeting>(
        id, QStringLiteral("*"), QStringLiteral("Insights"), timing.insightsPollDeadline,
        timing.pollInterval,
        [](const QJsonObject& row) -> std::optional<Meeting> {
            // The whole row is parsed, because on success it replaces the listed meeting and not
            // just its status. Ready and Failed settle the poll; another status means one more
            // round.
            Meeting m = Meeting::fromJson(row, MeetingDateStyle::Backend);
            if (m.insightsStatus == InsightsStatus::Ready ||
                m.insightsStatus == InsightsStatus::Failed)
                return m;
            return std::nullopt;
        },
        gen);
    if (!fetched || !isCurrent(gen))
        co_return;
    // Recovery goes onto the fetched row first and local writes go on top, so the newest edits
    // have the last word.
    const Meeting restored = keepingWritesSince(applyingProcessingRecovery(*fetched), readFrom);
    modifyMeeting(id, [&](Meeting& m) { m = restored; });
    if (fetched->insightsStatus == InsightsStatus::Ready) {
        Analytics::capture(QStringLiteral("insights_completed"), analysisEventProperties(*fetched));
    } else {
        setErrorMessage(insightsFailedText);
        Analytics::capture(QStringLiteral("insights_failed"), analysisEventProperties(*fetched));
    }
}

QCoro::Task<> MeetingStore::updateInsightsStatus(QUuid meetingId, InsightsStatus status) {
    co_await writeStatusColumn(meetingId, MeetingPayloads::insightsStatusPayload(status),
                               QStringLiteral("insights"));
}

// A failed write is reported and logged but not thrown. That lets failKickoff go on to mark the
// listed meeting even when the server cannot be reached.
QCoro::Task<> MeetingStore::writeStatusColumn(QUuid meetingId, QJsonObject payload, QString what) {
    try {
        (void)co_await client_->from(table)
            .update(payload)
            .eq(QStringLiteral("id"), meetingId)
            .execute();
    } catch (...) {
        meetingstore::report(std::current_exception());
        log(QStringLiteral("Failed to update ") + what + QStringLiteral(" status: ") +
            describe(std::current_exception()));
    }
}

void MeetingStore::markLocalInsightsInFlight() {
    // The in-flight set is the record of which local runs are still going, so Analyzing can be set
    // again on listed meetings from it. std::as_const keeps the loop from detaching the shared
    // container.
    for (const QUuid& id : std::as_const(localInsightsInFlight_)) {
        modifyMeeting(id, [](Meeting& m) { m.insightsStatus = InsightsStatus::Analyzing; });
    }
}

QCoro::Task<> MeetingStore::generateLocalInsights(Meeting meeting, KnownPeople people,
                                                  std::optional<JobInsightsContext> job) {
    // `this->` is needed because the parameter hides the method of the same name.
    if (!this->meeting(meeting.id))
        co_return;
    meeting = withBulkRestored(std::move(meeting));  // the prompt reads the whole transcript
    localInsightsInFlight_.insert(meeting.id);
    const Generation gen = generation();
    std::exception_ptr failure;
    QJsonObject document;
    try {
        const QString context = co_await services_.userContext();
        // isGone and not isCurrent: a change of sign-in does not stop a local run. After isGone
        // the coroutine leaves without touching a member, the in-flight set included.
        if (isGone(gen))
            co_return;
        document = co_await services_.generateLocalInsights(meeting, people, job, context);
    } catch (...) {
        failure = std::current_exception();
    }
    if (isGone(gen))
        co_return;
    // The document belongs in the meeting's own file whoever is signed in now: private-mode
    // meetings are this machine's, not an account's.
    if (!failure) {
        applyLocalInsights(meeting, document);
        Analytics::capture(QStringLiteral("insights_completed"), analysisEventProperties(meeting));
    } else {
        log(QStringLiteral("Local insights failed: ") + describe(failure));
        markLocalInsightsFailed(meeting);
        setErrorMessage(insightsFailedText);
        Analytics::capture(QStringLiteral("insights_failed"), analysisEventProperties(meeting));
    }
    localInsightsInFlight_.remove(meeting.id);
}

namespace {

// Accepts either spelling of a key, the camel-case one first: a document with just "meeting_type"
// is found by the second lookup. With neither key the result is nullopt, and applyLocalInsights
// then clears the meeting's earlier value.
std::optional<QString> documentText(const QJsonObject& document, QStringView camel,
                                    QStringView snake) {
    if (auto v = json::string(document, camel))
        return v;
    return json::string(document, snake);
}

}  // namespace

void MeetingStore::applyLocalInsights(const Meeting& meeting, const QJsonObject& document) {
    saveLocalInsightsState(meeting, [&](Meeting& m) {
        m.insights = document;
        m.insightsStatus = InsightsStatus::Ready;
        m.meetingType = documentText(document, u"meetingType", u"meeting_type");
        m.meetingRole = documentText(document, u"meetingRole", u"meeting_role");
    });
}

void MeetingStore::markLocalInsightsFailed(const Meeting& meeting) {
    saveLocalInsightsState(meeting, [](Meeting& m) { m.insightsStatus = InsightsStatus::Failed; });
}

// The listed copy, else the file's (a meeting that left the list still gets its file updated).
void MeetingStore::saveLocalInsightsState(const Meeting& meeting,
                                          const std::function<void(Meeting&)>& change) {
    // The change goes onto the current version, not onto the `meeting` argument, which was copied
    // before the long generation. Saving the argument would undo edits made in the meantime.
    std::optional<Meeting> base = this->meeting(meeting.id);
    if (base)
        base = withBulkRestored(*base);
    else
        base = LocalMeetingRepository::load(meeting.id);
    // In neither the list nor a file: the result is dropped, so a deleted meeting is not written
    // back.
    if (!base)
        return;
    Meeting copy = *base;
    change(copy);
    copy.updatedAt = now();
    // A failed save is logged and the list is still updated, so the result shows on the page
    // although the file lacks it.
    try {
        LocalMeetingRepository::save(copy);
    } catch (...) {
        log(QStringLiteral("Saving local insights failed: ") + describe(std::current_exception()));
    }
    listedWithoutBulk_.remove(copy.id);  // the list now holds the whole record
    modifyMeeting(copy.id, [&](Meeting& m) { m = copy; });
}

// --- chapter analysis ------------------------------------------------------------------------

bool MeetingStore::isTooShortForAnalysis(const Meeting& meeting) {
    const WordCounts c = countTranscriptWords(meeting, 150, 400);
    // An empty transcript is not "too short"; unanalyzableReason treats that case by itself. For
    // example, 120 words with an unspaced count of 0 is too short, while 150 words, or 120 words
    // with an unspaced count of 400, is not.
    return c.words >= 1 && c.words <= 149 && c.unspaced < 400;
}

// Gives the reason a meeting cannot be analyzed, or nullopt when there is none to show. The order
// matters: a stored analysis is believed before the local word count, which is an estimate for
// meetings that have no verdict yet.
std::optional<MeetingAnalysis::Unanalyzable> MeetingStore::unanalyzableReason(
    const Meeting& meeting) {
    using Unanalyzable = MeetingAnalysis::Unanalyzable;
    if (LocalMeetingRepository::isLocalMeeting(meeting))
        return std::nullopt;
    if (meeting.source == demoMeetingSource)
        return std::nullopt;
    if (meeting.analysisStatus == InsightsStatus::Analyzing)
        return std::nullopt;
    // A verdict on a transcript that never came says nothing of the recording.
    if (meeting.processingNote &&
        processingNoteKind(*meeting.processingNote) == u"transcription_failed")
        return std::nullopt;
    // Once a document is there its answer is final, also when it holds no such verdict; the word
    // count is not consulted.
    if (meeting.meetingAnalysis)
        return meeting.meetingAnalysis->unanalyzable;
    if (meeting.analysisStatus == InsightsStatus::Ready)
        return std::nullopt;
    // A duration of 0 or less counts as unknown and gives no minutes; 90 seconds gives 1.5.
    const std::optional<double> minutes =
        meeting.duration > 0 ? std::optional<double>(meeting.duration / 60.0) : std::nullopt;
    const qint64 words =
        countTranscriptWords(meeting, 150, std::numeric_limits<qint64>::max()).words;
    // A processing note settles the matter here: an empty transcription with 0 words is
    // "no_speech", and with another note, or with words present, no reason is given. The length
    // check below is for meetings without a note.
    if (meeting.processingNote) {
        if (processingNoteKind(*meeting.processingNote) == u"transcription_empty" && words == 0) {
            return Unanalyzable{QStringLiteral("no_speech"), 0, std::nullopt, minutes};
        }
        return std::nullopt;
    }
    if (isTooShortForAnalysis(meeting))
        return Unanalyzable{QStringLiteral("too_short"), words, std::nullopt, minutes};
    return std::nullopt;
}

QCoro::Task<> MeetingStore::startChapterAnalysis(Meeting given) {
    // The listed version is preferred, since the caller's copy may be old; pollChapterAnalysis
    // relies on this when it passes its earlier copy for a rerun.
    const Meeting current = meeting(given.id).value_or(given);
    if (!usesChapteredPage(current))
        co_return;
    // One run per meeting at a time. The mark set below stays through kickoff and polling, and
    // pollChapterAnalysis takes it off, so each exit before that call has to clear it here.
    if (chapterInFlight_.contains(current.id))
        co_return;
    const Generation gen = generation();
    const QUuid id = current.id;
    const QString idText = json::uuidString(id);
    changeAnalysisErrors([&] { chapterError_.remove(id); });
    changeInFlight([&] { chapterInFlight_.insert(id); });
    chapterRunStartedAt_.insert(id, now());
    changeDocuments([&] { analysisLoadFailed_.remove(id); });
    modifyMeeting(id, [](Meeting& m) { m.analysisStatus = InsightsStatus::Analyzing; });

    std::exception_ptr failure;
    ChapterKickoffOutcome outcome = ChapterKickoffOutcome::Started;
    try {
        outcome = co_await services_.startChapterAnalysis(current);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isCurrent(gen)) {
        // The mark comes off even for an ended sign-in, or the meeting would stay blocked for
        // later runs; it is skipped only when isGone says the members may not be touched.
        if (!isGone(gen))
            changeInFlight([&] { chapterInFlight_.remove(id); });
        co_return;
    }
    if (failure) {
        changeInFlight([&] { chapterInFlight_.remove(id); });
        // A rerun queued for this run is dropped with it. Left behind, it would be picked up by
        // the poll of some later run and start an extra analysis.
        chapterRerunQueued_.remove(id);
        meetingstore::report(failure);
        log(QStringLiteral("Chapter analysis kickoff failed: ") + describe(failure));
        changeAnalysisErrors([&] { chapterError_.insert(id, describe(failure)); });
        modifyMeeting(id, [](Meeting& m) { m.analysisStatus = InsightsStatus::Failed; });
        co_return;
    }
    switch (outcome) {
        // A run that is already going is as good as a new one: both end in the same poll.
        case ChapterKickoffOutcome::AlreadyRunning:
            log(QStringLiteral("Chapter analysis already running for ") + idText +
                QStringLiteral("; polling it"));
            [[fallthrough]];
        case ChapterKickoffOutcome::Started:
            co_await pollChapterAnalysis(current);
            break;
        // No run was started, so there is nothing to poll. The document is fetched for the verdict
        // it may hold.
        case ChapterKickoffOutcome::Unanalyzable:
            log(QStringLiteral("Chapter analysis: ") + idText +
                QStringLiteral(" is too short to analyze"));
            changeInFlight([&] { chapterInFlight_.remove(id); });
            chapterRerunQueued_.remove(id);
            modifyMeeting(id, [](Meeting& m) { m.analysisStatus = InsightsStatus::Failed; });
            co_await fetchAnalysisDocument(id);
            break;
    }
}

// Expects the caller to have put the id into chapterInFlight_, and removes it when the wait ends.
QCoro::Task<> MeetingStore::pollChapterAnalysis(Meeting meeting) {
    const Generation gen = generation();
    const QUuid id = meeting.id;
    const QString idText = json::uuidString(id);
    const std::optional<ChapterPollOutcome> outcome = co_await waitForChapterStatus(meeting);
    if (isGone(gen))
        co_return;
    changeInFlight([&] { chapterInFlight_.remove(id); });
    // remove() reads and clears the request in one step. Both marks are cleared before the
    // isCurrent check, so an ended sign-in leaves none behind.
    const bool rerun = chapterRerunQueued_.remove(id);
    if (!isCurrent(gen))
        co_return;
    // A queued rerun outranks the outcome, whose document was made from older input. The in-flight
    // mark must be gone by now, because startChapterAnalysis returns at once for an id that still
    // has it.
    if (rerun) {
        log(QStringLiteral("Running chapter analysis again for ") + idText +
            QStringLiteral(": the input changed mid-run"));
        co_await startChapterAnalysis(meeting);
        co_return;
    }
    if (outcome == ChapterPollOutcome::Ready) {
        co_await fetchAnalysisDocument(id);
    } else if (outcome == ChapterPollOutcome::Failed) {
        // The document is loaded before an error is shown, because it may explain the failure with
        // an unanalyzable verdict; the general message is for failures without one.
        co_await fetchAnalysisDocument(id);
        if (!isCurrent(gen))
            co_return;
        const auto listed = this->meeting(id);
        const bool explained =
            listed && listed->meetingAnalysis && listed->meetingAnalysis->unanalyzable;
        if (!explained) {
            changeAnalysisErrors([&] {
                chapterError_.insert(id,
                                     QStringLiteral("The analysis failed. Try again in a moment."));
            });
        }
    } else {
        log(QStringLiteral("Chapter analysis poll stopped for ") + idText + QStringLiteral(" (") +
            (outcome ? QStringLiteral("stale") : QStringLiteral("timed out")) +
            QStringLiteral(")"));
    }
}

QCoro::Task<std::optional<ChapterPollOutcome>> MeetingStore::waitForChapterStatus(Meeting meeting) {
    // The start of this wait, handed to evaluateChapterStatus as the reference time for a run that
    // is still pending.
    const QDateTime start = now();
    const QString columns =
        availableColumns({QStringLiteral("analysis_status"), QStringLiteral("analysis_version"),
                          QStringLiteral("updated_at"), QStringLiteral("analysis_summary")});
    const QUuid id = meeting.id;
    co_return co_await poll<ChapterPollOutcome>(
        id, columns, QStringLiteral("Chapter analysis"), timing.chapterPollDeadline,
        timing.pollInterval,
        [this, id, start](const QJsonObject& row) {
            return evaluateChapterStatus(id, ChapterStatusRow::fromJson(row), start);
        },
        generation());
}

// Runs on each row the poll reads: it copies the row's progress into the listed meeting, then
// decides whether the poll is over. A missing or unknown status counts as Pending.
std::optional<ChapterPollOutcome> MeetingStore::evaluateChapterStatus(const QUuid& meetingId,
                                                                      const ChapterStatusRow& row,
                                                                      const QDateTime& pollStart) {
    const InsightsStatus status =
        row.analysisStatus
            ? insightsStatusFromString(*row.analysisStatus).value_or(InsightsStatus::Pending)
            : InsightsStatus::Pending;
    modifyMeeting(meetingId, [&](Meeting& m) {
        // The run has been requested, so a row that still says Pending is listed as Analyzing and
        // the page does not fall back to its state before the run.
        m.analysisStatus = status == InsightsStatus::Pending ? InsightsStatus::Analyzing : status;
        m.analysisVersion = row.analysisVersion;
        // A row without a summary leaves the listed one in place, while the version and time are
        // taken over as they come.
        if (row.analysisSummary)
            m.analysisSummary = row.analysisSummary;
        m.updatedAt = row.updatedAt;
    });
    const qint64 stallMs = static_cast<qint64>(chapterStallSeconds * 1000);
    switch (status) {
        case InsightsStatus::Ready:
            return ChapterPollOutcome::Ready;
        case InsightsStatus::Failed:
            return ChapterPollOutcome::Failed;
        case InsightsStatus::Pending:
            // Measured from the start of the poll, because a pending row may have been last
            // updated long before the request: one untouched since yesterday would otherwise be
            // stale at the first read.
            return pollStart.msecsTo(now()) > stallMs ? std::optional(ChapterPollOutcome::Stale)
                                                      : std::nullopt;
        case InsightsStatus::Analyzing:
            // Here the row's own time counts, so a run that keeps updating its row is not stale
            // however long it takes; the poll's deadline still applies.
            return row.updatedAt.msecsTo(now()) > stallMs ? std::optional(ChapterPollOutcome::Stale)
                                                          : std::nullopt;
    }
    return std::nullopt;
}

// Takes up the wait for a run that is listed as Analyzing but has no poll here. It sends no
// kickoff, and it sets the in-flight mark that pollChapterAnalysis expects and removes.
QCoro::Task<> MeetingStore::resumeChapterAnalysisPoll(QUuid meetingId) {
    if (!isChapteredPageEnabled())
        co_return;
    const auto listed = meeting(meetingId);
    if (!listed)
        co_return;
    if (LocalMeetingRepository::isLocalMeeting(*listed) || listed->source == demoMeetingSource ||
        listed->analysisStatus != InsightsStatus::Analyzing ||
        chapterInFlight_.contains(meetingId) || isChapterAnalysisStale(*listed, now())) {
        co_return;
    }
    changeInFlight([&] { chapterInFlight_.insert(meetingId); });
    log(QStringLiteral("Resuming the chapter analysis poll for ") + json::uuidString(meetingId));
    co_await pollChapterAnalysis(*listed);
}

// --- practice scenarios ----------------------------------------------------------------------

QCoro::Task<> MeetingStore::generatePracticeScenarios(Meeting given) {
    // The document's run time serves as its version: it is sent with the request and compared
    // again when the scenarios arrive.
    const auto ranAtOf = [](const std::optional<Meeting>& m) -> std::optional<QString> {
        if (!m || !m->meetingAnalysis || !m->meetingAnalysis->ranAt)
            return std::nullopt;
        return m->meetingAnalysis->ranAt->toString();
    };
    const QUuid id = given.id;
    std::optional<QString> ranAt = ranAtOf(meeting(id));
    if (!ranAt)
        ranAt = ranAtOf(given);
    if (!ranAt)
        co_return;
    if (practiceInFlight_.contains(id))
        co_return;
    const Generation gen = generation();
    changeInFlight([&] { practiceInFlight_.insert(id); });
    changeAnalysisErrors([&] { practiceError_.remove(id); });

    std::exception_ptr failure;
    QList<MeetingAnalysis::PracticeScenario> scenarios;
    try {
        scenarios = co_await services_.requestPracticeScenarios(id, *ranAt);
    } catch (...) {
        failure = std::current_exception();
    }
    // Ends the in-flight mark set above. Without it the guard would turn away later requests for
    // this meeting.
    const auto done = [&] { changeInFlight([&] { practiceInFlight_.remove(id); }); };
    if (!isCurrent(gen)) {
        if (!isGone(gen))
            done();
        co_return;
    }
    if (!failure) {
        const auto listed = meeting(id);
        // The document may have been replaced during the request; scenarios made for the old one
        // are then dropped. As `ranAt` holds a value here, equality also proves that the listed
        // meeting has an analysis, which the arrow in the next line needs.
        if (listed && ranAtOf(listed) == ranAt) {
            modifyMeeting(id, [&](Meeting& m) { m.meetingAnalysis->practice = scenarios; });
        }
        Analytics::capture(QStringLiteral("meeting_practice_generated"),
                           QVariantMap{{QStringLiteral("count"), scenarios.size()}});
        done();
        co_return;
    }
    // Stays empty for exceptions of other types. An empty optional equals neither kind below, so
    // those end in the general failure branch.
    std::optional<PracticeScenariosErrorKind> kind;
    try {
        std::rethrow_exception(failure);
    } catch (const PracticeScenariosError& e) {
        kind = e.kind();
    } catch (...) {
    }
    // No error is shown for an outdated document: loading the current one gives the next request a
    // matching run time.
    if (kind == PracticeScenariosErrorKind::StaleDocument) {
        log(QStringLiteral("Practice request was for an old document (ran_at ") + *ranAt +
            QStringLiteral("); reloading"));
        co_await fetchAnalysisDocument(id);
    } else if (kind == PracticeScenariosErrorKind::Analyzing) {
        changeAnalysisErrors([&] {
            practiceError_.insert(
                id, QStringLiteral("An analysis is running. Try again when it finishes."));
        });
    } else {
        meetingstore::report(failure);
        log(QStringLiteral("Practice scenarios failed: ") + describe(failure));
        changeAnalysisErrors(
            [&] { practiceError_.insert(id, QStringLiteral("The scenarios could not be made.")); });
    }
    done();
}

}  // namespace tessarine
