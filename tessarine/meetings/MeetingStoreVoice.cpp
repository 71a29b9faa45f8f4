// The voice work of the store: the voice-moments pass of an analysed meeting (measured here, sent
// with chapter clips, polled in the document's voice part) and the analysis of selected moments
// (their WAV clips cut here, the verdict polled in the meeting row).

#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include "backend/BackendClient.h"
#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "foundation/OnWorker.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/MeetingPayloads.h"
#include "meetings/MeetingStore.h"
#include "meetings/MeetingStoreInternal.h"
#include "shared/MeetingValues.h"
#include "voice/AudioClipper.h"

namespace tessarine {

using meetingstore::log;
using meetingstore::seconds;

namespace {

using VoiceAnalysis = MeetingAnalysis::VoiceAnalysis;

// Meetings recorded by one of the applications: the others have no recording of ours to measure.
bool isMeasurableSource(const QString& source) {
    return source == u"mac" || source == u"ios" || source == u"windows";
}

// The run time as text serves as the document's identity: it goes out with the voice request, is
// remembered when that request is refused, and is compared with each polled row.
std::optional<QString> ranAtOf(const MeetingAnalysis& document) {
    if (!document.ranAt)
        return std::nullopt;
    return document.ranAt->toString();
}

// Chapters 3 and 5 give "[3, 5]"; an empty list gives "[]".
QString listText(const QList<qint64>& numbers) {
    QStringList parts;
    for (qint64 n : numbers)
        parts.append(QString::number(n));
    return u'[' + parts.join(QStringLiteral(", ")) + u']';
}

}  // namespace

// --- the voice-moments pass ------------------------------------------------------------------

void MeetingStore::startVoiceMoments(const QUuid& meetingId) {
    if (!isChapteredPageEnabled())
        return;
    const std::optional<Meeting> m = meeting(meetingId);
    if (!m || m->analysisStatus != InsightsStatus::Ready || !m->meetingAnalysis)
        return;
    const std::optional<VoiceAnalysis>& voice = m->meetingAnalysis->voice;
    // A pass is due when there is no voice part, when the part is stale, or when it is unavailable
    // with no reason, "pending" or "skipped". A part marked "no_audio", "imported" or with an
    // error is not tried again at each visit unless isStale says so.
    const bool due = !voice || voice->isStale(now()) ||
                     (!voice->available && (!voice->reason || voice->reason->is(u"pending") ||
                                            voice->reason->is(u"skipped")));
    if (!due)
        return;
    if (voiceInFlight_.contains(meetingId) || chapterInFlight_.contains(meetingId))
        return;
    // The backend has refused this very document as old, and asking again with the same run time
    // would only repeat that. The block ends by itself when a reload brings a document with
    // another run time.
    const auto rejected = voiceRejectedRanAt_.constFind(meetingId);
    if (rejected != voiceRejectedRanAt_.constEnd() &&
        *rejected == ranAtOf(*m->meetingAnalysis).value_or(QString()))
        return;
    // A task of its own, after the caller's turn: the caller (a page coming on screen, a document
    // fetch) finishes before the pass marks the document.
    QTimer::singleShot(0, this, [this, found = *m] { analyzeVoiceMoments(found); });
}

// Claims the meeting, measures the recording on a worker, sends the result to the backend and
// polls the row until the voice part is final. Progress and failures are shown as the reason in
// the listed meeting's voice part. After the first check only the id of the given meeting is used;
// the rest is read from the list, which may have changed since the timer was set.
QCoro::Task<> MeetingStore::analyzeVoiceMoments(Meeting given) {
    if (LocalMeetingRepository::isLocalMeeting(given) || given.source == demoMeetingSource)
        co_return;
    const std::optional<Meeting> listed = meeting(given.id);
    if (!listed || !listed->meetingAnalysis)
        co_return;
    const QUuid id = listed->id;
    // Refers into the local copy in listed, so it stays valid across the waits below even when the
    // list itself changes.
    const MeetingAnalysis& document = *listed->meetingAnalysis;
    const std::optional<QString> ranAt = ranAtOf(document);
    // From the in-flight check to the insertion in one turn: one pass per meeting at a time.
    if (voiceInFlight_.contains(id))
        co_return;
    // Neither a foreign recording nor a missing microphone file can be measured, so the pass ends
    // here with its reason shown and without entering the in-flight set.
    if (!isMeasurableSource(listed->source)) {
        markVoiceStatus(id, QStringLiteral("imported"));
        co_return;
    }
    const std::optional<QString> mic = micAudioPath(*listed);
    if (!mic || !QFileInfo(*mic).isFile()) {
        markVoiceStatus(id, QStringLiteral("no_audio"));
        co_return;
    }
    const Generation gen = generation();
    changeInFlight([&] { voiceInFlight_.insert(id); });
    markVoiceStatus(id, QStringLiteral("analyzing"), VoiceAnalysis::timestamp(now()));
    // Every way out below leaves the set; a pass of an ended sign-in, or of a meeting deleted
    // meanwhile, leaves it without changing anything else.
    const auto leave = [this, id] { changeInFlight([&] { voiceInFlight_.remove(id); }); };
    // True when another sign-in has taken over or the meeting has left the list. It is asked again
    // after each long wait, since both can happen meanwhile.
    const auto abandoned = [this, &gen, id] { return !isCurrent(gen) || !meeting(id); };

    VoiceMomentsInput input;
    input.micPath = *mic;
    input.recordingName = listed->audioFileName;
    input.mixedPath = audioPath(*listed);
    input.turns = document.turns;
    input.duration = document.duration;
    // Without a known offset the system audio is taken to start together with the microphone.
    input.systemOffset = listed->sourceAudioSystemOffsetSeconds.value_or(0);
    input.chapters = document.chapters;

    std::exception_ptr failure;
    try {
        // The function and its input are copied into the worker's lambda, so the measuring thread
        // never reads the store or its list.
        const auto measure = services_.measureVoiceMoments;
        const VoiceMomentsMeasured measured = co_await onWorker(
            {}, [measure, input](const CancellationToken&) { return measure(input); });
        if (isGone(gen))
            co_return;
        if (abandoned()) {
            leave();
            co_return;
        }
        if (!measured.droppedChapters.isEmpty()) {
            log(QStringLiteral("Voice clips dropped to fit the request: chapters ") +
                listText(measured.droppedChapters));
        }
        // The run time travels with the request so that a pass for a replaced document can be
        // refused; that refusal arrives as VoiceMomentsKickoffError.
        co_await services_.startVoiceMomentsAnalysis(id, ranAt, measured.payload);
    } catch (...) {
        failure = std::current_exception();
    }
    if (isGone(gen))
        co_return;
    if (abandoned()) {
        leave();
        co_return;
    }
    // The stored exception is thrown again only to tell its type: a kickoff error means an old
    // document and leads to a reload, anything else is a real failure and is shown as one.
    if (failure) {
        bool staleDocument = false;
        try {
            std::rethrow_exception(failure);
        } catch (const VoiceMomentsKickoffError&) {
            staleDocument = true;
        } catch (...) {
        }
        if (staleDocument) {
            log(QStringLiteral("Voice request was for an old document (ran_at ") +
                ranAt.value_or(QStringLiteral("none")) + QStringLiteral("); reloading"));
            // "pending" makes the meeting due again, while the remembered run time holds
            // startVoiceMoments back until a different document is here. The in-flight mark is
            // dropped before the fetch, or it could still block the new pass when the document
            // arrives.
            voiceRejectedRanAt_.insert(id, ranAt.value_or(QString()));
            markVoiceStatus(id, QStringLiteral("pending"));
            leave();
            fetchAnalysisDocument(id);
        } else {
            meetingstore::report(failure);
            log(QStringLiteral("Voice moments failed: ") + describe(failure));
            markVoiceStatus(id, QStringLiteral("error: ") + describe(failure));
            leave();
        }
        co_return;
    }

    const QString idText = json::uuidString(id);
    // checkVoiceRow judges each row: nullopt keeps the polling going and a value ends it. An empty
    // outcome is treated below as the deadline having passed.
    const std::optional<VoicePollOutcome> outcome = co_await poll<VoicePollOutcome, VoiceStatusRow>(
        id, VoiceStatusRow::columns, QStringLiteral("Voice moments"),
        timing.voiceMomentsPollDeadline, timing.pollInterval,
        [this, id, ranAt](const VoiceStatusRow& row) { return checkVoiceRow(row, id, ranAt); }, gen,
        [](const QJsonObject& row) { return VoiceStatusRow::fromJson(row); });
    if (isGone(gen))
        co_return;
    leave();
    if (!isCurrent(gen))
        co_return;
    // Done needs no step of its own, because checkVoiceRow has by then put the final voice part
    // into the list.
    if (outcome == VoicePollOutcome::DocumentReplaced) {
        log(QStringLiteral("Document replaced during the voice pass for ") + json::uuidString(id) +
            QStringLiteral("; reloading"));
        fetchAnalysisDocument(id);
    } else if (!outcome) {
        markVoiceStatus(id, QStringLiteral("error: timed out"));
    }
}

// Replaces the whole voice part with an unavailable one that carries the reason, so earlier
// results are no longer shown. Only the "analyzing" status passes a start time. A meeting without
// a document is left alone.
void MeetingStore::markVoiceStatus(const QUuid& meetingId, const QString& reason,
                                   const std::optional<QString>& startedAt) {
    const std::optional<Meeting> m = meeting(meetingId);
    if (!m || !m->meetingAnalysis)
        return;
    const VoiceAnalysis status(
        false, reason, startedAt ? std::optional<MeetingAnalysis::Text>(*startedAt) : std::nullopt);
    modifyMeeting(meetingId, [&](Meeting& listed) { listed.meetingAnalysis->voice = status; });
}

// Returns nullopt while the server is still working, DocumentReplaced when the row belongs to
// another run, and Done when the voice part is final or the meeting is no longer there to update.
std::optional<VoicePollOutcome> MeetingStore::checkVoiceRow(
    const VoiceStatusRow& row, const QUuid& meetingId,
    const std::optional<QString>& expectedRanAt) {
    const std::optional<Meeting> m = meeting(meetingId);
    if (!m || !m->meetingAnalysis)
        return VoicePollOutcome::Done;
    // This comes before the voice part is copied, so results for another document never reach this
    // one. If the pass was sent for run A and the row says B, the document was replaced; the same
    // holds if ours had no run time. A row without one is not judged.
    if (row.ranAt && (!expectedRanAt || *row.ranAt != *expectedRanAt))
        return VoicePollOutcome::DocumentReplaced;
    if (!row.voice)
        return std::nullopt;
    // What the server writes while it works is shown as it comes.
    if (m->meetingAnalysis->voice != row.voice)
        modifyMeeting(meetingId,
                      [&](Meeting& listed) { listed.meetingAnalysis->voice = row.voice; });
    // An available part, or a reason such as "error: timed out", ends the polling. "analyzing" and
    // "pending" are shown and polled on.
    const bool final = row.voice->available ||
                       (row.voice->reason && row.voice->reason->toString().startsWith(u"error"));
    if (!final)
        return std::nullopt;
    // The row changed because of this pass: the document held stays current.
    if (row.updatedAt) {
        modifyMeeting(meetingId, [&](Meeting& listed) { listed.updatedAt = *row.updatedAt; });
        changeDocuments([&] { analysisDocumentFetchedAt_.insert(meetingId, *row.updatedAt); });
    }
    return VoicePollOutcome::Done;
}

// --- the analysis of selected moments --------------------------------------------------------

QList<VoiceMomentClip> MeetingStore::cutVoiceClips(
    const QList<VoiceMoment>& moments, const QString& recording,
    const std::function<QByteArray(QString, double, double)>& clip) {
    // Static work on the arguments alone, because startVoiceAnalysis runs it on another thread.
    // The clips keep the order of the moments.
    QList<VoiceMomentClip> clips;
    for (const VoiceMoment& moment : moments) {
        const auto [start, end] = moment.clipRange();
        try {
            const QByteArray wav = clip(recording, start, end);
            // Base64 text is plain ASCII, so the Latin-1 conversion loses nothing.
            clips.append(
                {moment.id, QString::fromLatin1(base64Encoded(wav)), QStringLiteral("audio/wav")});
        } catch (const std::exception&) {
            // A moment that cannot be cut is left out without a word; the others still go, and
            // none at all fails the kickoff.
        }
    }
    return clips;
}

// Selects the moments, cuts a clip for each on a worker, sends both and then polls for the
// verdict. Local meetings and those without a microphone file are turned away with a message
// before any status changes. Each later failure goes through the one failKickoff call at the end.
QCoro::Task<> MeetingStore::startVoiceAnalysis(Meeting meeting) {
    const Generation gen = generation();
    setErrorMessage(std::nullopt);
    if (LocalMeetingRepository::isLocalMeeting(meeting)) {
        setErrorMessage(QStringLiteral(
            "Voice analysis runs in the cloud and isn't available for offline meetings yet."));
        co_return;
    }
    const auto mic = micAudioPath(meeting);
    if (!mic || !QFileInfo(*mic).isFile()) {
        setErrorMessage(
            QStringLiteral("This meeting has no isolated microphone recording to analyze."));
        co_return;
    }
    // Shown as analyzing from here on, before the first request, since selecting and cutting can
    // take a while.
    modifyMeeting(meeting.id,
                  [](Meeting& m) { m.voiceAnalysisStatus = InsightsStatus::Analyzing; });

    std::exception_ptr failure;
    try {
        const QList<VoiceMoment> moments = co_await services_.selectVoiceMoments(meeting.id);
        // Thrown inside the try block so that an empty selection ends like a failed request and
        // does not leave the meeting at analyzing.
        if (moments.isEmpty())
            throw VoiceAnalysisError::noMoments();
        const auto clipper = services_.clipAudio;
        const QString recording = *mic;
        const QList<VoiceMomentClip> clips = co_await QtConcurrent::run(
            [moments, recording, clipper] { return cutVoiceClips(moments, recording, clipper); });
        if (clips.isEmpty())
            throw VoiceAnalysisError::clippingFailed(AudioClipperError::emptyRange().description());
        // The moments that have a clip, in selection order (the clips keep that order too).
        QSet<QString> clipped;
        // With moments a, b and c where b could not be cut, the clips are a and c, and so are the
        // moments sent. Every moment in the request thus has its clip.
        for (const VoiceMomentClip& c : clips)
            clipped.insert(c.momentId);
        QList<VoiceMoment> sent;
        for (const VoiceMoment& m : moments) {
            if (clipped.contains(m.id))
                sent.append(m);
        }
        co_await services_.analyzeSelectedMoments(meeting.id, sent, clips);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isCurrent(gen))
        co_return;
    if (!failure) {
        co_await pollVoiceAnalysis(meeting);
        co_return;
    }
    (void)co_await failKickoff(QStringLiteral("Voice analysis"), failure, meeting.id, true, gen);
}

// Reads the row at intervals until it says ready or failed. When the deadline passes it reads once
// more, and only if that does not show ready is the analysis marked as failed, in the row and in
// the list.
QCoro::Task<> MeetingStore::pollVoiceAnalysis(Meeting meeting) {
    const Generation gen = generation();
    const QUuid id = meeting.id;
    const QString idText = json::uuidString(id);
    const QDateTime start = now();
    // Taken before the first read, so that take() can keep what was written here during the
    // polling instead of covering it with the fetched row.
    const quint64 readFrom = writeEpoch_;
    const auto take = [this, id, readFrom](const Meeting& fetched) {
        const Meeting restored = keepingWritesSince(applyingProcessingRecovery(fetched), readFrom);
        modifyMeeting(id, [&](Meeting& m) { m = restored; });
    };
    // Elapsed milliseconds are divided by 1000.0 to compare with a deadline in seconds, keeping
    // the fraction: 1500 ms counts as 1.5.
    while (timing.voicePollDeadline > start.msecsTo(now()) / 1000.0) {
        (void)co_await cancellableSleep(seconds(timing.pollInterval), gen.token);
        // The result of the sleep is not used, because this check after it decides whether to go
        // on.
        if (!isCurrent(gen))
            co_return;
        try {
            const Meeting fetched =
                Meeting::fromJson((co_await readRow(id, QStringLiteral("*"), gen.token)).toObject(),
                                  MeetingDateStyle::Backend);
            if (!isCurrent(gen))
                co_return;
            if (fetched.voiceAnalysisStatus == InsightsStatus::Ready) {
                take(fetched);
                co_return;
            }
            if (fetched.voiceAnalysisStatus == InsightsStatus::Failed) {
                take(fetched);
                setErrorMessage(
                    QStringLiteral("Voice analysis failed. Tap Re-analyze to try again."));
                co_return;
            }
        } catch (...) {
            // A read that fails is not a verdict: it is logged and the next round tries again
            // until the deadline.
            if (!isCurrent(gen))
                co_return;
            log(QStringLiteral("Voice analysis poll fetch failed: ") +
                describe(std::current_exception()));
        }
    }
    log(QStringLiteral("Voice analysis poll timed out for ") + idText);
    std::optional<Meeting> last;
    try {
        // The verdict may have come in after the last round, or while reads were failing, so the
        // row is asked once more before giving up.
        const QJsonValue rows = co_await client_->from(table)
                                    .select()
                                    .eq(QStringLiteral("id"), id)
                                    .limit(1)
                                    .execute(gen.token);
        if (!rows.toArray().isEmpty()) {
            last = Meeting::fromJson(rows.toArray().first().toObject(), MeetingDateStyle::Backend);
        }
    } catch (...) {
        log(QStringLiteral("Voice analysis final read failed: ") +
            describe(std::current_exception()));
    }
    if (!isCurrent(gen))
        co_return;
    if (last && last->voiceAnalysisStatus == InsightsStatus::Ready) {
        take(*last);
        co_return;
    }
    setErrorMessage(QStringLiteral("Voice analysis timed out. Tap Re-analyze to try again."));
    // The row is written first so that a later fetch does not bring the analyzing status back. The
    // sign-in can change during that write, hence the check before the list is touched.
    co_await updateVoiceAnalysisStatus(id, InsightsStatus::Failed);
    if (!isCurrent(gen))
        co_return;
    modifyMeeting(id, [](Meeting& m) { m.voiceAnalysisStatus = InsightsStatus::Failed; });
}

// Writes the status column alone, leaving the other fields of the row as they are.
QCoro::Task<> MeetingStore::updateVoiceAnalysisStatus(QUuid meetingId, InsightsStatus status) {
    co_await writeStatusColumn(meetingId, MeetingPayloads::voiceAnalysisStatusPayload(status),
                               QStringLiteral("voice analysis"));
}

}  // namespace tessarine
