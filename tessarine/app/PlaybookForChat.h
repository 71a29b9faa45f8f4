#pragma once

#include <QPointer>

#include "chat/ChatPlaybook.h"

namespace tessarine {

class PlaybookStore;

// The chat's narrow view of the playbook store: the active playbook, and forgetting it at
// sign-out.
class PlaybookForChat : public ChatPlaybook {
public:
    explicit PlaybookForChat(PlaybookStore& store);

    std::optional<Playbook> activePlaybook() const override;
    void forget() override;

private:
    QPointer<PlaybookStore> store_;
};

}  // namespace tessarine
