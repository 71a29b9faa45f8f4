#pragma once

// Recordings cut off by a quit or a crash. While a recording runs, a small JSON marker beside
// its two raw tracks ("in-progress-<stamp>.json" in the recordings folder) holds what the stop
// otherwise keeps only in memory; at the next launch the scan finds the markers (and, once, the
// older track pairs that have none), repairs the tracks' WAV headers and reports what can still
// be turned into a meeting.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "recording/HeldRecordingNames.h"
#include "shared/CalendarContext.h"

class QFile;

namespace tessarine::InterruptedRecordings {

// The in-progress marker of one running recording; its JSON keys are the field names.
struct Marker {
    QString micFileName;     // "mic-<stamp>.wav", a bare file name
    QString systemFileName;  // "system-<stamp>.wav"
    QDateTime startedAt;
    double systemOffsetSeconds = 0;
    bool micBleedGated = true;
    QString processingMode;         // "cloud" or "privateOffline"
    std::optional<QString> userId;  // upper-case UUID text of the user signed in at the start
    std::optional<QString> calendarEventId;
    std::optional<QString> calendarTitle;
    std::optional<QStringList> calendarAttendees;
    std::optional<QDateTime> scheduledStart;
    std::optional<QDateTime> scheduledEnd;
    // Named at the stop, before they are written: the files the stop makes of the tracks, so
    // that a scan after a stop cut off takes what was finished instead of making it again.
    std::optional<QString> mixFileName;      // "recording-<stamp>.m4a"
    std::optional<QString> micOnlyFileName;  // "mic-only-<stamp>.m4a"
    // The date the stop gave a meeting that neither the user nor the calendar named: while the
    // saved meeting still carries it, the title engine has not named it yet.
    std::optional<QString> datedTitle;

    // Without a context all five calendar fields become absent.
    void applyCalendarContext(const std::optional<CalendarContext>& context);
    // Absent without `calendarEventId`; a missing title reads as "", missing attendees as [].
    std::optional<CalendarContext> calendarContext() const;

    bool operator==(const Marker&) const = default;
};

// The marker's file form: one compact UTF-8 object, keys in field order, the six required keys
// always and each optional key only when it holds a value, dates as whole-second UTC internet
// date-times. Nothing when a value cannot be written in JSON (a non-finite offset).
std::optional<QByteArray> encodeMarker(const Marker& marker);
// Strict: a missing or null required key, a value of the wrong type (optional keys included),
// a date of another form, or a file name that is not a bare file name gives nothing. Other
// keys are ignored.
std::optional<Marker> decodeMarker(const QByteArray& data);

// The recordings folder (the raw tracks, mixes and markers).
QString recordingsDirectory();
// "in-progress-" + the microphone track's name with every "mic-" and ".wav" removed + ".json".
QString markerFileName(const Marker& marker);
// Writes the marker atomically (a reader never sees half a file), replacing an earlier one of
// the same name. The file's path, or nothing when the write failed (reported to the crash
// reporter).
std::optional<QString> writeMarker(const Marker& marker);
// Deletes the marker file; no path, a missing file and every other failure are ignored.
void removeMarker(const std::optional<QString>& path);

// --- the scan at launch -----------------------------------------------------------------------

// A recording found interrupted, with usable audio.
struct Found {
    Marker marker;                     // read from its file, or built from the track names
    std::optional<QString> markerURL;  // the marker file; absent for a legacy find
    QStringList sourceURLs;            // tracks on disk: microphone first, then system; never empty
    double duration = 0;               // seconds, above 0
    QDateTime endedAt;
};

// The note every meeting made from a found recording carries.
inline const QString interruptionNote = QStringLiteral(
    "Tessarine closed before this recording was processed. It was recovered from the audio saved "
    "on this computer.");

// The user-defaults flag of the one-time sweep for track pairs without a marker.
inline const QString legacySweepDoneKey = QStringLiteral("InterruptedRecordings.legacySweepDone");
bool needsLegacySweep();
void markLegacySweepDone();

// The recordings left behind, earliest start first. `knownRecordingDurations` maps the file
// names of recordings that are already meetings to their lengths (for the legacy sweep, which
// also leaves the tracks `held` names alone).
// Repairs track headers (keeping the tracks' modification dates) and removes markers whose
// tracks are gone or silent; a marker that cannot be read is set aside as
// "<name>.unreadable" (never deleted) and its tracks are found by the stamp in its name.
// Runs on the main thread while nothing records.
QList<Found> findInterrupted(bool includeLegacy,
                             const QHash<QString, double>& knownRecordingDurations,
                             const HeldRecordingNames& held);

// The length of an audio file in seconds; 0 when it cannot be opened or has no positive rate.
double audioFileDuration(const QString& path);
// How long a recording of these tracks lasts, as the mix renders it: the microphone track, or the
// system track's end on the microphone's timeline (it began `systemOffsetSeconds` later),
// whichever ends later; 0 when neither holds audio.
double recordedDuration(const std::optional<QString>& micPath,
                        const std::optional<QString>& systemPath, double systemOffsetSeconds);

// A stamp "yyyyMMdd-HHmmss" read in the local time zone, as the start side writes it;
// nothing for any other text or a local time that does not exist.
std::optional<QDateTime> parseStamp(const QString& stamp);

// --- WAV header repair --------------------------------------------------------------------------

// Brings the RIFF and "data" sizes of an interrupted WAV track in line with the file's length
// (whole frames only). Never moves, adds or removes sample data; files that are not RIFF/WAVE,
// hold no sample data, are 4 GiB or larger, or already agree are left alone. What it rewrote,
// and any input/output error, go to the crash reporter. Does not keep the modification date.
void repairWAVHeaderIfNeeded(const QString& path);
// Writes `value` little-endian at `offset` of the open file; false when the seek or write fails.
bool writeUInt32LE(QFile& file, qint64 offset, std::uint32_t value);

// Inner steps of the scan, open for tests.
namespace detail {
std::optional<Found> makeFound(const Marker& marker, const std::optional<QString>& markerURL,
                               const QString& folder, double minimumDuration);
// (start, duration) of "recording-<stamp>.<ext>" or "mic-only-<stamp>.<ext>".
std::optional<std::pair<QDateTime, double>> parseFinishedRecording(const QString& fileName,
                                                                   double duration);
std::optional<QDateTime> latestDate(const QList<QDateTime>& dates);
}  // namespace detail

}  // namespace tessarine::InterruptedRecordings
