#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "recording/InterruptedRecordings.h"
#include "recording/MeetingProcessingRecovery.h"
#include "recording/RecordingErrors.h"
#include "recording/RecordingFinalization.h"
#include "recording/RecordingHandoff.h"
#include "recording/TrackFileWriter.h"
#include "shared/CalendarContext.h"
#include "shared/CalendarEvent.h"
#include "shared/TranscriptSegment.h"

namespace tessarine {

enum class AIProcessingMode;
class Summarizer;
class LiveTranscriptionSession;
struct LiveTranscriptionOutput;
class PermissionsManager;
class BackendClient;

class MicrophoneEngine;
struct AudioDeviceSnapshot;
struct AudioFormat;
class AudioDataWatchdog;
class SystemAudioCapture;
class LiveKitMicCaptureRenderer;
class LocalAudioTrack;
class RecordingStartAttempt;
class LevelRelay;

// One crash-reporter breadcrumb of the recording path (category "recording.audio").
void addRecordingBreadcrumb(const QString& message, const QVariantMap& data);
// The breadcrumb data of a failed microphone start: the formats (before the start, the device's
// own, the stream's: none when it never opened), the recordings and seconds since launch, the
// device's rate, the default output and its rate, the seconds since the system woke.
QVariantMap engineFailureDiagnostics(const MicrophoneEngine& engine,
                                     const AudioDeviceSnapshot& devices,
                                     const std::optional<AudioFormat>& formatBefore);
// "yyyyMMdd-HHmmss" of `now` (Gregorian, plain digits); a stamp whose tracks or marker exist in
// `folder` moves on to the next free second.
QString makeRecordingTimestamp(const QDateTime& now, const QString& folder);

// The recorder: one instance, made and owned by the application state, which sets every
// callback right after creating it. Everything here runs on the main thread; the audio paths
// run on their own threads and reach the manager only through the main event loop.
//
// The class is split by side: the start, the fields and the capture live in this folder's
// RecordingManager*.cpp of the capture; stopping and finishing a recording in the pipeline's.
class RecordingManager final : public QObject {
    Q_OBJECT

public:
    // What started a recording.
    enum class RecordingSource { MicActivated, Manual, CalendarPrompt };
    // "micActivated", "manual", "calendarPrompt": the breadcrumb text.
    static QString caseName(RecordingSource source);
    // "mic_activated", "manual", "calendar_prompt": the analytics value.
    static QString analyticsValue(RecordingSource source);

    explicit RecordingManager(std::shared_ptr<Summarizer> summarizer, QObject* parent = nullptr);
    ~RecordingManager() override;

    // --- Callbacks, each optional; all are called on the main thread. ---
    std::function<void(float)> onMicLevelUpdate;     // 0...1
    std::function<void(float)> onSystemLevelUpdate;  // 0...1
    std::function<void(bool)> onRecordingStateChange;
    std::function<void(const QString& finalAudioPath)> onRecordingSaved;
    std::function<void(const QString& transcript, const QString& summary)> onTranscriptionReady;
    // title, transcript text, segments, duration, mixed file, microphone-only file, summary,
    // calendar context, processing note, processing mode, hand-off, clean-up action.
    std::function<void(const QString&, const QString&, const QList<TranscriptSegment>&, double,
                       const std::optional<QString>&, const std::optional<QString>&, const QString&,
                       const std::optional<CalendarContext>&,
                       const std::optional<MeetingProcessingRecovery>&, AIProcessingMode,
                       const RecordingHandoff&, std::function<void()> cleanup)>
        onMeetingReady;
    std::function<RecordingHandoff()> handoffProvider;
    std::function<void(const QString&)> onMeetingProcessingFailed;
    std::function<void(bool)> onStartingStateChange;
    std::function<void(const QString&)> onRecordingStartFailed;
    // The recording was stopped by the recorder itself (the disk is full): what to tell the user.
    std::function<void(const QString&)> onRecordingInterrupted;
    std::function<void(const CalendarContext&)> onCalendarContextResolved;
    std::function<void(const QString&)> onStatus;
    std::function<void(TranscriptSegment::Speaker, const LiveTranscriptionOutput&, double offset)>
        onLiveTranscriptUpdate;

