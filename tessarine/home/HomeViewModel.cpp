#include "home/HomeViewModel.h"

#include <QCoroTask>

#include <algorithm>
#include <map>
#include <utility>

#include "account/AboutMeStore.h"
#include "account/Goal.h"
#include "chat/ChatStore.h"
#include "foundation/DateText.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "meetings/MeetingStore.h"
#include "platform/Analytics.h"
#include "playbooks/PlaybookStore.h"
#include "shared/Meeting.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

namespace HomePlan {

QString state(const Inputs& in) {
    if (in.hasPlaybook)
        return QStringLiteral("playbook");
    if (!in.playbookLoading && in.playbookLoaded && in.goalsLoaded) {
        if (in.playbookError || in.goalsError)
            return QStringLiteral("error");
        if (in.activeGoals == 1)
            return QStringLiteral("oneGoal");
        if (in.activeGoals > 1)
            return QStringLiteral("manyGoals");
        return QStringLiteral("setGoal");
    }
    return QStringLiteral("loading");
}

QList<Goal> activeGoals(const QList<Goal>& goals) {
    QList<Goal> active;
    for (const Goal& g : goals)
        if (g.status == u"active")
            active.append(g);
    return active;
}

}  // namespace HomePlan

QList<DateGroup> groupByDay(const QList<Meeting>& meetings, const QTimeZone& zone) {
    // Keyed by the day's start; newest first once read back in reverse.
    std::map<QDateTime, QList<Meeting>> days;
    for (const Meeting& m : meetings) {
        const QDateTime start = m.createdAt.toTimeZone(zone).date().startOfDay(zone);
        days[start].append(m);
    }
    QList<DateGroup> groups;
    for (auto it = days.rbegin(); it != days.rend(); ++it)
        groups.append({it->first, it->second});
    return groups;
}

namespace {

constexpr qsizetype recentCount = 5;

}  // namespace

HomeViewModel::HomeViewModel(QObject* parent) : QObject(parent) {}
HomeViewModel::~HomeViewModel() = default;

QObject* HomeViewModel::chatStoreObject() const {
    return chat_.data();
}
QObject* HomeViewModel::playbookStoreObject() const {
    return playbooks_.data();
}
QObject* HomeViewModel::meetingStoreObject() const {
    return meetings_.data();
}
QObject* HomeViewModel::goalStoreObject() const {
    return goals_.data();
}

void HomeViewModel::setChatStore(QObject* store) {
    auto* typed = qobject_cast<ChatStore*>(store);
    if (typed == chat_)
        return;
    chat_ = typed;
    reconnect();
    chatsChangedBy();
}
void HomeViewModel::setPlaybookStore(QObject* store) {
    auto* typed = qobject_cast<PlaybookStore*>(store);
    if (typed == playbooks_)
        return;
    playbooks_ = typed;
    reconnect();
    emit planChanged();
}
void HomeViewModel::setMeetingStore(QObject* store) {
    auto* typed = qobject_cast<MeetingStore*>(store);
    if (typed == meetings_)
        return;
    meetings_ = typed;
    reconnect();
    meetingsChangedBy();
}
void HomeViewModel::setGoalStore(QObject* store) {
    auto* typed = qobject_cast<AboutMeStore*>(store);
    if (typed == goals_)
        return;
    goals_ = typed;
    reconnect();
    emit planChanged();
}

AboutMeStore* HomeViewModel::goals() {
    if (!goals_) {
        ownGoals_ = std::make_unique<AboutMeStore>();
        goals_ = ownGoals_.get();
        reconnect();
        emit planChanged();
    }
    return goals_;
}

