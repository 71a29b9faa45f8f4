/*
 * Runs the question card's model against a local backend and checks what it sends, what it shows
 * and when it refuses. The fixture wires a LiveAskModel to a page recording and to two switches
 * for private mode. Tests type a question, send it and wait until the model holds no task, then
 * compare the entries with the requests the backend recorded. Faults replace or delay single
 * answers.
 */
#include <gtest/gtest.h>

#include "BackendFixture.h"
#include "LiveFunctions.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "app/LiveRecordingForPage.h"
#include "livemeeting/LiveAsk.h"

namespace tessarine::testing {
namespace {

using Speaker = TranscriptSegment::Speaker;

TEST(LiveAskText, PromptAndInstructions) {
    // Pins the length of the instructions, so an edit to their text has to be repeated here.
    EXPECT_EQ(LiveAsk::instructions.size(), 271);
    EXPECT_EQ(LiveAsk::prompt(QString(), u"Who?"_qs),
              u"Transcript so far:\n(nothing yet)\n\nQuestion: Who?"_qs);
    EXPECT_EQ(LiveAsk::prompt(u"Me: hi"_qs, u"Who?"_qs),
              u"Transcript so far:\nMe: hi\n\nQuestion: Who?"_qs);
}

class LiveAskRun : public BackendTest {
protected:
    // The switches are read through callbacks at the time of each check, so a test can flip
    // privateMode or configured halfway.
    void SetUp() override {
        BackendTest::SetUp();
        live = std::make_unique<localbackend::LiveFunctions>(*backend);
        LiveAsk::setClient(client.get());
        ask.isPrivateMode = [this] { return privateMode; };
        ask.isPrivateInferenceConfigured = [this] { return configured; };
        ask.setRecording(&recording);
    }
    // The shared client is taken away before the backend it talks to is torn down.
    void TearDown() override {
        LiveAsk::setClient(nullptr);
        live.reset();
        BackendTest::TearDown();
    }
    void waitAnswered() {
        ASSERT_TRUE(waitFor([&] { return !ask.hasTask(); }, 5000));
    }
    // Holds each answer back for 400 ms, long enough for a test to act while the question is
    // pending; `times` is the number of requests it covers.
    void slowAnswers(int times = 1) {
        backend->addFault({"POST", u"/functions/v1/live-ask"_qs, localbackend::Fault::Kind::Respond,
                           localbackend::Response::json(200, QJsonObject{{"answer", "late"}}), 400,
                           times});
    }

