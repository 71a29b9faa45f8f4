#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHashFunctions>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessarine {

// The destinations of the main window, in their fixed order (the order is part of the hash).
namespace SidebarKind {
Q_NAMESPACE
QML_ELEMENT
enum class Kind {
    Home,
    Chat,
    Meetings,
    Meeting,
    Insights,
    Insight,
    People,
    Person,
    Jobs,
    Job,
    AboutMe,
    Feedback360,
    Feedback360Cycle,
    Roleplay,
    RoleplayScenario,
    RoleplaySession,
    RoleplayCall,
    Recording,
    Support,
};
Q_ENUM_NS(Kind)
}  // namespace SidebarKind

// A live practice call to be started: the prompt the agent plays and, when known, the built-in
// template and the stored scenario it came from. The application state keeps the same record
// while the call records.
struct RoleplayContext {
    QString prompt;
    std::optional<QString> templateId;
    std::optional<QUuid> scenarioId;
    bool operator==(const RoleplayContext&) const = default;
};

// Which page the detail area of the main window shows: a plain value, compared and hashed by
// its case and payload. Made only through the named constructors, so a payload field that a
// case does not use is always empty and plain member equality is the value's equality.
class SidebarSelection {
    Q_GADGET
    QML_VALUE_TYPE(sidebarSelection)
    Q_PROPERTY(tessarine::SidebarKind::Kind kind READ kind)
    // The item's id: a UUID in upper-case text, or a person's text key; empty for plain cases.
    Q_PROPERTY(QString id READ idText)
    Q_PROPERTY(QString prompt READ prompt)
    Q_PROPERTY(QString templateId READ templateIdText)
    Q_PROPERTY(bool hasTemplateId READ hasTemplateId)
    Q_PROPERTY(QString scenarioId READ scenarioIdText)

public:
    using Kind = SidebarKind::Kind;

    // `home`: what a new window shows.
    SidebarSelection() = default;

    static SidebarSelection home() { return SidebarSelection(Kind::Home); }
    static SidebarSelection chat() { return SidebarSelection(Kind::Chat); }
    static SidebarSelection meetings() { return SidebarSelection(Kind::Meetings); }
    static SidebarSelection meeting(const QUuid& id) { return withId(Kind::Meeting, id); }
    static SidebarSelection insights() { return SidebarSelection(Kind::Insights); }
    static SidebarSelection insight(const QUuid& id) { return withId(Kind::Insight, id); }
    static SidebarSelection people() { return SidebarSelection(Kind::People); }
    static SidebarSelection person(const QString& id);
    static SidebarSelection jobs() { return SidebarSelection(Kind::Jobs); }
    static SidebarSelection job(const QUuid& id) { return withId(Kind::Job, id); }
    static SidebarSelection aboutMe() { return SidebarSelection(Kind::AboutMe); }
    static SidebarSelection feedback360() { return SidebarSelection(Kind::Feedback360); }
    static SidebarSelection feedback360Cycle(const QUuid& id) {
        return withId(Kind::Feedback360Cycle, id);
    }
    static SidebarSelection roleplay() { return SidebarSelection(Kind::Roleplay); }
    static SidebarSelection roleplayScenario(const QUuid& id) {
        return withId(Kind::RoleplayScenario, id);
    }
    static SidebarSelection roleplaySession(const QUuid& id) {
        return withId(Kind::RoleplaySession, id);
    }
    static SidebarSelection roleplayCall(const RoleplayContext& call);
    static SidebarSelection recording() { return SidebarSelection(Kind::Recording); }
    static SidebarSelection support() { return SidebarSelection(Kind::Support); }
    // A case without payload; `none` for the cases that need one.
    static std::optional<SidebarSelection> plain(Kind kind);

    Kind kind() const { return kind_; }
    // The UUID of `meeting`, `insight`, `job`, `feedback360Cycle`, `roleplayScenario` and
    // `roleplaySession`.
    std::optional<QUuid> uuid() const;
    // The text key of `person`.
    std::optional<QString> personId() const;
    std::optional<RoleplayContext> roleplayCallContext() const;

