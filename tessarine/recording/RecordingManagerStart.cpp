// The start side of the recorder: a meeting recording in named stages under a stall watchdog,
// its microphone and system-audio capture, the live sessions, and the calendar meeting found
// after the start.
#include "recording/RecordingManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>

#include "backend/BackendClient.h"
#include "foundation/AsyncTimeout.h"
#include "foundation/Cancellation.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Log.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "platform/LocalAudioTrack.h"
#include "platform/PulseAudio.h"
#include "platform/SystemWake.h"
#include "platform/WavFileWriter.h"
#include "recording/CaptureBuffers.h"
#include "recording/InterruptedRecordings.h"
#include "recording/LiveKitMicCaptureRenderer.h"
#include "recording/MicrophoneEngine.h"
#include "recording/PermissionsManager.h"
#include "recording/RecordingStartAttempt.h"
#include "recording/ServerTranscription.h"
#include "recording/SystemAudioCapture.h"
#include "recording/TrackFileWriter.h"
#include "shared/AudioBuffer.h"
#include "shared/CalendarEvent.h"
#include "shared/LiveSessions.h"
#include "shared/TranscriptionService.h"

namespace tessarine {

namespace {

// Reads the same clock as RecordingManager::launchUptime(), so the two can be subtracted; a single
// reading has no meaning of its own.
double uptimeSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The value of a worker-thread future, with the worker's own error rethrown as it was.
template <typename T>
T unwrappedResult(QFuture<T>& future) {
    // QtConcurrent wraps an exception that isn't a QException in QUnhandledException. Taking it
    // out again lets the catch clauses further up, which choose by type, see the worker's own
    // error. A wrapper with nothing inside is passed on as it is.
    try {
        // The future has been awaited by then, so this doesn't block the main thread.
        return future.result();
    } catch (const QUnhandledException& wrapped) {
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
}

// The system-audio start failed: the body reports it apart from the other stages' errors.
struct SystemCaptureFailed {
    // Kept as a pointer so that runStartBody can first test the original for a full disk and then
    // rethrow it with its type intact.
    std::exception_ptr error;
};

// A track's file found no room (or the user's quota used up).
bool isDiskFull(const std::exception_ptr& error) {
    // The type inside an exception_ptr can only be tested by rethrowing it. Anything but a
    // WavFileError counts as not full.
    try {
        std::rethrow_exception(error);
    } catch (const WavFileError& e) {
        return e.errorNumber() == ENOSPC || e.errorNumber() == EDQUOT;
    } catch (...) {
        return false;
    }
}

// The error of a start whose tracks have no room.
Error diskFullAtStart(RecordingStartAttempt& attempt) {
    // Set before the error travels up, because startRecording reads the flag to decide whether the
    // attempt's track files are deleted.
    attempt.diskFull = true;
    addRecordingBreadcrumb(QStringLiteral("start_disk_full"), {});
    return Error(QStringLiteral(
        "The disk of this computer is full. Free some space, then start the recording again."));
}

// A missing format is written as the all-zero one, so the breadcrumb has the key either way.
QString describeFormat(const std::optional<AudioFormat>& format) {
    return format ? describeAudioFormat(*format) : describeAudioFormat(AudioFormat{0, 0});
}

// Posts `work` to the manager's thread; nothing when the manager is gone by then.
void onManagerThread(const QPointer<RecordingManager>& manager,
                     std::function<void(RecordingManager&)> work) {
    if (!manager)
        return;
    // Queued even when the caller is already on the manager's thread, so the work doesn't run
    // inside the caller's stack. Qt drops the call if the manager is destroyed before it is
    // delivered.
    QMetaObject::invokeMethod(
        manager.data(),
        [manager, work = std::move(work)] {
            if (manager)
                work(*manager);
        },
        Qt::QueuedConnection);
}

}  // namespace

QVariantMap engineFailureDiagnostics(const MicrophoneEngine& engine,
                                     const AudioDeviceSnapshot& devices,
                                     const std::optional<AudioFormat>& formatBefore) {
    // Taken from the snapshot the caller passes in, so it shows the device as it was when that
    // snapshot was read, not at the moment of the failure.
    const std::optional<AudioFormat> device = engine.deviceFormat(devices);
    QVariantMap data = {
        {QStringLiteral("input_format_before_prepare"), describeFormat(formatBefore)},
        {QStringLiteral("input_hw_format"), describeFormat(device)},
        {QStringLiteral("input_client_format"), describeFormat(engine.inputFormat())},
        {QStringLiteral("recordings_since_launch"), RecordingManager::recordingsSinceLaunch()},
        {QStringLiteral("seconds_since_launch"),
         qint64(uptimeSeconds() - RecordingManager::launchUptime())},
    };
    // From here on a value that isn't known leaves its key out instead of writing a zero, so a
    // missing key in the breadcrumb means unknown.
    if (device)
        data.insert(QStringLiteral("input_device_rate"), device->sampleRate);
    if (const auto& output = devices.defaultOutput) {
        data.insert(QStringLiteral("output_device"),
                    output->name.isEmpty() ? QStringLiteral("unknown") : output->name);
        if (output->rate > 0)
            data.insert(QStringLiteral("output_device_rate"), double(output->rate));
    }
    if (const auto wake = SystemWakeWatcher::shared().secondsSinceWake()) {
        data.insert(QStringLiteral("seconds_since_wake"), *wake);
    }
    return data;
}

void addRecordingBreadcrumb(const QString& message, const QVariantMap& data) {
    CrashReporter::addBreadcrumb({CrashReporter::Level::Info, QStringLiteral("recording.audio"),
                                  QStringLiteral("debug"), message, data});
}

QString makeRecordingTimestamp(const QDateTime& now, const QString& folder) {
    // A fixed pattern read with the Gregorian calendar and plain digits, whatever the locale;
    // a stamp whose files already exist moves on to the next free second.
    QDateTime at = now;
    // Any one of the three files blocks a stamp, since both tracks and the marker of a recording
    // share it. If a file stamped 101500 exists, 101501 is tried next. The search covers 3600
    // candidates, one hour ahead; with all of them taken, the stamp of now itself is returned.
    for (int i = 0; i < 3600; ++i, at = at.addSecs(1)) {
        const QString stamp = QLocale::c().toString(at, QStringLiteral("yyyyMMdd-HHmmss"));
        const QDir dir(folder);
        if (!dir.exists(QStringLiteral("mic-%1.wav").arg(stamp)) &&
            !dir.exists(QStringLiteral("system-%1.wav").arg(stamp)) &&
            !dir.exists(QStringLiteral("in-progress-%1.json").arg(stamp))) {
            return stamp;
        }
    }
    return QLocale::c().toString(now, QStringLiteral("yyyyMMdd-HHmmss"));
}

// --- the tap pipeline --------------------------------------------------------------------------

// What every microphone buffer passes through, on the stream's thread: data seen, level,
// silence check, the file, then real audio or silence for the live session. Shared by the
// engine retries of one start.
struct MicTapContext {
    std::weak_ptr<LevelRelay> manager;  // gone with the manager: buffers are dropped
    std::shared_ptr<AudioDataWatchdog> dataWatchdog;
    std::shared_ptr<MicSilenceWatchdog> silence;
    std::shared_ptr<TrackFileWriter> writer;  // made with the first buffer, in its format
    TrackFileWriter::ProblemHandler onProblem;
    QString fileURL;
    bool gatingDisabled = false;
    std::shared_ptr<SystemAudioGate> gate;
    SessionAudioFeed appendAudio;
    SessionSilenceFeed appendSilence;
    // Scratch space for the downmix, made before the tap runs so that the stream's thread needn't
    // allocate it. It holds tapFrames samples, so a tap buffer must not have more frames than
    // that.
    std::vector<float> mono = std::vector<float>(MicrophoneEngine::tapFrames);

