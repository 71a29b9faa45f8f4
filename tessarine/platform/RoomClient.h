#pragma once

// The real-time room client a practice call speaks through: rooms that connect to a room server
// with a participant token, publish the local microphone and tell their delegates about remote
// participants and the connection. The application's client (`applicationRoomClient`) speaks the
// room service's protocol over WebRTC (room/GstRoomClient.h); tests of its callers use
// FakeRoomClient.

#include <QString>

#include <QCoroTask>
#include <memory>

#include "foundation/Error.h"
#include "platform/LocalAudioTrack.h"

namespace tessarine {

// The client's connection states, in its order; delegates receive them as their position.
enum class RoomConnectionState { Disconnected, Connecting, Reconnecting, Connected, Disconnecting };

class RoomError : public Error {
public:
    using Error::Error;
};

// Called on the client's own threads.
class RoomDelegate {
public:
    virtual ~RoomDelegate() = default;
    virtual void remoteParticipantConnected() = 0;
    virtual void remoteParticipantDisconnected() = 0;
    // `state` and `previous` are positions in RoomConnectionState's order.
    virtual void connectionStateChanged(int state, int previous) = 0;
};

struct ConnectOptions {
    bool autoSubscribe = true;  // remote tracks (the agent's voice) play without further steps
    bool enableMicrophoneOnConnect = false;
};

struct RoomOptions {
    bool echoCancellation = true;
    bool autoGainControl = true;
    bool noiseSuppression = true;
    bool highpassFilter = false;
    bool typingNoiseDetection = false;
    bool endToEndEncryption = false;
};

class TrackPublication {
public:
    virtual ~TrackPublication() = default;
    virtual std::shared_ptr<RoomTrack> track() const = 0;
};

class LocalParticipant {
public:
    virtual ~LocalParticipant() = default;
    // The microphone's publication when it was switched on (may be none). Throws RoomError.
    virtual QCoro::Task<std::shared_ptr<TrackPublication>> setMicrophoneEnabled(bool enabled) = 0;
    virtual std::shared_ptr<RoomTrack> firstAudioTrack() const = 0;
};

class Room {
public:
    virtual ~Room() = default;
    virtual void addDelegate(const std::shared_ptr<RoomDelegate>& delegate) = 0;
    virtual void removeDelegate(const std::shared_ptr<RoomDelegate>& delegate) = 0;
    // Throws RoomError.
    virtual QCoro::Task<> connect(QString url, QString token, ConnectOptions connectOptions,
                                  RoomOptions roomOptions) = 0;
    virtual QCoro::Task<> disconnect() = 0;
    virtual LocalParticipant& localParticipant() = 0;
    virtual int remoteParticipantCount() const = 0;
};

class RoomClient {
public:
    virtual ~RoomClient() = default;
    virtual std::shared_ptr<Room> createRoom() = 0;
};

// The application's room client, with its settings from the environment and user defaults.
std::shared_ptr<RoomClient> applicationRoomClient();

}  // namespace tessarine
