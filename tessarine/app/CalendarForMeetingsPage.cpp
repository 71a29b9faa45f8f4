/*
 * Answers whether to ask for a calendar connection by trying a fetch and dropping its events; only
 * a missing-access error gives true.
 */
#include "app/CalendarForMeetingsPage.h"

#include "calendar/CalendarService.h"

namespace tessarine {

CalendarForMeetingsPage::CalendarForMeetingsPage(CalendarService& calendar, QObject* parent)
    : CalendarConnection(parent), calendar_(calendar) {}

QCoro::Task<bool> CalendarForMeetingsPage::needsConnection() {
    try {
        co_await calendar_.fetchEvents();
    } catch (const CalendarError& error) {
        co_return error.kind() == CalendarErrorKind::NoCalendarAccess;
    } catch (const std::exception&) {
        // Any other failure only means there is nothing to offer.
    }
    // A successful fetch ends here too, even with no events.
    co_return false;
}

}  // namespace tessarine

#include "moc_CalendarForMeetingsPage.cpp"
