/*
 * Runs a CalendarService against a local backend, with the clock and time zone fixed so that tests
 * control cache age and the zone sent. SetUp layers the calendar functions over the base fixture's
 * backend and the service over its client. A test adds accounts through `calendar`, drives
 * `service`, then reads back what was sent with calls().
 */
#include "CalendarFixture.h"

#include <QJsonDocument>

namespace tessarine::testing {

void CalendarTest::SetUp() {
    startRecordingAnalytics();
    BackendTest::SetUp();
    calendar = std::make_unique<localbackend::CalendarFunctions>(*backend);
    CalendarService::Options options;
    // Reads the member at each call, so a test that moves `clock` ages the caches without waiting.
    options.now = [this] { return clock; };
    options.timeZoneId = [] { return QStringLiteral("Europe/Berlin"); };
    service = std::make_unique<CalendarService>(*client, options);
}

void CalendarTest::TearDown() {
    // The service keeps a reference to the client, so it goes before the base teardown; the
    // calendar functions are released after it.
    service.reset();
    BackendTest::TearDown();
    calendar.reset();
    stopRecordingAnalytics();
}

QJsonObject CalendarTest::timedEvent(const QString& id, double startOffset,
                                     const QString& summary) const {
    // Qt::ISODate writes whole seconds: an offset of 1.5 becomes 1500 ms but is sent as 09:00:01.
    const QDateTime start = clock.addMSecs(qint64(startOffset * 1000));
    QJsonObject event{
        {"id", id},
        {"start", QJsonObject{{"dateTime", start.toString(Qt::ISODate)}}},
        {"end", QJsonObject{{"dateTime", start.addSecs(3600).toString(Qt::ISODate)}}}};
    if (!summary.isEmpty())
        event.insert("summary", summary);
    return event;
}

void CalendarTest::signInWithCalendar(const QString& email) {
    signIn(*client, email);
    localbackend::CalendarAccount account = makeAccount(QStringLiteral("login-") + email, 1);
    account.email = email;
    calendar->addAccount(email, account);
}

QList<QJsonObject> CalendarTest::calls(const QString& function, const QString& action) const {
    QList<QJsonObject> out;
    for (const auto& request : backend->requests()) {
        if (request.path != QStringLiteral("/functions/v1/") + function)
            continue;
        // A body that is not a JSON object reads as an empty one: listed when no action is asked
        // for, skipped otherwise.
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (!action.isEmpty() && body.value("action").toString() != action)
            continue;
        out.append(body);
    }
    return out;
}

localbackend::CalendarAccount makeAccount(const QString& id, int calendars, bool reachable,
                                          QStringList selected) {
    localbackend::CalendarAccount account;
    account.id = id;
    account.email = id + QStringLiteral("@example.com");
    account.reachable = reachable;
    for (int i = 0; i < calendars; ++i) {
        const QString calendarId = id + QStringLiteral("-c") + QString::number(i);
        account.calendars.append(QJsonObject{{"id", calendarId},
                                             {"summary", QStringLiteral("Calendar %1").arg(i)},
                                             {"primary", i == 0}});
    }
    // Not checked against the calendars above, so a test can select an id the account lacks.
    account.selected = std::move(selected);
    return account;
}

}  // namespace tessarine::testing
