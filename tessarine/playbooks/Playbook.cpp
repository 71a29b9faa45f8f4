/*
 * Converts playbooks between JSON and value types, one fromJson and toJson pair per nested type.
 * Playbook::fromJson is the entry point: it reads the flat columns of a row, then hands "program"
 * and "program_state" to their own readers, which descend through listOf and mapOf. The nested
 * toJson methods go the other way through listJson and mapJson, while Playbook itself has a reader
 * only. Nothing is shared between calls, and an exception from a nested reader passes straight up
 * to the caller.
 */
#include "playbooks/Playbook.h"

#include <QJsonArray>

#include "foundation/StrictJson.h"

namespace tessarine {

namespace strict = json::strict;

namespace {

// T needs a static fromJson taking a QJsonObject. The optional fourth argument of objectList is
// left out here; PlaybookCardSnapshot::fromJson passes true there for the lists it requires.
template <typename T>
QList<T> listOf(const QJsonObject& object, QStringView key) {
    return strict::objectList(object, key,
                              [](const QJsonObject& item) { return T::fromJson(item); });
}

// A missing object gives an empty map. Each value inside it must be an object itself, and asObject
// is given the name of the outer key, not that of the entry. The entry's key becomes the map key
// unchanged, so the ids come from the key and are not repeated in T.
template <typename T>
QMap<QString, T> mapOf(const QJsonObject& object, QStringView key) {
    QMap<QString, T> out;
    const QJsonObject entries = strict::object(object, key).value_or(QJsonObject());
    for (auto it = entries.begin(); it != entries.end(); ++it)
        out.insert(it.key(), T::fromJson(strict::asObject(it.value(), key)));
    return out;
}

template <typename T>
QJsonArray listJson(const QList<T>& items) {
    QJsonArray out;
    for (const T& item : items)
        out.append(item.toJson());
    return out;
}

// Mirror of mapOf: the map key becomes the JSON key, and the value supplies only its own fields.
template <typename T>
QJsonObject mapJson(const QMap<QString, T>& entries) {
    QJsonObject out;
    for (auto it = entries.begin(); it != entries.end(); ++it)
        out.insert(it.key(), it.value().toJson());
    return out;
}

}  // namespace

// The braces fill the members in the order the struct declares them. Swapping id and title there
// would still compile and would silently exchange the two values.
PlaybookDeliverable PlaybookDeliverable::fromJson(const QJsonObject& o) {
    return {strict::requiredText(o, u"id"), strict::requiredText(o, u"title"),
            strict::text(o, u"completion_mode"), strict::text(o, u"due_at")};
}

QJsonObject PlaybookDeliverable::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("title"), title}};
    strict::putIfPresent(o, QStringLiteral("completion_mode"), completionMode);
    strict::putIfPresent(o, QStringLiteral("due_at"), dueAt);
    return o;
}

PlaybookPhase PlaybookPhase::fromJson(const QJsonObject& o) {
    PlaybookPhase phase;
    phase.id = strict::requiredText(o, u"id");
    // The id must be read before this line, because it stands in for a missing title.
    phase.title = strict::text(o, u"title").value_or(phase.id);
    phase.summary = strict::text(o, u"summary");
    // The same default as the member initializer in the struct; change both together.
    phase.mode = strict::text(o, u"mode").value_or(QStringLiteral("sequential"));
    phase.startsAt = strict::text(o, u"starts_at");
    phase.dueAt = strict::text(o, u"due_at");
    phase.deliverables = listOf<PlaybookDeliverable>(o, u"deliverables");
    return phase;
}

// Title and mode are written even when they came from a default. A phase read from just
// {"id":"p1"} is written with title "p1" and mode "sequential", so reading it back gives an equal
// value although the JSON has grown.
QJsonObject PlaybookPhase::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("title"), title},
                  {QStringLiteral("mode"), mode},
                  {QStringLiteral("deliverables"), listJson(deliverables)}};
    strict::putIfPresent(o, QStringLiteral("summary"), summary);
    strict::putIfPresent(o, QStringLiteral("starts_at"), startsAt);
    strict::putIfPresent(o, QStringLiteral("due_at"), dueAt);
    return o;
}

PlaybookProgram PlaybookProgram::fromJson(const QJsonObject& o) {
    return {listOf<PlaybookPhase>(o, u"phases")};
}

QJsonObject PlaybookProgram::toJson() const {
    return {{QStringLiteral("phases"), listJson(phases)}};
}

// An entry without a status becomes "upcoming" here, which the card builder then takes as a
// recorded status. Its own fallback, such as "active" for the primary phase, applies only when the
// phase has no entry at all.
PlaybookPhaseProgress PlaybookPhaseProgress::fromJson(const QJsonObject& o) {
    return {strict::text(o, u"status").value_or(QStringLiteral("upcoming")),
            strict::text(o, u"started_at"), strict::text(o, u"completed_at")};
}

QJsonObject PlaybookPhaseProgress::toJson() const {
    QJsonObject o{{QStringLiteral("status"), status}};
    strict::putIfPresent(o, QStringLiteral("started_at"), startedAt);
    strict::putIfPresent(o, QStringLiteral("completed_at"), completedAt);
    return o;
}