    // --- Read by the application state and the triggers. ---
    bool isRecording() const { return isRecording_; }
    bool isStoppingRecording() const { return isStoppingRecording_; }
    bool isStartingRecording() const { return isStartingRecording_; }
    const std::optional<CalendarContext>& calendarContext() const { return calendarContext_; }
    std::optional<QString> calendarTitle() const;
    std::optional<QDateTime> recordingStartTime() const { return recordingStartTime_; }
    std::optional<QUuid> activeRecordingID() const { return activeRecordingID_; }
    std::optional<RecordingSource> recordingSource() const { return recordingSource_; }
    bool isUsingLiveKitMicCapture() const { return isUsingLiveKitMicCapture_; }
    const std::shared_ptr<Summarizer>& summarizer() const { return summarizer_; }

    // When set, the microphone's live transcription is never replaced by silence while the
    // system audio sounds. Nothing in the application sets it.
    bool disableMicGating = false;

    // --- The start side. ---
    // Returns when the recording runs, when a recording runs or starts already (refused
    // quietly), or when the stall watchdog gave the start up (reported already). Throws the
    // failed stage's error after reporting it.
    QCoro::Task<> startRecording(RecordingSource source,
                                 std::optional<CalendarContext> calendarContext = std::nullopt);
    // A practice call: the microphone comes from the room's local track.
    QCoro::Task<> startPracticeCallRecording(std::shared_ptr<LocalAudioTrack> track,
                                             RecordingSource source);

    // Recordings started since launch (a process-wide count, for diagnostics).
    static int recordingsSinceLaunch();
    // The steady clock's seconds when the application launched.
    static double launchUptime();

    // Seconds allowed before the microphone permission is confirmed, and after it, and for the
    // calendar look-up; tests shorten them.
    double permissionStallSeconds = 90;
    double startStallSeconds = 20;
    double calendarLookupSeconds = 10;
    // The clock of the file stamps, the dated title and the calendar look-up, the calendar's events
    // and the permissions used; tests replace them. The recorder knows no calendar of its own: the
    // application hands in the look-up of its events (none: no meeting is ever found).
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    std::function<QCoro::Task<QList<CalendarEvent>>()> fetchCalendarEvents =
        []() -> QCoro::Task<QList<CalendarEvent>> { co_return {}; };
    PermissionsManager* permissionsOverride = nullptr;
    // The hosted backend of the live server sessions (none: the application's one client).
    BackendClient* backendOverride = nullptr;

private:
    friend class RecordingStartAttempt;
    friend struct RecordingManagerTestAccess;

    struct LiveSessions {
        std::shared_ptr<LiveTranscriptionSession> mic;
        std::shared_ptr<LiveTranscriptionSession> system;
    };
    // What the microphone stage hands to the after-start step.
    struct StartedCapture {
        std::shared_ptr<MicrophoneEngine> engine;
        std::shared_ptr<AudioDataWatchdog> micWatchdog;
        std::shared_ptr<AudioDataWatchdog> systemWatchdog;
        std::shared_ptr<SystemAudioCapture> systemCapture;
        double micStartUptime = 0;
    };
    PermissionsManager& permissions();
    BackendClient& backend();
    static int& startedSinceLaunchCounter();