void HomeViewModel::reconnect() {
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    const auto plan = [this] { emit planChanged(); };
    if (playbooks_) {
        connections_ << connect(playbooks_, &PlaybookStore::activePlaybookChanged, this, plan)
                     << connect(playbooks_, &PlaybookStore::isLoadingChanged, this, plan)
                     << connect(playbooks_, &PlaybookStore::hasLoadedChanged, this, plan)
                     << connect(playbooks_, &PlaybookStore::errorMessageChanged, this, plan);
    }
    if (goals_) {
        connections_ << connect(goals_, &AboutMeStore::hasLoadedGoalsChanged, this, plan)
                     << connect(goals_, &AboutMeStore::errorMessageChanged, this, plan)
                     << connect(goals_->goalModel(), &QAbstractItemModel::modelReset, this, plan)
                     << connect(goals_->goalModel(), &QAbstractItemModel::dataChanged, this, plan)
                     << connect(goals_->goalModel(), &QAbstractItemModel::rowsInserted, this, plan)
                     << connect(goals_->goalModel(), &QAbstractItemModel::rowsRemoved, this, plan);
    }
    if (chat_) {
        auto* list = chat_->conversationModel();
        const auto chats = [this] { chatsChangedBy(); };
        connections_ << connect(list, &QAbstractItemModel::modelReset, this, chats)
                     << connect(list, &QAbstractItemModel::dataChanged, this, chats)
                     << connect(list, &QAbstractItemModel::rowsInserted, this, chats)
                     << connect(list, &QAbstractItemModel::rowsRemoved, this, chats)
                     << connect(list, &QAbstractItemModel::rowsMoved, this, chats);
    }
    if (meetings_)
        connections_ << connect(meetings_, &MeetingStore::meetingsChanged, this,
                                &HomeViewModel::meetingsChangedBy);
    emit storesChanged();
}

QString HomeViewModel::planState() const {
    HomePlan::Inputs in;
    if (playbooks_) {
        in.hasPlaybook = playbooks_->activePlaybook().has_value();
        in.playbookLoading = playbooks_->isLoading() || reloadPending_;
        in.playbookLoaded = playbooks_->hasLoaded();
        in.playbookError = !playbooks_->errorMessageText().isEmpty();
    }
    if (goals_) {
        in.goalsLoaded = goals_->hasLoadedGoals();
        in.goalsError = !goals_->errorMessage().isEmpty();
        in.activeGoals = int(HomePlan::activeGoals(goals_->goals()).size());
    }
    return HomePlan::state(in);
}

QStringList HomeViewModel::activeGoalTitles() const {
    QStringList titles;
    if (goals_)
        for (const Goal& g : HomePlan::activeGoals(goals_->goals()))
            titles.append(g.title);
    return titles;
}

void HomeViewModel::chatsChangedBy() {
    chatRows_.reset();
    emit chatsChanged();
}

void HomeViewModel::meetingsChangedBy() {
    meetingDays_.reset();
    emit meetingsChanged();
}

QVariantList HomeViewModel::recentChats() const {
    return chatRows();
}
QVariantList HomeViewModel::recentMeetingGroups() const {
    return meetingDays();
}

QString HomeViewModel::recentMeetingDayHeading(int day) const {
    const QVariantList& days = meetingDays();
    return day >= 0 && day < days.size()
               ? days[day].toMap().value(QStringLiteral("heading")).toString()
               : QString();
}

QVariantList HomeViewModel::recentMeetingRows(int day) const {
    const QVariantList& days = meetingDays();
    return day >= 0 && day < days.size() ? days[day].toMap().value(QStringLiteral("rows")).toList()
                                         : QVariantList();
}

const QVariantList& HomeViewModel::chatRows() const {
    if (chatRows_)
        return *chatRows_;
    QVariantList& rows = chatRows_.emplace();
    if (!chat_)
        return rows;
    for (const Conversation& c : chat_->conversations().mid(0, recentCount))
        rows.append(QVariantMap{{QStringLiteral("id"), json::uuidString(c.id)},
                                {QStringLiteral("title"), c.title},
                                {QStringLiteral("date"),
                                 DateText::abbreviatedDate(c.activityDate(), QLocale(), zone)}});
    return rows;
}

const QVariantList& HomeViewModel::meetingDays() const {
    if (meetingDays_)
        return *meetingDays_;
    QVariantList& groups = meetingDays_.emplace();
    if (!meetings_)
        return groups;
    for (const DateGroup& g : groupByDay(meetings_->meetings().mid(0, recentCount), zone)) {
        QVariantList rows;
        for (const Meeting& m : g.items) {
            const QString attendee =
                m.attendees && !m.attendees->isEmpty() ? m.attendees->first() : QString();
            const bool hasAttendee = m.attendees && !m.attendees->isEmpty();
            rows.append(QVariantMap{
                {QStringLiteral("id"), json::uuidString(m.id)},
                {QStringLiteral("title"), m.title.isEmpty() ? tr("Untitled Meeting") : m.title},
                {QStringLiteral("hasAttendee"), hasAttendee},
                {QStringLiteral("attendee"), attendee},
                {QStringLiteral("initial"), firstGraphemes(attendee, 1).toUpper()},
                {QStringLiteral("hasNotes"), !m.summary.isEmpty() || !m.notes.isEmpty()},
                {QStringLiteral("time"),
                 DateText::withPattern(m.createdAt, QStringLiteral("h:mm AP"), QLocale(), zone)}});
        }
        groups.append(QVariantMap{
            {QStringLiteral("heading"),
             DateText::withPattern(g.date, QStringLiteral("ddd, MMM d"), QLocale(), zone)},
            {QStringLiteral("rows"), rows}});
    }
    return groups;
}

