#include "mainwindow/DateBucket.h"

#include <QCoreApplication>

namespace tessarine {

QString title(DateBucket bucket) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("MeetingsList", text);
    };
    switch (bucket) {
        case DateBucket::Today:
            return tr("Today");
        case DateBucket::ThisWeek:
            return tr("Last 7 Days");
        case DateBucket::LastMonth:
            return tr("Last Month");
        case DateBucket::Older:
            break;
    }
    return tr("Older");
}

DateBucket dateBucket(const QDateTime& date, const QDateTime& now, const QTimeZone& zone) {
    return DateBuckets(now, zone).of(date);
}

DateBuckets::DateBuckets(const QDateTime& now, const QTimeZone& zone)
    : zone_(zone), valid_(now.isValid()) {
    if (!valid_)
        return;
    const QDateTime localNow = now.toTimeZone(zone);
    today_ = localNow.date();
    // A calendar day and the offsets around it span well under three days, even where a zone
    // skipped or repeated a day.
    nearFrom_ = now.addSecs(-3 * 86400);
    nearTo_ = now.addSecs(3 * 86400);
    // Calendar arithmetic in the zone: the same wall-clock time days or a month earlier, so a
    // change to or from summer time in between moves the mark by that hour.
    weekMark_ = localNow.addDays(-7);
    monthMark_ = localNow.addMonths(-1);
}

DateBucket DateBuckets::of(const QDateTime& date) const {
    if (!valid_ || !date.isValid())
        return DateBucket::Older;
    if (date > nearFrom_ && date < nearTo_ && date.toTimeZone(zone_).date() == today_)
        return DateBucket::Today;
    if (weekMark_.isValid() && date >= weekMark_)
        return DateBucket::ThisWeek;
    if (monthMark_.isValid() && date >= monthMark_)
        return DateBucket::LastMonth;
    return DateBucket::Older;
}

}  // namespace tessarine
