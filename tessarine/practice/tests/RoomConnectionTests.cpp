/*
 * Runs LiveKitService against a scripted fake client and checks what it reports through
 * connecting, room events, failures and its own destruction. Tests that need special behaviour
 * fill client->script before connecting, then play the server through the room from lastRoom.
 * Events arrive asynchronously, so expected changes are polled with waitFor, while the absence of
 * a change is checked after flushEvents and spin. The last test passes no fake and checks how an
 * unusable address is refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/FakeRoomClient.h"
#include "practice/LiveKitService.h"

namespace tessarine::testing {
namespace {

using State = LiveKitService::ConnectionState;

// Both totals are atomic because render runs on the feeding thread while the test body polls them.
// Only channel 0 counts towards the peak.
class CountingRenderer final : public AudioRenderer {
public:
    void render(const AudioBufferView& buffer) override {
        frames += buffer.frames;
        float p = 0;
        for (std::uint32_t i = 0; i < buffer.frames; ++i)
            p = std::max(p, std::abs(buffer.sample(0, i)));
        peak = std::max(peak.load(), p);
    }
    std::atomic<long long> frames{0};
    std::atomic<float> peak{0};
};

class RoomConnectionTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeRoomClient> client = std::make_shared<FakeRoomClient>();
};

TEST_F(RoomConnectionTest, PublishesTheMicrophoneAndFollowsTheAgent) {
    LiveKitService service(client);
    const auto track = awaitTask(service.connect("wss://room", "token"));
    ASSERT_TRUE(track);
    const auto room = client->lastRoom();
    EXPECT_EQ(room->url(), "wss://room");
    EXPECT_EQ(room->token(), "token");
    EXPECT_TRUE(room->roomOptions().echoCancellation && room->roomOptions().autoGainControl &&
                room->roomOptions().noiseSuppression);
    EXPECT_FALSE(room->roomOptions().highpassFilter || room->roomOptions().typingNoiseDetection);
    EXPECT_EQ(service.connectionState(), State::Connected);
    EXPECT_FALSE(service.agentConnected());

    // The renderer hears the room's microphone signal, fed from another thread.
    auto renderer = std::make_shared<CountingRenderer>();
    track->addAudioRenderer(renderer);
    ASSERT_TRUE(waitFor([&] { return renderer->frames > 4800; }));
    EXPECT_NEAR(renderer->peak.load(), 0.5f, 0.01f);
    track->removeAudioRenderer(renderer);

    room->agentJoins();
    ASSERT_TRUE(waitFor([&] { return service.agentConnected(); }));
    // The new state is the first argument and the previous one the second. Reconnecting shows up
    // in the service as Connecting, not as Disconnected.
    room->reportState(RoomConnectionState::Reconnecting, RoomConnectionState::Connected);
    ASSERT_TRUE(waitFor([&] { return service.connectionState() == State::Connecting; }));
    room->reportState(RoomConnectionState::Connected, RoomConnectionState::Reconnecting);
    ASSERT_TRUE(waitFor([&] { return service.connectionState() == State::Connected; }));
    room->reportState(RoomConnectionState(7), RoomConnectionState::Connected);
    // This is a second join with no departure in between. The single agentLeaves below must still
    // clear agentConnected, so presence behaves as a flag and not as a count of joins.
    room->agentJoins();
    room->agentLeaves();
    // waitFor cannot serve here: the service already reads Connected, so the check would pass
    // before the unknown state had arrived.
    room->flushEvents();
    spin(20);
    EXPECT_FALSE(service.agentConnected()) << "one departure is enough";
    EXPECT_EQ(service.connectionState(), State::Connected) << "an unknown state changes nothing";

    // Connecting again while connected hands back the same track.
    EXPECT_EQ(awaitTask(service.connect("wss://other", "t2")), track);
    EXPECT_EQ(client->roomsCreated(), 1);

    awaitTask(service.disconnect());
    EXPECT_EQ(room->delegateCount(), 0u);
    EXPECT_FALSE(room->isConnected());
    EXPECT_EQ(service.connectionState(), State::Disconnected);
    awaitTask(service.disconnect());
    EXPECT_EQ(room->disconnectCalls(), 1);
}

TEST_F(RoomConnectionTest, AgentAlreadyThereAndFailedConnects) {
    client->script.agentPresentAtConnect = true;
    LiveKitService present(client);
    awaitTask(present.connect("wss://room", "t"));
    EXPECT_TRUE(present.agentConnected());
    awaitTask(present.disconnect());

    client->script = {};
    client->script.connectError = QStringLiteral("refused");
    LiveKitService failing(client);
    EXPECT_THROW(awaitTask(failing.connect("wss://room", "t")), RoomError);
    // The room object outlives the failed attempt. The next connect therefore fails in another
    // way, with LiveKitServiceError rather than RoomError.
    EXPECT_TRUE(failing.hasRoom());
    // Without a disconnect, a second connect makes no connection and finds no microphone.
    try {
        awaitTask(failing.connect("wss://room", "t"));
        ADD_FAILURE();
    } catch (const LiveKitServiceError&) {
    }
    EXPECT_EQ(client->lastRoom()->connectCalls(), 1);

    client->script = {};
    client->script.publishesMicrophone = false;
    LiveKitService silent(client);
    // Connecting succeeds here but yields no track, which counts as a failure of its own and
    // leaves the room open, hence the explicit disconnect below.
    EXPECT_THROW(awaitTask(silent.connect("wss://room", "t")), LiveKitServiceError);
    EXPECT_TRUE(client->lastRoom()->isConnected()) << "the room stays connected until disconnect";
    awaitTask(silent.disconnect());
}

// The service ends without a disconnect while the test keeps its room alive and lets an agent
// join. No expectation is stated; the test passes by getting through the event loop without a
// crash.
TEST_F(RoomConnectionTest, EventsAfterTheServiceIsGoneAreDropped) {
    std::shared_ptr<FakeRoom> room;
    {
        LiveKitService service(client);
        awaitTask(service.connect("wss://room", "t"));
        room = client->lastRoom();
    }
    room->agentJoins();
    room->flushEvents();
    spin(20);
    awaitTask(room->disconnect());
}

// The client's threads deliver events whenever they come, also while the service is being
// destroyed on the main thread: nothing they post may outlive it. (A crash here, or in the event
// loop after it, is an event delivered to a service that is gone.)
TEST_F(RoomConnectionTest, EventsRacingTheServicesEndNeverOutliveIt) {
    for (int round = 0; round < 300; ++round) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> storm;
        std::shared_ptr<FakeRoom> room;
        {
            LiveKitService service(client);
            awaitTask(service.connect("wss://room", "t"));
            room = client->lastRoom();
            // The copied shared_ptr keeps the delegate alive for the threads after the service has
            // gone, so their calls land on a live object and only its link to the service is put
            // to the test.
            const std::shared_ptr<RoomDelegate> delegate = room->delegates().at(0);
            for (int t = 0; t < 6; ++t)
                storm.emplace_back([&stop, delegate] {
                    while (!stop.load()) {
                        delegate->remoteParticipantConnected();
                        delegate->connectionStateChanged(int(RoomConnectionState::Connected),
                                                         int(RoomConnectionState::Connecting));
                    }
                });
            // The pause varies so that destruction meets the storm at different moments: round 0
            // waits at least 50 microseconds, round 6 waits 230 and round 7 is back at 50.
            std::this_thread::sleep_for(std::chrono::microseconds(50 + round % 7 * 30));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        stop = true;
        for (std::thread& t : storm)
            t.join();
        // The joined threads post nothing new, so this delivers leftovers within the round that
        // posted them instead of in a later one.
        QCoreApplication::sendPostedEvents();
        room->flushEvents();
        awaitTask(room->disconnect());
    }
}

TEST(ApplicationRoomClient, RefusesAnAddressThatIsNoRoomServer) {
    LiveKitService service;
    try {
        awaitTask(service.connect("ftp://room.example.com", "t"));
        ADD_FAILURE();
    } catch (const RoomError& error) {
        EXPECT_EQ(error.description(), "The practice room's address is not a room server address.");
    }
    // The client reports its way back to disconnected.
    EXPECT_TRUE(waitFor([&] {
        return service.connectionState() == LiveKitService::ConnectionState::Disconnected;
    }));
    awaitTask(service.disconnect());
}

}  // namespace
}  // namespace tessarine::testing
