/*
 * Opens a practice suggestion as a role-play scenario and counts the sessions held with it. A
 * suggestion has no link to its scenario, so both paths search the store for one made from this
 * meeting with the same title. When none is found, a scenario is built from the suggestion and
 * created asynchronously, with a key held in a shared set until the store answers. The sidebar
 * selection then moves to the result.
 */
#include "meetingpage/MeetingPagePractice.h"

#include <QPointer>

#include "foundation/Json.h"
#include "meetingpage/MeetingPageCards.h"
#include "meetingpage/MeetingPageModel.h"
#include "meetingpage/PracticeScenePrompt.h"
#include "platform/Analytics.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

namespace {

// Whether the suggestion and the stored scenario are the same practice of this meeting.
bool scenarioMatchesPractice(const RoleplayScenario& scenario, const QUuid& meetingId,
                             const MeetingAnalysis::PracticeScenario& practice) {
    // The title must match exactly, so a renamed scenario no longer counts as this practice. A
    // dismissed one never matches, and opening the suggestion again creates a new scenario.
    return scenario.sourceContext && scenario.sourceContext->meetingId == meetingId &&
           scenario.title == practice.title.toString() &&
           scenario.status != ScenarioStatus::Dismissed;
}

}  // namespace

MeetingPagePractice::MeetingPagePractice(MeetingPageModel& page) : page_(page) {}

QSet<QString>& MeetingPagePractice::practiceCreatesInFlight() {
    static QSet<QString> shared;
    return practiceKeys_ ? *practiceKeys_ : shared;
}

QCoro::QmlTask MeetingPagePractice::openPracticeScenario(int index) {
    const MeetingAnalysis& analysis = page_.chapteredAnalysis();
    // Copied out of the document, because the reference into the page's analysis need not stay
    // valid while the task waits. An index outside the list leaves this empty and the task
    // resolves false.
    std::optional<MeetingAnalysis::PracticeScenario> practice;
    if (analysis.practice && index >= 0 && index < analysis.practice->size())
        practice = analysis.practice->at(index);
    // The lambda captures nothing and takes its values as parameters: parameters are copied into
    // the coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension.
    return [](QPointer<MeetingPagePractice> self,
              std::optional<MeetingAnalysis::PracticeScenario> practice) -> QCoro::Task<bool> {
        if (!self || !practice)
            co_return false;
        co_return co_await self->openPracticeScenarioTask(*practice);
    }(this, practice);
}

QCoro::Task<bool> MeetingPagePractice::openPracticeScenarioTask(
    MeetingAnalysis::PracticeScenario practice) {
    Analytics::capture(QStringLiteral("meeting_practice_scenario_opened"),
                       QVariantMap{{QStringLiteral("title"), practice.title.toString()}});
    MeetingScenarios* store = page_.scenarios();
    if (!page_.meeting() || !store)
        co_return false;
    // A copy, since its id is needed again after the wait, when the page may show another meeting
    // or be gone.
    const Meeting m = *page_.meeting();
    const MeetingAnalysis analysis = page_.chapteredAnalysis();
    for (const RoleplayScenario& s : store->scenarios()) {
        if (scenarioMatchesPractice(s, m.id, practice)) {
            if (page_.selection())
                page_.selection()->set(SidebarSelection::roleplayScenario(s.id));
            co_return true;
        }
    }
    // The same title in two meetings gives two keys, so their creations do not block each other.
    const QString key = json::uuidString(m.id) + QLatin1Char('|') + practice.title.toString();
    QSet<QString>& keys = practiceCreatesInFlight();
    // The call that inserted the key will move the selection when its creation ends. This one
    // reports success without waiting for it.
    if (keys.contains(key))
        co_return true;
    // Inserted before the first suspension, so a second click finds the key and cannot create a
    // duplicate.
    keys.insert(key);

    const bool interview = analysis.classification && analysis.classification->meetingType &&
                           analysis.classification->meetingType->is(u"interview");
    RoleplayPayloads::ScenarioInsert scenario;
    scenario.title = practice.title.toString();
    scenario.description = practice.description ? practice.description->toString() : QString();
    scenario.category = interview ? QStringLiteral("Interview") : QStringLiteral("Communication");
    scenario.characterRole =
        practice.characterRole ? practice.characterRole->toString() : QStringLiteral("Interviewer");
    scenario.promptTemplate = practiceScenePrompt(practice);
    if (practice.criteria)
        for (const CanonicalText& c : *practice.criteria)
            scenario.evaluationCriteria << c.toString();
    ScenarioSourceContext context;
    context.meetingId = m.id;
    context.meetingTitle = m.title;
    if (practice.description)
        context.situationSummary = practice.description->toString();
    scenario.sourceContext = context;
    scenario.status = ScenarioStatus::Active;
    scenario.priority = 5;

    // The page can be destroyed during the wait, so what is needed afterwards is held in guarded
    // pointers and locals and not read through `page_`.
    QPointer<MeetingPagePractice> self(this);
    QPointer<SelectionBinding> selection = page_.selection();
    QPointer<MeetingScenarios> roleplay = store;
    const std::optional<RoleplayScenario> created = co_await roleplay->createScenario(scenario);
    // The key set outlives the page (it is the main window's or the shared one).
    QSet<QString>& after = self ? self->practiceCreatesInFlight() : keys;
    // Removed before the result is looked at, so a failed creation can be tried again.
    after.remove(key);
    if (!created)
        co_return false;
    // Someone who has moved to another place in the sidebar meanwhile is not pulled away. The
    // scenario exists all the same, so the result is still true.
    if (selection && selection->is(SidebarSelection::meeting(m.id)))
        selection->set(SidebarSelection::roleplayScenario(created->id));
    co_return true;
}

int MeetingPagePractice::practiceSessionCount(int index) const {
    const MeetingAnalysis& analysis = page_.chapteredAnalysis();
    if (!analysis.practice || index < 0 || index >= analysis.practice->size())
        return 0;
    return practiceSessionCount(analysis.practice->at(index));
}

QString MeetingPagePractice::practiceSessionText(int index) const {
    return MeetingPageCards::sessionText(practiceSessionCount(index));
}

int MeetingPagePractice::practiceSessionCount(
    const MeetingAnalysis::PracticeScenario& practice) const {
    MeetingScenarios* store = page_.scenarios();
    if (!page_.meeting() || !store)
        return 0;
    // The first match decides, as it does when opening, so the count belongs to the scenario that
    // would open.
    for (const RoleplayScenario& s : store->scenarios())
        if (scenarioMatchesPractice(s, page_.meeting()->id, practice))
            return int(s.sessionCount());
    return 0;
}

}  // namespace tessarine

#include "moc_MeetingPagePractice.cpp"
