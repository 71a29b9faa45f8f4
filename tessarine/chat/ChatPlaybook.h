#pragma once

#include <optional>

#include "playbooks/Playbook.h"

namespace tessarine {

// The playbook the chat opens a conversation about. The chat keeps no playbooks: the
// application hands it one of these over the playbook store it keeps.
class ChatPlaybook {
public:
    virtual ~ChatPlaybook() = default;

    // The user's active playbook as last loaded; none before it loads or when there is none.
    virtual std::optional<Playbook> activePlaybook() const = 0;
    // Forgets the playbook of the user who signed out, so the next one never sees it.
    virtual void forget() = 0;
};

}  // namespace tessarine
