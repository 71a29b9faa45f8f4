/*
 * Runs one practice call from start to hang-up. startCall goes through the mark, the room token,
 * the room and the recording, and ends in Active or, after a failure, back in Ready with an error
 * message; endCall moves Active to Processing, from which nothing here leads back. Work that waits
 * may outlive the controller, so it holds its own copies and checks a guarded pointer before
 * touching members.
 */
#include "practice/RoleplayCallController.h"

#include <cmath>

#include "foundation/Json.h"
#include "foundation/Text.h"
#include "platform/Analytics.h"
#include "practice/LiveKitService.h"
#include "practice/RoleplayService.h"
#include "practice/RoleplaySession.h"
#include "practice/RoleplayTemplate.h"

namespace tessarine {

namespace {

// Leaves the room, then stops the recording this screen started. Runs on after the screen.
QCoro::Task<> hangUp(std::shared_ptr<LiveKitService> liveKit, PracticeRecorder recorder,
                     bool stopRecording) {
    // Arguments are taken by value, so the coroutine keeps the service and the recorder's
    // functions alive when the controller is gone.
    co_await liveKit->disconnect();
    if (stopRecording && recorder.stop)
        co_await recorder.stop();
}

}  // namespace

RoleplayCallController::RoleplayCallController(QObject* parent)
    : QObject(parent), liveKit_(std::make_shared<LiveKitService>(applicationRoomClient())) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &RoleplayCallController::tick);
    connect(liveKit_.get(), &LiveKitService::agentConnectedChanged, this,
            &RoleplayCallController::agentConnectedChanged);
}

RoleplayCallController::~RoleplayCallController() {
    leave();
}

void RoleplayCallController::setDependencies(Dependencies dependencies) {
    deps_ = std::move(dependencies);
    if (deps_.roomClient) {
        // The old service is cut off first, so its signals no longer reach this controller.
        // startCall copies liveKit_, so a later swap would not reach a call under way.
        disconnect(liveKit_.get(), nullptr, this, nullptr);
        liveKit_ = std::make_shared<LiveKitService>(deps_.roomClient);
        connect(liveKit_.get(), &LiveKitService::agentConnectedChanged, this,
                &RoleplayCallController::agentConnectedChanged);
    }
}

QString RoleplayCallController::phaseText() const {
    switch (phase_) {
        case Phase::Ready:
            return QStringLiteral("ready");
        case Phase::Connecting:
            return QStringLiteral("connecting");
        case Phase::Active:
            return QStringLiteral("active");
        case Phase::Processing:
            return QStringLiteral("processing");
    }
    return QString();
}

void RoleplayCallController::setPhase(Phase phase) {
    if (phase == phase_)
        return;
    phase_ = phase;
    emit phaseChanged();
}

QString RoleplayCallController::elapsedText() const {
    return minutesSeconds(elapsedSeconds_);
}

bool RoleplayCallController::agentConnected() const {
    return liveKit_->agentConnected();
}

QString RoleplayCallController::agentName() const {
    const auto t = templateId_ ? RoleplayTemplate::templateWithId(*templateId_) : std::nullopt;
    return t ? t->characterRole : QStringLiteral("Coach");
}

QString RoleplayCallController::scenarioText() const {
    const auto t = templateId_ ? RoleplayTemplate::templateWithId(*templateId_) : std::nullopt;
    return t ? t->title : prompt_;
}

void RoleplayCallController::setPrompt(const QString& prompt) {
    prompt_ = prompt;
    emit callChanged();
}

void RoleplayCallController::setTemplateIdText(const QString& id) {
    templateId_ = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    emit callChanged();
}

QString RoleplayCallController::scenarioIdText() const {
    return scenarioId_ ? json::uuidString(*scenarioId_) : QString();
}

void RoleplayCallController::setScenarioIdText(const QString& id) {
    scenarioId_ = json::parseUuid(id);
    emit callChanged();
}

QVariantList RoleplayCallController::meterBars(double level) {
    static const double weights[] = {0.4, 0.7, 1.0, 0.7, 0.4};
    QVariantList bars;
    // Level 1 gives 5.6, 9.8, 14, 9.8 and 5.6. The power lifts quiet input: 0.1 gives about 5 in
    // the middle, while the outer bars stay at the floor of 3. Negative levels become 0 first, as
    // pow would give NaN for them.
    for (double w : weights)
        bars.append(std::max(3.0, std::pow(std::max(level, 0.0), 0.45) * w * 14));
    return bars;
}

void RoleplayCallController::start() {
    startCall();
}

