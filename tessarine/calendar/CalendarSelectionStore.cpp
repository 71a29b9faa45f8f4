#include "calendar/CalendarSelectionStore.h"

#include <QDesktopServices>
#include <QJSEngine>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <chrono>
#include <coroutine>
#include <vector>

#include "foundation/Cancellation.h"
#include "foundation/Log.h"
#include "foundation/NotificationHub.h"
#include "platform/Analytics.h"

namespace tessarine {

namespace {

constexpr Logger calendarSelectionStoreLog{u"CalendarSelectionStore"};

const QString kLoading = QStringLiteral("Loading calendars…");

// Runs one backend step and hands back its failure instead of throwing it, so that the caller
// can first check that its store and sign-in are still there.
// (Wrapped: a task cannot carry an exception_ptr as its value.)
struct StepOutcome {
    std::exception_ptr failure;
};

template <typename T>
QCoro::Task<StepOutcome> failureOf(QCoro::Task<T> step) {
    try {
        co_await std::move(step);
    } catch (...) {
        co_return StepOutcome{std::current_exception()};
    }
    co_return StepOutcome{};
}

QSet<QString> primaryCalendars(const CalendarAccountSection& account) {
    QSet<QString> ids;
    for (const GoogleCalendarInfo& calendar : account.calendars) {
        if (calendar.primary)
            ids.insert(calendar.id);
    }
    return ids;
}

}  // namespace

// The end of one save, which the next save of the same account waits for.
class CalendarSelectionStore::Completion {
public:
    void finish() {
        if (done_)
            return;
        done_ = true;
        for (std::coroutine_handle<> handle : std::exchange(waiters_, {}))
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }

