// The scan at launch for recordings cut off by a quit or a crash.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>

#include "foundation/LocalAISettings.h"
#include "foundation/UserDefaults.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/PendingMeetingUploads.h"
#include "recording/InterruptedRecordings.h"
#include "shared/AudioFile.h"
#include "shared/MeetingValues.h"

namespace tessarine::InterruptedRecordings {

namespace {

// Finds recordings whose tracks were left behind in the recordings folder and returns them ordered
// by start time. findInterrupted turns each marker into a Found through detail::makeFound; a
// marker it cannot decode is renamed aside and its recording rebuilt from the stamp in the name.
// On request legacySweep then looks for tracks that no marker claims. The set of claimed names
// links the three passes, so readable markers must come first and the sweep last. The scan also
// changes the folder: it removes partial files and spent markers, and repairs WAV headers in
// place.
const QString markerPrefix = QStringLiteral("in-progress-");
// Where a marker that cannot be read is set aside: beside itself, under a name the scan no
// longer takes for a marker but still reads the stamp from.
const QString setAsideSuffix = QStringLiteral(".json.unreadable");
const QString partialSuffix = QStringLiteral(".m4a.part");

// The processing mode of a track pair found without a readable marker: the current setting.
QString currentProcessingMode() {
    return toString(LocalAISettings::processingMode());
}

// Stands in for a marker when only the stamp is known. The offset of 0 and the gated flag are
// assumed, not read, and the user, calendar and title fields stay unset.
Marker markerForStamp(const QString& stamp, const QDateTime& startedAt) {
    Marker m;
    m.micFileName = QStringLiteral("mic-") + stamp + QStringLiteral(".wav");
    m.systemFileName = QStringLiteral("system-") + stamp + QStringLiteral(".wav");
    m.startedAt = startedAt;
    m.systemOffsetSeconds = 0;
    m.micBleedGated = true;
    m.processingMode = currentProcessingMode();
    return m;
}

// Collects names from the held entries, the saved meetings and the pending uploads. Calling an
// empty std::function throws, hence the test before held is called.
QSet<QString> protectedFileNames(const HeldRecordingNames& held) {
    QSet<QString> names;
    for (const QString& name : held ? held() : QStringList())
        names.insert(name);
    const auto add = [&names](const QList<Meeting>& meetings) {
        for (const Meeting& m : meetings)
            for (const QString& name : m.sourceAudioFileNames.value_or(QStringList()))
                names.insert(name);
    };
    add(LocalMeetingRepository::loadAll());
    add(PendingMeetingUploads::loadAll());
    return names;
}

// Goes by stamp, not by file, so two tracks of one recording are examined once and a single track
// still counts. The name checks run first; only what passes them reaches makeFound, which opens
// the files and may write to them.
QList<Found> legacySweep(const QString& folder, const QFileInfoList& listing,
                         const QSet<QString>& claimedFileNames,
                         const QHash<QString, double>& knownRecordingDurations,
                         const HeldRecordingNames& held) {
    const QSet<QString> protectedNames = protectedFileNames(held);
    QList<std::pair<QDateTime, double>> finished;
    for (auto it = knownRecordingDurations.begin(); it != knownRecordingDurations.end(); ++it) {
        if (auto parsed = detail::parseFinishedRecording(it.key(), it.value()))
            finished.append(*parsed);
    }

    QSet<QString> stamps;
    for (const QFileInfo& entry : listing) {
        if (entry.suffix() != u"wav")
            continue;
        const QString base = entry.fileName().chopped(4);
        if (base.startsWith(u"mic-"))
            stamps.insert(base.mid(4));
        else if (base.startsWith(u"system-"))
            stamps.insert(base.mid(7));
    }
    // A QSet has no fixed order. Sorted as text, stamps of this form are also in order of time.
    QStringList ordered(stamps.begin(), stamps.end());
    ordered.sort();

    QList<Found> found;
    for (const QString& stamp : ordered) {
        const auto startedAt = parseStamp(stamp);
        if (!startedAt)
            continue;
        const Marker marker = markerForStamp(stamp, *startedAt);
        // One claimed or protected track is enough to leave the whole pair alone.
        if (claimedFileNames.contains(marker.micFileName) ||
            claimedFileNames.contains(marker.systemFileName) ||
            protectedNames.contains(marker.micFileName) ||
            protectedNames.contains(marker.systemFileName))
            continue;
        // Without a marker, anything under 30 seconds is not offered; recordings known from a
        // marker are taken from 0 up.
        auto candidate = detail::makeFound(marker, std::nullopt, folder, 30);
        if (!candidate)
            continue;
        // Five percent of the length, but at least 10 seconds: a 60-second candidate may differ by
        // 10, one of 3600 seconds by 180.
        const double tolerance = std::max(candidate->duration * 0.05, 10.0);
        // For tracks that stopped at 14:30:00, a finished recording matches if its stamp lies
        // between 14:29:50 and 14:31:00 and its length is within the tolerance. Both must hold.
        const QDateTime from = candidate->endedAt.addSecs(-10), to = candidate->endedAt.addSecs(60);
        const bool alreadyMeeting =
            std::any_of(finished.begin(), finished.end(), [&](const auto& f) {
                return f.first >= from && f.first <= to &&
                       std::abs(f.second - candidate->duration) <= tolerance;
            });
        if (!alreadyMeeting)
            found.append(std::move(*candidate));
    }
    return found;
}

std::optional<QDateTime> modificationDate(const QString& path) {
    const QFileInfo info(path);
    const QDateTime date = info.lastModified();
    return info.exists() && date.isValid() ? std::optional(date) : std::nullopt;
}

void restoreModificationDate(const QString& path, const QDateTime& date) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        file.setFileTime(date, QFileDevice::FileModificationTime);
}

}  // namespace

