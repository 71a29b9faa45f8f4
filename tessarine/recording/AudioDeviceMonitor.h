#pragma once

#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

namespace tessarine {

class SerialQueue;
namespace pulse {
class Connection;
}

// Notices when audio input starts or stops anywhere on the computer (another app opening the
// microphone for a call) and tells its owner after every change, on the main thread. It
// listens to the sound server's input devices and recording clients; a server that is not
// there, or goes away, is tried again 5, 10, 20, 40 and then every 60 seconds. All its work runs
// on a queue of its own. There is no stop: it runs for the life of the application.
class AudioDeviceMonitor : public QObject {
    Q_OBJECT
public:
    explicit AudioDeviceMonitor(QObject* parent = nullptr);
    ~AudioDeviceMonitor() override;

    std::function<void(bool active)> onActiveChange;
    void start();

    // Tests shorten the first retry.
    double firstRetrySeconds = 5;

private:
    void connectAndListen();
    void scheduleRetry(double delay);
    void scanDevices();
    void evaluateActivity();

    std::shared_ptr<bool> alive_;
    std::unique_ptr<SerialQueue> queue_;
    std::shared_ptr<pulse::Connection> connection_;  // queue only
    QSet<quint32> monitoredDevices_;                 // queue only
    double retryDelay_ = 5;
    bool retryPending_ = false;
};

}  // namespace tessarine
