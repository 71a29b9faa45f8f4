#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "chat/ChatStore.h"
#include "playbooks/PlaybookStore.h"

namespace tessarine {

class BackendClient;
class ChatService;

// The main window's one chat store and one playbook store, made when the window's main view
// is first shown and handed to its pages. Both are emptied when the user signs out, so the next
// user starts with no conversations and no playbook.
class ChatWorkspace : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::ChatStore* chatStore READ chatStore CONSTANT)
    Q_PROPERTY(tessarine::PlaybookStore* playbookStore READ playbookStore CONSTANT)

public:
    // Over the application's shared backend client and chat service.
    explicit ChatWorkspace(QObject* parent = nullptr);
    ChatWorkspace(BackendClient& client, ChatService& service, QObject* parent = nullptr);
    ~ChatWorkspace() override;

    ChatStore* chatStore() const { return chatStore_; }
    PlaybookStore* playbookStore() const { return playbookStore_; }

    // The home card's open action: the active playbook's own conversation when it has one,
    // else a new conversation about the playbook. Nothing without an active playbook.
    Q_INVOKABLE void openActivePlaybookConversation();

    // What "userDidSignOut" does.
    void resetForSignOut();

private:
    // Children of the workspace.
    PlaybookStore* playbookStore_;
    ChatStore* chatStore_;
};

}  // namespace tessarine
