/*
 * Works on recordings whose capture has ended: it encodes leftover tracks into meeting audio,
 * transcribes a saved meeting again, and deletes recorder files older than 30 days. Encoding and
 * transcription are coroutines that go through ProcessingStages for their time limits, while the
 * deletion runs synchronously in its caller. The three jobs share no variables; what ties them
 * together is how files are named. The prefixes mic- and system- tell the sides apart, and a name
 * given to a recovered file has to match the pattern used by the deletion, or that file would
 * never be cleared out.
 */
#include "recording/RecordingPipeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>

#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/PendingMeetingUploads.h"
#include "platform/CrashReporter.h"
#include "recording/CaptureBuffers.h"
#include "recording/InterruptedRecordings.h"
#include "recording/RecordingAudio.h"
#include "recording/TranscriptAssembly.h"
#include "shared/MeetingValues.h"
#include "shared/ProcessingStages.h"

namespace tessarine::RecordingPipeline {

namespace {

// One audio stage of a recovery: the file, or nothing (reported, the partial file removed).
QCoro::Task<std::optional<QString>> recoveredStage(
    QString stage, double limit, QString output,
    std::function<QString(const CancellationToken&)> work) {
    // A throw from the work or its time limit ends here, so the caller can go on to its next stage
    // instead of losing both files.
    try {
        co_return co_await ProcessingStages::run(limit, stage, [work](CancellationToken token) {
            return ProcessingStages::onWorker(token, work);
        });
    } catch (...) {
        CrashReporter::captureError(std::current_exception());
    }
    QFile::remove(output);
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<RecoveredFiles> finalizeRecoveredRecording(std::optional<QString> micPath,
                                                       std::optional<QString> systemPath,
                                                       double systemOffsetSeconds, double duration,
                                                       RecoveredFiles finished) {
    // The new files go beside the microphone track if there is one, else beside the system track;
    // with neither there is no folder to write into.
    const std::optional<QString> anchor = micPath ? micPath : systemPath;
    if (!anchor)
        co_return {};
    const QDir folder = QFileInfo(*anchor).dir();
    // Both names share one fresh UUID, so a repeated recovery cannot overwrite an earlier result,
    // nor can the clean-up after a failed stage remove one.
    const QString id = json::newUuidString();
    const QString audio =
        folder.filePath(QStringLiteral("recording-recovered-") + id + QStringLiteral(".m4a"));
    const QString micOnly =
        folder.filePath(QStringLiteral("mic-only-recovered-") + id + QStringLiteral(".m4a"));
    // Each stage gets this limit anew, and they run one after the other, so the whole call may
    // take up to twice as long.
    const double limit = ProcessingStages::finalizationLimit(duration);

    RecoveredFiles files = finished;
    if (!files.audio)
        files.audio =
            co_await recoveredStage(ProcessingStages::recoveredAudioFinalization, limit, audio,
                                    [=](const CancellationToken& token) {
                                        return RecordingAudio::mixTracks(
                                            micPath, systemPath, audio, systemOffsetSeconds, token);
                                    });
    // Without a microphone track there is nothing to make a microphone-only file from, so that
    // result is empty.
    if (!micPath)
        co_return RecoveredFiles{files.audio, std::nullopt};
    if (files.micOnly)
        co_return files;
    // This stage runs even when the mix above failed; the two results do not depend on each other.
    const QString mic = *micPath;
    files.micOnly = co_await recoveredStage(
        ProcessingStages::recoveredMicOnlyFinalization, limit, micOnly,
        [=](const CancellationToken& token) {
            return RecordingAudio::transcodeTrack(mic, micOnly, QStringLiteral("mic-only"), token);
        });
    co_return files;
}

// Builds a list of files with their speakers, transcribes them one at a time, moves system
// segments onto the microphone's timeline, then sorts, cleans and renders the merged list. An
// exception from any step leaves the coroutine and drops what was collected so far.
QCoro::Task<std::pair<QString, QList<TranscriptSegment>>> retranscribe(
    Meeting meeting, FileTranscriberFactory makeFileTranscriber) {
    using Speaker = TranscriptSegment::Speaker;
    struct Work {
        QString path;
        Speaker speaker;
    };
    QList<Work> work;
    // The file name decides the speaker: mic-20240131-094500.wav is Me, and a name without that
    // prefix is Them.
    for (const QString& path : sourceAudioPaths(meeting))
        work.append(
            {path, QFileInfo(path).fileName().startsWith(u"mic-") ? Speaker::Me : Speaker::Them});
    // The meeting audio is used only when there are no source tracks. One file cannot be split by
    // speaker, so all of it goes to Them.
    if (work.isEmpty()) {
        if (const auto audio = audioPath(meeting); audio && QFile::exists(*audio))
            work.append({*audio, Speaker::Them});
    }
    if (work.isEmpty())
        throw RecordingManagerError::audioMissing();

    // The mode follows from where the meeting is kept, not from a current setting: a local meeting
    // is transcribed offline.
    const auto service = makeFileTranscriber(LocalMeetingRepository::isLocalMeeting(meeting)
                                                 ? AIProcessingMode::PrivateOffline
                                                 : AIProcessingMode::Cloud);
    const double limit = ProcessingStages::fileTranscriptionLimit(meeting.duration);
    const auto segmented = std::dynamic_pointer_cast<SegmentedTranscriptionService>(service);
    // A service without segments knows neither speakers nor times, so the result is bare text with
    // an empty segment list.
    if (!segmented) {
        const QString path = work.front().path;
        const QString text = co_await ProcessingStages::run(
            limit, ProcessingStages::fileTranscription, [service, path](CancellationToken token) {
                return service->transcribe(path, std::move(token));
            });
        co_return std::pair{text, QList<TranscriptSegment>()};
    }

    const std::optional<double> offset = meeting.sourceAudioSystemOffsetSeconds;
    const auto isSystem = [](const QString& path) {
        return QFileInfo(path).fileName().startsWith(u"system-");
    };
    std::optional<QString> systemTrack;
    for (const Work& w : work)
        if (isSystem(w.path)) {
            systemTrack = w.path;
            break;
        }
    // Stays empty, so nothing is muted, when there is no system track or the meeting is marked as
    // not gated. A meeting that lacks the mark counts as gated.
    QList<TimeRange> muted;
    if (meeting.sourceAudioMicBleedGated.value_or(true) && systemTrack) {
        const QString system = *systemTrack;
        const double by = offset.value_or(0);
        // The ranges are found in the system track's own time and must be moved to the
        // microphone's: sound at 10 to 12 s with an offset of 0.5 mutes 10.5 to 12.5 s. The scan
        // runs on a worker and outside the stage limit.
        muted = co_await ProcessingStages::onWorker({}, [system, by](const CancellationToken&) {
            return SystemAudioGate::shiftedRanges(SystemAudioGate::activeRanges(system), by);
        });
    }
    QList<TranscriptSegment> collected;
    for (const Work& w : work) {
        const QList<TimeRange> ranges = w.speaker == Speaker::Me ? muted : QList<TimeRange>();
        const QString path = w.path;
        const Speaker speaker = w.speaker;
        QList<TranscriptSegment> segments = co_await ProcessingStages::run(
            limit, ProcessingStages::fileTranscription,
            [segmented, path, speaker, ranges](CancellationToken token) {
                return segmented->transcribeSegmentsWithTerms(path, speaker, ranges,
                                                              std::move(token));
            });
        // The microphone's start is zero for the transcript, so only system segments move: one at
        // 4.0 s with an offset of 0.5 lands at 4.5 s.
        if (offset && *offset != 0 && isSystem(w.path))
            segments = TranscriptAssembly::shifted(segments, *offset);
        collected.append(segments);
    }
    // The tracks were appended one after the other, so the speakers interleave only after this
    // sort; the cleaning then sees them in time order.
    TranscriptAssembly::sortByStart(collected);
    collected = TranscriptAssembly::cleaned(collected);
    co_return std::pair{TranscriptText::render(collected), collected};
}

namespace {

// When the entry was made: its birth time where the file system keeps one, else its last change.
std::optional<QDateTime> createdAt(const QString& path) {
    struct statx info {};
    const QByteArray native = QFile::encodeName(path);
    // AT_SYMLINK_NOFOLLOW makes the times those of the entry itself, not of a link's target.
    if (statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME,
              &info) != 0)
        return std::nullopt;
    // The mask tells which fields were really filled in, which can be fewer than were asked for.
    const statx_timestamp& t = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    // Without this test the zeroed struct would read as 1970, and the file would pass for old
    // enough to delete.
    if (!(info.stx_mask & (STATX_BTIME | STATX_MTIME)))
        return std::nullopt;
    // Widened before multiplying; 5 s and 250,000,000 ns give 5250 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

// The names a recording still needs: tracks of markers (and the markers), of recovery entries
// and of meetings still waiting for their upload.
QSet<QString> namesInUse(const QDir& folder, const HeldRecordingNames& held) {
    QSet<QString> names;
    // An unset callback counts as holding no names.
    for (const QString& name : held ? held() : QStringList())
        names.insert(name);
    for (const Meeting& m : PendingMeetingUploads::loadAll()) {
        for (const QString& name : m.sourceAudioFileNames.value_or(QStringList()))
            names.insert(name);
        if (m.audioFileName)
            names.insert(*m.audioFileName);
        if (m.micAudioFileName)
            names.insert(*m.micAudioFileName);
    }
    // The temporary files of marker writes begin with a dot, so this filter does not list them and
    // only their age decides.
    const QStringList markers =
        folder.entryList({QStringLiteral("in-progress-*")}, QDir::Files | QDir::Hidden);
    for (const QString& name : markers) {
        QFile file(folder.filePath(name));
        std::optional<InterruptedRecordings::Marker> marker;
        if (name.endsWith(u".json") && file.open(QIODevice::ReadOnly))
            marker = InterruptedRecordings::decodeMarker(file.readAll());
        if (marker) {
            names << name << marker->micFileName << marker->systemFileName;
        } else if (name.endsWith(u".json.unreadable")) {
            // Set aside by the scan; its tracks are found by its stamp.
            const QString stamp = name.mid(12, name.size() - 12 - 16);
            // The prefix has 12 characters and the suffix 16, so
            // in-progress-20240131-094500.json.unreadable, 43 long, leaves the 15-character stamp
            // 20240131-094500 and keeps mic-20240131-094500.wav and its system twin.
            names << name << QStringLiteral("mic-") + stamp + QStringLiteral(".wav")
                  << QStringLiteral("system-") + stamp + QStringLiteral(".wav");
        }
    }
    return names;
}

// The names the recorder gives what it writes into the folder: the two tracks of a recording,
// its marker (or the marker the scan set aside, or the temporary file of a marker's write), and
// the meeting audio and microphone-only files (finished, recovered, or still being encoded).
// Anything else there is the user's or another program's, and stays however old it is.
bool isRecorderFileName(const QString& name) {
    static const QString stamp = QStringLiteral(R"re(\d{8}-\d{6})re");
    static const QString uuid =
        QStringLiteral(R"re([0-9A-Fa-f]{8}(?:-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12})re");
    // The outer group makes both anchors hold for each alternative, so the whole name must fit:
    // mic-20240131-094500.wav matches, "mic-20240131-094500 copy.wav" does not. A new kind of
    // recorder file needs its own alternative here to be cleared out.
    static const QRegularExpression pattern(
        u"^(?:(?:mic|system)-"_qs + stamp + uR"re(\.wav)re"_qs + u"|in-progress-"_qs + stamp +
        uR"re(\.json(?:\.unreadable)?)re"_qs + uR"re(|\.in-progress-)re"_qs + stamp +
        uR"re(\.json\.writing-[A-Za-z0-9]{6})re"_qs + u"|(?:recording|mic-only)-(?:"_qs + stamp +
        u"|recovered-"_qs + uuid + uR"re()\.m4a(?:\.part)?)$)re"_qs);
    return pattern.match(name).hasMatch();
}

}  // namespace

// Tests run from cheap to costly: name and type, then age, then use. A file is removed only after
// passing all of them, and doubt about its age keeps it.
void deleteOldRecordings(const HeldRecordingNames& held, const QDateTime& now) {
    const QDir folder(Paths::recordings());
    if (!folder.exists())
        return;
    // Calendar days in local time: from 31 March 09:00 the cutoff is 1 March 09:00, even across a
    // clock change.
    const QDateTime cutoff = now.toLocalTime().addDays(-30);
    // Hidden is needed to see the dot-named temporary files.
    const QFileInfoList entries = folder.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Read at the first file that is old enough, so a run with nothing old never loads the pending
    // meetings. The separate flag is needed because an empty set is a valid answer.
    QSet<QString> inUse;
    bool inUseRead = false;
    for (const QFileInfo& entry : entries) {
        // Only a plain file of the recorder's own: never a folder, a link or a user's file.
        if (!isRecorderFileName(entry.fileName()) || entry.isSymLink() || !entry.isFile())
            continue;
        const auto created = createdAt(entry.filePath());
        // An unknown time or one exactly at the cutoff keeps the file.
        if (!created || !(*created < cutoff))
            continue;
        if (!inUseRead) {
            inUse = namesInUse(folder, held);
            inUseRead = true;
        }
        if (inUse.contains(entry.fileName()))
            continue;
        // The result is ignored; a file that could not be removed is met again on the next call.
        QFile::remove(entry.filePath());
    }
}

}  // namespace tessarine::RecordingPipeline
