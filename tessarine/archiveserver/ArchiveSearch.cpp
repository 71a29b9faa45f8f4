#include "archiveserver/ArchiveText.h"
#include "archiveserver/ArchiveTools.h"
#include "foundation/Json.h"
#include "meetings/ArchiveCache.h"

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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

// What the search keeps of a meeting between calls: the searched fields, and the segment texts as
// the UTF-8 they were read as, one after another. A segment's text is built only when its bytes
// may match, as when the file is decoded for the call.
struct SearchableMeeting {
    struct Segment {
        quint32 offset = 0;
        quint32 length = 0;
        qint64 tsSec = 0;
        qsizetype speaker = 0;  // in `speakers`
    };
    QDateTime createdAt;
    QString meetingId;
    QString title;
    QString summary;
    QString notes;
    // The same three as UTF-8, for the prefilter: most of them hold no candidate at all.
    std::string titleUtf8, summaryUtf8, notesUtf8;
    std::optional<std::vector<Segment>> segments;  // none without a timestamped transcript
    QStringList speakers;                          // the segments' display names
    std::string texts;

    std::string_view text(const Segment& s) const {
        return std::string_view(texts).substr(s.offset, s.length);
    }
};
using KeptMeeting = std::shared_ptr<const SearchableMeeting>;

// The UTF-8 of the segment texts the decoder met on this thread since the last meeting was taken.
struct SeenTexts {
    std::string bytes;
    std::vector<std::pair<quint32, quint32>> spans;
};
thread_local SeenTexts seenTexts;

MeetingDecodeOptions keptSearchOptions() {
    MeetingDecodeOptions options = MeetingDecodeOptions::withoutBulk();
    options.segmentText = [](std::string_view utf8) {
        SeenTexts& seen = seenTexts;
        seen.spans.emplace_back(quint32(seen.bytes.size()), quint32(utf8.size()));
        seen.bytes.append(utf8);
        return false;
    };
    return options;
}

KeptMeeting searchable(Meeting&& read, const QString& path) {
    SeenTexts seen = std::exchange(seenTexts, SeenTexts());
    Meeting m = std::move(read);
    // Texts met by a decoding attempt that failed, or by a segment list the decoder dropped, do
    // not line up with the segments (nor does an archive past 4 GB of text): the file is then read
    // again with its texts built.
    if (m.timestampedTranscript && (seen.spans.size() != size_t(m.timestampedTranscript->size()) ||
                                    seen.bytes.size() > 0xffffffffu)) {
        MeetingDecodeOptions withTexts = MeetingDecodeOptions::withoutBulk();
        withTexts.segmentText = nullptr;
        std::optional<Meeting> whole = LocalMeetingRepository::detail::loadListed(path, withTexts);
        seen = SeenTexts();
        if (whole)
            m = std::move(*whole);
        if (m.timestampedTranscript) {
            for (TranscriptSegment& s : *m.timestampedTranscript) {
                const QByteArray utf8 = s.text.toUtf8();
                seen.spans.emplace_back(quint32(seen.bytes.size()), quint32(utf8.size()));
                seen.bytes.append(utf8.constData(), size_t(utf8.size()));
                s.text.clear();
            }
        }
    }
    auto kept = std::make_shared<SearchableMeeting>();
    kept->createdAt = m.createdAt;
    kept->meetingId = json::uuidString(m.id);
    kept->title = m.title;
    kept->summary = m.summary;
    kept->notes = m.notes;
    kept->titleUtf8 = m.title.toStdString();
    kept->summaryUtf8 = m.summary.toStdString();
    kept->notesUtf8 = m.notes.toStdString();
    if (m.timestampedTranscript) {
        std::vector<SearchableMeeting::Segment> segments;
        segments.reserve(size_t(m.timestampedTranscript->size()));
        for (qsizetype i = 0; i < m.timestampedTranscript->size(); ++i) {
            const TranscriptSegment& s = m.timestampedTranscript->at(i);
            const QString name = m.speakerDisplayName(s);
            qsizetype speaker = kept->speakers.indexOf(name);
            if (speaker < 0) {
                speaker = kept->speakers.size();
                kept->speakers.append(name);
            }
            // A start outside the integer range (not a finite number) is given as 0.
            segments.push_back({seen.spans[size_t(i)].first, seen.spans[size_t(i)].second,
                                json::truncatedInteger(s.startTime).value_or(0), speaker});
        }
        kept->segments = std::move(segments);
        kept->texts = std::move(seen.bytes);
    }
    return kept;
}

