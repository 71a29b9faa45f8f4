#include "practice/LiveKitService.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <mutex>

namespace tessarine {

LiveKitServiceError LiveKitServiceError::localMicrophoneTrackUnavailable() {
    return LiveKitServiceError(QStringLiteral(
        "The practice room connected, but the local microphone track was unavailable."));
}

// Where the room's events go: the service, until its destructor starts. The client's threads
// look and post under one lock that the destructor takes to let go, so no event is ever posted to
// a service being destroyed (a guarded pointer read on another thread can still name the service
// while its destructor runs, and an event posted then would outlive it in the queue).
class LiveKitService::EventTarget {
public:
    explicit EventTarget(QObject* context) : context_(context) {}

    // The context lives on the main thread; a queued call runs there, or not at all once the
    // context is gone.
    void post(std::function<void()> action) {
        std::lock_guard lock(mutex_);
        if (context_)
            QMetaObject::invokeMethod(context_, std::move(action), Qt::QueuedConnection);
    }
    void detach() {
        std::lock_guard lock(mutex_);
        context_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* context_;
};

// The room's delegate: it never touches the service on the client's thread, but posts each event
// to the main thread, where it is dropped when the service is gone.
class LiveKitService::DelegateHandler final : public RoomDelegate {
public:
    std::function<void(ConnectionState)> onConnectionStateChange;
    std::function<void()> onAgentConnected;
    std::function<void()> onAgentDisconnected;

    explicit DelegateHandler(std::shared_ptr<EventTarget> target) : target_(std::move(target)) {}

    void remoteParticipantConnected() override { target_->post(onAgentConnected); }
    void remoteParticipantDisconnected() override { target_->post(onAgentDisconnected); }
    void connectionStateChanged(int state, int) override {
        const auto mapped = mapClientState(state);
        if (!mapped)
            return;
        auto apply = onConnectionStateChange;
        target_->post([apply, state = *mapped] { apply(state); });
    }

private:
    const std::shared_ptr<EventTarget> target_;
};

LiveKitService::LiveKitService(std::shared_ptr<RoomClient> client, QObject* parent)
    : QObject(parent), client_(std::move(client)), events_(std::make_shared<EventTarget>(this)) {}

// Leaving the room is the owner's task (disconnect); going away only drops the room and handler,
// and lets go of the events the client's threads may still deliver.
LiveKitService::~LiveKitService() {
    events_->detach();
}

std::optional<LiveKitService::ConnectionState> LiveKitService::mapClientState(int position) {
    switch (position) {
        case int(RoomConnectionState::Disconnected):
            return ConnectionState::Disconnected;
        case int(RoomConnectionState::Connecting):
            return ConnectionState::Connecting;
        case int(RoomConnectionState::Reconnecting):
            return ConnectionState::Connecting;
        case int(RoomConnectionState::Connected):
            return ConnectionState::Connected;
        case int(RoomConnectionState::Disconnecting):
            return ConnectionState::Disconnected;
        default:
            return std::nullopt;
    }
}

void LiveKitService::setConnectionState(ConnectionState state) {
    if (state == connectionState_)
        return;
    connectionState_ = state;
    emit connectionStateChanged();
}

void LiveKitService::setAgentConnected(bool value) {
    if (value == agentConnected_)
        return;
    agentConnected_ = value;
    emit agentConnectedChanged();
}

QCoro::Task<std::shared_ptr<LocalAudioTrack>> LiveKitService::connect(QString url, QString token) {
    if (room_) {
        auto track =
            std::dynamic_pointer_cast<LocalAudioTrack>(room_->localParticipant().firstAudioTrack());
        if (!track)
            throw LiveKitServiceError::localMicrophoneTrackUnavailable();
        co_return track;
    }
    QPointer<LiveKitService> self(this);
    const std::shared_ptr<Room> room = client_->createRoom();
    auto handler = std::make_shared<DelegateHandler>(events_);
    // Each action holds the service weakly.
    handler->onConnectionStateChange = [weak =
                                            QPointer<LiveKitService>(this)](ConnectionState state) {
        if (weak)
            weak->setConnectionState(state);
    };
    handler->onAgentConnected = [weak = QPointer<LiveKitService>(this)] {
        if (weak)
            weak->setAgentConnected(true);
    };
    handler->onAgentDisconnected = [weak = QPointer<LiveKitService>(this)] {
        if (weak)
            weak->setAgentConnected(false);
    };
    room_ = room;
    roomDelegate_ = handler;
    room->addDelegate(handler);
    setConnectionState(ConnectionState::Connecting);

    co_await room->connect(url, token, ConnectOptions{}, RoomOptions{});
    const std::shared_ptr<TrackPublication> publication =
        co_await room->localParticipant().setMicrophoneEnabled(true);
    if (!self)
        throw LiveKitServiceError::localMicrophoneTrackUnavailable();
    // The agent may have joined before the delegate could say so.
    if (room->remoteParticipantCount() > 0)
        setAgentConnected(true);
    setConnectionState(ConnectionState::Connected);
    std::shared_ptr<LocalAudioTrack> track;
    if (publication)
        track = std::dynamic_pointer_cast<LocalAudioTrack>(publication->track());
    if (!track)
        track =
            std::dynamic_pointer_cast<LocalAudioTrack>(room->localParticipant().firstAudioTrack());
    if (!track)
        throw LiveKitServiceError::localMicrophoneTrackUnavailable();
    co_return track;
}

QCoro::Task<> LiveKitService::disconnect() {
    QPointer<LiveKitService> self(this);
    const std::shared_ptr<Room> room = room_;
    const std::shared_ptr<DelegateHandler> handler = roomDelegate_;
    if (room)
        co_await room->disconnect();
    if (!self)
        co_return;
    if (room && handler)
        room->removeDelegate(handler);
    room_.reset();
    roomDelegate_.reset();
    setConnectionState(ConnectionState::Disconnected);
    setAgentConnected(false);
}

}  // namespace tessarine

#include "moc_LiveKitService.cpp"