// findInterrupted neither reads nor sets this flag: its caller passes includeLegacy and records
// the finished sweep through markLegacySweepDone.
bool needsLegacySweep() {
    return !UserDefaults::standard().boolValue(legacySweepDoneKey);
}

void markLegacySweepDone() {
    UserDefaults::standard().set(legacySweepDoneKey, true);
}

// The pattern is 8 + 1 + 6 = 15 characters long. The parsed date must format back to the very same
// text, which refuses whatever the parser took loosely. The stamp names no zone, so the result is
// local time.
std::optional<QDateTime> parseStamp(const QString& stamp) {
    if (stamp.size() != 15)
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(stamp, QStringLiteral("yyyyMMdd-HHmmss"));
    if (!date.isValid() || date.toString(QStringLiteral("yyyyMMdd-HHmmss")) != stamp)
        return std::nullopt;
    return date;
}

// Length over rate: 480000 at 48000 is 10 seconds. A file that cannot be read gives 0 like an
// empty one, and makeFound treats both as nothing recorded.
double audioFileDuration(const QString& path) {
    try {
        const auto reader = AudioFileReader::open(path);
        return reader->sampleRate() > 0 ? double(reader->length()) / reader->sampleRate() : 0;
    } catch (const AudioFileError&) {
        return 0;
    }
}

// The offset shifts the system track, and the later end counts: 60 seconds of microphone and 58 of
// system audio at offset 3 give 61. A system track without audio counts as 0, not as its offset,
// and a negative offset cannot take it below 0.
double recordedDuration(const std::optional<QString>& micPath,
                        const std::optional<QString>& systemPath, double systemOffsetSeconds) {
    const double offset = std::isfinite(systemOffsetSeconds) ? systemOffsetSeconds : 0;
    const double mic = micPath ? audioFileDuration(*micPath) : 0;
    const double system = systemPath ? audioFileDuration(*systemPath) : 0;
    return std::max(mic, system > 0 ? std::max(0.0, system + offset) : 0.0);
}

namespace detail {

std::optional<QDateTime> latestDate(const QList<QDateTime>& dates) {
    if (dates.isEmpty())
        return std::nullopt;
    return *std::max_element(dates.begin(), dates.end());
}

// recording-20240305-141500.m4a gives that stamp, paired with the duration as passed in. Names
// with neither prefix, or with a rest that is no stamp, give nothing.
std::optional<std::pair<QDateTime, double>> parseFinishedRecording(const QString& fileName,
                                                                   double duration) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const QString base = dot >= 0 ? fileName.left(dot) : fileName;
    QString rest;
    if (base.startsWith(u"recording-"))
        rest = base.mid(10);
    else if (base.startsWith(u"mic-only-"))
        rest = base.mid(9);
    else
        return std::nullopt;
    const auto start = parseStamp(rest);
    if (!start)
        return std::nullopt;
    return std::pair{*start, duration};
}

