#pragma once

// The media settings and counters of a call, without GStreamer's headers, for the room client's
// callers and tests.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace tessarine::room {

struct MediaSettings {
    std::optional<QString> sourceDevice;  // none: the default source, followed when it changes
    std::optional<QString> sinkDevice;    // none: the default sink
    bool echoCancellation = true;
    bool gainControl = true;
    bool noiseSuppression = true;
    // Buffering of the sound server's streams, in microseconds. The capture's segments (10 ms)
    // set its delay, its buffer (200 ms) only how long a busy machine may fall behind before
    // samples are lost; the playback buffer is all delay, so it is kept short.
    int sourceBufferTimeUs = 200000;
    int sourceLatencyTimeUs = 10000;
    int sinkBufferTimeUs = 60000;
    int sinkLatencyTimeUs = 10000;
    // The far end's delay in the speakers' buffer, as the echo probe first reports it to the
    // canceller (which then finds the delay itself).
    int playbackLatencyUs = 60000;
};

inline constexpr int mediaRate = 48000;
inline constexpr int mediaChannels = 1;

// Counters of the call's media from webrtcbin's statistics.
struct TransportStats {
    quint64 packetsSent = 0;
    quint64 packetsReceived = 0;
    qint64 packetsLost = 0;        // inbound, as the receiver counts them
    qint64 remotePacketsLost = 0;  // outbound, as the far end reported them
};

}  // namespace tessarine::room
