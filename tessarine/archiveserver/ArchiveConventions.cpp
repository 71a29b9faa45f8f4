/*
 * Reads the local archive through one cache for the whole process and holds the conventions for
 * limits, cursors, dates and names. Cached meetings have lost their transcripts but keep figures
 * taken from them, so findMeeting goes back to the disk for a whole meeting. Paging runs in a
 * circle: pageOffset reads the cursor, page cuts the range, and putNextCursor writes the cursor
 * that a later call hands back.
 */
#include <QRegularExpression>

#include <cmath>

#include "archiveserver/ArchiveText.h"
#include "archiveserver/ArchiveTools.h"
#include "foundation/Json.h"
#include "meetings/ArchiveCache.h"

namespace tessarine::MCPServer {

// Takes the facts about the transcripts first, then drops the transcripts, so the order matters.
// The insights are made from the reduced meeting, before it is moved away. Without a timestamped
// transcript the segment and talk fields keep their defaults.
ArchiveMeeting archiveMeeting(Meeting&& meeting) {
    ArchiveMeeting a;
    a.hasPlainTranscript = !meeting.transcript.isEmpty();
    if (meeting.timestampedTranscript) {
        a.segmentCount = meeting.timestampedTranscript->size();
        a.myTalkSeconds = meeting.myTalkSeconds();
        for (const auto& [label, seconds] : meeting.otherSpeakerTalkTimes()) {
            a.otherSpeakerLabels.append(label);
            a.otherTalkSeconds += seconds;
        }
    }
    meeting.transcript.clear();
    meeting.timestampedTranscript.reset();
    a.insights = MeetingInsights::of(meeting);
    a.meeting = std::move(meeting);
    return a;
}

namespace {

// The cache is built on the first call, and later calls share it. Its first argument is the
// decoding options, its second the step that turns each decoded meeting into an entry and notes
// the path that findMeeting reads again.
LocalMeetingRepository::ArchiveCache<ArchiveMeeting>& keptArchive() {
    static LocalMeetingRepository::ArchiveCache<ArchiveMeeting> cache(
        [] {
            MeetingDecodeOptions options = MeetingDecodeOptions::withoutBulk();
            // The insights document whole (it decodes only whole); the other documents keep at
            // most these members, which they do not use.
            options.documentMembers =
                QStringList{QStringLiteral("fillerWords"),  QStringLiteral("agendaSetting"),
                            QStringLiteral("meetingClose"), QStringLiteral("recommendations"),
                            QStringLiteral("meetingType"),  QStringLiteral("meetingRole"),
                            QStringLiteral("blocks"),       QStringLiteral("dynamicBlocks")};
            return options;
        }(),
        [](Meeting&& m, const QString& path) {
            ArchiveMeeting a = archiveMeeting(std::move(m));
            a.path = path;
            return a;
        });
    return cache;
}

}  // namespace

void forgetKeptArchive() {
    // The search texts are kept apart from the archive, so both must be dropped together.
    keptArchive().clear();
    forgetKeptSearchTexts();
}

QList<ArchiveMeeting> loadArchive() {
    QList<ArchiveMeeting> meetings = keptArchive().load();
    // Sorts the caller's own list; the cache's order is not touched.
    sortNewestFirst(meetings);
    return meetings;
}

std::optional<double> numberArgument(const QJsonObject& arguments, QStringView key) {
    const QJsonValue v = arguments.value(key);
    if (v.isDouble())
        return v.toDouble();
    // A boolean counts as 1 or 0, while a number written as a string counts as absent.
    if (v.isBool())
        return v.toBool() ? 1.0 : 0.0;
    return std::nullopt;
}

// With a maximum of 100, 2.9 gives 2, 0.5 and -3 give 1, and 1e300 gives 100. The fallback is
// returned as it is, without clamping.
qint64 limitArgument(const QJsonObject& arguments, qint64 fallback, qint64 maximum) {
    const auto n = numberArgument(arguments, u"limit");
    if (!n)
        return fallback;
    // Clamped while still a double, so absurd values never meet an integer conversion.
    const double whole = std::trunc(*n);
    if (whole >= double(maximum))
        return maximum;
    if (whole < 1)
        return 1;
    return qint64(whole);
}

// A cursor that cannot be read starts again at the first page instead of failing: "offset:40"
// gives 40, "offset:-5" and "offset:x" give 0.
qint64 pageOffset(const QJsonObject& arguments) {
    const auto cursor = json::string(arguments, u"cursor");
    if (!cursor || !cursor->startsWith(u"offset:"))
        return 0;
    // 7 is the length of "offset:".
    const QStringView rest = QStringView(*cursor).mid(7);
    // A base-10 integer with an optional sign and nothing else (no blanks).
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(rest).hasMatch())
        return 0;
    bool ok = false;
    const qint64 value = rest.toLongLong(&ok);
    if (!ok)
        return 0;  // beyond 64 bits
    return std::max<qint64>(value, 0);
}

