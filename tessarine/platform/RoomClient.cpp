#include "platform/RoomClient.h"

namespace tessarine {

namespace {

class UnavailableParticipant final : public LocalParticipant {
public:
    QCoro::Task<std::shared_ptr<TrackPublication>> setMicrophoneEnabled(bool) override {
        throw RoomError(QStringLiteral("Practice calls are not available: this build has no real-time room client."));
        co_return std::shared_ptr<TrackPublication>();
    }
    std::shared_ptr<RoomTrack> firstAudioTrack() const override { return nullptr; }
};

class UnavailableRoom final : public Room {
public:
    void addDelegate(const std::shared_ptr<RoomDelegate>&) override {}
    void removeDelegate(const std::shared_ptr<RoomDelegate>&) override {}
    QCoro::Task<> connect(QString, QString, ConnectOptions, RoomOptions) override {
        throw RoomError(QStringLiteral("Practice calls are not available: this build has no real-time room client."));
        co_return;
    }
    QCoro::Task<> disconnect() override { co_return; }
    LocalParticipant& localParticipant() override { return participant_; }
    int remoteParticipantCount() const override { return 0; }

private:
    UnavailableParticipant participant_;
};

class UnavailableRoomClient final : public RoomClient {
public:
    std::shared_ptr<Room> createRoom() override { return std::make_shared<UnavailableRoom>(); }
};

}  // namespace

std::shared_ptr<RoomClient> applicationRoomClient() {
    static const std::shared_ptr<RoomClient> client = std::make_shared<UnavailableRoomClient>();
    return client;
}

}  // namespace tessarine
