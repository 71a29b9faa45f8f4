#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "recording/MeetingAppDetector.h"
#include "recording/RecordingManager.h"
#include "shared/CalendarContext.h"
#include "shared/CalendarEvent.h"

namespace tessarine {

class AudioDeviceMonitor;
class BackendClient;
class MeetingEndDetector;
class MicActivePromptWindowController;
class PermissionsManager;
class PipelineHost;
class RecordingFailedPromptWindowController;
class StillRecordingPromptWindowController;

// What starts a recording and what runs while one records: the menu's start and stop, the
// prompts when a meeting application takes the microphone or a calendar meeting begins, the one
// start routine with its failure prompt, the check-ins, the maximum duration, and the stop when
// the meeting ends. Built once by the application over the recorder and the shared state it is
// handed; the application tells it when a recording starts or ends. Main thread only.
class RecordingTriggers : public QObject {
    Q_OBJECT

public:
    struct Options {
        BackendClient* client = nullptr;  // whose session a prompt needs; none: the configured one
        // The recording's timers, in seconds: first check-in, the ones after, the maximum.
        double firstCheckInInterval = 3600;
        double repeatCheckInInterval = 1800;
        double maxRecordingDuration = 7200;
        double micPromptCooldown = 600;
        double micDebounceSeconds = 2;
        bool micMonitor = true;  // listen to other applications' use of the microphone
        // Which application is in a call; the system's detection unless replaced.
        std::function<std::optional<DetectedApp>()> detectMeetingApp;
        // The apps whose microphone use never prompts; none: every app may prompt.
        const MicNotificationBlocklist* blocklist = nullptr;
    };
    using RecordingSource = RecordingManager::RecordingSource;
    // The start the triggers wait on, with what a retry needs.
    struct PendingStart {
        QUuid token;
        RecordingSource source = RecordingSource::Manual;
        std::optional<CalendarContext> calendarContext;
        std::optional<QDateTime> calendarEnd;
    };

    // `calendarEvents` are the events the menu lists now; `now` the clock (UTC).
    RecordingTriggers(PipelineHost& host, RecordingManager& recorder,
                      PermissionsManager& permissions, Options options,
                      std::function<QList<CalendarEvent>()> calendarEvents,
                      std::function<QDateTime()> now, QObject* parent = nullptr);
    ~RecordingTriggers() override;

    // Listens to the microphone's use by other applications (after the window's first frame:
    // it asks the sound server).
    void startMicMonitor();
    // The application goes to the background, or ends: the prompts go, the timers stop.
    void closeToBackground();
    void stop();

    // --- Starting recordings: the menu, the prompts, the one start routine. ---
    void startRecording();
    void stopRecording();
    void startRecordingForEvent(const CalendarEvent& event);
    QCoro::Task<> beginRecording(RecordingSource source,
                                 std::optional<CalendarContext> calendarContext,
                                 std::optional<QDateTime> calendarEnd);
    void micActivityChanged(bool active);
    QCoro::Task<> evaluateMicPrompt();
    QCoro::Task<> calendarMeetingStarting(CalendarEvent event);
    void acceptPrompt();
    void dismissMicPrompt(bool userInitiated);
    void handleRecordingStartError(const QString& message);
    void retryRecordingStart(RecordingSource source, std::optional<CalendarContext> calendarContext,
                             std::optional<QDateTime> calendarEnd);
    void dismissRecordingFailedPrompt();
    static bool isEventInProgressOrImminent(const CalendarEvent& event, const QDateTime& now);

    // --- While a recording runs: check-ins, maximum, automatic stop. ---
    void recordingStateChanged(bool isRecording);
    void stopCheckInTimers();
    void showCheckIn();
    void keepRecordingAfterCheckIn();
    void maxDurationReached();
    void startMeetingEndDetection();
    void autoStopRecording(const QString& reason);

    MicActivePromptWindowController* micPromptController() const {
        return micPromptController_.get();
    }
    StillRecordingPromptWindowController* stillRecordingController() const {
        return stillRecordingController_.get();
    }
    RecordingFailedPromptWindowController* recordingFailedController() const {
        return recordingFailedController_.get();
    }
    MeetingEndDetector& meetingEndDetector() const { return *meetingEndDetector_; }
    const std::optional<PendingStart>& pendingExplainedStart() const {
        return pendingExplainedStart_;
    }
    const std::optional<RecordingSource>& currentRecordingSource() const {
        return currentRecordingSource_;
    }
    const std::optional<QDateTime>& currentRecordingCalendarEnd() const {
        return currentRecordingCalendarEnd_;
    }
    const std::optional<CalendarEvent>& currentCalendarEvent() const {
        return currentCalendarEvent_;
    }
    bool promptHasMicContext() const { return promptHasMicContext_; }
    bool isCheckInPending() const { return checkInTimer_.isActive(); }
    bool isMaxDurationPending() const { return maxDurationTimer_.isActive(); }

private:
    QDateTime now() const;
    QCoro::Task<bool> hasSession();
    // The prompt that offers a recording, naming the app in the call or the meeting beginning.
    void showMicPrompt(const std::optional<QString>& appName,
                       const std::optional<CalendarEvent>& event);
    void showRecordingFailedPrompt(const QString& reason, bool canOpenSettings,
                                   const PendingStart& attempt);
    void clearPendingStart(const QUuid& token);
    int elapsedRecordingSeconds() const;
    void dismissCheckInPrompt();
    void armCheckIn(double seconds);

    PipelineHost& host_;
    RecordingManager& recorder_;
    PermissionsManager& permissions_;
    Options options_;
    std::function<QList<CalendarEvent>()> calendarEvents_;
    std::function<QDateTime()> now_;

    // The prompts and the start attempt.
    std::unique_ptr<AudioDeviceMonitor> micMonitor_;
    QTimer micDebounce_;
    std::unique_ptr<MicActivePromptWindowController> micPromptController_;
    std::optional<CalendarEvent> currentCalendarEvent_;
    bool promptHasMicContext_ = false;
    std::optional<QDateTime> lastMicPromptDismissedAt_;
    std::unique_ptr<RecordingFailedPromptWindowController> recordingFailedController_;
    std::optional<PendingStart> pendingExplainedStart_;
    std::optional<RecordingSource> currentRecordingSource_;
    std::optional<QDateTime> currentRecordingCalendarEnd_;

    // The running recording's timers and check-in.
    QTimer checkInTimer_;
    QTimer maxDurationTimer_;
    std::unique_ptr<StillRecordingPromptWindowController> stillRecordingController_;
    std::unique_ptr<MeetingEndDetector> meetingEndDetector_;
};

}  // namespace tessarine
