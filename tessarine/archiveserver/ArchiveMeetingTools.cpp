/*
 * Builds the JSON answers for browsing meetings: a filtered and paged list, one meeting in detail,
 * and a page of one transcript. The list and the detail start from the same header, so both
 * describe a meeting with the same keys. The list and the transcript page alike: total size, start
 * offset and limit go to page(), the rows from p.begin up to but not including p.end are emitted,
 * and the same Page goes to putNextCursor.
 */
#include "archiveserver/ArchiveText.h"
#include "archiveserver/ArchiveTools.h"
#include "foundation/Json.h"

namespace tessarine::MCPServer {

namespace {

// Applied to the summary and the notes separately, so one answer can hold this much of each.
constexpr qsizetype kTextLimit = 50000;

QJsonArray toArray(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

QJsonObject meetingHeader(const ArchiveMeeting& a) {
    const Meeting& m = a.meeting;
    return QJsonObject{{QStringLiteral("id"), json::uuidString(m.id)},
                       {QStringLiteral("title"), m.title},
                       {QStringLiteral("date"), isoFormatter(m.createdAt)},
                       {QStringLiteral("duration_minutes"), durationMinutes(m.duration)},
                       {QStringLiteral("participants"), toArray(participantNames(a))}};
}

}  // namespace

QJsonObject listMeetings(const QJsonObject& arguments) {
    QList<ArchiveMeeting> meetings = loadArchive();
    applyDateRange(meetings, arguments);
    const QString participant =
        json::string(arguments, u"participant").value_or(QString()).toLower();
    if (!participant.isEmpty()) {
        // Part of a name is enough, in any case: `ann` keeps a meeting with `Joanna`. none_of is
        // true for an empty list, so a meeting without participant names is dropped once a filter
        // is given.
        meetings.removeIf([&](const ArchiveMeeting& m) {
            const QStringList names = participantNames(m);
            return std::none_of(names.begin(), names.end(), [&](const QString& n) {
                return n.toLower().contains(participant);
            });
        });
    }
    // Paging comes after both filters, so the offset and `total` count matching meetings only. An
    // offset taken under one filter points at other rows under another.
    const Page p = page(meetings.size(), pageOffset(arguments), limitArgument(arguments, 20, 100));
    QJsonArray rows;
    for (qsizetype i = p.begin; i < p.end; ++i) {
        QJsonObject row = meetingHeader(meetings[i]);
        row.insert(QStringLiteral("has_transcript"), meetings[i].hasPlainTranscript);
        row.insert(QStringLiteral("has_summary"), !meetings[i].meeting.summary.isEmpty());
        rows.append(row);
    }
    QJsonObject result{{QStringLiteral("meetings"), rows},
                       {QStringLiteral("total"), qint64(meetings.size())}};
    putNextCursor(result, p);
    return result;
}

QJsonObject getMeeting(const QJsonObject& arguments) {
    Meeting meeting = findMeeting(arguments.value(u"id"));
    // `meeting` is moved from here; its fields are read through `a.meeting` from now on.
    const ArchiveMeeting a = archiveMeeting(std::move(meeting));
    const Meeting& m = a.meeting;
    QJsonObject result = meetingHeader(a);
    result.insert(QStringLiteral("summary"), firstGraphemes(m.summary, kTextLimit));
    result.insert(QStringLiteral("notes"), firstGraphemes(m.notes, kTextLimit));
    result.insert(QStringLiteral("transcript_lines"), qint64(a.segmentCount));
    if (a.insights) {
        QJsonArray recommendations;
        for (const Recommendation& r : a.insights->recommendations)
            recommendations.append(
                QJsonObject{{QStringLiteral("title"), r.title}, {QStringLiteral("body"), r.body}});
        if (!recommendations.isEmpty())
            result.insert(QStringLiteral("recommendations"), recommendations);
    }
    return result;
}

QJsonObject getTranscriptSegment(const QJsonObject& arguments) {
    const Meeting m = findMeeting(arguments.value(u"meeting_id"));
    const qint64 limit = limitArgument(arguments, 40, 200);
    QJsonObject result{{QStringLiteral("meeting_id"), json::uuidString(m.id)},
                       {QStringLiteral("title"), m.title}};
    QJsonArray lines;
    if (m.timestampedTranscript && !m.timestampedTranscript->isEmpty()) {
        const QList<TranscriptSegment>& segments = *m.timestampedTranscript;
        qint64 start = pageOffset(arguments);
        const auto around = numberArgument(arguments, u"around_ts");
        // A cursor wins over `around_ts`; otherwise a caller that repeats its arguments with the
        // cursor would be sent back to the same spot instead of the next page.
        if (around && !arguments.contains(u"cursor")) {
            // Falls back to the last segment when every start lies before the requested time. The
            // list is known to be non-empty here, so the index is valid.
            qsizetype i = segments.size() - 1;
            for (qsizetype k = 0; k < segments.size(); ++k) {
                if (segments[k].startTime >= *around) {
                    i = k;
                    break;
                }
            }
            // Puts the match near the middle of the page. With a limit of 40, a match at 100
            // starts at 80, and one at 5 is clamped to 0.
            start = std::max<qint64>(0, i - limit / 2);
        }
        const Page p = page(segments.size(), start, limit);
        for (qsizetype k = p.begin; k < p.end; ++k) {
            const TranscriptSegment& s = segments[k];
            lines.append(QJsonObject{
                {QStringLiteral("ts_sec"), json::truncatedInteger(s.startTime).value_or(0)},
                {QStringLiteral("speaker"), m.speakerDisplayName(s)},
                {QStringLiteral("text"), s.text}});
        }
        result.insert(QStringLiteral("total_lines"), qint64(segments.size()));
        result.insert(QStringLiteral("lines"), lines);
        putNextCursor(result, p);
        return result;
    }
    // Empty lines are dropped before counting, so `total_lines` and the offsets refer to the
    // remaining lines. `around_ts` has no effect on this path, as there are no times to compare.
    const QStringList plain = m.transcript.split(u'\n', Qt::SkipEmptyParts);
    const Page p = page(plain.size(), pageOffset(arguments), limit);
    for (qsizetype k = p.begin; k < p.end; ++k)
        lines.append(QJsonObject{{QStringLiteral("text"), plain[k]}});
    result.insert(QStringLiteral("total_lines"), qint64(plain.size()));
    result.insert(QStringLiteral("note"),
                  QStringLiteral("This transcript has no timestamps or speaker attribution."));
    result.insert(QStringLiteral("lines"), lines);
    putNextCursor(result, p);
    return result;
}

}  // namespace tessarine::MCPServer
