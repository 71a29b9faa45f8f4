/*
 * Keeps the signed-in user's feedback cycles in memory and in step with the backend. An operation
 * sends its request through run or runText, which turn a failure into a message and a crash
 * report, and drop an answer that a reset or the store's end has overtaken. Only with a value in
 * hand does the operation patch the list and emit its signals. The view wrappers at the end parse
 * texts into ids and enumerations, call the same operations and reduce the result to a bool or an
 * id text.
 */
#include "feedback360/Feedback360Store.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include "backend/BackendClient.h"
#include "foundation/Assign.h"
#include "foundation/Json.h"
#include "foundation/MailAddress.h"
#include "foundation/OnWorker.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"

namespace tessarine {

// The service's log is read from options_, since the parameter has been moved from by then. This
// relies on options_ being declared before service_ in the class.
Feedback360Store::Feedback360Store(BackendClient& client, Options options, QObject* parent)
    : QObject(parent),
      client_(client),
      options_(std::move(options)),
      service_(client, options_.serviceLog) {}

Feedback360Store::~Feedback360Store() = default;

QDateTime Feedback360Store::now() const {
    return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
}

// The pointer leads into cycles_, so it holds only until the list next changes; don't keep it
// across a wait.
const Feedback360Cycle* Feedback360Store::findCycle(const QUuid& id) const {
    for (const Feedback360Cycle& c : cycles_)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Call it only after checking that the store is alive and the generation is current, as run and
// runText do; otherwise one user's failure could show up in the next user's session.
void Feedback360Store::report(const std::exception_ptr& error) {
    CrashReporter::captureError(error, QStringLiteral("feedback360_store"));
    setMessage(describe(error));
}

void Feedback360Store::setMessage(std::optional<QString> message) {
    assignAndNotify(this, errorMessage_, std::move(message),
                    &Feedback360Store::errorMessageChanged);
}

void Feedback360Store::setLoading(bool value) {
    assignAndNotify(this, isLoading_, value, &Feedback360Store::isLoadingChanged);
}

bool Feedback360Store::replaceCycle(const Feedback360Cycle& cycle) {
    for (Feedback360Cycle& held : cycles_) {
        if (held.id != cycle.id)
            continue;
        // An identical copy counts as found but emits nothing, so reading an unchanged cycle again
        // causes no redraw.
        if (held == cycle)
            return true;
        held = cycle;
        // The loop is left right after the signals, because a connected slot may change cycles_
        // and leave the iteration invalid.
        emit cycleChanged(cycle.id);
        emit cyclesChanged();
        return true;
    }
    return false;
}

void Feedback360Store::reset() {
    // Raised before any signal goes out: an operation that a slot starts in answer to
    // cyclesChanged then belongs to the new generation and keeps its answer. With generation 4
    // running, a reset makes it 5, and each request begun under 4 ends with no value.
    ++generation_;
    if (!cycles_.isEmpty()) {
        cycles_.clear();
        emit cyclesChanged();
    }
    setMessage(std::nullopt);
}

template <typename T>
QCoro::Task<std::optional<T>> Feedback360Store::run(TableQuery query,
                                                    std::function<T(const QJsonValue&)> read) {
    QPointer<Feedback360Store> self(this);
    // Remembered before the request waits, to be compared with generation_ once the answer is
    // there.
    const quint64 generation = generation_;
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        value = read(co_await query.execute());
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before the report, so a failure that arrives after a reset is dropped without a
    // message or crash report. The order of the test matters too: self must be known to live
    // before generation_ is read.
    if (!self || generation != generation_)
        co_return std::nullopt;
    if (failure)
        report(failure);
    // After a failure the value is still empty, so callers see one "no value" for failed, reset
    // and destroyed alike. A value, in turn, means the store was alive just now, which lets them
    // touch members without a check of their own.
    co_return value;
}

template <typename T>
QCoro::Task<std::optional<T>> Feedback360Store::runText(
    TableQuery query, std::function<QCoro::Task<T>(QByteArray)> read) {
    QPointer<Feedback360Store> self(this);
    const quint64 generation = generation_;
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        // Reading the text may wait as well, on a worker for instance, so the check below covers
        // both the request and the decoding.
        value = co_await read(co_await query.executeText());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != generation_)
        co_return std::nullopt;
    if (failure)
        report(failure);
    co_return value;
}

namespace {

// A list answer read into records straight from its text (the long ones on the worker pool);
// text that reader leaves is parsed as any other answer, with its failures.
QCoro::Task<QList<Feedback360Cycle>> readCycleList(QByteArray text) {
    // The lambda holds its own share of the bytes, so they stay valid on the worker and text can
    // still be moved into the fallback below.
    const auto decode = [text](const CancellationToken&) {
        return feedback360::cyclesFromJsonText(text);
    };
    // 262144 bytes: an answer one byte shorter is decoded right here, one of exactly this size
    // goes to the worker pool and keeps the main thread free.
    constexpr qsizetype decodeOnWorkerFrom = 256 * 1024;
    std::optional<QList<Feedback360Cycle>> cycles =
        text.size() < decodeOnWorkerFrom ? decode({}) : co_await onWorker({}, decode);
    if (cycles)
        co_return std::move(*cycles);
    co_return feedback360::cyclesFromJson(co_await TableQuery::readAnswer(std::move(text), false));
}

Feedback360Cycle readCycle(const QJsonValue& answer) {
    return Feedback360Cycle::fromJson(answer.toObject());
}

// For deletions, whose answer carries nothing to keep. The true only fills the optional, so that
// having a value means the request succeeded.
bool readNothing(const QJsonValue&) {
    return true;
}

}  // namespace

QCoro::Task<> Feedback360Store::fetchCycles() {
    QPointer<Feedback360Store> self(this);
    setLoading(true);
    setMessage(std::nullopt);
    auto loaded = co_await runText<QList<Feedback360Cycle>>(
        client_.from(cyclesTable)
            .select(cycleColumns)
            .order(QStringLiteral("created_at"), false, false)
            .limit(fetchLimit),
        readCycleList);
    // Needed although runText checks too: an empty result may mean that the store is gone, and
    // setLoading below would then touch a dead object.
    if (!self)
        co_return;
    // Without a value the held list stays as it is. With one it is replaced whole, and before the
    // loading flag drops, so views never see loading finished with the old list still in place.
    if (loaded) {
        cycles_ = std::move(*loaded);
        emit cyclesChanged();
    }
    // Reached after a success, a failure and a reset alike; reset itself leaves the flag alone and
    // relies on this line to lower it.
    setLoading(false);
}

QCoro::Task<std::optional<Feedback360Cycle>> Feedback360Store::fetchCycle(QUuid id) {
    auto cycle = co_await run<Feedback360Cycle>(
        client_.from(cyclesTable).select(cycleColumns).eq(QStringLiteral("id"), id).single(),
        readCycle);
    // Does nothing when the cycle isn't in the list; the caller still gets the record.
    if (cycle)
        replaceCycle(*cycle);
    co_return cycle;
}

QCoro::Task<std::optional<Feedback360Cycle>> Feedback360Store::createCycle(
    QString title, QString description, std::optional<QDateTime> dueDate) {
    QPointer<Feedback360Store> self(this);
    // The wait for the session lies outside run, which notes the generation only when it starts.
    // Without this own copy, a reset during that wait would go unnoticed and the cycle would be
    // created after the sign-out.
    const quint64 generation = generation_;
    setMessage(std::nullopt);
    std::optional<QUuid> userId;
    try {
        // A failure here isn't reported to the crash reporter; userId just stays empty and becomes
        // the "Not authenticated" message below.
        userId = (co_await client_.auth().session()).user.id;
    } catch (const std::exception&) {
    }
    if (!self || generation != generation_)
        co_return std::nullopt;
    if (!userId) {
        setMessage(QStringLiteral("Not authenticated"));
        co_return std::nullopt;
    }
    QJsonObject payload{{QStringLiteral("user_id"), json::uuidString(*userId)},
                        {QStringLiteral("title"), title},
                        {QStringLiteral("description"), description},
                        {QStringLiteral("status"), QStringLiteral("draft")}};
    // Without a due date the key is left out of the row altogether, rather than sent as null.
    if (dueDate)
        payload.insert(QStringLiteral("feedback_due_at"), json::formatIso8601(*dueDate));
    auto cycle = co_await run<Feedback360Cycle>(
        client_.from(cyclesTable).insert(payload).select(cycleColumns).single(), readCycle);
    if (!cycle)
        co_return std::nullopt;
    // The list runs from newest to oldest, so a new cycle goes in front. fetchLimit isn't applied
    // here: 20 held cycles become 21 until the next fetch.
    cycles_.prepend(*cycle);
    emit cyclesChanged();
    Analytics::capture(Analytics::Event::feedback360CycleCreated);
    co_return cycle;
}

QCoro::Task<> Feedback360Store::updateCycleStatus(QUuid id, Feedback360CycleStatus status) {
    setMessage(std::nullopt);
    // One moment for whichever date the change sets; no change clears a stored date.
    const QString moment = json::formatIso8601(now());
    QJsonObject payload{{QStringLiteral("status"), feedback360::raw(status)}};
    // Moving to collecting sends the status and date_started, moving to completed the status and
    // date_completed, and any other change the status alone. Choosing collecting a second time
    // overwrites the earlier start with the new moment.
    if (status == Feedback360CycleStatus::collecting)
        payload.insert(QStringLiteral("date_started"), moment);
    if (status == Feedback360CycleStatus::completed)
        payload.insert(QStringLiteral("date_completed"), moment);
    auto cycle = co_await run<Feedback360Cycle>(client_.from(cyclesTable)
                                                    .update(payload)
                                                    .eq(QStringLiteral("id"), id)
                                                    .select(cycleColumns)
                                                    .single(),
                                                readCycle);
    if (cycle)
        replaceCycle(*cycle);
}

QCoro::Task<> Feedback360Store::deleteCycle(QUuid id) {
    setMessage(std::nullopt);
    // The condition tests whether the optional holds a value, not the bool inside it.
    if (!co_await run<bool>(client_.from(cyclesTable).remove().eq(QStringLiteral("id"), id),
                            readNothing))
        co_return;
    // The row is already deleted at this point. An id that isn't in the held list just emits no
    // signal, and the event below is captured all the same.
    if (cycles_.removeIf([&](const Feedback360Cycle& c) { return c.id == id; }) > 0)
        emit cyclesChanged();
    Analytics::capture(Analytics::Event::feedback360CycleDeleted);
}

QCoro::Task<std::optional<Feedback360Participant>> Feedback360Store::addParticipant(
    QUuid cycleId, QString fullName, QString email, Feedback360Role role,
    Feedback360Visibility visibility) {
    setMessage(std::nullopt);
    // The invitation is mailed to this address: anything but one address is never stored.
    if (const std::optional<QString> problem = mailAddressProblem(email)) {
        setMessage(*problem);
        co_return std::nullopt;
    }
    // Status and reminder count aren't sent; the record is built from the row read back, so it
    // shows what the backend stored.
    const QJsonObject payload{{QStringLiteral("feedback_360_id"), json::uuidString(cycleId)},
                              {QStringLiteral("full_name"), fullName},
                              {QStringLiteral("email"), email},
                              {QStringLiteral("role"), feedback360::raw(role)},
                              {QStringLiteral("visibility_bucket"), feedback360::raw(visibility)}};
    auto participant = co_await run<Feedback360Participant>(
        client_.from(participantsTable).insert(payload).select(QStringLiteral("*")).single(),
        [](const QJsonValue& answer) {
            return Feedback360Participant::fromJson(answer.toObject());
        });
    if (!participant)
        co_return std::nullopt;
    // The cycle is looked up only now, after the wait, because the list may have changed
    // meanwhile. If it is no longer held, the participant still exists in the backend, is invited
    // and is returned.
    for (Feedback360Cycle& cycle : cycles_) {
        if (cycle.id != cycleId)
            continue;
        cycle.participants.append(*participant);
        emit cycleChanged(cycleId);
        emit cyclesChanged();
        break;
    }
    Analytics::capture(Analytics::Event::feedback360ParticipantAdded);
    // In the background: the invitation's outcome is the service's to log.
    service_.sendInvite(participant->id);
    co_return participant;
}

QCoro::Task<> Feedback360Store::removeParticipant(QUuid participantId, QUuid cycleId) {
    setMessage(std::nullopt);
    if (!co_await run<bool>(
            client_.from(participantsTable).remove().eq(QStringLiteral("id"), participantId),
            readNothing))
        co_return;
    for (Feedback360Cycle& cycle : cycles_) {
        if (cycle.id != cycleId)
            continue;
        // Signals go out only if the participant was in the held copy, for instance not when a
        // fetch during the wait had already brought the cycle without it.
        if (cycle.participants.removeIf(
                [&](const Feedback360Participant& p) { return p.id == participantId; }) > 0) {
            emit cycleChanged(cycleId);
            emit cyclesChanged();
        }
        break;
    }
}

// ---- for views ---------------------------------------------------------------------------

std::optional<QUuid> Feedback360Store::idFrom(const QString& text) {
    return json::parseUuid(text);
}

void Feedback360Store::startFetchCycles() {
    // Not awaited; the outcome reaches views through the properties and their change signals.
    fetchCycles();
}

namespace {

// A view handed an id that is no UUID: told like any other failed call.
QString badIdMessage() {
    return QStringLiteral("This item could not be found.");
}

}  // namespace

QCoro::QmlTask Feedback360Store::fetchCycleFromView(const QString& id) {
    // The pattern of all the view wrappers: the lambda captures nothing, since it is destroyed
    // when this statement ends, while the coroutine may still be waiting. Its arguments are copied
    // into the coroutine's frame and live on there, with the store held through a QPointer.
    return [](QPointer<Feedback360Store> self, QString id) -> QCoro::Task<bool> {
        const auto uuid = idFrom(id);
        if (!self || !uuid)
            co_return false;
        co_return (co_await self->fetchCycle(*uuid)).has_value();
    }(this, id);
}

QCoro::QmlTask Feedback360Store::createCycleFromView(const QString& title,
                                                     const QString& description,
                                                     const QDateTime& due) {
    return [](QPointer<Feedback360Store> self, QString title, QString description,
              QDateTime due) -> QCoro::Task<QString> {
        if (!self)
            co_return QString();
        // An invalid date stands for "no due date" on the view's side and becomes an empty
        // optional here.
        const auto cycle = co_await self->createCycle(
            title, description, due.isValid() ? std::optional<QDateTime>(due) : std::nullopt);
        co_return cycle ? json::uuidString(cycle->id) : QString();
    }(this, title, description, due);
}

QCoro::QmlTask Feedback360Store::updateCycleStatusFromView(const QString& id,
                                                           const QString& status) {
    return [](QPointer<Feedback360Store> self, QString id, QString status) -> QCoro::Task<bool> {
        const auto uuid = idFrom(id);
        // The match is exact and case-sensitive, so a display label or a differently cased text
        // gives no value and ends in the message below, with no request made.
        const auto value = feedback360::cycleStatusFrom(status);
        if (!self)
            co_return false;
        if (!uuid || !value) {
            self->setMessage(badIdMessage());
            co_return false;
        }
        co_await self->updateCycleStatus(*uuid, *value);
        // The operation returns nothing, so its outcome is read from the message, which it cleared
        // at its start and which a failure sets. The store may have gone during the wait, hence
        // self is tested first.
        co_return self && !self->errorMessage_;
    }(this, id, status);
}

QCoro::QmlTask Feedback360Store::deleteCycleFromView(const QString& id) {
    return [](QPointer<Feedback360Store> self, QString id) -> QCoro::Task<bool> {
        const auto uuid = idFrom(id);
        if (!self)
            co_return false;
        if (!uuid) {
            self->setMessage(badIdMessage());
            co_return false;
        }
        co_await self->deleteCycle(*uuid);
        co_return self && !self->errorMessage_;
    }(this, id);
}

QCoro::QmlTask Feedback360Store::addParticipantFromView(const QString& cycleId,
                                                        const QString& fullName,
                                                        const QString& email, const QString& role,
                                                        const QString& visibility) {
    return [](QPointer<Feedback360Store> self, QString cycleId, QString fullName, QString email,
              QString role, QString visibility) -> QCoro::Task<QString> {
        const auto uuid = idFrom(cycleId);
        const auto r = feedback360::roleFrom(role);
        const auto v = feedback360::visibilityFrom(visibility);
        if (!self)
            co_return QString();
        // One unreadable text out of the three is enough to stop before any request. The mail
        // address isn't judged here; addParticipant checks it and sets its own message.
        if (!uuid || !r || !v) {
            self->setMessage(badIdMessage());
            co_return QString();
        }
        const auto participant = co_await self->addParticipant(*uuid, fullName, email, *r, *v);
        // The empty text covers a refused address as well as a failed request; errorMessage tells
        // the view which it was.
        co_return participant ? json::uuidString(participant->id) : QString();
    }(this, cycleId, fullName, email, role, visibility);
}

QCoro::QmlTask Feedback360Store::removeParticipantFromView(const QString& participantId,
                                                           const QString& cycleId) {
    return [](QPointer<Feedback360Store> self, QString participantId,
              QString cycleId) -> QCoro::Task<bool> {
        const auto participant = idFrom(participantId);
        const auto cycle = idFrom(cycleId);
        if (!self)
            co_return false;
        // Both ids must read, though the request needs only the participant's: the cycle's id
        // finds the held copy to patch.
        if (!participant || !cycle) {
            self->setMessage(badIdMessage());
            co_return false;
        }
        co_await self->removeParticipant(*participant, *cycle);
        co_return self && !self->errorMessage_;
    }(this, participantId, cycleId);
}

QCoro::QmlTask Feedback360Store::sendRemindersFromView(const QString& cycleId) {
    return [](QPointer<Feedback360Store> self, QString cycleId) -> QCoro::Task<bool> {
        const auto uuid = idFrom(cycleId);
        if (!self || !uuid)
            co_return false;
        try {
            // Goes to the service directly, past run, so a failure sets no errorMessage and the
            // view learns of it only through the false.
            co_await self->service_.sendReminders(*uuid);
        } catch (const Feedback360Error&) {
            co_return false;
        }
        co_return true;
    }(this, cycleId);
}

}  // namespace tessarine

#include "moc_Feedback360Store.cpp"
