#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <QCoroTask>
#include <memory>

#include "foundation/Error.h"
#include "platform/RoomClient.h"

namespace tessarine {

class LiveKitServiceError : public Error {
public:
    using Error::Error;
    static LiveKitServiceError localMicrophoneTrackUnavailable();
};

// Joins a practice call's real-time room, publishes the microphone and hands back its local
// track (which the recording then records), and follows the connection and whether the agent (any
// remote participant) is in the room. One per call screen; main thread only. The room client's
// events arrive on its own threads and are applied here on the main thread.
class LiveKitService : public QObject {
    Q_OBJECT
    Q_PROPERTY(int connectionState READ connectionStateValue NOTIFY connectionStateChanged)
    Q_PROPERTY(bool agentConnected READ agentConnected NOTIFY agentConnectedChanged)

public:
    enum class ConnectionState { Disconnected, Connecting, Connected };

    explicit LiveKitService(std::shared_ptr<RoomClient> client = applicationRoomClient(),
                            QObject* parent = nullptr);
    ~LiveKitService() override;

    ConnectionState connectionState() const { return connectionState_; }
    bool agentConnected() const { return agentConnected_; }
    bool hasRoom() const { return room_ != nullptr; }

    // The local microphone track. Throws the room client's errors unchanged, or
    // localMicrophoneTrackUnavailable. A second call before `disconnect` makes no new connection.
    QCoro::Task<std::shared_ptr<LocalAudioTrack>> connect(QString url, QString token);
    // Leaves the room; never fails.
    QCoro::Task<> disconnect();

    // The client's state (by its position) as this service shows it; none for an unknown value.
    static std::optional<ConnectionState> mapClientState(int position);

signals:
    void connectionStateChanged();
    void agentConnectedChanged();

private:
    class DelegateHandler;
    class EventTarget;
    int connectionStateValue() const { return int(connectionState_); }
    void setConnectionState(ConnectionState state);
    void setAgentConnected(bool value);

    std::shared_ptr<RoomClient> client_;
    ConnectionState connectionState_ = ConnectionState::Disconnected;
    bool agentConnected_ = false;
    std::shared_ptr<Room> room_;
    std::shared_ptr<DelegateHandler> roomDelegate_;
    const std::shared_ptr<EventTarget> events_;
};

}  // namespace tessarine
