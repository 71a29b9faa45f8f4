/*
 * Checks the calendar service from the outside: each test calls it, then compares the result or
 * the thrown error with the requests that reached a local backend. The tests steer three things,
 * namely the events the backend holds, one-off faults that replace its next reply on a path, and a
 * clock that moves only when they move it. Because cached answers send no request, the running
 * count of calls is what tells a cache hit from a new fetch. Tests that expect a reply from the
 * backend must sign in first, and a fault must be added before the call that is to meet it.
 */
#include <QJsonDocument>

#include "CalendarFixture.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

// Runs the task to its end and hands back the CalendarError it threw, so that callers can check
// kind and text. Another exception type is not caught here and leaves the helper. If nothing is
// thrown, the failure is recorded without stopping the test, and the returned InvalidResponse
// error is just a filler for the caller's checks.
template <typename T>
CalendarError expectCalendarError(QCoro::Task<T>&& task) {
    try {
        (void)awaitTask(std::move(task));
    } catch (const CalendarError& error) {
        return error;
    }
    ADD_FAILURE() << "expected a CalendarError";
    return CalendarError::invalidResponse();
}

// Keeps the order and any duplicates, so comparing the result with a list also checks the count
// and the sequence of events.
QStringList ids(const QList<CalendarEvent>& events) {
    QStringList out;
    for (const CalendarEvent& event : events)
        out.append(event.id);
    return out;
}

class CalendarServiceTest : public CalendarTest {};