    auto wait() {
        struct Awaiter {
            Completion* completion;
            bool await_ready() const noexcept { return completion->done_; }
            void await_suspend(std::coroutine_handle<> handle) {
                completion->waiters_.push_back(handle);
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    bool done_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

// Counts one running background task for as long as it lives.
class CalendarSelectionStore::Busy {
public:
    explicit Busy(CalendarSelectionStore* store) : store_(store) { ++store->running_; }
    ~Busy() {
        if (store_ && --store_->running_ == 0)
            emit store_->backgroundWorkFinished();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    QPointer<CalendarSelectionStore> store_;
};

CalendarSelectionStore::Options CalendarSelectionStore::defaultOptions() {
    Options options;
    options.openBrowser = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return options;
}

CalendarSelectionStore::CalendarSelectionStore(CalendarService& service, Options options,
                                               QObject* parent)
    : QObject(parent), service_(service), options_(std::move(options)) {}

CalendarSelectionStore::~CalendarSelectionStore() = default;

CalendarSelectionStore& CalendarSelectionStore::shared() {
    static CalendarSelectionStore* instance = new CalendarSelectionStore(CalendarService::shared());
    return *instance;
}

CalendarSelectionStore* CalendarSelectionStore::create(QQmlEngine*, QJSEngine*) {
    CalendarSelectionStore* store = &shared();
    QJSEngine::setObjectOwnership(store, QJSEngine::CppOwnership);
    return store;
}

void CalendarSelectionStore::setAccounts(QList<CalendarAccountSection> accounts) {
    if (accounts_ == accounts)
        return;
    accounts_ = std::move(accounts);
    emit accountsChanged();
}

void CalendarSelectionStore::setStatus(const std::optional<QString>& status) {
    if (status_ == status)
        return;
    status_ = status;
    emit statusChanged();
}

void CalendarSelectionStore::setConnectError(const std::optional<QString>& error) {
    if (connectError_ == error)
        return;
    connectError_ = error;
    emit connectErrorChanged();
}

bool CalendarSelectionStore::isSelected(const GoogleCalendarInfo& calendar,
                                        const CalendarAccountSection& account) const {
    const auto it = selectedByAccount_.constFind(account.id);
    if (it != selectedByAccount_.constEnd() && !it->isEmpty())
        return it->contains(calendar.id);
    return calendar.primary;
}

QCoro::Task<> CalendarSelectionStore::whenIdle() {
    QPointer<CalendarSelectionStore> self(this);
    while (self && self->running_ > 0) {
        // Resumed by the signal through a one-shot connection made just for this wait.
        struct Awaiter {
            CalendarSelectionStore* store;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) {
                auto connection = std::make_shared<QMetaObject::Connection>();
                *connection =
                    QObject::connect(store, &CalendarSelectionStore::backgroundWorkFinished, store,
                                     [connection, handle] {
                                         QObject::disconnect(*connection);
                                         QTimer::singleShot(0, [handle] { handle.resume(); });
                                     });
            }
            void await_resume() const noexcept {}
        };
        co_await Awaiter{this};
    }
}

// Reload -----------------------------------------------------------------------------------

void CalendarSelectionStore::reload() {
    runReload();
}

QCoro::Task<> CalendarSelectionStore::runReload() {
    QPointer<CalendarSelectionStore> self(this);
    Busy busy(this);
    const qint64 generation = ++reloadGeneration_;
    const qint64 version = selectionVersion_;
    setStatus(kLoading);
    setAccounts({});
    const auto user = service_.signedInUser();

    QList<CalendarAccountSection> reply;
    std::exception_ptr failure;
    try {
        reply = co_await service_.listAccounts();
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the newest reload may write, and only for the sign-in it was asked for; a reply for
    // an earlier sign-in is dropped and leaves the list empty, not loading.
    if (!self || self->reloadGeneration_ != generation)
        co_return;
    if (service_.signedInUser() != user) {
        setStatus(std::nullopt);
        co_return;
    }
    if (failure) {
        setStatus(describe(failure));
        co_return;
    }

    setAccounts(reply);
    QSet<QString> ids;
    for (const CalendarAccountSection& account : reply)
        ids.insert(account.id);
    for (auto* map : {&selectedByAccount_, &lastSavedSelection_}) {
        for (auto it = map->begin(); it != map->end();) {
            it = ids.contains(it.key()) ? std::next(it) : map->erase(it);
        }
    }

    const qint64 versionNow = selectionVersion_;
    for (const CalendarAccountSection& account : reply) {
        const bool adopt = !selectedByAccount_.contains(account.id) ||
                           (!saveTasks_.contains(account.id) && versionNow == version);
        if (!adopt)
            continue;
        const QSet<QString> server(account.selected.cbegin(), account.selected.cend());
        lastSavedSelection_.insert(account.id, server);
        QSet<QString> local = server;
        if (account.reachable) {
            QSet<QString> existing;
            for (const GoogleCalendarInfo& calendar : account.calendars)
                existing.insert(calendar.id);
            local.intersect(existing);
        }
        selectedByAccount_.insert(account.id, local);
        if (local != server) {
            // Calendars that no longer exist are dropped from the server's choice too.
            ++selectionVersion_;
            scheduleSave(account.id);
        }
    }
    emit selectionChanged();
    setStatus(std::nullopt);
}

// Ticks and saves ----------------------------------------------------------------------------

void CalendarSelectionStore::toggle(const GoogleCalendarInfo& calendar,
                                    const CalendarAccountSection& account) {
    QSet<QString> choice = selectedByAccount_.value(account.id);
    if (choice.isEmpty())
        choice = primaryCalendars(account);
    if (choice.contains(calendar.id)) {
        choice.remove(calendar.id);
    } else if (choice.size() >= maxPerAccount) {
        setStatus(QStringLiteral("Up to ") + QString::number(maxPerAccount) +
                  QStringLiteral(" calendars per account."));
        return;
    } else {
        choice.insert(calendar.id);
    }
    selectedByAccount_.insert(account.id, choice);
    ++selectionVersion_;
    emit selectionChanged();
    scheduleSave(account.id);
}

void CalendarSelectionStore::scheduleSave(const QString& accountId) {
    std::shared_ptr<Completion> previous = saveTasks_.value(accountId);
    auto mine = std::make_shared<Completion>();
    // Entered before the save starts, so that a save that ends without waiting still finds
    // itself there and removes itself.
    saveTasks_.insert(accountId, mine);
    runSave(accountId, std::move(previous), std::move(mine));
}

QCoro::Task<> CalendarSelectionStore::runSave(QString accountId,
                                              std::shared_ptr<Completion> previous,
                                              std::shared_ptr<Completion> mine) {
    QPointer<CalendarSelectionStore> self(this);
    Busy busy(this);
    // Ends this save on every path: the next save of the account may go, and the entry goes
    // unless a newer save has replaced it.
    struct Finish {
        QPointer<CalendarSelectionStore> store;
        QString accountId;
        std::shared_ptr<Completion> mine;
        ~Finish() {
            mine->finish();
            if (store && store->saveTasks_.value(accountId) == mine)
                store->saveTasks_.remove(accountId);
        }
    } finish{self, accountId, mine};

    if (previous)
        co_await previous->wait();
    if (!self)
        co_return;
    co_await cancellableSleep(std::chrono::milliseconds(options_.saveDelayMs));
    if (!self)
        co_return;

    const QSet<QString> choice = selectedByAccount_.value(accountId);
    const auto saved = lastSavedSelection_.constFind(accountId);
    if (saved != lastSavedSelection_.constEnd() && *saved == choice)
        co_return;

    const auto user = service_.signedInUser();
    const std::exception_ptr failure =
        (co_await failureOf(service_.selectCalendars(accountId, choice.values()))).failure;
    if (!self || self->service_.signedInUser() != user)
        co_return;
    if (failure) {
        setStatus(describe(failure));
        co_return;
    }
    lastSavedSelection_.insert(accountId, choice);
    ++selectionVersion_;
    Analytics::capture(QStringLiteral("calendar_selection_changed"),
                       QVariantMap{{QStringLiteral("count"), int(choice.size())}});
    NotificationHub::instance().post(Notifications::calendarEventsInvalidated);
}

// Dedicated connection -----------------------------------------------------------------------

void CalendarSelectionStore::startDedicatedConnect() {
    runStartConnect();
}

QCoro::Task<> CalendarSelectionStore::runStartConnect() {
    QPointer<CalendarSelectionStore> self(this);
    Busy busy(this);
    setConnectError(std::nullopt);
    Analytics::capture(QStringLiteral("calendar_dedicated_connect_started"));
    const auto user = service_.signedInUser();
    std::optional<CalendarConnectStart> start;
    std::exception_ptr failure;
    try {
        start = co_await service_.startConnect();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->service_.signedInUser() != user)
        co_return;
    if (failure) {
        setConnectError(describe(failure));
        co_return;
    }
    pendingConnections_.append({user, start->nonce});
    if (options_.openBrowser)
        options_.openBrowser(start->url);
}

std::optional<qsizetype> CalendarSelectionStore::pendingConnectionFor(const QString& nonce) const {
    const auto user = service_.signedInUser();
    for (qsizetype i = pendingConnections_.size() - 1; i >= 0; --i) {
        const PendingConnection& pending = pendingConnections_[i];
        if (pending.user != user)
            continue;
        if (!pending.nonce || *pending.nonce == nonce)
            return i;
    }
    return std::nullopt;
}

QCoro::Task<> CalendarSelectionStore::completeDedicatedConnect(std::optional<QString> nonce) {
    QPointer<CalendarSelectionStore> self(this);
    Busy busy(this);
    if (nonce && !nonce->isEmpty()) {
        if (const auto index = pendingConnectionFor(*nonce)) {
            // One claim per started connection, whatever its outcome.
            pendingConnections_.removeAt(*index);
            const auto user = service_.signedInUser();
            const std::exception_ptr failure =
                (co_await failureOf(service_.claimConnection(*nonce))).failure;
            if (!self)
                co_return;
            if (self->service_.signedInUser() == user) {
                if (failure) {
                    setConnectError(describe(failure));
                    Analytics::capture(QStringLiteral("calendar_dedicated_connect_failed"));
                } else {
                    setConnectError(std::nullopt);
                    Analytics::capture(QStringLiteral("calendar_dedicated_connect_completed"));
                }
            }
        } else {
            // A link nobody here asked for could tie someone else's calendar to this account.
            calendarSelectionStoreLog(QStringLiteral(
                "Ignored a calendar link that no connection started here waits for"));
        }
    }
    service_.invalidateCache();
    NotificationHub::instance().post(Notifications::calendarConnectionChanged);
    NotificationHub::instance().post(Notifications::calendarEventsInvalidated);
}

bool CalendarSelectionStore::handleLink(const QUrl& link) {
    // Only the host names the route: the browser may hand the link back under any scheme.
    if (link.host().toLower() != QStringLiteral("calendar-connected"))
        return false;
    std::optional<QString> nonce;
    for (const auto& [key, value] : QUrlQuery(link).queryItems(QUrl::FullyDecoded)) {
        if (key == u"nonce") {
            nonce = value;
            break;
        }
    }
    completeDedicatedConnect(nonce);
    return true;
}

// Disconnect ---------------------------------------------------------------------------------

void CalendarSelectionStore::disconnect(const QString& accountId) {
    runDisconnect(accountId);
}

QCoro::Task<> CalendarSelectionStore::runDisconnect(QString accountId) {
    QPointer<CalendarSelectionStore> self(this);
    Busy busy(this);
    const auto user = service_.signedInUser();
    const std::exception_ptr failure =
        (co_await failureOf(service_.disconnectAccount(accountId))).failure;
    if (!self || self->service_.signedInUser() != user)
        co_return;
    if (failure) {
        setStatus(describe(failure));
        co_return;
    }
    Analytics::capture(QStringLiteral("calendar_account_disconnected"));
    selectedByAccount_.remove(accountId);
    lastSavedSelection_.remove(accountId);
    emit selectionChanged();
    NotificationHub::instance().post(Notifications::calendarEventsInvalidated);
    reload();
}

}  // namespace tessarine

#include "moc_CalendarSelectionStore.cpp"
