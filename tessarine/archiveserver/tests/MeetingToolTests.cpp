/*
 * Checks the meeting tools through their JSON replies: paging, date and participant filters, text
 * cuts and transcript windows. Each test opens a temporary data root, saves meetings built with
 * the fixture's helpers, then calls a tool by name and compares the object that comes back. The
 * root has to exist before the first save and outlive the last call, so it is the first local of
 * the test. Expected rows follow from the loop index or the date given to a meeting, so changing
 * the setup moves the expected titles and offsets too.
 */
#include <gtest/gtest.h>

#include "ArchiveFixture.h"

using namespace tessarine;
using namespace tessarine::archivetest;
using S = TranscriptSegment::Speaker;

// Forty-five meetings make two full pages of the default 20 and a last one of 5. A cursor is the
// text "offset:N", where N counts rows from the newest meeting.
TEST(ListMeetings, PagesNewestFirstAndFollowsCursors) {
    tessarine::testing::TempDataRoot root;
    // One day apart, so the order by date is unambiguous: m0 is 1 January and m44, the newest, is
    // 14 February.
    for (int i = 0; i < 45; ++i)
        save(meeting(QStringLiteral("m%1").arg(i), at(2026, 1, 1).addDays(i)));
    QJsonObject page = call(QStringLiteral("list_meetings"));
    EXPECT_EQ(page.value(u"total").toInt(), 45);
    QJsonArray rows = page.value(u"meetings").toArray();
    ASSERT_EQ(rows.size(), 20);
    EXPECT_EQ(rows.at(0).toObject().value(u"title").toString(), u"m44");
    // keys() returns the names sorted, so the expected list is alphabetical. It is the full set: a
    // field added to the row fails here.
    EXPECT_EQ(rows.at(0).toObject().keys(),
              (QStringList{"date", "duration_minutes", "has_summary", "has_transcript", "id",
                           "participants", "title"}));
    EXPECT_EQ(page.value(u"next_cursor").toString(), u"offset:20");
    page = call(QStringLiteral("list_meetings"),
                {{QStringLiteral("cursor"), QStringLiteral("offset:20")}});
    // Row 0 is m44, so row 20 is m24, with no row repeated or skipped between the pages.
    EXPECT_EQ(page.value(u"meetings").toArray().at(0).toObject().value(u"title").toString(),
              u"m24");
    EXPECT_EQ(page.value(u"next_cursor").toString(), u"offset:40");
    page = call(QStringLiteral("list_meetings"),
                {{QStringLiteral("cursor"), QStringLiteral("offset:40")}});
    // Rows 40 to 44 remain, and the missing next_cursor is how a client learns that it has reached
    // the end.
    EXPECT_EQ(page.value(u"meetings").toArray().size(), 5);
    EXPECT_FALSE(page.contains(u"next_cursor"));
    // An offset past the end gives an empty page and no error, while total still counts the whole
    // archive.
    page = call(QStringLiteral("list_meetings"),
                {{QStringLiteral("cursor"), QStringLiteral("offset:400")}});
    EXPECT_EQ(page.value(u"meetings").toArray().size(), 0);
    EXPECT_EQ(page.value(u"total").toInt(), 45);
    // A limit above the number of meetings returns them all in one page.
    EXPECT_EQ(call(QStringLiteral("list_meetings"), {{QStringLiteral("limit"), 1000}})
                  .value(u"meetings")
                  .toArray()
                  .size(),
              45);
    // A negative limit is raised to 1, so the page still holds a row.
    EXPECT_EQ(call(QStringLiteral("list_meetings"), {{QStringLiteral("limit"), -3}})
                  .value(u"meetings")
                  .toArray()
                  .size(),
              1);
}

