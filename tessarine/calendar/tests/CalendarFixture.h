#pragma once

// The stand-in backend with its calendar functions, a calendar service on a settable clock,
// recorded analytics, and helpers the calendar tests share.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <memory>

#include "BackendFixture.h"
#include "CalendarFunctions.h"
#include "TestSupport.h"
#include "calendar/CalendarService.h"

namespace tessarine::testing {

// The calendar functions whose faults the tests set.
inline const QString kConnectPath = QStringLiteral("/functions/v1/google-calendar-connect");
inline const QString kEventsPath = QStringLiteral("/functions/v1/google-calendar-events-fetch");
inline const QString kListPath = QStringLiteral("/functions/v1/google-calendar-list");

class CalendarTest : public BackendTest, protected AnalyticsRecording {
protected:
    void SetUp() override;
    void TearDown() override;

    // A timed event starting `startOffset` seconds from the fixture's clock, one hour long.
    QJsonObject timedEvent(const QString& id, double startOffset,
                           const QString& summary = {}) const;
    // Signs in `email` and gives them a "login" account with a primary calendar.
    void signInWithCalendar(const QString& email = QStringLiteral("ada@example.com"));

    // Requests to one calendar function, with their parsed bodies.
    QList<QJsonObject> calls(const QString& function, const QString& action = {}) const;

    std::unique_ptr<localbackend::CalendarFunctions> calendar;
    std::unique_ptr<CalendarService> service;
    QDateTime clock = QDateTime(QDate(2025, 3, 3), QTime(9, 0), Qt::UTC);
};

// An account section as the tests build them: calendars "<id>-cN", the first primary.
localbackend::CalendarAccount makeAccount(const QString& id, int calendars, bool reachable = true,
                                          QStringList selected = {});

}  // namespace tessarine::testing
