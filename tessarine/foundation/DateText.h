#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace tessarine {

// Dates as the pages show them, in the user's locale (the default QLocale) and local time (or
// the zone given, which tests pin). The date styles QLocale has no name for live here.
namespace DateText {

// Month abbreviated, day and year, no time: "Jan 5, 2025" (US English), "5 Jan 2025" where the
// day comes first. This is also the medium date style.
QString abbreviatedDate(const QDateTime& date, const QLocale& locale = QLocale(),
                        const QTimeZone& zone = QTimeZone::systemTimeZone());
inline QString mediumDate(const QDateTime& date, const QLocale& locale = QLocale(),
                          const QTimeZone& zone = QTimeZone::systemTimeZone()) {
    return abbreviatedDate(date, locale, zone);
}
// The locale's short time: "3:05 PM", "15:05".
QString shortTime(const QDateTime& date, const QLocale& locale = QLocale(),
                  const QTimeZone& zone = QTimeZone::systemTimeZone());
// The locale's long date without the weekday: "March 4, 2025", "4 March 2025".
QString longDate(const QDateTime& date, const QLocale& locale = QLocale(),
                 const QTimeZone& zone = QTimeZone::systemTimeZone());
// The locale's short time with seconds: "3:05:09 PM", "15:05:09".
QString mediumTime(const QDateTime& date, const QLocale& locale = QLocale(),
                   const QTimeZone& zone = QTimeZone::systemTimeZone());
// The medium date with the short time: "Mar 4, 2025 at 3:05 PM".
QString mediumDateShortTime(const QDateTime& date, const QLocale& locale = QLocale(),
                            const QTimeZone& zone = QTimeZone::systemTimeZone());
// A fixed pattern of QLocale's (for example "ddd, MMM d"), the names in the locale.
QString withPattern(const QDateTime& date, const QString& pattern,
                    const QLocale& locale = QLocale(),
                    const QTimeZone& zone = QTimeZone::systemTimeZone());
// Month abbreviated and day, no year: "Jan 5" / "5 Jan".
QString abbreviatedMonthDay(const QDateTime& date, const QLocale& locale = QLocale());
// How long ago (or ahead) `date` is from `now`, in short units: "now", "5 min. ago",
// "3 hr. ago", "1 day ago", "2 wk. ago", "4 mo. ago", "1 yr. ago", "in 2 days".
QString shortRelative(const QDateTime& date, const QDateTime& now);

}  // namespace DateText

}  // namespace tessarine
