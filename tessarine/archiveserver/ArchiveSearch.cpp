#include "archiveserver/ArchiveText.h"
#include "archiveserver/ArchiveTools.h"
#include "foundation/Json.h"
#include "localai/LocalMeetingRepository.h"

namespace tessarine::MCPServer {

namespace {

// Hits stay plain values until they are on the requested page: a common word can hit every
// segment of the archive.
struct Hit {
    QString kind;
    QString excerpt;
    std::optional<QString> speaker;
    qint64 tsSec = 0;
};

struct MeetingHits {
    QDateTime createdAt;
    QString meetingId;
    QString title;
    QList<Hit> hits;

    QJsonObject toJson(const Hit& h) const {
        QJsonObject o{{QStringLiteral("meeting_id"), meetingId},
                      {QStringLiteral("title"), title},
                      {QStringLiteral("date"), isoFormatter(createdAt)},
                      {QStringLiteral("kind"), h.kind},
                      {QStringLiteral("excerpt"), h.excerpt}};
        if (h.speaker) {
            o.insert(QStringLiteral("speaker"), *h.speaker);
            o.insert(QStringLiteral("ts_sec"), h.tsSec);
        }
        return o;
    }
};

}  // namespace

QJsonObject search(const QJsonObject& arguments) {
    const QString query = json::string(arguments, u"query").value_or(QString()).trimmed();
    if (query.isEmpty()) throw ToolError(QStringLiteral("query is required"));
    const QString needle = query.toLower();
    const QString foldedNeedle = foldForSearch(needle);
    const QString scope = json::string(arguments, u"scope").value_or(QStringLiteral("all"));
    const bool fields = scope != u"transcripts";
    const bool transcripts = scope != u"notes";

    // Each meeting's hits are found on the thread that decodes it; only the hits are kept. Segment
    // texts that cannot match are never built: they are most of the archive.
    MeetingDecodeOptions options = MeetingDecodeOptions::withoutBulk();
    if (transcripts) {
        options.segmentText = [filter = LowercasedPrefilter(needle)](std::string_view utf8) {
            return filter.mayContain(utf8);
        };
    }
    QList<MeetingHits> perMeeting = LocalMeetingRepository::loadAllMapped(options, [&](Meeting&& m) {
        MeetingHits found{m.createdAt, json::uuidString(m.id), m.title, {}};
        if (fields) {
            const std::pair<QString, const QString*> texts[] = {{QStringLiteral("title"), &m.title},
                                                                {QStringLiteral("summary"), &m.summary},
                                                                {QStringLiteral("notes"), &m.notes}};
            for (const auto& [kind, text] : texts) {
                if (text->isEmpty()) continue;
                if (const auto excerpt = excerptAroundMatch(*text, foldedNeedle, 120, 180)) {
                    found.hits.append(Hit{kind, *excerpt, std::nullopt, 0});
                }
            }
        }
        if (transcripts && m.timestampedTranscript) {
            for (const TranscriptSegment& s : *m.timestampedTranscript) {
                if (!lowercasedContains(s.text, needle)) continue;
                // A start outside the integer range (not a finite number) is given as 0.
                found.hits.append(Hit{QStringLiteral("transcript"), firstGraphemes(s.text, 300),
                                      m.speakerDisplayName(s),
                                      json::truncatedInteger(s.startTime).value_or(0)});
            }
        }
        return found;
    });
    sortNewestFirst(perMeeting, [](const MeetingHits& h) { return h.createdAt; });

    qsizetype total = 0;
    for (const MeetingHits& m : perMeeting) total += m.hits.size();
    const Page p = page(total, pageOffset(arguments), limitArgument(arguments, 10, 50));
    QJsonArray hits;
    qsizetype position = 0;
    for (const MeetingHits& m : perMeeting) {
        if (position >= p.end) break;
        // Whole meetings before the page are skipped without looking at their hits.
        if (position + m.hits.size() <= p.begin) {
            position += m.hits.size();
            continue;
        }
        for (const Hit& h : m.hits) {
            if (position >= p.begin && position < p.end) hits.append(m.toJson(h));
            ++position;
        }
    }
    QJsonObject result{{QStringLiteral("hits"), hits}, {QStringLiteral("total"), qint64(total)}};
    putNextCursor(result, p);
    return result;
}

}  // namespace tessarine::MCPServer
