// Practice calls end to end on real parts: the local backend's token server mints the token, the
// loopback room checks it and answers in webrtcbin peers of its own, and the client captures from
// a fake microphone (a null sink remapped as a source) and plays into a null sink, all of them
// this test's own so that other tests' audio never mixes in.

#include <gtest/gtest.h>
#include <optional>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "BackendFixture.h"
#include "LocalRoom.h"
#include "PracticeFunctions.h"
#include "RecordingManagerAccess.h"
#include "SpeechLikeSignal.h"
#include "TestSupport.h"
#include "platform/room/GstRoomClient.h"
#include "practice/LiveKitService.h"
#include "practice/RoleplayService.h"
#include "recording/PermissionsManager.h"

namespace tessarine::testing {
namespace {

using room::GstRoom;
using room::GstRoomClient;
using room::RoomClientSettings;

const QByteArray secret = "room-test-secret";

QString pactl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

double rmsDb(const std::vector<float>& samples, size_t from = 0) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < samples.size(); ++i, ++n)
        sum += double(samples[i]) * samples[i];
    return n ? 10 * std::log10(sum / double(n) + 1e-12) : -120;
}

// The samples of a 32-bit float WAV file as the recorder writes it.
std::vector<float> readFloatWav(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    if (data < 0)
        return {};
    std::vector<float> samples(size_t(bytes.size() - data - 8) / 4);
    std::memcpy(samples.data(), bytes.constData() + data + 8, samples.size() * 4);
    return samples;
}

// Handles events one round at a time until `done` holds, so that a test can act at a chosen
// round after it; false after five seconds.
bool eventsUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 5000)
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

// The threads of this process by name, as the kernel lists them.
std::map<std::string, int> threadsByName() {
    std::map<std::string, int> names;
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            ++names[comm.readAll().trimmed().toStdString()];
    }
    return names;
}

int threadCount() {
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// The call's own sound devices: an output sink and a microphone fed through a second sink.
class TestDevices {
public:
    TestDevices() {
        const QString tag = QString::number(QCoreApplication::applicationPid()) +
                            QStringLiteral("_") + QString::number(++count_);
        out = QStringLiteral("room_out_") + tag;
        micSink = QStringLiteral("room_micsink_") + tag;
        mic = QStringLiteral("room_mic_") + tag;
        modules_ << pactl({"load-module", "module-null-sink", "sink_name=" + out});
        modules_ << pactl({"load-module", "module-null-sink", "sink_name=" + micSink});
        modules_ << pactl({"load-module", "module-remap-source", "source_name=" + mic,
                           "master=" + micSink + ".monitor"});
    }
    ~TestDevices() {
        for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
            pactl({"unload-module", *it});
    }
    // A microphone that hears the call's output, as a sound card's microphone hears its
    // speakers: one device clock for both. (A loopback module between two null sinks is no
    // such echo: it keeps re-tuning its resampler to bridge their separate clocks.)
    QString loopOutputIntoMicrophone() {
        const QString echoMic = mic + QStringLiteral("_echo");
        modules_ << pactl({"load-module", "module-remap-source", "source_name=" + echoMic,
                           "master=" + out + ".monitor"});
        return echoMic;
    }
    // Takes the call's microphone away, as unplugging a headset does.
    void removeMicrophone() { pactl({"unload-module", modules_.takeAt(2)}); }
    // The source the call's microphone stream records from (empty: none open).
    QString callStreamSource() const {
        const QString outputs = pactl({"list", "source-outputs"});
        const qsizetype at =
            outputs.indexOf(QStringLiteral("application.name = \"Tessarine practice call\""));
        if (at < 0)
            return {};
        const qsizetype start = outputs.lastIndexOf(QStringLiteral("Source Output #"), at);
        const QString source = outputs.mid(start, at - start)
                                   .section(QStringLiteral("Source: "), 1)
                                   .section(QLatin1Char('\n'), 0, 0);
        return pactl({"list", "sources", "short"})
            .split(QLatin1Char('\n'))
            .filter(QRegularExpression("^" + source + "\\s"))
            .value(0)
            .section(QLatin1Char('\t'), 1, 1);
    }
    // Source outputs of the call (its microphone stream) that are still open.
    int callStreams() const {
        return int(pactl({"list", "source-outputs"})
                       .count(QStringLiteral("application.name = \"Tessarine practice call\"")));
    }

    QString out, micSink, mic;

private:
    static inline int count_ = 0;
    QStringList modules_;
};

// Plays the speech-like signal into a sink with pacat, for as long as it lives.
class Speaker {
public:
    Speaker(const QString& sink, int seconds) {
        process_.start(QStringLiteral("pacat"),
                       {"--playback", "--device=" + sink, "--format=s16le", "--rate=48000",
                        "--channels=1", "--latency-msec=20"});
        process_.waitForStarted();
        std::vector<int16_t> samples(size_t(48000) * seconds);
        localroom::SpeechLikeSignal(48000, 3, 0.4f).fill(samples.data(), samples.size());
        process_.write(reinterpret_cast<const char*>(samples.data()),
                       qint64(samples.size() * sizeof(int16_t)));
    }
    ~Speaker() {
        process_.kill();
        process_.waitForFinished(2000);
    }

private:
    QProcess process_;
};

// Records a sink's monitor with parec.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const QString& sink) {
        process_.start(QStringLiteral("parec"),
                       {"--device=" + sink + ".monitor", "--format=s16le", "--rate=48000",
                        "--channels=1", "--latency-msec=20", "--raw"});
        process_.waitForStarted();
    }
    ~MonitorRecorder() {
        process_.kill();
        process_.waitForFinished(2000);
    }
    std::vector<float> take() {
        data_ += process_.readAllStandardOutput();
        std::vector<float> out(size_t(data_.size()) / 2);
        const auto* s = reinterpret_cast<const int16_t*>(data_.constData());
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = float(s[i]) / 32768.f;
        data_.clear();
        return out;
    }