// Expects an offset of at least 0 and a limit of at least 1, as pageOffset and limitArgument give
// them. Of 45 items with a limit of 20, offset 20 gives 20 to 40 and the cursor "offset:40";
// offset 40 gives 40 to 45 and no cursor. An offset beyond the total gives an empty page at the
// end.
Page page(qsizetype total, qint64 offset, qint64 limit) {
    Page p;
    p.begin = qsizetype(std::min<qint64>(offset, total));
    p.end = qsizetype(std::min<qint64>(p.begin + limit, total));
    // offset + limit < total, without overflowing for offsets near the 64-bit limit.
    if (offset < total && limit < qint64(total) - offset) {
        p.nextCursor = QStringLiteral("offset:%1").arg(offset + limit);
    }
    return p;
}

void putNextCursor(QJsonObject& result, const Page& p) {
    // A missing key tells the client that this was the last page.
    if (p.nextCursor)
        result.insert(QStringLiteral("next_cursor"), *p.nextCursor);
}

std::optional<QDateTime> parseDateArgument(const QJsonValue& value) {
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    const QString text = value.toString();
    bool internetForm = false;
    auto date = json::parseInternetDateTime(text, &internetForm);
    // Once the text has the full date-time form, the parser's answer stands, even an empty one;
    // only other texts are tried as plain dates.
    if (internetForm)
        return date;
    static const QRegularExpression plainDate(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}$)"));
    if (!plainDate.match(text).hasMatch())
        return std::nullopt;
    return json::parseIso8601(text);
}

QString isoFormatter(const QDateTime& date) {
    return json::formatIso8601(date, false);
}

qint64 durationMinutes(double seconds) {
    // A value that yields no integer counts as 0 minutes.
    return json::truncatedInteger(seconds / 60).value_or(0);
}

void applyDateRange(QList<ArchiveMeeting>& meetings, const QJsonObject& arguments) {
    const auto from = parseDateArgument(arguments.value(u"from"));
    const QJsonValue toValue = arguments.value(u"to");
    auto to = parseDateArgument(toValue);
    // A plain date names its whole day; a meeting at the following midnight still counts.
    if (to && toValue.toString().size() == 10)
        to = to->addSecs(86400);
    // Both bounds are inclusive, and one that is absent or unreadable filters nothing.
    meetings.removeIf([&](const ArchiveMeeting& m) {
        return (from && m.createdAt() < *from) || (to && m.createdAt() > *to);
    });
}

// Collects attendees first, then named speakers, then the remaining speaker labels; this order
// decides which spelling survives among duplicates.
QStringList participantNames(const ArchiveMeeting& a) {
    const Meeting& m = a.meeting;
    QStringList names;
    if (m.attendees) {
        for (const QString& attendee : *m.attendees) {
            if (!attendee.isEmpty())
                names.append(attendee);
        }
    }
    if (m.speakerNames) {
        for (auto it = m.speakerNames->begin(); it != m.speakerNames->end(); ++it) {
            // A speaker with an empty name is listed under the label.
            names.append(it->isEmpty() ? it.key() : *it);
        }
    }
    for (const QString& label : a.otherSpeakerLabels) {
        // A label with an entry in speakerNames was already added by the loop above, by name or by
        // label.
        if (label == u"Them" || (m.speakerNames && m.speakerNames->contains(label)))
            continue;
        names.append(label);
    }
    QSet<QString> seen;
    QStringList unique;
    for (const QString& name : names) {
        // Names are compared without regard to case and the first spelling stays: "Host" and
        // "HOST" give "Host".
        const QString key = name.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        unique.append(name);
    }
    return unique;
}

// Returns a whole meeting or throws ToolError, both for a value that is no uuid and for an id
// without a readable file.
Meeting findMeeting(const QJsonValue& value) {
    const auto id = value.isString() ? json::uuidFromText(value.toString()) : std::nullopt;
    if (!id)
        throw ToolError(QStringLiteral("a meeting id (uuid) is required"));
    // The kept archive (no transcripts) tells the files with that id (a file that does not decode
    // does not count); then only the newest of them is read whole.
    QList<ArchiveMeeting> candidates = keptArchive().load();
    candidates.removeIf([&](const ArchiveMeeting& a) { return a.meeting.id != *id; });
    sortNewestFirst(candidates);
    // Usually the first candidate is returned; an older one is read only if the newer file no
    // longer loads or now holds another id.
    for (const ArchiveMeeting& c : std::as_const(candidates)) {
        // A file replaced between the two readings is taken as it is now, if it still qualifies.
        auto meeting = LocalMeetingRepository::detail::loadListed(c.path);
        if (meeting && meeting->id == *id)
            return std::move(*meeting);
    }
    throw ToolError(QStringLiteral("no meeting with id %1 in the local archive")
                        .arg(quotedArgument(value.toString())));
}

}  // namespace tessarine::MCPServer
