/*
 * Decodes calendar entries from JSON into CalendarEvent values and derives their times, menu line
 * and attendee lists. Decoding runs from listFromJson through CalendarEvent::fromJson down to the
 * start, the end and the attendees, and hands down a `where` text that tells which entry a failure
 * belongs to; a failure at any of these depths throws and ends the whole call. The times stay raw
 * text after decoding, so a malformed date passes fromJson and shows only later, as a missing
 * time, when startDate, endDate or timeText parses it.
 */
#include "shared/CalendarEvent.h"

#include <QLocale>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include "foundation/Text.h"

namespace tessarine {

namespace {

QString jsonTypeName(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Bool:
            return QStringLiteral("a Boolean");
        case QJsonValue::Double:
            return QStringLiteral("a number");
        case QJsonValue::String:
            return QStringLiteral("a text");
        case QJsonValue::Array:
            return QStringLiteral("a list");
        case QJsonValue::Object:
            return QStringLiteral("an object");
        // Null and undefined both end here.
        default:
            return QStringLiteral("nothing");
    }
}

// `where` brings its own leading blank because it follows the quoted key directly: " of event 2"
// with a number under "summary" reads: Expected a text for "summary" of event 2, found a number.
// An empty `where` thus leaves no gap. The four values go in through one arg call, so a percent
// sign inside one of them is not taken for a placeholder.
[[noreturn]] void failType(const QString& where, const QString& key, const QString& expected,
                           const QJsonValue& found) {
    throw CalendarDecodingFailure(QStringLiteral("Expected %1 for \"%2\"%3, found %4.")
                                      .arg(expected, key, where, jsonTypeName(found)));
}

// A missing key and a null are both "absent"; any other type than the expected one fails.
std::optional<QString> optionalText(const QJsonObject& object, const QString& key,
                                    const QString& where) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        failType(where, key, QStringLiteral("a text"), value);
    return value.toString();
}

std::optional<bool> optionalBool(const QJsonObject& object, const QString& key,
                                 const QString& where) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isBool())
        failType(where, key, QStringLiteral("a Boolean"), value);
    return value.toBool();
}

QJsonObject requiredObject(const QJsonObject& object, const QString& key, const QString& where) {
    const QJsonValue value = object.value(key);
    // Tested before the type, so that an absent object is reported as missing and not as a wrong
    // type.
    if (value.isUndefined() || value.isNull()) {
        throw CalendarDecodingFailure(
            QStringLiteral("The value for \"%1\"%2 is missing.").arg(key, where));
    }
    if (!value.isObject())
        failType(where, key, QStringLiteral("an object"), value);
    return value.toObject();
}

// Only ASCII 0 to 9 pass; QChar::isDigit would let in the digits of other scripts too. An empty
// view gives false.
bool allDigits(QStringView text) {
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return !text.isEmpty();
}

// toInt gives 0 for text that is no number, so callers run allDigits on the same piece first.
// Their pieces have two or four digits and cannot overflow.
int number(QStringView text) {
    return text.toInt();
}

std::optional<QDate> parseDate(QStringView text) {
    // The length comes first because it makes the positions indexed after it valid. "2024-2-9"
    // already fails here: the zeros are required.
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-')
        return std::nullopt;
    if (!allDigits(text.mid(0, 4)) || !allDigits(text.mid(5, 2)) || !allDigits(text.mid(8, 2)))
        return std::nullopt;
    // QDate takes impossible numbers and becomes invalid, so isValid is the calendar check:
    // 2024-02-29 passes, 2023-02-29 gives none.
    const QDate date(number(text.mid(0, 4)), number(text.mid(5, 2)), number(text.mid(8, 2)));
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Shared by startDate and endDate, so both ends of an event follow one rule: `dateTime` wins when
// both texts are there.
std::optional<QDateTime> dateOf(const CalendarEventTime& time) {
    if (time.dateTime)
        return CalendarDates::parseDateTime(*time.dateTime);
    if (time.date)
        return CalendarDates::parseDay(*time.date);
    return std::nullopt;
}

// The first `limit` user-perceived characters, or the whole text when it is not longer.
QString truncatedGraphemes(const QString& text, int limit, bool* cut) {
    // The finder starts at 0, and each step gives the end of the next character in UTF-16 units,
    // or -1 once the text is used up. `position` trails one boundary behind: with limit 30 and 31
    // characters, the last step makes count 31 and the cut falls at the end of the 30th. Exactly
    // 30 characters reach -1 first and come back whole. Cutting at boundaries keeps an emoji or an
    // accented letter in one piece.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype position = 0;
    while (true) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        ++count;
        if (count > limit) {
            *cut = true;
            return text.left(position);
        }
        position = next;
    }
    *cut = false;
    return text;
}

}  // namespace

