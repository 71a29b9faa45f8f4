#pragma once

#include <optional>

#include "shared/SidebarSelection.h"  // RoleplayContext

namespace tessarine {

// Which practice call the application is recording, so that the recorder's hand-off saves it as
// practice and the window shows the call. The call screen marks its call when it starts and
// clears it when it ends; the application keeps the mark.
class PracticeCallState {
public:
    virtual ~PracticeCallState() = default;

    // The call being recorded; none while no practice call is under way.
    virtual std::optional<RoleplayContext> activeCall() const = 0;
    // Marks `call` as the one being recorded; none clears the mark.
    virtual void setActiveCall(const std::optional<RoleplayContext>& call) = 0;
};

}  // namespace tessarine
