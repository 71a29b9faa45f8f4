/*
 * Turns the cycles held by Feedback360Store into models and properties for QML. The list model
 * keeps just the ids in order and reads the contents from the store on demand, while the model of
 * one cycle holds its own copy and passes its participants on to a model that can show part of
 * them. Store signals lead to reload methods, which compare first and stay silent when nothing
 * differs. The form helpers at the end clean and check input by the same rules for buttons,
 * messages and the values to send.
 */
#include "feedback360/Feedback360Models.h"

#include <QLocale>

#include "feedback360/Feedback360Store.h"
#include "foundation/DateText.h"
#include "foundation/Json.h"

namespace tessarine {
namespace {

QString titleOrUntitled(const QString& title) {
    return title.isEmpty() ? QStringLiteral("Untitled Cycle") : title;
}

// The long date style names no weekday: "December 29, 2026", "29 December 2026".
QString longDate(const QDateTime& date) {
    return DateText::longDate(date);
}

}  // namespace

// ---- list ---------------------------------------------------------------------------------

Feedback360ListModel::Feedback360ListModel(QObject* parent) : QAbstractListModel(parent) {}

// The old store is disconnected first, or its signals would go on reloading this model. A null
// store is allowed and empties the list. storeChanged comes last, so listeners already find the
// new rows.
void Feedback360ListModel::setStore(Feedback360Store* store) {
    if (store == store_)
        return;
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_) {
        connect(store_, &Feedback360Store::cyclesChanged, this, &Feedback360ListModel::reload);
        connect(store_, &Feedback360Store::cycleChanged, this, &Feedback360ListModel::cycleChanged);
    }
    reload();
    emit storeChanged();
}

// Compares ids and their order, not contents, because data() reads the contents from the store. A
// cycle added, removed or moved resets the whole list.
void Feedback360ListModel::reload() {
    QList<QUuid> ids;
    if (store_)
        for (const Feedback360Cycle& c : store_->cycles())
            ids.append(c.id);
    if (ids == ids_)
        return;  // a replacement in place already changed its row
    // ids_ must change between these two calls: rowCount() is taken from it, and views may not see
    // a new count before the reset is announced.
    beginResetModel();
    ids_ = std::move(ids);
    endResetModel();
    emit countChanged();
}

// Reports one row as changed. If the store already holds 4 cycles while the model shows 3,
// positions no longer match and data() could read another cycle for a row, so nothing is sent and
// the reload on cyclesChanged brings the rows up to date.
void Feedback360ListModel::cycleChanged(const QUuid& id) {
    // Before `cyclesChanged`: the ids are still those the model shows.
    if (!store_ || ids_.size() != store_->cycles().size())
        return;
    const qsizetype row = ids_.indexOf(id);
    if (row >= 0)
        emit dataChanged(index(int(row)), index(int(row)));
}

int Feedback360ListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(ids_.size());
}

// A row number is used directly as a position in the store's list, so ids_ and the store must be
// in the same order. The bound is the store's size and not that of ids_, since the store may have
// shrunk before reload() has run.
QVariant Feedback360ListModel::data(const QModelIndex& index, int role) const {
    if (!store_ || !index.isValid() || index.row() >= store_->cycles().size())
        return {};
    const Feedback360Cycle& c = store_->cycles().at(index.row());
    switch (role) {
        case CycleIdRole:
            return json::uuidString(c.id);
        case TitleRole:
            return titleOrUntitled(c.title);
        case CreatedTextRole:
            return DateText::mediumDateShortTime(c.createdAt);
        case ProgressTextRole:
            return c.progressText();
        case HasDueRole:
            return c.feedbackDueAt.has_value();
        case DueTextRole:
            // The text is given the local calendar day, while IsOverdueRole compares with the
            // exact moment. Both take the time from the store's clock, not the system's.
            return c.feedbackDueAt
                       ? feedback360::dueText(*c.feedbackDueAt, store_->now().toLocalTime().date())
                       : QString();
        case IsOverdueRole:
            return c.isOverdue(store_->now());
        case ProgressRole:
            return c.progress();
        case HasParticipantsRole:
            return !c.participants.isEmpty();
        case StatusRole:
            // The raw value is for comparing in QML, the label for showing.
            return feedback360::raw(c.status);
        case StatusLabelRole:
            return feedback360::label(c.status);
    }
    return {};
}

// Delegates bind to these names, so a rename here has to be made in the QML as well.
QHash<int, QByteArray> Feedback360ListModel::roleNames() const {
    return {{CycleIdRole, "cycleId"},
            {TitleRole, "title"},
            {CreatedTextRole, "createdText"},
            {ProgressTextRole, "progressText"},
            {HasDueRole, "hasDue"},
            {DueTextRole, "dueText"},
            {IsOverdueRole, "isOverdue"},
            {ProgressRole, "progress"},
            {HasParticipantsRole, "hasParticipants"},
            {StatusRole, "status"},
            {StatusLabelRole, "statusLabel"}};
}

// ---- participants -------------------------------------------------------------------------

