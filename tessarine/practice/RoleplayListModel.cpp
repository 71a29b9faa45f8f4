/*
 * Turns the store's scenarios into rows for QML, and turns taps into navigation or new scenarios.
 * Each scenariosChanged signal runs rebuild, which recomputes the open and completed lists and
 * gives the same rows to the plain properties and to the keyed models. The template path and the
 * custom path each fill a ScenarioInsert and pass it to create, a coroutine that opens the new
 * scenario on success and raises an alert on failure. A failed custom creation sets
 * keepPromptOnOpen_, which openCustomSheet reads and clears.
 */
#include "practice/RoleplayListModel.h"

#include <QCoroTask>

#include "foundation/Json.h"
#include "platform/Analytics.h"
#include "practice/PracticeAlert.h"
#include "practice/PracticeRules.h"
#include "practice/RoleplayStore.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

namespace {

// A scenario without an analysed session gets bestScore 0 and the look of a zero score, so
// hasBestScore is the only field that tells "no score yet" from a real 0.
QVariantMap scenarioRow(const RoleplayScenario& s) {
    const auto best = s.bestScore();
    const auto look = PracticeRules::scoreLook(best.value_or(0));
    const auto pill = PracticeRules::scenarioStatusPill(s.status);
    return {{QStringLiteral("id"), json::uuidString(s.id)},
            {QStringLiteral("title"), s.title},
            {QStringLiteral("characterRole"), s.characterRole},
            {QStringLiteral("icon"), s.icon()},
            {QStringLiteral("sessionCount"), s.sessionCount()},
            {QStringLiteral("hasBestScore"), best.has_value()},
            {QStringLiteral("bestScore"), best.value_or(0)},
            {QStringLiteral("scoreColor"), look.color},
            {QStringLiteral("scoreTint"), look.tint},
            {QStringLiteral("statusText"), pill.text},
            {QStringLiteral("statusForeground"), pill.foreground},
            {QStringLiteral("statusBackground"), pill.background}};
}

QVariantList templateList(const QList<RoleplayTemplate>& templates) {
    QVariantList list;
    for (const RoleplayTemplate& t : templates)
        list.append(RoleplayListModel::templateMap(t));
    return list;
}

}  // namespace

RoleplayListModel::RoleplayListModel(QObject* parent) : QObject(parent) {
    // The page grows these in steps after its first frame (RowsInSteps).
    openRowsModel_.setLimit(KeyedRowsModel::firstFrameRows);
    completedRowsModel_.setLimit(KeyedRowsModel::firstFrameRows);
}

RoleplayStore* RoleplayListModel::store() const {
    return store_.data();
}

void RoleplayListModel::setStore(RoleplayStore* store) {
    if (store == store_)
        return;
    // The old store may live on after being replaced; without this its signals would keep running
    // rebuild here.
    disconnect(storeConnection_);
    store_ = store;
    if (store_)
        storeConnection_ =
            connect(store_, &RoleplayStore::scenariosChanged, this, &RoleplayListModel::rebuild);
    // Rebuilding before storeChanged lets handlers of that signal read rows that already match the
    // new store. With a null store both lists end up empty.
    rebuild();
    emit storeChanged();
}

void RoleplayListModel::rebuild() {
    openRows_.clear();
    completedRows_.clear();
    if (store_) {
        for (const RoleplayScenario& s : store_->openScenarios())
            openRows_.append(scenarioRow(s));
        for (const RoleplayScenario& s : store_->completedScenarios())
            completedRows_.append(scenarioRow(s));
    }
    // Both models are filled before rowsChanged goes out, so a handler finds the lists and the
    // models in agreement.
    openRowsModel_.setRows(openRows_);
    completedRowsModel_.setRows(completedRows_);
    emit rowsChanged();
}

QVariantMap RoleplayListModel::templateMap(const RoleplayTemplate& t) {
    return {{QStringLiteral("id"), t.id},
            {QStringLiteral("title"), t.title},
            {QStringLiteral("subtitle"), t.subtitle},
            {QStringLiteral("icon"), t.icon},
            {QStringLiteral("characterRole"), t.characterRole}};
}

QVariantList RoleplayListModel::starterTemplates() const {
    return templateList(RoleplayTemplate::starters());
}
QVariantList RoleplayListModel::allTemplates() const {
    return templateList(RoleplayTemplate::all());
}

void RoleplayListModel::setShowAllTemplates(bool value) {
    if (value == showAllTemplates_)
        return;
    showAllTemplates_ = value;
    emit sheetsChanged();
}

void RoleplayListModel::setShowCustomPromptSheet(bool value) {
    if (value == showCustomPromptSheet_)
        return;
    showCustomPromptSheet_ = value;
    emit sheetsChanged();
}

