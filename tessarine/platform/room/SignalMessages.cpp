/*
 * Translates the room service's signalling messages between C++ structs and protocol-buffer bytes,
 * and ICE candidates to and from their JSON form. The two encode functions pick the envelope's
 * field number from the type held in the variant and nest the bytes of a write() overload under
 * it. The two decode functions go the other way through readEnvelope(), which hands each field to
 * the reader of its message. The field numbers are the wire format, so a write() and its reader
 * must be changed together. Malformed input ends in a SignalDecodeError, and no state is kept
 * between calls.
 */
#include "platform/room/SignalMessages.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "platform/room/ProtoWire.h"

namespace tessarine::room {

namespace {

// The messages read here nest four levels at most; anything deeper is not ours.
constexpr int maxDepth = 8;
// No list in a practice room comes near this.
constexpr int maxListEntries = 4096;

// Does not return, which lets the decoders' lambdas end in a call to it without a value.
[[noreturn]] void malformed(const char* what) {
    throw SignalDecodeError(
        QStringLiteral("The room server sent a malformed message (%1).").arg(QLatin1String(what)));
}

// Reads every field of `data` with `onField`, refusing malformed input.
template <typename F>
void readFields(const QByteArray& data, int depth, F&& onField) {
    // The envelope is read at depth 0 and each nested message one deeper. Depth 8 is still read
    // and 9 is refused, before any of its bytes are looked at.
    if (depth > maxDepth)
        malformed("nested too deep");
    ProtoReader reader(data);
    while (reader.next()) {
        onField(reader);
        if (reader.failed())
            break;
    }
    // The loop ends both at the end of the data and at a broken field; this tells the two apart.
    // Throwing here discards the half-filled struct of the caller.
    if (reader.failed())
        malformed("bad field");
}

template <typename T>
void appendBounded(QList<T>& list, T value) {
    // A list may reach 4096 entries; one more refuses the whole message instead of cutting the
    // list short, so a caller does not mistake a part for the whole.
    if (list.size() >= maxListEntries)
        malformed("list too long");
    list.append(std::move(value));
}

// Keeps the low 32 bits. Protocol buffers send a negative int32 sign-extended to 64 bits, so -1
// arrives as 64 one bits, is cut to 32 of them and comes out as -1 again.
int32_t int32(ProtoReader& r) {
    return int32_t(uint32_t(r.uint()));
}

// ---- writing

QByteArray write(const SessionDescription& d) {
    // Offers and answers share this body; only the field number in the envelope tells them apart.
    ProtoWriter w;
    w.string(1, d.type);
    w.string(2, d.sdp);
    w.uint(3, d.id);
    return w.data();
}

// Serves both directions: the same body goes under field 3 of a request and field 4 of a response.
QByteArray write(const TrickleRequest& t) {
    ProtoWriter w;
    w.string(1, t.candidateInit);
    w.uint(2, uint64_t(t.target));
    w.boolean(3, t.final);
    return w.data();
}

// The numbers have gaps (3, 6, 8) because they belong to the wire format; they must not be closed
// up.
QByteArray write(const AddTrackRequest& a) {
    ProtoWriter w;
    w.string(1, a.cid);
    w.string(2, a.name);
    w.uint(3, uint64_t(a.type));
    w.boolean(6, a.muted);
    w.uint(8, uint64_t(a.source));
    return w.data();
}

QByteArray write(const TrackInfo& t) {
    ProtoWriter w;
    w.string(1, t.sid);
    w.uint(2, uint64_t(t.type));
    w.string(3, t.name);
    w.boolean(4, t.muted);
    w.uint(9, uint64_t(t.source));
    w.string(11, t.mimeType);
    w.string(12, t.mid);
    return w.data();
}

QByteArray write(const ParticipantInfo& p) {
    ProtoWriter w;
    w.string(1, p.sid);
    w.string(2, p.identity);
    w.uint(3, uint64_t(p.state));
    // Each track becomes an occurrence of field 4 of its own, in list order, which is how protocol
    // buffers carry a repeated message.
    for (const TrackInfo& t : p.tracks)
        w.message(4, write(t));
    w.string(9, p.name);
    w.uint(10, p.version);
    return w.data();
}

QByteArray write(const RoomInfo& r) {
    ProtoWriter w;
    w.string(1, r.sid);
    w.string(2, r.name);
    return w.data();
}

QByteArray write(const IceServer& s) {
    ProtoWriter w;
    for (const QString& url : s.urls)
        w.repeatedString(1, url);
    w.string(2, s.username);
    w.string(3, s.credential);
    return w.data();
}

QByteArray write(const JoinResponse& j) {
    ProtoWriter w;
    w.message(1, write(j.room));
    w.message(2, write(j.participant));
    for (const ParticipantInfo& p : j.otherParticipants)
        w.message(3, write(p));
    w.string(4, j.serverVersion);
    for (const IceServer& s : j.iceServers)
        w.message(5, write(s));
    w.boolean(6, j.subscriberPrimary);
    // readJoin() takes both ping values back through int32(), as plain varints, so the two sides
    // have to stay in step on the encoding too.
    w.sint(10, j.pingTimeout);
    w.sint(11, j.pingInterval);
    return w.data();
}

QByteArray write(const ReconnectResponse& r) {
    ProtoWriter w;
    for (const IceServer& s : r.iceServers)
        w.message(1, write(s));
    return w.data();
}

QByteArray write(const TrackPublishedResponse& t) {
    ProtoWriter w;
    w.string(1, t.cid);
    w.message(2, write(t.track));
    return w.data();
}

QByteArray write(const ParticipantUpdate& u) {
    ProtoWriter w;
    for (const ParticipantInfo& p : u.participants)
        w.message(1, write(p));
    return w.data();
}

// Requests and responses share this body, and here the envelope's number is the same for both, 8.
QByteArray write(const LeaveRequest& l) {
    ProtoWriter w;
    w.boolean(1, l.canReconnect);
    w.uint(2, uint64_t(l.reason));
    w.uint(3, uint64_t(l.action));
    return w.data();
}

QByteArray write(const Ping& p) {
    ProtoWriter w;
    w.sint(1, p.timestamp);
    w.sint(2, p.rtt);
    return w.data();
}

QByteArray write(const Pong& p) {
    ProtoWriter w;
    w.sint(1, p.lastPingTimestamp);
    w.sint(2, p.timestamp);
    return w.data();
}

// ---- reading

SessionDescription readDescription(const QByteArray& data, int depth) {
    // Starts from the struct's defaults, so a field absent from the message keeps its default and
    // one that is sent twice keeps the later value. The other readers work the same way.
    SessionDescription d;
    readFields(data, depth, [&](ProtoReader& r) {
        switch (r.field()) {
            case 1:
                d.type = r.string();
                break;
            case 2:
                d.sdp = r.string();
                break;
            case 3:
                d.id = uint32_t(r.uint());
                break;
            default:
                // A field not known here is passed over, so the other side may add fields without
                // breaking this reader.
                r.skip();
        }
    });
    return d;
}

TrickleRequest readTrickle(const QByteArray& data, int depth) {
    TrickleRequest t;
    readFields(data, depth, [&](ProtoReader& r) {
        switch (r.field()) {
            case 1:
                t.candidateInit = r.string();
                break;
            case 2:
                // The number is cast without a range check, here and for the other enums. Code
                // that switches on such a value has to expect one without a name.
                t.target = SignalTarget(int32(r));
                break;
            case 3:
                t.final = r.boolean();
                break;
            default:
                r.skip();
        }
    });
    return t;
}

AddTrackRequest readAddTrack(const QByteArray& data, int depth) {
    AddTrackRequest a;
    readFields(data, depth, [&](ProtoReader& r) {
        switch (r.field()) {
            case 1:
                a.cid = r.string();
                break;
            case 2:
                a.name = r.string();
                break;
            case 3:
                a.type = TrackType(int32(r));
                break;
            case 6:
                a.muted = r.boolean();
                break;
            case 8:
                a.source = TrackSource(int32(r));
                break;
            default:
                r.skip();
        }
    });
    return a;
}

// A track holds no nested message, so depth serves the check alone. Within a join it arrives as 3:
// the join is 1, the participant 2, the track 3.
TrackInfo readTrack(const QByteArray& data, int depth) {
    TrackInfo t;
    readFields(data, depth, [&](ProtoReader& r) {
        switch (r.field()) {
            case 1:
                t.sid = r.string();
                break;
            case 2:
                t.type = TrackType(int32(r));
                break;
            case 3:
                t.name = r.string();
                break;
            case 4:
                t.muted = r.boolean();
                break;
            case 9:
                t.source = TrackSource(int32(r));
                break;
            case 11:
                t.mimeType = r.string();
                break;
            case 12:
                t.mid = r.string();
                break;
            default:
                r.skip();
        }
    });
    return t;
}

ParticipantInfo readParticipant(const QByteArray& data, int depth) {
    ParticipantInfo p;
    readFields(data, depth, [&](ProtoReader& r) {
        switch (r.field()) {
            case 1:
                p.sid = r.string();
                break;
            case 2:
                p.identity = r.string();
                break;
            case 3:
                p.state = ParticipantState(int32(r));
                break;
            case 4:
                // The nested bytes get a reader of their own, one level deeper. An error in it
                // throws through all the levels, so one bad track refuses the whole message.
                appendBounded(p.tracks, readTrack(r.bytes(), depth + 1));
                break;
            case 9:
                p.name = r.string();
                break;
            case 10:
                p.version = uint32_t(r.uint());
                break;
            default:
                r.skip();
        }
    });
    return p;
}

// Of the room, only the sid and the name are kept.
RoomInfo readRoom(const QByteArray& data, int depth) {
    RoomInfo room;
    readFields(data, depth, [&](ProtoReader& r) {
        if (r.field() == 1)
            room.sid = r.string();
        else if (r.field() == 2)
            room.name = r.string();
    });
    return room;
}

IceServer readIceServer(const QByteArray& data, int depth) {
    IceServer s;
    readFields(data, depth, [&](ProtoReader& r) {
        switch (r.field()) {
            case 1:
                // The limit counts the addresses of this one server entry, not those of the whole
                // message.
                appendBounded(s.urls, r.string());
                break;
            case 2:
                s.username = r.string();
                break;
            case 3:
                s.credential = r.string();
                break;
            default:
                r.skip();
        }
    });
    return s;
}

JoinResponse readJoin(const QByteArray& data, int depth) {
    JoinResponse j;
    readFields(data, depth, [&](ProtoReader& r) {
        switch (r.field()) {
            case 1:
                j.room = readRoom(r.bytes(), depth + 1);
                break;
            case 2:
                j.participant = readParticipant(r.bytes(), depth + 1);
                break;
            case 3:
                // The other participants have a field of their own, apart from the single
                // participant in field 2, and use the same reader.
                appendBounded(j.otherParticipants, readParticipant(r.bytes(), depth + 1));
                break;
            case 4:
                j.serverVersion = r.string();
                break;
            case 5:
                appendBounded(j.iceServers, readIceServer(r.bytes(), depth + 1));
                break;
            case 6:
                j.subscriberPrimary = r.boolean();
                break;
            case 10:
                // Taken as it comes, even if zero or negative; startKeepAlive() puts its defaults
                // in place of such values.
                j.pingTimeout = int32(r);
                break;
            case 11:
                j.pingInterval = int32(r);
                break;
            default:
                r.skip();
        }
    });
    return j;
}

// Only the ICE servers are kept. There are no ping times in the result, which is why
// SignalClient::resume() goes on with the intervals it already has.
ReconnectResponse readReconnect(const QByteArray& data, int depth) {
    ReconnectResponse rr;
    readFields(data, depth, [&](ProtoReader& r) {
        if (r.field() == 1)
            appendBounded(rr.iceServers, readIceServer(r.bytes(), depth + 1));
    });
    return rr;
}

TrackPublishedResponse readTrackPublished(const QByteArray& data, int depth) {
    TrackPublishedResponse t;
    readFields(data, depth, [&](ProtoReader& r) {
        if (r.field() == 1)
            t.cid = r.string();
        else if (r.field() == 2)
            t.track = readTrack(r.bytes(), depth + 1);
    });
    return t;
}

ParticipantUpdate readUpdate(const QByteArray& data, int depth) {
    ParticipantUpdate u;
    readFields(data, depth, [&](ProtoReader& r) {
        if (r.field() == 1)
            appendBounded(u.participants, readParticipant(r.bytes(), depth + 1));
    });
    // A message without participants gives an empty list, not an error.
    return u;
}

LeaveRequest readLeave(const QByteArray& data, int depth) {
    LeaveRequest l;
    readFields(data, depth, [&](ProtoReader& r) {
        switch (r.field()) {
            case 1:
                l.canReconnect = r.boolean();
                break;
            case 2:
                l.reason = DisconnectReason(int32(r));
                break;
            case 3:
                l.action = LeaveAction(int32(r));
                break;
            default:
                r.skip();
        }
    });
    return l;
}

Ping readPing(const QByteArray& data, int depth) {
    Ping p;
    readFields(data, depth, [&](ProtoReader& r) {
        // Timestamps must not go through int32(): milliseconds since 1970 are about 1.7 million
        // million, while 32 signed bits end near 2.1 thousand million.
        if (r.field() == 1)
            p.timestamp = r.sint();
        else if (r.field() == 2)
            p.rtt = r.sint();
    });
    return p;
}

Pong readPong(const QByteArray& data, int depth) {
    Pong p;
    readFields(data, depth, [&](ProtoReader& r) {
        if (r.field() == 1)
            p.lastPingTimestamp = r.sint();
        else if (r.field() == 2)
            p.timestamp = r.sint();
    });
    return p;
}

// The one field of a SignalRequest or SignalResponse (a oneof): the last one wins, as the
// format says for a oneof that appears more than once.
template <typename Result, typename F>
Result readEnvelope(const QByteArray& data, F&& readKind) {
    // Tested before any parsing, so an oversized message costs no work. SignalClient sets the same
    // limit on its socket; here it holds for other callers as well.
    if (data.size() > maxSignalMessageBytes)
        malformed("too large");
    // Stays the result when the data is empty, so an empty message decodes to UnknownMessage and
    // does not throw.
    Result result = UnknownMessage{};
    readFields(data, 0, [&](ProtoReader& r) { result = readKind(r); });
    return result;
}

}  // namespace

QByteArray encodeRequest(const SignalRequest& request) {
    ProtoWriter w;
    // The branch is chosen at compile time from the type held in the variant. A type without a
    // branch, such as UnknownMessage, adds no field; a new kind of request needs a branch here and
    // a case in decodeRequest().
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, OfferRequest>)
                w.message(1, write(m.description));
            else if constexpr (std::is_same_v<M, AnswerRequest>)
                w.message(2, write(m.description));
            else if constexpr (std::is_same_v<M, TrickleRequest>)
                w.message(3, write(m));
            else if constexpr (std::is_same_v<M, AddTrackRequest>)
                w.message(4, write(m));
            else if constexpr (std::is_same_v<M, LeaveRequest>)
                w.message(8, write(m));
            else if constexpr (std::is_same_v<M, Ping>)
                w.message(16, write(m));
        },
        request);
    return w.data();
}

