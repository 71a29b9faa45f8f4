// The signalling messages on the wire: what we write reads back the same, the field numbers are
// the protocol's (checked against hand-made bytes), and hostile input is refused with an error,
// never a crash.

#include <gtest/gtest.h>

#include "platform/room/SignalMessages.h"

using namespace tessarine::room;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a typo in these strings changes
// the bytes instead of failing.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// One length-delimited field: its key byte, the payload's length as a varint, the payload.
QByteArray field(char key, const QByteArray& payload) {
    QByteArray out(1, key);
    // The length goes out seven bits at a time, lowest first, with the high bit set on all bytes
    // but the last. The 10000 bytes of manyTracks give 90 4e: 10000 & 0x7f is 0x10, and 10000 >> 7
    // is 0x4e. The loop has no condition because a length of 0 must still write one byte.
    for (auto n = uint64_t(payload.size());; n >>= 7) {
        if (n < 0x80) {
            out.append(char(n));
            break;
        }
        out.append(char((n & 0x7f) | 0x80));
    }
    return out + payload;
}

// Carries one track, so the messages that use it also cover a list nested in a list.
ParticipantInfo agent() {
    ParticipantInfo p;
    p.sid = "PA_agent";
    p.identity = "agent";
    p.state = ParticipantState::Active;
    p.name = "Coach";
    p.version = 3;
    p.tracks = {TrackInfo{"TR_1", TrackType::Audio, "voice", false, TrackSource::Microphone,
                          "audio/opus", "0"}};
    return p;
}

}  // namespace

TEST(SignalMessages, RequestsReadBackAsWritten) {
    // The Ping timestamp needs more than 32 bits, so a field cut to that width would not read back
    // the same. The zero id and the false flags check that default values survive too.
    const std::vector<SignalRequest> requests = {
        OfferRequest{{"offer", "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n", 2}},
        AnswerRequest{{"answer", "v=0\r\n", 0}},
        TrickleRequest{
            R"({"candidate":"candidate:1 1 UDP 1 127.0.0.1 5000 typ host","sdpMLineIndex":0})",
            SignalTarget::Subscriber, false},
        AddTrackRequest{"mic-1", "microphone", TrackType::Audio, false, TrackSource::Microphone},
        LeaveRequest{true, DisconnectReason::ClientInitiated, LeaveAction::Disconnect},
        Ping{1765870000123, 12},
    };
    for (const SignalRequest& request : requests) {
        SCOPED_TRACE(request.index());
        EXPECT_EQ(decodeRequest(encodeRequest(request)), request);
    }
}

TEST(SignalMessages, ResponsesReadBackAsWritten) {
    JoinResponse join;
    join.room = {"RM_1", "practice"};
    join.participant = {"PA_me", "user-1", ParticipantState::Joined, {}, "Me", 1};
    join.otherParticipants = {agent()};
    join.serverVersion = "1.8.0";
    join.iceServers = {IceServer{{"turn:127.0.0.1:3478"}, "u", "p"}};
    join.subscriberPrimary = true;
    join.pingTimeout = 15;
    join.pingInterval = 5;
    // TrickleRequest and LeaveRequest travel in both directions, so they are checked here as well
    // as among the requests.
    const std::vector<SignalResponse> responses = {
        join,
        AnswerResponse{{"answer", "v=0\r\n", 4}},
        OfferResponse{{"offer", "v=0\r\n", 1}},
        TrickleRequest{"{}", SignalTarget::Publisher, true},
        ParticipantUpdate{
            {agent(), ParticipantInfo{"PA_2", "other", ParticipantState::Disconnected, {}, {}, 9}}},
        TrackPublishedResponse{
            "mic-1",
            TrackInfo{
                "TR_9", TrackType::Audio, "microphone", false, TrackSource::Microphone, {}, {}}},
        LeaveRequest{false, DisconnectReason::RoomDeleted, LeaveAction::Resume},
        RefreshToken{"eyJ.x.y"},
        Pong{1765870000123, 1765870000150},
        ReconnectResponse{{IceServer{{"stun:127.0.0.1:3478"}, {}, {}}}},
    };
    for (const SignalResponse& response : responses) {
        SCOPED_TRACE(response.index());
        EXPECT_EQ(decodeResponse(encodeResponse(response)), response);
    }
}