    QString idText() const;
    const QString& prompt() const { return text_; }
    QString templateIdText() const { return templateId_.value_or(QString()); }
    bool hasTemplateId() const { return templateId_.has_value(); }
    QString scenarioIdText() const;

    // Same case and every payload field equal; optionals: absent equals absent only; person ids
    // compare as exact text.
    bool operator==(const SidebarSelection&) const = default;

    // The case index, then each payload field in order; an optional adds a presence flag and,
    // when present, its value. Consistent with equality.
    size_t hash(size_t seed) const noexcept;

private:
    explicit SidebarSelection(Kind kind) : kind_(kind) {}
    static SidebarSelection withId(Kind kind, const QUuid& id);

    Kind kind_ = Kind::Home;
    QUuid uuid_;
    QString text_;  // person id, or the practice call's prompt
    std::optional<QString> templateId_;
    std::optional<QUuid> scenarioId_;
};

inline size_t qHash(const SidebarSelection& s, size_t seed = 0) noexcept {
    return s.hash(seed);
}

// The named constructors for QML, where value types cannot be built directly:
// `selection.value = Selection.meeting(meetingId)`.
class SidebarSelectionFactory : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Selection)
    QML_SINGLETON

public:
    using QObject::QObject;
    using Kind = SidebarKind::Kind;

    // A plain case; `home` for a case that needs a payload.
    Q_INVOKABLE tessarine::SidebarSelection of(tessarine::SidebarKind::Kind kind) const;
    // UUID texts with or without braces, any letter case; text that is no UUID gives the null
    // UUID, whose page shows its own not-found state.
    Q_INVOKABLE tessarine::SidebarSelection meeting(const QString& id) const;
    Q_INVOKABLE tessarine::SidebarSelection insight(const QString& id) const;
    Q_INVOKABLE tessarine::SidebarSelection person(const QString& id) const;
    Q_INVOKABLE tessarine::SidebarSelection job(const QString& id) const;
    Q_INVOKABLE tessarine::SidebarSelection feedback360Cycle(const QString& id) const;
    Q_INVOKABLE tessarine::SidebarSelection roleplayScenario(const QString& id) const;
    Q_INVOKABLE tessarine::SidebarSelection roleplaySession(const QString& id) const;
    // `templateId` and `scenarioId` empty or undefined: absent.
    Q_INVOKABLE tessarine::SidebarSelection roleplayCall(const QString& prompt,
                                                         const QVariant& templateId,
                                                         const QVariant& scenarioId) const;
    Q_INVOKABLE bool equal(const tessarine::SidebarSelection& a,
                           const tessarine::SidebarSelection& b) const {
        return a == b;
    }
};

// The two-way binding to the main window's selection that the sidebar and every page receive.
// They navigate by assigning a value; the change is observed by value, so assigning the value
// already held is no change. The selection may be emptied; the main window turns an empty
// selection into `home` as soon as it sees it.
class SelectionBinding : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tessarine::SidebarSelection value READ valueOrHome WRITE assign NOTIFY changed)
    Q_PROPERTY(bool hasValue READ hasValue NOTIFY changed)
    Q_PROPERTY(tessarine::SidebarKind::Kind kind READ kind NOTIFY changed)

public:
    explicit SelectionBinding(QObject* parent = nullptr);

    const std::optional<SidebarSelection>& value() const { return value_; }
    void set(const std::optional<SidebarSelection>& value);
    void assign(const SidebarSelection& value) { set(value); }
    Q_INVOKABLE void clear() { set(std::nullopt); }

    bool hasValue() const { return value_.has_value(); }
    SidebarSelection valueOrHome() const { return value_.value_or(SidebarSelection::home()); }
    // The current case; `home` while empty (check hasValue).
    SidebarKind::Kind kind() const { return valueOrHome().kind(); }
    // True when a value is held and equals `other` exactly (payload included).
    Q_INVOKABLE bool is(const tessarine::SidebarSelection& other) const { return value_ == other; }
    Q_INVOKABLE bool isKind(tessarine::SidebarKind::Kind kind) const {
        return value_ && value_->kind() == kind;
    }

Q_SIGNALS:
    void changed();

private:
    std::optional<SidebarSelection> value_;
};

}  // namespace tessarine

Q_DECLARE_METATYPE(tessarine::SidebarSelection)
