/*
 * Works out whether the microphone and system audio can be recorded by asking the sound server
 * what it offers, and publishes the answers through one `changed` signal. The blocking probes go
 * through `runProbe` to a pool thread, and the awaiting coroutine takes up the result on its own
 * thread, where the members are written. Because the manager may be destroyed during such a wait,
 * coroutines that touch members afterwards hold a QPointer and test it first. System audio can
 * also be settled by a trial capture, which overrides the last probe's answer.
 */
#include "recording/PermissionsManager.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QUuid>
#include <QtConcurrent>

#include <QCoroFuture>

#include "foundation/Log.h"
#include "platform/PulseAudio.h"
#include "platform/SoundSettings.h"
#include "recording/RecordingErrors.h"
#include "recording/SystemAudioCapture.h"

namespace tessarine {

namespace {
const Logger log{u"Permissions"};

// Blocks while the server answers, so it is run through `runProbe`. A failed connection and a
// server without a usable source both give false; only the failure is logged.
bool serverHasInputDevice() {
    try {
        auto connection = pulse::Connection::open(QStringLiteral("Tessarine permissions"), 3);
        for (const pulse::SourceInfo& source : connection->sources()) {
            if (!source.isMonitor && source.channels > 0)
                return true;
        }
    } catch (const pulse::PulseError& error) {
        log(QStringLiteral("Microphone check: %1").arg(error.description()));
    }
    return false;
}

// Only the default sink counts: with two sinks, where just the other one has a monitor, the answer
// is false. A PulseError also ends in false.
bool serverHasOutputMonitor() {
    try {
        auto connection = pulse::Connection::open(QStringLiteral("Tessarine permissions"), 3);
        const pulse::ServerInfo server = connection->serverInfo();
        for (const pulse::SinkInfo& sink : connection->sinks()) {
            if (sink.name == server.defaultSinkName && !sink.monitorSourceName.isEmpty())
                return true;
        }
    } catch (const pulse::PulseError&) {
    }
    return false;
}
}  // namespace

PermissionsManager& PermissionsManager::shared() {
    // Allocated once and never deleted, so no destructor runs during static teardown at exit.
    static auto* instance = new PermissionsManager();
    return *instance;
}

PermissionsManager::PermissionsManager(QObject* parent)
    : QObject(parent),
      probeMicrophone(&serverHasInputDevice),
      probeSystemAudio(&serverHasOutputMonitor),
      openSettings(&SoundSettings::open) {}

bool PermissionsManager::canOpenSettings() const {
    return SoundSettings::isAvailable();
}

// Stores both values before emitting, so a handler reads a matching pair; an unchanged pair emits
// nothing.
void PermissionsManager::setMicrophone(bool granted, const QString& status) {
    if (granted == microphoneGranted_ && status == microphoneStatus_)
        return;
    microphoneGranted_ = granted;
    microphoneStatus_ = status;
    emit changed();
}

void PermissionsManager::setSystemAudio(bool granted, const QString& status) {
    if (granted == systemAudioGranted_ && status == systemAudioStatus_)
        return;
    systemAudioGranted_ = granted;
    systemAudioStatus_ = status;
    emit changed();
}

// The probe is taken by value, so replacing the member during the wait does not affect a running
// check. An empty probe counts as a refusal.
QCoro::Task<bool> PermissionsManager::runProbe(std::function<bool()> probe) {
    if (!probe)
        co_return false;
    co_return co_await QtConcurrent::run(probe);
}

QCoro::Task<> PermissionsManager::refresh() {
    // A manager other than the shared one (a test's, say) may go while the server answers.
    QPointer<PermissionsManager> self(this);
    const bool microphone = co_await runProbe(probeMicrophone);
    if (!self)
        co_return;
    setMicrophone(microphone, microphone ? QStringLiteral("Authorized") : QStringLiteral("Denied"));
    // The microphone result is already published here, so listeners can see it next to the
    // previous system audio state.
    const bool systemAudio = co_await runProbe(probeSystemAudio);
    if (!self)
        co_return;
    setSystemAudio(systemAudio,
                   systemAudio ? QStringLiteral("Authorized") : QStringLiteral("Not Authorized"));
}

// The returned task may be dropped: a QCoro task starts at the call and keeps running without its
// handle.
void PermissionsManager::startRefresh() {
    refresh();
}

// Awaits nothing, so it has finished by the time the call returns.
QCoro::Task<> PermissionsManager::refreshModelStatus() {
    // No on-device language model runs on this system.
    aiModelReady_ = false;
    aiModelStatus_ = QStringLiteral("Unavailable");
    emit changed();
    co_return;
}

QCoro::Task<bool> PermissionsManager::resolveMicrophoneAccess() {
    QPointer<PermissionsManager> self(this);
    const bool granted = co_await runProbe(probeMicrophone);
    if (!self)
        co_return false;
    // Logged as the authorization status's number: 2 denied, 3 authorized.
    log(QStringLiteral("Mic authorization status: %1").arg(granted ? 3 : 2));
    if (!granted && openSettings)
        openSettings();
    if (granted != microphoneGranted_) {
        microphoneGranted_ = granted;
        emit changed();
    }
    co_return granted;
}

QCoro::Task<> PermissionsManager::requestMicrophoneAccess() {
    co_await resolveMicrophoneAccess();
}

// A manager destroyed during the check also yields false, so the caller gets the same exception
// then.
QCoro::Task<> PermissionsManager::ensureMicrophoneAccess() {
    if (!co_await resolveMicrophoneAccess())
        throw RecordingError::microphonePermissionDenied();
}

QCoro::Task<> PermissionsManager::requestSystemAudioAccess() {
    QPointer<PermissionsManager> self(this);
    auto capture = std::make_shared<SystemAudioCapture>();
    const QString path =
        QDir::temp().filePath(QStringLiteral("tessarine-permcheck-%1.wav")
                                  .arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    // The outcome is kept in a flag because `co_await` is not allowed inside a catch handler, and
    // the stop below must follow a failed start too.
    bool started = true;
    try {
        co_await capture->startCapture(path, {});
    } catch (const std::exception&) {
        started = false;
    }
    co_await capture->stopCapture();
    // Cleanup comes before the `self` check, so the temporary file goes even when the manager no
    // longer exists.
    QFile::remove(path);
    if (!self)
        co_return;
    if (started)
        markSystemAudioAuthorized();
    else
        markSystemAudioNotAuthorized();
}

void PermissionsManager::markSystemAudioAuthorized() {
    setSystemAudio(true, QStringLiteral("Authorized"));
}

void PermissionsManager::markSystemAudioNotAuthorized() {
    setSystemAudio(false, QStringLiteral("Not Authorized"));
}

bool PermissionsManager::openSoundSettings() {
    return openSettings && openSettings();
}

}  // namespace tessarine

#include "moc_PermissionsManager.cpp"