    // Start sequence (RecordingManagerStart.cpp).
    QCoro::Task<> runStartBody(std::shared_ptr<RecordingStartAttempt> attempt,
                               RecordingSource source,
                               std::optional<CalendarContext> calendarContext);
    void armStallWatchdog(const std::shared_ptr<RecordingStartAttempt>& attempt, double seconds);
    void finishAttempt(const std::shared_ptr<RecordingStartAttempt>& attempt);
    void reportStartFailure(const std::exception_ptr& error, const QString& stage);
    QCoro::Task<StartedCapture> startMicrophoneEngine(
        std::shared_ptr<RecordingStartAttempt> attempt, QString micURL, QString systemURL,
        LiveSessions sessions);
    void setStartingRecording(bool starting);
    void sendStatus(const QString& text);
    // The recording is under way: the flag, its start time, the state callback, the status line
    // and the analytics event.
    void markStarted(RecordingSource source);
    // The file of `track` could not be written: on a full disk a running recording stops with
    // what it has, and a start under way fails with the reason.
    void trackWriteFailed(const TrackFileWriter::Problem& problem, const QString& track);
    QVariantMap recordingContext(const QString& stage) const;

    // Live transcription.
    LiveSessions startOnDeviceLiveSessions();
    LiveSessions startRemoteLiveSessions();
    LiveSessions startLiveSessions();
    void connectLiveSession(LiveTranscriptionSession& session, TranscriptSegment::Speaker speaker);

    // The calendar meeting under way.
    void scheduleCalendarLookup();
    QCoro::Task<std::optional<CalendarContext>> resolveCalendarContext();

    // The stall watchdog of a system-audio capture: restarts it, for the first three stalls.
    std::shared_ptr<AudioDataWatchdog> makeSystemDataWatchdog(
        const std::shared_ptr<SystemAudioCapture>& capture);

    // --- Fields of a running recording; the stop side takes them over. ---
    bool isRecording_ = false;
    bool isStoppingRecording_ = false;
    std::optional<CalendarContext> calendarContext_;
    std::optional<QString> finalRecordingURL_;
    std::optional<QDateTime> recordingStartTime_;
    std::shared_ptr<MicrophoneEngine> audioEngine_;
    std::shared_ptr<AudioDataWatchdog> micDataWatchdog_;
    std::shared_ptr<AudioDataWatchdog> systemDataWatchdog_;
    std::optional<QString> micFileURL_;
    std::optional<QString> systemFileURL_;
    std::shared_ptr<SystemAudioCapture> systemCapture_;
    std::shared_ptr<LiveTranscriptionSession> micLiveTranscription_;
    std::shared_ptr<LiveTranscriptionSession> systemLiveTranscription_;
    double systemAudioStartOffsetSeconds_ = 0;
    std::shared_ptr<LocalAudioTrack> liveKitMicTrack_;
    std::shared_ptr<LiveKitMicCaptureRenderer> liveKitMicRenderer_;
    bool isUsingLiveKitMicCapture_ = false;
    std::optional<RecordingSource> recordingSource_;
    std::optional<AIProcessingMode> recordingProcessingMode_;
    std::optional<bool> recordingUsesParakeet_;
    // The in-progress marker of the running recording and where it was written.
    std::optional<InterruptedRecordings::Marker> interruptedRecordingMarker_;
    std::optional<QString> interruptedRecordingMarkerURL_;
    const std::shared_ptr<Summarizer> summarizer_;
    bool isStartingRecording_ = false;
    std::shared_ptr<RecordingStartAttempt> currentStart_;
    std::optional<QUuid> activeRecordingID_;
    bool isStartingPracticeCall_ = false;

    // Levels from the audio threads, handed to the level callbacks on this thread.
    std::shared_ptr<LevelRelay> levels_;

    // --- The stop side (the pipeline's sources) adds its members below. ---
public:
    // Ends the running recording and finishes it: the capture ends, the recorder is free for a
    // new start at once, and the tracks are mixed, transcribed and titled in the background of
    // this task, which ends when the meeting has been handed over (or reported as failed). Does
    // nothing while not recording or while a stop is under way; never throws. `notes` become the
    // hand-off's notes when no handoffProvider is set.
    QCoro::Task<> stopRecording(QString notes = {});
    // The last mixed file saved.
    const std::optional<QString>& finalRecordingURL() const { return finalRecordingURL_; }
    // The transcription and title engines of the finalization; the application's processing
    // configuration may replace them.
    RecordingEngines engines = RecordingEngines::hosted();
};

}  // namespace tessarine
