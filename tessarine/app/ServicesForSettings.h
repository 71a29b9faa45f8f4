#pragma once

#include <QPointer>

#include "settings/GranolaArchive.h"
#include "settings/SettingsAccount.h"
#include "settings/SettingsCalendars.h"

namespace tessarine {

class AuthStore;
class CalendarSelectionStore;
class CalendarService;
class MeetingStore;
class ProfileStore;

// The settings window's narrow views of the stores it works on, one per section.

// The account section over the sign-in and profile stores.
class AccountForSettings : public SettingsAccount {
    Q_OBJECT

public:
    AccountForSettings(AuthStore& auth, ProfileStore& profile, QObject* parent = nullptr);

    QCoro::Task<> refreshProfile() override;
    QCoro::Task<QString> signOut() override;

private:
    QPointer<AuthStore> auth_;
    QPointer<ProfileStore> profile_;
};

// The calendar card over the calendar store and service; the application's shared ones unless
// others are given.
class CalendarsForSettings : public SettingsCalendars {
    Q_OBJECT

public:
    explicit CalendarsForSettings(QObject* parent = nullptr);
    CalendarsForSettings(CalendarSelectionStore& store, CalendarService& service,
                         QObject* parent = nullptr);

    const QList<CalendarAccountSection>& accounts() const override;
    bool isSelected(const GoogleCalendarInfo& calendar,
                    const CalendarAccountSection& account) const override;
    QString statusText() const override;
    QString connectErrorText() const override;
    void reload() override;
    void toggle(const GoogleCalendarInfo& calendar, const CalendarAccountSection& account) override;
    void startDedicatedConnect() override;
    void disconnectAccount(const QString& accountId) override;
    QCoro::Task<bool> hasCalendarAccess() override;

private:
    CalendarSelectionStore& store_;
    QPointer<CalendarService> service_;
};

// The notes-app import's archive over the meeting store.
class MeetingsForGranolaImport : public GranolaArchive {
    Q_OBJECT

public:
    explicit MeetingsForGranolaImport(MeetingStore& store, QObject* parent = nullptr);

    QCoro::Task<GranolaImportResult> importGranolaMeetings(
        std::function<void(QString)> progress) override;

private:
    QPointer<MeetingStore> store_;
};

}  // namespace tessarine