// The server's half of the protocol; SignalClient itself uses encodeRequest() and
// decodeResponse(). The numbers differ from those of a request: an offer is 3 here and 1 there,
// while an answer is 2 in both.
QByteArray encodeResponse(const SignalResponse& response) {
    ProtoWriter w;
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, JoinResponse>)
                w.message(1, write(m));
            else if constexpr (std::is_same_v<M, AnswerResponse>)
                w.message(2, write(m.description));
            else if constexpr (std::is_same_v<M, OfferResponse>)
                w.message(3, write(m.description));
            else if constexpr (std::is_same_v<M, TrickleRequest>)
                w.message(4, write(m));
            else if constexpr (std::is_same_v<M, ParticipantUpdate>)
                w.message(5, write(m));
            else if constexpr (std::is_same_v<M, TrackPublishedResponse>)
                w.message(6, write(m));
            else if constexpr (std::is_same_v<M, LeaveRequest>)
                w.message(8, write(m));
            else if constexpr (std::is_same_v<M, RefreshToken>)
                w.message(16, m.token.toUtf8());
            else if constexpr (std::is_same_v<M, Pong>)
                w.message(20, write(m));
            else if constexpr (std::is_same_v<M, ReconnectResponse>)
                w.message(19, write(m));
        },
        response);
    return w.data();
}