namespace CalendarDates {

// Reads fixed columns: the date at 0 to 9, the time at 11 to 18, the zone from 19. The result
// keeps the offset written in the text; formatTime is what turns it into local time.
std::optional<QDateTime> parseDateTime(const QString& text) {
    // yyyy-MM-ddTHH:mm:ss followed by Z (20 characters) or ±HH:MM (25 characters).
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    const QStringView view(text);
    const auto date = parseDate(view.mid(0, 10));
    if (!date || view[10] != u'T' || view[13] != u':' || view[16] != u':')
        return std::nullopt;
    if (!allDigits(view.mid(11, 2)) || !allDigits(view.mid(14, 2)) || !allDigits(view.mid(17, 2)))
        return std::nullopt;
    // QTime refuses hour 24 and second 60, so a leap second gives none.
    const QTime time(number(view.mid(11, 2)), number(view.mid(14, 2)), number(view.mid(17, 2)));
    if (!time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (view[19] != u'Z')
            return std::nullopt;
    } else {
        // The length alone does not prove an offset: "2024-05-01T09:30:00.1234Z" has 25 characters
        // as well and is turned away here, with a dot where the sign belongs.
        const QChar sign = view[19];
        if ((sign != u'+' && sign != u'-') || view[22] != u':' || !allDigits(view.mid(20, 2)) ||
            !allDigits(view.mid(23, 2))) {
            return std::nullopt;
        }
        const int hours = number(view.mid(20, 2));
        const int minutes = number(view.mid(23, 2));
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // Seconds east of UTC, as Qt counts them: "+05:30" gives 5 * 3600 + 30 * 60 = 19800,
        // "-08:00" gives -28800. The sign applies to the sum, so the minutes follow it too.
        offsetSeconds = (hours * 3600 + minutes * 60) * (sign == u'-' ? -1 : 1);
    }
    QDateTime result(*date, time, Qt::OffsetFromUTC, offsetSeconds);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

std::optional<QDateTime> parseDay(const QString& text) {
    const auto date = parseDate(text);
    if (!date)
        return std::nullopt;
    // startOfDay rather than a fixed 00:00, since a daylight-saving change can skip midnight in
    // some zones; the day then starts at its first existing moment.
    return date->startOfDay(Qt::LocalTime);
}

QString formatTime(const QDateTime& when) {
    // 09:00 at +02:00 reads 7:00 AM on a machine set to UTC.
    return QLocale().toString(when.toLocalTime().time(), QStringLiteral("h:mm AP"));
}

}  // namespace CalendarDates

CalendarEventTime CalendarEventTime::fromJson(const QJsonObject& object, const QString& where) {
    CalendarEventTime time;
    time.dateTime = optionalText(object, QStringLiteral("dateTime"), where);
    time.date = optionalText(object, QStringLiteral("date"), where);
    return time;
}

CalendarEventAttendee CalendarEventAttendee::fromJson(const QJsonObject& object,
                                                      const QString& where) {
    CalendarEventAttendee attendee;
    attendee.email = optionalText(object, QStringLiteral("email"), where);
    attendee.displayName = optionalText(object, QStringLiteral("displayName"), where);
    attendee.isSelf = optionalBool(object, QStringLiteral("self"), where);
    attendee.responseStatus = optionalText(object, QStringLiteral("responseStatus"), where);
    return attendee;
}

std::optional<QString> CalendarEventAttendee::contactLine() const {
    // Trimmed before the tests for emptiness, so a name made of blanks counts as missing and the
    // address stands alone.
    const QString name = displayName ? trimBlanks(*displayName) : QString();
    const QString address = email ? trimBlanks(*email) : QString();
    if (!name.isEmpty() && !address.isEmpty())
        return name + QStringLiteral(" <") + address + u'>';
    if (!address.isEmpty())
        return address;
    if (!name.isEmpty())
        return name;
    return std::nullopt;
}

// The id, the start and the end must be there, but the start and end objects may lack both of
// their texts; such an event decodes and has no time.
CalendarEvent CalendarEvent::fromJson(const QJsonObject& object, const QString& where) {
    CalendarEvent event;
    const QJsonValue id = object.value(QStringLiteral("id"));
    if (id.isUndefined() || id.isNull()) {
        throw CalendarDecodingFailure(
            QStringLiteral("The value for \"id\"%1 is missing.").arg(where));
    }
    if (!id.isString())
        failType(where, QStringLiteral("id"), QStringLiteral("a text"), id);
    event.id = id.toString();
    event.summary = optionalText(object, QStringLiteral("summary"), where);
    event.start =
        CalendarEventTime::fromJson(requiredObject(object, QStringLiteral("start"), where), where);
    event.end =
        CalendarEventTime::fromJson(requiredObject(object, QStringLiteral("end"), where), where);
    event.htmlLink = optionalText(object, QStringLiteral("htmlLink"), where);
    const QJsonValue attendees = object.value(QStringLiteral("attendees"));
    // Absent or null leaves `attendees` unset, an empty list sets it to an empty one; the attendee
    // functions below return an empty result for both.
    if (!attendees.isUndefined() && !attendees.isNull()) {
        if (!attendees.isArray())
            failType(where, QStringLiteral("attendees"), QStringLiteral("a list"), attendees);
        QList<CalendarEventAttendee> list;
        const QJsonArray items = attendees.toArray();
        for (qsizetype i = 0; i < items.size(); ++i) {
            // Counted from 0 and added to the event's own text, as in " of event 2 (attendee 0)".
            const QString inner = where + QStringLiteral(" (attendee %1)").arg(i);
            if (!items[i].isObject())
                failType(inner, QStringLiteral("attendees"), QStringLiteral("an object"), items[i]);
            list.append(CalendarEventAttendee::fromJson(items[i].toObject(), inner));
        }
        event.attendees = std::move(list);
    }
    return event;
}

// An empty array is a valid reply and gives an empty list.
QList<CalendarEvent> CalendarEvent::listFromJson(const QJsonValue& value) {
    if (!value.isArray()) {
        throw CalendarDecodingFailure(
            QStringLiteral("Expected a list of events, found %1.").arg(jsonTypeName(value)));
    }
    QList<CalendarEvent> events;
    const QJsonArray items = value.toArray();
    events.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString where = QStringLiteral(" of event %1").arg(i);
        if (!items[i].isObject()) {
            throw CalendarDecodingFailure(
                QStringLiteral("Expected an object for event %1, found %2.")
                    .arg(i)
                    .arg(jsonTypeName(items[i])));
        }
        events.append(fromJson(items[i].toObject(), where));
    }
    return events;
}