// The four meetings sit within a second of the edges of 1 August, so an off-by-one second in
// either bound changes the titles.
TEST(ListMeetings, DateRangeAndParticipantFilters) {
    tessarine::testing::TempDataRoot root;
    Meeting late = meeting(QStringLiteral("late"), at(2026, 8, 1, 23, 59, 59));
    late.attendees = QStringList{QStringLiteral("Maya Chen <maya@example.com>")};
    // One second short of 45 minutes: 2699 / 60 is 44.98, and the row below reports 44 because
    // minutes are rounded down.
    late.duration = 2699;
    late.transcript = QStringLiteral("x");
    save(late);
    Meeting midnight = meeting(QStringLiteral("midnight"), at(2026, 8, 2, 0, 0, 0));
    midnight.speakerNames = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Omar")}};
    save(midnight);
    save(meeting(QStringLiteral("after"), at(2026, 8, 2, 0, 0, 1)));
    save(meeting(QStringLiteral("before"), at(2026, 7, 31, 23, 59, 59)));

    const auto titles = [](const QJsonObject& args) {
        return strings(call(QStringLiteral("list_meetings"), args).value(u"meetings").toArray(),
                       u"title");
    };
    // A bare date as "to" reaches up to and including the next midnight: "midnight" is in and
    // "after", one second later, is out. "before" falls one second ahead of "from".
    EXPECT_EQ(titles({{QStringLiteral("from"), QStringLiteral("2026-08-01")},
                      {QStringLiteral("to"), QStringLiteral("2026-08-01")}}),
              (QStringList{"midnight", "late"}));
    // With a time given, the bound is that very second and is inclusive, so "late" stays and
    // "midnight" drops out.
    EXPECT_EQ(titles({{QStringLiteral("to"), QStringLiteral("2026-08-01T23:59:59Z")}}),
              (QStringList{"late", "before"}));
    // A range that ends before it starts matches nothing; the bounds are not swapped.
    EXPECT_EQ(titles({{QStringLiteral("from"), QStringLiteral("2026-08-03")},
                      {QStringLiteral("to"), QStringLiteral("2026-08-01")}}),
              QStringList());
    // A date in another form is ignored, not refused, so the filter falls away and the four
    // meetings come back.
    EXPECT_EQ(titles({{QStringLiteral("from"), QStringLiteral("01/08/2026")}}).size(), 4);
    // A substring of any participant name in any letter case: "Maya Chen <maya@example.com>"
    // and the voice "Omar" both hold "ma".
    EXPECT_EQ(titles({{QStringLiteral("participant"), QStringLiteral("MA")}}),
              (QStringList{"midnight", "late"}));
    EXPECT_EQ(titles({{QStringLiteral("participant"), QStringLiteral("ma")}}),
              (QStringList{"midnight", "late"}));
    EXPECT_EQ(titles({{QStringLiteral("participant"), QStringLiteral("oMaR")}}),
              QStringList{"midnight"});
    // Empty text counts as no filter.
    EXPECT_EQ(titles({{QStringLiteral("participant"), QString()}}).size(), 4);

    // One meeting matches "maya", so row 0 is the meeting saved as "late".
    const QJsonObject row = call(QStringLiteral("list_meetings"),
                                 {{QStringLiteral("participant"), QStringLiteral("maya")}})
                                .value(u"meetings")
                                .toArray()
                                .at(0)
                                .toObject();
    EXPECT_EQ(row.value(u"date").toString(), u"2026-08-01T23:59:59Z");
    EXPECT_EQ(row.value(u"duration_minutes").toInt(), 44);
    EXPECT_TRUE(row.value(u"has_transcript").toBool());
    EXPECT_FALSE(row.value(u"has_summary").toBool());
    EXPECT_EQ(row.value(u"id").toString(), idText(late));
}