LocalMeetingRepository::ArchiveCache<KeptMeeting>& keptSearch() {
    static LocalMeetingRepository::ArchiveCache<KeptMeeting> cache(keptSearchOptions(), searchable);
    return cache;
}

}  // namespace

void forgetKeptSearchTexts() {
    keptSearch().clear();
}

QJsonObject search(const QJsonObject& arguments) {
    const QString query = json::string(arguments, u"query").value_or(QString()).trimmed();
    if (query.isEmpty())
        throw ToolError(QStringLiteral("query is required"));
    const QString needle = query.toLower();
    const QString foldedNeedle = foldForSearch(needle);
    const QString scope = json::string(arguments, u"scope").value_or(QStringLiteral("all"));
    const bool fields = scope != u"transcripts";
    const bool transcripts = scope != u"notes";

    // Each meeting's hits are found apart, on every core. Segment texts that cannot match are never
    // built: they are most of the archive; a meeting whose texts hold no candidate at all is passed
    // over in one scan.
    const LowercasedPrefilter filter(needle);
    // The fields are matched folded: their prefilter looks for the folded needle, which is
    // lower-case ASCII wherever an ASCII field could hold it.
    const LowercasedPrefilter fieldFilter(foldedNeedle);
    const QList<KeptMeeting> kept = keptSearch().load();
    QList<MeetingHits> perMeeting =
        QtConcurrent::blockingMapped<QList<MeetingHits>>(kept, [&](const KeptMeeting& m) {
            MeetingHits found{m->createdAt, m->meetingId, m->title, {}};
            if (fields) {
                const std::tuple<QString, const QString*, const std::string*> texts[] = {
                    {QStringLiteral("title"), &m->title, &m->titleUtf8},
                    {QStringLiteral("summary"), &m->summary, &m->summaryUtf8},
                    {QStringLiteral("notes"), &m->notes, &m->notesUtf8}};
                for (const auto& [kind, text, utf8] : texts) {
                    if (text->isEmpty() || !fieldFilter.mayContain(*utf8))
                        continue;
                    if (const auto excerpt = excerptAroundMatch(*text, foldedNeedle, 120, 180)) {
                        found.hits.append(Hit{kind, *excerpt, std::nullopt, 0});
                    }
                }
            }
            // No candidate in all the texts together means none in any one of them: a byte match in
            // one would be one in the whole, and all of them are ASCII when the whole is.
            if (transcripts && m->segments && filter.mayContain(m->texts)) {
                for (const SearchableMeeting::Segment& s : *m->segments) {
                    const std::string_view utf8 = m->text(s);
                    if (!filter.mayContain(utf8))
                        continue;
                    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
                    if (!lowercasedContains(text, needle))
                        continue;
                    found.hits.append(Hit{QStringLiteral("transcript"), firstGraphemes(text, 300),
                                          m->speakers.at(s.speaker), s.tsSec});
                }
            }
            return found;
        });
    sortNewestFirst(perMeeting, [](const MeetingHits& h) { return h.createdAt; });

    qsizetype total = 0;
    for (const MeetingHits& m : perMeeting)
        total += m.hits.size();
    const Page p = page(total, pageOffset(arguments), limitArgument(arguments, 10, 50));
    QJsonArray hits;
    qsizetype position = 0;
    for (const MeetingHits& m : perMeeting) {
        if (position >= p.end)
            break;
        // Whole meetings before the page are skipped without looking at their hits.
        if (position + m.hits.size() <= p.begin) {
            position += m.hits.size();
            continue;
        }
        for (const Hit& h : m.hits) {
            if (position >= p.begin && position < p.end)
                hits.append(m.toJson(h));
            ++position;
        }
    }
    QJsonObject result{{QStringLiteral("hits"), hits}, {QStringLiteral("total"), qint64(total)}};
    putNextCursor(result, p);
    return result;
}

}  // namespace tessarine::MCPServer
