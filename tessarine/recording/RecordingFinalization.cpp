#include "recording/RecordingFinalization.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

#include "backend/SupabaseConfig.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "recording/AudioDiagnostics.h"
#include "recording/InterruptedRecordings.h"
#include "recording/RecordingAudio.h"
#include "recording/RecordingManager.h"
#include "recording/ServerTranscription.h"
#include "shared/AudioFile.h"
#include "shared/MeetingValues.h"
#include "shared/ProcessingStages.h"

namespace tessarine {

RecordingEngines RecordingEngines::hosted() {
    RecordingEngines engines;
    engines.makeFileTranscriber =
        [](AIProcessingMode mode) -> std::shared_ptr<TranscriptionService> {
        // The on-device transcriber is not part of this build yet: choosing it, or private mode,
        // has no whole-file transcriber.
        if (LocalAISettings::usesParakeet() || mode != AIProcessingMode::Cloud)
            throw FileTranscriptionError::parakeetRequired();
        return std::make_shared<RemoteFileTranscriber>(SupabaseConfig::client());
    };
    return engines;
}

namespace RecordingFinalization {

namespace {

bool fileExists(const std::optional<QString>& path) {
    return path && !path->isEmpty() && QFile::exists(*path);
}

bool holdsAudio(const std::optional<QString>& track) {
    return track && InterruptedRecordings::audioFileDuration(*track) > 0;
}

QString trimmedText(const QString& text) {
    return text.trimmed();
}

// The mix found no room for its file.
bool diskFull(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AudioFileError& e) {
        return e.diskFull();
    } catch (...) {
        return false;
    }
}

// prefix + stamp + ".m4a" in the folder, the stamp of now or of the next second whose file does
// not exist yet: two recordings that stop within one second never share a file.
QString freshFile(const QString& folder, const QString& prefix, const Timestamp& timestamp,
                  const QDateTime& now) {
    const QDir dir(folder);
    QString path;
    for (int i = 0; i < 3600; ++i) {
        path = dir.filePath(prefix + timestamp(now.addSecs(i), folder) + QStringLiteral(".m4a"));
        if (!QFile::exists(path))
            break;
    }
    return path;
}

}  // namespace

QVariantMap diagnostics(const StoppedRecording& stopped, const std::optional<QString>& micFile,
                        const std::optional<QString>& systemFile, const QString& outputFile,
                        double limit) {
    QVariantMap output{{QStringLiteral("file_name"), QFileInfo(outputFile).fileName()},
                       {QStringLiteral("exists"), QFile::exists(outputFile)}};
    if (const auto size = fileSizeBytes(outputFile))
        output.insert(QStringLiteral("size_bytes"), *size);
    return {{QStringLiteral("source"), stopped.source},
            {QStringLiteral("recording_duration_seconds"), stopped.duration},
            {QStringLiteral("timeout_seconds"), limit},
            {QStringLiteral("used_livekit_mic_capture"), stopped.usedLiveKitMicCapture},
            {QStringLiteral("has_system_url"), systemFile.has_value()},
            {QStringLiteral("mic_file"), describeAudioFile(micFile)},
            {QStringLiteral("system_file"), describeAudioFile(systemFile)},
            {QStringLiteral("output_file"), output}};
}

QCoro::Task<> finalize(StoppedRecording stopped, FinalizationCallbacks cb, RecordingEngines engines,
                       Timestamp timestamp, Clock clock) {
    const auto status = [&cb](const QString& text) {
        if (cb.onStatus)
            cb.onStatus(text);
    };
    if (!timestamp)
        timestamp = &makeRecordingTimestamp;
    if (!clock)
        clock = [] { return QDateTime::currentDateTime(); };

    Analytics::capture(
        QStringLiteral("recording_stopped"),
        QVariantMap{{QStringLiteral("duration_seconds"), qint64(std::trunc(stopped.duration))}});

    const std::optional<QString> mic = fileExists(stopped.micPath) ? stopped.micPath : std::nullopt;
    const std::optional<QString> system =
        fileExists(stopped.systemPath) ? stopped.systemPath : std::nullopt;
    const QString folder = mic      ? QFileInfo(*mic).absolutePath()
                           : system ? QFileInfo(*system).absolutePath()
                                    : QDir::tempPath();
    // Named at the stop: the stamp tells a later scan when this recording ended.
    const QDateTime stoppedAt = clock();
    const QString output = freshFile(folder, QStringLiteral("recording-"), timestamp, stoppedAt);
    const QString micOnlyTarget =
        freshFile(folder, QStringLiteral("mic-only-"), timestamp, stoppedAt);
    if (stopped.marker && stopped.markerPath) {
        // Told to the marker before either file exists: a scan after a cut-off stop takes what
        // was finished of them (a writer finishes a file under its own name or not at all).
        stopped.marker->mixFileName = QFileInfo(output).fileName();
        if (mic)
            stopped.marker->micOnlyFileName = QFileInfo(micOnlyTarget).fileName();
        InterruptedRecordings::writeMarker(*stopped.marker);
    }
    const double limit = ProcessingStages::finalizationLimit(stopped.duration);
    const QVariantMap finalization = diagnostics(stopped, mic, system, output, limit);

    if (!mic) {
        CrashReporter::captureMessage(QStringLiteral("Mic file missing when recording stopped"),
                                      audioFinalizationContext, finalization);
        if (!system && !stopped.micLiveSession && !stopped.systemLiveSession) {
            status(QStringLiteral("No mic file found."));
            if (cb.onMeetingProcessingFailed)
                cb.onMeetingProcessingFailed(QStringLiteral("No mic file found."));
            InterruptedRecordings::removeMarker(stopped.markerPath);
            co_return;
        }
        status(QStringLiteral("Mic audio missing; recovering what was captured…"));
    }
    addRecordingBreadcrumb(QStringLiteral("audio_finalization_started"), finalization);

    // The mix and the microphone's own file are encoded side by side while the transcript is
    // made; each is awaited only afterwards. One after the other they held the save of a
    // 3-minute meeting back by 12 s on four cores.
    const double offset = stopped.systemOffsetSeconds;
    auto mix = ProcessingStages::run(
        limit, ProcessingStages::audioFinalization, [=](CancellationToken token) {
            return ProcessingStages::onWorker(token, [=](const CancellationToken& t) {
                return RecordingAudio::mixTracks(mic, system, output, offset, t);
            });
        });
    std::optional<QCoro::Task<QString>> micOnlyEncoding;
    if (mic) {
        const QString source = *mic;
        micOnlyEncoding = ProcessingStages::run(
            limit, ProcessingStages::micOnlyFinalization, [=](CancellationToken token) {
                return ProcessingStages::onWorker(token, [=](const CancellationToken& t) {
                    return RecordingAudio::transcodeTrack(source, micOnlyTarget,
                                                          QStringLiteral("mic-only"), t);
                });
            });
    }

    status(QStringLiteral("Transcribing…"));
    RecordingSides sides;
    sides.micPath = mic;
    sides.systemPath = system;
    sides.micLiveSession = std::move(stopped.micLiveSession);
    sides.systemLiveSession = std::move(stopped.systemLiveSession);
    sides.systemOffsetSeconds = offset;
    sides.duration = stopped.duration;
    sides.micBleedGated = !stopped.usedLiveKitMicCapture;
    sides.usesParakeet = stopped.usesParakeet;
    sides.processingMode = stopped.processingMode;
    TranscriptionEnvironment environment;
    environment.makeFileTranscriber = engines.makeFileTranscriber;
    environment.onStatus = cb.onStatus;
    environment.usesParakeet = engines.usesParakeet;
    environment.lastMutedWordCount = engines.lastMutedWordCount;

    // --- what the meeting consists of ---
    const auto note = [&](const QString& text) {
        MeetingProcessingRecovery r;
        r.note = text;
        for (const auto& track : {mic, system})
            if (track && QFile::exists(*track))
                r.sourceAudioFileNames.append(QFileInfo(*track).fileName());
        r.systemAudioStartOffsetSeconds = offset;
        r.micBleedGated = !stopped.usedLiveKitMicCapture;
        return r;
    };
    QString text;
    QList<TranscriptSegment> segments;
    std::optional<MeetingProcessingRecovery> processingNote;
    std::exception_ptr transcriptionFailure;
    try {
        RecordingTranscription t =
            co_await RecordingTranscriptionStep::transcribeRecording(sides, environment);
        text = t.text;
        segments = t.segments;
        if (t.partialFailure) {
            CrashReporter::captureError(t.partialFailure);
            processingNote = note(QStringLiteral("Only one side of the call was transcribed: ") +
                                  describe(t.partialFailure));
        } else if (trimmedText(text).isEmpty()) {
            processingNote = note(MeetingProcessingRecovery::noSpeech);
        }
    } catch (...) {
        transcriptionFailure = std::current_exception();
    }
    if (transcriptionFailure) {
        CrashReporter::captureError(transcriptionFailure);
        status(QStringLiteral("Transcription unavailable; saving recording…"));
        processingNote =
            note(QStringLiteral("Transcription failed: ") + describe(transcriptionFailure));
        text.clear();
        segments.clear();
    }

    status(QStringLiteral("Finalizing audio…"));
    std::optional<QString> audio;
    std::exception_ptr mixFailure;
    try {
        audio = co_await mix;
    } catch (...) {
        mixFailure = std::current_exception();
    }
    if (mixFailure) {
        CrashReporter::captureError(mixFailure, audioFinalizationContext, finalization);
        QFile::remove(output);
        status(QStringLiteral("Audio couldn't be saved; keeping transcript…"));
        // The tracks stay on disk; the note names them so that nothing is left unaccounted for.
        // A full disk is said in the meeting's own words, not the encoder's. A transcription
        // that failed as well is told first, and the audio's failure after it: the user learns
        // both what to do for the transcript and that the recording is not made yet.
        if (mic || system) {
            const QString audioNote = diskFull(mixFailure)
                                          ? MeetingProcessingRecovery::diskFullTracksKept
                                          : MeetingProcessingRecovery::audioNotSaved +
                                                QStringLiteral(": ") + describe(mixFailure);
            processingNote = note(processingNote ? MeetingProcessingRecovery::bothFailed(
                                                       processingNote->note, audioNote)
                                                 : audioNote);
        }
    }

    std::optional<QString> micOnly;
    if (micOnlyEncoding) {
        try {
            micOnly = co_await std::move(*micOnlyEncoding);
        } catch (...) {
            CrashReporter::captureError(std::current_exception());
            QFile::remove(micOnlyTarget);
        }
    }

    const bool deleteSources = !processingNote && audio;
    if (audio) {
        if (cb.setFinalRecording)
            cb.setFinalRecording(*audio);
        if (cb.onRecordingSaved)
            cb.onRecordingSaved(*audio);
        status(QStringLiteral("Saved: ") + QFileInfo(*audio).fileName());
    } else if (trimmedText(text).isEmpty() && !holdsAudio(mic) && !holdsAudio(system)) {
        // Tracks that hold audio are the meeting's audio even unmixed (a full disk): the meeting
        // is saved with them and its note, and is mixed once there is room.
        const QString failed = QStringLiteral("Recording produced no audio and no transcript.");
        status(failed);
        if (cb.onMeetingProcessingFailed)
            cb.onMeetingProcessingFailed(failed);
        // With raw tracks on disk the marker stays, and the next launch finds them again.
        if (!mic && !system)
            InterruptedRecordings::removeMarker(stopped.markerPath);
        co_return;
    }

    // --- the title and the hand-off ---
    // The title engine runs only after the meeting is saved (a silent provider must not hold the
    // save back): until then a meeting without a calendar title carries the date of its
    // hand-off, the moment it is saved and listed at, however long the transcript took.
    // A practice call is no meeting and is never titled after a save: it carries no meeting's
    // date, and the practice screen names the session itself.
    const bool calendarTitled =
        stopped.calendarContext && !stopped.calendarContext->title.isEmpty();
    const QString title = calendarTitled                  ? stopped.calendarContext->title
                          : stopped.usedLiveKitMicCapture ? QString()
                                                          : defaultMeetingTitle(clock());
    if (!calendarTitled && !title.isEmpty() && stopped.marker && stopped.markerPath) {
        // A relaunch after a stop cut off once its meeting was saved names that meeting while
        // it still carries this date.
        stopped.marker->datedTitle = title;
        InterruptedRecordings::writeMarker(*stopped.marker);
    }
    const auto markerPath = stopped.markerPath;
    auto cleanup = [deleteSources, mic, system, markerPath] {
        if (deleteSources) {
            if (mic)
                QFile::remove(*mic);
            if (system)
                QFile::remove(*system);
        }
        InterruptedRecordings::removeMarker(markerPath);
    };
    if (cb.onTranscriptionReady)
        cb.onTranscriptionReady(text, QString());
    if (cb.onMeetingReady) {
        FinishedRecording finished;
        finished.title = title;
        finished.transcript = text;
        finished.segments = segments;
        // The tracks' own length, which the mix has too: the clock from the start to the stop is
        // off by however long the capture took to begin and to end.
        const double recorded = InterruptedRecordings::recordedDuration(mic, system, offset);
        finished.duration = recorded > 0 ? recorded : stopped.duration;
        finished.audioFile = audio;
        finished.micOnlyFile = micOnly;
        finished.calendarContext = stopped.calendarContext;
        finished.processingNote = processingNote;
        finished.processingMode = stopped.processingMode;
        finished.handoff = stopped.handoff;
        cb.onMeetingReady(std::move(finished), cleanup);
    }
    status(QStringLiteral("Ready"));
}

}  // namespace RecordingFinalization

}  // namespace tessarine
