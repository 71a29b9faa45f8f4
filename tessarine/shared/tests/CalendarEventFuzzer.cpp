// libFuzzer target for the calendar reply: any bytes as the events fetch's JSON, read as the list
// and as one event, with every derived value the status menu and the prompt show. Nothing may
// crash; a failure is the calendar's own decoding failure.

#include <QJsonDocument>

#include <cstdint>

#include "shared/CalendarEvent.h"

using namespace tessarine;

namespace {

void useEvent(const CalendarEvent& event) {
    (void)event.startDate();
    (void)event.endDate();
    (void)event.isAllDay();
    (void)event.timeText();
    (void)event.menuTitle();
    (void)event.otherAttendeeNames();
    (void)event.otherAttendeeContacts();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    try {
        for (const CalendarEvent& event : CalendarEvent::listFromJson(
                 document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object())))
            useEvent(event);
    } catch (const CalendarDecodingFailure&) {
    }
    if (document.isObject()) {
        try {
            useEvent(CalendarEvent::fromJson(document.object()));
        } catch (const CalendarDecodingFailure&) {
        }
    }
    return 0;
}
