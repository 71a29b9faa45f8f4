// Creating, saving, importing, updating and deleting meetings.

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <coroutine>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "foundation/AsyncTimeout.h"
#include "foundation/Json.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/MeetingPayloads.h"
#include "meetings/MeetingStore.h"
#include "meetings/MeetingStoreInternal.h"
#include "meetings/PendingMeetingUploads.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "shared/MeetingValues.h"

namespace tessarine {

using meetingstore::log;
using meetingstore::summarySaveFailedPrefix;

namespace {

// A duration that json::truncatedInteger cannot turn into an integer is sent as 0. Transcript and
// notes go out only as present-or-not flags, so their text stays out of the event.
QVariantMap createdProperties(const Meeting& m) {
    return {{QStringLiteral("duration_seconds"), json::truncatedInteger(m.duration).value_or(0)},
            {QStringLiteral("has_transcript"), !m.transcript.isEmpty()},
            {QStringLiteral("has_notes"), !m.notes.isEmpty()},
            {QStringLiteral("source"), m.source}};
}

// The check is needed because QJsonValue::toObject() turns anything that is not an object into an
// empty one, which would then be decoded as a meeting without fields. Throwing makes such an
// answer a failed save or lookup that the callers handle like any other failure.
Meeting decodeRow(const QJsonValue& value) {
    if (!value.isObject())
        throw BackendError::decoding(QStringLiteral("the meeting row is not an object"));
    return Meeting::fromJson(value.toObject(), MeetingDateStyle::Backend);
}

// The text with its closing full stop, so that another sentence can follow it.
QString asSentence(QString text) {
    // Trimming comes first so that a trailing line break does not hide the closing mark. "Request
    // failed" becomes "Request failed.", "Timed out!" stays as it is, and blank text comes back
    // empty instead of as a lone full stop.
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?') &&
        !text.endsWith(u'…'))
        text += u'.';
    return text;
}

// The fields of a recording that live only on this machine; a row from the backend never holds
// them, so a saved row takes them from the meeting it was saved from.
void keepLocalRecordingFields(Meeting& row, const Meeting& local) {
    // All four fields are overwritten even where the local meeting holds nothing, so pass the
    // meeting the row was written from, not an older copy of it.
    row.processingNote = local.processingNote;
    row.sourceAudioFileNames = local.sourceAudioFileNames;
    row.sourceAudioSystemOffsetSeconds = local.sourceAudioSystemOffsetSeconds;
    row.sourceAudioMicBleedGated = local.sourceAudioMicBleedGated;
}

}  // namespace

// A given list wins over the calendar even when it is empty: an empty list means no attendees, not
// "ask the calendar". Only when nothing is given does a non-empty calendar list count. The result
// is therefore never an empty list, just a filled one or nullopt.
std::optional<QStringList> MeetingStore::meetingAttendees(
    const std::optional<QStringList>& given, const std::optional<MeetingCalendarFields>& calendar) {
    if (given)
        return given->isEmpty() ? std::nullopt : given;
    if (calendar && calendar->attendees && !calendar->attendees->isEmpty())
        return calendar->attendees;
    return std::nullopt;
}