// sheetsChanged also announces canCreateCustom, which is worked out from this text: going from "
// " to "a" turns it from false to true.
void RoleplayListModel::setCustomPrompt(const QString& text) {
    if (text == customPrompt_)
        return;
    customPrompt_ = text;
    emit sheetsChanged();
}

// The screen view is counted even without a store; just the reload needs one.
void RoleplayListModel::appeared() {
    Analytics::screen(Analytics::Screen::roleplayList);
    if (!store_)
        return;
    // The lambda captures nothing and takes the store as a parameter, because the closure object
    // dies at the end of this statement while parameters live on in the coroutine frame across
    // each co_await.
    [](QPointer<RoleplayStore> store) -> QCoro::Task<> {
        co_await store->fetchSessions();
        // The store can be destroyed while the sessions load, so the guarded pointer is tested
        // again before the second request.
        if (store)
            co_await store->fetchScenarios();
    }(store_);
}

// Text that is no UUID, or a missing selection, makes this do nothing.
void RoleplayListModel::openScenario(const QString& id) {
    const auto uuid = json::parseUuid(id);
    if (uuid && selection_)
        selection_->assign(SidebarSelection::roleplayScenario(*uuid));
}

void RoleplayListModel::openCustomSheet() {
    if (!keepPromptOnOpen_)
        setCustomPrompt(QString());
    // The flag lasts for one opening. After a failed creation the next open shows the old text;
    // closing that sheet and opening it again gives an empty editor.
    keepPromptOnOpen_ = false;
    setShowCustomPromptSheet(true);
}

void RoleplayListModel::startFromTemplate(const QString& templateId) {
    const auto t = RoleplayTemplate::templateWithId(templateId);
    // The template sheet closes before the look-up result is tested, so an unknown id still closes
    // it but creates nothing.
    setShowAllTemplates(false);
    if (!t)
        return;
    // userId stays null here, since the store fills it in.
    RoleplayPayloads::ScenarioInsert scenario;
    scenario.title = t->title;
    scenario.description = t->subtitle;
    scenario.category = toString(t->category);
    scenario.characterRole = t->characterRole;
    scenario.promptTemplate = t->promptTemplate;
    scenario.evaluationCriteria = t->evaluationCriteria;
    scenario.status = ScenarioStatus::Active;
    scenario.priority = 5;
    scenario.templateId = t->id;
    create(std::move(scenario), false);
}

void RoleplayListModel::createCustom() {
    // The text is read before the sheet closes, because closing emits sheetsChanged and a handler
    // could change customPrompt_. A prompt of blanks trims to nothing: the sheet closes and no
    // scenario is made.
    const QString trimmed = customPrompt_.trimmed();
    setShowCustomPromptSheet(false);
    if (trimmed.isEmpty())
        return;
    // The typed text serves as both description and prompt. templateId stays unset, so the written
    // record has no template_id, and evaluationCriteria stays empty, which is written as an empty
    // array.
    RoleplayPayloads::ScenarioInsert scenario;
    scenario.title = QStringLiteral("Custom Scenario");
    scenario.description = trimmed;
    scenario.category = QStringLiteral("Custom");
    scenario.characterRole = QStringLiteral("A coach");
    scenario.promptTemplate = trimmed;
    scenario.status = ScenarioStatus::Active;
    scenario.priority = 5;
    create(std::move(scenario), true);
}

void RoleplayListModel::create(RoleplayPayloads::ScenarioInsert scenario, bool isCustom) {
    if (!store_)
        return;
    // Each tap is its own creation; each opens its own scenario when it finishes.
    [](QPointer<RoleplayListModel> self, QPointer<RoleplayStore> store, SelectionBinding* selection,
       RoleplayPayloads::ScenarioInsert scenario, bool isCustom) -> QCoro::Task<> {
        // The raw pointer becomes a guarded one before the first suspension, so a selection
        // destroyed while the request runs reads as null afterwards.
        QPointer<SelectionBinding> target(selection);
        const auto created = co_await store->createScenario(std::move(scenario));
        if (created) {
            // Navigation depends on the selection alone, not on self, so the new scenario opens
            // even when this model was destroyed during the wait.
            if (target)
                target->assign(SidebarSelection::roleplayScenario(created->id));
            co_return;
        }
        // The sheet is already closed: the store's reason goes to the window, and a typed
        // description waits for the next open.
        if (self && isCustom)
            self->keepPromptOnOpen_ = true;
        // The store may have gone during the wait; then, or when it gives an empty message, the
        // general sentence below is shown instead.
        const QString reason = store ? store->errorMessageText() : QString();
        PracticeAlert::shared().report(
            QObject::tr("Couldn't Create the Scenario"),
            reason.isEmpty() ? QObject::tr("The scenario could not be created.") : reason);
    }(this, store_, selection_, std::move(scenario), isCustom);
}

}  // namespace tessarine

#include "moc_RoleplayListModel.cpp"
