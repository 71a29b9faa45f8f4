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

// dateBucket() for many dates seen from the same `now`: the marks are worked out once, and only
// a date near `now` is looked at in the zone's calendar.
class DateBuckets {
public:
    DateBuckets(const QDateTime& now, const QTimeZone& zone);
    DateBucket of(const QDateTime& date) const;

private:
    QTimeZone zone_;
    bool valid_ = false;
    QDate today_;
    QDateTime nearFrom_, nearTo_;  // outside these, no date falls on today's calendar day
    QDateTime weekMark_, monthMark_;
};

}  // namespace tessarine