    void handle(const AudioBufferView& buffer) {
        const std::shared_ptr<LevelRelay> relay = manager.lock();
        if (!relay)
            return;
        // Even a buffer of pure silence counts as data here; judging the content is left to the
        // silence check below.
        dataWatchdog->markDataSeen();
        relay->publishMic(meterLevel(channelZeroRMS(buffer)));
        silence->check(buffer);
        if (!writer) {
            // The one allocation of the path: the file's writer, in the first buffer's format.
            writer = std::make_shared<TrackFileWriter>(fileURL, buffer.format, onProblem, false);
        }
        // The file gets the real audio in every case. The gate below decides only what the live
        // session hears.
        writer->push(static_cast<const float*>(buffer.planes[0]), buffer.frames);
        // While the system audio sounds, the microphone may pick up the other side from the
        // loudspeakers, and the live session would transcribe those words a second time as the
        // user's own.
        const bool hearsMicrophone = gatingDisabled || !gate->isActive();
        if (hearsMicrophone) {
            if (appendAudio)
                appendAudio(downmixToMono(buffer, mono.data()));
        } else if (appendSilence) {
            // The silence is as long as the buffer it replaces, so the session's time keeps pace
            // with the file. Real audio goes in downmixed, so the silence is declared mono too:
            // 480 stereo frames at 48000 become 480 frames of one channel at 48000.
            appendSilence(buffer.frames, buffer.format.channelCount >= 2
                                             ? AudioFormat::floatPlanar(buffer.format.sampleRate, 1)
                                             : buffer.format);
        }
    }
};

// The counterpart of MicTapContext for the system audio. It has no file writer, because
// SystemAudioCapture is given the track's path itself.
struct SystemBufferContext {
    std::shared_ptr<AudioDataWatchdog> dataWatchdog;
    std::shared_ptr<SystemAudioGate> gate;  // none during a practice call
    SessionAudioFeed appendAudio;
    std::weak_ptr<LevelRelay> manager;
    // Room for one slice of the loop in handle(); the two sizes must be changed together.
    std::vector<float> mono = std::vector<float>(16384);