std::optional<QDateTime> CalendarEvent::startDate() const {
    return dateOf(start);
}

std::optional<QDateTime> CalendarEvent::endDate() const {
    return dateOf(end);
}

// An event with both texts counts as timed. `date` only has to be present, not to parse.
bool CalendarEvent::isAllDay() const {
    return !start.dateTime && start.date;
}

QString CalendarEvent::timeText() const {
    // Has to come before startDate, which gives an all-day event the start of its day; that would
    // read as 12:00 AM.
    if (isAllDay())
        return QStringLiteral("All day");
    const auto when = startDate();
    if (!when)
        return QString();
    return CalendarDates::formatTime(*when);
}

QString CalendarEvent::menuTitle() const {
    const QString time = timeText();
    QString title = summary.value_or(QStringLiteral("(No title)"));
    bool cut = false;
    // The limit covers the title alone: a cut one shows 30 characters and the ellipsis, with the
    // time in front of that.
    title = truncatedGraphemes(title, 30, &cut);
    if (cut)
        title += QChar(0x2026);
    if (time.isEmpty())
        return title;
    return time + QStringLiteral("  ") + title;
}

QStringList CalendarEvent::otherAttendeeNames() const {
    QStringList names;
    if (!attendees)
        return names;
    for (const CalendarEventAttendee& attendee : *attendees) {
        // An attendee without the "self" key counts as somebody else.
        if (attendee.isSelf.value_or(false))
            continue;
        // An attendee with neither a name nor an address adds nothing, so the result can be
        // shorter than `attendees` and its positions do not match.
        if (attendee.displayName) {
            names.append(*attendee.displayName);
        } else if (attendee.email) {
            names.append(*attendee.email);
        }
    }
    return names;
}

QStringList CalendarEvent::otherAttendeeContacts() const {
    QStringList lines;
    if (!attendees)
        return lines;
    for (const CalendarEventAttendee& attendee : *attendees) {
        if (attendee.isSelf.value_or(false))
            continue;
        if (auto line = attendee.contactLine())
            lines.append(*line);
    }
    return lines;
}

}  // namespace tessarine
