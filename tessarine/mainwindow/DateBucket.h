#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace tessarine {

// The four date groups of the meetings list, in the order they are shown.
enum class DateBucket { Today, ThisWeek, LastMonth, Older };

QString title(DateBucket bucket);  // "Today", "Last 7 Days", "Last Month", "Older"

// The group of a date seen from `now`, by the calendar of `zone`: today's calendar day; else not
// earlier than the same clock time seven days back; else not earlier than the same day and time
// a month back (the month's last day when it has no such day); else older. A date exactly on a
// mark belongs to the more recent group; a future date that is not today is in the last 7 days;
// a date that is not valid is older.
DateBucket dateBucket(const QDateTime& date, const QDateTime& now, const QTimeZone& zone);

}  // namespace tessarine
