/*
 * Takes a RoleplayCallController through whole calls: starting, ticking, ending, failing to start,
 * being destroyed, and once from its QML view. Tokens come from a local TokenServer, the room from
 * a FakeRoomClient, and the recorder is three lambdas that write counters and flags on the
 * fixture. A test moves the clock itself by calling the captured tick, then reads the controller,
 * the AppState, the token requests and those counters. The recorder's stop runs after endCall has
 * returned, so tests wait for its counter before they rely on it.
 */
#include <gtest/gtest.h>

#include "BackendFixture.h"
#include "PracticeFunctions.h"
#include "QmlView.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "app/PracticeCallOnAppState.h"
#include "design/Palette.h"
#include "platform/FakeRoomClient.h"
#include "practice/LiveKitService.h"
#include "practice/RoleplayCallController.h"
#include "practice/RoleplayService.h"
#include "practice/RoleplayTemplate.h"

namespace tessarine::testing {
namespace {

// The call screen on the stand-in's token server and a fake room, with a recorder that notes
// what it is asked.
class RoleplayCallTest : public BackendTest, public AnalyticsRecording {
protected:
    // The order matters: the token server has to listen before its address is read for the
    // service, and the call state is built on the AppState made just before it.
    void SetUp() override {
        BackendTest::SetUp();
        startRecordingAnalytics();
        tokens = std::make_unique<localbackend::TokenServer>(*backend);
        ASSERT_TRUE(tokens->listen());
        signIn(*client);
        service = std::make_unique<RoleplayService>(*client, tokens->url().toString());
        appState = std::make_unique<AppState>(AppState::Dependencies{client.get()});
        callState = std::make_unique<PracticeCallOnAppState>(*appState);
    }
    // The AppState was given a bare pointer to the client, so it goes before the base fixture is
    // torn down.
    void TearDown() override {
        appState.reset();
        stopRecordingAnalytics();
        BackendTest::TearDown();
    }
    // The dependencies point into the fixture and the lambdas capture it, so a controller must not
    // outlive the test. Each test keeps its controller in a local variable, which is gone before
    // TearDown.
    std::unique_ptr<RoleplayCallController> makeController(
        const QString& templateId = "elevator-pitch") {
        auto controller = std::make_unique<RoleplayCallController>();
        RoleplayCallController::Dependencies deps;
        deps.callState = callState.get();
        deps.service = service.get();
        deps.roomClient = room;
        // Keeps the step instead of scheduling it, so time passes only when a test calls tick, and
        // each call counts as one second.
        deps.tick = [this](std::function<void()> step) { tick = std::move(step); };
        deps.recorder.start = [this](std::shared_ptr<LocalAudioTrack> track) -> QCoro::Task<> {
            // Counts attempts, not successes: a start that throws is counted too, but leaves the
            // track and the recording flag untouched.
            ++starts;
            if (failRecording)
                throw Error(QStringLiteral("Capture could not start."));
            recordedTrack = track;
            recording = true;
            co_return;
        };
        deps.recorder.stop = [this]() -> QCoro::Task<> {
            ++stops;
            // Read at the moment of stopping, because a look at the room afterwards could not tell
            // which of the two came first.
            stoppedAfterDisconnect = !room->lastRoom()->isConnected();
            recording = false;
            co_return;
        };
        // Reports the same flag a test can set by hand, which is how a recording that this screen
        // did not start is imitated.
        deps.recorder.isRecording = [this] { return recording; };
        controller->setDependencies(deps);
        controller->setPrompt("Pitch me");
        controller->setTemplateIdText(templateId);
        return controller;
    }

