/*
 * Checks that the built-in example meetings and the example insight are consistent in themselves
 * and with each other. Dates are compared with the install date, transcripts with their segments,
 * and the insight's reference and quote with the first meeting. Changing a demo text, a time or
 * the number of segments usually means changing the matching figures here.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "TestSupport.h"
#include "shared/DemoData.h"
#include "shared/DemoMeetingIds.h"
#include "shared/DemoPeople.h"
#include "shared/MeetingInsights.h"

namespace tessarine::testing {
namespace {

TEST(DemoMeetings, TranscriptsDatesPeopleAndInsights) {
    TempDataRoot root;
    const QDateTime installed = DemoData::installDate();
    const QList<Meeting> meetings = DemoData::meetings();
    ASSERT_EQ(meetings.size(), 2);
    const Meeting& one = meetings[0];
    const Meeting& talk = meetings[1];
    EXPECT_EQ(one.id, DemoMeetingIds::oneOnOne());
    EXPECT_EQ(talk.id, DemoMeetingIds::allHands());
    EXPECT_EQ(one.title, u"Example: 1:1 with Maya — Q3 Planning"_qs);
    // The one-on-one lies two hours (7200 s) before the install date.
    EXPECT_EQ(one.createdAt, installed.addSecs(-7200));
    // Local date and local time are compared separately because the talk is meant to show the same
    // clock time on the previous day. Across a daylight-saving change that is not 86,400 seconds
    // earlier.
    EXPECT_EQ(talk.createdAt.toLocalTime().date(), installed.toLocalTime().date().addDays(-1));
    EXPECT_EQ(talk.createdAt.toLocalTime().time(), installed.toLocalTime().time());
    EXPECT_EQ(DemoData::exampleInsight().createdAt, installed);

    // The figures expected for one meeting. Here mine counts the segments spoken by Me, and end is
    // the last segment's end, which may fall short of the duration: 271.82 against 272 for the
    // talk.
    struct Expect {
        const Meeting* meeting;
        int segments;
        int mine;
        double duration;
        double end;
        QString audio;
    };
    for (const Expect& e : {Expect{&one, 53, 27, 265, 265, u"demo_1on1.m4a"_qs},
                            Expect{&talk, 34, 34, 272, 271.82, u"demo_presentation.m4a"_qs}}) {
        const auto& segments = *e.meeting->timestampedTranscript;
        ASSERT_EQ(segments.size(), e.segments);
        QStringList texts;
        int mine = 0;
        for (const auto& s : segments) {
            texts.append(s.text);
            // The comparison adds 1 for a segment of Me and 0 otherwise.
            mine += s.speaker == TranscriptSegment::Speaker::Me;
            EXPECT_LE(s.startTime, s.endTime);
        }
        EXPECT_EQ(mine, e.mine);
        // The plain transcript must equal the segment texts joined by single spaces, so the two
        // have to be edited together.
        EXPECT_EQ(e.meeting->transcript, texts.join(u' '));
        EXPECT_EQ(segments.last().endTime, e.end);
        EXPECT_EQ(e.meeting->duration, e.duration);
        EXPECT_EQ(e.meeting->audioFileName, e.audio);
        EXPECT_EQ(e.meeting->source, u"demo"_qs);
        EXPECT_EQ(e.meeting->userId, QUuid());
        EXPECT_NO_THROW((void)MeetingInsightsResponse::fromJson(*e.meeting->insights))
            << "a readable document";
    }
    const auto& segments = *one.timestampedTranscript;
    EXPECT_TRUE(std::any_of(segments.begin(), segments.end(), [](const auto& s) {
        return s.startTime == 144 && s.endTime == 144 && s.text == u"What else is on your mind?";
    })) << "the zero-length segment is kept";
    // An attendee is stored as one text, the display name followed by the id in angle brackets.
    EXPECT_EQ(one.attendees->first(), DemoPeople::engineeringManager().displayName + u" <"_qs +
                                          DemoPeople::engineeringManager().id + u'>');
    const auto insights = MeetingInsightsResponse::fromJson(*one.insights);
    EXPECT_EQ(insights.fillerWords->instances.size(), 18);
    EXPECT_EQ(insights.recommendations.size(), 4);
    const QString excerpt =
        DemoData::exampleInsight().blocks[1].meetings->first().excerpt.value_or(QString());
    // The quote must be the opening words of the agenda moment, character for character.
    EXPECT_TRUE(insights.agendaSetting->agendaMoment->text.startsWith(excerpt))
        << "the insight quotes the 10 s answer";
    EXPECT_EQ(DemoData::exampleInsight().blocks[1].meetings->first().meetingId, one.id);
}

}  // namespace
}  // namespace tessarine::testing
