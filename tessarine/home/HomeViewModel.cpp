/*
 * Turns the plan sources and the meeting list into what the home page shows, and carries the
 * page's actions back to them. Store signals arrive through the connections made in reconnect(); a
 * change to the chats or meetings drops that list's cached rows before the page is told, and the
 * next read builds them again. The plan state is not cached but worked out on each read. Loads and
 * openings run as coroutines that hold guarded pointers to the stores and not this object, so they
 * may outlive it.
 */
#include "home/HomeViewModel.h"

#include <QCoroTask>

#include <algorithm>
#include <map>
#include <utility>

#include "foundation/DateText.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "platform/Analytics.h"
#include "playbooks/PlaybookCardSnapshot.h"
#include "shared/Goal.h"
#include "shared/Meeting.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

namespace HomePlan {

// A held playbook wins over everything, so a reload or a failed load does not take its card away.
// Without one the answer stays "loading" until the playbook load is idle and both loaded flags are
// set, and errors count only from then on. With the playbook loaded but not the goals it is
// "loading"; once the goals are in and two are active, "manyGoals".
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
        // The moment is moved into the zone before its date is taken: 23:30 UTC on 3 March is
        // 01:30 on 4 March two hours ahead, so it belongs to the 4th. startOfDay() also gives a
        // valid key where a clock change skips midnight.
        const QDateTime start = m.createdAt.toTimeZone(zone).date().startOfDay(zone);
        days[start].append(m);
    }
    QList<DateGroup> groups;
    for (auto it = days.rbegin(); it != days.rend(); ++it)
        groups.append({it->first, it->second});
    return groups;
}

namespace {

// Caps the chats and the meetings alike. Meetings are cut before they are grouped, so it counts
// meetings and not days, and a day may show only some of its own.
constexpr qsizetype recentCount = 5;

}  // namespace

HomeViewModel::HomeViewModel(QObject* parent) : QObject(parent) {}
HomeViewModel::~HomeViewModel() = default;

void HomeViewModel::setSources(HomeSources* sources) {
    if (sources == sources_)
        return;
    sources_ = sources;
    reconnect();
    // The cached rows came from the previous sources, and the new ones may have nothing to signal,
    // so both changes are announced here.
    chatsChangedBy();
    emit planChanged();
}

void HomeViewModel::setMeetings(MeetingList* meetings) {
    if (meetings == meetings_)
        return;
    meetings_ = meetings;
    reconnect();
    meetingsChangedBy();
}

// Drops every connection and makes them anew for the stores now set, so either setter can call it
// without connecting a signal twice or leaving an old store attached.
void HomeViewModel::reconnect() {
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    if (sources_) {
        connections_ << connect(sources_, &HomeSources::planChanged, this,
                                &HomeViewModel::planChanged)
                     << connect(sources_, &HomeSources::conversationsChanged, this,
                                &HomeViewModel::chatsChangedBy);
    }
    if (meetings_)
        connections_ << connect(meetings_, &MeetingList::meetingsChanged, this,
                                &HomeViewModel::meetingsChangedBy);
    emit storesChanged();
}

QString HomeViewModel::planState() const {
    HomePlan::Inputs in;
    if (sources_) {
        in.hasPlaybook = sources_->activePlaybook().has_value();
        // The wait between appearing() and appeared() counts as a load, so an earlier error or
        // goal card is not shown meanwhile. Without sources the defaults stand, which also reads
        // as "loading".
        in.playbookLoading = sources_->isPlaybookLoading() || reloadPending_;
        in.playbookLoaded = sources_->hasLoadedPlaybook();
        in.playbookError = sources_->playbookFailed();
        in.goalsLoaded = sources_->hasLoadedGoals();
        in.goalsError = sources_->goalsFailed();
        in.activeGoals = int(HomePlan::activeGoals(sources_->goals()).size());
    }
    return HomePlan::state(in);
}

QStringList HomeViewModel::activeGoalTitles() const {
    QStringList titles;
    if (sources_)
        for (const Goal& g : HomePlan::activeGoals(sources_->goals()))
            titles.append(g.title);
    return titles;
}

void HomeViewModel::chatsChangedBy() {
    // The cache must go before the signal: a binding may read the list during the emit, and would
    // otherwise get the old rows.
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

// The reference points into the cache and must not be held across chatsChangedBy(). Missing
// sources are remembered as an empty list too, until setSources() clears it.
const QVariantList& HomeViewModel::chatRows() const {
    if (chatRows_)
        return *chatRows_;
    QVariantList& rows = chatRows_.emplace();
    if (!sources_)
        return rows;
    for (const Conversation& c : sources_->conversations().mid(0, recentCount))
        rows.append(QVariantMap{{QStringLiteral("id"), json::uuidString(c.id)},
                                {QStringLiteral("title"), c.title},
                                {QStringLiteral("date"),
                                 DateText::abbreviatedDate(c.activityDate(), QLocale(), zone)}});
    return rows;
}

// Cached as chatRows() is. The heading and times are fixed when the rows are built, so a later
// change to `zone` shows only after the cache is dropped.
const QVariantList& HomeViewModel::meetingDays() const {
    if (meetingDays_)
        return *meetingDays_;
    QVariantList& groups = meetingDays_.emplace();
    if (!meetings_)
        return groups;
    for (const DateGroup& g : groupByDay(meetings_->meetings().mid(0, recentCount), zone)) {
        QVariantList rows;
        for (const Meeting& m : g.items) {
            // An absent list and an empty one both mean no attendee; first() needs at least one
            // entry.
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
                // The desktop's own clock, as every other page writes a time of day.
                {QStringLiteral("time"), DateText::shortTime(m.createdAt, QLocale(), zone)}});
        }
        groups.append(QVariantMap{
            {QStringLiteral("heading"),
             DateText::withPattern(g.date, QStringLiteral("ddd, MMM d"), QLocale(), zone)},
            {QStringLiteral("rows"), rows}});
    }
    return groups;
}