SignalRequest decodeRequest(const QByteArray& data) {
    return readEnvelope<SignalRequest>(data, [](ProtoReader& r) -> SignalRequest {
        // Messages and strings are length-delimited on the wire, bare numbers are not. A known
        // field of the wrong kind breaks out of the switch and reaches malformed() below it, so
        // its bytes are not read as something else.
        const bool nested = r.type() == WireType::LengthDelimited;
        switch (r.field()) {
            case 1:
                if (nested)
                    return OfferRequest{readDescription(r.bytes(), 1)};
                break;
            case 2:
                if (nested)
                    return AnswerRequest{readDescription(r.bytes(), 1)};
                break;
            case 3:
                if (nested)
                    return readTrickle(r.bytes(), 1);
                break;
            case 4:
                if (nested)
                    return readAddTrack(r.bytes(), 1);
                break;
            case 8:
                if (nested)
                    return readLeave(r.bytes(), 1);
                break;
            case 14:
                // Field 14 is a ping sent as a bare number, which has no room for a round-trip
                // time, so that is set to 0. Field 16 carries both values and is the form
                // encodeRequest() writes.
                if (!nested)
                    return Ping{r.sint(), 0};
                break;
            case 16:
                if (nested)
                    return readPing(r.bytes(), 1);
                break;
            default:
                // Not an error, unlike a known field of the wrong wire type. The number is kept so
                // that the caller can tell which kind arrived.
                return UnknownMessage{r.field()};
        }
        malformed("wrong wire type");
    });
}

