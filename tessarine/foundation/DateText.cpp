#include "foundation/DateText.h"

#include <QRegularExpression>

namespace tessarine::DateText {

namespace {

bool dayFirst(const QLocale& locale) {
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    return shortFormat.indexOf(u'd') < shortFormat.indexOf(u'M');
}

}  // namespace

QString abbreviatedDate(const QDateTime& date, const QLocale& locale, const QTimeZone& zone) {
    return locale.toString(date.toTimeZone(zone).date(), dayFirst(locale)
                                                             ? QStringLiteral("d MMM yyyy")
                                                             : QStringLiteral("MMM d, yyyy"));
}

QString shortTime(const QDateTime& date, const QLocale& locale, const QTimeZone& zone) {
    // Hours and minutes only: the C locale (a desktop set to LANG=C) gives its short form with
    // seconds, which every other locale leaves out.
    static const QRegularExpression seconds(QStringLiteral("[:.]?s{1,2}"));
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(seconds);
    return locale.toString(date.toTimeZone(zone).time(), format);
}

QString longDate(const QDateTime& date, const QLocale& locale, const QTimeZone& zone) {
    // QLocale's long form names the weekday, which the long date style leaves out.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,\\s]*"));
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    pattern.remove(weekday);
    return locale.toString(date.toTimeZone(zone).date(), pattern.trimmed());
}

QString mediumTime(const QDateTime& date, const QLocale& locale, const QTimeZone& zone) {
    QString pattern = locale.timeFormat(QLocale::ShortFormat);
    if (!pattern.contains(u's'))
        pattern.replace(QStringLiteral("mm"), QStringLiteral("mm:ss"));
    return locale.toString(date.toTimeZone(zone).time(), pattern);
}

QString mediumDateShortTime(const QDateTime& date, const QLocale& locale, const QTimeZone& zone) {
    return abbreviatedDate(date, locale, zone) + QStringLiteral(" at ") +
           shortTime(date, locale, zone);
}

QString withPattern(const QDateTime& date, const QString& pattern, const QLocale& locale,
                    const QTimeZone& zone) {
    return locale.toString(date.toTimeZone(zone), pattern);
}

QString abbreviatedMonthDay(const QDateTime& date, const QLocale& locale) {
    return locale.toString(date.toLocalTime().date(),
                           dayFirst(locale) ? QStringLiteral("d MMM") : QStringLiteral("MMM d"));
}

QString shortRelative(const QDateTime& date, const QDateTime& now) {
    const qint64 seconds = date.secsTo(now);
    const qint64 span = seconds < 0 ? -seconds : seconds;
    struct Unit {
        qint64 seconds;
        const char* one;
        const char* many;
    };
    // Largest first; a unit is used once at least one whole of it has passed.
    static const Unit units[] = {
        {365 * 86400, "yr.", "yr."}, {30 * 86400, "mo.", "mo."}, {7 * 86400, "wk.", "wk."},
        {86400, "day", "days"},      {3600, "hr.", "hr."},       {60, "min.", "min."},
        {1, "sec.", "sec."},
    };
    for (const Unit& unit : units) {
        if (span < unit.seconds)
            continue;
        const qint64 count = span / unit.seconds;
        const QString amount =
            QString::number(count) + u' ' + QLatin1String(count == 1 ? unit.one : unit.many);
        return seconds < 0 ? QStringLiteral("in ") + amount : amount + QStringLiteral(" ago");
    }
    return QStringLiteral("now");
}

}  // namespace tessarine::DateText
