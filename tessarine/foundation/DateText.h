#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace tessarine {

// Dates as the pages show them, in the user's locale (the default QLocale) and local time.
namespace DateText {

// Month abbreviated, day and year, no time: "Jan 5, 2025" (US English), "5 Jan 2025" where the
// day comes first.
QString abbreviatedDate(const QDateTime& date, const QLocale& locale = QLocale());
// Month abbreviated and day, no year: "Jan 5" / "5 Jan".
QString abbreviatedMonthDay(const QDateTime& date, const QLocale& locale = QLocale());
// How long ago (or ahead) `date` is from `now`, in short units: "now", "5 min. ago",
// "3 hr. ago", "1 day ago", "2 wk. ago", "4 mo. ago", "1 yr. ago", "in 2 days".
QString shortRelative(const QDateTime& date, const QDateTime& now);

}  // namespace DateText

}  // namespace tessarine
