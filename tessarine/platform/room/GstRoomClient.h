#pragma once

// The application's real-time room client: rooms that join a room server through its
// signalling protocol (SignalClient), carry the call on webrtcbin (WebRtcTransport) and keep the
// microphone and speakers in a media engine that outlives reconnections (MediaEngine).
//
// Main thread: every operation, and the delegates' events (the service posts them on anyway).
// Media thread: the microphone track's renderers.

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/RoomClient.h"
#include "platform/room/RoomMediaSettings.h"
#include "platform/room/SignalMessages.h"

namespace tessarine::room {

class MediaEngine;
class SignalClient;
class WebRtcTransport;

struct RoomClientSettings {
    // Addresses the ICE agent gathers on ("add-local-ip-address"); empty: every interface.
    QStringList localIceAddresses;
    MediaSettings media;
    int jitterBufferMs = 40;
    // The microphone's Opus frames. 20 ms, as WebRTC clients send by default: each packet costs
    // its way through RTP, SRTP and ICE, and 10 ms frames double that for 10 ms less delay.
    int opusFrameMs = 20;
    // The join fails after this; the microphone's publication after `publishTimeoutSeconds`.
    double joinTimeoutSeconds = 15;
    double publishTimeoutSeconds = 10;
    // A lost connection is resumed, then rejoined, for this long before the call counts as lost.
    double reconnectBoundSeconds = 20;
    // Media from the room that stops for this long (while someone is there) counts as a lost
    // connection too.
    double mediaStallSeconds = 5;

    // From the environment (TESSARINE_ROOM_ICE_ADDRESSES, comma-separated) or the user default
    // "Room.localIceAddresses"; the rest at their defaults.
    static RoomClientSettings fromSettings();
};

// The microphone track: each processed 10 ms buffer goes to the renderers on the media thread.
// Where capture paused (a reconnecting device, a stalled source) the gap is filled with silence
// by the clock, so the recorded microphone keeps its length and stays in step with the far end.
class GstLocalAudioTrack final : public LocalAudioTrack {
public:
    void addAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) override;
    // Returns once no call into `renderer` runs or will follow.
    void removeAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) override;

    // Media thread: one captured buffer (S16 interleaved).
    void deliver(const int16_t* samples, uint32_t frames, double rate, uint32_t channels);
    // A new capture starts: the clock of the gap filling starts again.
    void restartTimeline();

    long long framesDelivered() const { return delivered_.load(); }
    long long silenceFramesFilled() const { return filled_.load(); }
    size_t rendererCount() const;

private:
    void render(const AudioBufferView& view);
    mutable std::recursive_mutex renderMutex_;
    std::vector<std::shared_ptr<AudioRenderer>> renderers_;
    std::optional<std::chrono::steady_clock::time_point> origin_;
    long long timelineFrames_ = 0;
    std::atomic<long long> delivered_{0};
    std::atomic<long long> filled_{0};
};

class GstRoom final : public QObject, public Room {
    Q_OBJECT

public:
    explicit GstRoom(RoomClientSettings settings);
    // Tears everything down at once: no delegate, renderer or media call follows.
    ~GstRoom() override;

    void addDelegate(const std::shared_ptr<RoomDelegate>& delegate) override;
    void removeDelegate(const std::shared_ptr<RoomDelegate>& delegate) override;
    QCoro::Task<> connect(QString url, QString token, ConnectOptions connectOptions,
                          RoomOptions roomOptions) override;
    QCoro::Task<> disconnect() override;
    LocalParticipant& localParticipant() override;
    int remoteParticipantCount() const override { return int(remotes_.size()); }

    RoomConnectionState state() const { return state_; }
    std::shared_ptr<GstLocalAudioTrack> microphoneTrack() const { return track_; }
    // webrtcbin's counters of the current connection (zero without one).
    TransportStats transportStats();
    // The participant's session id on the server (empty before the join).
    QString participantSid() const { return sid_; }

signals:
    void progressed();

private:
    class Participant;
    class Publication;
    friend class Participant;

    QCoro::Task<std::shared_ptr<TrackPublication>> publishMicrophone();
    void handle(const SignalResponse& message);
    void applyParticipants(const QList<ParticipantInfo>& participants, bool fullList);
    void buildTransport(const QList<IceServer>& iceServers);
    void dropTransport();
    void setState(RoomConnectionState state);
    QCoro::Task<> reconnect(bool tryResume, QString reason);
    void lostForGood();
    void watchMedia();
    void later(std::function<void()> work);
    void tearDown();
    template <typename F>
    void notify(F&& event);

    const RoomClientSettings settings_;
    std::unique_ptr<Participant> participant_;
    const std::shared_ptr<GstLocalAudioTrack> track_ = std::make_shared<GstLocalAudioTrack>();
    std::vector<std::shared_ptr<RoomDelegate>> delegates_;
    std::unique_ptr<SignalClient> signal_;
    std::unique_ptr<MediaEngine> media_;
    std::unique_ptr<WebRtcTransport> transport_;
    std::mutex liveTransportMutex_;
    WebRtcTransport* liveTransport_ = nullptr;  // what the media thread feeds; under the mutex
    RoomConnectionState state_ = RoomConnectionState::Disconnected;
    QString url_;
    QString token_;
    QString sid_;
    QSet<QString> remotes_;  // sids of the remote participants in the room
    bool microphonePublished_ = false;
    bool reconnecting_ = false;
    // Counts tear-downs: a connect or reconnect that finds it changed after a wait stops there.
    quint64 generation_ = 0;
    std::optional<QString> publishedCid_;
    std::optional<QString> publisherAnswer_;
    std::optional<QString> publishFailure_;
    QTimer mediaWatch_;
    QElapsedTimer sinceMedia_;
    quint64 packetsSeen_ = 0;
};

class GstRoomClient final : public RoomClient {
public:
    explicit GstRoomClient(RoomClientSettings settings = RoomClientSettings::fromSettings())
        : settings_(std::move(settings)) {}
    std::shared_ptr<Room> createRoom() override { return std::make_shared<GstRoom>(settings_); }

private:
    RoomClientSettings settings_;
};

}  // namespace tessarine::room
