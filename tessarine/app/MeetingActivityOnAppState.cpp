/*
 * Reads the recording and processing flags afresh on each call and relays a change of either as
 * one signal; once the state is destroyed, the answer is false.
 */
#include "app/MeetingActivityOnAppState.h"

#include "app/AppState.h"

namespace tessarine {

MeetingActivityOnAppState::MeetingActivityOnAppState(AppState& state, QObject* parent)
    : MeetingActivity(parent), state_(&state) {
    for (auto flag : {&AppState::isRecordingChanged, &AppState::isProcessingMeetingChanged})
        connect(&state, flag, this, &MeetingActivity::isRecordingOrProcessingChanged);
}

bool MeetingActivityOnAppState::isRecordingOrProcessing() const {
    return state_ && (state_->isRecording() || state_->isProcessingMeeting());
}

}  // namespace tessarine
