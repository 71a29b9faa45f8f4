/*
 * Gives the import its follow-up work by passing each request on to the shared state's
 * configuration or pipeline. The guarded pointer to the state turns null once the state is
 * destroyed, and the work is then skipped.
 */
#include "app/AppStateForImport.h"

#include "app/AppConfig.h"
#include "app/AppState.h"
#include "meetingpipeline/MeetingPipeline.h"

namespace tessarine {

AppStateForImport::AppStateForImport(AppState& state, QObject* parent)
    : ImportProcessing(parent), state_(&state) {}

std::shared_ptr<TitleGenerator> AppStateForImport::titleGenerator() const {
    return state_ ? state_->config().titleGenerator : nullptr;
}

QCoro::Task<Meeting> AppStateForImport::summarizeMeeting(Meeting meeting, QString transcript,
                                                         QString notes) {
    // The copy lives in the coroutine's frame, so nothing after a suspension reads a member of
    // this object.
    QPointer<AppState> state = state_;
    // Without a state the meeting goes back unchanged.
    if (!state)
        co_return meeting;
    co_return co_await state->pipeline().summarizeMeeting(std::move(meeting), std::move(transcript),
                                                          std::move(notes), std::nullopt);
}

QCoro::Task<> AppStateForImport::startMeetingAnalyses(Meeting meeting) {
    QPointer<AppState> state = state_;
    if (state)
        co_await state->pipeline().startMeetingAnalyses(std::move(meeting), false, false);
}

}  // namespace tessarine

#include "moc_AppStateForImport.cpp"