    std::unique_ptr<localbackend::TokenServer> tokens;
    std::unique_ptr<RoleplayService> service;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<PracticeCallOnAppState> callState;
    std::shared_ptr<FakeRoomClient> room = std::make_shared<FakeRoomClient>();
    std::function<void()> tick;
    std::shared_ptr<LocalAudioTrack> recordedTrack;
    bool recording = false;
    bool failRecording = false;
    bool stoppedAfterDisconnect = false;
    int starts = 0;
    int stops = 0;
};

TEST_F(RoleplayCallTest, ACallRecordsFromTheRoomAndEndsInOrder) {
    auto call = makeController();
    awaitTask(call->startCall());
    EXPECT_EQ(call->phase(), RoleplayCallController::Phase::Active);
    EXPECT_TRUE(appState->isRoleplayActive());
    EXPECT_EQ(appState->roleplayContext()->prompt, "Pitch me");
    // Compares pointers: the recorder has to get the room's own microphone track, not a second
    // capture.
    EXPECT_EQ(recordedTrack, room->lastRoom()->microphoneTrack());
    EXPECT_EQ(room->lastRoom()->url(), tokens->roomUrl);
    EXPECT_EQ(call->agentName(), "A senior leader at a company");
    EXPECT_EQ(call->scenarioText(), "Elevator Pitch");
    EXPECT_EQ(eventCount("roleplay_call_started"), 1u);
    // A second start while active does nothing.
    awaitTask(call->startCall());
    EXPECT_EQ(starts, 1);

    // 75 steps of one second make 1:15 on screen and 75 in the ended event's duration_seconds.
    for (int i = 0; i < 75; ++i)
        tick();
    EXPECT_EQ(call->elapsedText(), "1:15");
    call->endCall();
    EXPECT_EQ(call->phase(), RoleplayCallController::Phase::Processing);
    ASSERT_TRUE(waitFor([&] { return stops == 1; }));
    EXPECT_TRUE(stoppedAfterDisconnect) << "the room is left before the recording stops";
    // A tick that arrives after the end must not move the clock, or the screen would disagree with
    // the duration already reported.
    tick();
    EXPECT_EQ(call->elapsedText(), "1:15");
    const auto ended = analytics->events("roleplay_call_ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].properties->value("duration_seconds").toInt(), 75);
}

TEST_F(RoleplayCallTest, FailedStartsClearTheFlagAndTryAgainUsesTheSameSession) {
    failRecording = true;
    // No built-in template has this id, so the agent's name falls back to Coach and the scenario
    // text to the prompt.
    auto call = makeController("unknown");
    awaitTask(call->startCall());
    EXPECT_EQ(call->phase(), RoleplayCallController::Phase::Ready);
    EXPECT_EQ(call->errorMessage(), "Capture could not start.");
    EXPECT_FALSE(appState->isRoleplayActive());
    EXPECT_FALSE(appState->roleplayContext());
    EXPECT_FALSE(room->lastRoom()->isConnected());
    EXPECT_EQ(stops, 0) << "nothing of this screen was recording";
    EXPECT_EQ(call->agentName(), "Coach");
    EXPECT_EQ(call->scenarioText(), "Pitch me");

    failRecording = false;
    awaitTask(call->startCall());
    EXPECT_EQ(call->phase(), RoleplayCallController::Phase::Active);
    // Both attempts reached the token server, so the token is fetched before the recorder starts.
    // The equal transcriptId shows that the retry keeps the session's id instead of making a new
    // one.
    ASSERT_EQ(tokens->requests().size(), 2);
    EXPECT_EQ(tokens->requests()[0].body.toObject()["transcriptId"],
              tokens->requests()[1].body.toObject()["transcriptId"]);
    // The failed attempt counts as well, since the event is sent whether or not the recorder then
    // starts.
    EXPECT_EQ(eventCount("roleplay_call_started"), 2u);
    call->endCall();
    ASSERT_TRUE(waitFor([&] { return stops == 1; }));
}

TEST_F(RoleplayCallTest, ARunningMeetingRecordingRefusesTheCall) {
    recording = true;
    auto call = makeController();
    awaitTask(call->startCall());
    EXPECT_EQ(call->phase(), RoleplayCallController::Phase::Ready);
    EXPECT_TRUE(call->errorMessage()->contains("already running"));
    // The refusal comes before any room is made, so there is nothing to leave and no recording to
    // stop.
    EXPECT_EQ(room->roomsCreated(), 0);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(stops, 0) << "the meeting's recording goes on";
    EXPECT_FALSE(appState->isRoleplayActive());

    awaitTask(client->auth().signOut());
    // Cleared so that the running recording no longer refuses the call and the missing sign-in is
    // what stops it.
    recording = false;
    awaitTask(call->startCall());
    EXPECT_EQ(call->errorMessage(), "You must be signed in to start a practice session.");
    EXPECT_EQ(room->roomsCreated(), 0);
}

TEST_F(RoleplayCallTest, LeavingTheScreenEndsTheCall) {
    auto call = makeController();
    // The task is held without being awaited, which leaves the first start suspended halfway while
    // the second one is tried.
    auto starting = call->startCall();
    // A second start while the first connects is refused.
    awaitTask(call->startCall());
    awaitTask(std::move(starting));
    EXPECT_EQ(starts, 1);
    // Destroying the controller has to end the call by itself. The recorder's stop may finish
    // later, which works because its lambda captures the fixture and not the controller.
    call.reset();
    ASSERT_TRUE(waitFor([&] { return stops == 1; }));
    EXPECT_FALSE(room->lastRoom()->isConnected());
}

TEST_F(RoleplayCallTest, MeterAndViewFollowTheAgent) {
    const QVariantList quiet = RoleplayCallController::meterBars(0);
    for (const QVariant& h : quiet)
        EXPECT_DOUBLE_EQ(h.toDouble(), 3);
    const QVariantList full = RoleplayCallController::meterBars(1);
    EXPECT_NEAR(full[0].toDouble(), 5.6, 1e-9);
    EXPECT_NEAR(full[2].toDouble(), 14, 1e-9);
    EXPECT_FALSE(RoleplayCallController::meterLive(0.01));

    auto call = makeController();
    // The view holds a bare pointer to the controller. It is declared after the call, so it is
    // destroyed first.
    QmlView view({QUrl("qrc:/qt/qml/Tessarine/practice/qml/RoleplayCallView.qml"),
                  {},
                  {{"controller", QVariant::fromValue(call.get())}, {"inputLevel", 0.5}}},
                 QSize(900, 640), design::Palette::paperSunken());
    // Nothing here calls startCall: showing the view is what starts the call.
    ASSERT_TRUE(waitFor([&] { return call->phase() == RoleplayCallController::Phase::Active; }));
    spin(30);
    EXPECT_EQ(view.find("agentSymbol")->property("symbol").toString(), "ellipsis");
    EXPECT_EQ(view.find("agentState")->property("text").toString(), "Connecting…");
    EXPECT_FALSE(view.find("agentGlow")->isVisible()) << "no glow before the agent is there";
    room->lastRoom()->agentJoins();
    ASSERT_TRUE(waitFor([&] { return call->agentConnected(); }));
    spin(30);
    EXPECT_EQ(view.find("agentSymbol")->property("symbol").toString(), "waveform");
    EXPECT_EQ(view.find("agentState")->property("text").toString(), "Listening");
    // The disc's glow: accent at 15 %, blurred over 20 points round it.
    QQuickItem* glow = view.find("agentGlow");
    EXPECT_TRUE(glow->isVisible());
    EXPECT_EQ(glow->property("blur").toDouble(), 20);
    EXPECT_NEAR(glow->property("color").value<QColor>().alphaF(), 0.15, 1e-3);
    // The REC dot breathes: eased, it passes through the values between its two ends.
    EXPECT_TRUE(waitFor([&] {
        const double opacity = view.find("recDot")->opacity();
        return opacity > 0.5 && opacity < 0.9;
    }));
    view.screenshot("practice", "call-active");

    // The scenario card shows its whole text inside what it clips to, for every built-in title,
    // a short prompt and one that wraps (which scrolls up and down only), at most 360 wide.
    QQuickItem* scenario = view.find("scenarioCard");
    ASSERT_TRUE(scenario);
    EXPECT_EQ(scenario->property("text").toString(), "Elevator Pitch");
    QQuickItem* clip = scenario->parentItem();
    // Climbs to the nearest ancestor that clips, since that item decides which part of the text
    // can be seen. It ends at null when there is none.
    while (clip && !clip->clip())
        clip = clip->parentItem();
    ASSERT_TRUE(clip) << "the card's scroll area clips";
    const auto check = [&](const QString& templateId, const QString& prompt) {
        call->setTemplateIdText(templateId);
        call->setPrompt(prompt);
        spin(30);
        const QString shown = scenario->property("text").toString();
        // Both rectangles are mapped to the scene so that they can be compared; half a unit of
        // slack absorbs rounding.
        const QRectF drawn = scenario->mapRectToScene(scenario->boundingRect());
        const QRectF inside = clip->mapRectToScene(QRectF(0, 0, clip->width(), clip->height()));
        SCOPED_TRACE(shown.toStdString());
        EXPECT_GT(drawn.width(), 0);
        EXPECT_GE(drawn.left(), inside.left() - 0.5);
        EXPECT_LE(drawn.right(), inside.right() + 0.5);
        EXPECT_GE(drawn.top(), inside.top() - 0.5);
        EXPECT_LE(inside.width(), 360.5);
        // A wrapped prompt may run past the bottom because it scrolls, so the lower edge is
        // checked for a single line only.
        if (scenario->property("lineCount").toInt() == 1)
            EXPECT_LE(drawn.bottom(), inside.bottom() + 0.5);
    };
    for (const RoleplayTemplate& t : RoleplayTemplate::all())
        check(t.id, "Pitch me");
    check("", "Hi");
    check("",
          QString("Ask me about the quarter's numbers and push back on each one. ").repeated(4));
    view.screenshot("practice", "call-active-long-prompt");
    // Puts the first scenario back, so the last screenshot does not show the long prompt.
    check("elevator-pitch", "Pitch me");

    view.click(view.find("endPractice"));
    EXPECT_EQ(call->phase(), RoleplayCallController::Phase::Processing);
    ASSERT_TRUE(waitFor([&] { return stops == 1; }));
    view.screenshot("practice", "call-processing");
}

}  // namespace
}  // namespace tessarine::testing
