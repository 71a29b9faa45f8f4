/*
 * Lists the sound server's devices and records from one of them. AudioDeviceSnapshot is a copy
 * taken at one moment, and the free functions below it only look things up in that copy. For a
 * recording, installTap() comes first, then start() opens the stream on a worker thread, and the
 * stream's callback passes the samples to the tap in pieces. Taking down runs the other way,
 * stream before tap, because the callback reads the tap without the mutex. Engines no longer
 * wanted are parked for three seconds before their last reference here is dropped.
 */
#include "recording/MicrophoneEngine.h"

#include <QHash>
#include <QTimer>
#include <QtConcurrent>

#include <QCoroFuture>

#include "platform/CrashReporter.h"
#include "platform/PulseAudio.h"

namespace tessarine {

// The server names its defaults, so they are matched by name while the sources are walked;
// defaultInput stays unset when no listed source bears that name. A source without a description
// is shown under its source name.
AudioDeviceSnapshot AudioDeviceSnapshot::read() {
    auto connection = pulse::Connection::open(QStringLiteral("Tessarine devices"));
    const pulse::ServerInfo server = connection->serverInfo();
    AudioDeviceSnapshot snapshot;
    for (const pulse::SourceInfo& source : connection->sources()) {
        AudioDevice device;
        device.id = source.index;
        device.sourceName = source.name;
        device.name = source.description.isEmpty() ? source.name : source.description;
        device.channels = source.channels;
        device.rate = source.rate;
        device.running = source.running;
        device.isMonitor = source.isMonitor;
        if (source.name == server.defaultSourceName)
            snapshot.defaultInput = source.index;
        snapshot.devices.push_back(device);
    }
    for (const pulse::SinkInfo& sink : connection->sinks()) {
        if (sink.name == server.defaultSinkName)
            snapshot.defaultOutput = OutputDevice{sink.description, sink.rate};
    }
    return snapshot;
}

// The pointer leads into this snapshot's own list, so it must not outlive the snapshot or a change
// to that list.
const AudioDevice* AudioDeviceSnapshot::find(uint32_t id) const {
    for (const AudioDevice& device : devices) {
        if (device.id == id)
            return &device;
    }
    return nullptr;
}

// Monitor sources have channels too, but they carry what an output plays, so they don't count as
// inputs. An id missing from the snapshot gives false.
bool hasInputChannels(const AudioDeviceSnapshot& devices, uint32_t id) {
    const AudioDevice* device = devices.find(id);
    return device && device->channels > 0 && !device->isMonitor;
}

std::vector<uint32_t> allAudioDeviceIDs(const AudioDeviceSnapshot& devices) {
    std::vector<uint32_t> ids;
    for (const AudioDevice& device : devices.devices)
        ids.push_back(device.id);
    return ids;
}

std::vector<uint32_t> runningInputDeviceIDs(const AudioDeviceSnapshot& devices) {
    std::vector<uint32_t> ids;
    for (const AudioDevice& device : devices.devices) {
        if (hasInputChannels(devices, device.id) && device.running)
            ids.push_back(device.id);
    }
    return ids;
}

std::optional<QString> audioDeviceName(const AudioDeviceSnapshot& devices, uint32_t id) {
    const AudioDevice* device = devices.find(id);
    if (!device || device->name.isEmpty())
        return std::nullopt;
    return device->name;
}

// ---------------------------------------------------------------------------------------------

MicrophoneEngine::MicrophoneEngine() = default;

// The stream goes first, since its callback still uses tap_ until it is closed.
MicrophoneEngine::~MicrophoneEngine() {
    stream_.reset();
    tap_ = nullptr;
}

// With no stream open the name is just kept for the next start(). With one open the stream is
// moved, and device_ changes only once the move has succeeded, so after a failure inputDevice()
// still gives the former choice and the error is only reported.
void MicrophoneEngine::setInputDevice(const QString& sourceName) {
    std::unique_lock lock(mutex_);
    if (!stream_) {
        device_ = sourceName;
        return;
    }
    pulse::RecordStream* stream = stream_.get();
    lock.unlock();
    try {
        stream->moveTo(sourceName);
        lock.lock();
        device_ = sourceName;
    } catch (const pulse::PulseError& error) {
        CrashReporter::captureMessage(
            QStringLiteral("Failed to set microphone input device (%1)").arg(error.description()));
    }
}

std::optional<QString> MicrophoneEngine::inputDevice() const {
    std::lock_guard lock(mutex_);
    return device_;
}

// Call it before start(): the mutex doesn't cover the callback's reading of tap_.
void MicrophoneEngine::installTap(Tap tap) {
    std::lock_guard lock(mutex_);
    tap_ = std::move(tap);
}

// Works in two locked steps with the stream's destruction between them and outside the lock.
// Taking the tap in the first step would pull it away from a callback that is still running.
void MicrophoneEngine::removeTap() {
    std::unique_ptr<pulse::RecordStream> stream;
    Tap tap;
    {
        std::lock_guard lock(mutex_);
        stream = std::move(stream_);
    }
    stream.reset();  // no data callback after this
    {
        std::lock_guard lock(mutex_);
        tap = std::move(tap_);
    }
    // The tap's context (and with it the microphone file) goes here, outside the lock.
}

// The engine must be owned by a shared_ptr. The worker holds one too, so the engine outlives the
// opening even if the caller lets go of it meanwhile.
QCoro::Task<> MicrophoneEngine::start() {
    auto self = shared_from_this();
    const std::optional<QString> device = inputDevice();
    auto future = QtConcurrent::run([self, device] {
        auto connection = pulse::Connection::open(QStringLiteral("Tessarine microphone"));
        pulse::RecordStream::Options options;
        // With no device chosen, PulseAudio's own alias for the default source is used.
        options.sourceName = device.value_or(QStringLiteral("@DEFAULT_SOURCE@"));
        options.streamName = QStringLiteral("Microphone");
        // The device's own format, fixed before the first buffer arrives.
        const std::optional<pulse::SourceInfo> source = connection->source(options.sourceName);
        if (source && source->rate > 0 && source->channels > 0 &&
            source->channels <= maxAudioChannels) {
            options.format = interleavedFloatFormat(source->rate, source->channels);
        }
        // A source that isn't found, or whose rate or channel count can't be used, is recorded as
        // 48000 Hz mono.
        const AudioFormat format = options.format.value_or(interleavedFloatFormat(48000, 1));
        options.format = format;
        // A plain pointer, because the engine owns the stream and the stream its callback: a
        // shared one there would keep both alive for ever.
        MicrophoneEngine* engine = self.get();
        auto stream = pulse::RecordStream::open(
            connection, options, [engine, format](const float* samples, uint32_t frames) {
                // The tap is set before the stream opens and dropped only after it closed.
                const Tap& tap = engine->tap_;
                if (!tap)
                    return;
                // Hands the tap at most tapFrames frames at a time. If tapFrames were 1024, a
                // stereo buffer of 2500 frames would go out as 1024, 1024 and 452, the second
                // piece starting 2048 floats in.
                for (uint32_t done = 0; done < frames; done += tapFrames) {
                    const uint32_t n = std::min(tapFrames, frames - done);
                    tap(AudioBufferView::interleavedFloat(
                        samples + size_t(done) * format.channelCount, n, format.sampleRate,
                        format.channelCount));
                }
            });
        // The unique_ptr can't be copied, while QFuture::result() returns a copy; the shared_ptr
        // around the pair makes that possible.
        return std::make_shared<
            std::pair<std::shared_ptr<pulse::Connection>, std::unique_ptr<pulse::RecordStream>>>(
            connection, std::move(stream));
    });
    co_await future;
    std::shared_ptr<
        std::pair<std::shared_ptr<pulse::Connection>, std::unique_ptr<pulse::RecordStream>>>
        opened;
    try {
        opened = future.result();
    } catch (const QUnhandledException& wrapped) {
        // The worker's own error (the sound server's), as it was thrown.
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
    std::lock_guard lock(mutex_);
    connection_ = std::move(opened->first);
    stream_ = std::move(opened->second);
}

// The tap goes along with the stream, so another start() needs a new installTap() to deliver
// sound. The chosen device is kept.
void MicrophoneEngine::stop() {
    removeTap();
}

std::optional<AudioFormat> MicrophoneEngine::inputFormat() const {
    std::lock_guard lock(mutex_);
    if (stream_)
        return stream_->format();
    return std::nullopt;
}

// Tells the format from the snapshot alone, without an open stream. A chosen device that the
// snapshot lacks gives none; the default input's format isn't put in its place.
std::optional<AudioFormat> MicrophoneEngine::deviceFormat(
    const AudioDeviceSnapshot& devices) const {
    const std::optional<QString> device = inputDevice();
    std::optional<uint32_t> id = devices.defaultInput;
    if (device) {
        id.reset();
        for (const AudioDevice& d : devices.devices) {
            if (d.sourceName == *device)
                id = d.id;
        }
    }
    if (!id)
        return std::nullopt;
    const AudioDevice* found = devices.find(*id);
    if (!found || found->rate == 0 || found->channels == 0)
        return std::nullopt;
    return interleavedFloatFormat(found->rate, found->channels);
}

// ---------------------------------------------------------------------------------------------

namespace {
struct Parked {
    std::shared_ptr<MicrophoneEngine> engine;
    quint64 generation = 0;
};
// The table has no lock and the timer below erases from it on the application's thread, so
// retireAudioEngine() and retiredEngineCount() belong on that thread.
QHash<MicrophoneEngine*, Parked>& parkedEngines() {
    static QHash<MicrophoneEngine*, Parked> table;
    return table;
}
quint64 nextGeneration = 0;
}  // namespace

// Closes the stream at once but holds a reference to the engine for 3 s more. Retired at 0 s and
// again at 2 s, an engine gets generations 1 and 2: the timer at 3 s finds 2 and leaves the entry,
// and the one at 5 s removes it.
void retireAudioEngine(const std::shared_ptr<MicrophoneEngine>& engine) {
    if (!engine)
        return;
    engine->removeTap();
    engine->stop();
    MicrophoneEngine* key = engine.get();
    const quint64 generation = ++nextGeneration;
    parkedEngines().insert(key, {engine, generation});
    QTimer::singleShot(3000, qApp, [key, generation] {
        auto& table = parkedEngines();
        // A later retirement of the same engine replaced the entry and runs its own timer.
        auto it = table.find(key);
        if (it != table.end() && it->generation == generation)
            table.erase(it);
    });
}

size_t retiredEngineCount() {
    return size_t(parkedEngines().size());
}

}  // namespace tessarine
