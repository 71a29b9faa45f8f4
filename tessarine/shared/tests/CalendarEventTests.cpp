/*
 * Feeds calendar JSON to CalendarEvent and checks the values derived from it: start and end, the
 * menu text, the attendee lists and the facts a CalendarContext takes over for a recording. Most
 * cases go through decode, while the reply tests use listFromJson to show that errors are not
 * confined to one entry. The fixture fixes the default locale, because the expected times are
 * written in the US English form.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <gtest/gtest.h>

#include "shared/CalendarContext.h"
#include "shared/CalendarEvent.h"

namespace tessarine::testing {
namespace {

// Text that is not a JSON object turns into an empty object here, so a typo in a test's JSON shows
// up as missing fields.
CalendarEvent decode(const char* json) {
    return CalendarEvent::fromJson(QJsonDocument::fromJson(json).object());
}

// A local wall-clock time written with its offset, as the provider sends it.
QString localDateTime(QDate date, QTime time) {
    // Qt writes a local time in ISO form without an offset, and such a text is among those the
    // parser refuses below. The offset is taken for this very date, so daylight saving is right in
    // whatever zone the test runs.
    const QDateTime local(date, time, Qt::LocalTime);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

class CalendarEventTest : public ::testing::Test {
protected:
    // timeText has to come out as "2:05 PM" on every machine, whatever its own locale.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // The default locale is shared by the whole process, so it is set back for the tests that
    // follow.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(CalendarEventTest, StartAndEndAreReadFromDateTimeFirstThenFromTheDay) {
    const QString at = localDateTime(QDate(2025, 3, 1), QTime(14, 5));
    // The two start values lie a month apart, so the expectations show which one was used. Both %1
    // marks are filled by the one arg call.
    const CalendarEvent both = decode(QStringLiteral(R"({"id": "a", "summary": "Sync",
        "start": {"dateTime": "%1", "date": "2025-02-01"}, "end": {"dateTime": "%1"}})")
                                          .arg(at)
                                          .toUtf8());
    EXPECT_FALSE(both.isAllDay());
    // QDateTime compares moments in time, so a value read with an offset equals the same moment in
    // local time.
    EXPECT_EQ(both.startDate(), QDateTime(QDate(2025, 3, 1), QTime(14, 5), Qt::LocalTime));
    EXPECT_EQ(both.timeText(), u"2:05 PM");
    EXPECT_EQ(both.menuTitle(), u"2:05 PM  Sync");

    const CalendarEvent day = decode(R"({"id": "b", "summary": "Offsite",
        "start": {"date": "2025-03-01"}, "end": {"date": "2025-03-02"}})");
    EXPECT_TRUE(day.isAllDay());
    // A day without a time starts at local midnight, not at midnight UTC, which could fall on
    // another date.
    EXPECT_EQ(day.startDate(), QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::LocalTime));
    EXPECT_EQ(day.timeText(), u"All day");
    EXPECT_EQ(day.menuTitle(), u"All day  Offsite");

    // A dateTime that does not parse is not rescued by the day.
    for (const char* bad :
         {"2025-03-01T14:05:00.250Z", "2025-03-01 14:05:00Z", "2025-03-01T14:05:00",
          "2025-03-01T14:05:00+0100", "2025-02-30T10:00:00Z", "2025-03-01T25:00:00Z"}) {
        // The six texts fail, in order, for a fraction of a second, a space instead of the T, no
        // offset, an offset without its colon, a day February does not have, and an hour past 23.
        const CalendarEvent event = CalendarEvent::fromJson(
            QJsonObject{{"id", "c"},
                        {"summary", "Title"},
                        {"start", QJsonObject{{"dateTime", bad}, {"date", "2025-03-01"}}},
                        {"end", QJsonObject{}}});
        EXPECT_FALSE(event.startDate()) << bad;
        // An event with an unreadable dateTime does not count as all day although a date is
        // present; its time text is empty, and the menu title drops the gap in front of the title
        // as well.
        EXPECT_FALSE(event.isAllDay()) << bad;
        EXPECT_EQ(event.timeText(), u"") << bad;
        EXPECT_EQ(event.menuTitle(), u"Title") << bad;
        EXPECT_FALSE(event.endDate());  // an empty end object has neither value
    }
    // 14:05 at seven and a half hours behind UTC is 21:35 UTC, so the minutes of the offset count
    // too.
    EXPECT_EQ(CalendarDates::parseDateTime("2025-03-01T14:05:00-07:30"),
              QDateTime(QDate(2025, 3, 1), QTime(21, 35), Qt::UTC));
}

TEST_F(CalendarEventTest, MenuTitleCutsLongTitlesByUserPerceivedCharacters) {
    struct Case {
        // Absent and empty are different cases: no summary shows the placeholder, an empty one
        // stays empty.
        std::optional<QString> summary;
        QString title;
    };
    // Thirty characters is the longest title shown whole; from the thirty-first on, the rest is
    // replaced by an ellipsis.
    const QString thirty(30, u'x');
    // Each of these takes four UTF-16 units, so 31 of them are 124 units and are cut to 120 plus
    // the ellipsis. Cutting by units would stop after seven and a half. The accented e below makes
    // the opposite point: 60 units, but only 30 characters, so nothing is cut.
    const QString emoji = QStringLiteral("👍🏽");  // one character made of two code points
    const Case cases[] = {
        {std::nullopt, QStringLiteral("(No title)")},
        {QString(), QString()},
        {thirty, thirty},
        {thirty + u'y', thirty + QChar(0x2026)},
        {emoji.repeated(31), emoji.repeated(30) + QChar(0x2026)},
        {QStringLiteral("e\u0301").repeated(30), QStringLiteral("e\u0301").repeated(30)},
    };
    for (const Case& c : cases) {
        // The event has no start, so its time text is empty and the menu title is the title alone.
        CalendarEvent event;
        event.id = QStringLiteral("x");
        event.summary = c.summary;
        EXPECT_EQ(event.menuTitle(), c.title) << c.title.toStdString();
    }
}

TEST_F(CalendarEventTest, AttendeeListsLeaveOutTheUserAndFollowTheirOwnRules) {
    // The entries cover the user, an email with spaces around it, a blank name, a name without
    // email, neither of the two, and both empty. A self that is false, null or absent means
    // another person.
    const CalendarEvent event = decode(R"({"id": "a", "start": {}, "end": {}, "attendees": [
        {"email": "me@example.com", "displayName": "Me", "self": true},
        {"email": " grace@example.com\t", "displayName": "Grace Hopper", "self": false},
        {"email": "alan@example.com", "displayName": "   "},
        {"displayName": "Only Name", "self": null},
        {"responseStatus": "accepted"},
        {"email": "", "displayName": ""}]})");
    // Names are taken as they stand, so blank and empty ones stay in the list; the entry with no
    // displayName and no email is left out.
    EXPECT_EQ(event.otherAttendeeNames(), (QStringList{"Grace Hopper", "   ", "Only Name", ""}));
    // Contacts are cleaned: the email is trimmed, a blank name leaves the email alone, a missing
    // email leaves the name alone, and an entry with neither is dropped.
    EXPECT_EQ(event.otherAttendeeContacts(),
              (QStringList{"Grace Hopper <grace@example.com>", "alan@example.com", "Only Name"}));

    // No list, a null list and a list holding only the user all give empty results.
    for (
        const char* json :
        {R"({"id": "a", "start": {}, "end": {}})",
         R"({"id": "a", "start": {}, "end": {}, "attendees": null})",
         R"({"id": "a", "start": {}, "end": {}, "attendees": [{"email": "me@x", "self": true}]})"}) {
        const CalendarEvent lonely = decode(json);
        EXPECT_TRUE(lonely.otherAttendeeNames().isEmpty()) << json;
        EXPECT_TRUE(lonely.otherAttendeeContacts().isEmpty()) << json;
    }
}

TEST_F(CalendarEventTest, OneBadEventFailsTheWholeReply) {
    // Null optional members and an unknown key are accepted, so in the loop below the failure can
    // only come from the second entry.
    const char* good =
        R"({"id": "ok", "start": {"date": "2025-03-01"}, "end": {"date": "2025-03-02"},
                           "summary": null, "htmlLink": null, "extra": [1, 2]})";
    const char* bad[] = {
        R"({"id": "x", "start": {"date": "2025-03-01"}})",               // no end
        R"({"id": null, "start": {}, "end": {}})",                       // null id
        R"({"id": 7, "start": {}, "end": {}})",                          // id of the wrong type
        R"({"id": "x", "start": "today", "end": {}})",                   // start not an object
        R"({"id": "x", "start": {"dateTime": 1740000000}, "end": {}})",  // dateTime not text
        R"({"id": "x", "start": {}, "end": {}, "summary": 3})",          // summary not text
        R"({"id": "x", "start": {}, "end": {}, "attendees": {}})",       // not a list
        R"({"id": "x", "start": {}, "end": {}, "attendees": [{"self": "yes"}]})",  // self not
                                                                                   // Boolean
        R"({"id": "x", "start": {}, "end": {}, "attendees": ["a@b.c"]})",  // entry not an object
        R"("just text")",
    };
    const QJsonArray one{QJsonDocument::fromJson(good).object()};
    const QList<CalendarEvent> events = CalendarEvent::listFromJson(one);
    ASSERT_EQ(events.size(), 1);
    EXPECT_FALSE(events[0].summary);
    EXPECT_FALSE(events[0].attendees);
    for (const char* json : bad) {
        // The good event stands first, so a reader that returned what it had decoded so far would
        // not pass.
        const QByteArray array = QByteArray("[") + good + "," + json + "]";
        EXPECT_THROW(CalendarEvent::listFromJson(QJsonDocument::fromJson(array).array()),
                     CalendarDecodingFailure)
            << json;
    }
    // A lone object is refused, not taken as an empty list or as a single event.
    EXPECT_THROW(CalendarEvent::listFromJson(QJsonObject{}), CalendarDecodingFailure);
}

TEST_F(CalendarEventTest, ContextCarriesTheEventsFactsForARecording) {
    const CalendarContext timed(
        decode(R"({"id": "e1", "start": {"dateTime": "2025-03-01T14:00:00Z"},
        "end": {"dateTime": "2025-03-01T14:30:00Z"},
        "attendees": [{"email": "me@x.com", "self": true}, {"email": "bo@x.com", "displayName": "Bo"}]})"));
    EXPECT_EQ(timed.calendarEventId, u"e1");
    // An absent summary becomes "Meeting" here, not the menu's "(No title)"; the empty summary in
    // the next case is kept empty.
    EXPECT_EQ(timed.title, u"Meeting");
    // The user is left out and the rest have the form of otherAttendeeContacts.
    EXPECT_EQ(timed.attendees, QStringList{"Bo <bo@x.com>"});
    EXPECT_EQ(timed.scheduledStart, QDateTime(QDate(2025, 3, 1), QTime(14, 0), Qt::UTC));
    EXPECT_EQ(timed.scheduledEnd, QDateTime(QDate(2025, 3, 1), QTime(14, 30), Qt::UTC));

    const CalendarContext allDay(
        decode(R"({"id": "e2", "summary": "", "start": {"date": "2025-03-01"},
        "end": {"date": "2025-03-02"}, "attendees": [{"email": "me@x.com", "self": true}]})"));
    EXPECT_EQ(allDay.title, u"");
    EXPECT_TRUE(allDay.attendees.isEmpty());
    EXPECT_EQ(allDay.scheduledStart, QDateTime(QDate(2025, 3, 1), QTime(0, 0), Qt::LocalTime));
    // The end is midnight at the start of the given end date, so this event spans the whole of 1
    // March.
    EXPECT_EQ(allDay.scheduledEnd, QDateTime(QDate(2025, 3, 2), QTime(0, 0), Qt::LocalTime));

    // The start's date does not replace the unreadable dateTime. The context is still made, with
    // its title and without times, so a bad time does not stop it from being used.
    const CalendarContext broken(decode(R"({"id": "e3", "summary": "Standup",
        "start": {"dateTime": "soon", "date": "2025-03-01"}, "end": {}})"));
    EXPECT_EQ(broken.title, u"Standup");
    EXPECT_FALSE(broken.scheduledStart);
    EXPECT_FALSE(broken.scheduledEnd);
}

}  // namespace
}  // namespace tessarine::testing
