/*
 * Checks the tools that report on coaching analyses and on the archive as a whole, working out by
 * hand what the sums, shares and averages must be. Each test fills its own temporary archive,
 * calls the tools through the message handler and compares the returned object. Two habits of the
 * tools recur: a figure with no data behind it is left out instead of sent as zero, and a document
 * or file that does not decode is treated as absent.
 */
#include <gtest/gtest.h>

#include "ArchiveFixture.h"

using namespace tessarine;
using namespace tessarine::archivetest;
using S = TranscriptSegment::Speaker;

namespace {

// Makes an analysis document. A null type or an empty rate leaves its key out altogether, which is
// how the tests get meetings that lack one figure but have another. totalCount is a fixed 12 and
// plays no part in the expected averages.
QJsonObject insights(const char* type, std::optional<double> fillerPerMinute) {
    QJsonObject o{{QStringLiteral("recommendations"), QJsonArray()}};
    if (type)
        o.insert(QStringLiteral("meetingType"), QLatin1String(type));
    if (fillerPerMinute) {
        o.insert(QStringLiteral("fillerWords"),
                 QJsonObject{{QStringLiteral("countPerMinute"), *fillerPerMinute},
                             {QStringLiteral("totalCount"), 12},
                             {QStringLiteral("instances"), QJsonArray()},
                             {QStringLiteral("assessment"), QStringLiteral("moderate")},
                             {QStringLiteral("comparisonNote"), QString()}});
    }
    return o;
}

}  // namespace