namespace {

QCoro::Task<> reloadPlanAndGoals(QPointer<HomeSources> sources) {
    if (!sources)
        co_return;
    // Both start at once and are awaited together.
    QCoro::Task<> playbook = sources->reloadPlaybook();
    QCoro::Task<> goalLoad = sources->reloadGoals();
    co_await std::move(playbook);
    co_await std::move(goalLoad);
}

}  // namespace

void HomeViewModel::appearing() {
    if (reloadPending_)
        return;
    reloadPending_ = true;
    emit planChanged();
}

void HomeViewModel::appeared() {
    // The plan is told of the end of the wait once the loads have begun: told before, it would
    // read the last state for a moment and make that state's card only to replace it.
    const bool wasPending = std::exchange(reloadPending_, false);
    // The lambda must capture nothing: it is gone at the end of this statement while its coroutine
    // may still be waiting, and only the parameters live on in the frame. The sources can go
    // during the fetch, so reloadPlanAndGoals() checks them again.
    [](QPointer<HomeSources> sources) -> QCoro::Task<> {
        if (sources && sources->conversations().isEmpty())
            co_await sources->fetchConversations();
        co_await reloadPlanAndGoals(sources);
    }(sources_);
    if (wasPending)
        emit planChanged();
}

// Leaves the conversations alone. Dropping the returned task does not stop the coroutine, which
// runs on to its end.
void HomeViewModel::retry() {
    reloadPlanAndGoals(sources_);
}

void HomeViewModel::planIntake() {
    if (!sources_)
        return;
    const QStringList titles = activeGoalTitles();
    Analytics::capture(QStringLiteral("playbook_intake_started"),
                       QVariantMap{{QStringLiteral("source"), QStringLiteral("home_existing_goal")},
                                   {QStringLiteral("active_goal_count"), int(titles.size())}});
    sources_->startPlanIntake(titles);
    if (selection_)
        selection_->assign(SidebarSelection::chat());
}

void HomeViewModel::goalIntake() {
    if (!sources_)
        return;
    Analytics::capture(
        QStringLiteral("goal_intake_started"),
        QVariantMap{{QStringLiteral("source"), QStringLiteral("home_empty_playbook")}});
    sources_->startGoalIntake();
    if (selection_)
        selection_->assign(SidebarSelection::chat());
}

void HomeViewModel::openPlaybook() {
    if (!sources_)
        return;
    const std::optional<Playbook> active = sources_->activePlaybook();
    if (!active)
        return;
    // A playbook without a canonical conversation gets one started and the chat page shows at
    // once. The selection is checked after the wait because it may be gone by then.
    [](QPointer<HomeSources> sources, QPointer<SelectionBinding> selection,
       Playbook playbook) -> QCoro::Task<> {
        // The chat page shows once the conversation's messages are in.
        if (playbook.canonicalConversationId) {
            co_await sources->selectConversation(*playbook.canonicalConversationId);
        } else {
            sources->startPlaybookConversation(playbook.id);
        }
        if (selection)
            selection->assign(SidebarSelection::chat());
    }(sources_, selection_, *active);
}

QVariant HomeViewModel::playbookCard() const {
    const std::optional<Playbook> active = sources_ ? sources_->activePlaybook() : std::nullopt;
    if (!active)
        return {};
    return QVariant::fromValue(PlaybookCardSnapshot::build(
        *active,
        PlaybookClock{QDateTime::currentDateTimeUtc(), QTimeZone::systemTimeZone(), QLocale()}));
}

void HomeViewModel::openConversation(const QString& id) {
    if (!sources_)
        return;
    const auto uuid = json::parseUuid(id);
    if (!uuid)
        return;
    // All conversations are searched, not only the recent ones, and an unknown id does nothing.
    // The match is copied because the opening may outlast both this call and the list.
    std::optional<Conversation> found;
    for (const Conversation& c : sources_->conversations())
        if (c.id == *uuid)
            found = c;
    if (!found)
        return;
    [](QPointer<HomeSources> sources, QPointer<SelectionBinding> selection,
       Conversation conversation) -> QCoro::Task<> {
        co_await sources->openConversation(conversation);
        if (selection)
            selection->assign(SidebarSelection::chat());
    }(sources_, selection_, *found);
}

// The id is not looked up among the meetings: one that parses goes straight to the selection.
void HomeViewModel::openMeeting(const QString& id) {
    if (const auto uuid = json::parseUuid(id); uuid && selection_)
        selection_->assign(SidebarSelection::meeting(*uuid));
}

}  // namespace tessarine

#include "moc_HomeViewModel.cpp"
