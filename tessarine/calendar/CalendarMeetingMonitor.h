#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

#include "shared/CalendarEvent.h"

class QTimer;

namespace tessarine {

// Notices that a meeting of the user's calendar is about to start, or has just started, and
// reports each such event once. Looks every 30 seconds at the owner's current list of events;
// fetches nothing itself. Main thread only.
class CalendarMeetingMonitor {
public:
    using EventsProvider = std::function<QList<CalendarEvent>()>;
    using Clock = std::function<QDateTime()>;

    static constexpr int periodSeconds = 30;
    // An event counts as starting from 20 s before its start until 300 s after it.
    static constexpr double leadSeconds = 20;
    static constexpr double lateSeconds = 300;

    explicit CalendarMeetingMonitor(EventsProvider eventsProvider, Clock clock = {});
    ~CalendarMeetingMonitor();
    CalendarMeetingMonitor(const CalendarMeetingMonitor&) = delete;
    CalendarMeetingMonitor& operator=(const CalendarMeetingMonitor&) = delete;

    std::function<void(const CalendarEvent&)> onMeetingStarting;

    // Starts or restarts the periodic checks, with one check at once.
    void start();
    void stop();
    void check();

    bool isRunning() const { return timer_ != nullptr; }
    const QSet<QString>& notifiedEventIDs() const { return notifiedEventIDs_; }

private:
    EventsProvider eventsProvider_;
    Clock clock_;
    QSet<QString> notifiedEventIDs_;
    std::unique_ptr<QTimer> timer_;
    // Ticks hand their check to the event loop; this tells them whether the monitor is still
    // there when they run.
    std::shared_ptr<CalendarMeetingMonitor*> alive_;
};

}  // namespace tessarine
