/*
 * Lets the settings sections work on stores and services that live elsewhere. Reads and commands
 * go straight through, and the calendar store's change signals are re-emitted as the view's own,
 * so a listener needs to know the view alone. The slow calls return tasks whose bodies hold
 * guarded pointers instead of the view, so closing the settings while one is suspended leaves it
 * nothing dangling to use. The calendar store is the exception to the guarding: it is held by
 * reference and has to outlive its view.
 */
#include "app/ServicesForSettings.h"

#include "account/AuthStore.h"
#include "account/ProfileStore.h"
#include "calendar/CalendarSelectionStore.h"
#include "calendar/CalendarService.h"
#include "meetings/MeetingStore.h"

namespace tessarine {

// The work below outlives neither its store nor, through the pointers it is handed, this view.

AccountForSettings::AccountForSettings(AuthStore& auth, ProfileStore& profile, QObject* parent)
    : SettingsAccount(parent), auth_(&auth), profile_(&profile) {}

// The row is ensured before the profile is loaded, and the store is checked again in between
// because it can be destroyed while the first step is suspended. The lambda takes the pointer as a
// parameter, which is copied into the coroutine's frame; a capture would die with the temporary
// lambda when this method returns.
QCoro::Task<> AccountForSettings::refreshProfile() {
    return [](QPointer<ProfileStore> store) -> QCoro::Task<> {
        if (!store)
            co_return;
        co_await store->ensureProfileRow();
        if (store)
            co_await store->loadProfile();
    }(profile_);
}

// The result is the store's error message as it stands after the attempt, so a failure comes back
// as text and not as a separate status. A store that is gone, before or during the sign-out, gives
// an empty string.
QCoro::Task<QString> AccountForSettings::signOut() {
    return [](QPointer<AuthStore> auth) -> QCoro::Task<QString> {
        if (!auth)
            co_return QString();
        co_await auth->signOut();
        co_return auth ? auth->errorMessage() : QString();
    }(auth_);
}

CalendarsForSettings::CalendarsForSettings(QObject* parent)
    : CalendarsForSettings(CalendarSelectionStore::shared(), CalendarService::shared(), parent) {}

CalendarsForSettings::CalendarsForSettings(CalendarSelectionStore& store, CalendarService& service,
                                           QObject* parent)
    : SettingsCalendars(parent), store_(store), service_(&service) {
    connect(&store_, &CalendarSelectionStore::accountsChanged, this,
            &SettingsCalendars::accountsChanged);
    connect(&store_, &CalendarSelectionStore::selectionChanged, this,
            &SettingsCalendars::selectionChanged);
    connect(&store_, &CalendarSelectionStore::statusChanged, this,
            &SettingsCalendars::statusChanged);
    connect(&store_, &CalendarSelectionStore::connectErrorChanged, this,
            &SettingsCalendars::connectErrorChanged);
}

const QList<CalendarAccountSection>& CalendarsForSettings::accounts() const {
    return store_.accounts();
}
bool CalendarsForSettings::isSelected(const GoogleCalendarInfo& calendar,
                                      const CalendarAccountSection& account) const {
    return store_.isSelected(calendar, account);
}
QString CalendarsForSettings::statusText() const {
    return store_.statusText();
}
QString CalendarsForSettings::connectErrorText() const {
    return store_.connectErrorText();
}
void CalendarsForSettings::reload() {
    store_.reload();
}
void CalendarsForSettings::toggle(const GoogleCalendarInfo& calendar,
                                  const CalendarAccountSection& account) {
    store_.toggle(calendar, account);
}
void CalendarsForSettings::startDedicatedConnect() {
    store_.startDedicatedConnect();
}
void CalendarsForSettings::disconnectAccount(const QString& accountId) {
    store_.disconnect(accountId);
}

// Tests access by really fetching events and throwing the result away. Just one outcome gives
// false: a CalendarError of kind NoCalendarAccess. A CalendarError of another kind gives true from
// the first handler, a different exception falls through to the last line, and a destroyed service
// also counts as having access.
QCoro::Task<bool> CalendarsForSettings::hasCalendarAccess() {
    return [](QPointer<CalendarService> service) -> QCoro::Task<bool> {
        if (!service)
            co_return true;
        try {
            co_await service->fetchEvents();
        } catch (const CalendarError& error) {
            co_return error.kind() != CalendarErrorKind::NoCalendarAccess;
        } catch (...) {
            // Offline or a server fault: the card keeps showing the connection the user made.
        }
        co_return true;
    }(service_);
}

MeetingsForGranolaImport::MeetingsForGranolaImport(MeetingStore& store, QObject* parent)
    : GranolaArchive(parent), store_(&store) {}

QCoro::Task<GranolaImportResult> MeetingsForGranolaImport::importGranolaMeetings(
    std::function<void(QString)> progress) {
    // Without a store the caller still gets a task it can await: it finishes at once with a
    // default result and never calls progress.
    if (!store_)
        return []() -> QCoro::Task<GranolaImportResult> { co_return GranolaImportResult{}; }();
    return store_->importGranolaMeetings(std::move(progress));
}

}  // namespace tessarine

#include "moc_ServicesForSettings.cpp"
