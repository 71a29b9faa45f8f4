#include "chat/ChatWorkspace.h"

#include "backend/SupabaseConfig.h"
#include "chat/ChatService.h"
#include "foundation/NotificationHub.h"

namespace tessarine {

ChatWorkspace::ChatWorkspace(QObject* parent)
    : ChatWorkspace(SupabaseConfig::client(), ChatService::shared(), parent) {}

ChatWorkspace::ChatWorkspace(BackendClient& client, ChatService& service, QObject* parent)
    : QObject(parent),
      playbookStore_(new PlaybookStore(client, this)),
      chatStore_(new ChatStore(client, service, this)) {
    NotificationHub::instance().observe(Notifications::userDidSignOut, this,
                                        [this](const QVariantMap&) { resetForSignOut(); });
}

ChatWorkspace::~ChatWorkspace() = default;

void ChatWorkspace::openActivePlaybookConversation() {
    const std::optional<Playbook>& playbook = playbookStore_->activePlaybook();
    if (!playbook)
        return;
    if (playbook->canonicalConversationId) {
        chatStore_->selectConversation(*playbook->canonicalConversationId);
        return;
    }
    chatStore_->startConversation(playbook->id);
}

void ChatWorkspace::resetForSignOut() {
    playbookStore_->reset();
    chatStore_->startNewConversation();
}

}  // namespace tessarine