TEST_F(CalendarServiceTest, EventsAreCachedFor600SecondsPerFetchKind) {
    signInWithCalendar();
    calendar->setEvents("ada@example.com", QJsonArray{timedEvent("e1", 600, "Standup")});

    EXPECT_EQ(ids(awaitTask(service->fetchEvents())), QStringList{"e1"});
    ASSERT_EQ(calls("google-calendar-events-fetch").size(), 1);
    EXPECT_EQ(calls("google-calendar-events-fetch")[0],
              (QJsonObject{{"timezone", "Europe/Berlin"}}));

    // The backend is emptied while the cache still holds e1, so the next answers show which of the
    // two they came from.
    calendar->setEvents("ada@example.com", QJsonArray{});
    // 599,900 ms and then another 100 ms make exactly 600,000 ms. An entry of that age has already
    // expired; it is served only while younger than 600 s.
    clock = clock.addMSecs(599'900);
    EXPECT_EQ(ids(awaitTask(service->fetchEvents())), QStringList{"e1"});  // 599.9 s: served
    clock = clock.addMSecs(100);
    EXPECT_TRUE(awaitTask(service->fetchEvents()).isEmpty());  // 600 s: asked again
    // The empty list was stored 600 s after the start, and the clock now stands 3,000 s before the
    // start. The age is therefore -3,600 s, which counts as below the limit, and the call count
    // stays at 2.
    clock = clock.addSecs(-3600);  // the clock was set back: a future stamp is fresh
    EXPECT_TRUE(awaitTask(service->fetchEvents()).isEmpty());  // an empty list is cached too
    EXPECT_EQ(calls("google-calendar-events-fetch").size(), 2);

    // The upcoming cache does not remember its day count; days travel as text.
    calendar->setEvents("ada@example.com", QJsonArray{timedEvent("w1", 60)});
    // The plain events list is still fresh here, yet this call reaches the server as request
    // number three: the two kinds of fetch are cached apart.
    EXPECT_EQ(ids(awaitTask(service->fetchUpcomingEvents(7))), QStringList{"w1"});
    calendar->setEvents("ada@example.com", QJsonArray{});
    // The backend is empty by now, so w1 can only come from the list fetched for 7 days. A caller
    // that needs another span within the 600 s has to invalidate first.
    EXPECT_EQ(ids(awaitTask(service->fetchUpcomingEvents(30))), QStringList{"w1"});
    ASSERT_EQ(calls("google-calendar-events-fetch").size(), 3);
    EXPECT_EQ(calls("google-calendar-events-fetch")[2],
              (QJsonObject{{"timezone", "Europe/Berlin"}, {"days", "7"}}));
}

TEST_F(CalendarServiceTest, FailuresOfTheEventsFetchBecomeTheirCalendarErrors) {
    // Nobody is signed in yet. The service refuses before it sends anything, which the empty list
    // of calls confirms.
    const CalendarError signedOut = expectCalendarError(service->fetchEvents());
    EXPECT_EQ(signedOut.kind(), CalendarErrorKind::NotAuthenticated);
    EXPECT_EQ(signedOut.description(), u"You must be signed in to view calendar events");
    EXPECT_TRUE(calls("google-calendar-events-fetch").isEmpty());

    signIn(*client);  // no calendar account: the server answers 401
    const CalendarError noAccess = expectCalendarError(service->fetchEvents());
    EXPECT_EQ(noAccess.kind(), CalendarErrorKind::NoCalendarAccess);
    EXPECT_EQ(noAccess.description(), u"No calendar access. Please sign in with Google.");

    // One server reply and the error it must turn into. The description is compared with
    // startsWith, so a full text works as well as a prefix.
    struct Case {
        Response response;
        CalendarErrorKind kind;
        QString description;  // a prefix where the rest is the decoder's
    };
    // The first three rows show how a server error gets its text: the "error" value if there is
    // one, otherwise the HTTP status, whether the body is JSON or HTML. The relay header outranks
    // the status and makes a 500 a network error. The last three are 200 replies whose body is not
    // a list of valid events, and they fail as decoding errors.
    const Case cases[] = {
        {Response::json(
             500, QJsonObject{{"error", "Token expired"}, {"step", "refresh"}, {"detail", "x"}}),
         CalendarErrorKind::ServerError, "Token expired"},
        {Response::json(502, QJsonObject{{"message", "no error key"}}),
         CalendarErrorKind::ServerError, "Server error (HTTP 502)"},
        {Response::text(503, "<html>down</html>", "text/html"), CalendarErrorKind::ServerError,
         "Server error (HTTP 503)"},
        {Response::json(500, QJsonObject{{"message", "boot"}}).withHeader("x-relay-error", "true"),
         CalendarErrorKind::NetworkError, "Network error: "},
        {Response::json(200, QJsonArray{QJsonObject{{"id", "x"}, {"start", QJsonObject{}}}}),
         CalendarErrorKind::DecodingError, "Failed to parse calendar events: "},
        {Response::text(200, "not json", "text/plain"), CalendarErrorKind::DecodingError,
         "Failed to parse calendar events: "},
        {Response::json(200, QJsonObject{{"events", QJsonArray{}}}),
         CalendarErrorKind::DecodingError, "Failed to parse calendar events: "},
    };
    for (const Case& c : cases) {
        // Failures are not cached, so each pass sends a new request and meets the fault added just
        // before it.
        backend->addFault({{}, kEventsPath, Fault::Kind::Respond, c.response});
        const CalendarError error = expectCalendarError(service->fetchEvents());
        EXPECT_EQ(error.kind(), c.kind) << c.description.toStdString();
        EXPECT_TRUE(error.description().startsWith(c.description))
            << error.description().toStdString();
    }
    // With a dropped connection there is no status to report, so the error has the same kind as a
    // relay failure.
    backend->addFault({{}, kEventsPath, Fault::Kind::Drop, {}, 0, 2});
    EXPECT_EQ(expectCalendarError(service->fetchEvents()).kind(), CalendarErrorKind::NetworkError);
}

TEST_F(CalendarServiceTest, AnInvalidationDuringAFetchMakesItAskAgain) {
    signInWithCalendar();
    calendar->setEvents("ada@example.com", QJsonArray{timedEvent("fresh", 60)});
    // This reply must still be on its way when invalidateCache runs. If it arrived earlier, the
    // fetch would simply end with "stale".
    backend->addFault({{},
                       kEventsPath,
                       Fault::Kind::Respond,
                       Response::json(200, QJsonArray{timedEvent("stale", 60)}),
                       400});
    auto fetch = service->fetchEvents();
    // Invalidating before the request has reached the backend would not prove that a reply already
    // under way is thrown away.
    ASSERT_TRUE(waitFor([&] { return calls("google-calendar-events-fetch").size() == 1; }));
    service->invalidateCache();
    // The caller's single task covers both requests: the stale reply is dropped, the service asks
    // again, and the task ends with the second answer.
    EXPECT_EQ(ids(awaitTask(std::move(fetch))), QStringList{"fresh"});
    EXPECT_EQ(calls("google-calendar-events-fetch").size(), 2);
    EXPECT_EQ(ids(awaitTask(service->fetchEvents())), QStringList{"fresh"});  // only it was kept
    EXPECT_EQ(calls("google-calendar-events-fetch").size(), 2);
}

TEST_F(CalendarServiceTest, AFailedFetchKeepsTheStaleCacheButNeverServesIt) {
    signInWithCalendar();
    calendar->setEvents("ada@example.com", QJsonArray{timedEvent("old", 60)});
    awaitTask(service->fetchEvents());
    // 700 s is past the 600 s limit, so the next call must go to the server and meets the 500.
    clock = clock.addSecs(700);
    backend->addFault({{}, kEventsPath, Fault::Kind::Respond, Response::json(500, QJsonObject{})});
    // The returned error is of no interest; the helper itself fails the test if the fetch falls
    // back on the old list.
    expectCalendarError(service->fetchEvents());
    calendar->setEvents("ada@example.com", QJsonArray{timedEvent("new", 60)});
    // The three requests are the one that filled the cache, the failed one and this one. The
    // failure did not renew the old entry, or "old" would come back here.
    EXPECT_EQ(ids(awaitTask(service->fetchEvents())), QStringList{"new"});
    EXPECT_EQ(calls("google-calendar-events-fetch").size(), 3);
}

TEST_F(CalendarServiceTest, EventsOfOneSignInNeverReachTheNext) {
    signInWithCalendar("ada@example.com");
    calendar->setEvents("ada@example.com", QJsonArray{timedEvent("ada", 60)});
    EXPECT_EQ(ids(awaitTask(service->fetchEvents())), QStringList{"ada"});
    awaitTask(client->auth().signOut());
    // The clock has not moved and nothing was invalidated, so the first list is still young enough
    // to be served. Only the change of sign-in can keep it from the second user.
    signInWithCalendar("bo@example.com");
    calendar->setEvents("bo@example.com", QJsonArray{timedEvent("bo", 60)});
    EXPECT_EQ(ids(awaitTask(service->fetchEvents())), QStringList{"bo"});

    // A reply that arrives after its sign-in ended is not kept, nor handed back.
    backend->addFault({{},
                       kEventsPath,
                       Fault::Kind::Respond,
                       Response::json(200, QJsonArray{timedEvent("late", 60)}),
                       500});
    // The list just fetched is still fresh. Without this call the next fetch would be answered
    // from the cache, and the third request awaited below would never come.
    service->invalidateCache();
    auto fetch = service->fetchEvents();
    ASSERT_TRUE(waitFor([&] { return calls("google-calendar-events-fetch").size() == 3; }));
    awaitTask(client->auth().signOut());
    try {
        awaitTask(std::move(fetch));
        ADD_FAILURE() << "the late reply was handed back";
    } catch (const CalendarError& error) {
        // The late reply was a valid 200, but the fetch ends with the same kind of error as one
        // started without a sign-in.
        EXPECT_EQ(error.kind(), CalendarErrorKind::NotAuthenticated);
    }
}

TEST_F(CalendarServiceTest, SelectAndDisconnectInvalidateOnlyWhenTheServerAgreed) {
    signInWithCalendar();
    calendar->addAccount("ada@example.com", makeAccount("work", 3));
    const QList<CalendarAccountSection> accounts = awaitTask(service->listAccounts());
    // The sign-in brings one account and addAccount a second, so "work" stands at index 1. The
    // check is fatal because the lines below index into the list.
    ASSERT_EQ(accounts.size(), 2);
    EXPECT_EQ(accounts[1].id, u"work");
    EXPECT_EQ(accounts[1].calendars.size(), 3);
    EXPECT_TRUE(accounts[1].calendars[0].primary);
    EXPECT_TRUE(accounts[1].reachable);

    // The generation is read right before each change, so the test does not depend on how often
    // the sign-in or the listing moved it.
    qint64 generation = service->cacheGeneration();
    awaitTask(service->selectCalendars("work", {"work-c1", "work-c2"}));
    EXPECT_EQ(service->cacheGeneration(), generation + 1);
    EXPECT_EQ(calendar->accounts("ada@example.com")[1].selected,
              (QStringList{"work-c1", "work-c2"}));
    // Selecting goes to the list function under the action "select", with the calendar ids as a
    // JSON array.
    EXPECT_EQ(calls("google-calendar-list", "select").last().value("calendar_ids").toArray().size(),
              2);

    // {"ok": false} is a refusal: it fails and invalidates nothing.
    generation = service->cacheGeneration();
    backend->addFault(
        {{},
         kListPath,
         Fault::Kind::Respond,
         Response::json(200, QJsonObject{{"ok", false}, {"error", "Calendar is read-only"}})});
    EXPECT_EQ(expectCalendarError(service->selectCalendars("work", {})).description(),
              u"Calendar is read-only");
    // A refusal without an "error" text has nothing to show the user, so it becomes
    // InvalidResponse instead.
    backend->addFault(
        {{}, kListPath, Fault::Kind::Respond, Response::json(200, QJsonObject{{"ok", false}})});
    EXPECT_EQ(expectCalendarError(service->disconnectAccount("work")).kind(),
              CalendarErrorKind::InvalidResponse);
    // A reply without "ok" is the client's decoding failure, passed on as it is.
    backend->addFault({{}, kListPath, Fault::Kind::Respond, Response::json(200, QJsonObject{})});
    EXPECT_EQ(expectBackendError(service->disconnectAccount("work")).kind(),
              BackendErrorKind::Decoding);
    // An account the server does not know gives the client's own 404 error, not a CalendarError.
    // Callers of these methods must be ready for both types.
    EXPECT_EQ(expectBackendError(service->disconnectAccount("nope")).status(), 404);
    // One comparison covers the four failed calls above: none of them moved the generation.
    EXPECT_EQ(service->cacheGeneration(), generation);

    awaitTask(service->disconnectAccount("work"));
    EXPECT_EQ(service->cacheGeneration(), generation + 1);
    EXPECT_EQ(calendar->accounts("ada@example.com").size(), 1);
}

TEST_F(CalendarServiceTest, ConnectAndClaimMapTheirFailures) {
    signInWithCalendar();
    const CalendarConnectStart start = awaitTask(service->startConnect());
    EXPECT_EQ(start.url.host(), u"127.0.0.1");
    // Fatal, because the nonce is optional and is dereferenced from here on.
    ASSERT_TRUE(start.nonce);
    EXPECT_EQ(*start.nonce, calendar->lastNonce());
    EXPECT_TRUE(backend->requests().last().body.isEmpty());  // a start sends no body

    // Taken before the one claim that succeeds, and compared again after all the failing ones.
    const qint64 generation = service->cacheGeneration();
    EXPECT_EQ(awaitTask(service->claimConnection(*start.nonce)), u"calendar@example.com");
    EXPECT_EQ(service->cacheGeneration(), generation + 1);
    EXPECT_EQ(calls("google-calendar-connect", "claim").last(),
              (QJsonObject{{"action", "claim"}, {"nonce", *start.nonce}}));

    // Claimed once: the server's error text, "step" and all, shows only its "error".
    EXPECT_EQ(expectCalendarError(service->claimConnection(*start.nonce)).description(),
              u"This connection link is not valid.");
    // A 401 on a claim shows the server's own text, or the status if there is none. The events
    // fetch instead turns its 401 into the fixed "No calendar access" message.
    backend->addFault({{},
                       kConnectPath,
                       Fault::Kind::Respond,
                       Response::json(401, QJsonObject{{"error", "Session expired"}})});
    EXPECT_EQ(expectCalendarError(service->claimConnection("n")).description(), u"Session expired");
    backend->addFault({{}, kConnectPath, Fault::Kind::Respond, Response::json(401, QJsonObject{})});
    EXPECT_EQ(expectCalendarError(service->claimConnection("n")).description(),
              u"Server error (HTTP 401)");
    backend->addFault({{},
                       kConnectPath,
                       Fault::Kind::Respond,
                       Response::json(500, QJsonObject{}).withHeader("x-relay-error", "true")});
    EXPECT_EQ(expectCalendarError(service->claimConnection("n")).kind(),
              CalendarErrorKind::NetworkError);
    // A successful status with an unexpected body is the client's decoding error, passed on
    // unchanged as with disconnectAccount.
    backend->addFault(
        {{}, kConnectPath, Fault::Kind::Respond, Response::json(200, QJsonObject{{"mail", "x"}})});
    EXPECT_EQ(expectBackendError(service->claimConnection("n")).kind(), BackendErrorKind::Decoding);
    // Still one step above the start: the successful claim counted, and the five failed ones after
    // it did not.
    EXPECT_EQ(service->cacheGeneration(), generation + 1);

    // The replies decode well, since "url" is a string each time, but none holds an address that a
    // browser could open. startConnect has to reject them itself.
    for (const char* url : {"not an address", "", "mailto:"}) {
        backend->addFault({{},
                           kConnectPath,
                           Fault::Kind::Respond,
                           Response::json(200, QJsonObject{{"url", url}})});
        EXPECT_EQ(expectCalendarError(service->startConnect()).description(),
                  u"The server returned an unexpected response.")
            << url;
    }
}

}  // namespace
}  // namespace tessarine::testing