// Long texts are cut at 50000 characters as a reader counts them, not at 50000 UTF-16 units.
TEST(GetMeeting, FieldsCutsAndRecommendations) {
    tessarine::testing::TempDataRoot root;
    Meeting m = meeting(QStringLiteral("Review"), at(2026, 8, 1));
    m.summary = QString(60000, u'a');
    // 49999 letters plus the accented e make 50000 characters in 50001 units. The cut therefore
    // falls before the x and keeps the accent; counting units would strip it.
    m.notes = QString(49999, u'n') + QStringLiteral("e\u0301x");  // the accent joins its letter
    m.transcript = QStringLiteral("Plain text only");
    m.insights = QJsonObject{
        {QStringLiteral("recommendations"),
         QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")},
                                {QStringLiteral("type"), QStringLiteral("tip")},
                                {QStringLiteral("style"), QStringLiteral("growth")},
                                {QStringLiteral("title"), QStringLiteral("Open with the goal")},
                                {QStringLiteral("body"), QStringLiteral("Say why first.")},
                                {QStringLiteral("priority"), 1}}}}};
    save(m);
    // The id is accepted in lower case.
    const QJsonObject result =
        call(QStringLiteral("get_meeting"), {{QStringLiteral("id"), idText(m).toLower()}});
    EXPECT_EQ(result.value(u"summary").toString().size(), 50000);
    EXPECT_EQ(result.value(u"notes").toString(), QString(49999, u'n') + QStringLiteral("e\u0301"));
    // A transcript held as plain text has no timed segments to count.
    EXPECT_EQ(result.value(u"transcript_lines").toInt(), 0);
    // The reply keeps title and body; id, type, style and priority are left out.
    EXPECT_EQ(
        result.value(u"recommendations").toArray(),
        (QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("Open with the goal")},
                                {QStringLiteral("body"), QStringLiteral("Say why first.")}}}));

    // A recommendation of another form: the document does not decode and none is listed.
    Meeting odd = meeting(QStringLiteral("Odd"), at(2026, 8, 3));
    // The copy detaches when it is written to, so the insights of m stay as they were saved.
    odd.insights = m.insights;
    (*odd.insights)[QStringLiteral("recommendations")] =
        QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("t")},
                               {QStringLiteral("priority"), QStringLiteral("high")}}};
    save(odd);
    EXPECT_FALSE(call(QStringLiteral("get_meeting"), {{QStringLiteral("id"), idText(odd)}})
                     .contains(u"recommendations"));

    Meeting empty = meeting(QStringLiteral("No recs"), at(2026, 8, 2));
    empty.insights = QJsonObject{{QStringLiteral("recommendations"), QJsonArray()}};
    save(empty);
    // The exact member count makes an added or dropped field show up.
    EXPECT_EQ(call(QStringLiteral("get_meeting"), {{QStringLiteral("id"), idText(empty)}}).size(),
              8);
}