    void handle(const AudioBufferView& buffer) {
        dataWatchdog->markDataSeen();
        if (gate)
            gate->update(buffer);
        if (appendAudio) {
            // Cuts a long buffer to fit the scratch space: 40000 frames go out as 16384, 16384 and
            // 7232. The samples are interleaved, so the slice's start moves by frames times
            // channels; in stereo the second slice begins at float 32768.
            for (uint32_t done = 0; done < buffer.frames; done += 16384) {
                AudioBufferView part = buffer;
                part.frames = std::min<uint32_t>(16384, buffer.frames - done);
                part.planes[0] = static_cast<const float*>(buffer.planes[0]) +
                                 size_t(done) * buffer.format.channelCount;
                appendAudio(downmixToMono(part, mono.data()));
            }
        }
        // Unlike the microphone's handler, a relay that is gone costs only the level here; the
        // gate and the session have been served already.
        if (auto relay = manager.lock()) {
            const BufferLevel level = bufferRMS(buffer);
            // With no frames measured nothing is published, so the last level stands instead of
            // dropping to zero.
            if (level.frames > 0)
                relay->publishSystem(meterLevel(level.level));
        }
    }
};

// --- live sessions -------------------------------------------------------------------------------

void RecordingManager::connectLiveSession(LiveTranscriptionSession& session,
                                          TranscriptSegment::Speaker speaker) {
    // The session may outlive the manager and may report from another thread. Hence the guarded
    // pointer, and an output captured by value and posted to the manager's thread.
    QPointer<RecordingManager> weak(this);
    session.onUpdate = [weak, speaker](const LiveTranscriptionOutput& output) {
        onManagerThread(weak, [speaker, output](RecordingManager& manager) {
            if (!manager.onLiveTranscriptUpdate)
                return;
            // The microphone is the zero of the transcript's time, and the system track lies
            // behind it by the offset. It is read at delivery and not captured, because sessions
            // are connected before the start has measured it.
            const double offset = speaker == TranscriptSegment::Speaker::Me
                                      ? 0.0
                                      : manager.systemAudioStartOffsetSeconds_;
            manager.onLiveTranscriptUpdate(speaker, output, offset);
        });
    };
}

RecordingManager::LiveSessions RecordingManager::startOnDeviceLiveSessions() {
    sendStatus(QStringLiteral("Starting live transcription…"));
    LiveSessions sessions;
    // Without a factory both pointers stay null and the recording runs with no live text.
    if (const auto& factory = LiveSessionFactories::onDevice()) {
        auto [mic, system] = factory();
        sessions.mic = std::move(mic);
        sessions.system = std::move(system);
    }
    if (sessions.mic)
        connectLiveSession(*sessions.mic, TranscriptSegment::Speaker::Me);
    if (sessions.system)
        connectLiveSession(*sessions.system, TranscriptSegment::Speaker::Them);
    return sessions;
}

RecordingManager::LiveSessions RecordingManager::startRemoteLiveSessions() {
    // Private mode and a missing signed-in user both give the empty pair. That is no failure: the
    // tracks are still recorded.
    if (LocalAISettings::isPrivateMode() || !backend().auth().currentUserId())
        return {};
    sendStatus(QStringLiteral("Using remote transcription…"));
    auto mic = RemoteLiveTranscriptionSession::make(backend(), QStringLiteral("me"));
    auto system = RemoteLiveTranscriptionSession::make(backend(), QStringLiteral("them"));
    mic->start();
    system->start();
    connectLiveSession(*mic, TranscriptSegment::Speaker::Me);
    connectLiveSession(*system, TranscriptSegment::Speaker::Them);
    return {mic, system};
}

RecordingManager::LiveSessions RecordingManager::startLiveSessions() {
    return LocalAISettings::usesParakeet() ? startOnDeviceLiveSessions()
                                           : startRemoteLiveSessions();
}

// --- small pieces ----------------------------------------------------------------------------

void RecordingManager::sendStatus(const QString& text) {
    if (onStatus)
        onStatus(text);
}

void RecordingManager::setStartingRecording(bool starting) {
    // Only a change is reported, so the callback doesn't get the same value twice in a row. The
    // field is set first, so isStartingRecording() already agrees with the value passed.
    if (isStartingRecording_ == starting)
        return;
    isStartingRecording_ = starting;
    if (onStartingStateChange)
        onStartingStateChange(starting);
}

QVariantMap RecordingManager::recordingContext(const QString& stage) const {
    return {
        {QStringLiteral("stage"), stage},
        {QStringLiteral("transcription_engine"),
         LocalAISettings::usesParakeet() ? QStringLiteral("parakeet") : QStringLiteral("system")},
        {QStringLiteral("processing_mode"), toString(LocalAISettings::processingMode())}};
}

void RecordingManager::finishAttempt(const std::shared_ptr<RecordingStartAttempt>& attempt) {
    // An attempt given up by the stall watchdog is no longer the current one, and a newer start
    // may have taken its place. Its late end must not clear the newer start's state.
    if (currentStart_ != attempt)
        return;
    currentStart_.reset();
    setStartingRecording(false);
}

void RecordingManager::reportStartFailure(const std::exception_ptr& error, const QString& stage) {
    // A RecordingError is treated as a permission matter, which the user has to settle, so it
    // isn't sent to the crash reporter. Analytics, the status line and the failure callback still
    // get it.
    bool isPermission = false;
    try {
        std::rethrow_exception(error);
    } catch (const RecordingError&) {
        isPermission = true;
    } catch (...) {
    }
    if (!isPermission)
        CrashReporter::captureError(error, QStringLiteral("recording_start"),
                                    recordingContext(stage));
    const QString reason = describe(error);
    Analytics::capture(Analytics::Event::recordingStartFailed,
                       QVariantMap{{QStringLiteral("stage"), stage},
                                   {QStringLiteral("reason"), QStringLiteral("error")},
                                   {QStringLiteral("error"), reason}});
    const QString message = QStringLiteral("Recording didn't start: ") + reason;
    sendStatus(message);
    if (onRecordingStartFailed)
        onRecordingStartFailed(message);
}

void RecordingManager::armStallWatchdog(const std::shared_ptr<RecordingStartAttempt>& attempt,
                                        double seconds) {
    // Each arming outdates the timer before it. With the default limits, permission granted after
    // 5 seconds arms generation 2, which is due at 25 seconds; the first timer fires at 90
    // seconds, finds 2 instead of 1 and does nothing.
    const int generation = ++attempt->watchdogGeneration;
    QPointer<RecordingManager> weak(this);
    QTimer::singleShot(int(seconds * 1000), this, [weak, attempt, generation] {
        RecordingManager* self = weak.data();
        // A start that ended in time has cleared currentStart_, which is why nothing has to cancel
        // the timer.
        if (!self || self->currentStart_ != attempt || attempt->watchdogGeneration != generation)
            return;
        // Marked before the teardown, so that the start's coroutine, once something it waits for
        // returns, finds the mark and stops with CancelledError. It isn't interrupted where it
        // waits. The report is made here because startRecording stays quiet about an abandoned
        // attempt.
        attempt->isAbandoned = true;
        attempt->tearDown();
        // The starting state is cleared before the failure is reported, so the user or the failure
        // callback can start again at once, even while the old coroutine still hangs.
        self->currentStart_.reset();
        self->setStartingRecording(false);
        CrashReporter::captureMessage(QStringLiteral("Recording start stalled"),
                                      QStringLiteral("recording_start"),
                                      self->recordingContext(attempt->stage));
        Analytics::capture(Analytics::Event::recordingStartFailed,
                           QVariantMap{{QStringLiteral("stage"), attempt->stage},
                                       {QStringLiteral("reason"), QStringLiteral("stalled")}});
        const QString message = QStringLiteral("Recording didn't start: ") + attempt->stage +
                                QStringLiteral(" didn't respond. Please try again.");
        self->sendStatus(message);
        if (self->onRecordingStartFailed)
            self->onRecordingStartFailed(message);
    });
}

std::shared_ptr<AudioDataWatchdog> RecordingManager::makeSystemDataWatchdog(
    const std::shared_ptr<SystemAudioCapture>& capture) {
    QPointer<RecordingManager> weak(this);
    // Held weakly, so a watchdog still in use after a stop neither keeps the capture alive nor
    // restarts one that is gone.
    std::weak_ptr<SystemAudioCapture> weakCapture = capture;
    // Attempts 0, 1 and 2 each queue a restart and answer with the texts attempt 1 to attempt 3;
    // from 3 on nothing is tried. The answer is given at once, before the restart has run, so it
    // doesn't tell whether the restart worked.
    auto restart = [weak, weakCapture](int attempt) -> std::optional<QString> {
        if (attempt > 2)
            return std::nullopt;
        onManagerThread(weak, [weakCapture](RecordingManager&) {
            if (auto target = weakCapture.lock()) {
                // Runs on the capture's own queue; the main thread never waits for it.
                [](std::shared_ptr<SystemAudioCapture> c) -> QCoro::Task<> {
                    // Nobody awaits this task, so an error not reported here would be lost.
                    try {
                        co_await c->restartCapture();
                    } catch (const std::exception& error) {
                        CrashReporter::captureError(error);
                    }
                }(target);
            }
        });
        return QStringLiteral("attempt %1").arg(attempt + 1);
    };
    auto notice = [weak](const QString&) {
        onManagerThread(weak, [](RecordingManager& manager) {
            manager.sendStatus(QStringLiteral("System audio stalled — restarting capture…"));
        });
    };
    return std::make_shared<AudioDataWatchdog>(5.0, restart, notice);
}

// --- the start -------------------------------------------------------------------------------

QCoro::Task<> RecordingManager::startRecording(RecordingSource source,
                                               std::optional<CalendarContext> calendarContext) {
    // Nothing is awaited between this test and setStartingRecording(true), so two calls on the
    // main thread can't both get through.
    if (isRecording_ || isStartingRecording_)
        co_return;
    auto attempt = std::make_shared<RecordingStartAttempt>();
    currentStart_ = attempt;
    setStartingRecording(true);
    std::exception_ptr failure;
    try {
        co_await runStartBody(attempt, source, calendarContext);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Needed only when the caller named no meeting. The look-up is started and not awaited, so
        // a slow calendar doesn't hold up the start.
        if (!calendarContext)
            scheduleCalendarLookup();
        finishAttempt(attempt);
        co_return;
    }
    // For an abandoned attempt this is the second teardown. It catches what the body put into the
    // attempt after the watchdog's own, so tearDown has to bear being called twice.
    attempt->tearDown();
    if (attempt->diskFull) {
        // What a start without room wrote of its tracks holds nothing of use, and no marker
        // names it yet; the microphone's writer is gone with the engine, so nothing makes the
        // files again.
        for (const QString& track : {attempt->micPath, attempt->systemPath})
            if (!track.isEmpty())
                QFile::remove(track);
    }
    // The watchdog has already told the user and cleared the current start, so the body's error
    // ends here and the caller sees a normal return.
    if (attempt->isAbandoned) {
        finishAttempt(attempt);
        co_return;
    }
    // Reported while the start still counts as under way: a new start made directly from the
    // failure callback is refused, since finishAttempt comes afterwards.
    reportStartFailure(failure, attempt->stage);
    finishAttempt(attempt);
    std::rethrow_exception(failure);
}

QCoro::Task<> RecordingManager::runStartBody(std::shared_ptr<RecordingStartAttempt> attempt,
                                             RecordingSource source,
                                             std::optional<CalendarContext> calendarContext) {
    // The manager can be destroyed while the body waits. When an await returns normally, this
    // pointer and isAbandoned are tested before the members are used again.
    QPointer<RecordingManager> self(this);
    sendStatus(QStringLiteral("Starting recording…"));
    addRecordingBreadcrumb(QStringLiteral("start_requested"),
                           {{QStringLiteral("source"), caseName(source)}});
    // The longer limit is for the permission step, where a person may have to answer a prompt.
    armStallWatchdog(attempt, permissionStallSeconds);
    co_await permissions().ensureMicrophoneAccess();
    if (!self || attempt->isAbandoned)
        throw CancelledError();
    addRecordingBreadcrumb(QStringLiteral("start_permissions_ok"), {});
    // Arming again retires the permission timer. The new limit covers all the rest of the start,
    // the engine's retries and their pauses included.
    armStallWatchdog(attempt, startStallSeconds);

    const QString folder = InterruptedRecordings::recordingsDirectory();
    if (!QDir().mkpath(folder)) {
        throw Error(QStringLiteral("Could not create the recordings folder %1.").arg(folder));
    }
    const QString stamp = makeRecordingTimestamp(clock(), folder);
    const QString micURL = QDir(folder).filePath(QStringLiteral("mic-%1.wav").arg(stamp));
    const QString systemURL = QDir(folder).filePath(QStringLiteral("system-%1.wav").arg(stamp));
    // Stored in the attempt because startRecording deletes these files after a full disk, when
    // this function's locals are gone.
    attempt->micPath = micURL;
    attempt->systemPath = systemURL;

    // The stage is also put into the stall message as the subject of its sentence, as in: the
    // microphone didn't respond. New stage names must read well there.
    attempt->stage = QStringLiteral("live transcription");
    // The sessions come before the microphone stage, which builds the tap's feeds from them; the
    // first buffer then already has somewhere to go.
    const LiveSessions sessions = startLiveSessions();

    StartedCapture started;
    try {
        started = co_await startMicrophoneEngine(attempt, micURL, systemURL, sessions);
    } catch (const SystemCaptureFailed& failed) {
        QString text = describe(failed.error);
        addRecordingBreadcrumb(
            QStringLiteral("start_system_capture_failed"),
            {{QStringLiteral("error"), text}, {QStringLiteral("screen_capture_preflight"), false}});
        // No room for its file says nothing about the permission.
        if (isDiskFull(failed.error))
            throw diskFullAtStart(*attempt);
        // After an abandoned start the capture may have failed just because the watchdog tore it
        // down, which says nothing about the permission.
        if (!attempt->isAbandoned) {
            permissions().markSystemAudioNotAuthorized();
            sendStatus(QStringLiteral("System audio capture failed: ") + text);
        }
        // The wrapper ends here. Its original error goes on, so that reportStartFailure can test
        // its type and describe it.
        std::rethrow_exception(failed.error);
    }
    if (!self || attempt->isAbandoned)
        throw CancelledError();
    // A track that found no room while the start went on would record nothing.
    if (attempt->diskFull)
        throw diskFullAtStart(*attempt);

    // After the start: the manager takes over what the attempt built.
    permissions().markSystemAudioAuthorized();
    // Emptied so that a later teardown of the attempt can't reach what now belongs to the running
    // recording; the objects live on through started and sessions. Nothing is awaited from here to
    // the end, so other main-thread code doesn't see the fields half filled.
    attempt->engine.reset();
    attempt->micWatchdog.reset();
    attempt->systemCapture.reset();
    attempt->liveSessions.clear();
    ++startedSinceLaunchCounter();
    // The time from the running microphone to this point, after the system capture came up. With
    // the microphone at 100.0 and this line at 100.4, the system track lies 0.4 seconds behind.
    systemAudioStartOffsetSeconds_ = uptimeSeconds() - started.micStartUptime;
    micLiveTranscription_ = sessions.mic;
    systemLiveTranscription_ = sessions.system;
    audioEngine_ = started.engine;
    micDataWatchdog_ = started.micWatchdog;
    calendarContext_ = calendarContext;
    // A new id for each meeting recording lets the calendar look-up, which ends later, tell
    // whether the recording it was made for is still the active one.
    activeRecordingID_ = QUuid::createUuid();
    micFileURL_ = micURL;
    systemFileURL_ = systemURL;
    systemCapture_ = started.systemCapture;
    systemDataWatchdog_ = started.systemWatchdog;
    systemDataWatchdog_->start();
    recordingSource_ = source;
    // The settings as they stand now are kept with the recording, so changing them while it runs
    // doesn't change these values.
    recordingProcessingMode_ = LocalAISettings::processingMode();
    recordingUsesParakeet_ = LocalAISettings::usesParakeet();

    // Written only once both tracks run, so a start that fails earlier leaves no marker behind. It
    // holds bare file names without the folder, and the start time in UTC.
    InterruptedRecordings::Marker marker;
    marker.micFileName = QFileInfo(micURL).fileName();
    marker.systemFileName = QFileInfo(systemURL).fileName();
    marker.startedAt = QDateTime::currentDateTimeUtc();
    marker.systemOffsetSeconds = systemAudioStartOffsetSeconds_;
    marker.micBleedGated = true;
    marker.processingMode = toString(*recordingProcessingMode_);
    if (auto user = backend().auth().currentUserId()) {
        // Qt writes a UUID in lower case with braces; the marker has it in upper case without
        // them, so a comparison must use the same form.
        marker.userId = user->toString(QUuid::WithoutBraces).toUpper();
    }
    marker.applyCalendarContext(calendarContext);
    interruptedRecordingMarker_ = marker;
    interruptedRecordingMarkerURL_ = InterruptedRecordings::writeMarker(marker);

    // Comes last because the state callback may read any of the fields filled above.
    markStarted(source);
}

// --- the microphone stage ----------------------------------------------------------------------

QCoro::Task<RecordingManager::StartedCapture> RecordingManager::startMicrophoneEngine(
    std::shared_ptr<RecordingStartAttempt> attempt, QString micURL, QString systemURL,
    LiveSessions sessions) {
    QPointer<RecordingManager> self(this);
    // The sessions are entered before the first await, so a teardown while the devices are being
    // read ends them as well.
    attempt->liveSessions.clear();
    if (sessions.mic)
        attempt->liveSessions.push_back(sessions.mic);
    if (sessions.system)
        attempt->liveSessions.push_back(sessions.system);
    if (attempt->isAbandoned)
        throw CancelledError();

    // One gate joins the two capture paths: the system handler updates it and the microphone
    // handler reads it to choose between audio and silence.
    auto gate = std::make_shared<SystemAudioGate>();

    // The devices, read off the main thread.
    auto snapshotFuture = QtConcurrent::run([] { return AudioDeviceSnapshot::read(); });
    co_await snapshotFuture;
    const AudioDeviceSnapshot devices = unwrappedResult(snapshotFuture);
    if (!self || attempt->isAbandoned)
        throw CancelledError();

    // The choice falls in this order: the default input if it has input channels, the first input
    // device already in use, then the default even without channels. With no default and none in
    // use, leftToSystem is set and the engine isn't told of any device.
    uint32_t selected = 0;
    bool leftToSystem = false;
    const std::optional<uint32_t> defaultInput = devices.defaultInput;
    if (defaultInput && hasInputChannels(devices, *defaultInput)) {
        selected = *defaultInput;
    } else if (const auto running = runningInputDeviceIDs(devices); !running.empty()) {
        selected = running.front();
        CrashReporter::captureMessage(
            QStringLiteral("Default input device unusable, falling back to running device %1")
                .arg(selected));
    } else {
        selected = defaultInput.value_or(0);
        leftToSystem = !defaultInput;
    }
    std::optional<QString> deviceName;
    // The retries use this too, so each new engine gets the same chosen device. An id that isn't
    // in the snapshot leaves the engine with no device named.
    auto makeEngine = [&] {
        auto engine = std::make_shared<MicrophoneEngine>();
        if (!leftToSystem) {
            if (const AudioDevice* device = devices.find(selected))
                engine->setInputDevice(device->sourceName);
        }
        return engine;
    };
    auto engine = makeEngine();
    if (!leftToSystem) {
        deviceName = audioDeviceName(devices, selected);
        if (deviceName)
            sendStatus(QStringLiteral("Using microphone: ") + *deviceName);
    }
    // Taken before the engine starts; it serves the failure diagnostics and the silence threshold.
    const std::optional<AudioFormat> formatBefore = engine->deviceFormat(devices);

    // Every other input device, by ascending id, for the watchdogs to switch to.
    std::vector<uint32_t> candidates;
    for (uint32_t id : allAudioDeviceIDs(devices)) {
        if (hasInputChannels(devices, id) && id != (leftToSystem ? 0 : selected))
            candidates.push_back(id);
    }
    std::sort(candidates.begin(), candidates.end());
    // The engine the switch works on; replaced only during a retry, when nothing is armed.
    auto currentEngine = std::make_shared<std::shared_ptr<MicrophoneEngine>>(engine);
    std::function<std::optional<QString>(int)> switchDevice;
    if (!candidates.empty()) {
        // The index counts the switches. With candidates 3 and 7, index 0 switches to 3, index 1
        // to 7, and index 2 returns nothing because the list is used up. List and snapshot are
        // copied, so a device plugged in later isn't a candidate. Both watchdogs get this function
        // and reach the engine in use through currentEngine.
        switchDevice = [currentEngine, candidates, devices](int i) -> std::optional<QString> {
            if (i >= int(candidates.size()))
                return std::nullopt;
            const AudioDevice* device = devices.find(candidates[size_t(i)]);
            if (!device)
                return std::nullopt;
            if (auto target = *currentEngine)
                target->setInputDevice(device->sourceName);
            return audioDeviceName(devices, device->id);
        };
    }

    // The threshold depends on the sample rate; 48000 is assumed when the device's format isn't
    // known.
    const int threshold =
        MicSilenceWatchdog::thresholdFor(formatBefore ? formatBefore->sampleRate : 48000);
    auto silence = std::make_shared<MicSilenceWatchdog>(threshold, deviceName, switchDevice);
    auto micWatchdog = std::make_shared<AudioDataWatchdog>(
        3.0,
        switchDevice ? switchDevice : [](int) -> std::optional<QString> { return std::nullopt; },
        [self](const QString& name) {
            onManagerThread(self, [name](RecordingManager& manager) {
                manager.sendStatus(QStringLiteral("Microphone delivered no audio — switched to ") +
                                   name);
            });
        });
    // Entered before it is started, so that a teardown at any point of the engine's start finds
    // it.
    attempt->micWatchdog = micWatchdog;

    auto tap = std::make_shared<MicTapContext>();
    tap->manager = levels_;
    tap->dataWatchdog = micWatchdog;
    tap->silence = silence;
    tap->fileURL = micURL;
    // Copied here, so changing disableMicGating affects the next recording and not this one.
    tap->gatingDisabled = disableMicGating;
    tap->gate = gate;
    SessionFeeds micFeeds = sessionFeeds(sessions.mic);
    tap->appendAudio = std::move(micFeeds.audio);
    tap->appendSilence = std::move(micFeeds.silence);
    // May be called long after this coroutine has ended, so it holds a guarded pointer and a copy
    // of the path and no references to locals.
    tap->onProblem = [self, micURL](const TrackFileWriter::Problem& problem) {
        onManagerThread(self, [problem, micURL](RecordingManager& manager) {
            CrashReporter::captureError(Error(problem.message));
            manager.sendStatus(QStringLiteral("Mic write error: ") + problem.message);
            manager.trackWriteFailed(problem, micURL);
        });
    };
    // The engine's tap shares ownership of the context, which therefore lives for as long as a
    // buffer can arrive.
    auto installTap = [tap](MicrophoneEngine& target) {
        target.installTap([tap](const AudioBufferView& buffer) { tap->handle(buffer); });
    };
    installTap(*engine);

    attempt->stage = QStringLiteral("the microphone");
    // Entered before start() is awaited; otherwise the stall watchdog couldn't reach an engine
    // that hangs there.
    attempt->engine = engine;
    const QString deviceLabel = deviceName.value_or(QStringLiteral("default"));
    // The pauses before the second, third and fourth try. After the fourth failure the error goes
    // up, so the pauses add up to at most 3.5 seconds, which count against the stall limit.
    static constexpr double delays[] = {0.5, 1.0, 2.0};
    int failedTries = 0;
    for (;;) {
        // The error is carried out of the handler because C++ allows no co_await inside a catch
        // block, and a retry has to sleep.
        std::exception_ptr failure;
        try {
            co_await engine->start();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            throw CancelledError();
        if (!failure)
            break;
        QVariantMap data = engineFailureDiagnostics(*engine, devices, formatBefore);
        data.insert(QStringLiteral("device"), deviceLabel);
        data.insert(QStringLiteral("error"), describe(failure));
        data.insert(QStringLiteral("try"), failedTries + 1);
        addRecordingBreadcrumb(failedTries == 0 ? QStringLiteral("start_engine_failed")
                                                : QStringLiteral("start_engine_failed_again"),
                               data);
        // Only a PulseError that calls itself transient is worth another try. An error of any
        // other type ends the start at once.
        bool transient = false;
        try {
            std::rethrow_exception(failure);
        } catch (const pulse::PulseError& error) {
            transient = error.isTransient();
        } catch (...) {
        }
        if (!transient || failedTries >= 3)
            std::rethrow_exception(failure);
        // The failed engine is retired and taken out of the attempt before the pause, so a
        // teardown during the pause doesn't act on it again.
        retireAudioEngine(engine);
        attempt->engine.reset();
        co_await cancellableSleep(std::chrono::milliseconds(qint64(delays[failedTries] * 1000)));
        if (!self || attempt->isAbandoned)
            throw CancelledError();
        // A failed engine isn't started again. The new one must also replace the old in
        // currentEngine and in the attempt, or a device switch or a teardown would act on the
        // retired engine.
        engine = makeEngine();
        *currentEngine = engine;
        installTap(*engine);
        attempt->engine = engine;
        ++failedTries;
        if (failedTries > 0) {
            // Logged once it runs, below.
        }
    }
    // Counts failures and not tries: a value of 2 means the third start succeeded.
    if (failedTries > 0) {
        addRecordingBreadcrumb(QStringLiteral("start_engine_recovered"),
                               {{QStringLiteral("device"), deviceLabel},
                                {QStringLiteral("failed_tries"), failedTries}});
    }
    addRecordingBreadcrumb(QStringLiteral("start_engine_running"),
                           {{QStringLiteral("device"), deviceLabel}});
    // The zero of the recording's time, from which runStartBody measures the system offset. It is
    // taken after the loop, so failed tries and their pauses don't lengthen the offset.
    const double micStartUptime = uptimeSeconds();
    // Armed only now, because missing buffers are normal while the engine starts or waits for a
    // retry, and a device switch then would act on an engine about to be replaced.
    micWatchdog->start();

    attempt->stage = QStringLiteral("system audio capture");
    auto capture = std::make_shared<SystemAudioCapture>();
    // Entered before the await below, so that a capture that hangs while starting can be torn
    // down.
    attempt->systemCapture = capture;
    // Made here because the buffer handler needs it, but not started: runStartBody starts it when
    // the recording takes the capture over.
    auto systemWatchdog = makeSystemDataWatchdog(capture);
    auto systemContext = std::make_shared<SystemBufferContext>();
    systemContext->dataWatchdog = systemWatchdog;
    systemContext->gate = gate;
    // The silence feed is left unused, as the system side isn't gated.
    systemContext->appendAudio = sessionFeeds(sessions.system).audio;
    systemContext->manager = levels_;
    try {
        co_await capture->startCapture(
            systemURL,
            [systemContext](const AudioBufferView& buffer) { systemContext->handle(buffer); },
            [self, systemURL](const TrackFileWriter::Problem& problem) {
                onManagerThread(self, [problem, systemURL](RecordingManager& manager) {
                    CrashReporter::captureMessage(
                        QStringLiteral("System audio lost for the file: ") + problem.message);
                    manager.sendStatus(QStringLiteral("System audio write error: ") +
                                       problem.message);
                    manager.trackWriteFailed(problem, systemURL);
                });
            });
    } catch (...) {
        // Microphone errors leave through this same coroutine. The wrapper lets runStartBody tell
        // them apart and touch the system-audio permission only for this one.
        throw SystemCaptureFailed{std::current_exception()};
    }
    co_return StartedCapture{engine, micWatchdog, systemWatchdog, capture, micStartUptime};
}

// --- the calendar meeting ----------------------------------------------------------------------

QCoro::Task<std::optional<CalendarContext>> RecordingManager::resolveCalendarContext() {
    QList<CalendarEvent> events;
    try {
        // A calendar that can't be read counts as no meeting; the recording goes on without one.
        events = co_await fetchCalendarEvents();
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    const QDateTime now = clock();
    const CalendarEvent* chosen = nullptr;
    qint64 best = 0;
    for (const CalendarEvent& event : events) {
        if (event.isAllDay())
            continue;
        const auto start = event.startDate();
        const auto end = event.endDate();
        if (!start || !end)
            continue;
        // Events longer than 14400 seconds, four hours, are passed over; one of exactly four hours
        // still counts.
        if (start->secsTo(*end) > 14400)
            continue;
        // Ten minutes of grace on both sides: a meeting from 10:00 to 10:30 matches from 9:50 to
        // 10:40, both ends included.
        if (now < start->addSecs(-600) || now > end->addSecs(600))
            continue;
        // The nearest start wins, even over a meeting still running. At 10:25, one that began at
        // 10:00 is 25 minutes away and one due at 10:30 is 5, so the later one is chosen. On a tie
        // the first in the list stays.
        const qint64 distance = std::abs(start->msecsTo(now));
        if (!chosen || distance < best) {
            chosen = &event;
            best = distance;
        }
    }
    if (!chosen)
        co_return std::nullopt;
    // The pointer leads into events, so the context is built while that list still exists.
    co_return CalendarContext(*chosen);
}

void RecordingManager::scheduleCalendarLookup() {
    // Without an id the result couldn't be tied to its recording. This is why runStartBody has to
    // set it before the look-up is scheduled.
    if (!activeRecordingID_)
        return;
    const std::optional<QUuid> id = activeRecordingID_;
    QPointer<RecordingManager> weak(this);
    // The values go in as parameters because a coroutine keeps its parameters in its own frame,
    // while a lambda's captures would be gone with the temporary lambda after the first
    // suspension.
    [](QPointer<RecordingManager> weak, std::optional<QUuid> id) -> QCoro::Task<> {
        std::optional<CalendarContext> context;
        try {
            context = co_await AsyncTimeout::run(
                weak ? weak->calendarLookupSeconds : 10, QStringLiteral("Calendar lookup"),
                [weak]() -> QCoro::Task<std::optional<CalendarContext>> {
                    if (!weak)
                        co_return std::nullopt;
                    co_return co_await weak->resolveCalendarContext();
                });
        } catch (const std::exception&) {
            // A timeout or an error just leaves the recording without a meeting; the user isn't
            // told.
            co_return;
        }
        RecordingManager* self = weak.data();
        // By now the recording may have stopped or a newer one may run, which the id reveals. A
        // meeting set in the meantime is kept.
        if (!context || !self || !self->isRecording_ || self->activeRecordingID_ != id ||
            self->calendarContext_)
            co_return;
        self->calendarContext_ = context;
        if (self->interruptedRecordingMarker_) {
            // The marker on disk is written again, so that a recording cut short from here on
            // still carries its meeting.
            self->interruptedRecordingMarker_->applyCalendarContext(context);
            self->interruptedRecordingMarkerURL_ =
                InterruptedRecordings::writeMarker(*self->interruptedRecordingMarker_);
        }
        if (self->onCalendarContextResolved)
            self->onCalendarContextResolved(*context);
    }(weak, id);
}

}  // namespace tessarine

// --- the practice call -------------------------------------------------------------------------

namespace tessarine {

QCoro::Task<> RecordingManager::startPracticeCallRecording(std::shared_ptr<LocalAudioTrack> track,
                                                           RecordingSource source) {
    if (isRecording_ || isStartingRecording_)
        co_return;
    // Refused like a second meeting start while this one waits for the permission or the
    // system audio.
    if (isStartingPracticeCall_)
        co_return;
    // This start makes no RecordingStartAttempt, so it has no stall watchdog and
    // isStartingRecording() stays false during it. This flag alone marks it as under way.
    isStartingPracticeCall_ = true;
    QPointer<RecordingManager> self(this);
    // Clears the flag on every way out, an exception included. The manager may be gone by then,
    // hence the guarded pointer.
    struct Done {
        QPointer<RecordingManager> manager;
        ~Done() {
            if (manager)
                manager->isStartingPracticeCall_ = false;
        }
    } done{self};

    // Drops the meeting of an earlier recording; a practice call makes no calendar look-up of its
    // own.
    calendarContext_.reset();
    sendStatus(QStringLiteral("Starting recording…"));
    co_await permissions().ensureMicrophoneAccess();
    if (!self)
        co_return;
    const QString folder = InterruptedRecordings::recordingsDirectory();
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Could not create the recordings folder %1.").arg(folder));
    const QString stamp = makeRecordingTimestamp(clock(), folder);
    const QString micURL = QDir(folder).filePath(QStringLiteral("mic-%1.wav").arg(stamp));
    const QString systemURL = QDir(folder).filePath(QStringLiteral("system-%1.wav").arg(stamp));

    const LiveSessions sessions = startLiveSessions();
    micLiveTranscription_ = sessions.mic;
    systemLiveTranscription_ = sessions.system;
    const double t0 = uptimeSeconds();

    auto capture = std::make_shared<SystemAudioCapture>();
    auto watchdog = makeSystemDataWatchdog(capture);
    auto systemContext = std::make_shared<SystemBufferContext>();
    systemContext->dataWatchdog = watchdog;
    systemContext->appendAudio = sessionFeeds(sessions.system).audio;
    systemContext->manager = levels_;
    std::exception_ptr failure;
    try {
        co_await capture->startCapture(systemURL, [systemContext](const AudioBufferView& buffer) {
            systemContext->handle(buffer);
        });
    } catch (...) {
        // Kept for handling after the block, since stopCapture() below has to be awaited and a
        // catch block allows no co_await.
        failure = std::current_exception();
    }
    if (failure) {
        if (!self)
            std::rethrow_exception(failure);
        CrashReporter::captureError(failure);
        // Both sessions were started before the capture, so they are cancelled and dropped here;
        // left in the fields, they would outlast the failed start.
        if (micLiveTranscription_)
            micLiveTranscription_->cancel();
        if (systemLiveTranscription_)
            systemLiveTranscription_->cancel();
        micLiveTranscription_.reset();
        systemLiveTranscription_.reset();
        permissions().markSystemAudioNotAuthorized();
        sendStatus(QStringLiteral("System audio capture failed: ") + describe(failure));
        // The capture may have come up in part, so it is stopped before the error goes to the
        // caller. After this await only locals are used, as the manager may be gone. The caller
        // learns of the failure from the exception; onRecordingStartFailed isn't called here.
        co_await capture->stopCapture();
        std::rethrow_exception(failure);
    }
    if (!self)
        co_return;
    permissions().markSystemAudioAuthorized();
    systemAudioStartOffsetSeconds_ = uptimeSeconds() - t0;
    // Weak, so a renderer still attached to the track after the manager has gone drops its levels.
    std::weak_ptr<LevelRelay> relay = levels_;
    auto renderer = std::make_shared<LiveKitMicCaptureRenderer>(
        micURL, sessions.mic,
        // The renderer's own level, passed on unchanged.
        [relay](float level) {
            if (auto r = relay.lock())
                r->publishMic(level);
        },
        [self](const QString& message) {
            onManagerThread(self,
                            [message](RecordingManager& manager) { manager.sendStatus(message); });
        });
    // Attached only after the system capture has come up, so a failed capture leaves nothing
    // behind on the caller's track.
    track->addAudioRenderer(renderer);
    micFileURL_ = micURL;
    systemFileURL_ = systemURL;
    systemCapture_ = capture;
    systemDataWatchdog_ = watchdog;
    systemDataWatchdog_->start();
    liveKitMicTrack_ = track;
    liveKitMicRenderer_ = renderer;
    // Records that the microphone comes from a renderer on the room's track, which has to be
    // detached, and not from a MicrophoneEngine.
    isUsingLiveKitMicCapture_ = true;
    recordingSource_ = source;
    recordingProcessingMode_ = LocalAISettings::processingMode();
    recordingUsesParakeet_ = LocalAISettings::usesParakeet();
    markStarted(source);
}

// Both roads (the system capture and a practice call's microphone) end here once the tracks run.
void RecordingManager::markStarted(RecordingSource source) {
    // Set before the callback, so isRecording() is already true inside it. In a meeting start
    // isStartingRecording() is true as well at that moment, because finishAttempt runs only after
    // the body has returned.
    isRecording_ = true;
    recordingStartTime_ = QDateTime::currentDateTime();
    if (onRecordingStateChange)
        onRecordingStateChange(true);
    sendStatus(QStringLiteral("Recording…"));
    Analytics::capture(Analytics::Event::recordingStarted,
                       QVariantMap{{QStringLiteral("source"), analyticsValue(source)}});
}

}  // namespace tessarine