    TempDataRoot root;
    std::unique_ptr<localbackend::LiveFunctions> live;
    // Declared before the recording, which is built from a reference to it; members are destroyed
    // in reverse order, so the state outlives its reader.
    AppState state;
    LiveRecordingForPage recording{state};
    LiveAskModel ask;
    bool privateMode = false;
    bool configured = false;
};

TEST_F(LiveAskRun, EachQuestionGoesAloneWithTheTranscriptOfItsMoment) {
    ask.setQuestion(u"   what about the budget?  "_qs);
    ask.send();
    EXPECT_EQ(ask.question(), QString());
    ASSERT_EQ(ask.entryList().size(), 1);
    EXPECT_EQ(ask.entryList()[0].question, u"what about the budget?"_qs);
    EXPECT_TRUE(ask.entryList()[0].pending);
    waitAnswered();
    EXPECT_EQ(live->askRequests[0].value(u"transcript").toString(), QString())
        << "nothing transcribed yet";
    EXPECT_EQ(ask.entryList()[0].answer, u"The transcript so far does not say."_qs);

    // One final and one tentative line: the request must carry the same text that the state gives
    // for its whole live transcript.
    state.setLiveTranscript(
        {{u"Them-0"_qs, Speaker::Them, u"The budget is forty thousand."_qs, 0, false, 0},
         {u"Me-0"_qs, Speaker::Me, u"Still deciding"_qs, 1, true, 0}});
    ask.setQuestion(u"And the budget?"_qs);
    ask.send();
    waitAnswered();
    EXPECT_EQ(live->askRequests[1].value(u"transcript").toString(), state.liveTranscriptText());
    EXPECT_EQ(live->askRequests[1].keys(), (QStringList{u"question"_qs, u"transcript"_qs}))
        << "nothing of the first question or its answer";
    EXPECT_TRUE(ask.entryList()[1].answer.contains(u"Them: The budget is forty thousand."_qs));
}

TEST_F(LiveAskRun, BlanksReturnWhilePendingStopAndNewConversation) {
    ask.setQuestion(u"   \t "_qs);
    EXPECT_FALSE(ask.canPress());
    ask.setQuestion(u"\n\n"_qs);
    EXPECT_TRUE(ask.canPress()) << "line breaks are not blanks for the button";
    ask.send();
    EXPECT_TRUE(ask.entryList().isEmpty()) << "but sending trims them away";

    slowAnswers(3);
    ask.setQuestion(u"First"_qs);
    ask.send();
    ask.setQuestion(u"Second"_qs);
    ask.send();
    EXPECT_EQ(ask.entryList().size(), 1) << "one answer at a time";
    EXPECT_EQ(ask.question(), u"Second"_qs) << "the field keeps its text";

    ask.press();  // the stop button
    EXPECT_FALSE(ask.hasTask());
    EXPECT_EQ(ask.entryList()[0].answer, u"Stopped."_qs);
    EXPECT_FALSE(ask.entryList()[0].pending);

    // The field still holds "Second" from the refused send, so this starts a new request without
    // typing.
    ask.send();
    ASSERT_TRUE(ask.hasTask());
    ask.newConversation();
    EXPECT_TRUE(ask.entryList().isEmpty());
    EXPECT_TRUE(ask.hasTask()) << "the handle stays until the cancelled request ends";
    // A cleared list does not free the model for the next question: while the cancelled task is
    // winding down, send() adds no entry.
    ask.setQuestion(u"Third"_qs);
    ask.send();
    EXPECT_TRUE(ask.entryList().isEmpty());
    waitAnswered();
    // Longer than the 400 ms delay, so a late answer would have had time to arrive.
    spin(500);
    EXPECT_TRUE(ask.entryList().isEmpty())
        << "a late answer for a cleared conversation writes nothing";
}

TEST_F(LiveAskRun, FailuresAndPrivateModeWithoutAProvider) {
    const std::pair<localbackend::Response, const char*> bad[] = {
        {localbackend::Response::json(200, QJsonObject{{"text", "no answer key"}}), "no answer"},
        {localbackend::Response::json(200, QJsonObject{{"answer", 42}}), "a number"},
        {localbackend::Response::json(500, QJsonObject{{"error", "boom"}}), "a server error"},
    };
    for (const auto& [response, name] : bad) {
        backend->addFault(
            {"POST", u"/functions/v1/live-ask"_qs, localbackend::Fault::Kind::Respond, response});
        // Empties the list first, so that entry 0 below belongs to this case.
        ask.newConversation();
        ask.setQuestion(u"Why?"_qs);
        ask.send();
        waitAnswered();
        EXPECT_TRUE(ask.entryList()[0].answer.startsWith(u"Couldn't answer: "_qs)) << name;
        EXPECT_TRUE(ask.usable()) << name;
    }
    // A million characters (1 << 20 is 1,048,576) must arrive uncut. The conversation is not
    // renewed here, so the answer is read from the last entry.
    backend->addFault(
        {"POST", u"/functions/v1/live-ask"_qs, localbackend::Fault::Kind::Respond,
         localbackend::Response::json(200, QJsonObject{{"answer", QString(1 << 20, u'a')}})});
    ask.setQuestion(u"Long?"_qs);
    ask.send();
    waitAnswered();
    EXPECT_EQ(ask.entryList().last().answer.size(), 1 << 20);

    // Private mode without a configured provider blocks both the button and a direct send();
    // configuring one makes the model usable again with private mode still on.
    privateMode = true;
    EXPECT_FALSE(ask.usable());
    ask.setQuestion(u"Anything?"_qs);
    EXPECT_FALSE(ask.canPress());
    const qsizetype before = ask.entryList().size();
    ask.send();
    EXPECT_EQ(ask.entryList().size(), before);
    configured = true;
    EXPECT_TRUE(ask.usable());
}

}  // namespace
}  // namespace tessarine::testing
