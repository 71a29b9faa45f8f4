#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "foundation/Error.h"

namespace tessarine {

// Why a calendar reply could not be read: which key of which entry was missing or of the wrong
// type. The calendar service wraps it into its own decoding error.
class CalendarDecodingFailure : public Error {
public:
    using Error::Error;
};

// One end of an event: a timed event has `dateTime`, an all-day event a `date` ("yyyy-MM-dd").
struct CalendarEventTime {
    std::optional<QString> dateTime;
    std::optional<QString> date;

    // Throws CalendarDecodingFailure; `where` names the value in the failure's text.
    static CalendarEventTime fromJson(const QJsonObject& object, const QString& where);
};

struct CalendarEventAttendee {
    std::optional<QString> email;
    std::optional<QString> displayName;
    std::optional<bool> isSelf;  // key "self"
    std::optional<QString> responseStatus;

    static CalendarEventAttendee fromJson(const QJsonObject& object, const QString& where);

    // "Name <address>", the address alone or the name alone, after trimming blanks and tabs;
    // none when neither is left.
    std::optional<QString> contactLine() const;
};

// One entry of the user's calendar as the backend's calendar functions deliver it (the keys of
// the provider's event resource). Read only: the application never writes one.
struct CalendarEvent {
    QString id;
    std::optional<QString> summary;
    CalendarEventTime start;
    CalendarEventTime end;
    std::optional<QString> htmlLink;
    std::optional<QList<CalendarEventAttendee>> attendees;

    static CalendarEvent fromJson(const QJsonObject& object, const QString& where = {});
    // The reply of the events fetch: one bad event fails the whole list.
    static QList<CalendarEvent> listFromJson(const QJsonValue& value);

    // Parsed again on each call. A `dateTime` that does not parse gives none; `date` is then
    // not tried.
    std::optional<QDateTime> startDate() const;
    std::optional<QDateTime> endDate() const;
    // Only the start is looked at.
    bool isAllDay() const;
    // "All day", the start as "h:mm AP" in the current locale, or empty without a start.
    QString timeText() const;
    // The status-menu line: the time text, two blanks and the title cut to 30 characters.
    QString menuTitle() const;
    // Display name, else address, of every attendee other than the user (for the prompt).
    QStringList otherAttendeeNames() const;
    // Contact lines of every attendee other than the user (for the calendar context).
    QStringList otherAttendeeContacts() const;
};

namespace CalendarDates {
// The internet date-time form: "yyyy-MM-ddTHH:mm:ss" then "Z" or "+HH:MM"/"-HH:MM"; no
// fractional seconds.
std::optional<QDateTime> parseDateTime(const QString& text);
// "yyyy-MM-dd" as local midnight of that day.
std::optional<QDateTime> parseDay(const QString& text);
// "h:mm AP" (12-hour clock, no leading zero) in the current locale and local time.
QString formatTime(const QDateTime& when);
}  // namespace CalendarDates

}  // namespace tessarine
