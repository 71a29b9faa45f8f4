#include "mainwindow/DateBucket.h"

#include <QCoreApplication>

namespace tessarine {

QString title(DateBucket bucket) {
    const auto tr = [](const char* text) { return QCoreApplication::translate("MeetingsList", text); };
    switch (bucket) {
    case DateBucket::Today: return tr("Today");
    case DateBucket::ThisWeek: return tr("Last 7 Days");
    case DateBucket::LastMonth: return tr("Last Month");
    case DateBucket::Older: break;
    }
    return tr("Older");
}

DateBucket dateBucket(const QDateTime& date, const QDateTime& now, const QTimeZone& zone) {
    if (!date.isValid() || !now.isValid()) return DateBucket::Older;
    const QDateTime localNow = now.toTimeZone(zone);
    if (date.toTimeZone(zone).date() == localNow.date()) return DateBucket::Today;
    // Calendar arithmetic in the zone: the same wall-clock time days or a month earlier, so a
    // change to or from summer time in between moves the mark by that hour.
    const QDateTime weekMark = localNow.addDays(-7);
    if (weekMark.isValid() && date >= weekMark) return DateBucket::ThisWeek;
    const QDateTime monthMark = localNow.addMonths(-1);
    if (monthMark.isValid() && date >= monthMark) return DateBucket::LastMonth;
    return DateBucket::Older;
}

}  // namespace tessarine