// One track is enough. Gives nothing if neither file exists, if neither holds readable audio, or
// if the result is shorter than minimumDuration.
std::optional<Found> makeFound(const Marker& marker, const std::optional<QString>& markerURL,
                               const QString& folder, double minimumDuration) {
    const QDir dir(folder);
    const QString micPath = dir.filePath(marker.micFileName);
    const QString systemPath = dir.filePath(marker.systemFileName);
    Found found;
    found.marker = marker;
    found.markerURL = markerURL;
    const bool haveMic = QFileInfo(micPath).isFile(), haveSystem = QFileInfo(systemPath).isFile();
    if (haveMic)
        found.sourceURLs.append(micPath);
    if (haveSystem)
        found.sourceURLs.append(systemPath);
    if (found.sourceURLs.isEmpty())
        return std::nullopt;

    QList<QDateTime> dates;
    for (const QString& source : found.sourceURLs) {
        const auto date = modificationDate(source);
        repairWAVHeaderIfNeeded(source);
        // The repair writes into the file; its date is what tells when the recording stopped.
        if (date) {
            restoreModificationDate(source, *date);
            dates.append(*date);
        }
    }
    // Measured only after the repairs above, since the header of a WAV whose writer was cut off
    // may not state the real length.
    found.duration = recordedDuration(haveMic ? std::optional(micPath) : std::nullopt,
                                      haveSystem ? std::optional(systemPath) : std::nullopt,
                                      marker.systemOffsetSeconds);
    // Written as a negated comparison so that NaN is refused too; it also refuses 0 when the
    // minimum is 0.
    if (!(found.duration > 0) || found.duration < minimumDuration)
        return std::nullopt;
    const auto end = latestDate(dates);
    // With no file date to go by, the end is the start plus the length: 14:15:00 and 90.5 seconds
    // give 14:16:30.500.
    found.endedAt = end ? *end : marker.startedAt.addMSecs(qint64(found.duration * 1000));
    return found;
}

}  // namespace detail

// Must not run during a recording: a marker whose tracks hold no audio yet would be deleted. The
// durations and held names matter only when includeLegacy is true.
QList<Found> findInterrupted(bool includeLegacy,
                             const QHash<QString, double>& knownRecordingDurations,
                             const HeldRecordingNames& held) {
    const QString folder = recordingsDirectory();
    const QDir dir(folder);
    if (!dir.exists())
        return {};
    // A snapshot: renames and removals in the loop do not change it, so a marker set aside there
    // has to be added to setAside by hand.
    const QFileInfoList listing = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);

    QList<Found> found;
    QSet<QString> claimed;
    QStringList setAside;
    for (const QFileInfo& entry : listing) {
        const QString name = entry.fileName();
        // A mix or microphone-only file whose writer was cut off: nothing records or mixes
        // while the scan runs, so no writer is left to finish it.
        if (name.endsWith(partialSuffix) && entry.isFile() && !entry.isSymLink()) {
            QFile::remove(entry.filePath());
            continue;
        }
        if (name.startsWith(markerPrefix) && name.endsWith(setAsideSuffix)) {
            setAside.append(entry.filePath());
            continue;
        }
        if (!name.startsWith(markerPrefix) || entry.suffix() != u"json")
            continue;
        QFile file(entry.filePath());
        std::optional<Marker> marker;
        if (entry.isFile() && file.open(QIODevice::ReadOnly))
            marker = decodeMarker(file.readAll());
        // Closed before the rename or removal below, which Windows can refuse while a file is
        // open.
        file.close();
        if (!marker) {
            // Kept for its stamp and for whoever looks into it; never deleted on sight.
            const QString aside = entry.filePath() + QStringLiteral(".unreadable");
            // QFile::rename does not overwrite, so an older set-aside file of that name has to go
            // first. If the rename fails, the marker stays in place and the next scan tries it
            // again.
            QFile::remove(aside);
            if (QFile::rename(entry.filePath(), aside))
                setAside.append(aside);
            continue;
        }
        // Claimed even if makeFound then gives nothing, so the later passes do not offer the same
        // tracks again.
        claimed.insert(marker->micFileName);
        claimed.insert(marker->systemFileName);
        if (auto one = detail::makeFound(*marker, entry.filePath(), folder, 0)) {
            found.append(std::move(*one));
        } else {
            // No track is left or none holds audio, so only the marker goes; any track files stay.
            removeMarker(entry.filePath());
        }
    }

    // A marker that could not be read still names its recording by its stamp.
    for (const QString& path : setAside) {
        const QString name = QFileInfo(path).fileName();
        // in-progress-20240305-141500.json.unreadable gives 20240305-141500.
        const QString stamp = name.mid(markerPrefix.size(),
                                       name.size() - markerPrefix.size() - setAsideSuffix.size());
        const auto startedAt = parseStamp(stamp);
        if (!startedAt)
            continue;
        const Marker marker = markerForStamp(stamp, *startedAt);
        // A readable marker wins over a set-aside one. This also catches a path listed twice,
        // which happens when an older set-aside file was in the listing and was then replaced.
        if (claimed.contains(marker.micFileName) || claimed.contains(marker.systemFileName))
            continue;
        claimed.insert(marker.micFileName);
        claimed.insert(marker.systemFileName);
        if (auto one = detail::makeFound(marker, path, folder, 0))
            found.append(std::move(*one));
    }

    if (includeLegacy)
        found.append(legacySweep(folder, listing, claimed, knownRecordingDurations, held));
    // Stable, so recordings with the same start keep the order of the passes: markers, set-aside
    // markers, sweep.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.marker.startedAt < b.marker.startedAt;
    });
    return found;
}

}  // namespace tessarine::InterruptedRecordings
