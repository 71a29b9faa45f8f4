/*
 * Maps one optional call onto the application state's flag and context.
 */
#include "app/PracticeCallOnAppState.h"

#include "app/AppState.h"

namespace tessarine {

PracticeCallOnAppState::PracticeCallOnAppState(AppState& state) : state_(&state) {}

void PracticeCallOnAppState::follow(AppState& state) {
    state_ = &state;
}

std::optional<RoleplayContext> PracticeCallOnAppState::activeCall() const {
    // The flag decides: a context still held while the flag is off is not reported as a call.
    if (!state_ || !state_->isRoleplayActive())
        return std::nullopt;
    return state_->roleplayContext();
}

void PracticeCallOnAppState::setActiveCall(const std::optional<RoleplayContext>& call) {
    if (!state_)
        return;
    // Flag first: code run directly by this setter still finds the previous context.
    state_->setRoleplayActive(call.has_value());
    state_->setRoleplayContext(call);
}

}  // namespace tessarine
