// The page's edits of one meeting: each applied to the latest version, written as its own
// columns, one meeting's edits one after another.

#include <QPointer>

#include <coroutine>

#include "backend/BackendClient.h"
#include "foundation/Json.h"
#include "foundation/SignalWait.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/MeetingStore.h"
#include "meetings/MeetingStoreInternal.h"

namespace tessarine {

using meetingstore::log;
using meetingstore::summarySaveFailedPrefix;

MeetingStore::EditTurn::~EditTurn() {
    if (!store_)
        return;
    EditQueue& queue = store_->editQueues_[id_];
    ++queue.serving;
    if (queue.serving == queue.next)
        store_->editQueues_.remove(id_);
    emit store_->editTurnEnded();
}

QCoro::Task<MeetingStore::EditTurn> MeetingStore::takeEditTurn(QUuid meetingId) {
    const quint64 ticket = editQueues_[meetingId].next++;
    // Turns of several meetings can end in one go, so the wake-ups come in bursts.
    const bool alive = co_await waitUntil(
        this, &MeetingStore::editTurnEnded,
        [this, meetingId, ticket] { return editQueues_.value(meetingId).serving == ticket; });
    // A store destroyed first never gives the turn: the edit waits no more and nothing of it runs.
    if (!alive)
        co_await std::suspend_always{};
    co_return EditTurn(this, meetingId);
}

namespace {
// Each listed field the caller left as it was in `base` is taken from `latest`.
template <typename... Field>
void takeUnchanged(Meeting& mine, const Meeting& base, const Meeting& latest, Field... fields) {
    ((mine.*fields == base.*fields ? void(mine.*fields = latest.*fields) : void()), ...);
}
}  // namespace

Meeting MeetingStore::rebased(Meeting mine, const Meeting& base, const Meeting& latest) {
    takeUnchanged(mine, base, latest, &Meeting::userId, &Meeting::title, &Meeting::transcript,
                  &Meeting::summary, &Meeting::timestampedTranscript, &Meeting::duration,
                  &Meeting::audioFileName, &Meeting::micAudioFileName, &Meeting::insights,
                  &Meeting::insightsStatus, &Meeting::voiceAnalysis, &Meeting::voiceAnalysisStatus,
                  &Meeting::meetingAnalysis, &Meeting::analysisStatus, &Meeting::analysisVersion,
                  &Meeting::analysisSummary, &Meeting::meetingType, &Meeting::meetingRole,
                  &Meeting::notes, &Meeting::source, &Meeting::attendees,
                  &Meeting::manualPersonEmails, &Meeting::jobId, &Meeting::scheduledStart,
                  &Meeting::scheduledEnd, &Meeting::calendarEventId, &Meeting::speakerNames,
                  &Meeting::processingNote, &Meeting::sourceAudioFileNames,
                  &Meeting::sourceAudioSystemOffsetSeconds, &Meeting::sourceAudioMicBleedGated,
                  &Meeting::createdAt, &Meeting::updatedAt);
    return mine;
}

bool MeetingStore::isSavingEdits(const QUuid& meetingId) const {
    return editQueues_.contains(meetingId);
}

QCoro::Task<bool> MeetingStore::updateMeetingFields(QUuid meetingId, MeetingEdit edit) {
    EditTurn turn = co_await takeEditTurn(meetingId);
    const Generation gen = generation();
    const std::optional<Meeting> latest = meeting(meetingId);
    if (!latest) {
        setErrorMessage(
            QStringLiteral("This meeting is no longer in the list, so the change was not saved."));
        co_return false;
    }
    if (edit.isEmpty())
        co_return true;
    if (LocalMeetingRepository::isLocalMeeting(*latest)) {
        // The file holds the whole record: the latest listed version with this edit, its bulk
        // filled in from the file when the list holds it without.
        Meeting copy = *latest;
        edit.applyTo(copy);
        co_return co_await writeMeeting(copy);
    }

    setErrorMessage(std::nullopt);
    lastWriteCouldNotReach_ = false;
    lastWriteFoundDiskFull_ = false;
    // The write goes on when the store is gone (the application ending mid-save): what comes
    // back then has no list to go into.
    const QPointer<MeetingStore> self(this);
    std::exception_ptr failure;
    std::optional<QDateTime> updatedAt;
    try {
        const QJsonValue row = co_await client_->from(table)
                                   .update(edit.payload())
                                   .eq(QStringLiteral("id"), meetingId)
                                   .select(QStringLiteral("id,updated_at"))
                                   .single()
                                   .execute();
        updatedAt = json::date(row.toObject(), u"updated_at");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (failure) {
        log(QStringLiteral("updateMeeting failed: ") + describe(failure));
        lastWriteCouldNotReach_ = meetingstore::isNetworkOrTimeout(failure);
        meetingstore::report(failure);
        if (isCurrent(gen))
            setErrorMessage(describe(failure));
        co_return false;
    }
    if (!isCurrent(gen))
        co_return true;
    noteWritten(meetingId);
    std::optional<Meeting> saved;
    modifyMeeting(meetingId, [&](Meeting& m) {
        edit.applyTo(m);
        if (updatedAt)
            m.updatedAt = *updatedAt;
        if (edit.summary && !edit.summary->isEmpty() && m.processingNote &&
            m.processingNote->startsWith(summarySaveFailedPrefix)) {
            m.processingNote.reset();
        }
        saved = m;
    });
    if (!saved)
        co_return true;  // deleted meanwhile: the row is saved, the list has no copy
    if (edit.summary && !edit.summary->isEmpty()) {
        ProcessingRecoveryStore::setPendingSummary(std::nullopt, meetingId);
        storeProcessingFields(*saved);
    }
    // The row's new time is not a newer document: the one shown stays current.
    if (saved->meetingAnalysis)
        changeDocuments([&] { analysisDocumentFetchedAt_.insert(meetingId, saved->updatedAt); });
    co_return true;
}

}  // namespace tessarine

namespace tessarine {

void MeetingStore::keepUnanalyzable(const QUuid& meetingId) {
    if (keptUnanalyzable_.contains(meetingId))
        return;
    emit aboutToChange();
    keptUnanalyzable_.insert(meetingId);
    emit analysisErrorsChanged();
}

}  // namespace tessarine