void Feedback360ParticipantsModel::setParticipants(
    const QList<Feedback360Participant>& participants) {
    // The sizes are compared first because std::equal with three iterators would read past the end
    // of a shorter rows_. With ids a, b, c before and after, a new status for b changes row 1
    // alone; a, c or b, a, c resets the list.
    const bool sameRows = participants.size() == rows_.size() &&
                          std::equal(participants.begin(), participants.end(), rows_.begin(),
                                     [](const auto& a, const auto& b) { return a.id == b.id; });
    if (!sameRows) {
        beginResetModel();
        rows_ = participants;
        endResetModel();
        emit countChanged();
        return;
    }
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        if (rows_[i] == participants[i])
            continue;
        rows_[i] = participants[i];
        // Rows beyond those shown are updated without a signal, as views don't know them yet. They
        // are current when a higher limit brings them in.
        if (i < shown())
            emit dataChanged(index(int(i)), index(int(i)));
    }
}

// The parameter hides the method of the same name, hence this->. The row signals are left to
// changeLimit(), which gets the full number of rows and not the number shown.
void Feedback360ParticipantsModel::setLimit(int limit) {
    if (limit == this->limit())
        return;
    changeLimit(limit, rows_.size());
    emit countChanged();
}

int Feedback360ParticipantsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown();
}

QVariant Feedback360ParticipantsModel::data(const QModelIndex& index, int role) const {
    // Bounded by the rows shown, not by those held, so that data() agrees with rowCount().
    if (!index.isValid() || index.row() >= shown())
        return {};
    const Feedback360Participant& p = rows_.at(index.row());
    switch (role) {
        case ParticipantIdRole:
            return json::uuidString(p.id);
        case FullNameRole:
            return p.fullName;
        case NameLineRole:
            // Someone without a name is listed by email here, while FullNameRole stays empty and
            // the initials are still made from the name alone.
            return p.fullName.isEmpty() ? p.email : p.fullName;
        case InitialsRole:
            return feedback360::initials(p.fullName);
        case RoleLabelRole:
            return feedback360::label(p.role);
        case VisibilityLabelRole:
            return feedback360::label(p.visibilityBucket);
        case AnonymousRole:
            return feedback360::isAnonymous(p.visibilityBucket);
        case StatusRole:
            return feedback360::raw(p.status);
        case StatusLabelRole:
            return feedback360::label(p.status);
    }
    return {};
}

QHash<int, QByteArray> Feedback360ParticipantsModel::roleNames() const {
    return {{ParticipantIdRole, "participantId"}, {FullNameRole, "fullName"},
            {NameLineRole, "nameLine"},           {InitialsRole, "initials"},
            {RoleLabelRole, "roleLabel"},         {VisibilityLabelRole, "visibilityLabel"},
            {AnonymousRole, "anonymous"},         {StatusRole, "status"},
            {StatusLabelRole, "statusLabel"}};
}

// ---- one cycle ----------------------------------------------------------------------------

Feedback360CycleModel::Feedback360CycleModel(QObject* parent) : QObject(parent) {
    // Set before any participants arrive, so that the first list already comes in cut to this
    // length.
    participants_.setLimit(firstParticipants);
}

// Listens to cyclesChanged alone, unlike the list model, so the store has to emit it for a change
// inside a cycle too.
void Feedback360CycleModel::setStore(Feedback360Store* store) {
    if (store == store_)
        return;
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    store_ = store;
    if (store_)
        connect(store_, &Feedback360Store::cyclesChanged, this, &Feedback360CycleModel::reload);
    reload();
    emit storeChanged();
}

// The text is kept as given, so cycleId reads back unchanged even if it is no valid id; parsing
// then yields nothing and reload() empties the model. Another spelling of the same id emits
// cycleIdChanged but not changed, as the cycle found is equal.
void Feedback360CycleModel::setCycleId(const QString& id) {
    if (id == cycleIdText_)
        return;
    cycleIdText_ = id;
    cycleId_ = json::parseUuid(id);
    reload();
    emit cycleIdChanged();
}

// Copies the cycle so that the old and new contents can be compared and the getters don't depend
// on a pointer into the store. No store, no valid id and an id not found all end in an empty
// model.
void Feedback360CycleModel::reload() {
    const Feedback360Cycle* held = store_ && cycleId_ ? store_->findCycle(*cycleId_) : nullptr;
    std::optional<Feedback360Cycle> next = held ? std::optional(*held) : std::nullopt;
    if (next == cycle_)
        return;
    cycle_ = std::move(next);
    // The counts and participants are brought in line before changed is emitted, so a binding that
    // reads them then doesn't mix two states.
    counts_ =
        cycle_ ? feedback360::statusCounts(cycle_->participants) : feedback360::StatusCounts{};
    participants_.setParticipants(cycle_ ? cycle_->participants : QList<Feedback360Participant>{});
    emit changed();
}

// No cycle gives an empty string; a cycle with an empty title gives the untitled text.
QString Feedback360CycleModel::title() const {
    return cycle_ ? titleOrUntitled(cycle_->title) : QString();
}

QString Feedback360CycleModel::status() const {
    return cycle_ ? feedback360::raw(cycle_->status) : QString();
}