private:
    QProcess process_;
    QByteArray data_;
};

// Counts what the microphone track hands its renderers.
class CountingRenderer final : public AudioRenderer {
public:
    void render(const AudioBufferView& buffer) override {
        const auto now = std::chrono::steady_clock::now();
        if (last.time_since_epoch().count())
            maxGapMs = std::max<long long>(
                maxGapMs,
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
        last = now;
        frames += buffer.frames;
        ++buffers;
        double sum = 0;
        for (uint32_t f = 0; f < buffer.frames; ++f)
            sum += double(buffer.sample(0, f)) * buffer.sample(0, f);
        energy = energy + sum;
    }
    std::atomic<long long> frames{0};
    std::atomic<long long> buffers{0};
    std::atomic<double> energy{0};
    std::chrono::steady_clock::time_point last{};
    std::atomic<long long> maxGapMs{0};
};

// The application's client, keeping the last room it made for the test to look into.
class KeepingClient final : public RoomClient {
public:
    explicit KeepingClient(RoomClientSettings settings) : inner_(std::move(settings)) {}
    std::shared_ptr<Room> createRoom() override {
        last = std::dynamic_pointer_cast<GstRoom>(inner_.createRoom());
        return last;
    }
    std::shared_ptr<GstRoom> last;

private:
    GstRoomClient inner_;
};

class RoomCallTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        localRoom = std::make_unique<localroom::LocalRoom>(secret);
        ASSERT_TRUE(localRoom->listen());
        tokens = std::make_unique<localbackend::TokenServer>(*backend);
        tokens->roomSecret = secret;
        tokens->roomUrl = localRoom->url().toString();
        ASSERT_TRUE(tokens->listen());
        signIn(*client);
        service = std::make_unique<RoleplayService>(*client, tokens->url().toString());
    }
    void TearDown() override {
        service.reset();
        tokens.reset();
        localRoom.reset();
        BackendTest::TearDown();
    }
    RoomClientSettings settings() const {
        RoomClientSettings s;
        s.localIceAddresses = {QStringLiteral("127.0.0.1")};
        s.media.sourceDevice = devices.mic;
        s.media.sinkDevice = devices.out;
        s.reconnectBoundSeconds = 8;
        return s;
    }
    TokenResponse token() {
        return awaitTask(
            service->fetchRoomToken(QStringLiteral("Practise a pitch"), QStringLiteral("S1")));
    }

    // A call the user speaks into for `seconds`, heard by the room, with a renderer counting what
    // the recording gets from the moment it is attached and the call's states from then on.
    struct SpeakingCall {
        SpeakingCall(RoomCallTest& test, const RoomClientSettings& s, int seconds)
            : call(std::make_shared<GstRoomClient>(s)) {
            const TokenResponse reply = test.token();
            track = awaitTask(call.connect(reply.serverUrl, reply.participantToken));
            user.emplace(test.devices.micSink, seconds);
            spin(1500);  // the sound server settles the new stream first
            sinceAttach.start();
            track->addAudioRenderer(renderer);
            heard = waitFor([&] { return test.localRoom->heard().size() > 48000; }, 10000);
            QObject::connect(&call, &LiveKitService::connectionStateChanged,
                             [this] { states.push_back(call.connectionState()); });
        }
        // Capture went on through whatever happened: no microphone time was lost.
        void expectNoMicrophoneGap() const {
            EXPECT_NEAR(double(renderer->frames) / 48000, sinceAttach.elapsed() / 1000.0, 0.4)
                << "max gap " << renderer->maxGapMs << " filled "
                << dynamic_cast<room::GstLocalAudioTrack&>(*track).silenceFramesFilled();
        }
        LiveKitService call;
        std::shared_ptr<LocalAudioTrack> track;
        std::optional<Speaker> user;
        std::shared_ptr<CountingRenderer> renderer = std::make_shared<CountingRenderer>();
        QElapsedTimer sinceAttach;
        bool heard = false;
        std::vector<LiveKitService::ConnectionState> states;
    };

    TestDevices devices;
    std::unique_ptr<localroom::LocalRoom> localRoom;
    std::unique_ptr<localbackend::TokenServer> tokens;
    std::unique_ptr<RoleplayService> service;
};

