#include <QJsonObject>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "calendar/CalendarMeetingMonitor.h"

namespace tessarine::testing {
namespace {

// A monitor over a list the test changes, on a clock the test moves.
class MonitorTest : public ::testing::Test {
protected:
    MonitorTest() : monitor([this] { return events; }, [this] { return now; }) {
        monitor.onMeetingStarting = [this](const CalendarEvent& event) {
            reported.append(event.id);
        };
    }

    CalendarEvent timed(const QString& id, double startOffset) const {
        const QDateTime start = now.addMSecs(qint64(startOffset * 1000));
        return CalendarEvent::fromJson(QJsonObject{
            {"id", id},
            {"start", QJsonObject{{"dateTime", start.toString(Qt::ISODate)}}},
            {"end", QJsonObject{{"dateTime", start.addSecs(1800).toString(Qt::ISODate)}}}});
    }
    void pass(int seconds) {
        now = now.addSecs(seconds);
        monitor.check();
    }

    QDateTime now = QDateTime(QDate(2025, 3, 3), QTime(9, 0), Qt::UTC);
    QList<CalendarEvent> events;
    QStringList reported;
    CalendarMeetingMonitor monitor;
};

TEST_F(MonitorTest, ReportsEachEventOnceInsideItsWindow) {
    events = {timed("lead20", 20), timed("lead21", 21), timed("late300", -300),
              timed("late301", -301), timed("lead20", 20)};
    monitor.check();
    EXPECT_EQ(reported, (QStringList{"lead20", "late300"}));  // a repeated id is reported once

    // 30 s later the 21 s event is 9 s past its start; the 301 s one is never reported.
    pass(30);
    EXPECT_EQ(reported, (QStringList{"lead20", "late300", "lead21"}));
    pass(30);
    EXPECT_EQ(reported.size(), 3);
}

TEST_F(MonitorTest, NeverReportsAllDayOrUnreadableStartsOrTheSameIdTwice) {
    events = {CalendarEvent::fromJson(QJsonObject{{"id", "day"},
                                                  {"start", QJsonObject{{"date", "2025-03-03"}}},
                                                  {"end", QJsonObject{{"date", "2025-03-04"}}}}),
              CalendarEvent::fromJson(
                  QJsonObject{{"id", "bad"},
                              {"start", QJsonObject{{"dateTime", now.toString(Qt::ISODateWithMs)}}},
                              {"end", QJsonObject{}}}),
              timed("moved", 0)};
    monitor.check();
    EXPECT_EQ(reported, QStringList{"moved"});

    // Moved later and entering the window again, or after a stop and a start: still once.
    events = {timed("moved", 600)};
    pass(590);
    monitor.stop();
    monitor.start();
    EXPECT_TRUE(monitor.isRunning());
    EXPECT_EQ(reported, QStringList{"moved"});
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
}

TEST_F(MonitorTest, WithoutACallbackAnEventIsStillRecordedAsReported) {
    monitor.onMeetingStarting = nullptr;
    events = {timed("early", -120)};
    monitor.check();
    EXPECT_TRUE(monitor.notifiedEventIDs().contains("early"));
    monitor.onMeetingStarting = [this](const CalendarEvent& event) { reported.append(event.id); };
    monitor.check();
    EXPECT_TRUE(reported.isEmpty());

    events.clear();
    monitor.check();
    EXPECT_EQ(monitor.notifiedEventIDs().size(), 1);
}

TEST_F(MonitorTest, StartChecksAtOnce) {
    events = {timed("begun", -120)};
    monitor.start();  // a meeting that began two minutes ago is offered at once
    EXPECT_EQ(reported, QStringList{"begun"});
}

}  // namespace
}  // namespace tessarine::testing