QString Feedback360CycleModel::statusLabel() const {
    return cycle_ ? feedback360::label(cycle_->status) : QString();
}

QString Feedback360CycleModel::createdText() const {
    return cycle_ ? QStringLiteral("Created ") + longDate(cycle_->createdAt) : QString();
}

QString Feedback360CycleModel::dueText() const {
    // hasDue() has to be false both without a cycle and without a date, since both are
    // dereferenced here.
    return hasDue() ? QStringLiteral("Due ") + longDate(*cycle_->feedbackDueAt) : QString();
}

bool Feedback360CycleModel::isOverdue() const {
    // The store is needed for its clock; without one nothing counts as overdue.
    return cycle_ && store_ && cycle_->isOverdue(store_->now());
}

bool Feedback360CycleModel::canStartCollecting() const {
    return cycle_ && cycle_->status == Feedback360CycleStatus::draft &&
           !cycle_->participants.isEmpty();
}

bool Feedback360CycleModel::canSendReminders() const {
    return cycle_ && cycle_->status == Feedback360CycleStatus::collecting;
}

bool Feedback360CycleModel::canMarkComplete() const {
    // canSendReminders() also ensures that there is a cycle, so it must stay first. An empty cycle
    // is ruled out separately, whatever progress it reports; a progress of 0.75 is not enough.
    return canSendReminders() && !cycle_->participants.isEmpty() && cycle_->progress() >= 1.0;
}

// Searches the whole cycle and not the participants model, so someone beyond the limit is found
// too. An unknown id and a participant without a name both give an empty string.
QString Feedback360CycleModel::participantName(const QString& participantId) const {
    const auto id = json::parseUuid(participantId);
    if (!cycle_ || !id)
        return {};
    for (const Feedback360Participant& p : cycle_->participants)
        if (p.id == *id)
            return p.fullName;
    return {};
}

}  // namespace tessarine

#include "foundation/MailAddress.h"
#include "foundation/Text.h"

namespace tessarine {

QString Feedback360Forms::trimmed(const QString& text) {
    return trimBlanks(text);
}

bool Feedback360Forms::canCreate(const QString& title) {
    return !trimBlanks(title).isEmpty();
}

// Checks the address in the form in which it will be sent, so capitals and blanks around it don't
// block the button. No value from mailAddressProblem means no problem.
bool Feedback360Forms::canSubmit(const QString& fullName, const QString& email) {
    return !trimBlanks(fullName).isEmpty() && !mailAddressProblem(emailToSend(email));
}

QString Feedback360Forms::emailProblem(const QString& email) {
    const QString sent = emailToSend(email);
    // An empty field gets no message, so a form just opened doesn't start with an error.
    return sent.isEmpty() ? QString() : mailAddressProblem(sent).value_or(QString());
}

// The one place that settles the form of an address. Sending anything else would bypass what
// canSubmit() and emailProblem() have checked.
QString Feedback360Forms::emailToSend(const QString& email) {
    return trimBlanks(email).toLower();
}

// The raw value in each entry is what defaultVisibility() takes back; the label is for display.
QVariantList Feedback360Forms::roles() {
    QVariantList out;
    for (Feedback360Role r : feedback360::allRoles())
        out.append(QVariantMap{{QStringLiteral("role"), feedback360::raw(r)},
                               {QStringLiteral("label"), feedback360::label(r)}});
    return out;
}

// A role that is not recognised is treated as a peer.
QString Feedback360Forms::defaultVisibility(const QString& role) {
    return feedback360::raw(feedback360::defaultVisibility(
        feedback360::roleFrom(role).value_or(Feedback360Role::peer)));
}

// An unknown value falls back to anonymous here and in isAnonymous(), so the label and the flag
// agree.
QString Feedback360Forms::visibilityLabel(const QString& visibility) {
    return feedback360::label(
        feedback360::visibilityFrom(visibility).value_or(Feedback360Visibility::anonymous));
}

bool Feedback360Forms::isAnonymous(const QString& visibility) {
    return feedback360::isAnonymous(
        feedback360::visibilityFrom(visibility).value_or(Feedback360Visibility::anonymous));
}

QDateTime Feedback360Forms::initialDueDate(const QDateTime& now) {
    // Two weeks on at the same time of day: 3 March 10:30 gives 17 March 10:30.
    return now.addDays(14);
}

// Changes the day and keeps the local time of day. The conversion comes first because the stored
// time may be in another zone: 23:30 UTC is 01:30 at two hours ahead, and that is the time to
// keep. Months count from 1, unlike in JavaScript's Date, and a day that doesn't exist, such as 30
// February, gives an invalid result.
QDateTime Feedback360Forms::withDay(const QDateTime& time, int year, int month, int day) {
    const QDateTime local = time.toLocalTime();
    return QDateTime(QDate(year, month, day), local.time(), local.timeZone());
}

QString Feedback360Forms::dueDateText(const QDateTime& due) {
    // As the cycle's page writes its due date.
    return longDate(due);
}

}  // namespace tessarine

#include "moc_Feedback360Models.cpp"