// The default "not_started" keeps a deliverable open: the card builder closes one only on
// "complete" or "skipped".
PlaybookDeliverableProgress PlaybookDeliverableProgress::fromJson(const QJsonObject& o) {
    return {strict::text(o, u"status").value_or(QStringLiteral("not_started")),
            strict::text(o, u"completed_at")};
}

QJsonObject PlaybookDeliverableProgress::toJson() const {
    QJsonObject o{{QStringLiteral("status"), status}};
    strict::putIfPresent(o, QStringLiteral("completed_at"), completedAt);
    return o;
}

// Every field is optional, so an empty object is a valid metric. When the label is missing, the
// card builder derives one from the map key.
PlaybookMetricProgress PlaybookMetricProgress::fromJson(const QJsonObject& o) {
    return {strict::text(o, u"label"), strict::number(o, u"actual"), strict::number(o, u"target"),
            strict::text(o, u"unit")};
}

QJsonObject PlaybookMetricProgress::toJson() const {
    QJsonObject o;
    strict::putIfPresent(o, QStringLiteral("label"), label);
    strict::putIfPresent(o, QStringLiteral("actual"), actual);
    strict::putIfPresent(o, QStringLiteral("target"), target);
    strict::putIfPresent(o, QStringLiteral("unit"), unit);
    return o;
}

// A milestone may be left out of the state, but one that is present must have a title, or the
// whole read fails.
PlaybookMilestone PlaybookMilestone::fromJson(const QJsonObject& o) {
    return {strict::requiredText(o, u"title"), strict::text(o, u"due_at")};
}

QJsonObject PlaybookMilestone::toJson() const {
    QJsonObject o{{QStringLiteral("title"), title}};
    strict::putIfPresent(o, QStringLiteral("due_at"), dueAt);
    return o;
}

PlaybookProgramState PlaybookProgramState::fromJson(const QJsonObject& o) {
    PlaybookProgramState state;
    state.primaryPhaseId = strict::text(o, u"primary_phase_id");
    state.activePhaseIds = strict::textList(o, u"active_phase_ids").value_or(QStringList());
    state.phaseStates = mapOf<PlaybookPhaseProgress>(o, u"phase_states");
    state.deliverables = mapOf<PlaybookDeliverableProgress>(o, u"deliverables");
    state.metrics = mapOf<PlaybookMetricProgress>(o, u"metrics");
    state.currentCommitments = strict::textList(o, u"current_commitments").value_or(QStringList());
    if (const auto milestone = strict::object(o, u"next_milestone"))
        state.nextMilestone = PlaybookMilestone::fromJson(*milestone);
    return state;
}

QJsonObject PlaybookProgramState::toJson() const {
    QJsonObject o{
        {QStringLiteral("active_phase_ids"), QJsonArray::fromStringList(activePhaseIds)},
        {QStringLiteral("phase_states"), mapJson(phaseStates)},
        {QStringLiteral("deliverables"), mapJson(deliverables)},
        {QStringLiteral("metrics"), mapJson(metrics)},
        {QStringLiteral("current_commitments"), QJsonArray::fromStringList(currentCommitments)}};
    strict::putIfPresent(o, QStringLiteral("primary_phase_id"), primaryPhaseId);
    // The milestone has to pass through its own toJson first. When there is none the key is left
    // out, not written as null.
    if (nextMilestone)
        o.insert(QStringLiteral("next_milestone"), nextMilestone->toJson());
    return o;
}

// Built once, on the first call, and valid until the program ends. The names must match the keys
// that fromJson reads: dropping a required one, such as "state_version", would make every row
// selected with this list fail to decode. The literals are joined as they stand, so each part but
// the last must end in a comma.
const QString& Playbook::columns() {
    static const QString list = QStringLiteral(
        "id,goal_id,kind,title,status,anchor_type,anchor_at,activated_at,target_end_at,"
        "next_check_in_at,program,program_state,canonical_conversation_id,program_version,"
        "state_version,created_at,updated_at");
    return list;
}

// Any failing read throws before the return, so a caller gets a complete playbook or none. Both
// "program" and "program_state" must be present as objects, yet an empty object is enough for the
// state: its lists and maps are then empty.
Playbook Playbook::fromJson(const QJsonObject& row) {
    Playbook p;
    p.id = strict::requiredUuid(row, u"id");
    p.goalId = strict::uuid(row, u"goal_id");
    p.kind = strict::requiredText(row, u"kind");
    p.title = strict::requiredText(row, u"title");
    p.status = strict::requiredText(row, u"status");
    p.anchorType = strict::requiredText(row, u"anchor_type");
    p.anchorAt = strict::date(row, u"anchor_at");
    p.activatedAt = strict::date(row, u"activated_at");
    p.targetEndAt = strict::date(row, u"target_end_at");
    p.nextCheckInAt = strict::date(row, u"next_check_in_at");
    p.program = PlaybookProgram::fromJson(strict::requiredObject(row, u"program"));
    p.programState = PlaybookProgramState::fromJson(strict::requiredObject(row, u"program_state"));
    p.canonicalConversationId = strict::uuid(row, u"canonical_conversation_id");
    p.programVersion = strict::requiredInteger(row, u"program_version");
    p.stateVersion = strict::requiredInteger(row, u"state_version");
    p.createdAt = strict::requiredDate(row, u"created_at");
    p.updatedAt = strict::requiredDate(row, u"updated_at");
    return p;
}

}  // namespace tessarine
