// The meetings queued on this computer while the backend could not be reached, sent again by
// themselves on a growing pause (and at once when the network comes back), and the
// transcriptions, summaries and titles owed to saved meetings for the same reason.

#include "meetingpipeline/MeetingPipeline.h"

#include <QNetworkInformation>
#include <QPointer>
#include <QTimer>

#include "foundation/LocalAISettings.h"
#include "meetingpipeline/MeetingPipelineInternal.h"
#include "meetingpipeline/PipelineArchive.h"
#include "meetingpipeline/PipelineHost.h"

namespace tessarine {

using namespace pipeline;

// Sends the queued meetings again and works off what saved meetings still owe, both driven by one
// timer, uploadRetry_. The owe methods record or clear debts in unfinished_ and arm that timer
// through scheduleUploadRetry, which also stops it when nothing waits. processPendingUploads
// uploads first, then runs summaries and analyses for what was sent, and last calls
// finishUnfinishedMeetings for the debts. A network that comes back skips the wait and resets the
// pause. Code after a co_await checks a QPointer first, since the pipeline may be gone by then.
void MeetingPipeline::scheduleUploadRetry(bool sentSome) {
    if (sentSome)
        uploadRetryPause_ = options_.firstUploadRetrySeconds;
    // In private mode the queued meetings are no reason to wait, but an owed transcription, title
    // or summary still is.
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
    // A wait already running is left alone, so repeated calls neither push the retry back nor
    // lengthen the pause.
    if (uploadRetry_->isActive())
        return;
    uploadRetry_->start(std::chrono::milliseconds(qint64(uploadRetryPause_ * 1000)));
    // The pause grows for the round after this one. With a first pause of 20 s and a last of 60 s
    // the waits are 20, 30, 45, 60 and 60 s.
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
    // Uploads give way to a recording or its processing; the timer is armed again so that the
    // queue is not forgotten.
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
        // Another error may have replaced the alert since, and that one must stay on screen.
        if (meetingProcessingErrorMessage_ == queuedSaveAlert_->second)
            setMeetingProcessingErrorMessage(std::nullopt);
        queuedSaveAlert_.reset();
    }
    // Armed before the long work below, so that meetings still queued have their retry whatever
    // happens there.
    scheduleUploadRetry(!uploaded.isEmpty());
    for (const Meeting& meeting : uploaded) {
        if (!self)
            co_return;
        if (!meeting.hasTranscript() || hasNote(meeting))
            continue;
        // A meeting that was queued with its summary lacks just the analyses; the others are
        // summarized first.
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

void MeetingPipeline::oweTranscription(const QUuid& meetingId, bool owed,
                                       std::optional<QString> datedTitle) {
    if (owed) {
        // Creates the entry if the meeting owed nothing yet, and otherwise adds to its other
        // debts.
        Unfinished& entry = unfinished_[meetingId];
        entry.transcription = true;
        // A call without a title keeps the one given earlier.
        if (datedTitle)
            entry.titleAfterTranscription = std::move(datedTitle);
        scheduleUploadRetry(false);
        return;
    }
    const auto it = unfinished_.find(meetingId);
    if (it == unfinished_.end())
        return;
    it->transcription = false;
    it->titleAfterTranscription.reset();
    // The entry goes once nothing is owed; a summary or title still due keeps it.
    if (it->settled())
        unfinished_.erase(it);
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
    if (it->settled())
        unfinished_.erase(it);
}

void MeetingPipeline::oweTitle(const QUuid& meetingId, std::optional<QString> provisionalTitle,
                               const QString& transcript, AIProcessingMode mode) {
    // A title given means it is still owed; none means the debt is paid. The transcript and mode
    // are kept with it, so that the retry can name the meeting from the same input.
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
    if (it->settled())
        unfinished_.erase(it);
}

QCoro::Task<bool> MeetingPipeline::finishUnfinishedMeetings() {
    // The flag keeps a second round out while this one is suspended in a co_await.
    if (unfinished_.isEmpty() || finishingUnfinished_)
        co_return false;
    finishingUnfinished_ = true;
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
    bool finishedSome = false;
    // A copy of the keys, because the calls below add and erase entries while the loop runs.
    const QList<QUuid> ids = unfinished_.keys();
    for (const QUuid& id : ids) {
        // A meeting still in the upload queue is passed over and keeps its debts for a later
        // round.
        if (!unfinished_.contains(id) || store.isAwaitingUpload(id))
            continue;
        const std::optional<Meeting> meeting = store.meeting(id);
        if (!meeting) {
            unfinished_.remove(id);  // deleted meanwhile
            continue;
        }
        // Copied by value: the entry itself may be erased during the awaits below.
        const Unfinished owed = unfinished_.value(id);
        if (owed.transcription) {
            // Transcribed, summarized and named meanwhile, or its note dismissed: nothing left.
            if (waitsForTheBackendToTranscribe(*meeting))
                co_await retryTranscription(*meeting);
            else
                oweTranscription(id, false);
            if (!self)
                co_return false;
            // A missing id yields a default entry, so a debt that was paid and erased does not end
            // the round.
            if (unfinished_.value(id).transcription)
                break;  // still out of reach: the next round tries again
        }
        if (owed.provisionalTitle) {
            co_await titleSavedMeeting(id, *owed.provisionalTitle, owed.transcript, owed.mode);
            if (!self)
                co_return false;
            if (unfinished_.value(id).provisionalTitle)
                break;  // still out of reach: the next round tries again
        }
        if (owed.summary) {
            // Read again, because the transcription and title steps may have changed the meeting
            // since it was first read.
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
        // Counts when the meeting owes nothing at all; the caller then resets the pause.
        finishedSome = finishedSome || !unfinished_.contains(id);
    }
    // The breaks above lead here too. The early returns skip it because the object holding the
    // flag is gone.
    finishingUnfinished_ = false;
    co_return finishedSome;
}

}  // namespace tessarine
