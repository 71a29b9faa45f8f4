/*
 * These tests drive the meeting page's sections model against a test backend: assigned people,
 * practice scenarios, questions to the coach, insights, and the refusal of cloud work for local
 * meetings. The fixture joins stores, page and model, so a call on the model travels through a
 * store to the backend and the outcome comes back in the page's state or the model's lists. Most
 * tests seed rows, load, show one meeting and then act. Results arrive asynchronously: a check
 * behind a wait is about the outcome, a check directly after a call is about what must hold at
 * once.
 */
#include <QSignalSpy>

#include "../../tests/MeetingPageFixture.h"
#include "AnalysisFunctions.h"
#include "ChatFunctions.h"
#include "PracticeFunctions.h"
#include "chat/ChatService.h"
#include "chat/ChatStore.h"
#include "meetingpage/sections/MeetingSectionsModel.h"
#include "meetings/LocalMeetingRepository.h"
#include "people/PeopleStore.h"
#include "shared/DemoMeetingIds.h"

namespace tessarine {
namespace {

using testing::awaitTask;
using testing::spin;
using testing::waitFor;

class MeetingSectionsTest : public testing::MeetingPageTest {
protected:
    // Builds from the bottom up, because each layer takes a reference or pointer to the one below:
    // backend functions, then stores on the client, then the page's wrappers round the stores. The
    // model gets its page last, when people and chat are already attached to it.
    void SetUp() override {
        MeetingPageTest::SetUp();
        practiceFunctions = std::make_unique<localbackend::PracticeFunctions>(*backend);
        chatFunctions = std::make_unique<localbackend::ChatFunctions>(*backend);
        analysisFunctions = std::make_unique<localbackend::AnalysisFunctions>(*backend);
        people = std::make_unique<PeopleStore>(*client);
        chatService = std::make_unique<ChatService>(*client);
        chat = std::make_unique<ChatStore>(*client, *chatService);
        peopleForPage = std::make_unique<PeopleForMeetingPage>(*people);
        chatForPage = std::make_unique<ChatForMeetingPage>(*chat);
        page->setPeople(peopleForPage.get());
        page->setChat(chatForPage.get());
        // This stands for the signed-in user's address. An attendee with the same address is left
        // out of otherAttendees().
        sections.ownEmail = [] { return std::optional<QString>(u"ada@example.com"_qs); };
        sections.setPage(page.get());
    }
    void TearDown() override {
        // The model is a plain member and lives on after TearDown, so it has to let go of the page
        // first. The page in turn drops its pointers to the wrappers before those are destroyed.
        sections.setPage(nullptr);
        page->setPeople(nullptr);
        page->setChat(nullptr);
        // Destruction runs against the order of SetUp: wrappers before the stores they refer to,
        // and the chat store before the service it was given.
        chatForPage.reset();
        peopleForPage.reset();
        chat.reset();
        chatService.reset();
        people.reset();
        MeetingPageTest::TearDown();
    }
    // Returns the raw bodies of the calls to one backend function, in the order of the request
    // log. The name is matched at the end of the path, so a host or prefix before it does not
    // matter. With no such call the list is empty.
    QList<QByteArray> functionCalls(const QString& name) {
        QList<QByteArray> bodies;
        for (const auto& r : backend->requests())
            if (r.path.endsWith(("/functions/v1/" + name).toUtf8()))
                bodies << r.body;
        return bodies;
    }

