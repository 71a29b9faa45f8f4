/*
 * Answers three queries as JSON: the stored analysis of one meeting, trends over a date range, and
 * totals for the whole archive. The two aggregate queries take their meetings from loadArchive,
 * gather counters in a pass over them, and pass the same list through archivePeople to
 * topParticipants for the ranking. In the trends, shares and averages are left out when nothing
 * was measured, so a missing figure differs from a zero.
 */
#include <cmath>

#include "archiveserver/ArchiveTools.h"
#include "foundation/Json.h"

namespace tessarine::MCPServer {

namespace {

// Hours with one decimal, halves away from zero (5,400 s gives 1.5).
double recordedHours(const QList<ArchiveMeeting>& meetings) {
    double seconds = 0;
    for (const ArchiveMeeting& m : meetings)
        seconds += m.meeting.duration;
    // An hour has 3,600 s, so dividing by 360 gives tenths of an hour; rounding happens there,
    // before the last division. 5,000 s is about 13.9 tenths, rounded to 14, which gives 1.4.
    return std::round(seconds / 360) / 10;
}

}  // namespace

QJsonObject getMeetingInsights(const QJsonObject& arguments) {
    const Meeting m = findMeeting(arguments.value(u"id"));
    QJsonObject result{{QStringLiteral("meeting_id"), json::uuidString(m.id)},
                       {QStringLiteral("title"), m.title},
                       {QStringLiteral("date"), isoFormatter(m.createdAt)}};
    // The document as it decodes: unknown keys dropped, nulls left out.
    if (const auto insights = MeetingInsights::of(m)) {
        result.insert(QStringLiteral("insights"), insights->toJson());
    } else {
        // The key stays present as an explicit null, so callers find `insights` in both cases.
        result.insert(QStringLiteral("insights"), QJsonValue(QJsonValue::Null));
        result.insert(QStringLiteral("note"),
                      QStringLiteral("This meeting has not been analyzed."));
    }
    return result;
}

QJsonObject getTrends(const QJsonObject& arguments) {
    QList<ArchiveMeeting> meetings = loadArchive();
    applyDateRange(meetings, arguments);

    QJsonObject result{{QStringLiteral("meeting_count"), qint64(meetings.size())},
                       {QStringLiteral("recorded_hours"), recordedHours(meetings)}};

    double mine = 0, others = 0;
    qint64 measured = 0;
    double fillerSum = 0;
    qint64 fillerMeetings = 0;
    QJsonObject types;
    for (const ArchiveMeeting& a : meetings) {
        // Only meetings with segments feed the talk share and the count reported beside it.
        if (a.segmentCount > 0) {
            ++measured;
            mine += a.myTalkSeconds;
            others += a.otherTalkSeconds;
        }
        const std::optional<MeetingInsightsResponse>& insights = a.insights;
        if (insights && insights->fillerWords) {
            fillerSum += insights->fillerWords->countPerMinute;
            ++fillerMeetings;
        }
        // A type from the insights wins over the one on the meeting itself; with neither, the
        // meeting is not tallied. An absent key reads as 0, so the first occurrence stores 1.
        std::optional<QString> type =
            insights && insights->meetingType ? insights->meetingType : a.meeting.meetingType;
        if (type)
            types.insert(*type, types.value(*type).toInteger() + 1);
    }
    // Also guards the division. 30 s of the user's talk against 90 s of others gives 25.
    if (mine + others > 0) {
        result.insert(QStringLiteral("user_talk_share_percent"),
                      qint64(std::round(mine * 100 / (mine + others))));
        result.insert(QStringLiteral("talk_share_meetings"), measured);
    }
    if (fillerMeetings > 0) {
        // Mean of the per-meeting rates, unweighted by length: 2 and 3.5 average 2.75, reported as
        // 2.8.
        result.insert(QStringLiteral("filler_words_per_minute"),
                      std::round(fillerSum / double(fillerMeetings) * 10) / 10);
        result.insert(QStringLiteral("filler_meetings"), fillerMeetings);
    }
    if (!types.isEmpty())
        result.insert(QStringLiteral("meeting_types"), types);
    result.insert(QStringLiteral("top_participants"), topParticipants(archivePeople(meetings)));
    return result;
}

QJsonObject archiveStats(const QJsonObject&) {
    const QList<ArchiveMeeting> meetings = loadArchive();
    const QList<ArchivePerson> people = archivePeople(meetings);
    qint64 withTranscript = 0, withSummary = 0, withInsights = 0;
    for (const ArchiveMeeting& a : meetings) {
        withTranscript += a.hasPlainTranscript;
        withSummary += !a.meeting.summary.isEmpty();
        withInsights += a.insights.has_value();
    }
    QJsonObject result{{QStringLiteral("meeting_count"), qint64(meetings.size())},
                       {QStringLiteral("recorded_hours"), recordedHours(meetings)},
                       {QStringLiteral("with_transcript"), withTranscript},
                       {QStringLiteral("with_summary"), withSummary},
                       {QStringLiteral("with_insights"), withInsights},
                       {QStringLiteral("people_count"), qint64(people.size())},
                       {QStringLiteral("top_participants"), topParticipants(people)}};
    // back() and front() need a non-empty list. It runs newest first, so the oldest meeting is at
    // the back.
    if (!meetings.isEmpty()) {
        result.insert(QStringLiteral("first_meeting"), isoFormatter(meetings.back().createdAt()));
        result.insert(QStringLiteral("last_meeting"), isoFormatter(meetings.front().createdAt()));
    }
    return result;
}

}  // namespace tessarine::MCPServer
