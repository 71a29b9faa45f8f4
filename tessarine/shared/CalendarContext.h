#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

#include "shared/CalendarEvent.h"

namespace tessarine {

// What a recording knows of the calendar meeting it belongs to. Lives in memory only: every
// holder that keeps it copies the five values into fields of its own and rebuilds it with the
// memberwise constructor.
struct CalendarContext {
    CalendarContext(QString calendarEventId, QString title, QStringList attendees,
                    std::optional<QDateTime> scheduledStart, std::optional<QDateTime> scheduledEnd)
        : calendarEventId(std::move(calendarEventId)),
          title(std::move(title)),
          attendees(std::move(attendees)),
          scheduledStart(std::move(scheduledStart)),
          scheduledEnd(std::move(scheduledEnd)) {}

    // Title "Meeting" when the event has none; attendees as contact lines without the user.
    explicit CalendarContext(const CalendarEvent& event)
        : CalendarContext(event.id, event.summary.value_or(QStringLiteral("Meeting")),
                          event.otherAttendeeContacts(), event.startDate(), event.endDate()) {}

    QString calendarEventId;
    QString title;
    QStringList attendees;
    std::optional<QDateTime> scheduledStart;
    std::optional<QDateTime> scheduledEnd;
};

}  // namespace tessarine
