/*
 * Keeps the delete confirmation flag, deletes the page's meeting and runs its failed processing
 * again. Both jobs copy the meeting out of the page model and start a coroutine that nobody
 * awaits, so they hold guarded pointers and copies instead of relying on the page still showing
 * that meeting.
 */
#include "meetingpage/MeetingPageDeleteRetry.h"

#include <QPointer>

#include <QCoroTask>

#include "foundation/Log.h"
#include "meetingpage/MeetingDeletionAlert.h"
#include "meetingpage/MeetingPageModel.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

namespace {
constexpr Logger meetingPageLog{u"MeetingPage"};
}

MeetingPageDeleteRetry::MeetingPageDeleteRetry(MeetingPageModel& page) : page_(page) {}

void MeetingPageDeleteRetry::requestDelete() {
    showDeleteConfirmation_ = true;
    emit deletionChanged();
}

void MeetingPageDeleteRetry::cancelDelete() {
    showDeleteConfirmation_ = false;
    emit deletionChanged();
}

void MeetingPageDeleteRetry::confirmDelete() {
    showDeleteConfirmation_ = false;
    emit deletionChanged();
    if (!page_.meeting() || !page_.archive())
        return;
    // Copied before the selection changes: going home can replace the page's meeting, and the
    // coroutine needs it after this call has returned.
    const Meeting doomed = *page_.meeting();
    // Home first: the page is gone before the backend answers.
    if (page_.selection())
        page_.selection()->set(SidebarSelection::home());
    // Store and meeting are parameters, not captures: parameters are kept in the coroutine's
    // frame, while captures would die with the temporary lambda at the first suspension.
    [](QPointer<MeetingPageArchive> store, Meeting doomed) -> QCoro::Task<> {
        if (!store)
            co_return;
        // The outcome is read from the store: a meeting still found under its id counts as a
        // failed deletion.
        co_await store->deleteMeeting(doomed);
        // The page is gone by now: the main window tells the user.
        if (store && store->meeting(doomed.id)) {
            meetingPageLog(QStringLiteral("Deleting the meeting failed: ") +
                           store->errorMessageText());
            MeetingDeletionAlert::shared().report(store->errorMessageText().isEmpty()
                                                      ? tr("The meeting could not be deleted.")
                                                      : store->errorMessageText());
        }
    }(page_.archive(), doomed);
}

void MeetingPageDeleteRetry::summarize() {
    retryProcessing(RetryKind::Summary);
}

MeetingPageDeleteRetry::RetryKind MeetingPageDeleteRetry::retryKindFor(const Meeting& meeting) {
    if (!meeting.hasTranscript())
        return RetryKind::Transcription;
    // An unset list and an empty one count alike: with a transcript and no file names the answer
    // is Summary, with one name it is Transcription.
    if (meeting.sourceAudioFileNames && !meeting.sourceAudioFileNames->isEmpty())
        return RetryKind::Transcription;
    return RetryKind::Summary;
}

void MeetingPageDeleteRetry::retryProcessing(RetryKind kind) {
    using Running = MeetingPageState::Running;
    if (!page_.meeting() || !page_.processing())
        return;
    const Meeting m = *page_.meeting();
    // The action moves into the coroutine below so that it lasts until the retry ends; left here
    // it would be destroyed when this function returns.
    auto running = page_.state()->startRunning(Running::RetryingProcessing, m.id);
    if (!running)
        return;
    [](MeetingPageState::RunningAction running, QPointer<MeetingProcessing> app, Meeting m,
       RetryKind kind) -> QCoro::Task<> {
        if (app && kind == RetryKind::Summary)
            co_await app->retrySummary(m);
        else if (app)
            co_await app->retryTranscription(m);
    }(std::move(running), page_.processing(), m, kind);
}

}  // namespace tessarine

#include "moc_MeetingPageDeleteRetry.cpp"
