#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "chat/ChatRecords.h"
#include "playbooks/Playbook.h"
#include "shared/Goal.h"

namespace tessarine {

// What the home page reads and starts of the user's plan, goals and chats. The page holds none
// of their stores: the application hands it one of these over them.
class HomeSources : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application hands it to the home page")

public:
    using QObject::QObject;

    // The active playbook and its load.
    virtual std::optional<Playbook> activePlaybook() const = 0;
    virtual bool isPlaybookLoading() const = 0;
    virtual bool hasLoadedPlaybook() const = 0;
    virtual bool playbookFailed() const = 0;
    virtual QCoro::Task<> reloadPlaybook() = 0;

    // The goals (all of them, in the store's order) and their load.
    virtual QList<Goal> goals() const = 0;
    virtual bool hasLoadedGoals() const = 0;
    virtual bool goalsFailed() const = 0;
    virtual QCoro::Task<> reloadGoals() = 0;

    // The conversations, newest first, and what the page opens in the chat.
    virtual QList<Conversation> conversations() const = 0;
    virtual QCoro::Task<> fetchConversations() = 0;
    virtual void startPlanIntake(const QStringList& activeGoalTitles) = 0;
    virtual void startGoalIntake() = 0;
    virtual void startPlaybookConversation(const QUuid& playbookId) = 0;
    virtual QCoro::Task<> selectConversation(QUuid conversationId) = 0;
    virtual QCoro::Task<> openConversation(Conversation conversation) = 0;

signals:
    // The playbook or the goals changed, or their loads began or ended.
    void planChanged();
    void conversationsChanged();
};

}  // namespace tessarine