TEST_F(RoomCallTest, CallCarriesSpeechBothWaysAndFollowsTheAgent) {
    auto client = std::make_shared<KeepingClient>(settings());
    LiveKitService call(client);
    const TokenResponse reply = token();
    std::shared_ptr<LocalAudioTrack> track =
        awaitTask(call.connect(reply.serverUrl, reply.participantToken));
    ASSERT_TRUE(track);
    EXPECT_EQ(call.connectionState(), LiveKitService::ConnectionState::Connected);
    EXPECT_TRUE(call.agentConnected());  // in the room before us
    MonitorRecorder monitor(devices.out);
    Speaker user(devices.micSink, 8);
    spin(1500);  // the sound server settles the new streams first
    auto renderer = std::make_shared<CountingRenderer>();
    QElapsedTimer sinceAttach;
    sinceAttach.start();
    track->addAudioRenderer(renderer);
    localRoom->clearHeard();
    ASSERT_TRUE(waitFor([&] { return localRoom->heard().size() > 48000 * 3; }, 15000));
    spin(300);
    const long long rendered = renderer->frames;
    const double elapsed = sinceAttach.elapsed() / 1000.0;

    // The user's speech reached the agent, the agent's voice reached the speakers.
    EXPECT_GT(rmsDb(localRoom->heard(), 48000), -35);
    EXPECT_GT(rmsDb(monitor.take(), 48000), -60);
    // The renderer had every 10 ms of the call: as many frames as the time that passed (a
    // stall of a loaded machine is filled with silence, so the count still holds).
    EXPECT_NEAR(double(rendered) / 48000, elapsed, 0.4)
        << "max gap " << renderer->maxGapMs << " buffers " << renderer->buffers << " filled "
        << dynamic_cast<room::GstLocalAudioTrack&>(*track).silenceFramesFilled();
    const room::TransportStats stats = client->last->transportStats();
    EXPECT_GT(stats.packetsReceived, 100u);
    // Loopback UDP still drops a datagram now and then when a loaded machine leaves the socket
    // buffer unread; what must hold is that the transport counts it and loses next to nothing.
    EXPECT_LE(stats.packetsLost * 100, static_cast<long long>(stats.packetsReceived));

    // Nothing but loopback candidates, either way.
    for (const QString& candidate : localRoom->candidatesOffered())
        EXPECT_TRUE(candidate.contains(" 127.0.0.1 ")) << qPrintable(candidate);
    EXPECT_TRUE(localRoom->candidatesIgnored().isEmpty());

    localRoom->agentLeaves();
    ASSERT_TRUE(waitFor([&] { return !call.agentConnected(); }));
    localRoom->agentJoins();
    ASSERT_TRUE(waitFor([&] { return call.agentConnected(); }));

    awaitTask(call.disconnect());
    EXPECT_EQ(call.connectionState(), LiveKitService::ConnectionState::Disconnected);
    // The microphone is released; the track stays usable for the recording that holds it.
    EXPECT_TRUE(waitFor([&] { return devices.callStreams() == 0; }));
    track->removeAudioRenderer(renderer);
}

