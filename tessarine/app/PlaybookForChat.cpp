/*
 * Passes the chat's playbook calls on to a store it does not own; once that store is destroyed,
 * there is no active playbook and forgetting does nothing.
 */
#include "app/PlaybookForChat.h"

#include "playbooks/PlaybookStore.h"

namespace tessarine {

PlaybookForChat::PlaybookForChat(PlaybookStore& store) : store_(&store) {}

std::optional<Playbook> PlaybookForChat::activePlaybook() const {
    return store_ ? store_->activePlaybook() : std::nullopt;
}

void PlaybookForChat::forget() {
    if (store_)
        store_->reset();
}

}  // namespace tessarine