namespace {

QCoro::Task<> reloadPlanAndGoals(QPointer<PlaybookStore> playbooks, QPointer<AboutMeStore> goals) {
    // Both start at once and are awaited together.
    std::optional<QCoro::Task<>> playbook;
    std::optional<QCoro::Task<>> goalLoad;
    if (playbooks)
        playbook.emplace(playbooks->fetchActivePlaybook(true));
    if (goals)
        goalLoad.emplace(goals->refreshGoals());
    if (playbook)
        co_await std::move(*playbook);
    if (goalLoad)
        co_await std::move(*goalLoad);
}

}  // namespace

void HomeViewModel::appearing() {
    if (reloadPending_)
        return;
    reloadPending_ = true;
    emit planChanged();
}

void HomeViewModel::appeared() {
    goals();
    // The plan is told of the end of the wait once the loads have begun: told before, it would
    // read the last state for a moment and make that state's card only to replace it.
    const bool wasPending = std::exchange(reloadPending_, false);
    [](QPointer<ChatStore> chat, QPointer<PlaybookStore> playbooks,
       QPointer<AboutMeStore> goals) -> QCoro::Task<> {
        if (chat && chat->conversations().isEmpty())
            co_await chat->fetchConversations();
        co_await reloadPlanAndGoals(playbooks, goals);
    }(chat_, playbooks_, goals_);
    if (wasPending)
        emit planChanged();
}

void HomeViewModel::retry() {
    reloadPlanAndGoals(playbooks_, goals());
}

void HomeViewModel::planIntake() {
    if (!chat_)
        return;
    const QStringList titles = activeGoalTitles();
    Analytics::capture(QStringLiteral("playbook_intake_started"),
                       QVariantMap{{QStringLiteral("source"), QStringLiteral("home_existing_goal")},
                                   {QStringLiteral("active_goal_count"), int(titles.size())}});
    chat_->startConversation(std::nullopt, ChatEntryIntent::planGoal(titles));
    if (selection_)
        selection_->assign(SidebarSelection::chat());
}

void HomeViewModel::goalIntake() {
    if (!chat_)
        return;
    Analytics::capture(
        QStringLiteral("goal_intake_started"),
        QVariantMap{{QStringLiteral("source"), QStringLiteral("home_empty_playbook")}});
    chat_->startConversation(std::nullopt, ChatEntryIntent::setGoal());
    if (selection_)
        selection_->assign(SidebarSelection::chat());
}

void HomeViewModel::openPlaybook() {
    if (!chat_ || !playbooks_ || !playbooks_->activePlaybook())
        return;
    const Playbook playbook = *playbooks_->activePlaybook();
    [](QPointer<ChatStore> chat, QPointer<SelectionBinding> selection,
       Playbook playbook) -> QCoro::Task<> {
        // The chat page shows once the conversation's messages are in.
        if (playbook.canonicalConversationId) {
            co_await chat->selectConversation(*playbook.canonicalConversationId);
        } else {
            chat->startConversation(playbook.id, std::nullopt);
        }
        if (selection)
            selection->assign(SidebarSelection::chat());
    }(chat_, selection_, playbook);
}

void HomeViewModel::openConversation(const QString& id) {
    if (!chat_)
        return;
    const auto uuid = json::parseUuid(id);
    if (!uuid)
        return;
    std::optional<Conversation> found;
    for (const Conversation& c : chat_->conversations())
        if (c.id == *uuid)
            found = c;
    if (!found)
        return;
    [](QPointer<ChatStore> chat, QPointer<SelectionBinding> selection,
       Conversation conversation) -> QCoro::Task<> {
        co_await chat->openConversation(conversation);
        if (selection)
            selection->assign(SidebarSelection::chat());
    }(chat_, selection_, *found);
}

void HomeViewModel::openMeeting(const QString& id) {
    if (const auto uuid = json::parseUuid(id); uuid && selection_)
        selection_->assign(SidebarSelection::meeting(*uuid));
}

}  // namespace tessarine
