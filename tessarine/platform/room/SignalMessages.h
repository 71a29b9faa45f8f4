#pragma once

// The messages of the room service's signalling protocol that a practice call uses, with their
// protocol-buffer field numbers. A client sends SignalRequest and receives SignalResponse; the
// loopback room speaks the other side with the same definitions. Fields this client does not use
// are skipped when read and never written.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

#include "foundation/Error.h"

namespace tessarine::room {

// A signalling message that is larger than this, malformed or nested too deep is refused.
inline constexpr qsizetype maxSignalMessageBytes = 1 << 20;

class SignalDecodeError : public Error {
public:
    using Error::Error;
};

enum class SignalTarget : int { Publisher = 0, Subscriber = 1 };
enum class TrackType : int { Audio = 0, Video = 1, Data = 2 };
enum class TrackSource : int { Unknown = 0, Camera = 1, Microphone = 2 };
enum class ParticipantState : int { Joining = 0, Joined = 1, Active = 2, Disconnected = 3 };
enum class DisconnectReason : int {
    Unknown = 0,
    ClientInitiated = 1,
    DuplicateIdentity = 2,
    ServerShutdown = 3,
    ParticipantRemoved = 4,
    RoomDeleted = 5,
    StateMismatch = 6,
    JoinFailure = 7
};
enum class LeaveAction : int { Disconnect = 0, Resume = 1, Reconnect = 2 };

struct SessionDescription {
    QString type;  // "offer" or "answer"
    QString sdp;
    uint32_t id = 0;
    bool operator==(const SessionDescription&) const = default;
};

struct TrickleRequest {
    QString candidateInit;  // JSON: {"candidate": ..., "sdpMid": ..., "sdpMLineIndex": ...}
    SignalTarget target = SignalTarget::Publisher;
    bool final = false;
    bool operator==(const TrickleRequest&) const = default;
};

// The ICE candidate a trickle message carries in its JSON `candidateInit`.
struct IceCandidate {
    QString line;  // "candidate:<foundation> <component> <protocol> <priority> <address> ..."
    int mlineIndex = 0;
    bool operator==(const IceCandidate&) const = default;
};
QString candidateInitJson(const IceCandidate& candidate);
// None for an end-of-candidates marker or for anything that is no candidate line (fewer than
// eight fields, an m-line index beyond 64, more than 4096 characters of JSON).
std::optional<IceCandidate> parseCandidateInit(const QString& json);
// The connection address of a candidate line; empty when it has none.
QString candidateAddress(const QString& line);

struct AddTrackRequest {
    QString cid;
    QString name;
    TrackType type = TrackType::Audio;
    bool muted = false;
    TrackSource source = TrackSource::Unknown;
    bool operator==(const AddTrackRequest&) const = default;
};

struct TrackInfo {
    QString sid;
    TrackType type = TrackType::Audio;
    QString name;
    bool muted = false;
    TrackSource source = TrackSource::Unknown;
    QString mimeType;
    QString mid;
    bool operator==(const TrackInfo&) const = default;
};

struct ParticipantInfo {
    QString sid;
    QString identity;
    ParticipantState state = ParticipantState::Joining;
    QList<TrackInfo> tracks;
    QString name;
    uint32_t version = 0;
    bool operator==(const ParticipantInfo&) const = default;
};

struct RoomInfo {
    QString sid;
    QString name;
    bool operator==(const RoomInfo&) const = default;
};

struct IceServer {
    QList<QString> urls;
    QString username;
    QString credential;
    bool operator==(const IceServer&) const = default;
};

struct JoinResponse {
    RoomInfo room;
    ParticipantInfo participant;
    QList<ParticipantInfo> otherParticipants;
    QString serverVersion;
    QList<IceServer> iceServers;
    bool subscriberPrimary = false;
    int32_t pingTimeout = 0;   // seconds
    int32_t pingInterval = 0;  // seconds
    bool operator==(const JoinResponse&) const = default;
};

struct ReconnectResponse {
    QList<IceServer> iceServers;
    bool operator==(const ReconnectResponse&) const = default;
};

struct TrackPublishedResponse {
    QString cid;
    TrackInfo track;
    bool operator==(const TrackPublishedResponse&) const = default;
};

struct ParticipantUpdate {
    QList<ParticipantInfo> participants;
    bool operator==(const ParticipantUpdate&) const = default;
};

struct LeaveRequest {
    bool canReconnect = false;
    DisconnectReason reason = DisconnectReason::Unknown;
    LeaveAction action = LeaveAction::Disconnect;
    bool operator==(const LeaveRequest&) const = default;
};

struct Ping {
    int64_t timestamp = 0;  // ms since the epoch
    int64_t rtt = 0;
    bool operator==(const Ping&) const = default;
};

struct Pong {
    int64_t lastPingTimestamp = 0;
    int64_t timestamp = 0;
    bool operator==(const Pong&) const = default;
};

// A message of a kind this client does not handle: kept by its field number only.
struct UnknownMessage {
    int field = 0;
    bool operator==(const UnknownMessage&) const = default;
};

// The publisher offer, the subscriber answer, a candidate, a track to publish, leave, keep-alive.
struct OfferRequest {
    SessionDescription description;
    bool operator==(const OfferRequest&) const = default;
};
struct AnswerRequest {
    SessionDescription description;
    bool operator==(const AnswerRequest&) const = default;
};
using SignalRequest = std::variant<UnknownMessage, OfferRequest, AnswerRequest, TrickleRequest,
                                   AddTrackRequest, LeaveRequest, Ping>;

// The publisher answer, the subscriber offer, and the server's other messages.
struct AnswerResponse {
    SessionDescription description;
    bool operator==(const AnswerResponse&) const = default;
};
struct OfferResponse {
    SessionDescription description;
    bool operator==(const OfferResponse&) const = default;
};
struct RefreshToken {
    QString token;
    bool operator==(const RefreshToken&) const = default;
};
using SignalResponse = std::variant<UnknownMessage, JoinResponse, AnswerResponse, OfferResponse,
                                    TrickleRequest, ParticipantUpdate, TrackPublishedResponse,
                                    LeaveRequest, RefreshToken, Pong, ReconnectResponse>;

QByteArray encodeRequest(const SignalRequest& request);
QByteArray encodeResponse(const SignalResponse& response);
// Throw SignalDecodeError for malformed or oversized input; an unknown kind decodes as
// UnknownMessage.
SignalRequest decodeRequest(const QByteArray& data);
SignalResponse decodeResponse(const QByteArray& data);

}  // namespace tessarine::room