TEST_F(RoomCallTest, JoinFailuresAreClearAndLeaveNothingRunning) {
    QTcpServer silent;  // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    struct Case {
        const char* name;
        std::function<void()> script;
        QString url;  // empty: the room's
        QString expected;
    };
    const std::vector<Case> cases = {
        {"refused token",
         [this] { localRoom->refuseTokens = true; },
         {},
         "The practice room refused the call's access token."},
        {"plain ws to another host", [] {}, "ws://example.com/",
         "The practice room's address is not secure (wss:// is required)."},
        {"not a room address", [] {}, "ftp://127.0.0.1/",
         "The practice room's address is not a room server address."},
        {"nothing listening", [] {}, "ws://127.0.0.1:1", "The practice room could not be reached."},
        {"server never answers", [] {},
         QStringLiteral("ws://127.0.0.1:%1").arg(silent.serverPort()),
         "Joining the practice room timed out after 2 seconds."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        localRoom->refuseTokens = false;
        c.script();
        RoomClientSettings s = settings();
        s.joinTimeoutSeconds = 2;
        GstRoomClient client(s);
        const std::shared_ptr<Room> r = client.createRoom();
        const TokenResponse reply = token();
        try {
            awaitTask(r->connect(c.url.isEmpty() ? reply.serverUrl : c.url, reply.participantToken,
                                 {}, {}));
            ADD_FAILURE() << "joined";
        } catch (const Error& error) {
            EXPECT_EQ(error.description().toStdString(), c.expected.toStdString());
        }
        EXPECT_EQ(dynamic_cast<GstRoom&>(*r).state(), RoomConnectionState::Disconnected);
        EXPECT_EQ(devices.callStreams(), 0);
    }
}

TEST_F(RoomCallTest, DroppedSocketResumesWithMediaBackAndNoMicrophoneGap) {
    SpeakingCall c(*this, settings(), 20);
    ASSERT_TRUE(c.heard);
    auto& call = c.call;
    auto& states = c.states;
    localRoom->dropSockets();
    ASSERT_TRUE(waitFor(
        [&] {
            return states.size() >= 2 &&
                   states.back() == LiveKitService::ConnectionState::Connected;
        },
        10000));
    EXPECT_EQ(states.front(), LiveKitService::ConnectionState::Connecting);
    EXPECT_EQ(localRoom->resumesAccepted(), 1);
    EXPECT_TRUE(call.agentConnected());
    localRoom->clearHeard();
    EXPECT_TRUE(waitFor([&] { return localRoom->heard().size() > 48000; }, 10000));
    EXPECT_GT(rmsDb(localRoom->heard()), -35);
    c.expectNoMicrophoneGap();
    awaitTask(call.disconnect());
}

