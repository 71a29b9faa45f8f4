// The work of a launch: the recordings a quit or a crash cut off become meetings again (or
// finish what their stop began), and the kept tracks of meetings without a recording of their
// own are mixed once there is room.

#include "meetingpipeline/MeetingPipeline.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "backend/BackendClient.h"
#include "backend/SupabaseConfig.h"
#include "foundation/LocalAISettings.h"
#include "meetingpipeline/MeetingPipelineInternal.h"
#include "meetingpipeline/PipelineArchive.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/PendingMeetingUploads.h"
#include "platform/Analytics.h"
#include "recording/InterruptedRecordings.h"
#include "recording/RecordingManager.h"
#include "recording/RecordingPipeline.h"
#include "shared/MeetingValues.h"

namespace tessarine {

using namespace pipeline;

void MeetingPipeline::oweStrandedTranscriptions() {
    for (const Meeting& meeting : archive_.meetings())
        if (waitsForTheBackendToTranscribe(meeting))
            oweTranscription(meeting.id, true,
                             carriesItsDate(meeting) ? std::optional(meeting.title) : std::nullopt);
}

QCoro::Task<> MeetingPipeline::runStartWork() {
    QPointer<MeetingPipeline> self(this);
    oweStrandedTranscriptions();
    co_await processPendingUploads();
    if (self)
        co_await recoverInterruptedRecordings();
    if (self)
        co_await mixKeptRecordings();
}

QCoro::Task<> MeetingPipeline::mixKeptRecordings() {
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
    const QList<Meeting> meetings = store.meetings();  // the store's list changes as this goes
    for (const Meeting& listed : meetings) {
        if (recordingComesFirst())
            co_return;  // a recording comes first; the next launch goes on
        if (const auto own = audioPath(listed); own && QFileInfo(*own).isFile())
            continue;
        std::optional<QString> mic;
        std::optional<QString> system;
        for (const QString& path : sourceAudioPaths(listed)) {
            if (!QFileInfo(path).isFile())
                continue;
            const QString name = QFileInfo(path).fileName();
            if (!mic && name.startsWith(u"mic-"))
                mic = path;
            else if (!system && name.startsWith(u"system-"))
                system = path;
        }
        if (!mic && !system)
            continue;
        const QUuid id = listed.id;
        // A microphone-only file the stop did make (it fitted where the mix did not) is the
        // meeting's already: taken, not made a second time beside it.
        RecordingPipeline::RecoveredFiles finished;
        if (const auto own = micAudioPath(listed); own && QFileInfo(*own).isFile())
            finished.micOnly = own;
        const RecordingPipeline::RecoveredFiles files =
            co_await RecordingPipeline::finalizeRecoveredRecording(
                mic, system, listed.sourceAudioSystemOffsetSeconds.value_or(0), listed.duration,
                finished);
        if (!self)
            co_return;
        const auto removeMade = [&files, &finished] {
            for (const auto& file : {files.audio, files.micOnly})
                if (file && file != finished.micOnly)
                    QFile::remove(*file);
        };
        const std::optional<Meeting> found = store.meeting(id);
        if (!files.audio || !found) {
            // Still no room (or gone meanwhile): the tracks stay for the next launch.
            removeMade();
            continue;
        }
        Meeting updated = *found;
        updated.audioFileName = QFileInfo(*files.audio).fileName();
        if (files.micOnly)
            updated.micAudioFileName = QFileInfo(*files.micOnly).fileName();
        // A meeting that has its transcript needs the tracks no more, nor the note of the mix
        // that failed; one without keeps both for "Transcribe again".
        const bool done =
            updated.hasTranscript() &&
            (!updated.processingNote || updated.processingNote->startsWith(kAudioNotSaved));
        const QStringList tracks = sourceAudioPaths(updated);
        if (done) {
            updated.processingNote.reset();
            updated.sourceAudioFileNames.reset();
            updated.sourceAudioSystemOffsetSeconds.reset();
            updated.sourceAudioMicBleedGated.reset();
        } else if (updated.processingNote) {
            // A note of both failures keeps only the transcription's: the recording is made.
            const QString rest =
                MeetingProcessingRecovery::withoutAudioPart(*updated.processingNote);
            if (!rest.isEmpty())
                updated.processingNote = rest;
        }
        if (!co_await store.updateMeeting(updated)) {
            if (self)
                removeMade();
            continue;
        }
        if (!self)
            co_return;
        if (!done)
            continue;
        for (const QString& path : tracks)
            QFile::remove(path);
        // Held back by the note until now: the summary and the analyses it starts.
        if (const std::optional<Meeting> now = store.meeting(id); now && now->summary.isEmpty())
            co_await retrySummary(*now);
        if (!self)
            co_return;
    }
}

QCoro::Task<> MeetingPipeline::recoverInterruptedRecordings() {
    if (recordingComesFirst() || recorder_.isStartingRecording() ||
        isRecoveringInterruptedRecordings_)
        co_return;
    QPointer<MeetingPipeline> self(this);
    PipelineArchive& store = archive_;
    isRecoveringInterruptedRecordings_ = true;

    const bool legacySweep =
        InterruptedRecordings::needsLegacySweep() && store.lastFetchSucceeded();
    QHash<QString, double> known;
    QSet<QString> keptTracks;  // raw tracks a meeting still lists as its source audio
    const auto addKnown = [&known, &keptTracks](const QList<Meeting>& meetings) {
        for (const Meeting& meeting : meetings) {
            if (meeting.audioFileName)
                known.insert(*meeting.audioFileName, meeting.duration);
            if (meeting.micAudioFileName)
                known.insert(*meeting.micAudioFileName, meeting.duration);
            for (const QString& name : meeting.sourceAudioFileNames.value_or(QStringList()))
                keptTracks.insert(name);
        }
    };
    addKnown(store.meetings());
    addKnown(LocalMeetingRepository::loadAll());
    addKnown(PendingMeetingUploads::loadAll());
    const QList<InterruptedRecordings::Found> found =
        InterruptedRecordings::findInterrupted(legacySweep, known, options_.heldRecordingNames);

    std::optional<QString> userId;
    if (!found.isEmpty()) {
        BackendClient& client = options_.client ? *options_.client : SupabaseConfig::client();
        std::optional<QUuid> id = client.auth().currentUserId();
        if (!id) {
            try {
                id = (co_await client.auth().session()).user.id;
            } catch (...) {
            }
        }
        if (!self)
            co_return;
        if (id)
            userId = id->toString(QUuid::WithoutBraces).toUpper();
    }

    QList<Meeting> recovered;
    QSet<QUuid> untitled;  // recovered meetings that carry the date for want of a calendar title
    struct CutOff {
        QUuid id;
        std::optional<QString> datedTitle;
        std::optional<QString> markerURL;
    };
    QList<CutOff> cutOff;  // saved meetings whose stop was cut off before its end
    bool legacyFailed = false;
    for (const InterruptedRecordings::Found& recording : found) {
        const InterruptedRecordings::Marker& marker = recording.marker;
        // Another user's cloud recording stays on disk for them.
        if (marker.processingMode == u"cloud" && marker.userId && marker.userId != userId)
            continue;

        const auto isKnown = [&known](const std::optional<QString>& name) {
            return name && known.contains(*name);
        };
        // A stop on a full disk saves its meeting with the tracks for its audio, and no mix.
        const auto listsTracks = [&marker](const QStringList& names) {
            return names.contains(marker.micFileName) || names.contains(marker.systemFileName);
        };
        if (isKnown(marker.mixFileName) || isKnown(marker.micOnlyFileName) ||
            keptTracks.contains(marker.micFileName) || keptTracks.contains(marker.systemFileName)) {
            // The stop saved its meeting and was cut off after: finish its clean-up, as the stop
            // would have, keeping the tracks a meeting still lists, and below the summary and
            // title it may not have had.
            for (const QString& path : recording.sourceURLs)
                if (!keptTracks.contains(QFileInfo(path).fileName()))
                    QFile::remove(path);
            const auto made = [&marker, &listsTracks](const Meeting& m) {
                return (marker.mixFileName && m.audioFileName == marker.mixFileName) ||
                       (marker.micOnlyFileName && m.micAudioFileName == marker.micOnlyFileName) ||
                       listsTracks(m.sourceAudioFileNames.value_or(QStringList()));
            };
            const QList<Meeting> listed = store.meetings();
            if (const auto it = std::find_if(listed.begin(), listed.end(), made);
                it != listed.end())
                cutOff.append({it->id, marker.datedTitle, recording.markerURL});
            else
                InterruptedRecordings::removeMarker(recording.markerURL);
            continue;
        }
        // What the cut-off stop had finished of its own files is taken, not made a second time.
        const auto finishedFile = [](const std::optional<QString>& name) -> std::optional<QString> {
            if (!name)
                return std::nullopt;
            const QString path = QDir(InterruptedRecordings::recordingsDirectory()).filePath(*name);
            return QFileInfo(path).isFile() ? std::optional(path) : std::nullopt;
        };
        const RecordingPipeline::RecoveredFiles finished{finishedFile(marker.mixFileName),
                                                         finishedFile(marker.micOnlyFileName)};

        const std::optional<CalendarContext> context = marker.calendarContext();
        QString title = context ? context->title.trimmed() : QString();
        std::optional<QString> micPath;
        std::optional<QString> systemPath;
        QStringList sourceNames;
        for (const QString& path : recording.sourceURLs) {
            const QString name = QFileInfo(path).fileName();
            sourceNames.append(name);
            if (!micPath && name.startsWith(u"mic-"))
                micPath = path;
            if (!systemPath && name.startsWith(u"system-"))
                systemPath = path;
        }
        const RecordingPipeline::RecoveredFiles files =
            co_await RecordingPipeline::finalizeRecoveredRecording(
                micPath, systemPath, marker.systemOffsetSeconds, recording.duration, finished);
        if (!self)
            co_return;
        const bool dated = title.isEmpty();
        if (dated)
            title = defaultMeetingTitle(recording.endedAt);  // the date it is listed at

        NewMeeting input;
        input.title = title;
        input.duration = recording.duration;
        if (files.audio)
            input.audioFileName = QFileInfo(*files.audio).fileName();
        if (files.micOnly)
            input.micAudioFileName = QFileInfo(*files.micOnly).fileName();
        if (context)
            input.calendar = calendarFields(*context);
        input.processingNote = InterruptedRecordings::interruptionNote;
        input.sourceAudioFileNames = sourceNames;
        input.systemAudioOffset = marker.systemOffsetSeconds;
        input.micBleedGated = marker.micBleedGated;
        input.processingMode = aiProcessingModeFromString(marker.processingMode)
                                   .value_or(LocalAISettings::processingMode());
        input.createdAt = recording.endedAt;
        const std::optional<Meeting> meeting = co_await store.createMeeting(std::move(input));
        if (!self)
            co_return;

        if (meeting || store.lastCreateWasQueued()) {
            InterruptedRecordings::removeMarker(recording.markerURL);
            Analytics::capture(
                QStringLiteral("interrupted_recording_recovered"),
                QVariantMap{{QStringLiteral("duration_seconds"), qint64(recording.duration)},
                            {QStringLiteral("legacy"), !recording.markerURL.has_value()},
                            {QStringLiteral("queued"), !meeting.has_value()}});
            if (meeting)
                recovered.append(*meeting);
            if (meeting && dated)
                untitled.insert(meeting->id);
        } else {
            // Not saved: the next launch tries again from the tracks and the marker (and the
            // stop's own files, which stay).
            if (files.audio && files.audio != finished.audio)
                QFile::remove(*files.audio);
            if (files.micOnly && files.micOnly != finished.micOnly)
                QFile::remove(*files.micOnly);
            if (!recording.markerURL)
                legacyFailed = true;
        }
    }
    if (legacySweep && !legacyFailed)
        InterruptedRecordings::markLegacySweepDone();

    for (const Meeting& meeting : recovered) {
        // A recording started meanwhile comes first; the rest keep their note and tracks.
        if (recordingComesFirst())
            break;
        co_await retryTranscription(meeting);
        if (!self)
            co_return;
        // Named like any other meeting once its transcript allows, unless its calendar named it.
        if (const std::optional<Meeting> now = store.meeting(meeting.id);
            now && untitled.contains(now->id))
            co_await titleFromTranscript(*now);
        if (!self)
            co_return;
    }
    for (const CutOff& stop : cutOff) {
        if (recordingComesFirst())
            break;  // their markers stay for the next launch
        if (const std::optional<Meeting> now = store.meeting(stop.id);
            now && now->hasTranscript() && !hasNote(*now) && now->summary.trimmed().isEmpty())
            co_await retrySummary(*now);
        if (!self)
            co_return;
        if (const std::optional<Meeting> now = store.meeting(stop.id);
            now && stop.datedTitle && now->title == *stop.datedTitle)
            co_await titleFromTranscript(*now);
        if (!self)
            co_return;
        InterruptedRecordings::removeMarker(stop.markerURL);
    }
    isRecoveringInterruptedRecordings_ = false;
}

}  // namespace tessarine
