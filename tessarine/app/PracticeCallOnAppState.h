#pragma once

#include <QPointer>

#include "practice/PracticeCallState.h"

namespace tessarine {

class AppState;

// The practice call screen's mark of its call, kept as the application state's practice flag
// and context, which the recorder's hand-off and the window read.
class PracticeCallOnAppState : public PracticeCallState {
public:
    explicit PracticeCallOnAppState(AppState& state);
    // The state whose flag and context the mark is from now on.
    void follow(AppState& state);

    std::optional<RoleplayContext> activeCall() const override;
    void setActiveCall(const std::optional<RoleplayContext>& call) override;

private:
    QPointer<AppState> state_;
};

}  // namespace tessarine