TEST_F(RoomCallTest, StoppedMediaReconnectsAndComesBack) {
    RoomClientSettings s = settings();
    s.mediaStallSeconds = 2;
    SpeakingCall c(*this, s, 25);
    ASSERT_TRUE(c.heard);
    auto& call = c.call;
    auto& states = c.states;
    localRoom->stopMedia(4000);
    ASSERT_TRUE(waitFor(
        [&] {
            return states.size() >= 2 &&
                   states.back() == LiveKitService::ConnectionState::Connected;
        },
        15000));
    EXPECT_EQ(states.front(), LiveKitService::ConnectionState::Connecting);
    spin(4000);  // the room's media is back by now
    localRoom->clearHeard();
    EXPECT_TRUE(waitFor([&] { return localRoom->heard().size() > 48000; }, 10000));
    c.expectNoMicrophoneGap();
    awaitTask(call.disconnect());
}

TEST_F(RoomCallTest, AMicrophoneRemovedMidCallGivesWayToTheDefaultSource) {
    SpeakingCall c(*this, settings(), 15);
    ASSERT_TRUE(c.heard);
    ASSERT_EQ(devices.callStreamSource(), devices.mic);
    devices.removeMicrophone();
    spin(1500);
    // The call goes on, recording from the sound server's default source, with no time lost.
    EXPECT_EQ(c.call.connectionState(), LiveKitService::ConnectionState::Connected);
    EXPECT_EQ(devices.callStreamSource(), pactl({"get-default-source"}));
    const long long before = c.renderer->frames;
    spin(1000);
    EXPECT_GT(c.renderer->frames - before, 48000 * 8 / 10);
    c.expectNoMicrophoneGap();
    awaitTask(c.call.disconnect());
    EXPECT_EQ(devices.callStreams(), 0);
}

// The microphone is captured from the start, before the room has sent any sound (an agent that
// has not spoken yet): the speakers, waiting for their first sound, had held the whole media
// pipeline back, so the user's first words were neither sent nor recorded.
TEST_F(RoomCallTest, TheMicrophoneIsCapturedBeforeTheRoomSendsAnySound) {
    localRoom->stopMedia(8000);
    LiveKitService call(std::make_shared<GstRoomClient>(settings()));
    const TokenResponse reply = token();
    const std::shared_ptr<LocalAudioTrack> track =
        awaitTask(call.connect(reply.serverUrl, reply.participantToken));
    ASSERT_TRUE(track);
    const auto renderer = std::make_shared<CountingRenderer>();
    track->addAudioRenderer(renderer);
    spin(4000);
    // Over a second of the four (the sound server takes a while to start a new stream); it
    // had been nothing at all until the room's first sound.
    EXPECT_GT(renderer->frames, 48000);
    track->removeAudioRenderer(renderer);
    awaitTask(call.disconnect());
}

TEST_F(RoomCallTest, AnAgentThatComesLateOrNeverIsShownSo) {
    localRoom->agent.present = false;
    LiveKitService call(std::make_shared<GstRoomClient>(settings()));
    const TokenResponse reply = token();
    awaitTask(call.connect(reply.serverUrl, reply.participantToken));
    EXPECT_EQ(call.connectionState(), LiveKitService::ConnectionState::Connected);
    spin(1500);
    EXPECT_FALSE(call.agentConnected());
    localRoom->agentJoins();
    EXPECT_TRUE(waitFor([&] { return call.agentConnected(); }));
    awaitTask(call.disconnect());
}