SignalResponse decodeResponse(const QByteArray& data) {
    return readEnvelope<SignalResponse>(data, [](ProtoReader& r) -> SignalResponse {
        const bool nested = r.type() == WireType::LengthDelimited;
        switch (r.field()) {
            case 1:
                if (nested)
                    return readJoin(r.bytes(), 1);
                break;
            case 2:
                if (nested)
                    return AnswerResponse{readDescription(r.bytes(), 1)};
                break;
            case 3:
                if (nested)
                    return OfferResponse{readDescription(r.bytes(), 1)};
                break;
            case 4:
                if (nested)
                    return readTrickle(r.bytes(), 1);
                break;
            case 5:
                if (nested)
                    return readUpdate(r.bytes(), 1);
                break;
            case 6:
                if (nested)
                    return readTrackPublished(r.bytes(), 1);
                break;
            case 8:
                if (nested)
                    return readLeave(r.bytes(), 1);
                break;
            case 16:
                // The token is a bare string with no message around it. Strings are
                // length-delimited too, so the same test fits.
                if (nested)
                    return RefreshToken{r.string()};
                break;
            case 18:
                // As with the pings, 18 is the bare number and 20 the full message. Both decode to
                // a Pong, so either one stops SignalClient's pong deadline.
                if (!nested)
                    return Pong{r.sint(), 0};
                break;
            case 19:
                if (nested)
                    return readReconnect(r.bytes(), 1);
                break;
            case 20:
                if (nested)
                    return readPong(r.bytes(), 1);
                break;
            default:
                return UnknownMessage{r.field()};
        }
        malformed("wrong wire type");
    });
}

