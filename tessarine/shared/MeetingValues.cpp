/*
 * Builds the column list of a listing query, turns the file names stored in a meeting into paths
 * in the recordings folder, and works out counts and texts from a meeting. The path functions go
 * through recordingPath, which gives a path only for a name that isBareFileName accepts, so the
 * folder check sits in one place. Functions that also need the file to be there ask the disk at
 * the moment of the call, so the answer may differ on the next one.
 */
#include "shared/MeetingValues.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <cmath>

#include "foundation/DateText.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"

namespace tessarine {

namespace MeetingColumns {

const QStringList& baseColumns() {
    static const QStringList columns{
        QStringLiteral("id"),
        QStringLiteral("user_id"),
        QStringLiteral("title"),
        QStringLiteral("transcript"),
        QStringLiteral("summary"),
        QStringLiteral("timestamped_transcript"),
        QStringLiteral("duration"),
        QStringLiteral("audio_file_name"),
        QStringLiteral("mic_audio_file_name"),
        QStringLiteral("insights"),
        QStringLiteral("insights_status"),
        QStringLiteral("voice_analysis"),
        QStringLiteral("voice_analysis_status"),
        QStringLiteral("meeting_type"),
        QStringLiteral("meeting_role"),
        QStringLiteral("notes"),
        QStringLiteral("source"),
        QStringLiteral("attendees"),
        QStringLiteral("manual_person_emails"),
        QStringLiteral("job_id"),
        QStringLiteral("scheduled_start"),
        QStringLiteral("scheduled_end"),
        QStringLiteral("calendar_event_id"),
        QStringLiteral("created_at"),
        QStringLiteral("updated_at"),
    };
    return columns;
}

const QStringList& analysisColumns() {
    static const QStringList columns{QStringLiteral("analysis_status"),
                                     QStringLiteral("analysis_version"),
                                     QStringLiteral("analysis_summary")};
    return columns;
}

QString selectColumns(const QSet<QString>& omitting) {
    QStringList columns = baseColumns();
    // Only the analysis columns are checked against `omitting`; a base column named there is still
    // selected. With "analysis_version" omitted the result is the base columns, then
    // "analysis_status,analysis_summary".
    for (const QString& column : analysisColumns()) {
        if (!omitting.contains(column))
            columns.append(column);
    }
    return columns.join(u',');
}

}  // namespace MeetingColumns

bool isBareFileName(const QString& name) {
    // These three hold no separator, so the test below would let them through, yet joined to the
    // folder they name the folder itself or its parent.
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    // Both slashes are refused on every platform, and a null character because a system call would
    // end the path there.
    return !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0));
}

std::pair<qint64, qint64> analysisCounts(const Meeting& meeting) {
    // A stored summary settles the result even when its counts are absent: they become 0 and the
    // chapters are not looked at.
    if (meeting.analysisSummary) {
        return {meeting.analysisSummary->couldImprove.value_or(0),
                meeting.analysisSummary->wentWell.value_or(0)};
    }
    if (meeting.meetingAnalysis) {
        qint64 couldImprove = 0;
        qint64 wentWell = 0;
        for (const MeetingAnalysis::Chapter& chapter : meeting.meetingAnalysis->chapters) {
            // A chapter with any other verdict counts in neither number, so the two may add up to
            // less than the number of chapters.
            if (chapter.verdict == MeetingAnalysis::Verdict::CouldImprove)
                ++couldImprove;
            else if (chapter.verdict == MeetingAnalysis::Verdict::WentWell)
                ++wentWell;
        }
        return {couldImprove, wentWell};
    }
    return {0, 0};
}

namespace {

std::optional<QString> recordingPath(const std::optional<QString>& name) {
    if (!name || !isBareFileName(*name))
        return std::nullopt;
    return Paths::recordings() + u'/' + *name;
}

}  // namespace

std::optional<QString> audioPath(const Meeting& meeting) {
    return recordingPath(meeting.audioFileName);
}

std::optional<QString> recordingOnDisk(const QList<Meeting>& meetings, const QUuid& meetingId) {
    for (const Meeting& m : meetings) {
        if (m.id != meetingId)
            continue;
        // The first meeting with the id decides: if its file is missing, a later entry with the
        // same id is not tried.
        const auto path = audioPath(m);
        if (path && QFileInfo(*path).isFile())
            return path;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> micAudioPath(const Meeting& meeting) {
    return recordingPath(meeting.micAudioFileName);
}

QStringList sourceAudioPaths(const Meeting& meeting) {
    QStringList paths;
    if (!meeting.sourceAudioFileNames)
        return paths;
    // Rejected names and missing files are dropped without a gap, so positions in the result need
    // not match positions in the stored list.
    for (const QString& name : *meeting.sourceAudioFileNames) {
        const auto path = recordingPath(name);
        if (path && QFileInfo(*path).isFile())
            paths.append(*path);
    }
    return paths;
}

bool canAnalyzeVoice(const Meeting& meeting) {
    const auto mic = micAudioPath(meeting);
    return mic && QFileInfo(*mic).isFile() && meeting.timestampedTranscript &&
           !meeting.timestampedTranscript->isEmpty();
}

QString defaultMeetingTitle(const QDateTime& date) {
    return QStringLiteral("Meeting ") + DateText::mediumDateShortTime(date);
}

QString formattedDuration(const Meeting& meeting) {
    return minutesSeconds(meeting.duration);
}

}  // namespace tessarine