// Line i starts at i * 10 + 0.9 seconds, so a start time leads straight back to a line number, and
// the fraction shows how ts_sec is rounded.
TEST(GetTranscriptSegment, CentresOnAMomentAndPages) {
    tessarine::testing::TempDataRoot root;
    Meeting m = meeting(QStringLiteral("Long"), at(2026, 8, 1));
    m.speakerNames = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Dana")}};
    QList<TranscriptSegment> segments;
    for (int i = 0; i < 100; ++i) {
        // The three cases yield the three speaker texts checked below: "You" for Me, "Dana"
        // through the S1 entry of speakerNames, and "Them" where a segment has no label.
        segments.append(
            i % 3 == 0 ? segment(S::Me, QStringLiteral("line %1").arg(i), i * 10 + 0.9, i * 10 + 5)
            : i % 3 == 1
                ? segment(S::Them, QStringLiteral("line %1").arg(i), i * 10 + 0.9, i * 10 + 5,
                          QStringLiteral("S1"))
                : segment(S::Them, QStringLiteral("line %1").arg(i), i * 10 + 0.9, i * 10 + 5));
    }
    m.timestampedTranscript = segments;
    save(m);
    // The arguments are taken by value so that the meeting id can be added to them.
    const auto page = [&](QJsonObject args) {
        args.insert(QStringLiteral("meeting_id"), idText(m));
        return call(QStringLiteral("get_transcript_segment"), args);
    };
    const auto firstLine = [](const QJsonObject& r) {
        return r.value(u"lines").toArray().at(0).toObject();
    };

    QJsonObject r = page({{QStringLiteral("around_ts"), 5000}});
    EXPECT_EQ(firstLine(r).value(u"text").toString(), u"line 79");
    EXPECT_EQ(r.value(u"lines").toArray().size(), 21);
    EXPECT_FALSE(r.contains(u"next_cursor"));
    EXPECT_EQ(r.value(u"total_lines").toInt(), 100);

    r = page({{QStringLiteral("around_ts"), 0}});
    EXPECT_EQ(firstLine(r), (QJsonObject{{QStringLiteral("speaker"), QStringLiteral("You")},
                                         {QStringLiteral("text"), QStringLiteral("line 0")},
                                         {QStringLiteral("ts_sec"), 0}}));
    EXPECT_EQ(r.value(u"next_cursor").toString(), u"offset:40");
    // A cursor takes precedence over around_ts, so a client may repeat its first arguments while
    // paging.
    EXPECT_EQ(firstLine(page({{QStringLiteral("around_ts"), 0},
                              {QStringLiteral("cursor"), QStringLiteral("offset:60")}}))
                  .value(u"text")
                  .toString(),
              u"line 60");
    EXPECT_EQ(firstLine(page({{QStringLiteral("around_ts"), 500},
                              {QStringLiteral("cursor"), QJsonValue(QJsonValue::Null)}}))
                  .value(u"text")
                  .toString(),
              u"line 0");
    r = page({{QStringLiteral("around_ts"), 301}, {QStringLiteral("limit"), 1}});
    EXPECT_EQ(firstLine(r), (QJsonObject{{QStringLiteral("speaker"), QStringLiteral("Dana")},
                                         {QStringLiteral("text"), QStringLiteral("line 31")},
                                         {QStringLiteral("ts_sec"), 310}}));
    EXPECT_EQ(firstLine(page({{QStringLiteral("cursor"), QStringLiteral("offset:2")}}))
                  .value(u"speaker")
                  .toString(),
              u"Them");
    EXPECT_EQ(firstLine(page({{QStringLiteral("around_ts"), QStringLiteral("300")}}))
                  .value(u"text")
                  .toString(),
              u"line 0");
}

// Without segments, the paragraphs of the plain text serve as lines. Three line feeds in a row
// yield no empty paragraph, the blank after "Second paragraph" is kept, and around_ts has no
// effect.
TEST(GetTranscriptSegment, PlainTextForm) {
    tessarine::testing::TempDataRoot root;
    Meeting m = meeting(QStringLiteral("Imported"), at(2026, 8, 1));
    m.transcript = QStringLiteral("First paragraph\n\nSecond paragraph \n\n\nThird");
    save(m);
    const QJsonObject r =
        call(QStringLiteral("get_transcript_segment"),
             {{QStringLiteral("meeting_id"), idText(m)}, {QStringLiteral("around_ts"), 100}});
    EXPECT_EQ(r.value(u"total_lines").toInt(), 3);
    EXPECT_EQ(strings(r.value(u"lines").toArray(), u"text"),
              (QStringList{"First paragraph", "Second paragraph ", "Third"}));
    EXPECT_EQ(r.value(u"note").toString(),
              u"This transcript has no timestamps or speaker attribution.");

    // A meeting with no transcript gives an empty list with the note, not an error.
    Meeting none = meeting(QStringLiteral("Nothing"), at(2026, 8, 2));
    save(none);
    const QJsonObject empty = call(QStringLiteral("get_transcript_segment"),
                                   {{QStringLiteral("meeting_id"), idText(none)}});
    EXPECT_EQ(empty.value(u"total_lines").toInt(), 0);
    EXPECT_EQ(empty.value(u"lines").toArray().size(), 0);
    EXPECT_TRUE(empty.contains(u"note"));
}
