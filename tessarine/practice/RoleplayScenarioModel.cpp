/*
 * Backs the page of a single scenario: finds it by id in the store, offers its values for display
 * and turns buttons into store calls or navigation. refresh replaces scenario_, a copy, whenever
 * the store, the id or a connected list changes, and the getters read that copy, giving empty
 * values while there is none. When the scenario is missing, startLoadingPass fetches from the
 * store. pass_ numbers these look-ups so that an outdated coroutine can stop itself, while
 * passRunning_ and didAttemptFetch_ tell a search under way from one that has ended.
 */
#include "practice/RoleplayScenarioModel.h"

#include <QCoroTask>

#include "foundation/Json.h"
#include "platform/Analytics.h"
#include "practice/PracticeAlert.h"
#include "practice/PracticeRules.h"
#include "practice/RoleplayStore.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

RoleplayScenarioModel::RoleplayScenarioModel(QObject* parent) : QObject(parent) {
    // The page grows these in steps after its first frame (RowsInSteps).
    sessionRowsModel_.setLimit(KeyedRowsModel::firstFrameRows);
}

RoleplayStore* RoleplayScenarioModel::roleplayStore() const {
    return roleplay_.data();
}

// Drops every connection and makes them anew, so either setter can call it. Without the clearing,
// replacing one store would connect the other a second time and run refresh twice per signal.
void RoleplayScenarioModel::connectStores() {
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    if (roleplay_)
        connections_.append(connect(roleplay_, &RoleplayStore::scenariosChanged, this,
                                    &RoleplayScenarioModel::refresh));
    if (meetings_)
        connections_.append(connect(meetings_, &MeetingList::meetingsChanged, this,
                                    &RoleplayScenarioModel::refresh));
}

void RoleplayScenarioModel::setRoleplayStore(RoleplayStore* store) {
    if (store == roleplay_)
        return;
    roleplay_ = store;
    connectStores();
    // A new store is a new look-up: its own loading pass when the scenario is missing.
    ++pass_;
    // Both flags must be down before refresh. If the scenario was already missing, a finished
    // attempt on the old store would otherwise keep the new one from being searched.
    passRunning_ = false;
    didAttemptFetch_ = false;
    refresh();
    emit storesChanged();
}

void RoleplayScenarioModel::setMeetings(MeetingList* meetings) {
    if (meetings == meetings_)
        return;
    meetings_ = meetings;
    connectStores();
    // The scenario does not depend on the meetings, so no new look-up is needed; changed() is
    // enough for source() to be read again.
    emit changed();
    emit storesChanged();
}

QString RoleplayScenarioModel::scenarioIdText() const {
    return scenarioId_ ? json::uuidString(*scenarioId_) : QString();
}

void RoleplayScenarioModel::setScenarioId(const QString& id) {
    // The window's selection reads no id for another kind of page while this one is torn down.
    if (id.isEmpty())
        return;
    // Text that is no UUID looks for the null id, which no scenario has: the not-found state.
    const QUuid uuid = json::parseUuid(id).value_or(QUuid());
    // scenarioId_ is optional, and an unset one differs from the null id, so a first id that is no
    // UUID still gets past this test and runs a look-up.
    if (scenarioId_ == uuid)
        return;
    scenarioId_ = uuid;
    // A coroutine still loading for the previous id holds the old number and stops at its next
    // check.
    ++pass_;
    passRunning_ = false;
    didAttemptFetch_ = false;
    refresh();
    emit scenarioIdChanged();
}

void RoleplayScenarioModel::refresh() {
    std::optional<RoleplayScenario> next;
    if (roleplay_ && scenarioId_) {
        for (const RoleplayScenario& s : roleplay_->scenarios()) {
            if (s.id == *scenarioId_) {
                next = s;
                break;
            }
        }
    }
    // Read before scenario_ is replaced below, because a scenario that has just vanished is
    // handled differently from one that was never there.
    const bool wasFound = scenario_.has_value();
    scenario_ = std::move(next);
    if (scenario_) {
        // The not-found state went away, and its pass with it.
        if (passRunning_) {
            // Raising the number stops the running coroutine at its next check, so it cannot
            // report a finished, fruitless attempt for a scenario that has since been found.
            ++pass_;
            passRunning_ = false;
        }
    } else if (roleplay_ && scenarioId_ && (wasFound || (!passRunning_ && !didAttemptFetch_))) {
        // Runs when the scenario has just vanished, or when no attempt is running or done. A
        // finished attempt leaves didAttemptFetch_ true; without that test, a fetch that signals
        // scenariosChanged would lead to refresh and straight into another fetch, without end.
        startLoadingPass();
    }
    sessionRowsModel_.setRows(sessionRows());
    emit changed();
}

