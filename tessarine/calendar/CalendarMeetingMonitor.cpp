#include "calendar/CalendarMeetingMonitor.h"

#include <QCoreApplication>
#include <QTimer>

namespace tessarine {

CalendarMeetingMonitor::CalendarMeetingMonitor(EventsProvider eventsProvider, Clock clock)
    : eventsProvider_(std::move(eventsProvider)),
      clock_(std::move(clock)),
      alive_(std::make_shared<CalendarMeetingMonitor*>(this)) {}

CalendarMeetingMonitor::~CalendarMeetingMonitor() {
    *alive_ = nullptr;
}

void CalendarMeetingMonitor::start() {
    timer_.reset();
    check();
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(periodSeconds * 1000);
    std::weak_ptr<CalendarMeetingMonitor*> weak = alive_;
    QObject::connect(timer_.get(), &QTimer::timeout, [weak] {
        // Not inside the timer's own callback: the check runs as its own turn of the loop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                const auto alive = weak.lock();
                if (alive && *alive)
                    (*alive)->check();
            },
            Qt::QueuedConnection);
    });
    timer_->start();
}

void CalendarMeetingMonitor::stop() {
    timer_.reset();
}

void CalendarMeetingMonitor::check() {
    const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTimeUtc();
    const QList<CalendarEvent> events =
        eventsProvider_ ? eventsProvider_() : QList<CalendarEvent>();
    for (const CalendarEvent& event : events) {
        if (event.isAllDay())
            continue;
        const auto start = event.startDate();
        if (!start)
            continue;
        if (notifiedEventIDs_.contains(event.id))
            continue;
        const double lead = now.msecsTo(*start) / 1000.0;
        if (lead > leadSeconds || lead < -lateSeconds)
            continue;
        notifiedEventIDs_.insert(event.id);
        if (onMeetingStarting)
            onMeetingStarting(event);
    }
}

}  // namespace tessarine