// Private mode saves to disk and lists the meeting. Otherwise the row is inserted for the
// signed-in account, and if that fails the meeting is written to the pending queue, from where
// uploadPendingMeetings sends it later. A queued meeting still returns nullopt; a caller tells it
// from a lost one by lastCreateWasQueued_ and lastQueuedMeetingId_.
QCoro::Task<std::optional<Meeting>> MeetingStore::createMeeting(NewMeeting input) {
    const Generation gen = generation();
    // The marks of the previous create are cleared before the first wait, so that an early return
    // cannot leave them describing another meeting.
    setErrorMessage(std::nullopt);
    lastCreateWasQueued_ = false;
    lastQueuedMeetingId_.reset();
    const AIProcessingMode mode = input.processingMode.value_or(LocalAISettings::processingMode());

    Meeting m;
    // The id is made here and not by the backend, so the meeting keeps one identity through the
    // retry, the lookup, the pending file and the later upload. Saving it again then meets the
    // same row instead of adding a second one.
    m.id = QUuid::createUuid();
    m.title = input.title;
    m.transcript = input.transcript;
    m.summary = input.summary;
    m.timestampedTranscript = input.timestampedTranscript;
    m.duration = input.duration;
    m.audioFileName = input.audioFileName;
    m.micAudioFileName = input.micAudioFileName;
    m.notes = input.notes;
    m.attendees = meetingAttendees(input.attendees, input.calendar);
    m.manualPersonEmails = input.manualPersonEmails;
    if (input.calendar) {
        m.scheduledStart = input.calendar->scheduledStart;
        m.scheduledEnd = input.calendar->scheduledEnd;
        m.calendarEventId = input.calendar->calendarEventId;
    }
    m.processingNote = input.processingNote;
    m.sourceAudioFileNames = input.sourceAudioFileNames;
    m.sourceAudioSystemOffsetSeconds = input.systemAudioOffset;
    m.sourceAudioMicBleedGated = input.micBleedGated;
    m.createdAt = input.createdAt.value_or(now());
    m.updatedAt = now();

    if (mode == AIProcessingMode::PrivateOffline) {
        m.userId = LocalMeetingRepository::localUserID();
        m.source = LocalMeetingRepository::localSource.toString();
        try {
            // The disk comes before the list: if the save throws, nothing has been listed that
            // would be gone at the next start.
            LocalMeetingRepository::save(m);
        } catch (...) {
            meetingstore::report(std::current_exception());
            setErrorMessage(QStringLiteral("Failed to save meeting to disk: ") +
                            describe(std::current_exception()));
            co_return std::nullopt;
        }
        if (m.processingNote)
            reportProcessingNote(*m.processingNote, m);
        emit aboutToChange();
        meetings_.prepend(m);
        emit meetingsChanged();
        Analytics::capture(QStringLiteral("meeting_created"), createdProperties(m));
        co_return m;
    }

    // The signed-in account can change during this wait, so the message is set only while the
    // generation taken at the start is still the current one.
    const auto userId = co_await signedInUserId();
    if (!userId) {
        if (isCurrent(gen))
            setErrorMessage(QStringLiteral("Not authenticated"));
        co_return std::nullopt;
    }
    // The account is stored in the meeting itself, because uploadPendingMeetings compares it with
    // the account signed in later and leaves the queued files of others alone.
    m.userId = *userId;
    m.source = input.source;

    std::exception_ptr failure;
    try {
        // Two attempts in all, which means one retry after a pause.
        const Meeting stored = co_await insertMeetingWithRetry(m, 2);
        if (isCurrent(gen))
            co_return carryOverProcessingFields(stored, m);
        // Saved for an account that has signed out since: keep what the row does not hold, but
        // leave the list of the account now signed in alone.
        Meeting result = stored;
        keepLocalRecordingFields(result, m);
        if (!isGone(gen))
            storeProcessingFields(result);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    meetingstore::report(failure);
    const QString description = describe(failure);
    try {
        // If the queue file cannot be written either, the user sees the error of the failed save,
        // and the disk error goes to the reporter alone.
        PendingMeetingUploads::write(m);
    } catch (...) {
        meetingstore::report(std::current_exception());
        if (isCurrent(gen))
            setErrorMessage(description);
        co_return std::nullopt;
    }
    if (isGone(gen))
        co_return std::nullopt;  // queued on this computer all the same
    // Set only once the queue file has been written, so the flag and the id vouch for a meeting
    // that is really on disk.
    lastCreateWasQueued_ = true;
    lastQueuedMeetingId_ = m.id;
    if (isCurrent(gen)) {
        // Listed while it waits, so that the user sees it is there and not yet saved.
        awaitingUpload_.insert(m.id);
        emit aboutToChange();
        meetings_.prepend(m);
        emit meetingsChanged();
    }
    Analytics::capture(QStringLiteral("meeting_save_deferred"),
                       QVariantMap{{QStringLiteral("duration_seconds"),
                                    json::truncatedInteger(m.duration).value_or(0)},
                                   {QStringLiteral("error"), description}});
    // The error comes first and the reassurance after it, which is why asSentence closes the
    // description before the second sentence is added.
    if (isCurrent(gen)) {
        setErrorMessage(asSentence(description) +
                        QStringLiteral(" The meeting is kept on this computer and will be saved "
                                       "when the connection is back."));
    }
    co_return std::nullopt;
}

// An empty answer means that there is no such row and gives nullopt, while a request that fails
// throws. insertMeetingWithRetry depends on the difference: only a definite "not there" may lead
// to another save.
QCoro::Task<std::optional<Meeting>> MeetingStore::lookupMeeting(QUuid meetingId) {
    // The request captures the client pointer and the id by value and not the store, so running it
    // needs no access to this object.
    BackendClient* client = client_;
    const QJsonValue rows =
        co_await AsyncTimeout::run(timing.saveTimeout, QStringLiteral("Meeting lookup"),
                                   [client, meetingId](CancellationToken token) {
                                       return client->from(table)
                                           .select()
                                           .eq(QStringLiteral("id"), meetingId)
                                           .limit(1)
                                           .execute(token);
                                   });
    const QJsonArray list = rows.toArray();
    if (list.isEmpty())
        co_return std::nullopt;
    co_return decodeRow(list.first());
}

// With attempts 2, the first round upserts. If that fails, the second round looks the row up after
// a pause: a found row is returned without another write, a missing one is upserted, and an error
// in either step is thrown because the limit is reached. With attempts 1 the first failure is
// thrown at once.
QCoro::Task<Meeting> MeetingStore::insertMeetingWithRetry(Meeting meeting, int attempts) {
    const Generation gen = generation();
    const QJsonObject payload = MeetingPayloads::insertPayload(meeting);
    // Zero or a negative number of attempts still makes one.
    const int limit = std::max(attempts, 1);
    int attempt = 1;
    bool save = true;
    while (true) {
        // A coroutine cannot co_await inside a catch block, so the exception is carried out of it
        // and the pause happens below.
        std::exception_ptr failure;
        try {
            if (save) {
                co_return co_await upsertRow(payload);
            }
            if (auto found = co_await lookupMeeting(meeting.id))
                co_return *found;
            // The lookup and the save that follows it belong to the same attempt, so the counter
            // is not raised here.
            save = true;
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        if (attempt >= limit || meetingstore::isCancellation(failure))
            std::rethrow_exception(failure);
        log(QStringLiteral("Meeting save attempt %1 failed: ").arg(attempt) + describe(failure));
        // The pause is configured in seconds, so 1.5 gives 1500 ms. A pause cut short, or a
        // generation that is gone, ends as a cancellation instead of another try; createMeeting
        // catches that too and still queues the meeting.
        if (!co_await cancellableSleep(
                std::chrono::milliseconds(static_cast<qint64>(timing.saveRetryPause * 1000))) ||
            isGone(gen)) {
            throw CancelledError();
        }
        ++attempt;
        save = false;  // look the row up first: the failed save may have reached the table
    }
}

// Shared by createMeeting and uploadPendingMeetings for a row that has just been stored. The local
// fields must be copied in first, because the note report and storeProcessingFields read them from
// the saved meeting.
Meeting MeetingStore::carryOverProcessingFields(Meeting saved, const Meeting& local) {
    awaitingUpload_.remove(saved.id);
    keepLocalRecordingFields(saved, local);
    if (saved.processingNote)
        reportProcessingNote(*saved.processingNote, saved);
    storeProcessingFields(saved);
    // The list is rebuilt in a copy and handed over once. Removing by id before appending replaces
    // the entry shown while the meeting waited for its upload; without it the meeting would be
    // listed twice.
    QList<Meeting> list = meetings_;
    list.removeIf([&](const Meeting& m) { return m.id == saved.id; });
    list.append(saved);
    sortNewestFirst(list);
    setMeetings(list);
    // A queued meeting is counted as created here, when its row exists. At queuing time
    // createMeeting sends only meeting_save_deferred.
    Analytics::capture(QStringLiteral("meeting_created"), createdProperties(local));
    return saved;
}

// Returns the meetings that were sent and put into the list, not those still waiting. A run
// already under way and private mode both give an empty result at once.
QCoro::Task<QList<Meeting>> MeetingStore::uploadPendingMeetings() {
    QList<Meeting> sent;
    if (isUploadingPendingMeetings_ || LocalAISettings::isPrivateMode())
        co_return sent;
    // Set before the first wait, so a second call that arrives while this one is suspended turns
    // back and does not send the same files. Each return that follows clears it, except where the
    // generation is gone and no member is touched any more.
    isUploadingPendingMeetings_ = true;
    const Generation gen = generation();
    QList<Meeting> queued = PendingMeetingUploads::loadAll();
    if (queued.isEmpty()) {
        isUploadingPendingMeetings_ = false;
        co_return sent;
    }
    const auto userId = co_await signedInUserId();
    if (isGone(gen))
        co_return sent;
    if (!userId) {
        isUploadingPendingMeetings_ = false;
        co_return sent;
    }
    // Oldest first, so that when the connection drops midway the meetings that have waited longest
    // are already through.
    std::stable_sort(queued.begin(), queued.end(),
                     [](const Meeting& a, const Meeting& b) { return a.createdAt < b.createdAt; });
    for (const Meeting& m : queued) {
        if (m.userId != *userId)
            continue;  // its file waits for its own account
        // Another account may have signed in during the previous upload. Leaving the loop rather
        // than returning lets the flag be cleared below.
        if (!isCurrent(gen))
            break;
        std::exception_ptr failure;
        try {
            // An earlier save may have reached the table although its answer was lost. A row that
            // is found is taken as it is and not written again.
            std::optional<Meeting> stored = co_await lookupMeeting(m.id);
            if (!stored) {
                // Deleting the meeting removes its queue file through removeLocalFiles. Inserting
                // after that would bring a deleted meeting back.
                if (!PendingMeetingUploads::exists(m.id))
                    continue;  // dealt with elsewhere meanwhile
                // One attempt is enough here, since a meeting that fails keeps its file and is
                // tried again in a later run.
                stored = co_await insertMeetingWithRetry(m, 1);
            }
            // The file goes only when the row is known to exist; any failure before this line
            // leaves the meeting queued.
            PendingMeetingUploads::remove(m.id);
            if (isGone(gen))
                co_return sent;
            if (isCurrent(gen)) {
                sent.append(carryOverProcessingFields(*stored, m));
            } else {
                // The sign-in changed while the row was being saved: the local fields are kept for
                // it, but the list now belongs to someone else and stays as it is.
                Meeting kept = *stored;
                keepLocalRecordingFields(kept, m);
                storeProcessingFields(kept);
            }
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        log(QStringLiteral("Pending meeting upload failed: ") + describe(failure));
        meetingstore::report(failure);
        // Without a connection the remaining uploads would fail the same way, so the run ends. Any
        // other error concerns this one meeting, and the next is still tried.
        if (meetingstore::isNetworkOrTimeout(failure))
            break;
    }
    if (isGone(gen))
        co_return sent;
    isUploadingPendingMeetings_ = false;
    co_return sent;
}

// --- the notes-application import ------------------------------------------------------------

QCoro::Task<GranolaImportResult> MeetingStore::importGranolaMeetings(
    std::function<void(QString)> progress) {
    const Generation gen = generation();
    QList<Meeting> existing;
    QSet<QUuid> seen;
    const auto gather = [&](const QList<Meeting>& list) {
        for (const Meeting& m : list) {
            if (m.source != LocalMeetingRepository::granolaSource || seen.contains(m.id))
                continue;
            seen.insert(m.id);
            existing.append(m);
        }
    };
    // The disk is gathered before the list, so for an id found in both, the copy on disk is the
    // one handed to the importer.
    gather(LocalMeetingRepository::loadAll());
    gather(meetings_);

    GranolaImportResult imported = co_await services_.importGranola(existing, progress);
    if (isGone(gen))
        throw CancelledError();

    const bool local = LocalAISettings::isPrivateMode();
    std::optional<QUuid> userId;
    if (!local) {
        userId = co_await signedInUserId();
        if (isGone(gen))
            throw CancelledError();
        // Checked before anything is saved, so an import without an account stops as a whole
        // instead of failing meeting by meeting.
        if (!userId) {
            throw Error(
                QStringLiteral("Sign in to import Granola meetings, or turn on private mode to "
                               "keep them on this computer."));
        }
    }

    QList<Meeting> saved;
    int failed = imported.failed;
    bool sawFailure = false;
    // Each meeting has its own try block: one that cannot be saved is counted and the others still
    // go in.
    for (const Meeting& m : imported.imported) {
        try {
            if (local) {
                LocalMeetingRepository::save(m);
                saved.append(m);
            } else {
                if (progress)
                    progress(QStringLiteral("Saving ") + m.title + QStringLiteral("…"));
                saved.append(co_await saveImportedMeeting(m, *userId));
            }
        } catch (...) {
            log(QStringLiteral("Granola import save failed: ") +
                describe(std::current_exception()));
            meetingstore::report(std::current_exception());
            ++failed;
            sawFailure = true;
        }
        if (isGone(gen))
            throw CancelledError();
    }
    // Repaired meetings are written to disk in both modes. A failure here does not raise the
    // failed count, but it does hold back the removal of duplicates below.
    for (const Meeting& m : imported.repaired) {
        try {
            LocalMeetingRepository::save(m);
        } catch (...) {
            meetingstore::report(std::current_exception());
            sawFailure = true;
        }
    }
    QList<Meeting> removed;
    // sawFailure covers the saves made here, while failed also includes the importer's own
    // failures. If the importer reports 1 failure and every save here works, the duplicates still
    // leave the list, but the legacy imports are not discarded.
    if (!sawFailure) {
        removed = imported.removedDuplicates;
        if (services_.hasLegacyImportList() && failed == 0)
            services_.discardLegacyImports(removed);
    }

    if ((!saved.isEmpty() || !imported.repaired.isEmpty() || !removed.isEmpty()) &&
        isCurrent(gen)) {
        // The listed copies of repaired meetings are taken out before the repaired ones are added,
        // or both would be shown; removed duplicates leave in the same step.
        QSet<QUuid> replaced;
        for (const Meeting& m : imported.repaired)
            replaced.insert(m.id);
        for (const Meeting& m : removed)
            replaced.insert(m.id);
        QList<Meeting> list = meetings_;
        list.removeIf([&](const Meeting& m) { return replaced.contains(m.id); });
        list += saved;
        list += imported.repaired;
        sortNewestFirst(list);
        setMeetings(list);
        Analytics::capture(
            QStringLiteral("granola_meetings_imported"),
            QVariantMap{{QStringLiteral("count"), saved.size()},
                        {QStringLiteral("repaired"), imported.repaired.size()},
                        {QStringLiteral("destination"),
                         local ? QStringLiteral("local") : QStringLiteral("cloud")}});
    }
    GranolaImportResult result;
    result.imported = saved;
    result.repaired = imported.repaired;
    result.removedDuplicates = removed;
    result.skippedExisting = imported.skippedExisting;
    result.failed = failed;
    co_return result;
}

// Makes a single attempt; importGranolaMeetings catches and counts a failure. Because the upsert
// goes by id, a meeting that already has a row updates it.
QCoro::Task<Meeting> MeetingStore::saveImportedMeeting(Meeting meeting, QUuid userId) {
    co_return co_await upsertRow(MeetingPayloads::importPayload(meeting, userId));
}

// The upsert matches on id, which is what makes a save repeatable when its answer was lost. The
// result is decoded from the row the backend sends back, so fields held only on this machine are
// missing until the caller adds them.
QCoro::Task<Meeting> MeetingStore::upsertRow(QJsonObject payload) {
    BackendClient* client = client_;
    const QJsonValue row =
        co_await AsyncTimeout::run(timing.saveTimeout, QStringLiteral("Meeting save"),
                                   [client, payload](CancellationToken token) {
                                       return client->from(table)
                                           .upsert(payload, QStringLiteral("id"))
                                           .select()
                                           .single()
                                           .execute(token);
                                   });
    co_return decodeRow(row);
}

// --- updating and deleting -------------------------------------------------------------------

QCoro::Task<bool> MeetingStore::updateMeeting(Meeting meeting) {
    // What the caller changed is what differs from the list now; the rest is taken from the
    // list when the save's turn comes, so an edit saved meanwhile is not written back.
    const std::optional<Meeting> base = this->meeting(meeting.id);
    // The base is read before this wait, because the list may change while earlier saves of the
    // same meeting finish. The turn is held in a local until writeMeeting is done, so two edits of
    // one meeting do not interleave.
    EditTurn turn = co_await takeEditTurn(meeting.id);
    if (base) {
        // If the caller changed the title while an earlier save changed the notes, the result has
        // the new title and the new notes. A meeting that is not in the list at either moment is
        // written just as it was passed.
        if (const std::optional<Meeting> latest = this->meeting(meeting.id))
            meeting = rebased(std::move(meeting), *base, *latest);
    }
    co_return co_await writeMeeting(std::move(meeting));
}

// Returns true once the meeting is written. On false, lastWriteFoundDiskFull_ can be set by the
// local path and lastWriteCouldNotReach_ by the backend path, and both are cleared at the start so
// that they describe this write only.
QCoro::Task<bool> MeetingStore::writeMeeting(Meeting meeting) {
    const Generation gen = generation();
    setErrorMessage(std::nullopt);
    lastWriteCouldNotReach_ = false;
    lastWriteFoundDiskFull_ = false;
    std::exception_ptr failure;
    if (LocalMeetingRepository::isLocalMeeting(meeting)) {
        // The list may hold a meeting without its bulk (see listedWithoutBulk_). It is put back
        // before saving, so that the record on disk stays whole.
        Meeting copy = withBulkRestored(meeting);
        copy.updatedAt = now();
        // A summary that is now being saved settles the note about its failed save. A note with
        // any other beginning is kept.
        if (!copy.summary.isEmpty() && copy.processingNote &&
            copy.processingNote->startsWith(summarySaveFailedPrefix)) {
            copy.processingNote.reset();
        }
        try {
            LocalMeetingRepository::save(copy);
        } catch (const LocalMeetingRepositoryError& e) {
            lastWriteFoundDiskFull_ = e.kind() == LocalMeetingRepositoryErrorKind::DiskFull;
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            // The pending summary is dropped only after the save has succeeded; until then it
            // remains available for recovery.
            if (!copy.summary.isEmpty())
                ProcessingRecoveryStore::setPendingSummary(std::nullopt, copy.id);
            storeProcessingFields(copy);
            listedWithoutBulk_.remove(copy.id);  // the list now holds the whole record
            modifyMeeting(copy.id, [&](Meeting& m) { m = copy; });
            co_return true;
        }
    } else {
        // The store can go while the row is on its way (a second account's state closed, the
        // end of a run): then nothing of it is touched again, and the edit turn this save holds
        // is never handed back, as a turn never given to a gone store.
        const QPointer<MeetingStore> self(this);
        try {
            const QJsonValue row = co_await client_->from(table)
                                       .update(MeetingPayloads::updatePayload(meeting))
                                       .eq(QStringLiteral("id"), meeting.id)
                                       .select()
                                       .single()
                                       .execute();
            if (!self)
                co_await std::suspend_always{};
            Meeting result = decodeRow(row);
            // The speaker names and the local recording fields are taken from the meeting that was
            // saved, or the decoded row would replace the listed meeting without them.
            result.speakerNames = meeting.speakerNames;
            keepLocalRecordingFields(result, meeting);
            if (!result.summary.isEmpty()) {
                ProcessingRecoveryStore::setPendingSummary(std::nullopt, result.id);
                // This has to follow keepLocalRecordingFields, which has just copied the old note
                // into the result.
                if (result.processingNote &&
                    result.processingNote->startsWith(summarySaveFailedPrefix)) {
                    result.processingNote.reset();
                }
            }
            storeProcessingFields(result);
            if (isCurrent(gen)) {
                noteWritten(result.id);
                // The save has moved the row's update time. Recording that time for the analysis
                // document as well keeps the copy held here from looking out of date because of
                // our own write.
                if (result.meetingAnalysis) {
                    changeDocuments(
                        [&] { analysisDocumentFetchedAt_.insert(result.id, result.updatedAt); });
                }
                modifyMeeting(result.id, [&](Meeting& m) { m = result; });
            }
            co_return true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_await std::suspend_always{};
        log(QStringLiteral("updateMeeting failed: ") + describe(failure));
        lastWriteCouldNotReach_ = meetingstore::isNetworkOrTimeout(failure);
    }
    meetingstore::report(failure);
    if (isCurrent(gen))
        setErrorMessage(describe(failure));
    co_return false;
}

// A local meeting takes the full save through updateMeeting. For a backend row only the type is
// sent, so other fields of the caller's copy, which may be old, are not written. No type clears
// it.
QCoro::Task<> MeetingStore::updateMeetingType(std::optional<QString> type, Meeting meeting) {
    Meeting copy = meeting;
    copy.meetingType = type;
    if (LocalMeetingRepository::isLocalMeeting(copy)) {
        (void)co_await updateMeeting(copy);
        co_return;
    }
    const Generation gen = generation();
    setErrorMessage(std::nullopt);
    std::exception_ptr failure;
    bool saved = false;
    try {
        (void)co_await client_->from(table)
            .update(MeetingPayloads::typePayload(type, type.has_value()))
            .eq(QStringLiteral("id"), meeting.id)
            .execute();
        saved = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isGone(gen))
        co_return;
    // A table without the column names it in its error text, and that is what is matched here. The
    // second request passes nullopt for the mark and saves the type alone; if it fails too, its
    // error replaces the first one.
    if (!saved && describe(failure).contains(u"meeting_type_set_by_user")) {
        log(QStringLiteral("No meeting_type_set_by_user column yet; saving the type only"));
        try {
            (void)co_await client_->from(table)
                .update(MeetingPayloads::typePayload(type, std::nullopt))
                .eq(QStringLiteral("id"), meeting.id)
                .execute();
            saved = true;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!isCurrent(gen))
        co_return;
    if (saved) {
        meetingTypeChangedAt_.insert(meeting.id, now());
        // The listed type changes only after the backend has accepted it, so a failed write leaves
        // the old type showing.
        modifyMeeting(meeting.id, [&](Meeting& m) { m.meetingType = type; });
        co_return;
    }
    log(QStringLiteral("updateMeetingType failed: ") + describe(failure));
    meetingstore::report(failure);
    setErrorMessage(describe(failure));
}

// A demo meeting is only hidden, a local one loses its files and its record, and any other loses
// its row first and then its files. The list entry goes last in each case.
QCoro::Task<> MeetingStore::deleteMeeting(Meeting meeting) {
    const Generation gen = generation();
    setErrorMessage(std::nullopt);
    const auto dropFromList = [this](const QUuid& id) {
        QList<Meeting> list = meetings_;
        list.removeIf([&](const Meeting& m) { return m.id == id; });
        setMeetings(list);
    };
    if (meeting.source == demoMeetingSource) {
        // The demo recordings are shared by every demo listing; hiding the meeting must not
        // delete them, and a demo meeting has no row to delete.
        dropFromList(meeting.id);
        Analytics::capture(QStringLiteral("meeting_deleted"));
        co_return;
    }
    if (LocalMeetingRepository::isLocalMeeting(meeting)) {
        removeLocalFiles(meeting);
        LocalMeetingRepository::remove(meeting.id);
        dropFromList(meeting.id);
        Analytics::capture(QStringLiteral("meeting_deleted"));
        co_return;
    }
    // The row is deleted before the files: if the request fails, the method returns with the
    // recordings still in place and the meeting still listed.
    try {
        (void)co_await client_->from(table).remove().eq(QStringLiteral("id"), meeting.id).execute();
    } catch (...) {
        meetingstore::report(std::current_exception());
        if (isCurrent(gen))
            setErrorMessage(describe(std::current_exception()));
        co_return;
    }
    // The recordings belong to the deleted meeting whichever account is signed in by now; only the
    // list depends on the generation.
    removeLocalFiles(meeting);
    if (isCurrent(gen))
        dropFromList(meeting.id);
    Analytics::capture(QStringLiteral("meeting_deleted"));
}

void MeetingStore::removeLocalFiles(const Meeting& meeting) {
    // Only bare names joined to the recordings folder are ever removed (see isBareFileName).
    for (const auto& path : {audioPath(meeting), micAudioPath(meeting)}) {
        if (path && QFileInfo(*path).isFile())
            QFile::remove(*path);
    }
    // No check is needed for a file that is already gone, since QFile::remove then just returns
    // false.
    for (const QString& path : sourceAudioPaths(meeting))
        QFile::remove(path);
    ProcessingRecoveryStore::removeEntry(meeting.id);
    // Without this a deleted meeting that was still queued would be sent by the next
    // uploadPendingMeetings.
    PendingMeetingUploads::remove(meeting.id);
}

}  // namespace tessarine
