#pragma once

// The archive server's nine read-only tools and the conventions they share. Every call sees the
// local archive as it is then: the server keeps what it decoded of each file in memory and decodes
// a file again only when the folder's listing shows it changed (localai/ArchiveCache.h). Tools
// throw ToolError for failures the client sees.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

#include "foundation/Error.h"
#include "shared/Meeting.h"
#include "shared/MeetingInsights.h"

namespace tessarine::MCPServer {

// A tool failure, returned to the client as a tool result marked as an error.
class ToolError : public Error {
public:
    using Error::Error;
};

// The catalogue that "tools/list" returns, built once.
const QJsonArray& toolCatalogue();
// Runs the named tool; throws ToolError ("unknown tool " + name) for a name outside the catalogue.
QJsonObject callTool(const QString& name, const QJsonObject& arguments);

// --- Conventions -------------------------------------------------------------------------------

// A meeting as most tools need it: the record without its transcripts (the bulk of every file),
// and what the tools derive from them. Of the analysis documents only the insights document is
// read, whole, and typed: one that does not decode counts as none.
struct ArchiveMeeting {
    Meeting meeting;  // `transcript` and `timestampedTranscript` emptied
    std::optional<MeetingInsightsResponse> insights;
    bool hasPlainTranscript = false;
    qsizetype segmentCount = 0;
    QStringList otherSpeakerLabels;  // the other side's labels, first appearance first
    double myTalkSeconds = 0;
    double otherTalkSeconds = 0;
    QString path;  // the file it was read from

    const QDateTime& createdAt() const { return meeting.createdAt; }
};
ArchiveMeeting archiveMeeting(Meeting&& meeting);

// The whole local archive, newest first.
QList<ArchiveMeeting> loadArchive();
// Forgets what the server keeps of the archive: the next call reads every file again.
void forgetKeptArchive();

// Latest `createdAt` first; equal times keep their order.
template <typename T, typename CreatedAt>
void sortNewestFirst(QList<T>& items, CreatedAt createdAt) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const T& a, const T& b) { return createdAt(a) > createdAt(b); });
}
inline void sortNewestFirst(QList<ArchiveMeeting>& meetings) {
    sortNewestFirst(meetings, [](const ArchiveMeeting& m) { return m.createdAt(); });
}

// Arguments are read by key: a string counts only as a JSON string (json::string); a number is a
// JSON number or boolean.
std::optional<double> numberArgument(const QJsonObject& arguments, QStringView key);
// `limit` with its default, clamped to at most `maximum`, then to at least 1.
qint64 limitArgument(const QJsonObject& arguments, qint64 fallback, qint64 maximum);
// The offset of a cursor "offset:N"; 0 for anything else, and never negative.
qint64 pageOffset(const QJsonObject& arguments);
// The window [offset, offset + limit) of `total` items, and the cursor of the next page if any.
struct Page {
    qsizetype begin = 0;
    qsizetype end = 0;
    std::optional<QString> nextCursor;
};
Page page(qsizetype total, qint64 offset, qint64 limit);
void putNextCursor(QJsonObject& result, const Page& p);

// An internet date-time with seconds and a zone, else a plain "yyyy-MM-dd" at midnight UTC.
std::optional<QDateTime> parseDateArgument(const QJsonValue& value);
// `createdAt` in results: UTC with whole seconds and "Z".
QString isoFormatter(const QDateTime& date);
// `duration_minutes`: whole minutes, truncated.
qint64 durationMinutes(double seconds);

// Keeps the meetings inside the `from`/`to` range; a plain `to` date counts its whole day.
void applyDateRange(QList<ArchiveMeeting>& meetings, const QJsonObject& arguments);

// Display names of a meeting's other participants: attendees, named voices, other-side labels;
// later duplicates (ignoring case) dropped.
QStringList participantNames(const ArchiveMeeting& meeting);

// The newest meeting with the id the argument names; throws the two lookup ToolErrors.
Meeting findMeeting(const QJsonValue& value);

// --- People ------------------------------------------------------------------------------------

struct ArchivePerson {
    QString id;
    QString name;
    std::optional<QString> email;
    bool hasNotes = false;
    std::optional<QString> notesSummary;
    std::optional<QString> notesMarkdown;
    QSet<QUuid> meetingIds;
};
// The people of the given meetings (newest first decides the names), in no defined order.
QList<ArchivePerson> archivePeople(const QList<ArchiveMeeting>& meetings);
QJsonArray topParticipants(const QList<ArchivePerson>& people);

// --- Tools -------------------------------------------------------------------------------------

QJsonObject listMeetings(const QJsonObject& arguments);
QJsonObject getMeeting(const QJsonObject& arguments);
QJsonObject getTranscriptSegment(const QJsonObject& arguments);
QJsonObject search(const QJsonObject& arguments);
// What the search keeps between calls (forgetKeptArchive drops it too).
void forgetKeptSearchTexts();
QJsonObject listPeople(const QJsonObject& arguments);
QJsonObject getPerson(const QJsonObject& arguments);
QJsonObject getMeetingInsights(const QJsonObject& arguments);
QJsonObject getTrends(const QJsonObject& arguments);
QJsonObject archiveStats(const QJsonObject& arguments);

}  // namespace tessarine::MCPServer