TEST_F(RoomCallTest, ARoomReleasedWithoutDisconnectStopsEverything) {
    struct Events final : RoomDelegate {
        std::atomic<int> count{0};
        void remoteParticipantConnected() override { ++count; }
        void remoteParticipantDisconnected() override { ++count; }
        void connectionStateChanged(int, int) override { ++count; }
    };
    auto events = std::make_shared<Events>();
    auto renderer = std::make_shared<CountingRenderer>();
    std::shared_ptr<LocalAudioTrack> track;
    {
        GstRoomClient client(settings());
        std::shared_ptr<Room> r = client.createRoom();
        r->addDelegate(events);
        const TokenResponse reply = token();
        awaitTask(r->connect(reply.serverUrl, reply.participantToken, {}, {}));
        const auto publication = awaitTask(r->localParticipant().setMicrophoneEnabled(true));
        track = std::dynamic_pointer_cast<LocalAudioTrack>(publication->track());
        ASSERT_TRUE(track);
        track->addAudioRenderer(renderer);
        ASSERT_TRUE(waitFor([&] { return renderer->buffers > 10; }));
    }
    const int eventsAtRelease = events->count;
    const long long buffersAtRelease = renderer->buffers;
    spin(500);
    EXPECT_EQ(renderer->buffers, buffersAtRelease);
    EXPECT_EQ(events->count, eventsAtRelease);
    EXPECT_EQ(devices.callStreams(), 0);
    track->removeAudioRenderer(renderer);  // still a valid track
}

TEST_F(RoomCallTest, TheRecordingHoldsTheUserOnTheMicrophoneAndTheAgentAsSystemAudio) {
    TempDataRoot root;
    PermissionsManager permissions;
    RecordingManager manager{nullptr};
    manager.permissionsOverride = &permissions;
    manager.fetchCalendarEvents = []() -> QCoro::Task<QList<CalendarEvent>> { co_return {}; };
    // The agent plays on the default output, whose monitor the recording takes as system audio.
    RoomClientSettings s = settings();
    s.media.sinkDevice.reset();
    LiveKitService call(std::make_shared<GstRoomClient>(s));
    const TokenResponse reply = token();
    const auto track = awaitTask(call.connect(reply.serverUrl, reply.participantToken));
    Speaker speaker(devices.micSink, 10);
    // The recording holds the microphone from when it starts, so the microphone must be heard
    // by then: the sound server hands a new stream on the test's microphone its first audio only
    // once the null sink behind it has played out its idle block, up to two seconds on.
    const auto heard = std::make_shared<CountingRenderer>();
    track->addAudioRenderer(heard);
    ASSERT_TRUE(waitFor([&] { return heard->frames > 0; }));
    track->removeAudioRenderer(heard);
    awaitTask(manager.startPracticeCallRecording(track, RecordingManager::RecordingSource::Manual));
    ASSERT_TRUE(manager.isRecording());
    QElapsedTimer recording;
    recording.start();
    spin(4000);
    const QString mic = RecordingManagerTestAccess::micFile(manager);
    const QString system = RecordingManagerTestAccess::systemFile(manager);
    awaitTask(RecordingManagerTestAccess::endCapture(manager));
    awaitTask(call.disconnect());
    const double seconds = recording.elapsed() / 1000.0;
    const std::vector<float> user = readFloatWav(mic);
    const std::vector<float> agent = readFloatWav(system);
    EXPECT_NEAR(double(user.size()) / 48000, seconds, 0.4);
    EXPECT_GT(rmsDb(user, 48000), -35);
    EXPECT_GT(rmsDb(agent, 48000), -55);  // silence would be far below
}

TEST_F(RoomCallTest, ServerLeaveEndsTheCallAndTheAgentGoesFirst) {
    LiveKitService call(std::make_shared<GstRoomClient>(settings()));
    const TokenResponse reply = token();
    awaitTask(call.connect(reply.serverUrl, reply.participantToken));
    ASSERT_TRUE(call.agentConnected());
    localRoom->sendLeave(room::LeaveAction::Disconnect);
    ASSERT_TRUE(waitFor(
        [&] { return call.connectionState() == LiveKitService::ConnectionState::Disconnected; }));
    EXPECT_FALSE(call.agentConnected());
    EXPECT_TRUE(waitFor([&] { return devices.callStreams() == 0; }));
    awaitTask(call.disconnect());
}