TEST(Insights, GetMeetingInsights) {
    tessarine::testing::TempDataRoot root;
    Meeting plain = meeting(QStringLiteral("plain"), at(2026, 8, 1));
    save(plain);
    Meeting analysed = meeting(QStringLiteral("analysed"), at(2026, 8, 2));
    analysed.insights = insights("one_on_one", 2.0);
    save(analysed);
    // Comparing the whole object also proves that no other key is sent. insights is present as an
    // explicit null, so a client can tell "not analyzed" from a missing field.
    EXPECT_EQ(call(QStringLiteral("get_meeting_insights"), {{QStringLiteral("id"), idText(plain)}}),
              (QJsonObject{{QStringLiteral("meeting_id"), idText(plain)},
                           {QStringLiteral("title"), QStringLiteral("plain")},
                           {QStringLiteral("date"), QStringLiteral("2026-08-01T12:00:00Z")},
                           {QStringLiteral("insights"), QJsonValue(QJsonValue::Null)},
                           {QStringLiteral("note"),
                            QStringLiteral("This meeting has not been analyzed.")}}));
    const QJsonObject r =
        call(QStringLiteral("get_meeting_insights"), {{QStringLiteral("id"), idText(analysed)}});
    // The document in its encoded form: unknown keys gone, both lists present.
    QJsonObject encoded = *analysed.insights;
    // The input had no dynamicBlocks, yet the reply carries an empty list for it, so the expected
    // value needs it added.
    encoded.insert(QStringLiteral("dynamicBlocks"), QJsonArray());
    EXPECT_EQ(r.value(u"insights").toObject(), encoded);
    EXPECT_FALSE(r.contains(u"note"));

    // A document that does not decode counts as none.
    Meeting broken = meeting(QStringLiteral("broken"), at(2026, 8, 3));
    broken.insights = insights("one_on_one", 2.0);
    // One recommendation that cannot be decoded spoils the whole document, even though its type
    // and filler rate are fine.
    broken.insights->insert(QStringLiteral("recommendations"),
                            QJsonArray{QJsonObject{{QStringLiteral("id"), 1}}});
    save(broken);
    const QJsonObject b =
        call(QStringLiteral("get_meeting_insights"), {{QStringLiteral("id"), idText(broken)}});
    EXPECT_EQ(b.value(u"insights"), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(b.value(u"note").toString(), u"This meeting has not been analyzed.");
    // Of the three meetings, plain has no analysis and broken has an unusable one, which leaves 1.
    EXPECT_EQ(call(QStringLiteral("archive_stats")).value(u"with_insights").toInt(), 1);
    EXPECT_EQ(call(QStringLiteral("get_trends")).value(u"filler_meetings").toInt(), 1);
}

TEST(Insights, TrendsOverARange) {
    tessarine::testing::TempDataRoot root;
    // The three meetings sit around the end of 1 August: a is one second before midnight, b
    // exactly at midnight and c one second after.
    Meeting a = meeting(QStringLiteral("a"), at(2026, 8, 1, 23, 59, 59));
    a.duration = 1800;
    a.meetingType = QStringLiteral("standup");
    a.insights = insights("interview", 2.0);
    // Me speaks for 60 seconds and Them for 80 + 60 = 140, so the share is 60 / 200 = 30 percent.
    // The last segment ends before it starts and counts for nothing; taken as -10 seconds it would
    // give 50 / 190, or 26.
    a.timestampedTranscript = QList<TranscriptSegment>{
        segment(S::Me, {}, 0, 60), segment(S::Them, {}, 60, 140),
        segment(S::Them, {}, 140, 200, QStringLiteral("S1")), segment(S::Me, {}, 300, 290)};
    a.attendees = QStringList{QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3")};
    save(a);
    Meeting b = meeting(QStringLiteral("b"), at(2026, 8, 2, 0, 0, 0));
    b.duration = 2700;
    b.meetingType = QStringLiteral("standup");
    b.insights = insights(nullptr, 3.25);
    b.attendees = QStringList{QStringLiteral("p1"), QStringLiteral("p4"), QStringLiteral("p5"),
                              QStringLiteral("p6"), QStringLiteral("p7")};
    save(b);
    Meeting c = meeting(QStringLiteral("c"), at(2026, 8, 2, 0, 0, 1));
    c.insights = insights(nullptr, std::nullopt);
    save(c);

    // A bare date as the upper bound reaches to the following midnight inclusive, so b at 00:00:00
    // is in and c at 00:00:01 is out.
    const QJsonObject day =
        call(QStringLiteral("get_trends"), {{QStringLiteral("from"), QStringLiteral("2026-08-01")},
                                            {QStringLiteral("to"), QStringLiteral("2026-08-01")}});
    EXPECT_EQ(day.value(u"meeting_count").toInt(), 2);
    // 1800 + 2700 seconds are 1.25 hours, rounded up to 1.3.
    EXPECT_EQ(day.value(u"recorded_hours").toDouble(), 1.3);
    EXPECT_EQ(day.value(u"user_talk_share_percent").toInt(), 30);
    // b has no timed transcript and does not enter the talk share.
    EXPECT_EQ(day.value(u"talk_share_meetings").toInt(), 1);
    // The plain mean of 2.0 and 3.25 is 2.625, shown as 2.6. Weighting by duration would give 2.75
    // instead.
    EXPECT_EQ(day.value(u"filler_words_per_minute").toDouble(), 2.6);
    EXPECT_EQ(day.value(u"filler_meetings").toInt(), 2);
    // For a the type in the analysis wins over the meeting's own "standup"; b's analysis names
    // none, so its "standup" is used.
    EXPECT_EQ(day.value(u"meeting_types").toObject(),
              (QJsonObject{{QStringLiteral("interview"), 1}, {QStringLiteral("standup"), 1}}));
    const QJsonArray top = day.value(u"top_participants").toArray();
    // The attendees alone are seven different names, so the list is cut to five.
    ASSERT_EQ(top.size(), 5);
    EXPECT_EQ(top.at(0).toObject(), (QJsonObject{{QStringLiteral("name"), QStringLiteral("p1")},
                                                 {QStringLiteral("meeting_count"), 2}}));

    // A full timestamp is an exact bound and is not stretched to the end of the day, so b, one
    // second later, is left out.
    EXPECT_EQ(call(QStringLiteral("get_trends"),
                   {{QStringLiteral("to"), QStringLiteral("2026-08-01T23:59:59Z")}})
                  .value(u"meeting_count")
                  .toInt(),
              1);
    // An unreadable date sets no bound, which lets c in as well.
    EXPECT_EQ(
        call(QStringLiteral("get_trends"), {{QStringLiteral("from"), QStringLiteral("someday")}})
            .value(u"meeting_count")
            .toInt(),
        3);
    const QJsonObject none =
        call(QStringLiteral("get_trends"), {{QStringLiteral("from"), QStringLiteral("2026-09-01")},
                                            {QStringLiteral("to"), QStringLiteral("2026-08-01")}});
    // A range that ends before it starts is not an error. The shares, rates and types vanish,
    // while the counts stay as 0 and the participants as an empty list.
    EXPECT_EQ(none, (QJsonObject{{QStringLiteral("meeting_count"), 0},
                                 {QStringLiteral("recorded_hours"), 0},
                                 {QStringLiteral("top_participants"), QJsonArray()}}));
}

TEST(Insights, TalkShareRoundsHalvesUp) {
    tessarine::testing::TempDataRoot root;
    Meeting m = meeting(QStringLiteral("m"), at(2026, 8, 1));
    // 1 second of 200 is exactly 0.5 percent, which must give 1 and not 0.
    m.timestampedTranscript =
        QList<TranscriptSegment>{segment(S::Me, {}, 0, 1), segment(S::Them, {}, 1, 200)};
    save(m);
    Meeting zero = meeting(QStringLiteral("zero"), at(2026, 8, 2));
    zero.timestampedTranscript = QList<TranscriptSegment>{segment(S::Me, {}, 5, 5)};
    save(zero);
    const QJsonObject t = call(QStringLiteral("get_trends"));
    EXPECT_EQ(t.value(u"user_talk_share_percent").toInt(), 1);
    // The zero-length meeting is counted here although it adds no seconds to the share.
    EXPECT_EQ(t.value(u"talk_share_meetings").toInt(), 2);
    const QJsonObject onlyZero = call(QStringLiteral("get_trends"),
                                      {{QStringLiteral("from"), QStringLiteral("2026-08-02")}});
    // With no speaking time in total there is nothing to divide by, so both keys are left out.
    EXPECT_FALSE(onlyZero.contains(u"user_talk_share_percent") ||
                 onlyZero.contains(u"talk_share_meetings"));
}

TEST(Insights, ArchiveStats) {
    tessarine::testing::TempDataRoot root;
    // An empty archive has no first_meeting or last_meeting, and this comparison of the whole
    // object would fail if either were sent.
    EXPECT_EQ(call(QStringLiteral("archive_stats")),
              (QJsonObject{{QStringLiteral("meeting_count"), 0},
                           {QStringLiteral("recorded_hours"), 0},
                           {QStringLiteral("with_transcript"), 0},
                           {QStringLiteral("with_summary"), 0},
                           {QStringLiteral("with_insights"), 0},
                           {QStringLiteral("people_count"), 0},
                           {QStringLiteral("top_participants"), QJsonArray()}}));
    Meeting only = meeting(QStringLiteral("only"), at(2026, 8, 1));
    only.duration = 5400;
    only.summary = QStringLiteral("s");
    // An empty document still decodes and counts towards with_insights, unlike the broken one in
    // GetMeetingInsights.
    only.insights = QJsonObject();
    // Only the timed lines are set, not the plain transcript, and with_transcript is expected to
    // stay 0.
    only.timestampedTranscript =
        QList<TranscriptSegment>{segment(S::Me, QStringLiteral("x"), 0, 1)};
    only.attendees = QStringList{QStringLiteral("a@example.com")};
    save(only);
    // A file that does not decode counts nowhere.
    QFile broken(LocalMeetingRepository::directory() + QStringLiteral("/broken.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{");
    broken.close();
    // An argument the tool does not know is passed on purpose and must change nothing.
    const QJsonObject stats =
        call(QStringLiteral("archive_stats"), {{QStringLiteral("ignored"), 1}});
    EXPECT_EQ(stats.value(u"meeting_count").toInt(), 1);
    // 5400 seconds are 1.5 hours.
    EXPECT_EQ(stats.value(u"recorded_hours").toDouble(), 1.5);
    EXPECT_EQ(stats.value(u"with_transcript").toInt(), 0);
    EXPECT_EQ(stats.value(u"with_summary").toInt(), 1);
    EXPECT_EQ(stats.value(u"with_insights").toInt(), 1);
    // The attendee is the one person; the user's own line in the transcript adds nobody.
    EXPECT_EQ(stats.value(u"people_count").toInt(), 1);
    // With a single meeting both ends of the date range are the same.
    EXPECT_EQ(stats.value(u"first_meeting"), stats.value(u"last_meeting"));
    EXPECT_EQ(stats.value(u"first_meeting").toString(), u"2026-08-01T12:00:00Z");
}
