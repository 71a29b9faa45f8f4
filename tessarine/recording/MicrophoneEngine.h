#pragma once

#include <QString>

#include <QCoroTask>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/AudioBufferView.h"

namespace tessarine {

namespace pulse {
class Connection;
class RecordStream;
}  // namespace pulse

// One input device as the sound server lists it.
struct AudioDevice {
    uint32_t id = 0;
    QString sourceName;  // the server's name of it
    QString name;        // what the user calls it
    uint32_t channels = 0;
    uint32_t rate = 0;
    bool running = false;  // some client records from it now
    bool isMonitor = false;
};

// The default output device, for diagnostics.
struct OutputDevice {
    QString name;  // what the user calls it; empty when it has none
    uint32_t rate = 0;
};

// The input devices and the default one, read at one moment, with the default output.
struct AudioDeviceSnapshot {
    std::optional<uint32_t> defaultInput;
    std::vector<AudioDevice> devices;  // in the server's order
    std::optional<OutputDevice> defaultOutput;

    // Waits for the server; never call it on the main thread. Throws pulse::PulseError.
    static AudioDeviceSnapshot read();
    const AudioDevice* find(uint32_t id) const;
};

// A device that can record: known, with channels, and not the monitor of an output.
bool hasInputChannels(const AudioDeviceSnapshot& devices, uint32_t id);
std::vector<uint32_t> allAudioDeviceIDs(const AudioDeviceSnapshot& devices);
// Devices with input channels that some client records from now, in the server's order.
std::vector<uint32_t> runningInputDeviceIDs(const AudioDeviceSnapshot& devices);
std::optional<QString> audioDeviceName(const AudioDeviceSnapshot& devices, uint32_t id);

// The microphone engine: one record stream from the chosen input device (or the server's
// default), in the device's own rate and channels, whose buffers go to the installed tap in
// pieces of at most 1024 frames on the stream's own thread.
class MicrophoneEngine : public std::enable_shared_from_this<MicrophoneEngine> {
public:
    using Tap = std::function<void(const AudioBufferView&)>;
    static constexpr uint32_t tapFrames = 1024;

    MicrophoneEngine();
    ~MicrophoneEngine();

    // Before `start`: the device to open (none: the default). While running: moves the stream,
    // waiting for the server, so never on the main thread. Reports a failure to the crash
    // reporter and keeps the device it had.
    void setInputDevice(const QString& sourceName);
    std::optional<QString> inputDevice() const;

    void installTap(Tap tap);
    // Stops the stream first, so no tap call runs afterwards, then drops the tap.
    void removeTap();

    // Connects and opens the stream off the main thread. Throws pulse::PulseError.
    QCoro::Task<> start();
    void stop();
    bool isRunning() const { return stream_ != nullptr; }
    // The stream's format once running; the chosen device's before.
    std::optional<AudioFormat> inputFormat() const;
    // The format the device announces (read from the server; off the main thread).
    std::optional<AudioFormat> deviceFormat(const AudioDeviceSnapshot& devices) const;

private:
    mutable std::mutex mutex_;
    std::optional<QString> device_;
    Tap tap_;
    std::shared_ptr<pulse::Connection> connection_;
    std::unique_ptr<pulse::RecordStream> stream_;
};

// Stops an engine after use and keeps it alive for three more seconds, so it is never
// released inside the call that stopped it. Main thread.
void retireAudioEngine(const std::shared_ptr<MicrophoneEngine>& engine);
// Engines retired in the last three seconds (tests).
size_t retiredEngineCount();

}  // namespace tessarine
