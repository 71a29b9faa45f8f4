/*
 * Gathers the playbook, goal and chat stores behind the one interface the home page reads, and
 * does the same for the insight store and its page. Changes travel up as signals without data,
 * after which a listener calls the getters again for the current values; commands travel down to
 * the store concerned. The stores are not owned: after one is destroyed its getters give empty or
 * false answers and its commands do nothing, while the other stores go on working.
 */
#include "app/StoresForHome.h"

#include "account/AboutMeStore.h"
#include "analysis/InsightStore.h"
#include "chat/ChatStore.h"
#include "playbooks/PlaybookStore.h"

namespace tessarine {

StoresForHome::StoresForHome(ChatStore& chat, PlaybookStore& playbooks, AboutMeStore& goals,
                             QObject* parent)
    : HomeSources(parent), chat_(&chat), playbooks_(&playbooks), goals_(&goals) {
    // Playbook and goal changes share the one planChanged signal, which does not say what changed,
    // so a listener has to reread both. The braced list gives the loop variable a single type, so
    // a store signal with different parameters cannot join it and needs a connect of its own.
    for (auto signal : {&PlaybookStore::activePlaybookChanged, &PlaybookStore::isLoadingChanged,
                        &PlaybookStore::hasLoadedChanged, &PlaybookStore::errorMessageChanged})
        connect(&playbooks, signal, this, &HomeSources::planChanged);
    for (auto signal : {&AboutMeStore::hasLoadedGoalsChanged, &AboutMeStore::errorMessageChanged})
        connect(&goals, signal, this, &HomeSources::planChanged);
    // The goal and conversation lists report their changes through their item models, so the model
    // signals are forwarded. Qt lets a signal with fewer parameters receive one with more, which
    // is how the row ranges of dataChanged and rowsInserted are dropped here. Each model is asked
    // for once, in this constructor, and it is that object which stays connected.
    QAbstractItemModel* goalList = goals.goalModel();
    connect(goalList, &QAbstractItemModel::modelReset, this, &HomeSources::planChanged);
    connect(goalList, &QAbstractItemModel::dataChanged, this, &HomeSources::planChanged);
    connect(goalList, &QAbstractItemModel::rowsInserted, this, &HomeSources::planChanged);
    connect(goalList, &QAbstractItemModel::rowsRemoved, this, &HomeSources::planChanged);
    QAbstractItemModel* chats = chat.conversationModel();
    connect(chats, &QAbstractItemModel::modelReset, this, &HomeSources::conversationsChanged);
    connect(chats, &QAbstractItemModel::dataChanged, this, &HomeSources::conversationsChanged);
    connect(chats, &QAbstractItemModel::rowsInserted, this, &HomeSources::conversationsChanged);
    connect(chats, &QAbstractItemModel::rowsRemoved, this, &HomeSources::conversationsChanged);
    // Conversations can also change place without being added or removed, and a move raises none
    // of the four signals above.
    connect(chats, &QAbstractItemModel::rowsMoved, this, &HomeSources::conversationsChanged);
}

std::optional<Playbook> StoresForHome::activePlaybook() const {
    return playbooks_ ? playbooks_->activePlaybook() : std::nullopt;
}
bool StoresForHome::isPlaybookLoading() const {
    return playbooks_ && playbooks_->isLoading();
}
bool StoresForHome::hasLoadedPlaybook() const {
    return playbooks_ && playbooks_->hasLoaded();
}
// Failure is read from the store's error text, so it lasts as long as that text does. A destroyed
// store reports neither loaded nor failed.
bool StoresForHome::playbookFailed() const {
    return playbooks_ && !playbooks_->errorMessageText().isEmpty();
}
QCoro::Task<> StoresForHome::reloadPlaybook() {
    // The guarded pointer is copied into the coroutine's own frame, so the body does not depend on
    // this view once it has begun. The other reload, fetch and open tasks here follow the same
    // pattern.
    QPointer<PlaybookStore> playbooks = playbooks_;
    if (playbooks)
        co_await playbooks->fetchActivePlaybook(true);
}

QList<Goal> StoresForHome::goals() const {
    return goals_ ? goals_->goals() : QList<Goal>();
}
bool StoresForHome::hasLoadedGoals() const {
    return goals_ && goals_->hasLoadedGoals();
}
bool StoresForHome::goalsFailed() const {
    return goals_ && !goals_->errorMessage().isEmpty();
}
QCoro::Task<> StoresForHome::reloadGoals() {
    QPointer<AboutMeStore> goals = goals_;
    if (goals)
        co_await goals->refreshGoals();
}

QList<Conversation> StoresForHome::conversations() const {
    return chat_ ? chat_->conversations() : QList<Conversation>();
}
QCoro::Task<> StoresForHome::fetchConversations() {
    QPointer<ChatStore> chat = chat_;
    if (chat)
        co_await chat->fetchConversations();
}
// The three start methods differ in what they hand the chat: the two intakes give an intent and no
// playbook, while a playbook conversation gives the playbook's id and no intent.
void StoresForHome::startPlanIntake(const QStringList& activeGoalTitles) {
    if (chat_)
        chat_->startConversation(std::nullopt, ChatEntryIntent::planGoal(activeGoalTitles));
}
void StoresForHome::startGoalIntake() {
    if (chat_)
        chat_->startConversation(std::nullopt, ChatEntryIntent::setGoal());
}
void StoresForHome::startPlaybookConversation(const QUuid& playbookId) {
    if (chat_)
        chat_->startConversation(playbookId, std::nullopt);
}
QCoro::Task<> StoresForHome::selectConversation(QUuid conversationId) {
    QPointer<ChatStore> chat = chat_;
    if (chat)
        co_await chat->selectConversation(conversationId);
}
// Taken by value, as a reference could dangle while the task is suspended; the coroutine's own
// copy is then moved on to the store.
QCoro::Task<> StoresForHome::openConversation(Conversation conversation) {
    QPointer<ChatStore> chat = chat_;
    if (chat)
        co_await chat->openConversation(std::move(conversation));
}

InsightStoreForPages::InsightStoreForPages(InsightStore& store, QObject* parent)
    : InsightLibrary(parent), store_(&store) {
    connect(&store, &InsightStore::insightsChanged, this, &InsightLibrary::insightsChanged);
    connect(&store, &InsightStore::isLoadingChanged, this, &InsightLibrary::isLoadingChanged);
}

QList<CoachingInsight> InsightStoreForPages::insights() const {
    return store_ ? store_->insights() : QList<CoachingInsight>();
}
bool InsightStoreForPages::isLoading() const {
    return store_ && store_->isLoading();
}
QCoro::Task<> InsightStoreForPages::reload() {
    QPointer<InsightStore> store = store_;
    if (store)
        co_await store->fetchInsights(true);
}

}  // namespace tessarine

#include "moc_StoresForHome.cpp"
