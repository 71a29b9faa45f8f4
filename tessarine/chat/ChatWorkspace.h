#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "chat/ChatPlaybook.h"
#include "chat/ChatStore.h"

namespace tessarine {

class BackendClient;
class ChatService;

// The main window's one chat store, made when the window's main view is first shown and handed
// to its pages, joined to the active playbook the application hands in. The chat and the
// playbook are both emptied when the user signs out, so the next user starts with no
// conversations and no playbook.
class ChatWorkspace : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::ChatStore* chatStore READ chatStore CONSTANT)

public:
    // Over the application's shared backend client and chat service.
    explicit ChatWorkspace(ChatPlaybook& playbook, QObject* parent = nullptr);
    ChatWorkspace(BackendClient& client, ChatService& service, ChatPlaybook& playbook,
                  QObject* parent = nullptr);
    ~ChatWorkspace() override;

    ChatStore* chatStore() const { return chatStore_; }

    // The home card's open action: the active playbook's own conversation when it has one,
    // else a new conversation about the playbook. Nothing without an active playbook.
    Q_INVOKABLE void openActivePlaybookConversation();

    // What "userDidSignOut" does.
    void resetForSignOut();

private:
    ChatPlaybook& playbook_;
    ChatStore* chatStore_;  // a child of the workspace
};

}  // namespace tessarine