// A round trip cannot catch a wrong field number, because encoder and decoder would agree on it;
// literal bytes can. A key is the field number shifted left by 3, plus the wire type: trickle is 3
// << 3 | 2 = 0x1a, while ping_req gives 130, which takes two varint bytes, 82 01. Fields at their
// default are left out, so the payload of Ping{5, 0} is just 08 05.
TEST(SignalMessages, FieldNumbersAreTheProtocols) {
    // trickle (3) { candidateInit (1) "c", target (2) SUBSCRIBER }
    EXPECT_EQ(encodeRequest(TrickleRequest{"c", SignalTarget::Subscriber, false}),
              hex("1a050a01631001"));
    // ping_req (16) { timestamp (1) 5 }
    EXPECT_EQ(encodeRequest(Ping{5, 0}), hex("82010208"
                                             "05"));
    // leave (8) { reason (2) CLIENT_INITIATED }
    EXPECT_EQ(encodeRequest(
                  LeaveRequest{false, DisconnectReason::ClientInitiated, LeaveAction::Disconnect}),
              hex("42021001"));
    // update (5) { participants (1) { identity (2) "a", state (3) DISCONNECTED } }
    const auto update = std::get<ParticipantUpdate>(decodeResponse(hex("2a070a051201611803")));
    ASSERT_EQ(update.participants.size(), 1);
    EXPECT_EQ(update.participants[0].identity, "a");
    EXPECT_EQ(update.participants[0].state, ParticipantState::Disconnected);
    // the deprecated plain pong (18) as a Pong
    EXPECT_EQ(std::get<Pong>(decodeResponse(hex("9001"
                                                "07")))
                  .lastPingTimestamp,
              7);
}

TEST(SignalMessages, UnknownKindsAndFieldsAreSkipped) {
    // speakers_changed (10) is not ours: an unknown message, not an error.
    EXPECT_EQ(std::get<UnknownMessage>(decodeResponse(hex("5200"))).field, 10);
    // An answer with an unknown varint field (9), fixed64 (10) and fixed32 (11) fields beside its
    // type.
    const auto answer =
        std::get<AnswerResponse>(decodeResponse(hex("1218"
                                                    "0a06616e73776572"
                                                    "4801"
                                                    "510102030405060708"
                                                    "5d01020304")));
    // Getting here without a throw means each unknown field was skipped by the width of its wire
    // type: one varint byte after 48, eight bytes after 51, four after 5d. With their keys and the
    // 8 bytes of the type field they fill the announced 24 bytes (0x18).
    EXPECT_EQ(answer.description.type, "answer");
    // No bytes at all is a well-formed message with no kind set, so it decodes as unknown and does
    // not throw.
    EXPECT_TRUE(std::holds_alternative<UnknownMessage>(decodeRequest(QByteArray())));
}

TEST(SignalMessages, HostileInputIsRefused) {
    // Each 22 00 is an empty entry of field 4, so 5000 entries take only 10000 bytes.
    QByteArray manyTracks;
    for (int i = 0; i < 5000; ++i)
        manyTracks += hex("2200");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Some of the bytes read: 0a05616263 promises 5 bytes and carries 3; 02 is field 0 with wire
    // type 2; 0b is field 1 with wire type 3, a group; 08 is field 1 as a varint.
    const std::vector<Case> cases = {
        {"truncated varint", hex("0a8080")},
        {"length past the end", hex("0a05616263")},
        {"field number zero", hex("0200")},
        {"start group", hex("0b")},
        {"varint longer than ten bytes", hex("08ffffffffffffffffffff01")},
        {"known kind with wrong wire type", hex("0801")},
        {"nested field with wrong wire type", hex("0a020a01")},
        {"list too long", field(0x0a, field(0x12, manyTracks))},
        {"too large", QByteArray(maxSignalMessageBytes + 1, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(decodeResponse(c.bytes), SignalDecodeError);
        // The list is built from the field numbers of a response, so nothing is claimed about it
        // as a request. The std::string makes this compare text, not pointers.
        if (std::string(c.name) != "list too long")
            EXPECT_THROW(decodeRequest(c.bytes), SignalDecodeError);
    }
}

TEST(SignalMessages, CandidateInitsReadBackAndJunkIsNoCandidate) {
    const QString line = "candidate:1 1 UDP 2015363327 127.0.0.1 40000 typ host";
    EXPECT_EQ(parseCandidateInit(candidateInitJson({line, 0})), (IceCandidate{line, 0}));
    // A leading a=, as on an SDP line, is stripped: the result equals the bare line.
    EXPECT_EQ(parseCandidateInit(R"({"candidate":"a=)" + line + R"(","sdpMLineIndex":1})"),
              (IceCandidate{line, 1}));
    // The address is the fifth space-separated field of the line.
    EXPECT_EQ(candidateAddress(line), "127.0.0.1");
    struct Case {
        const char* name;
        QString json;
    };
    // The last case pads an otherwise valid line with 4096 spaces, so its length is what gets it
    // refused.
    const std::vector<Case> cases = {
        {"end of candidates", R"({"candidate":"","sdpMLineIndex":0})"},
        {"not JSON", "candidate:1 1 UDP 1 127.0.0.1 40000 typ host"},
        {"too few fields", R"({"candidate":"candidate:1 1 UDP 1 127.0.0.1","sdpMLineIndex":0})"},
        {"no m-line index", R"({"candidate":")" + line + R"("})"},
        {"m-line index beyond 64", R"({"candidate":")" + line + R"(","sdpMLineIndex":65})"},
        {"longer than 4096",
         R"({"candidate":")" + line + QString(4096, ' ') + R"(","sdpMLineIndex":0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseCandidateInit(c.json));
    }
}