QCoro::Task<> RoleplayCallController::startCall() {
    // A new controller is already in Connecting, so that phase must pass; starting_ below tells a
    // first start from one under way.
    if (phase_ != Phase::Ready && phase_ != Phase::Connecting)
        co_return;
    // One start at a time: a second press while one connects does nothing.
    if (starting_ || left_)
        co_return;
    QPointer<RoleplayCallController> self(this);
    starting_ = true;
    errorMessage_.reset();
    setPhase(Phase::Connecting);
    // setPhase emits nothing when the phase was Connecting already, so this signal tells QML that
    // the old error is gone.
    emit phaseChanged();
    Analytics::capture(QStringLiteral("roleplay_call_started"));

    // Failures are carried out of the try block because co_await is not allowed in a catch handler
    // and the cleanup has to wait for hangUp.
    std::exception_ptr failure;
    // A recording that runs already belongs to a meeting: a practice call would record nothing
    // and its end would save that meeting as practice.
    if (deps_.recorder.isRecording && deps_.recorder.isRecording()) {
        failure = std::make_exception_ptr(Error(QStringLiteral(
            "A recording is already running. Stop it before starting a practice call.")));
    }
    if (!failure && deps_.callState)
        deps_.callState->setActiveCall(RoleplayContext{prompt_, templateId_, scenarioId_});
    // Local copies stay valid across the waits below, even when self has become null.
    const std::shared_ptr<LiveKitService> liveKit = liveKit_;
    const PracticeRecorder recorder = deps_.recorder;
    if (!failure) {
        try {
            if (!deps_.service)
                throw Error(QStringLiteral("Practice calls are not available."));
            const TokenResponse token = co_await deps_.service->fetchRoomToken(prompt_, sessionId_);
            if (!self)
                co_return;
            const std::shared_ptr<LocalAudioTrack> track =
                co_await liveKit->connect(token.serverUrl, token.participantToken);
            if (!self) {
                co_await liveKit->disconnect();
                co_return;
            }
            if (!recorder.start)
                throw Error(QStringLiteral("Recording is not available."));
            co_await recorder.start(track);
            if (!self)
                co_return;
            // A start refused because something else began recording meanwhile started nothing.
            if (recorder.isRecording && !recorder.isRecording())
                throw Error(QStringLiteral("The recording could not start."));
            // Set last, so a start that failed or was refused leaves it false and hangUp does not
            // stop a recording this call never began.
            ownsRecording_ = true;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!self)
        co_return;
    starting_ = false;
    if (!failure) {
        // Active comes before the clock and endCall, since tick and endCall ignore other phases.
        setPhase(Phase::Active);
        startTimer();
        // The screen went away while the call was starting: end it now.
        if (left_)
            endCall();
        co_return;
    }
    setPhase(Phase::Ready);
    errorMessage_ = describe(failure);
    // setPhase signalled before the message was stored; this second signal lets QML read it.
    emit phaseChanged();
    // Only this call's mark goes: a later call may have marked its own already.
    if (deps_.callState &&
        deps_.callState->activeCall() == RoleplayContext{prompt_, templateId_, scenarioId_})
        deps_.callState->setActiveCall(std::nullopt);
    const bool stopOwn = ownsRecording_;
    ownsRecording_ = false;
    co_await hangUp(liveKit, recorder, stopOwn);
}

void RoleplayCallController::startTimer() {
    elapsedSeconds_ = 0;
    emit elapsedChanged();
    if (deps_.tick) {
        QPointer<RoleplayCallController> self(this);
        // The tick source may call after the controller is gone, hence the guarded pointer.
        deps_.tick([self] {
            if (self)
                self->tick();
        });
    } else {
        timer_.start();
    }
}

void RoleplayCallController::stopTimer() {
    timer_.stop();
}

void RoleplayCallController::tick() {
    // stopTimer stops just timer_, so late steps from a tick source passed in deps_ are dropped
    // here.
    if (phase_ != Phase::Active)
        return;
    ++elapsedSeconds_;
    emit elapsedChanged();
}

void RoleplayCallController::endCall() {
    if (phase_ != Phase::Active)
        return;
    // Leaving Active first makes a second endCall, or a leave after it, do nothing more to the
    // call.
    setPhase(Phase::Processing);
    stopTimer();
    Analytics::capture(QStringLiteral("roleplay_call_ended"),
                       QVariantMap{{"duration_seconds", elapsedSeconds_}});
    const bool stopOwn = ownsRecording_;
    ownsRecording_ = false;
    hangUp(liveKit_, deps_.recorder, stopOwn);
}

void RoleplayCallController::leave() {
    // Set for good: it blocks any later start, and a startCall still connecting sees it once
    // Active and ends the call itself.
    left_ = true;
    if (phase_ == Phase::Active)
        endCall();
}

}  // namespace tessarine

#include "moc_RoleplayCallController.cpp"
