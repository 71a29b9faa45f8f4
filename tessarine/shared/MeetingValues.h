#pragma once

// Read-only values derived from a meeting that the store, the pages, the recording pipeline and
// the archive server share: the listing's column list, where the recordings lie on disk, the
// analysis counts, the default title and the duration text.

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include "shared/Meeting.h"

namespace tessarine {

// The source of the seeded demo meetings.
inline constexpr QStringView demoMeetingSource = u"demo";

namespace MeetingColumns {
// The 25 columns every listing selects, in order.
const QStringList& baseColumns();
// The 3 analysis columns an installed backend may still lack.
const QStringList& analysisColumns();
// The base columns, then the analysis columns not in `omitting`, joined with ",".
QString selectColumns(const QSet<QString>& omitting);
}  // namespace MeetingColumns

// A file name that may be joined to the recordings folder: one path component, nothing that
// climbs out of the folder or names another one. Names read from rows and files that fail this
// are treated as absent, so nothing outside the folder is ever played or deleted.
bool isBareFileName(const QString& name);

// (could improve, went well): the stored summary, else the chapters' verdicts, else (0, 0).
std::pair<qint64, qint64> analysisCounts(const Meeting& meeting);

// Locations in the recordings folder; the first two do not look whether the file exists, the
// third keeps only files that exist now.
std::optional<QString> audioPath(const Meeting& meeting);
std::optional<QString> micAudioPath(const Meeting& meeting);
QStringList sourceAudioPaths(const Meeting& meeting);
// The mixed recording of the first of `meetings` with that id, when it is a regular file now;
// none for a meeting not listed, without an audio file name, or whose file is not here.
std::optional<QString> recordingOnDisk(const QList<Meeting>& meetings, const QUuid& meetingId);
// A microphone recording on disk and at least one timed segment.
bool canAnalyzeVoice(const Meeting& meeting);

// "Meeting " and the date in the user's locale (medium date, short time).
QString defaultMeetingTitle(const QDateTime& date);
// "m:ss" of the whole seconds; minutes are not capped.
QString formattedDuration(const Meeting& meeting);

}  // namespace tessarine
