// What starts a recording (menu, microphone prompt, calendar prompt), the one start routine with
// its failure prompt, and what runs while it records (check-ins, the maximum, the meeting-end
// detection and the automatic stop).

#include "meetingpipeline/RecordingTriggers.h"

#include <QPointer>

#include "backend/SupabaseConfig.h"
#include "foundation/Error.h"
#include "foundation/Log.h"
#include "meetingpipeline/PipelineHost.h"
#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "recording/AudioDeviceMonitor.h"
#include "recording/MeetingEndDetector.h"
#include "recording/PermissionsManager.h"
#include "recording/PromptWindows.h"
#include "recording/RecordingErrors.h"

namespace tessarine {

namespace {

// Brings the menu, the microphone prompt and the calendar prompt together in beginRecording, which
// awaits the recorder and turns a failure into a prompt that can retry the same attempt. The
// callers set currentRecordingSource_ and currentRecordingCalendarEnd_ before that call;
// meeting-end detection and autoStopRecording read them later, and recordingStateChanged clears
// them when recording ends. It also arms the check-in and maximum timers when one begins. Each
// kind of prompt has one controller pointer, where null means none on screen, and the prompts'
// callbacks hold a QPointer because they may outlive this object.
constexpr Logger log{u"AppDelegate"};
constexpr Logger endLog{u"MeetingEndDetector"};
// Ten minutes, applied on both sides of an event's start.
constexpr double kImminentSeconds = 600;

// A prompt may be released from inside one of its own actions: it goes at the next turn of the
// event loop, never under its own feet.
template <typename Controller>
void release(std::unique_ptr<Controller>& controller) {
    if (!controller)
        return;
    // Ownership then passes to the event loop. The pointer is null as soon as release() has run,
    // so the caller can put a new prompt in its place at once.
    controller->dismiss();
    controller.release()->deleteLater();
}

QString typeOf(bool calendar) {
    return calendar ? QStringLiteral("calendar_event") : QStringLiteral("mic_active");
}

// The platform's microphone authorization as a number: 0 not determined, 1 restricted,
// 2 denied, 3 authorized.
int microphoneAuthorization(const QString& status) {
    if (status == u"Restricted")
        return 1;
    if (status == u"Denied")
        return 2;
    if (status == u"Authorized")
        return 3;
    // Any other text, an empty one included, counts as not determined.
    return 0;
}

QString errorText(const std::exception_ptr& error) {
    return describe(error);
}

// Rethrowing is how the type behind an exception_ptr can be examined. The pointer must not be
// null, since rethrowing a null one is undefined; beginRecording calls this after it has caught
// something.
bool isRecordingError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RecordingError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// None for an exception of any other type, which leaves the caller with the error's own text. The
// pointer must not be null here either.
std::optional<RecordingErrorKind> recordingErrorKind(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const RecordingError& e) {
        return e.kind();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// The host is used throughout and must outlive this object. The clock may be left empty, but
// calendarEvents must be callable: it is called without a check, and an empty std::function
// throws.
RecordingTriggers::RecordingTriggers(PipelineHost& host, RecordingManager& recorder,
                                     PermissionsManager& permissions, Options options,
                                     std::function<QList<CalendarEvent>()> calendarEvents,
                                     std::function<QDateTime()> now, QObject* parent)
    : QObject(parent),
      host_(host),
      recorder_(recorder),
      permissions_(permissions),
      options_(std::move(options)),
      calendarEvents_(std::move(calendarEvents)),
      now_(std::move(now)) {
    // Timers start tasks of their own rather than calling through.
    for (QTimer* timer : {&micDebounce_, &checkInTimer_, &maxDurationTimer_})
        timer->setSingleShot(true);
    // The lambda drops the task that evaluateMicPrompt returns; the coroutine runs on by itself.
    connect(&micDebounce_, &QTimer::timeout, this, [this] { evaluateMicPrompt(); });
    connect(&checkInTimer_, &QTimer::timeout, this, &RecordingTriggers::showCheckIn);
    connect(&maxDurationTimer_, &QTimer::timeout, this, &RecordingTriggers::maxDurationReached);
    meetingEndDetector_ = std::make_unique<MeetingEndDetector>();
    QPointer<RecordingTriggers> self(this);
    meetingEndDetector_->onMeetingEnded = [self](const QString& reason) {
        if (self)
            self->autoStopRecording(reason);
    };
    // Without this option the pointer stays null and startMicMonitor does nothing.
    if (options_.micMonitor)
        micMonitor_ = std::make_unique<AudioDeviceMonitor>();
}

// Dismisses the prompts directly instead of through release: the unique_ptrs delete the
// controllers right after, without waiting for the event loop.
RecordingTriggers::~RecordingTriggers() {
    // Prompts still on screen go with the triggers.
    for (PromptWindow* prompt : std::initializer_list<PromptWindow*>{
             micPromptController_.get(), stillRecordingController_.get(),
             recordingFailedController_.get()})
        if (prompt)
            prompt->dismiss();
}

// Cooldown, event matching and elapsed time all take their time from here, so a clock passed to
// the constructor governs them together.
QDateTime RecordingTriggers::now() const {
    return now_ ? now_() : QDateTime::currentDateTimeUtc();
}

void RecordingTriggers::startMicMonitor() {
    if (!micMonitor_)
        return;
    QPointer<RecordingTriggers> self(this);
    micMonitor_->onActiveChange = [self](bool active) {
        if (self)
            self->micActivityChanged(active);
    };
    micMonitor_->start();
}

void RecordingTriggers::closeToBackground() {
    // Queued with this object as context, so the call is dropped if the object goes first. It is
    // not counted as the user's dismissal, yet it starts the prompt's cooldown.
    QMetaObject::invokeMethod(
        this, [this] { dismissMicPrompt(false); }, Qt::QueuedConnection);
    dismissCheckInPrompt();
}

// Ends the waits and the detection but neither stops a running recording nor takes down a prompt.
void RecordingTriggers::stop() {
    stopCheckInTimers();
    micDebounce_.stop();
    meetingEndDetector_->stop();
}

// At 10:00 an event starting at 10:08 matches (480 s ahead) and one starting at 10:11 does not
// (660 s). One that began at 9:55 matches while its end lies ahead, but one that began at 9:40
// does not, even if it is still running. All-day events and those without a start or end never
// match.
bool RecordingTriggers::isEventInProgressOrImminent(const CalendarEvent& event,
                                                    const QDateTime& now) {
    if (event.isAllDay())
        return false;
    const std::optional<QDateTime> start = event.startDate();
    const std::optional<QDateTime> end = event.endDate();
    if (!start || !end)
        return false;
    const double untilStart = now.msecsTo(*start) / 1000.0;
    if (untilStart >= 0 && untilStart <= kImminentSeconds)
        return true;
    return now >= *start && *end > now && -untilStart <= kImminentSeconds;
}

// Asking for the session throws when there is none, and any exception counts as no session. It is
// also false when this object went away during the wait, but callers test their own pointer as
// well before touching a member.
QCoro::Task<bool> RecordingTriggers::hasSession() {
    QPointer<RecordingTriggers> self(this);
    BackendClient& client = options_.client ? *options_.client : SupabaseConfig::client();
    try {
        co_await client.auth().session();
    } catch (...) {
        co_return false;
    }
    co_return bool(self);
}

// The menu's actions ---------------------------------------------------------------------------

void RecordingTriggers::startRecording() {
    if (host_.isRecording())
        return;
    currentRecordingSource_ = RecordingSource::Manual;
    // An end left from a calendar recording would otherwise be handed to the meeting-end
    // detection.
    currentRecordingCalendarEnd_.reset();
    beginRecording(RecordingSource::Manual, std::nullopt, std::nullopt);
}

void RecordingTriggers::stopRecording() {
    host_.stopRecording();
}

// Counts as a calendar recording even though the user picked the event, so meeting-end detection
// and the automatic stop apply to it, unlike a start without an event.
void RecordingTriggers::startRecordingForEvent(const CalendarEvent& event) {
    if (host_.isRecording())
        return;
    const CalendarContext context(event);
    currentRecordingSource_ = RecordingSource::CalendarPrompt;
    currentRecordingCalendarEnd_ = event.endDate();
    beginRecording(RecordingSource::CalendarPrompt, context, event.endDate());
}

// The start routine --------------------------------------------------------------------------

QCoro::Task<> RecordingTriggers::beginRecording(RecordingSource source,
                                                std::optional<CalendarContext> calendarContext,
                                                std::optional<QDateTime> calendarEnd) {
    QPointer<RecordingTriggers> self(this);
    // Read before the start, which may change it; a failure report carries both texts.
    const QString statusBefore = host_.statusMessage();
    RecordingManager& recorder = recorder_;
    if (recorder.isStartingRecording())
        co_return;
    // Names this attempt. A later one overwrites pendingExplainedStart_ with its own token, and
    // then this one neither clears it nor takes it for its own.
    const QUuid token = QUuid::createUuid();
    // Kept while the start runs, so that handleRecordingStartError can take it and offer a retry
    // of the same attempt.
    pendingExplainedStart_ = PendingStart{token, source, calendarContext, calendarEnd};

    std::exception_ptr failure;
    try {
        co_await recorder.startRecording(source, calendarContext);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // False when handleRecordingStartError has already explained this attempt, or another attempt
    // has replaced it.
    const bool stillPending = pendingExplainedStart_ && pendingExplainedStart_->token == token;

    if (!failure) {
        if (host_.isRecording() && stillPending) {
            startMeetingEndDetection();
        } else if (stillPending) {
            // No exception, no recording and nothing told to the user: reported, because otherwise
            // such a start would leave no trace.
            CrashReporter::captureMessage(
                QStringLiteral("startRecording returned without starting"),
                QStringLiteral("recording_start"),
                {{QStringLiteral("source"), RecordingManager::caseName(source)},
                 {QStringLiteral("status"), host_.statusMessage()},
                 {QStringLiteral("is_starting"), recorder.isStartingRecording()}});
        }
        clearPendingStart(token);
        co_return;
    }

    const QString description = errorText(failure);
    const QString lower = description.toLower();
    // Decides whether the prompt offers the settings. Any RecordingError qualifies; other errors
    // qualify by their text, compared in lower case, so "Not Authorized" matches too.
    const bool permissionFailure = isRecordingError(failure) || lower.contains(u"permission") ||
                                   lower.contains(u"not authorized") || lower.contains(u"declined");
    CrashReporter::captureError(failure, QStringLiteral("recording_start"),
                                {{QStringLiteral("source"), RecordingManager::caseName(source)},
                                 {QStringLiteral("status_before"), statusBefore},
                                 {QStringLiteral("status_at_failure"), host_.statusMessage()},
                                 {QStringLiteral("mic_authorized"),
                                  microphoneAuthorization(permissions_.microphoneStatus())},
                                 {QStringLiteral("permission_failure"), permissionFailure}});
    Analytics::capture(Analytics::Event::notificationAction,
                       QVariantMap{{QStringLiteral("type"), typeOf(calendarContext.has_value())},
                                   {QStringLiteral("action"), QStringLiteral("start_failed")},
                                   {QStringLiteral("reason"), description}});
    host_.setStatusMessage(description);
    // From here on handleRecordingStartError finds nothing pending for this attempt and shows no
    // second prompt.
    clearPendingStart(token);
    host_.clearRecordingStartError();

    QString reason = description;
    // The value -1 stands for an error of another type and matches no case, so the prompt shows
    // the plain description, as it does for the recording errors not listed.
    switch (recordingErrorKind(failure).value_or(RecordingErrorKind(-1))) {
        case RecordingErrorKind::SystemAudioPermissionDenied:
            reason = QStringLiteral(
                "Tessarine cannot capture the other side of the call. Allow it in the system's "
                "sound settings, then try again.");
            break;
        case RecordingErrorKind::MicrophonePermissionDenied:
            reason = QStringLiteral(
                "Tessarine does not have microphone access. Allow it in the system's sound "
                "settings, then try again.");
            break;
    }
    showRecordingFailedPrompt(reason, permissionFailure,
                              PendingStart{token, source, calendarContext, calendarEnd});
    clearPendingStart(token);
}

// The token check keeps an attempt that ends late from clearing a newer one.
void RecordingTriggers::clearPendingStart(const QUuid& token) {
    if (pendingExplainedStart_ && pendingExplainedStart_->token == token)
        pendingExplainedStart_.reset();
}

void RecordingTriggers::showRecordingFailedPrompt(const QString& reason, bool canOpenSettings,
                                                  const PendingStart& attempt) {
    // A prompt left from an earlier failure makes way, so there is at most one.
    release(recordingFailedController_);
    QPointer<RecordingTriggers> self(this);
    // The attempt is copied into the retry callback, since the caller's value is gone by the time
    // the user presses the button.
    recordingFailedController_ = std::make_unique<RecordingFailedPromptWindowController>(
        reason, canOpenSettings,
        [self, attempt] {
            if (self)
                self->retryRecordingStart(attempt.source, attempt.calendarContext,
                                          attempt.calendarEnd);
        },
        [self] {
            if (self)
                self->dismissRecordingFailedPrompt();
        });
    recordingFailedController_->show();
}

// The path for failures that arrive as a message instead of an exception. Without a pending
// attempt there is nothing to retry, so the message is ignored.
void RecordingTriggers::handleRecordingStartError(const QString& message) {
    if (message.isEmpty() || !pendingExplainedStart_)
        return;
    const PendingStart attempt = *pendingExplainedStart_;
    // Taken out before the prompt is shown: beginRecording then sees that the attempt is no longer
    // pending and does not report it as a silent failure.
    pendingExplainedStart_.reset();
    host_.clearRecordingStartError();
    showRecordingFailedPrompt(message, false, attempt);
}

void RecordingTriggers::retryRecordingStart(RecordingSource source,
                                            std::optional<CalendarContext> calendarContext,
                                            std::optional<QDateTime> calendarEnd) {
    // This runs inside the prompt's own button callback, which is why the controller is deleted
    // later and not here.
    release(recordingFailedController_);
    // Set again because the recording state may have changed since the failed attempt and cleared
    // them.
    currentRecordingSource_ = source;
    currentRecordingCalendarEnd_ = calendarEnd;
    beginRecording(source, std::move(calendarContext), calendarEnd);
}

void RecordingTriggers::dismissRecordingFailedPrompt() {
    release(recordingFailedController_);
}

// The microphone and calendar prompts --------------------------------------------------------

void RecordingTriggers::micActivityChanged(bool active) {
    // Only use that lasts for the whole debounce leads to a prompt. With a debounce of 3 s, a
    // sound check of 1 s stops the timer before it fires.
    if (active) {
        // Restarting the one timer drops the report before it.
        micDebounce_.start(int(options_.micDebounceSeconds * 1000));
        return;
    }
    micDebounce_.stop();
    // A cooldown from an earlier dismissal ends with the microphone use; a prompt taken down below
    // starts a new one.
    lastMicPromptDismissedAt_.reset();
    // A prompt for a calendar event stays, as the meeting may be due whether or not the microphone
    // is in use.
    if (promptHasMicContext_)
        dismissMicPrompt(false);
}

QCoro::Task<> RecordingTriggers::evaluateMicPrompt() {
    QPointer<RecordingTriggers> self(this);
    if (host_.isRecording() || host_.isRoleplayActive())
        co_return;
    // The wait for the session may outlast this object, so the pointer is tested before any member
    // is read.
    if (!co_await hasSession() || !self)
        co_return;
    const std::optional<DetectedApp> app =
        options_.detectMeetingApp ? options_.detectMeetingApp() : MeetingAppDetector::detect();
    if (!app)
        co_return;
    // Checked before the host learns of the app, so a blocklisted one never becomes the detected
    // app.
    if (options_.blocklist && options_.blocklist->isBlocklisted(app->bundleID, app->label)) {
        log(QStringLiteral("Mic prompt suppressed — ") + app->label + QStringLiteral(" (") +
            app->bundleID + QStringLiteral(") is blocklisted"));
        Analytics::capture(Analytics::Event::micPromptSuppressed,
                           QVariantMap{{QStringLiteral("reason"), QStringLiteral("blocklist")},
                                       {QStringLiteral("detected_app"), app->label},
                                       {QStringLiteral("detected_bundle_id"), app->bundleID}});
        co_return;
    }
    // Set even when no prompt follows, be it for one already on screen or for the cooldown.
    host_.setDetectedApp(app->label);
    Analytics::capture(Analytics::Event::micActivityDetected,
                       QVariantMap{{QStringLiteral("detected_app"), app->label},
                                   {QStringLiteral("detected_bundle_id"), app->bundleID}});
    if (micPromptController_)
        co_return;
    const QDateTime current = now();
    // The cooldown is in seconds, the difference in milliseconds. With a cooldown of 300 s and a
    // dismissal 200 s ago, 200000 is below 300000 and no prompt appears.
    if (lastMicPromptDismissedAt_ &&
        lastMicPromptDismissedAt_->msecsTo(current) < options_.micPromptCooldown * 1000)
        co_return;

    currentCalendarEvent_.reset();
    // The first match in the list's order wins, even if a later event starts closer to now.
    for (const CalendarEvent& event : calendarEvents_()) {
        if (isEventInProgressOrImminent(event, current)) {
            currentCalendarEvent_ = event;
            break;
        }
    }
    // Remembers that microphone use alone brought the prompt, so that silence may take it down
    // again.
    promptHasMicContext_ = !currentCalendarEvent_;
    Analytics::capture(
        Analytics::Event::notificationShown,
        QVariantMap{{QStringLiteral("type"), typeOf(currentCalendarEvent_.has_value())},
                    {QStringLiteral("detected_app"), app->label},
                    {QStringLiteral("detected_bundle_id"), app->bundleID}});
    // The prompt names either the event or the app, never both: the app is left out when an event
    // was found.
    showMicPrompt(currentCalendarEvent_ ? std::nullopt : std::optional(app->label),
                  currentCalendarEvent_);
}

// The event is taken by value because the coroutine suspends below, when a reference to the
// caller's object could already be dangling.
QCoro::Task<> RecordingTriggers::calendarMeetingStarting(CalendarEvent event) {
    QPointer<RecordingTriggers> self(this);
    if (host_.isRecording())
        co_return;
    if (!co_await hasSession() || !self)
        co_return;
    currentCalendarEvent_ = event;
    if (micPromptController_) {
        // The prompt on screen gets the event instead of a second one opening. If the microphone
        // brought it, it keeps the app's name, and silence still takes it down.
        micPromptController_->configure(promptHasMicContext_ ? host_.detectedApp() : std::nullopt,
                                        event);
        co_return;
    }
    Analytics::capture(Analytics::Event::notificationShown,
                       QVariantMap{{QStringLiteral("type"), QStringLiteral("calendar_event")}});
    showMicPrompt(std::nullopt, event);
}

// The caller must have made sure that no prompt is showing: the assignment would delete an
// existing controller at once, without the delay that release gives.
void RecordingTriggers::showMicPrompt(const std::optional<QString>& appName,
                                      const std::optional<CalendarEvent>& event) {
    QPointer<RecordingTriggers> self(this);
    micPromptController_ = std::make_unique<MicActivePromptWindowController>(
        appName, event,
        [self] {
            if (self)
                self->acceptPrompt();
        },
        [self] {
            if (self)
                self->dismissMicPrompt(true);
        });
    micPromptController_->show();
}

void RecordingTriggers::acceptPrompt() {
    // Copied first, because the member is cleared before the event is used.
    const std::optional<CalendarEvent> event = currentCalendarEvent_;
    release(micPromptController_);
    currentCalendarEvent_.reset();
    promptHasMicContext_ = false;
    RecordingManager& recorder = recorder_;
    // Another start may have won while the prompt was up. The prompt is gone by now, and nothing
    // more happens.
    if (host_.isRecording() || recorder.isStartingRecording())
        return;
    std::optional<CalendarContext> context;
    std::optional<QDateTime> end;
    RecordingSource source = RecordingSource::MicActivated;
    // An event makes it a calendar recording with a known end; otherwise the microphone is the
    // source and the end stays open.
    if (event) {
        context = CalendarContext(*event);
        source = RecordingSource::CalendarPrompt;
        end = event->endDate();
    }
    currentRecordingSource_ = source;
    currentRecordingCalendarEnd_ = end;
    Analytics::capture(Analytics::Event::notificationAction,
                       QVariantMap{{QStringLiteral("type"), typeOf(context.has_value())},
                                   {QStringLiteral("action"), QStringLiteral("accepted")}});
    beginRecording(source, context, end);
}

void RecordingTriggers::dismissMicPrompt(bool userInitiated) {
    // Must come before the event is cleared, since the type sent depends on it.
    if (userInitiated)
        Analytics::capture(
            Analytics::Event::notificationAction,
            QVariantMap{{QStringLiteral("type"), typeOf(currentCalendarEvent_.has_value())},
                        {QStringLiteral("action"), QStringLiteral("dismissed")}});
    release(micPromptController_);
    currentCalendarEvent_.reset();
    // The cooldown starts with every dismissal, not just the user's. Accepting a prompt does not
    // pass here and starts none.
    lastMicPromptDismissedAt_ = now();
    promptHasMicContext_ = false;
}

// While recording ------------------------------------------------------------------------------

void RecordingTriggers::recordingStateChanged(bool isRecording) {
    // A practice call takes the path below even while it records: no check-ins, no maximum and no
    // meeting-end detection.
    if (isRecording && !host_.isRoleplayActive()) {
        stopCheckInTimers();
        armCheckIn(options_.firstCheckInInterval);
        maxDurationTimer_.start(int(options_.maxRecordingDuration * 1000));
        return;
    }
    stopCheckInTimers();
    dismissCheckInPrompt();
    meetingEndDetector_->stop();
    // Cleared so that the next recording does not inherit this one's source or end.
    currentRecordingSource_.reset();
    currentRecordingCalendarEnd_.reset();
}

// Starting the single-shot timer again replaces the wait under way, so there is one check-in ahead
// at most.
void RecordingTriggers::armCheckIn(double seconds) {
    checkInTimer_.start(int(seconds * 1000));
}

void RecordingTriggers::stopCheckInTimers() {
    checkInTimer_.stop();
    maxDurationTimer_.stop();
}

void RecordingTriggers::dismissCheckInPrompt() {
    release(stillRecordingController_);
}

// Whole seconds, cut off and not rounded: 90999 ms gives 90. Without a start time it is 0.
int RecordingTriggers::elapsedRecordingSeconds() const {
    const std::optional<QDateTime>& start = host_.recordingStartTime();
    return start ? int(start->msecsTo(now()) / 1000) : 0;
}

void RecordingTriggers::showCheckIn() {
    // The recording may have ended, or an earlier check-in may still be waiting for its answer.
    if (!host_.isRecording() || stillRecordingController_)
        return;
    Analytics::capture(Analytics::Event::recordingCheckinShown,
                       QVariantMap{{QStringLiteral("elapsed_seconds"), elapsedRecordingSeconds()}});
    QPointer<RecordingTriggers> self(this);
    // The three callbacks are, in order, keep recording, stop, and no answer. The last two both
    // stop the recording and differ in the reason given, which autoStopRecording accepts even for
    // a manual one.
    stillRecordingController_ = std::make_unique<StillRecordingPromptWindowController>(
        host_.recordingStartTime().value_or(now()),
        [self] {
            if (self)
                self->keepRecordingAfterCheckIn();
        },
        [self] {
            if (self)
                self->autoStopRecording(QStringLiteral("checkin_stopped"));
        },
        [self] {
            if (self)
                self->autoStopRecording(QStringLiteral("checkin_no_response"));
        });
    stillRecordingController_->show();
}

void RecordingTriggers::keepRecordingAfterCheckIn() {
    Analytics::capture(Analytics::Event::recordingCheckinContinued,
                       QVariantMap{{QStringLiteral("elapsed_seconds"), elapsedRecordingSeconds()}});
    dismissCheckInPrompt();
    checkInTimer_.stop();
    // Check-ins after the first come at the repeat interval. The maximum's timer is not touched,
    // so it goes on counting from the start of the recording.
    armCheckIn(options_.repeatCheckInInterval);
}

void RecordingTriggers::maxDurationReached() {
    // No check-in should appear once the maximum has been reached.
    checkInTimer_.stop();
    autoStopRecording(QStringLiteral("max_duration"));
}

void RecordingTriggers::startMeetingEndDetection() {
    if (!host_.isRecording() || host_.isRoleplayActive())
        return;
    // A recording started by hand is not ended by detection, so the detector is not started for
    // it.
    if (currentRecordingSource_ == RecordingSource::Manual)
        return;
    // The end known from the prompt comes first. Failing that, the first event in progress or
    // about to start lends its own, and if there is none the detector starts without an end.
    std::optional<QDateTime> end = currentRecordingCalendarEnd_;
    if (!end) {
        const QDateTime current = now();
        for (const CalendarEvent& event : calendarEvents_()) {
            if (isEventInProgressOrImminent(event, current)) {
                end = event.endDate();
                break;
            }
        }
    }
    meetingEndDetector_->startMonitoring(end);
}

void RecordingTriggers::autoStopRecording(const QString& reason) {
    // Several triggers can ask for the stop; one that comes after the recording has ended does
    // nothing.
    if (!host_.isRecording())
        return;
    // A manual recording is stopped here for no other reason than the check-in's answer, or the
    // lack of one.
    if (currentRecordingSource_ == RecordingSource::Manual && reason != u"checkin_stopped" &&
        reason != u"checkin_no_response") {
        endLog(QStringLiteral("autoStopRecording blocked — source is manual (reason=") + reason +
               u')');
        return;
    }
    // Sent before the stop, while the host still has the start time that the elapsed seconds are
    // counted from.
    Analytics::capture(Analytics::Event::recordingAutoStopped,
                       QVariantMap{{QStringLiteral("reason"), reason},
                                   {QStringLiteral("elapsed_seconds"), elapsedRecordingSeconds()}});
    dismissCheckInPrompt();
    // From the event loop: the prompt that asked for the stop is still on the stack.
    QMetaObject::invokeMethod(
        this, [this] { host_.stopRecording(); }, Qt::QueuedConnection);
}

}  // namespace tessarine