    std::unique_ptr<localbackend::PracticeFunctions> practiceFunctions;
    std::unique_ptr<localbackend::ChatFunctions> chatFunctions;
    std::unique_ptr<localbackend::AnalysisFunctions> analysisFunctions;
    std::unique_ptr<PeopleStore> people;
    std::unique_ptr<ChatService> chatService;
    std::unique_ptr<ChatStore> chat;
    std::unique_ptr<PeopleForMeetingPage> peopleForPage;
    std::unique_ptr<ChatForMeetingPage> chatForPage;
    MeetingSectionsModel sections;
};

TEST_F(MeetingSectionsTest, TwoQuickAddsAndARemoveAreAllKeptOneColumnEach) {
    // The two stored addresses differ in case alone, so a removal that compared case would leave
    // one behind. The attendee list mixes a plain name, a quoted name and the user's own address.
    const QUuid id = seed(
        {{"attendees", QJsonArray{"Ann <ann@x.io>", "\"Dana\" <dana@x.io>", "ada@example.com"}},
         {"manual_person_emails", QJsonArray{"OLD@x.io", "old@x.io"}}});
    load();
    show(id);
    backend->clearRequests();

    sections.assignPerson(u"bo@x.io"_qs);
    sections.assignPerson(u"cy@x.io"_qs);  // before the first save came back
    // A name without an address cannot be stored in a column of emails. It causes no save, which
    // is why four calls lead to three updates.
    sections.assignPerson(u"Plain Name"_qs);
    sections.removePerson(u"old@x.io"_qs);
    ASSERT_TRUE(
        waitFor([&] { return row(id).value("manual_person_emails").toArray().size() == 2; }));
    // The extra time lets a late or surplus save arrive, so the row and the count of three
    // describe a settled state.
    spin(200);
    EXPECT_EQ(row(id).value("manual_person_emails").toArray(), (QJsonArray{"bo@x.io", "cy@x.io"}));
    const auto updates = meetingUpdates();
    ASSERT_EQ(updates.size(), 3);
    // An update that carried further columns could overwrite them with stale values, so the body
    // may name this one column and no other.
    for (const auto& body : updates)
        EXPECT_EQ(body.keys(), QStringList{u"manual_person_emails"_qs});
    EXPECT_EQ(sections.otherAttendees(),
              (QStringList{u"Ann"_qs, u"Dana"_qs}));  // not the user, by name
}

// Runs five failures of one meeting while another is on show, then a success. Errors and running
// flags are kept per meeting, and the page's state answers for the meeting shown.
TEST_F(MeetingSectionsTest, ScenarioErrorsAndRunningFlagsBelongToTheirMeeting) {
    const QUuid a = seed({{"title", "A"}});
    const QUuid b = seed({{"title", "B"}});
    load();
    struct Case {
        int status;
        // A QJsonValue rather than an object, so that the last case can answer with a bare string.
        // Neither "boom" nor that string may reach the user: both end in the same general text.
        QJsonValue body;
        const char* text;
    } cases[] = {
        {503, QJsonObject{{"error", "model_unavailable"}},
         "The coach is busy right now. Try again in a minute."},
        {404, QJsonObject{{"error", "Meeting not found"}},
         "This item couldn't be found. It may have been deleted."},
        {401, QJsonObject{{"error", "Unauthorized"}},
         "Your session expired. Sign in again to generate scenarios."},
        {500, QJsonObject{{"error", "boom"}},
         "Couldn't generate practice scenarios. Try again in a moment."},
        {500, QJsonValue("not json at all"),
         "Couldn't generate practice scenarios. Try again in a moment."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        show(a);
        // A fault serves one request. The loop adds one per round, and the call after the loop
        // finds none left and succeeds.
        backend->addFault({"POST", "/functions/v1/roleplay-scenarios-generate",
                           localbackend::Fault::Kind::Respond,
                           localbackend::Response::json(c.status, c.body), 300});
        sections.generatePracticeScenarios();
        EXPECT_TRUE(page->state()->isGeneratingScenarios());
        show(b);  // B never shows A's spinner or error
        EXPECT_FALSE(page->state()->isGeneratingScenarios());
        // Meeting B is on show here, so isGeneratingScenarios() would answer for B. The wait asks
        // for A by its id instead.
        ASSERT_TRUE(waitFor([&] {
            return !page->state()->isRunning(MeetingPageModel::Running::GeneratingScenarios, a);
        }));
        EXPECT_TRUE(page->state()->scenarioGenerationError().isEmpty());
        show(a);
        EXPECT_EQ(page->state()->scenarioGenerationError(), QString::fromUtf8(c.text));
    }
    // A success clears the line and lists the new scenario of this meeting.
    sections.generatePracticeScenarios();
    // Checked before any wait: the old error goes when a new run starts, not when it succeeds.
    EXPECT_TRUE(page->state()->scenarioGenerationError().isEmpty());
    ASSERT_TRUE(waitFor([&] { return sections.practiceScenarios().size() == 1; }));
    EXPECT_FALSE(page->state()->isGeneratingScenarios());
}

// The example meetings live only in the application, under ids made anew each run, yet
// "Generate scenarios" on one lists a scenario of that meeting, as for a meeting of the table.
// Another user's meeting is still not found.
TEST_F(MeetingSectionsTest, AnExampleMeetingGetsItsScenariosAndAnotherUsersMeetingIsNotFound) {
    load();
    for (const QUuid& example : {DemoMeetingIds::oneOnOne(), DemoMeetingIds::allHands()}) {
        show(example);
        ASSERT_TRUE(page->meeting());
        ASSERT_EQ(page->meeting()->source, u"demo"_qs);
        sections.generatePracticeScenarios();
        ASSERT_TRUE(waitFor([&] {
            return !page->state()->isRunning(MeetingPageModel::Running::GeneratingScenarios,
                                             example);
        }));
        // A scenario of the first example must not be listed under the second, so the section
        // shows one each time although the store below holds two.
        EXPECT_EQ(page->state()->scenarioGenerationError(), QString());
        ASSERT_EQ(sections.practiceScenarios().size(), 1);
    }
    EXPECT_EQ(roleplay->scenarios().size(), 2);

    const QUuid theirs = QUuid::createUuid();
    // The row goes straight into the table under a random user id. It exists, yet the answer is
    // the same as for a missing meeting, and no scenario is added to the two.
    backend->tables().insertRow("meetings",
                                {{"id", json::uuidString(theirs)},
                                 {"user_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                 {"title", "Theirs"}});
    EXPECT_EQ(awaitTask(roleplay->generateScenarios(theirs)).value_or(QString()),
              u"This item couldn't be found. It may have been deleted."_qs);
    EXPECT_EQ(roleplay->scenarios().size(), 2);
}

TEST_F(MeetingSectionsTest, AskingStartsAFreshCoachChatWithTheMeetingNamed) {
    // The prompt spells the date out, so the locale is fixed; otherwise "Jan 5, 2026" would depend
    // on the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QUuid id = seed({{"title", "T"}, {"scheduled_start", "2026-01-05T15:00:00Z"}});
    load();
    show(id);
    sections.askAboutMeeting(u"Q"_qs);
    // The switch to the chat happens within the call, before the message has reached the backend.
    EXPECT_TRUE(selection.is(SidebarSelection::chat()));
    ASSERT_TRUE(waitFor([&] { return !functionCalls(u"chat-message"_qs).isEmpty(); }));
    const QJsonObject body =
        QJsonDocument::fromJson(functionCalls(u"chat-message"_qs).first()).object();
    EXPECT_TRUE(body.value("message").toString().startsWith(
        u"About my meeting \"T\" from Jan 5, 2026: Q"_qs))
        << body.value("message").toString().toStdString();
    EXPECT_EQ(eventCount(u"meeting_chat_started"_qs), 1u);
}

TEST_F(MeetingSectionsTest, InsightsRunToReadyAndAnotherMeetingsChangeRebuildsNoCard) {
    const QUuid id = seed();
    const QUuid other = seed({{"title", "Other"}});
    // One recommendation and one dynamic block make the two cards expected below: all
    // recommendations share a card, and a block has its own.
    analysisFunctions->insightsDocument =
        QJsonObject{{"recommendations", QJsonArray{QJsonObject{{"id", "r1"},
                                                               {"type", "tip"},
                                                               {"priority", 1},
                                                               {"title", "Open with the goal"},
                                                               {"body", "Say it first."},
                                                               {"style", "growth"}}}},
                    {"dynamicBlocks", QJsonArray{QJsonObject{{"id", "q"},
                                                             {"title", "Questions"},
                                                             {"assessment", "needs_work"},
                                                             {"summary", "s"},
                                                             {"evidence", QJsonArray{}},
                                                             {"nextStep", "n"}}}}};
    load();
    show(id);
    EXPECT_EQ(sections.insightsBody(), u"empty"_qs);
    EXPECT_EQ(sections.insightsAction(), u"generate"_qs);
    awaitTask(sections.generateInsightsTask(*page->meeting()), 30000);
    ASSERT_EQ(sections.insightsBody(), u"ready"_qs);
    EXPECT_EQ(sections.insightsCards().size(), 2);
    // The suggestion is made from the block: its title "Questions" goes in lower case, and the
    // assessment "needs_work" is written as "needs work".
    EXPECT_EQ(sections.chatSuggestions()[1].toMap().value("prompt").toString(),
              u"My questions was rated \"needs work\". What should I do differently?"_qs);

    // The counters are copied here, so later rebuilds cannot change the values compared against.
    const auto before = sections.rebuilds();
    Meeting changed = *store->meeting(other);
    changed.notes = u"edited elsewhere"_qs;
    ASSERT_TRUE(awaitTask(store->updateMeeting(changed)));
    // Streaming changes the store many times in a row. Rebuilding the shown meeting's cards at
    // each piece of another meeting's summary would be wasted work, so the counters must stand
    // still.
    for (int i = 0; i < 20; ++i)
        store->appendStreamingSummary(other, u"partial "_qs);
    store->setStreamingSummary(other, std::nullopt);
    const auto after = sections.rebuilds();
    EXPECT_EQ(after.insights, before.insights);
    EXPECT_EQ(after.voice, before.voice);
    EXPECT_EQ(after.people, before.people);
    EXPECT_EQ(after.chat, before.chat);
}

TEST_F(MeetingSectionsTest, CloudFeaturesOnALocalMeetingRaiseTheNoticeAndStartNothing) {
    const QUuid id = seed();
    load();
    show(id);
    // Only this copy becomes local, through a null user id and the local source; the page goes on
    // showing the seeded meeting. The tasks must therefore judge the meeting they are handed.
    Meeting local = *page->meeting();
    local.userId = QUuid();
    local.source = u"mac-local"_qs;
    ASSERT_TRUE(LocalMeetingRepository::isLocalMeeting(local));
    // Loading has already made requests. With the log emptied, the check at the end proves that
    // neither refused action sent one.
    backend->clearRequests();
    awaitTask(sections.analyzeVoiceDeliveryTask(local));
    EXPECT_TRUE(
        sections.privateModeMessage().startsWith(u"Voice delivery analysis runs in the cloud"_qs));
    // Dismissing empties the message, so the next text can only come from the second action.
    sections.dismissPrivateModeNotice();
    EXPECT_TRUE(sections.privateModeMessage().isEmpty());
    awaitTask(sections.generatePracticeScenariosTask(local));
    EXPECT_TRUE(
        sections.privateModeMessage().startsWith(u"Practice scenarios runs in the cloud"_qs));
    EXPECT_FALSE(page->state()->isGeneratingScenarios());
    EXPECT_TRUE(backend->requests().isEmpty());
    const auto blocked = analytics->events(u"private_mode_feature_blocked"_qs);
    ASSERT_EQ(blocked.size(), 2u);
    EXPECT_EQ(blocked[0].properties.value_or(QVariantMap()).value("feature"), u"voice_analysis"_qs);
    EXPECT_EQ(blocked[1].properties.value_or(QVariantMap()).value("feature"), u"scenarios"_qs);
}

}  // namespace
}  // namespace tessarine