void RoleplayScenarioModel::startLoadingPass() {
    // For example, a pass holds 4; a new id raises pass_ to 5 and the pass it starts takes 6, so
    // the coroutine that holds 4 no longer matches and returns.
    const quint64 pass = ++pass_;
    // The flags are set before the coroutine is called, because a QCoro task runs at once up to
    // its first suspension, and a store signal in that stretch can re-enter refresh, which must
    // see a pass under way.
    passRunning_ = true;
    didAttemptFetch_ = false;
    [](QPointer<RoleplayScenarioModel> self, QPointer<RoleplayStore> store,
       quint64 pass) -> QCoro::Task<> {
        // Sessions first: each loaded scenario takes its sessions from them.
        co_await store->fetchSessions();
        // Anything may have happened during the wait: the page destroyed, another look-up begun,
        // the store gone. The store is tested here because the next step uses it.
        if (!self || self->pass_ != pass || !store)
            co_return;
        co_await store->fetchScenarios();
        if (!self || self->pass_ != pass)
            co_return;
        // Had refresh found the scenario in the meantime, it would have raised pass_ and the check
        // above would have returned. Getting here marks the attempt as ended without a find.
        self->passRunning_ = false;
        self->didAttemptFetch_ = true;
        emit self->changed();
    }(this, roleplay_, pass);
}

QString RoleplayScenarioModel::title() const {
    return scenario_ ? scenario_->title : QString();
}
QString RoleplayScenarioModel::description() const {
    return scenario_ ? scenario_->description : QString();
}

QVariantMap RoleplayScenarioModel::statusPill() const {
    if (!scenario_)
        return {};
    const auto pill = PracticeRules::scenarioStatusPill(scenario_->status);
    return {{QStringLiteral("text"), pill.text},
            {QStringLiteral("foreground"), pill.foreground},
            {QStringLiteral("background"), pill.background}};
}

QString RoleplayScenarioModel::startTitle() const {
    return scenario_ ? PracticeRules::startTitle(*scenario_) : QString();
}
bool RoleplayScenarioModel::showsMarkDone() const {
    return scenario_ && PracticeRules::scenarioActions(scenario_->status).markDone;
}
bool RoleplayScenarioModel::showsDismiss() const {
    return scenario_ && PracticeRules::scenarioActions(scenario_->status).dismiss;
}
int RoleplayScenarioModel::sessionCount() const {
    return scenario_ ? int(scenario_->sessionCount()) : 0;
}

QVariantList RoleplayScenarioModel::figures() const {
    QVariantList list;
    if (!scenario_)
        return list;
    for (const auto& f : PracticeRules::progressFigures(*scenario_))
        list.append(QVariantMap{{QStringLiteral("label"), f.label},
                                {QStringLiteral("symbol"), f.symbol},
                                {QStringLiteral("symbolColor"), f.symbolColor},
                                {QStringLiteral("value"), f.value}});
    return list;
}

QVariantList RoleplayScenarioModel::scores() const {
    QVariantList list;
    if (scenario_)
        for (qint64 s : PracticeRules::historyScores(*scenario_))
            list.append(s);
    return list;
}

// Draws from the same historyScores as scores(), so the line and the list show the same values.
QVariantList RoleplayScenarioModel::sparkline(double width, double height) const {
    QVariantList list;
    if (!scenario_)
        return list;
    for (const QPointF& p :
         PracticeRules::sparklinePoints(PracticeRules::historyScores(*scenario_), width, height))
        list.append(p);
    return list;
}

QVariantList RoleplayScenarioModel::sessionRows() const {
    QVariantList list;
    if (!scenario_)
        return list;
    for (const auto& row : PracticeRules::sessionRows(*scenario_)) {
        // A session without a score is given the look and fraction of 0; hasScore tells it from a
        // session that really scored 0.
        const auto look = PracticeRules::scoreLook(row.score.value_or(0));
        list.append(QVariantMap{
            {QStringLiteral("id"), json::uuidString(row.id)},
            {QStringLiteral("title"), row.title},
            {QStringLiteral("metaLine"), row.metaLine},
            {QStringLiteral("hasScore"), row.score.has_value()},
            {QStringLiteral("score"), row.score.value_or(0)},
            {QStringLiteral("scoreFraction"), PracticeRules::scoreFraction(row.score.value_or(0))},
            {QStringLiteral("scoreColor"), look.color},
            {QStringLiteral("statusKind"), row.statusKind}});
    }
    return list;
}

QString RoleplayScenarioModel::characterRole() const {
    return scenario_ ? scenario_->characterRole : QString();
}
QString RoleplayScenarioModel::category() const {
    return scenario_ ? scenario_->category : QString();
}
QStringList RoleplayScenarioModel::criteria() const {
    return scenario_ ? scenario_->evaluationCriteria : QStringList();
}

