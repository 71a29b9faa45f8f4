#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/RoomClient.h"

namespace tessarine {

// What a fake room does when it is used.
struct FakeRoomScript {
    bool agentPresentAtConnect = false;
    std::optional<QString> connectError;     // the room's connect fails with it
    std::optional<QString> microphoneError;  // switching the microphone on fails with it
    bool publishesMicrophone = true;         // false: no local audio track at all
    // The microphone signal fed to the track's renderers while connected: a sine tone.
    double toneHz = 440;
    double sampleRate = 48000;
    float amplitude = 0.5f;
    int bufferMilliseconds = 10;
};

class FakeRoom;

// A scripted room client for tests: its rooms record what they were asked, raise their delegate
// events from threads of their own as the real client does, and while connected feed a known
// tone to the renderers of their microphone track from another thread.
class FakeRoomClient final : public RoomClient {
public:
    FakeRoomScript script;

    std::shared_ptr<Room> createRoom() override;
    int roomsCreated() const;
    std::shared_ptr<FakeRoom> lastRoom() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeRoom>> rooms_;
};

class FakeRoom final : public Room {
public:
    explicit FakeRoom(FakeRoomScript script);
    ~FakeRoom() override;

    void addDelegate(const std::shared_ptr<RoomDelegate>& delegate) override;
    void removeDelegate(const std::shared_ptr<RoomDelegate>& delegate) override;
    QCoro::Task<> connect(QString url, QString token, ConnectOptions connectOptions,
                          RoomOptions roomOptions) override;
    QCoro::Task<> disconnect() override;
    LocalParticipant& localParticipant() override;
    int remoteParticipantCount() const override { return remotes_.load(); }

    // Test controls; each event reaches the delegates on a new thread.
    void agentJoins();
    void agentLeaves();
    void reportState(RoomConnectionState state, RoomConnectionState previous);
    // Waits until every event raised so far was delivered.
    void flushEvents();

    // What the room was asked.
    QString url() const;
    QString token() const;
    RoomOptions roomOptions() const;
    bool isConnected() const { return connected_.load(); }
    int connectCalls() const { return connectCalls_.load(); }
    int disconnectCalls() const { return disconnectCalls_.load(); }
    size_t delegateCount() const;
    std::vector<std::shared_ptr<RoomDelegate>> delegates() const;
    std::shared_ptr<FakeLocalAudioTrack> microphoneTrack() const { return track_; }
    // Frames fed to the microphone's renderers so far.
    long long framesFed() const { return framesFed_.load(); }

private:
    class Participant;
    class Publication;
    template <typename F>
    void raise(F&& event);
    void startFeeding();
    void stopFeeding();

    const FakeRoomScript script_;
    std::unique_ptr<Participant> participant_;
    const std::shared_ptr<FakeLocalAudioTrack> track_ = std::make_shared<FakeLocalAudioTrack>();
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RoomDelegate>> delegates_;
    std::vector<std::thread> eventThreads_;
    std::thread feeder_;
    std::atomic<bool> feeding_{false};
    std::atomic<bool> connected_{false};
    std::atomic<int> remotes_{0};
    std::atomic<int> connectCalls_{0};
    std::atomic<int> disconnectCalls_{0};
    std::atomic<long long> framesFed_{0};
    QString url_;
    QString token_;
    RoomOptions roomOptions_;
    bool microphoneOn_ = false;
};

}  // namespace tessarine
