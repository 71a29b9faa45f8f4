#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include "shared/CalendarAccount.h"

namespace tessarine {

// The calendar card's accounts and choices, and whether the user's calendar can be read. The
// settings keep no calendar: the application hands them this over its calendar store and
// service.
class SettingsCalendars : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("handed to the settings by the application")

public:
    using QObject::QObject;

    virtual const QList<CalendarAccountSection>& accounts() const = 0;
    virtual bool isSelected(const GoogleCalendarInfo& calendar,
                            const CalendarAccountSection& account) const = 0;
    virtual QString statusText() const = 0;
    virtual QString connectErrorText() const = 0;

    virtual void reload() = 0;
    virtual void toggle(const GoogleCalendarInfo& calendar,
                        const CalendarAccountSection& account) = 0;
    virtual void startDedicatedConnect() = 0;
    virtual void disconnectAccount(const QString& accountId) = 0;

    // False only when the backend says this user has no calendar access; any other failure of
    // the check is not the connection's and counts as connected.
    virtual QCoro::Task<bool> hasCalendarAccess() = 0;

signals:
    void accountsChanged();
    void selectionChanged();
    void statusChanged();
    void connectErrorChanged();
};

}  // namespace tessarine
