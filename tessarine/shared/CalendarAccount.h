#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tessarine {

struct GoogleCalendarInfo {
    QString id;
    QString summary;
    bool primary = false;
    bool operator==(const GoogleCalendarInfo&) const = default;
};

// One connected calendar account as the server reports it.
struct CalendarAccountSection {
    QString id;
    QString email;
    QString source;  // "login" or "dedicated"
    bool reachable = false;
    QList<GoogleCalendarInfo> calendars;
    QStringList selected;  // the calendar ids the server holds as chosen
    bool operator==(const CalendarAccountSection&) const = default;
};

}  // namespace tessarine
