#pragma once

#include "mainwindow/CalendarConnection.h"

namespace tessarine {

class CalendarService;

// The meetings page's calendar check over the calendar service: a read of the events that fails
// for want of access asks for the connection.
class CalendarForMeetingsPage : public CalendarConnection {
    Q_OBJECT

public:
    explicit CalendarForMeetingsPage(CalendarService& calendar, QObject* parent = nullptr);

    QCoro::Task<bool> needsConnection() override;

private:
    CalendarService& calendar_;
};

}  // namespace tessarine