TEST_F(RoomCallTest, KilledServerGivesDisconnectedWithinTheBound) {
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESSARINE_ROOM_API_SECRET", QString::fromLatin1(secret));
    server.setProcessEnvironment(env);
    server.start(QCoreApplication::applicationDirPath() + "/../bin/tessarine-local-room",
                 QStringList());
    ASSERT_TRUE(server.waitForReadyRead(10000));
    const QString url = QString::fromUtf8(server.readLine()).trimmed().section('=', 1);
    tokens->roomUrl = url;

    RoomClientSettings s = settings();
    s.reconnectBoundSeconds = 4;
    LiveKitService call(std::make_shared<GstRoomClient>(s));
    const TokenResponse reply = token();
    awaitTask(call.connect(reply.serverUrl, reply.participantToken));
    ASSERT_TRUE(call.agentConnected());
    server.kill();
    server.waitForFinished();
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitFor(
        [&] { return call.connectionState() == LiveKitService::ConnectionState::Disconnected; },
        10000));
    EXPECT_LT(clock.elapsed(), 6000);
    EXPECT_FALSE(call.agentConnected());
    awaitTask(call.disconnect());
}

TEST_F(RoomCallTest, DisconnectWhileConnectingEndsCleanly) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    LiveKitService call(std::make_shared<GstRoomClient>(settings()));
    const TokenResponse reply = token();
    bool failed = false;
    auto connecting = [&]() -> QCoro::Task<> {
        try {
            co_await call.connect(QStringLiteral("ws://127.0.0.1:%1").arg(silent.serverPort()),
                                  reply.participantToken);
        } catch (const Error&) {
            failed = true;
        }
    };
    auto task = connecting();
    spin(300);
    awaitTask(call.disconnect());
    EXPECT_EQ(call.connectionState(), LiveKitService::ConnectionState::Disconnected);
    EXPECT_TRUE(waitFor([&] { return failed; }, 20000));
    EXPECT_EQ(devices.callStreams(), 0);
}

// The user ends the call while a join or a resume is under way, at each moment of it, the
// room's answer not yet sent, on its way or already read: the call ends there, and nothing of
// the attempt is built on it afterwards.
TEST_F(RoomCallTest, DisconnectAtAnyMomentOfAJoinOrResumeEndsTheCall) {
    for (const bool resuming : {false, true}) {
        for (int rounds = 0; rounds < 12; ++rounds) {
            SCOPED_TRACE(QStringLiteral("%1, %2 rounds of events after the answer")
                             .arg(resuming ? "resume" : "join")
                             .arg(rounds)
                             .toStdString());
            GstRoomClient client(settings());
            const std::shared_ptr<Room> r = client.createRoom();
            auto& room = dynamic_cast<GstRoom&>(*r);
            const TokenResponse reply = token();
            std::optional<QCoro::Task<>> connecting;
            if (resuming) {
                awaitTask(r->connect(reply.serverUrl, reply.participantToken, {}, {}));
                const int resumes = localRoom->resumesAccepted();
                localRoom->dropSockets();
                ASSERT_TRUE(eventsUntil([&] { return localRoom->resumesAccepted() > resumes; }));
            } else {
                const int joins = localRoom->joinsAccepted();
                connecting.emplace(r->connect(reply.serverUrl, reply.participantToken, {}, {}));
                ASSERT_TRUE(eventsUntil([&] { return localRoom->joinsAccepted() > joins; }));
            }
            for (int i = 0; i < rounds; ++i)
                QCoreApplication::processEvents();
            awaitTask(r->disconnect());
            if (connecting) {
                try {
                    awaitTask(std::move(*connecting));
                } catch (const Error&) {
                    // ended before it was done: as expected as a finished join
                }
            }
            spin(200);
            EXPECT_EQ(room.state(), RoomConnectionState::Disconnected);
            EXPECT_EQ(room.transportStats().packetsReceived, 0u);
            EXPECT_TRUE(waitFor([&] { return devices.callStreams() == 0; }));
        }
    }
}