QString candidateInitJson(const IceCandidate& candidate) {
    const QJsonObject init{{QStringLiteral("candidate"), candidate.line},
                           {QStringLiteral("sdpMLineIndex"), candidate.mlineIndex},
                           {QStringLiteral("sdpMid"), QString::number(candidate.mlineIndex)}};
    return QString::fromUtf8(QJsonDocument(init).toJson(QJsonDocument::Compact));
}

std::optional<IceCandidate> parseCandidateInit(const QString& json) {
    // Bounds the work before the text is converted and parsed: 4096 characters pass, 4097 do not.
    if (json.size() > 4096)
        return std::nullopt;
    // Broken JSON, or JSON that is not an object, gives an empty object here. Its missing values
    // then fail the checks below, so there is no separate error path.
    const QJsonObject init = QJsonDocument::fromJson(json.toUtf8()).object();
    QString line = init.value(QLatin1String("candidate")).toString();
    // The line may come in its SDP attribute form; the prefix is cut so that the result has one
    // form.
    if (line.startsWith(QLatin1String("a=")))
        line = line.mid(2);
    // A missing index, or one that is not a whole number, becomes -1 and is refused with the
    // negative ones.
    const int mline = init.value(QLatin1String("sdpMLineIndex")).toInt(-1);
    // Eight parts are the least a candidate line has: foundation, component, transport, priority,
    // address, port, the word typ and the type. An empty candidate, which WebRTC uses to mark the
    // end of the candidates, is refused too. Index 64 is the highest accepted.
    if (!line.startsWith(QLatin1String("candidate:")) || mline < 0 || mline > 64 ||
        line.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 8)
        return std::nullopt;
    return IceCandidate{line, mline};
}

QString candidateAddress(const QString& line) {
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The address is the fifth part, after the foundation, component, transport and priority; a
    // shorter line gives an empty string. The text is not checked to be an IP address, and with
    // mDNS candidates it is a host name ending in .local.
    return parts.size() > 4 ? parts[4] : QString();
}

}  // namespace tessarine::room
