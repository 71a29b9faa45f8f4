/*
 * Declares the adapters that stand between the home and insight pages and the application's
 * stores. The pages work with the HomeSources and InsightLibrary interfaces, so the store headers
 * are needed in the implementation alone. Getters answer at once from what a store holds, and the
 * methods returning a task are for work that a caller may want to wait for.
 */
#pragma once

#include <QPointer>

#include "home/HomeSources.h"
#include "home/InsightLibrary.h"

namespace tessarine {

class AboutMeStore;
class ChatStore;
class InsightStore;
class PlaybookStore;

// The home page's view of the plan, goal and chat stores, their changes forwarded.
class StoresForHome : public HomeSources {
    Q_OBJECT

public:
    // Takes references because all three stores must exist at this point: the constructor connects
    // to their signals and asks two of them for their models. They may be destroyed later, which
    // the guarded members below allow for.
    StoresForHome(ChatStore& chat, PlaybookStore& playbooks, AboutMeStore& goals,
                  QObject* parent = nullptr);

    std::optional<Playbook> activePlaybook() const override;
    bool isPlaybookLoading() const override;
    bool hasLoadedPlaybook() const override;
    bool playbookFailed() const override;
    QCoro::Task<> reloadPlaybook() override;
    QList<Goal> goals() const override;
    bool hasLoadedGoals() const override;
    bool goalsFailed() const override;
    QCoro::Task<> reloadGoals() override;
    QList<Conversation> conversations() const override;
    QCoro::Task<> fetchConversations() override;
    void startPlanIntake(const QStringList& activeGoalTitles) override;
    void startGoalIntake() override;
    void startPlaybookConversation(const QUuid& playbookId) override;
    QCoro::Task<> selectConversation(QUuid conversationId) override;
    QCoro::Task<> openConversation(Conversation conversation) override;

private:
    QPointer<ChatStore> chat_;
    QPointer<PlaybookStore> playbooks_;
    QPointer<AboutMeStore> goals_;
};

// The insight page's view of the insight store.
class InsightStoreForPages : public InsightLibrary {
    Q_OBJECT

public:
    explicit InsightStoreForPages(InsightStore& store, QObject* parent = nullptr);

    QList<CoachingInsight> insights() const override;
    bool isLoading() const override;
    QCoro::Task<> reload() override;

private:
    QPointer<InsightStore> store_;
};

}  // namespace tessarine
