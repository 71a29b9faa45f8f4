#include "platform/RoomClient.h"

#include <mutex>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Paths.h"

// The application's client lives in a module of its own (room/GstRoomClient.cpp, built as
// libtessarine_room.so): GStreamer, its WebRTC elements and Qt WebSockets bring some twenty
// shared libraries that only a practice call needs. It is opened with the first room and kept.

namespace tessarine {

namespace {

const Logger roomClientLog{u"RoomClient"};

// What the rooms are when the module cannot be opened: a call that fails with the reason.
class UnavailableRoom final : public Room, public LocalParticipant {
public:
    explicit UnavailableRoom(QString reason) : reason_(std::move(reason)) {}
    void addDelegate(const std::shared_ptr<RoomDelegate>& delegate) override {
        delegates_.push_back(delegate);
    }
    void removeDelegate(const std::shared_ptr<RoomDelegate>& delegate) override {
        std::erase(delegates_, delegate);
    }
    // As a refused join does: through connecting back to disconnected, then the reason.
    QCoro::Task<> connect(QString, QString, ConnectOptions, RoomOptions) override {
        const auto report = [this](RoomConnectionState state, RoomConnectionState previous) {
            for (const auto& delegate : std::vector(delegates_))
                delegate->connectionStateChanged(int(state), int(previous));
        };
        report(RoomConnectionState::Connecting, RoomConnectionState::Disconnected);
        report(RoomConnectionState::Disconnected, RoomConnectionState::Connecting);
        throw RoomError(reason_);
        co_return;
    }
    QCoro::Task<> disconnect() override { co_return; }
    LocalParticipant& localParticipant() override { return *this; }
    int remoteParticipantCount() const override { return 0; }
    QCoro::Task<std::shared_ptr<TrackPublication>> setMicrophoneEnabled(bool) override {
        throw RoomError(reason_);
        co_return std::shared_ptr<TrackPublication>();
    }
    std::shared_ptr<RoomTrack> firstAudioTrack() const override { return nullptr; }

private:
    QString reason_;
    std::vector<std::shared_ptr<RoomDelegate>> delegates_;
};

class ModuleRoomClient final : public RoomClient {
public:
    std::shared_ptr<Room> createRoom() override {
        std::call_once(opened_, [this] { open(); });
        if (client_)
            return client_->createRoom();
        return std::make_shared<UnavailableRoom>(reason_);
    }

private:
    void open() {
        using Make = RoomClient* (*)();
        QString error;
        const auto make = reinterpret_cast<Make>(
            Paths::moduleEntry(QStringLiteral("tessarine_room"), "tessarineRoomClient", error));
        if (!make) {
            reason_ = QStringLiteral("Practice calls are not available: ") + error;
            roomClientLog(reason_);
            return;
        }
        client_.reset(make());
    }

    std::once_flag opened_;
    std::shared_ptr<RoomClient> client_;
    QString reason_;
};

}  // namespace

std::shared_ptr<RoomClient> applicationRoomClient() {
    static const std::shared_ptr<RoomClient> client = std::make_shared<ModuleRoomClient>();
    return client;
}

}  // namespace tessarine
