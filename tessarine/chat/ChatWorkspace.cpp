/*
 * Joins one chat store to the active playbook handed in: opening the playbook selects or starts
 * its conversation in the store, and a sign-out notification empties both.
 */
#include "chat/ChatWorkspace.h"

#include "backend/SupabaseConfig.h"
#include "chat/ChatService.h"
#include "foundation/NotificationHub.h"

namespace tessarine {

ChatWorkspace::ChatWorkspace(ChatPlaybook& playbook, QObject* parent)
    : ChatWorkspace(SupabaseConfig::client(), ChatService::shared(), playbook, parent) {}

ChatWorkspace::ChatWorkspace(BackendClient& client, ChatService& service, ChatPlaybook& playbook,
                             QObject* parent)
    : QObject(parent), playbook_(playbook), chatStore_(new ChatStore(client, service, this)) {
    NotificationHub::instance().observe(Notifications::userDidSignOut, this,
                                        [this](const QVariantMap&) { resetForSignOut(); });
}

ChatWorkspace::~ChatWorkspace() = default;

void ChatWorkspace::openActivePlaybookConversation() {
    const std::optional<Playbook> playbook = playbook_.activePlaybook();
    if (!playbook)
        return;
    if (playbook->canonicalConversationId) {
        // The returned task is not awaited; the store reports a failure through its errorMessage.
        chatStore_->selectConversation(*playbook->canonicalConversationId);
        return;
    }
    chatStore_->startConversation(playbook->id);
}

void ChatWorkspace::resetForSignOut() {
    playbook_.forget();
    // startConversation would leave the previous user's conversation list in place, so the reset
    // uses this one.
    chatStore_->startNewConversation();
}

}  // namespace tessarine

#include "moc_ChatWorkspace.cpp"