QVariantMap RoleplayScenarioModel::source() const {
    if (!scenario_ || !scenario_->sourceContext)
        return {};
    // Without a meeting list an empty one is passed, so the source block is still built from the
    // context alone.
    const auto block = PracticeRules::sourceBlock(
        *scenario_->sourceContext, meetings_ ? meetings_->meetings() : QList<Meeting>());
    QVariantMap map{{QStringLiteral("isJob"), block.isJob},
                    {QStringLiteral("headingSymbol"), block.headingSymbol},
                    {QStringLiteral("headingLabel"), block.headingLabel},
                    {QStringLiteral("jobLabel"), block.jobLabel},
                    {QStringLiteral("excerpts"), block.excerpts}};
    // These keys are added only when there is a value, so QML reads a missing one as undefined and
    // can test for it.
    if (block.questionLine)
        map.insert(QStringLiteral("questionLine"), *block.questionLine);
    if (block.recordingPath)
        map.insert(QStringLiteral("recordingUrl"), QUrl::fromLocalFile(*block.recordingPath));
    if (block.meetingLink)
        map.insert(QStringLiteral("meetingLink"), *block.meetingLink);
    if (block.meetingTitle)
        map.insert(QStringLiteral("meetingTitle"), *block.meetingTitle);
    return map;
}

void RoleplayScenarioModel::appeared() {
    // A page that appears before its scenario is loaded sends no screen view from this call.
    if (scenario_)
        Analytics::screen(Analytics::Screen::roleplayScenarioDetail);
}

// The other navigation methods go through here, except dismiss, which has to wait for the store
// first. Without a selection nothing happens.
void RoleplayScenarioModel::go(const SidebarSelection& destination) {
    if (selection_)
        selection_->assign(destination);
}

void RoleplayScenarioModel::back() {
    go(SidebarSelection::roleplay());
}

void RoleplayScenarioModel::start() {
    if (!scenario_)
        return;
    // No session is created here: the prompt, the template id and the scenario id travel inside
    // the destination.
    go(SidebarSelection::roleplayCall(
        {scenario_->promptTemplate, scenario_->templateId, scenario_->id}));
}

// Stays on the page, unlike dismiss and confirmDelete, which go back to the practice home.
void RoleplayScenarioModel::markDone() {
    if (scenario_ && roleplay_)
        roleplay_->completeScenario(scenario_->id);
}

void RoleplayScenarioModel::dismiss() {
    if (!scenario_ || !roleplay_)
        return;
    [](QPointer<RoleplayStore> store, QPointer<SelectionBinding> selection,
       QUuid id) -> QCoro::Task<> {
        // The page is left only once the store call has ended. The coroutine holds its own id and
        // guarded pointers and never touches this model, so it can finish after the model is gone.
        co_await store->dismissScenario(id);
        if (selection)
            selection->assign(SidebarSelection::roleplay());
    }(roleplay_, selection_, scenario_->id);
}

void RoleplayScenarioModel::confirmDelete() {
    if (!scenario_ || !roleplay_)
        return;
    // Copied before navigating, since leaving the page can change or clear scenario_.
    const QUuid id = scenario_->id;
    // Leaving comes before the deletion. On an open page, refresh would take the deleted scenario
    // for one that had vanished and start a loading pass for it.
    go(SidebarSelection::roleplay());
    [](QPointer<RoleplayStore> store, QUuid id) -> QCoro::Task<> {
        co_await store->deleteScenario(id);
        // The page has gone: a refusal reaches the user through the window, and the scenario
        // stays listed.
        if (store && store->errorMessage())
            PracticeAlert::shared().report(QObject::tr("Couldn't Delete the Scenario"),
                                           *store->errorMessage());
    }(roleplay_, id);
}

void RoleplayScenarioModel::openSession(const QString& id) {
    if (const auto uuid = json::parseUuid(id))
        go(SidebarSelection::roleplaySession(*uuid));
}

void RoleplayScenarioModel::openJob() {
    // Each link is tested before the next is followed: a context made from a meeting may hold no
    // job id, and then nothing happens. openMeeting does the same for its own id.
    if (scenario_ && scenario_->sourceContext && scenario_->sourceContext->jobId)
        go(SidebarSelection::job(*scenario_->sourceContext->jobId));
}

void RoleplayScenarioModel::openMeeting() {
    if (scenario_ && scenario_->sourceContext && scenario_->sourceContext->meetingId)
        go(SidebarSelection::meeting(*scenario_->sourceContext->meetingId));
}

}  // namespace tessarine

#include "moc_RoleplayScenarioModel.cpp"
