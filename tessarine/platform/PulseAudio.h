#pragma once

#include <QMap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Error.h"
#include "platform/AudioBufferView.h"

// Our layer over the sound server's client library (PulseAudio, or PipeWire speaking its
// protocol): one connection per user of it, each with a thread of its own on which events and
// captured audio arrive. Nothing of the library shows outside PulseAudio.cpp.
namespace tessarine::pulse {

// A failure of the sound server or of one request to it. `code` is the server's error number
// (0 when the failure is our own, such as a time-out).
class PulseError : public Error {
public:
    PulseError(QString description, int code) : Error(std::move(description)), code_(code) {}
    int code() const noexcept { return code_; }
    // A failure that may pass when tried again a moment later (busy, timed out, device
    // briefly missing, format refused while a device changes).
    bool isTransient() const;

private:
    int code_;
};

inline constexpr uint32_t invalidIndex = 0xFFFFFFFFu;

struct ServerInfo {
    QString defaultSinkName;
    QString defaultSourceName;
};

struct SourceInfo {
    uint32_t index = invalidIndex;
    QString name;
    QString description;
    bool isMonitor = false;  // the monitor of an output device
    uint32_t channels = 0;
    uint32_t rate = 0;
    bool running = false;  // some client records from it now
    bool suspended = false;
};

struct SinkInfo {
    uint32_t index = invalidIndex;
    QString name;
    QString monitorSourceName;
    QString description;
    uint32_t rate = 0;
};

// One recording client of the server (a "source output").
struct SourceOutputInfo {
    uint32_t index = invalidIndex;
    uint32_t sourceIndex = invalidIndex;
    bool corked = false;  // paused: not taking audio now
    // The client's properties, control characters removed.
    QMap<QString, QString> properties;

    std::optional<qint64> processId() const;
};

enum class Facility { Source, SourceOutput, Sink, Server, Other };

class Connection {
public:
    // Connects to the server named by $PULSE_SERVER, else the user's own, waiting at most
    // `timeoutSeconds`. Must not be called on a connection's thread. Throws PulseError.
    static std::shared_ptr<Connection> open(const QString& clientName, double timeoutSeconds = 5);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isAlive() const;

    // Each waits for the server's answer; never call them from an event or data handler (they
    // run on the connection's thread). Throw PulseError.
    ServerInfo serverInfo();
    std::vector<SourceInfo> sources();
    std::vector<SinkInfo> sinks();
    std::vector<SourceOutputInfo> sourceOutputs();
    std::optional<SourceInfo> source(const QString& name);
    void moveSourceOutput(uint32_t streamIndex, const QString& sourceName);

    // Changes of sources, recording clients, outputs and the server's defaults, on the
    // connection's thread; the handler must return quickly. Throws PulseError.
    using EventHandler = std::function<void(Facility, uint32_t index)>;
    void subscribe(EventHandler handler);
    // Called once, on the connection's thread, when the server goes away.
    void setLostHandler(std::function<void()> handler);

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    Connection();
    std::unique_ptr<Impl> impl_;
};

// Records one source as interleaved 32-bit float at the source's own rate and channel count,
// delivered in pieces of about `fragmentFrames` frames on the connection's thread.
class RecordStream {
public:
    using DataHandler = std::function<void(const float* samples, uint32_t frames)>;
    struct Options {
        QString sourceName;  // empty: the server's default source
        QString streamName = QStringLiteral("Recording");
        // About 90 ms at 44.1/48 kHz: few wake-ups, for us and for the server.
        uint32_t fragmentFrames = 4096;
        // The rate and channels to record in; none: the source's own. The server converts.
        std::optional<AudioFormat> format;
    };

    // Opens the stream and waits until it runs, at most `timeoutSeconds`. Throws PulseError.
    static std::unique_ptr<RecordStream> open(std::shared_ptr<Connection> connection,
                                              const Options& options, DataHandler onData,
                                              double timeoutSeconds = 5);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    const AudioFormat& format() const { return format_; }
    uint32_t index() const { return index_; }
    // The source it was opened on or last moved to by moveTo.
    const QString& sourceName() const { return sourceName_; }
    // Moves the running stream to another source; its format stays. Throws PulseError.
    void moveTo(const QString& sourceName);
    // Called once, on the connection's thread, when the stream fails or the server goes.
    void setFailedHandler(std::function<void(const QString& reason)> handler);
    // Pieces the server had to drop because we read too slowly.
    uint64_t overflows() const { return overflows_.load(); }
    const std::shared_ptr<Connection>& connection() const { return connection_; }

    struct State;

private:
    RecordStream() = default;
    std::shared_ptr<Connection> connection_;
    std::unique_ptr<State> state_;
    AudioFormat format_;
    uint32_t index_ = invalidIndex;
    QString sourceName_;
    std::atomic<uint64_t> overflows_{0};
};

// Removes control characters and keeps the text valid.
QString cleanProperty(const char* value);

}  // namespace tessarine::pulse
