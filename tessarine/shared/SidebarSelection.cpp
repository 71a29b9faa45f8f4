/*
 * Describes what is selected in the sidebar as one value: a kind and the data that kind needs,
 * which is a UUID, a person id or the context of a roleplay call. carriesUuid decides which kinds
 * hold a UUID, and plain, uuid, idText and hash all follow it. The text field holds a person id or
 * a call's prompt depending on the kind, so the accessors check the kind before they read it.
 * SidebarSelectionFactory builds selections from text ids, and SelectionBinding holds the current
 * one and signals its changes.
 */
#include "shared/SidebarSelection.h"

#include <QVariant>

namespace tessarine {

namespace {

QString uuidText(const QUuid& id) {
    // Qt writes UUIDs in lower case; the upper-case form still reads back through uuidFrom, which
    // takes either case.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QUuid uuidFrom(const QString& text) {
    // Text that is no UUID gives the null UUID, so a selection made from it keeps its kind and
    // carries a null id.
    return QUuid::fromString(text.trimmed());
}

std::optional<QString> optionalText(const QVariant& value) {
    // Null, undefined and empty text from QML all end up as "no value".
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    QString text = value.toString();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool carriesUuid(SidebarKind::Kind kind) {
    using K = SidebarKind::Kind;
    // A new kind with a UUID must be listed here. Otherwise plain would build it without an id,
    // uuid would give none, and hash would leave the id out.
    switch (kind) {
        case K::Meeting:
        case K::Insight:
        case K::Job:
        case K::Feedback360Cycle:
        case K::RoleplayScenario:
        case K::RoleplaySession:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The kind is not checked: with one that carriesUuid rejects, the id would be stored but uuid
// would not give it back.
SidebarSelection SidebarSelection::withId(Kind kind, const QUuid& id) {
    SidebarSelection s(kind);
    s.uuid_ = id;
    return s;
}

SidebarSelection SidebarSelection::person(const QString& id) {
    SidebarSelection s(Kind::Person);
    s.text_ = id;
    return s;
}

SidebarSelection SidebarSelection::roleplayCall(const RoleplayContext& call) {
    SidebarSelection s(Kind::RoleplayCall);
    s.text_ = call.prompt;
    s.templateId_ = call.templateId;
    s.scenarioId_ = call.scenarioId;
    return s;
}

std::optional<SidebarSelection> SidebarSelection::plain(Kind kind) {
    // Kinds that mean nothing without their data are refused, so a caller cannot get, say, a
    // person selection without a person.
    if (carriesUuid(kind) || kind == Kind::Person || kind == Kind::RoleplayCall)
        return std::nullopt;
    return SidebarSelection(kind);
}

std::optional<QUuid> SidebarSelection::uuid() const {
    if (!carriesUuid(kind_))
        return std::nullopt;
    return uuid_;
}

std::optional<QString> SidebarSelection::personId() const {
    if (kind_ != Kind::Person)
        return std::nullopt;
    return text_;
}

std::optional<RoleplayContext> SidebarSelection::roleplayCallContext() const {
    if (kind_ != Kind::RoleplayCall)
        return std::nullopt;
    return RoleplayContext{text_, templateId_, scenarioId_};
}

QString SidebarSelection::idText() const {
    if (carriesUuid(kind_))
        return uuidText(uuid_);
    if (kind_ == Kind::Person)
        return text_;
    // A roleplay call has no id text either; its prompt is available through roleplayCallContext.
    return {};
}

QString SidebarSelection::scenarioIdText() const {
    return scenarioId_ ? uuidText(*scenarioId_) : QString();
}

size_t SidebarSelection::hash(size_t seed) const noexcept {
    const SidebarSelection& s = *this;
    // The kind goes into the hash along with the id, so a meeting and a job with the same UUID
    // normally hash apart.
    const int index = static_cast<int>(s.kind_);
    if (carriesUuid(s.kind_))
        return qHashMulti(seed, index, s.uuid_);
    if (s.kind_ == SidebarKind::Kind::Person)
        return qHashMulti(seed, index, s.text_);
    if (s.kind_ == SidebarKind::Kind::RoleplayCall) {
        // Whether each optional is set is hashed as well, so a call without a template and one
        // with an empty template text normally differ.
        seed = qHashMulti(seed, index, s.text_, s.templateId_.has_value());
        if (s.templateId_)
            seed = qHashMulti(seed, *s.templateId_);
        seed = qHashMulti(seed, s.scenarioId_.has_value());
        if (s.scenarioId_)
            seed = qHashMulti(seed, *s.scenarioId_);
        return seed;
    }
    return qHashMulti(seed, index);
}

SidebarSelection SidebarSelectionFactory::of(Kind kind) const {
    // A kind that needs data, such as a meeting, gives the home selection here.
    return SidebarSelection::plain(kind).value_or(SidebarSelection::home());
}

SidebarSelection SidebarSelectionFactory::meeting(const QString& id) const {
    return SidebarSelection::meeting(uuidFrom(id));
}

SidebarSelection SidebarSelectionFactory::insight(const QString& id) const {
    return SidebarSelection::insight(uuidFrom(id));
}

SidebarSelection SidebarSelectionFactory::person(const QString& id) const {
    return SidebarSelection::person(id);
}

SidebarSelection SidebarSelectionFactory::job(const QString& id) const {
    return SidebarSelection::job(uuidFrom(id));
}

SidebarSelection SidebarSelectionFactory::feedback360Cycle(const QString& id) const {
    return SidebarSelection::feedback360Cycle(uuidFrom(id));
}

SidebarSelection SidebarSelectionFactory::roleplayScenario(const QString& id) const {
    return SidebarSelection::roleplayScenario(uuidFrom(id));
}

SidebarSelection SidebarSelectionFactory::roleplaySession(const QString& id) const {
    return SidebarSelection::roleplaySession(uuidFrom(id));
}

SidebarSelection SidebarSelectionFactory::roleplayCall(const QString& prompt,
                                                       const QVariant& templateId,
                                                       const QVariant& scenarioId) const {
    std::optional<QUuid> scenario;
    // No scenario text leaves the scenario unset, while text that is no UUID sets it to the null
    // UUID.
    if (const auto text = optionalText(scenarioId))
        scenario = uuidFrom(*text);
    return SidebarSelection::roleplayCall({prompt, optionalText(templateId), scenario});
}

SelectionBinding::SelectionBinding(QObject* parent)
    : QObject(parent), value_(SidebarSelection::home()) {}

void SelectionBinding::set(const std::optional<SidebarSelection>& value) {
    // Setting the same value again emits nothing, which also ends the loop when a listener writes
    // the value back.
    if (value == value_)
        return;
    // Stored before the signal, so a listener that reads the binding sees the new value. An unset
    // value is a state of its own, distinct from the home selection the binding starts with.
    value_ = value;
    Q_EMIT changed();
}

}  // namespace tessarine

#include "moc_SidebarSelection.cpp"
