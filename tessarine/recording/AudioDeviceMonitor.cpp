/*
 * Tells its owner through onActiveChange whether audio input is in use. start opens a sound server
 * connection on queue_, and server events post further scans and evaluations to that queue, where
 * connection_ and monitoredDevices_ are used. An evaluation asks MeetingAppDetector first, falls
 * back to the monitored devices, and posts the answer to the thread the object lives in. A failed
 * or lost connection leads to a later attempt.
 */
#include "recording/AudioDeviceMonitor.h"

#include <QPointer>

#include "foundation/Log.h"
#include "platform/PulseAudio.h"
#include "recording/MeetingAppDetector.h"
#include "recording/SerialQueue.h"

namespace tessarine {

namespace {
const Logger audioDeviceMonitorLog{u"AudioDeviceMonitor"};
}

AudioDeviceMonitor::AudioDeviceMonitor(QObject* parent)
    : QObject(parent),
      alive_(std::make_shared<bool>(true)),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("Tessarine.AudioDeviceMonitor"))) {}

AudioDeviceMonitor::~AudioDeviceMonitor() {
    // Dropping alive_ first makes callbacks that arrive from now on return early, as they hold
    // only a weak_ptr to it; its bool is never read. queue_ must go last, because the connection
    // is released on it.
    alive_.reset();
    // The connection goes on the queue, so no server event can reach a queue that is gone.
    queue_->sync([this] { connection_.reset(); });
    queue_.reset();
}

void AudioDeviceMonitor::start() {
    retryDelay_ = firstRetrySeconds;
    queue_->dispatch([this] {
        connectAndListen();
        evaluateActivity();
    });
}

void AudioDeviceMonitor::connectAndListen() {
    try {
        connection_ = pulse::Connection::open(QStringLiteral("Tessarine activity monitor"));
        // scanDevices handles its own PulseError, so a failed listing does not reach the catch
        // below and causes no retry; a failed open does.
        scanDevices();
        std::weak_ptr<bool> alive = alive_;
        SerialQueue* queue = queue_.get();
        connection_->subscribe([this, alive, queue](pulse::Facility facility, uint32_t) {
            if (alive.expired())
                return;
            if (facility == pulse::Facility::Source) {
                queue->dispatch([this] {
                    audioDeviceMonitorLog(QStringLiteral("Device list changed, re-scanning"));
                    scanDevices();
                    evaluateActivity();
                });
            } else if (facility == pulse::Facility::SourceOutput) {
                // A recording stream came, went or changed, which leaves the set of devices as it
                // was, so no scan is needed.
                queue->dispatch([this] { evaluateActivity(); });
            }
        });
        connection_->setLostHandler([this, alive, queue] {
            if (alive.expired())
                return;
            // The connection is dropped in a queue job, not inside its own handler. Evaluating
            // afterwards means the device fallback finds no connection and answers false.
            queue->dispatch([this] {
                audioDeviceMonitorLog(QStringLiteral("The sound server went away"));
                connection_.reset();
                evaluateActivity();
                scheduleRetry(firstRetrySeconds);
            });
        });
        retryDelay_ = firstRetrySeconds;
    } catch (const pulse::PulseError& error) {
        audioDeviceMonitorLog(
            QStringLiteral("Failed to listen to the sound server (%1)").arg(error.description()));
        connection_.reset();
        scheduleRetry(retryDelay_);
    }
}

void AudioDeviceMonitor::scheduleRetry(double delay) {
    if (retryPending_)
        return;
    retryPending_ = true;
    retryDelay_ = delay;
    queue_->dispatchAfter(std::chrono::milliseconds(qint64(delay * 1000)), [this] {
        retryPending_ = false;
        if (connection_)
            return;
        // Read before connectAndListen, which can set retryDelay_ back to firstRetrySeconds. The
        // doubling is capped: 20 gives 40, and 40 gives 60.
        const double next = std::min(retryDelay_ * 2, 60.0);
        connectAndListen();
        if (connection_) {
            evaluateActivity();
        } else {
            retryPending_ = false;
            retryDelay_ = next;
            scheduleRetry(next);
        }
    });
}

void AudioDeviceMonitor::scanDevices() {
    if (!connection_)
        return;
    QSet<quint32> devices;
    QStringList ids;
    try {
        const pulse::ServerInfo server = connection_->serverInfo();
        for (const pulse::SourceInfo& source : connection_->sources()) {
            // Monitor sources carry what an output plays, so counting them would take playback for
            // recording.
            if (source.isMonitor || source.channels == 0)
                continue;
            devices.insert(source.index);
            ids << QString::number(source.index);
            if (!monitoredDevices_.contains(source.index)) {
                audioDeviceMonitorLog(QStringLiteral("Watching input device %1 (%2)")
                                          .arg(source.index)
                                          .arg(source.description));
            }
        }
        audioDeviceMonitorLog(
            QStringLiteral("Default input device: %1").arg(server.defaultSourceName));
    } catch (const pulse::PulseError& error) {
        audioDeviceMonitorLog(
            QStringLiteral("Failed to get device list (%1)").arg(error.description()));
        return;
    }
    audioDeviceMonitorLog(QStringLiteral("All input devices: [%1] (%2 total)")
                              .arg(ids.join(QStringLiteral(", ")))
                              .arg(ids.size()));
    for (quint32 id : std::as_const(monitoredDevices_)) {
        if (!devices.contains(id))
            audioDeviceMonitorLog(
                QStringLiteral("Device %1 no longer present, removing from monitored set").arg(id));
    }
    // Replaced only after a complete listing, so an error above keeps the old set. It also follows
    // the log lines that compare both sets: going from {1, 2} to {2, 3}, they announce 3 and
    // report 1 as gone.
    monitoredDevices_ = devices;
}

void AudioDeviceMonitor::evaluateActivity() {
    const MeetingAppDetector::ProcessInputQuery query =
        MeetingAppDetector::queryProcessesRunningInput();
    bool active = false;
    // An available query decides alone: with no process running input the answer is false,
    // whatever the devices say.
    if (query.available) {
        active = !query.running.isEmpty();
        audioDeviceMonitorLog(
            QStringLiteral("%1 process(es) running audio input").arg(query.running.size()));
    } else {
        // The devices decide instead: one that some client records from counts.
        if (connection_) {
            try {
                // The server is asked again because a source's running state can change after the
                // scan. If the request fails, active stays false.
                for (const pulse::SourceInfo& source : connection_->sources()) {
                    if (!monitoredDevices_.contains(source.index) || !source.running)
                        continue;
                    audioDeviceMonitorLog(QStringLiteral("Device %1 (%2) is active")
                                              .arg(source.index)
                                              .arg(source.description));
                    active = true;
                    break;
                }
            } catch (const pulse::PulseError&) {
            }
        }
        if (!active)
            audioDeviceMonitorLog(QStringLiteral("No input devices are active"));
        audioDeviceMonitorLog(
            QStringLiteral("Process input query unavailable, device fallback → %1")
                .arg(active ? QStringLiteral("true") : QStringLiteral("false")));
    }
    QPointer<AudioDeviceMonitor> self(this);
    // Posted on every evaluation, even if the answer is the same as before. The object is checked
    // again at delivery, since it may be gone by then.
    QMetaObject::invokeMethod(
        this,
        [self, active] {
            if (self && self->onActiveChange)
                self->onActiveChange(active);
        },
        Qt::QueuedConnection);
}

}  // namespace tessarine

#include "moc_AudioDeviceMonitor.cpp"