// Every call and every reconnect builds webrtcbin peers with ICE agents and their threads; once a
// call is over they are all gone, so a user practising many calls in one run pays for none of the
// earlier ones.
TEST_F(RoomCallTest, EndedCallsAndReconnectsLeaveNoThreadsBehind) {
    std::vector<int> after;
    for (int call = 0; call < 3; ++call) {
        {
            GstRoomClient client(settings());
            const std::shared_ptr<Room> r = client.createRoom();
            const TokenResponse reply = token();
            awaitTask(r->connect(reply.serverUrl, reply.participantToken, {}, {}));
            awaitTask(r->localParticipant().setMicrophoneEnabled(true));
            const int resumes = localRoom->resumesAccepted();
            localRoom->dropSockets();
            ASSERT_TRUE(waitFor(
                [&] {
                    return localRoom->resumesAccepted() > resumes &&
                           dynamic_cast<GstRoom&>(*r).state() == RoomConnectionState::Connected;
                },
                10000));
            awaitTask(r->disconnect());
        }
        ASSERT_TRUE(waitFor([&] { return devices.callStreams() == 0; }));
        spin(300);
        after.push_back(threadCount());
    }
    // The first calls may start threads that live on (GStreamer's and the sound server's own
    // pools, the loopback room's peers: on a loaded machine some of them only by the second
    // call); the last one adds none. Each leaked transport left two ICE threads, so a call with
    // a reconnect would add four.
    std::string names;
    for (const auto& [name, count] : threadsByName())
        names += name + "=" + std::to_string(count) + " ";
    EXPECT_LE(after[2], after[1] + 2)
        << after[0] << " " << after[1] << " " << after[2] << ": " << names;
}

// The agent's voice comes back through a microphone that hears the speakers; echo cancellation
// keeps it out of what the agent hears.
TEST_F(RoomCallTest, EchoCancellationKeepsTheFarEndOutOfTheMicrophone) {
    RoomClientSettings s = settings();
    s.media.sourceDevice = devices.loopOutputIntoMicrophone();
    // The agent's own voice comes back to it through the loop only as far as processing lets it.
    // A window that still hears more than `settledBelow` is followed by one more: on a machine
    // starved of CPU the canceller can take longer to find the echo's delay again.
    const auto heardBack = [&](bool processing, double settledBelow) {
        GstRoomClient client(s);
        const std::shared_ptr<Room> r = client.createRoom();
        const TokenResponse reply = token();
        RoomOptions options;
        options.echoCancellation = processing;
        awaitTask(r->connect(reply.serverUrl, reply.participantToken, {}, options));
        awaitTask(r->localParticipant().setMicrophoneEnabled(true));
        spin(6000);  // the canceller finds the echo's delay and settles
        double heard = 0;
        for (int window = 0; window < 2; ++window) {
            localRoom->clearHeard();
            spin(4000);
            heard = rmsDb(localRoom->heard());
            if (heard < settledBelow)
                break;
        }
        awaitTask(r->disconnect());
        return heard;
    };
    const double off = heardBack(false, std::numeric_limits<double>::infinity());
    const double on = heardBack(true, off - 15);
    std::printf("echo heard back: %.1f dB without cancellation, %.1f dB with it\n", off, on);
    // Without cancellation the loop gives back nearly all of the agent's voice (some 17 dB
    // below full scale); a far end the speakers dropped in parts came back far weaker. With it,
    // 24 to 95 dB less comes back; a canceller that lost the echo's track (the agent's 20 ms
    // frames handed to the echo probe whole, as they arrived) took out only 5 to 19.
    EXPECT_GT(off, -25);
    EXPECT_GE(off - on, 15);
}

}  // namespace
}  // namespace tessarine::testing
