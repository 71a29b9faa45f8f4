/*
 * Exercises the home page, the insight page and the video player through real QML views over a
 * local backend. The fixtures sign in, build the stores over one client and hand them to a page; a
 * test seeds rows in the backend's tables, has a store or the page load them, acts by click or
 * property, and then checks model state, visible items, logged requests and analytics. Rows seeded
 * after a load stay unknown to the stores until the next one. The remaining tests call the plan,
 * grouping and embed functions directly, or run the player in a web view with a backend of their
 * own.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QScopeGuard>
#include <QTest>

#include "AnalysisFunctions.h"
#include "BackendFixture.h"
#include "ChatFunctions.h"
#include "EmbedPlayerPage.h"
#include "PlaybookRows.h"
#include "QmlView.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "account/AboutMeStore.h"
#include "analysis/InsightStore.h"
#include "app/MeetingServicesOnBackend.h"
#include "app/MeetingStoreForPages.h"
#include "app/StoresForHome.h"
#include "chat/ChatService.h"
#include "chat/ChatStore.h"
#include "design/Palette.h"
#include "foundation/Json.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Paths.h"
#include "home/HomeViewModel.h"
#include "home/InsightDetailModel.h"
#include "home/RecentList.h"
#include "home/RecentRow.h"
#include "home/VideoEmbed.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/MeetingStore.h"
#include "playbooks/PlaybookCardSnapshot.h"
#include "playbooks/PlaybookStore.h"
#include "shared/Goal.h"
#include "shared/Meeting.h"
#include "shared/SidebarSelection.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

// Checks the order in which the plan area's conditions are tried, then the filter that yields the
// active goals. That filter compares the status exactly, so of the three goals A and C remain and
// B drops out.
TEST(HomePlan, FirstRuleThatHoldsWins) {
    using In = HomePlan::Inputs;
    struct Case {
        In in;
        QString state;
    };
    // The last number is the count of active goals, and it decides only when no flag before it
    // does: with the same flags 1 gives oneGoal, 3 gives manyGoals and 0 gives setGoal. The two
    // error rows carry the counts 2 and 0, so an error outranks the goal states whether or not
    // there are goals.
    const Case cases[] = {
        {In{true, false, true, true, true, true, 0}, "playbook"},  // a playbook hides any error
        {In{false, true, true, false, true, false, 1}, "loading"},
        {In{false, false, true, false, false, false, 1}, "loading"},  // goals not loaded yet
        {In{false, false, false, false, true, false, 1}, "loading"},
        {In{false, false, true, true, true, false, 2}, "error"},
        {In{false, false, true, false, true, true, 0}, "error"},
        {In{false, false, true, false, true, false, 1}, "oneGoal"},
        {In{false, false, true, false, true, false, 3}, "manyGoals"},
        {In{false, false, true, false, true, false, 0}, "setGoal"},
    };
    // The label is the expected state, so the three loading rows print alike when one fails; the
    // actual state in the message helps to tell them apart.
    for (const Case& c : cases)
        EXPECT_EQ(HomePlan::state(c.in), c.state) << c.state.toStdString();

    Goal a;
    a.title = "A";
    a.status = "active";
    Goal b = a;
    b.title = "B";
    b.status = "Active";
    Goal c = a;
    c.title = "C";
    EXPECT_EQ(HomePlan::activeGoals({a, b, c}).size(), 2) << "\"Active\" is not \"active\"";
}

// Grouping has to convert each instant to the zone it is given, since the meetings hold UTC times.
// In UTC the two meetings around Berlin's midnight both fall on 30 March, at 22:58 and 23:03, so a
// cut by UTC date would put them together.
TEST(HomeRecentMeetings, DaysCutAtTheLocalStartOfDay) {
    const QTimeZone berlin("Europe/Berlin");
    auto at = [&](int y, int mo, int d, int h, int mi) {
        Meeting m;
        m.id = QUuid::createUuid();
        m.createdAt = QDateTime(QDate(y, mo, d), QTime(h, mi), berlin).toUTC();
        return m;
    };
    // Around midnight, then across the spring change (02:00 → 03:00 on 31 March 2024), with the
    // store's order kept inside a day even where it is not chronological.
    const Meeting late = at(2024, 3, 30, 23, 58);
    const Meeting early = at(2024, 3, 31, 0, 3);
    const Meeting afterChange = at(2024, 3, 31, 3, 30);
    const Meeting lastNight = at(2024, 3, 31, 23, 59);
    // The meeting of 30 March stands second, between meetings of 31 March, so a grouping that
    // merely compared neighbours would give three groups instead of two.
    const auto groups = groupByDay({early, late, afterChange, lastNight}, berlin);
    ASSERT_EQ(groups.size(), 2);
    // A group's date is the day's first instant in the zone asked for, here 23:00 UTC on 30 March,
    // before the clocks change.
    EXPECT_EQ(groups[0].date, QDateTime(QDate(2024, 3, 31), QTime(0, 0), berlin));
    ASSERT_EQ(groups[0].items.size(), 3);
    EXPECT_EQ(groups[0].items[0].id, early.id);
    EXPECT_EQ(groups[0].items[1].id, afterChange.id);
    EXPECT_EQ(groups[0].items[2].id, lastNight.id);
    EXPECT_EQ(groups[1].items.first().id, late.id);
    // The same instants cut in another zone fall on other days.
    EXPECT_EQ(groupByDay({early, late}, QTimeZone("America/New_York")).size(), 1);
}

// The stores over one signed-in client, with helpers that seed the backend and open the home page.
// A test keeps its view in a local variable, so the view is gone before TearDown deletes the
// stores its QML points to.
class HomeViewTest : public BackendTest, public AnalyticsRecording {
protected:
    void SetUp() override {
        // The base comes first: the backend and the client that everything below is built on
        // belong to it.
        BackendTest::SetUp();
        startRecordingAnalytics();
        // Dates and times are written with the default locale, so it is fixed here; otherwise the
        // text on the pages and in the screenshots would follow the machine's settings. TearDown
        // puts the C locale back.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        dataRoot = std::make_unique<TempDataRoot>();
        chatFunctions = std::make_unique<localbackend::ChatFunctions>(*backend);
        chatFunctions->defaultDelayMs = 0;
        service = std::make_unique<ChatService>(*client);
        session = signIn(*client);
        userId = json::uuidString(session.user.id);
        chat = std::make_unique<ChatStore>(*client, *service);
        playbooks = std::make_unique<PlaybookStore>(*client);
        goals = std::make_unique<AboutMeStore>(*client);
        meetings = std::make_unique<MeetingStore>(
            client.get(), meetingServicesOnBackend(*client).withoutDemoContent());
        // The two page wrappers, this and meetingList, are made over stores that already exist, so
        // they come last here and go first in TearDown.
        sources = std::make_unique<StoresForHome>(*chat, *playbooks, *goals);
        meetingList = std::make_unique<MeetingStoreForPages>(*meetings);
    }
    void TearDown() override {
        // Taken down against the order of construction: the wrappers before their stores, the chat
        // store before the service it was given, and the base last, since the stores were built on
        // its client.
        meetingList.reset();
        sources.reset();
        meetings.reset();
        goals.reset();
        playbooks.reset();
        chat.reset();
        service.reset();
        QLocale::setDefault(QLocale::c());
        stopRecordingAnalytics();
        BackendTest::TearDown();
    }
    // The status is stored as given, so a test can seed one that does not count as active, such as
    // "completed" or "Active".
    void addGoal(const QString& title, const QString& status) {
        backend->tables().insertRow("goals", {{"id", json::newUuidString()},
                                              {"user_id", userId},
                                              {"path", "ahead"},
                                              {"title", title},
                                              {"timeframe_days", 30},
                                              {"status", status},
                                              {"created_at", "2025-01-05T10:00:00Z"},
                                              {"source", "manual"}});
    }
    // The minute sets only the update time and must lie between 0 and 59; it is padded to two
    // digits, so 5 gives 10:05. Callers pass 50 - i, which makes "Chat 0" the most recently
    // updated. The id is returned as seeded, and callers raise it to upper case to match the rows'
    // object names.
    QString addConversation(const QString& title, int minute) {
        const QString id = json::newUuidString();
        backend->tables().insertRow(
            "conversations",
            {{"id", id},
             {"user_id", userId},
             {"title", title},
             {"created_at", "2025-01-01T00:00:00Z"},
             {"updated_at", QString("2025-01-02T10:%1:00Z").arg(minute, 2, 10, QChar('0'))}});
        return id;
    }
    // The fixed keys are inserted after the caller's extras, and insert replaces a value already
    // there, so extra can add attendees, notes or an audio file name but cannot change the id,
    // title, duration or times. Both times are the same instant.
    QString addMeeting(const QString& title, const QDateTime& created, QJsonObject extra = {}) {
        const QString id = json::newUuidString();
        extra.insert("id", id);
        extra.insert("user_id", userId);
        extra.insert("title", title);
        extra.insert("transcript", "hi");
        extra.insert("duration", 60);
        extra.insert("source", "mac");
        extra.insert("created_at", json::formatIso8601(created));
        extra.insert("updated_at", json::formatIso8601(created));
        backend->tables().insertRow("meetings", extra);
        return id;
    }
    std::unique_ptr<QmlView> open(QSize size = QSize(1000, 1100)) {
        // The page gets plain pointers to the fixture's objects, the stores as QObject pointers,
        // so the fixture keeps ownership and has to outlive the view.
        auto view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/home/qml/HomeView.qml")),
                            {},
                            {{"selection", QVariant::fromValue(&selection)},
                             {"sources", QVariant::fromValue<QObject*>(sources.get())},
                             {"meetings", QVariant::fromValue<QObject*>(meetingList.get())}}},
            size, design::Palette::paperSunken());
        spin(30);
        return view;
    }
    // For views made by open(): the root must hold a HomeViewModel in its model property, as the
    // result of the cast is dereferenced at once.
    HomeViewModel& model(QmlView& view) {
        return *qobject_cast<HomeViewModel*>(view.root()->property("model").value<QObject*>());
    }
    static bool shown(QQuickItem* item) { return item && item->isVisible(); }
    // Counts over the backend's whole log, setup and earlier steps included. A test that wants the
    // loads of one action therefore takes the count before it and compares the difference.
    int requestsTo(const QString& path) const {
        int n = 0;
        for (const auto& r : backend->requests())
            n += r.method == "GET" && r.path == path;
        return n;
    }

    std::unique_ptr<TempDataRoot> dataRoot;
    std::unique_ptr<localbackend::ChatFunctions> chatFunctions;
    std::unique_ptr<ChatService> service;
    AuthSession session;
    QString userId;
    std::unique_ptr<ChatStore> chat;
    std::unique_ptr<PlaybookStore> playbooks;
    std::unique_ptr<AboutMeStore> goals;
    std::unique_ptr<MeetingStore> meetings;
    std::unique_ptr<StoresForHome> sources;
    std::unique_ptr<MeetingStoreForPages> meetingList;
    // Both pages get a pointer to this one object, so a click that navigates can be read here. It
    // keeps its value from one step to the next; a test that expects the same destination twice
    // has to clear it in between.
    SelectionBinding selection;
};

// Takes one page through its plan states in turn: loading, no goal, one goal, several goals, a
// failed load and a playbook. Each step builds on the rows and the selection left by the step
// before, so the steps cannot be reordered freely.
TEST_F(HomeViewTest, PlanAreaStatesAndTheirActions) {
    // Slow answers keep the loading card up long enough to be seen.
    // Held long enough that a loaded machine's slow first frame still sees the wait.
    backend->addFault(Fault("GET", "/rest/v1/playbooks", Fault::Kind::Respond,
                            Response::json(200, QJsonArray{}), 3000));
    // Neither goal counts as active, the second because of its capital letter, so once the loading
    // ends the count is 0 and the page offers to set a goal.
    addGoal("Old goal", "completed");
    addGoal("Not this", "Active");
    auto view = open();
    EXPECT_TRUE(shown(view->find("planLoading")));
    view->screenshot("home", "plan-loading");
    ASSERT_TRUE(waitFor([&] { return model(*view).planState() == "setGoal"; }));
    spin(20);
    EXPECT_TRUE(shown(view->find("planSetGoal")));
    view->screenshot("home", "plan-set-goal");
    // The arrow after the label is drawn at 12 points, semibold, smaller than the label.
    QQuickItem* arrow = QmlView::findIn(view->find("setGoal"), "pillSymbol");
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->property("size").toReal(), 12);
    EXPECT_EQ(arrow->property("font").value<QFont>().weight(), QFont::DemiBold);
    view->click(view->find("setGoal"));
    // The click must do three things: lead to the chat, leave the chat store the intent that opens
    // it, and record the start of the goal intake with where it came from.
    EXPECT_TRUE(selection.is(SidebarSelection::chat()));
    EXPECT_EQ(chat->entryIntentKind(), "setGoal");
    ASSERT_EQ(eventCount("goal_intake_started"), 1u);
    EXPECT_EQ(analytics->events("goal_intake_started")[0].properties->value("source"),
              "home_empty_playbook");

    // One active goal among others: its title and "Build a plan", the intent carrying it.
    addGoal("Land a staff role", "active");
    // Hiding and showing the root makes the page appear anew, and its reload is what brings in the
    // goal just added to the backend.
    view->root()->setVisible(false);
    view->root()->setVisible(true);
    ASSERT_TRUE(waitFor([&] { return model(*view).planState() == "oneGoal"; }));
    spin(20);
    EXPECT_EQ(view->find("planGoalsTitle")->property("text").toString(), "Land a staff role");
    EXPECT_EQ(view->find("planIntake")->property("text").toString(), "Build a plan");
    view->screenshot("home", "plan-one-goal");
    view->click(view->find("planIntake"));
    EXPECT_EQ(chat->entryGoalTitles(), QStringList({"Land a staff role"}));
    const auto intake = analytics->events("playbook_intake_started");
    ASSERT_EQ(intake.size(), 1u);
    // The count is 1 although the backend holds three goals by now: the event reports active
    // goals, not all of them.
    EXPECT_EQ(intake[0].properties->value("active_goal_count").toInt(), 1);
    EXPECT_EQ(intake[0].properties->value("source"), "home_existing_goal");

    addGoal("Speak up", "active");
    addGoal("Ship it", "active");
    // This time the store is refreshed directly and the page has to follow it without appearing
    // again. With "Land a staff role" still there, the two new goals make the three that the text
    // names.
    awaitTask(goals->refreshGoals());
    spin(20);
    EXPECT_EQ(model(*view).planState(), "manyGoals");
    EXPECT_EQ(view->find("planGoalsTitle")->property("text").toString(),
              "Which goal needs your focus now?");
    EXPECT_TRUE(view->find("planGoalsText")
                    ->property("text")
                    .toString()
                    .startsWith("You have 3 active goals."));
    EXPECT_EQ(view->find("planIntake")->property("text").toString(), "Choose a goal");
    view->screenshot("home", "plan-many-goals");

    // A failed goal load shows the error card; "Try again" reloads both and clears it.
    backend->addFault(Fault("GET", "/rest/v1/goals", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "down"}})));
    // This load uses up the fault, so the retry further down gets the goals back and the page
    // returns to manyGoals.
    awaitTask(goals->refreshGoals());
    spin(20);
    EXPECT_TRUE(shown(view->find("planError")));
    view->screenshot("home", "plan-error");
    // Taken right before the click, so the difference of one shows that the retry asked for the
    // playbook too; that it asked for the goals shows in the error going away.
    const int playbookLoads = requestsTo("/rest/v1/playbooks");
    view->click(view->find("planRetry"));
    ASSERT_TRUE(waitFor([&] { return model(*view).planState() == "manyGoals"; }));
    EXPECT_EQ(requestsTo("/rest/v1/playbooks"), playbookLoads + 1);

    // A playbook wins over an error, and its open action starts a conversation tied to it.
    QJsonObject row = playbookRow("Staff plan");
    // The row is given to the signed-in user, whose playbook the page loads.
    row.insert("user_id", userId);
    backend->tables().insertRow("playbooks", row);
    backend->addFault(Fault("GET", "/rest/v1/goals", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "down"}})));
    view->root()->setVisible(false);
    view->root()->setVisible(true);
    ASSERT_TRUE(waitFor([&] { return model(*view).planState() == "playbook"; }));
    // The playbook and the goals load side by side, so the first wait may end before the goals
    // have failed. The state is checked again once the error is known to be there; without this
    // wait the test could pass with no error to outrank.
    ASSERT_TRUE(waitFor([&] { return !goals->errorMessage().isEmpty(); }));
    spin(30);
    EXPECT_EQ(model(*view).planState(), "playbook");
    // The card is drawn from the page's own sources, not from the playbook store.
    QQuickItem* card = view->find("homePlaybookCard");
    ASSERT_TRUE(card);
    const QVariant snapshot = card->property("snapshot");
    // The card receives a value of its own type rather than the store, so the title is read from
    // that snapshot.
    ASSERT_TRUE(snapshot.canConvert<PlaybookCardSnapshot>());
    EXPECT_EQ(snapshot.value<PlaybookCardSnapshot>().title, "Staff plan");
    view->screenshot("home", "plan-playbook");
    // The earlier clicks left the selection on the chat, and the wait below would be over at once
    // without this.
    selection.clear();
    model(*view).openPlaybook();
    ASSERT_TRUE(waitFor([&] { return selection.is(SidebarSelection::chat()); }));
}

// Over stores that have loaded before, a page just made reads as loading while its reload waits
// for the first frame, not as the last state, and the appearance asks for the playbook and the
// goals once (not once for the frame and again for being shown).
TEST_F(HomeViewTest, APageMadeOverLoadedStoresShowsLoadingAndReloadsOnce) {
    // Both stores are loaded before any page exists, so their state alone would already read as
    // setGoal.
    awaitTask(playbooks->fetchActivePlaybook(true));
    awaitTask(goals->refreshGoals());
    // A model without a page, over the same sources, confirms that loaded stores read as setGoal.
    // The loading card seen below must therefore come from the new page's own pending reload.
    HomeViewModel loaded;
    loaded.setSources(sources.get());
    ASSERT_EQ(loaded.planState(), "setGoal");
    // The counts are taken after the first loads, so the checks at the end see just what the page
    // asked for.
    const int playbookLoads = requestsTo("/rest/v1/playbooks");
    const int goalLoads = requestsTo("/rest/v1/goals");
    // Held long enough that a loaded machine's slow first frame still sees the wait.
    backend->addFault(Fault("GET", "/rest/v1/playbooks", Fault::Kind::Respond,
                            Response::json(200, QJsonArray{}), 3000));

    auto view = open();
    EXPECT_TRUE(shown(view->find("planLoading")));
    EXPECT_TRUE(view->shown("planSetGoal").isEmpty());
    ASSERT_TRUE(waitFor([&] { return model(*view).planState() == "setGoal"; }));
    spin(30);
    // Exactly one more of each. The pause before this gives a second request, from the page being
    // shown, time to reach the log.
    EXPECT_EQ(requestsTo("/rest/v1/playbooks"), playbookLoads + 1);
    EXPECT_EQ(requestsTo("/rest/v1/goals"), goalLoads + 1);
}

TEST_F(HomeViewTest, RecentChatsAndMeetingsLoadAndOpen) {
    QStringList conversations;
    // Six chats, one more than the page lists, with update minutes from 50 down to 45: "Chat 0" is
    // the newest and the last one has to be left out.
    for (int i = 0; i < 6; ++i)
        conversations << addConversation(QString("Chat %1").arg(i), 50 - i);
    // Six meetings on four days: two today, one yesterday, two three days ago and one nine days
    // ago. The five newest cover three days, so the sixth takes its day heading away with it.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList ids;
    ids << addMeeting(
        "", now, {{"attendees", QJsonArray{"ada lovelace <ada@example.com>"}}, {"notes", "n"}});
    ids << addMeeting("Second", now.addSecs(-60), {{"attendees", QJsonArray{}}});
    ids << addMeeting("Yesterday", now.addDays(-1));
    ids << addMeeting("Older", now.addDays(-3));
    ids << addMeeting("Oldest", now.addDays(-3).addSecs(-60));
    ids << addMeeting("Sixth", now.addDays(-9));
    awaitTask(meetings->loadMeetings());
    ASSERT_EQ(meetings->meetings().size(), 6);

    auto view = open();
    ASSERT_TRUE(waitFor([&] { return chat->conversations().size() == 6; }));
    spin(30);
    // The page itself fetched the conversations, and did so once; unlike the meetings, the test
    // did not load them beforehand.
    EXPECT_EQ(requestsTo("/rest/v1/conversations"), 1);
    EXPECT_EQ(view->shown("dayHeading").size(), 3u);
    EXPECT_EQ(model(*view).recentMeetingGroups().size(), 3)
        << "five meetings at most, on three days";
    int rows = 0;
    for (const QVariant& g : model(*view).recentMeetingGroups())
        rows += int(g.toMap()["rows"].toList().size());
    EXPECT_EQ(rows, 5);
    auto* first = view->find("meetingRow_" + ids[0].toUpper());
    EXPECT_EQ(QmlView::findIn(first, "meetingTitle")->property("text").toString(),
              "Untitled Meeting");
    EXPECT_EQ(model(*view).recentChats().size(), 5);
    view->screenshot("home", "recent-activity");

    // Shown again with conversations held: not fetched again.
    view->root()->setVisible(false);
    view->root()->setVisible(true);
    // Long enough for an unwanted second fetch to reach the log before the count is read again.
    spin(100);
    EXPECT_EQ(requestsTo("/rest/v1/conversations"), 1);

    view->click(first);
    EXPECT_TRUE(selection.is(SidebarSelection::meeting(*json::parseUuid(ids[0]))));
    view->click(view->find("chatRow_" + conversations[0].toUpper()));
    // Opening a chat takes a moment, so the selection is waited for, where the meeting's click
    // above is checked at once.
    ASSERT_TRUE(waitFor([&] { return selection.is(SidebarSelection::chat()); }));
    EXPECT_EQ(chat->activeConversationIdText(), conversations[0].toUpper());
}

// Private mode: the notice over the page and the meetings beside it tell the same story, the
// meeting kept on this computer listed with the cloud ones. An avatar's letter is a whole
// character, also one that takes two UTF-16 units.
TEST_F(HomeViewTest, InPrivateModeTheNoticeAgreesWithTheMeetingsListed) {
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    // The mode is a setting shared by the whole process. The guard sets it back even when an
    // ASSERT leaves the test early, so later tests do not start in private mode.
    const auto cloudAgain =
        qScopeGuard([] { LocalAISettings::setProcessingMode(AIProcessingMode::Cloud); });
    Meeting local;
    // This meeting is saved in the local repository alone and never inserted in the backend, so it
    // can reach the list by no other way than the store joining both sources.
    local.id = QUuid::createUuid();
    local.userId = LocalMeetingRepository::localUserID();
    local.source = LocalMeetingRepository::localSource.toString();
    local.title = QStringLiteral("Kept on this computer");
    // The fox is U+1F98A, two UTF-16 units. Taking the first QChar of the name would give half a
    // character, and the comparison of the initials below would fail.
    local.attendees = QStringList{QStringLiteral("\U0001F98A Fox <fox@example.com>")};
    local.createdAt = local.updatedAt = QDateTime::currentDateTimeUtc();
    LocalMeetingRepository::save(local);
    // Ten minutes older than the local meeting, which puts it second in the list. Its attendee
    // begins with a small letter, so the check also covers the raising to a capital.
    addMeeting("Cloud call", QDateTime::currentDateTime().addSecs(-600),
               {{"attendees", QJsonArray{"\u00e9mile <emile@example.com>"}}});
    awaitTask(meetings->loadMeetings());
    ASSERT_EQ(meetings->meetings().size(), 2);

    auto view = open(QSize(716, 900));
    ASSERT_TRUE(waitFor([&] { return shown(view->find("privateModeNoticeText")); }));
    spin(30);
    const QString notice = view->find("privateModeNoticeText")->property("text").toString();
    EXPECT_FALSE(notice.contains("not included")) << notice.toStdString();
    EXPECT_TRUE(notice.contains("stored on this computer")) << notice.toStdString();
    QStringList initials;
    // The rows are gathered across the day groups, so the expected order holds also when midnight
    // falls between the two meetings.
    for (const QVariant& g : model(*view).recentMeetingGroups())
        for (const QVariant& row : g.toMap()["rows"].toList())
            initials << row.toMap()["initial"].toString();
    EXPECT_EQ(initials, (QStringList{QStringLiteral("\U0001F98A"), QStringLiteral("\u00c9")}));
    EXPECT_TRUE(shown(view->find("meetingRow_" + json::uuidString(local.id))));
    view->screenshot("home", "private-mode");
}

// The recent chats follow the store: rows keep their items and take the new values, a shorter
// list drops its last rows, and only the first and last row round the card's corners.
TEST_F(HomeViewTest, RecentRowsFollowTheStoreAndRoundOnlyTheCardsEnds) {
    // The minutes fall from 50 to 48, so "Chat 0" is the top row and "Chat 2" the bottom one.
    QStringList ids;
    for (int i = 0; i < 3; ++i)
        ids << addConversation(QString("Chat %1").arg(i), 50 - i);
    auto view = open();
    ASSERT_TRUE(waitFor([&] { return chat->conversations().size() == 3; }));
    spin(30);
    const auto row = [&](const QString& id) {
        return qobject_cast<RecentRow*>(view->find("chatRow_" + id.toUpper()));
    };
    // The pointer is kept across the deletion below: comparing it with the row at position 0
    // afterwards tells a reused item from a new one.
    RecentRow* first = row(ids[0]);
    ASSERT_TRUE(first && row(ids[1]) && row(ids[2]));
    auto* list = qobject_cast<RecentList*>(first->parentItem());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 3);
    EXPECT_EQ(first->topCornerRadius(), 13);
    // The top row of several is square at the bottom, where the next row joins it; the 13 points
    // of rounding belong to the card's outer corners.
    EXPECT_EQ(first->bottomCornerRadius(), 0);
    EXPECT_EQ(row(ids[2])->bottomCornerRadius(), 13);
    EXPECT_EQ(row(ids[2])->y(), row(ids[1])->y() + row(ids[1])->height())
        << "rows one under the other";

    // Deleting the top chat shifts the values up by one: the first item takes "Chat 1", the second
    // takes "Chat 2", and the third is dropped.
    awaitTask(chat->deleteConversation(*json::parseUuid(ids[0])));
    spin(30);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->rowAt(0), first) << "the row was made again";
    // RecentRow::setRow renames the item at once from the new id, while its parts are made again
    // at the next polish. The name and the row's values are therefore what show that the item was
    // handed on.
    EXPECT_EQ(first->objectName(), "chatRow_" + ids[1].toUpper());
    EXPECT_EQ(first->row().value("title").toString(), "Chat 1");
    // The second row used to be in the middle, square at both ends; as the last one it now has to
    // round its bottom and stay square at the top.
    EXPECT_EQ(list->rowAt(1)->bottomCornerRadius(), 13);
    EXPECT_EQ(list->rowAt(1)->topCornerRadius(), 0);
    EXPECT_EQ(view->find("chatRow_" + ids[2].toUpper()), list->rowAt(1));
    // The list asks for exactly the height of its two rows, so neither the dropped row nor any gap
    // is still counted.
    EXPECT_EQ(list->implicitHeight(), list->rowAt(0)->height() + list->rowAt(1)->height());
}

// Adds to the home fixture what the insight page needs: the insight store with its page wrapper,
// the functions that seed insights, and an embed page served by the same backend.
class InsightPageTest : public HomeViewTest {
protected:
    void SetUp() override {
        HomeViewTest::SetUp();
        analysisFunctions = std::make_unique<localbackend::AnalysisFunctions>(*backend);
        insights = std::make_unique<InsightStore>(client.get());
        library = std::make_unique<InsightStoreForPages>(*insights);
        // The videos of these pages play from the stand-in, never from the video service.
        embedPage = std::make_unique<localbackend::EmbedPlayerPage>(*backend);
        // VideoEmbed reads the variable at each use, so setting it before a page is opened is
        // enough. The backend's address is plain http on this computer, which the setting accepts.
        qputenv("TESSARINE_VIDEO_EMBED_URL", backend->url().toString().toUtf8());
    }
    void TearDown() override {
        // The variable belongs to the whole process, so it is removed here and later tests get the
        // built-in host again. The wrapper then goes before the store it was made over, and the
        // base fixture last, with the client the store uses.
        qunsetenv("TESSARINE_VIDEO_EMBED_URL");
        embedPage.reset();
        library.reset();
        insights.reset();
        analysisFunctions.reset();
        HomeViewTest::TearDown();
    }
    // The id is among the initial properties, so the page starts on the insight instead of first
    // appearing without one.
    std::unique_ptr<QmlView> openInsight(const QString& id) {
        auto view = std::make_unique<QmlView>(
            QmlView::Source{
                QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/home/qml/InsightDetailView.qml")),
                {},
                {{"selection", QVariant::fromValue(&selection)},
                 {"insights", QVariant::fromValue<QObject*>(library.get())},
                 {"meetings", QVariant::fromValue<QObject*>(meetingList.get())},
                 {"insightId", id}}},
            QSize(900, 1000), design::Palette::paperSunken());
        spin(30);
        return view;
    }
    int insightLoads() const { return requestsTo("/rest/v1/coaching_insights"); }
    // Counts screen views alone; an ordinary event of the same name would not be included.
    size_t screens(const QString& name) const {
        size_t n = 0;
        for (const auto& call : analytics->delivered(RecordingAnalyticsClient::Kind::Screen))
            n += call.name == name;
        return n;
    }
    // Read by property name, so no model type is needed here. The root has to hold a model, since
    // its pointer is used at once.
    QString state(QmlView& view) const {
        return view.root()->property("model").value<QObject*>()->property("state").toString();
    }

    std::unique_ptr<localbackend::AnalysisFunctions> analysisFunctions;
    std::unique_ptr<InsightStore> insights;
    std::unique_ptr<InsightStoreForPages> library;
    std::unique_ptr<localbackend::EmbedPlayerPage> embedPage;
};

// The page scrolls by the wheel and by touch; a mouse drag does not flick it (as a scroll view).
TEST_F(HomeViewTest, TheWheelAndTouchScrollThePageAndAMouseDragDoesNot) {
    // Five chats and five meetings fill both lists, which makes the page much taller than the 400
    // points of the window opened below.
    for (int i = 0; i < 5; ++i)
        addConversation(QString("Chat %1").arg(i), 50 - i);
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 5; ++i)
        addMeeting(QString("Meeting %1").arg(i), now.addSecs(-60 * i));
    awaitTask(meetings->loadMeetings());
    auto view = open(QSize(1000, 400));
    ASSERT_TRUE(waitFor([&] { return chat->conversations().size() == 5; }));
    spin(30);
    QQuickItem* page = view->find("homeScroll");
    ASSERT_TRUE(page);
    // A precondition of the test: with less than 200 points to scroll, the drags below could not
    // show a full movement, and a page that fits would pass the mouse check for the wrong reason.
    ASSERT_GT(page->property("contentHeight").toReal(), page->height() + 200);
    const auto contentY = [&] { return page->property("contentY").toReal(); };
    QQuickWindow& window = view->window();
    // On the page's margin, beside its rows.
    const QPoint at(12, 330);

    QTest::mousePress(&window, Qt::LeftButton, {}, at);
    // Twenty steps of 10 points with short pauses look like a real drag. A single jump might not
    // be taken for a flick, and the check would then prove nothing.
    for (int dy = 10; dy <= 200; dy += 10)
        QTest::mouseMove(&window, at - QPoint(0, dy), 5);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, at - QPoint(0, 200));
    // A flick goes on after the release, so the position is read after a while rather than at
    // once.
    spin(200);
    EXPECT_EQ(contentY(), 0.0) << "a mouse drag flicked the page";

    // An angle of -120 is one notch of an ordinary wheel turned towards the user, which scrolls
    // down. The pixel delta stays empty, as with a mouse that reports notches only.
    QWheelEvent wheel(at, window.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(&window, &wheel);
    EXPECT_TRUE(waitFor([&] { return contentY() > 0; })) << "the wheel did not scroll the page";

    // Back to the top, or the distance scrolled by the wheel would satisfy the touch check.
    page->setProperty("contentY", 0);
    QPointingDevice* touch = QTest::createTouchDevice();
    QTest::touchEvent(&window, touch).press(0, at);
    // The same path as the mouse drag, so the kind of device is what makes the difference between
    // the two results.
    for (int dy = 10; dy <= 200; dy += 10) {
        QTest::qWait(5);
        QTest::touchEvent(&window, touch).move(0, at - QPoint(0, dy));
    }
    QTest::touchEvent(&window, touch).release(0, at - QPoint(0, 200));
    EXPECT_TRUE(waitFor([&] { return contentY() > 0; })) << "a touch drag did not scroll the page";
}

// Compares the whole text, so any change to the page's markup has to be made here as well. The
// host ends in a slash and must not get a second one, and the id's "_" and "-" stay as they are.
TEST(VideoEmbedPage, TheExactPageAroundTheEmbedAddress) {
    EXPECT_EQ(
        VideoEmbed::pageText(QUrl("https://video.example/"), "abcDEF123_-", 42),
        "<html><head>\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<style>body{margin:0;background:#000}iframe{width:100%;height:100%;border:none}</style>\n"
        "</head><body>\n"
        "<iframe src=\"https://video.example/embed/abcDEF123_-?start=42&rel=0\"\n"
        " allow=\"autoplay; encrypted-media\" allowfullscreen></iframe>\n"
        "</body></html>");
}

TEST(VideoEmbedPage, AnIdStaysOneSegmentOfTheAddressAndInsideItsAttribute) {
    // Beside ordinary ids, the table fixes the edges: a negative second is written as it is, an
    // empty id still gives an address, and "é" is encoded as its two UTF-8 bytes, %C3%A9. In
    // "../../evil" the dots remain but each slash becomes %2F, so there is no parent segment to
    // resolve.
    struct Case {
        QString id;
        int start;
        QString address;
    } cases[] = {
        {"abcDEF123_-", 0, "https://h/embed/abcDEF123_-?start=0&rel=0"},
        {"abc", -5, "https://h/embed/abc?start=-5&rel=0"},
        {"", 7, "https://h/embed/?start=7&rel=0"},
        {"x\"><script>alert(1)</script>", 0,
         "https://h/embed/x%22%3E%3Cscript%3Ealert%281%29%3C%2Fscript%3E?start=0&rel=0"},
        {"../../evil?autoplay=1#", 3,
         "https://h/embed/..%2F..%2Fevil%3Fautoplay%3D1%23?start=3&rel=0"},
        {"vid\u00e9o", 1, "https://h/embed/vid%C3%A9o?start=1&rel=0"},
    };
    const QUrl host("https://h/");
    for (const Case& c : cases) {
        EXPECT_EQ(VideoEmbed::embedAddress(host, c.id, c.start), c.address) << c.id.toStdString();
        const QString page = VideoEmbed::pageText(host, c.id, c.start);
        // The page itself has eleven: seven opening tags would be wrong to expect, as there are
        // six (html, head, meta, style, body, iframe) and five closing ones, meta having none.
        EXPECT_EQ(page.count("<"), 11) << "no element of the id's own: " << c.id.toStdString();
        // Four around the meta element's two values and four around the frame's src and allow; an
        // id that brought its own would raise the count.
        EXPECT_EQ(page.count("\""), 8)
            << "no quotation mark of the id's own: " << c.id.toStdString();
    }
}

TEST(VideoEmbedPage, TheOriginIsTheBaseAddressOnlyWhenItIsOne) {
    // The accepted addresses come back with "/" as their path, so the expected values end in a
    // slash that the input lacks.
    EXPECT_EQ(VideoEmbed::baseAddress("https://tessarine.example"),
              QUrl("https://tessarine.example/"));
    EXPECT_EQ(VideoEmbed::baseAddress("http://127.0.0.1:8080"), QUrl("http://127.0.0.1:8080/"));
    // One example for each way to fail: empty text, no address at all, no host, no scheme, a space
    // in the host, plain http to another computer, and a scheme that is not for the web.
    for (const char* origin :
         {"", "not an address", "https://", "//no-scheme.example", "https://exa mple.com",
          "http://tessarine.example", "javascript:alert(1)"})
        EXPECT_TRUE(VideoEmbed::baseAddress(origin).isEmpty()) << origin;
}

// The host setting: https anywhere, plain http only on this computer; without a usable host
// there is no page to load.
TEST(VideoEmbedPage, TheHostIsAnHttpsAddressOrOneOnThisComputer) {
    // Made before the variable is first set, so it is removed again however the test ends.
    const auto restore = qScopeGuard([] { qunsetenv("TESSARINE_VIDEO_EMBED_URL"); });
    qputenv("TESSARINE_VIDEO_EMBED_URL", "http://127.0.0.1:4321");
    EXPECT_EQ(VideoEmbed::embedAddress(VideoEmbed::embedHost(), "v", 1),
              "http://127.0.0.1:4321/embed/v?start=1&rel=0");
    qputenv("TESSARINE_VIDEO_EMBED_URL", "http://videos.example");
    // Plain http to another computer is refused, and the empty host carries on into an empty page
    // instead of a frame without an address.
    EXPECT_TRUE(VideoEmbed::embedHost().isEmpty());
    EXPECT_TRUE(VideoEmbed::pageText(VideoEmbed::embedHost(), "v", 1).isEmpty());
    qunsetenv("TESSARINE_VIDEO_EMBED_URL");
    // Holds for a build that leaves TESSARINE_VIDEO_EMBED_URL at the default defined in
    // VideoEmbed.cpp.
    EXPECT_EQ(VideoEmbed::embedHost(), QUrl("https://www.youtube.com/")) << "the built-in host";
}

// The player in a real web view, against the stand-in's embed page on a loopback host: the
// frame asks for the stored id and second, a hostile id adds no element to the page, and the
// page loads again only when the id or the second changes.
TEST(VideoPlayer, LoadsTheEmbedPageInARealWebView) {
    // The order of these locals matters: they are destroyed from the last to the first, so the
    // view goes while the backend, its embed page and the variable are still there.
    localbackend::LocalBackend backend;
    localbackend::EmbedPlayerPage embedPage(backend);
    ASSERT_TRUE(backend.listen());
    const auto restore = qScopeGuard([] { qunsetenv("TESSARINE_VIDEO_EMBED_URL"); });
    qputenv("TESSARINE_VIDEO_EMBED_URL", backend.url().toString().toUtf8());
    // The player is extended with a probe that runs a script inside the loaded page. The script's
    // answer comes back later through a callback, so probe() first clears the property and the
    // test waits until it holds a value again.
    QmlView view(QmlView::Source{QUrl("qrc:/home/tests/Player.qml"),
                                 R"qml(
import QtQuick
import Tessarine
YouTubePlayerView {
    property var probed
    function probe() {
        probed = undefined
        frame.runJavaScript("JSON.stringify({tags: Array.from(document.querySelectorAll('*')).map(e => e.tagName),"
                            + " src: document.querySelector('iframe').src})", function(result) { probed = result })
    }
})qml",
                                 {{"videoID", "abc"}, {"startSeconds", 90}}},
                 QSize(640, 360));
    QQuickItem* player = view.root();
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->property("hasWebView").toBool())
        << "the QtWebEngine QML module is missing (scripts/install-deps)";
    // Keeps just the frame's own requests, so anything else a web view may ask the host for does
    // not disturb the counts.
    const auto embedRequests = [&] {
        QList<localbackend::Request> out;
        for (const localbackend::Request& r : backend.requests())
            if (r.path.startsWith(u"/embed/"))
                out.append(r);
        return out;
    };
    const auto query = [](const localbackend::Request& r) { return r.query; };
    const QList<QPair<QString, QString>> at90{{"start", "90"}, {"rel", "0"}};
    // The long limit leaves room for the web engine to start; the wait ends as soon as the request
    // is there.
    ASSERT_TRUE(waitFor([&] { return embedRequests().size() == 1; }, 30000))
        << "the frame never asked the host";
    EXPECT_EQ(embedRequests()[0].path, "/embed/abc");
    EXPECT_EQ(query(embedRequests()[0]), at90);
    const auto dom = [&] {
        QMetaObject::invokeMethod(player, "probe");
        // The cleared property reads as an invalid QVariant, so this waits for the new answer and
        // cannot pick up the one from an earlier probe.
        EXPECT_TRUE(waitFor([&] { return player->property("probed").isValid(); }));
        return QJsonDocument::fromJson(player->property("probed").toString().toUtf8()).object();
    };
    // The elements of VideoEmbed::pageText in document order. The frame's own document is not
    // searched by the script, so the list does not depend on what the host serves.
    const QJsonArray pageTags{"HTML", "HEAD", "META", "STYLE", "BODY", "IFRAME"};
    EXPECT_EQ(dom()["tags"].toArray(), pageTags);

    // The same values again are no change: the playing video is not restarted.
    player->setProperty("videoID", "abc");
    player->setProperty("startSeconds", 90);
    // Time for a needless reload to show in either count below.
    spin(300);
    EXPECT_EQ(player->property("loads").toInt(), 1);
    EXPECT_EQ(embedRequests().size(), 1);

    // If this id could end the src attribute, the page would gain an IMG and a B element and the
    // image would ask the host for "/embed/injected". Its "&" and "?" try the same on the query.
    const QString hostile = R"id(x"><img src="/embed/injected" onerror="alert(1)"><b a=&b?c)id";
    player->setProperty("videoID", hostile);
    ASSERT_TRUE(waitFor([&] { return embedRequests().size() == 2; }, 30000));
    // The backend reports the path decoded, so the id is compared in its raw form, slash included.
    EXPECT_EQ(embedRequests()[1].path, "/embed/" + hostile) << "the whole id is one path segment";
    EXPECT_EQ(query(embedRequests()[1]), at90);
    // The same six elements as before: the id stayed inside the attribute.
    EXPECT_EQ(dom()["tags"].toArray(), pageTags);
    player->setProperty("startSeconds", 7);
    ASSERT_TRUE(waitFor([&] { return embedRequests().size() == 3; }, 30000));
    EXPECT_EQ(query(embedRequests()[2]),
              (QList<QPair<QString, QString>>{{"start", "7"}, {"rel", "0"}}));
    spin(200);
    // The pause gives an image of the id's own time to be asked for; the three requests seen must
    // all be those of the frame.
    for (const localbackend::Request& r : embedRequests())
        EXPECT_NE(r.path, "/embed/injected");
    // One load for each real change: the first page, the new id and the new second. Setting equal
    // values in between added none.
    EXPECT_EQ(player->property("loads").toInt(), 3);
}

// A full-screen request of the page (a key asking for the whole screen, as the video's own
// button does: a request needs a person's gesture) takes the web view over the whole window,
// which goes full screen; leaving it puts the view back in the player and the window as it was.
// The web view takes keys only where it is composited: home_video_full_screen runs this on a
// virtual display with GL; the offscreen run skips it.
TEST(VideoPlayerOnDisplay, FullScreenRequestsFillTheWindowAndLeavingRestoresIt) {
    if (QGuiApplication::platformName() == u"offscreen")
        GTEST_SKIP() << "needs a display server (home_video_full_screen)";
    localbackend::LocalBackend backend;
    localbackend::EmbedPlayerPage embedPage(backend);
    ASSERT_TRUE(backend.listen());
    const auto restore = qScopeGuard([] { qunsetenv("TESSARINE_VIDEO_EMBED_URL"); });
    qputenv("TESSARINE_VIDEO_EMBED_URL", backend.url().toString().toUtf8());
    QmlView view(QmlView::Source{QUrl("qrc:/home/tests/FullScreenPlayer.qml"),
                                 R"qml(
import QtQuick
import Tessarine
YouTubePlayerView {
    property var answer
    function run(script) {
        answer = undefined
        frame.runJavaScript(script, function(result) { answer = String(result) })
    }
})qml",
                                 {{"videoID", "abc"}, {"startSeconds", 5}}},
                 QSize(640, 360));
    QQuickItem* player = view.root();
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->property("hasWebView").toBool())
        << "the QtWebEngine QML module is missing (scripts/install-deps)";
    // The script below is run in the page, so the test first waits until the page has got as far
    // as asking for its frame.
    ASSERT_TRUE(waitFor(
        [&] {
            for (const localbackend::Request& r : backend.requests())
                if (r.path.startsWith(u"/embed/"))
                    return true;
            return false;
        },
        30000))
        << "the page never loaded";
    // Runs a script in the page and waits for its result. The QML side clears the last answer
    // first and turns the new one into text, so even a script without a value ends the wait, with
    // "undefined".
    const auto run = [&](const QString& script) {
        QMetaObject::invokeMethod(player, "run", Q_ARG(QVariant, script));
        EXPECT_TRUE(waitFor([&] { return player->property("answer").isValid(); }));
        return player->property("answer").toString();
    };
    // The request is made inside a key handler because the web engine grants full screen only
    // after a person's input; called straight from this script it would be refused. The trailing
    // 'ready' is the script's value and confirms that the handler is in place.
    ASSERT_EQ(run("document.addEventListener('keydown', () => "
                  "document.documentElement.requestFullscreen()); 'ready'"),
              "ready");
    auto* frame = player->property("frame").value<QQuickItem*>();
    ASSERT_TRUE(frame);
    // Remembered for the last check. A window that began in full screen would make both the change
    // and the return meaningless.
    const QWindow::Visibility before = view.window().visibility();
    ASSERT_NE(before, QWindow::FullScreen);

    // Focused as a person focuses it, the pointer over the page and a press into it, then the key
    // (with the pauses a hand leaves, which the page's process needs to take the focus).
    frame->forceActiveFocus();
    view.move(QPointF(320, 180));
    spin(200);
    QTest::mousePress(&view.window(), Qt::LeftButton, {}, QPoint(320, 180));
    spin(100);
    QTest::mouseRelease(&view.window(), Qt::LeftButton, {}, QPoint(320, 180));
    spin(500);
    QTest::keyClick(&view.window(), Qt::Key_F);
    // The player's own flag comes first: it turns true when the page's request arrives, and the
    // window follows, which is why its visibility is waited for separately.
    ASSERT_TRUE(waitFor([&] { return player->property("fullScreen").toBool(); }, 10000))
        << "no full-screen request arrived";
    EXPECT_TRUE(waitFor([&] { return view.window().visibility() == QWindow::FullScreen; }));
    EXPECT_EQ(frame->parentItem(), view.window().contentItem()) << "the web view fills the window";
    // The page has to agree that it is in full screen; a window enlarged without the request being
    // accepted would leave fullscreenElement null.
    EXPECT_EQ(run("String(document.fullscreenElement !== null)"), "true");

    run("document.exitFullscreen(); 'left'");
    ASSERT_TRUE(waitFor([&] { return !player->property("fullScreen").toBool(); }, 10000));
    // The web view is handed back to the same player rather than replaced, so the page in it goes
    // on.
    EXPECT_EQ(frame->parentItem(), player);
    EXPECT_TRUE(waitFor([&] { return view.window().visibility() == before; }));
}

// Changes the id on one open page and counts the loads. An id that is not held costs one reload
// each time it is set, also when it was missing before, and the page then settles on not found.
TEST_F(InsightPageTest, OneForcedReloadPerMissingId) {
    // The delay of 300 ms keeps the loading state up long enough to be checked before the empty
    // answer arrives.
    backend->addFault(Fault("GET", "/rest/v1/coaching_insights", Fault::Kind::Respond,
                            Response::json(200, QJsonArray{}), 300));
    const QString a = json::newUuidString();
    const QString b = json::newUuidString();
    auto view = openInsight(a);
    EXPECT_TRUE(shown(view->find("insightLoading")));
    view->screenshot("insight", "loading");
    ASSERT_TRUE(waitFor([&] { return state(*view) == "notFound"; }));
    EXPECT_EQ(insightLoads(), 1);
    view->screenshot("insight", "not-found");
    view->root()->setProperty("insightId", b);
    // The state already reads notFound from the id before, so the load count is part of the
    // condition; the state alone would end the wait before the new reload had begun.
    ASSERT_TRUE(waitFor([&] { return state(*view) == "notFound" && insightLoads() == 2; }));
    view->root()->setProperty("insightId", a);
    ASSERT_TRUE(waitFor([&] { return state(*view) == "notFound" && insightLoads() == 3; }));
    spin(100);
    EXPECT_EQ(insightLoads(), 3) << "A, B and A again: three reloads, no more";
    // A failed reload ends in the not-found state too.
    backend->addFault(Fault("GET", "/rest/v1/coaching_insights", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "down"}})));
    // Text that is no UUID is treated like any other missing id: one reload, the fourth, which
    // fails here, and then the same not-found state.
    view->root()->setProperty("insightId", "not-a-uuid");
    ASSERT_TRUE(waitFor([&] { return state(*view) == "notFound" && insightLoads() == 4; }));
    // Four ids were tried and none was found, so no view of the detail screen may have been
    // recorded.
    EXPECT_EQ(screens("Insight Detail"), 0u);
}

// Opens an insight that the store already holds and checks each kind of block, the recordings that
// can be played and where the clicks lead.
TEST_F(InsightPageTest, FoundInsightShowsItsBlocksAndCitedRecordings) {
    const QString withFile =
        addMeeting("Weekly", QDateTime::currentDateTime(), {{"audio_file_name", "weekly.m4a"}});
    const QString withoutFile =
        addMeeting("Gone", QDateTime::currentDateTime(), {{"audio_file_name", "gone.m4a"}});
    {
        // An empty file is enough, as the test checks that a recording is present and does not
        // play it. The second meeting names a file that is not created, so the name alone must not
        // offer playback.
        QFile f(QDir(Paths::recordings()).filePath("weekly.m4a"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    awaitTask(meetings->loadMeetings());
    const QString id = json::newUuidString();
    // The texts carry Markdown and HTML on purpose, to show that they are displayed as written.
    // The meetings block cites one meeting twice, one without its file and one that does not
    // exist; the last block has neither heading nor text.
    const QJsonArray blocks{
        QJsonObject{{"id", "b1"},
                    {"type", "text"},
                    {"heading", "**Why** it matters"},
                    {"text", "# Not a heading [link](x) <b>bold</b>"}},
        QJsonObject{
            {"id", "b2"},
            {"type", "meetings"},
            {"heading", "Moments"},
            {"meetings",
             QJsonArray{
                 QJsonObject{{"meeting_id", withFile},
                             {"label", "Weekly sync"},
                             {"excerpt", "so, um"},
                             {"audio_start_seconds", 95.5}},
                 QJsonObject{{"meeting_id", withFile}, {"label", "Weekly again"}},
                 QJsonObject{{"meeting_id", withoutFile}, {"label", "Gone"}, {"excerpt", ""}},
                 QJsonObject{{"meeting_id", json::newUuidString()}, {"label", "Missing"}}}}},
        QJsonObject{{"id", "b3"},
                    {"type", "resources"},
                    {"resources", QJsonArray{QJsonObject{{"id", "r1"},
                                                         {"type", "article"},
                                                         {"title", "Bad link"},
                                                         {"url", "javascript:alert(1)"}},
                                             QJsonObject{{"id", "r2"},
                                                         {"type", "youtube"},
                                                         {"title", "Pausing"},
                                                         {"description",
                                                          "A short talk on the pause before an "
                                                          "answer, and why a listener trusts it "
                                                          "more than a quick reply, with three "
                                                          "ways to practise it in your next "
                                                          "meetings and interviews."},
                                                         {"url", "abcDEF123_-"},
                                                         {"start_seconds", 42}}}}},
        QJsonObject{{"id", "b4"}, {"type", "text"}}};
    analysisFunctions->seedInsights(userId, {QJsonObject{{"id", id},
                                                         {"title", "Pause *before* answering"},
                                                         {"subtitle", "From 3 meetings"},
                                                         {"icon", "lightbulb"},
                                                         {"created_at", "2025-02-01T10:00:00Z"},
                                                         {"blocks", blocks}}});
    awaitTask(insights->fetchInsights(true));
    const int loads = insightLoads();
    auto view = openInsight(id);
    // Checked without a wait: a held insight has to be found at once, with no loading state before
    // it.
    ASSERT_EQ(state(*view), "found");
    spin(50);
    EXPECT_EQ(insightLoads(), loads) << "a held insight is shown without a reload";
    EXPECT_EQ(screens("Insight Detail"), 1u);
    EXPECT_EQ(eventCount("insight_viewed"), 1u);
    EXPECT_EQ(view->find("insightTitle")->property("text").toString(), "Pause *before* answering");
    // The icon tile stands beside the subtitle, between the back button and the title.
    const QRectF tile = view->find("insightIcon")->mapRectToScene(QRectF(0, 0, 28, 28));
    const QQuickItem* back = view->find("insightBack");
    const QQuickItem* title = view->find("insightTitle");
    EXPECT_GE(tile.top(), back->mapToScene({0, back->height()}).y());
    EXPECT_LE(tile.bottom(), title->mapToScene({0, 0}).y());
    EXPECT_EQ(view->find("textBlockBody")->property("textFormat").toInt(), int(Qt::PlainText));
    // The citation of the unknown meeting keeps its row as well; rows follow the citations, not
    // the meetings found.
    EXPECT_EQ(view->shown("meetingRow").size(), 4u) << "one meeting cited twice gives two rows";
    // A row's chevron keeps to its trailing edge, inside the row's 12 points of padding.
    QQuickItem* refRow = view->shown("meetingRow")[0];
    QQuickItem* refChevron = QmlView::findIn(refRow, "meetingHeaderChevron");
    ASSERT_NE(refChevron, nullptr);
    EXPECT_NEAR(refChevron->mapToScene({refChevron->width(), 0}).x(),
                refRow->mapToScene({refRow->width(), 0}).x() - 12, 1);
    // The first two citations share weekly.m4a and each get a player. The third meeting's file is
    // missing and the fourth meeting is unknown, so those rows have none.
    EXPECT_EQ(view->shown("excerptPlayer").size(), 2u)
        << "only the recording on this computer, once per row";
    // The video plays inside its card: a black 16:9 frame over the whole entry width, its page
    // made from the stored id and second and loaded once.
    QQuickItem* player = view->find("youTubePlayer");
    ASSERT_TRUE(player);
    EXPECT_GT(player->width(), 300);
    // At a width of 640, for example, the height must be 360; half a point is allowed for
    // rounding.
    EXPECT_NEAR(player->height(), player->width() * 9 / 16, 0.5);
    EXPECT_EQ(player->property("color").value<QColor>(), QColor(Qt::black));
    EXPECT_TRUE(
        player->property("pageText").toString().contains("/embed/abcDEF123_-?start=42&rel=0"));
    ASSERT_TRUE(player->property("hasWebView").toBool());
    EXPECT_EQ(player->property("loads").toInt(), 1);
    // The video's description keeps two points between its lines.
    QQuickItem* description = view->find("videoDescription");
    const int lines = description->property("lineCount").toInt();
    // The space between lines can be measured only when the text wraps, which is why the seeded
    // description is long.
    ASSERT_GE(lines, 2);
    // The average height of a line, less the font's own height, is the added space. It has to come
    // to two points, with a small allowance below and less than one point above.
    const qreal pitch = description->property("contentHeight").toReal() / lines;
    const qreal fontHeight = QFontMetricsF(description->property("font").value<QFont>()).height();
    EXPECT_GE(pitch - fontHeight, 2 - 0.01);
    EXPECT_LT(pitch - fontHeight, 3);
    view->screenshot("insight", "found");

    auto model = view->root()->property("model").value<QObject*>();
    // Index 1 is the meetings block, and its items keep the order of the citations: 0 has its
    // recording here, 2 has a file name without a file.
    const QVariantList items = model->property("blocks").toList()[1].toMap()["items"].toList();
    EXPECT_TRUE(items[0].toMap().contains("recordingUrl"));
    EXPECT_FALSE(items[2].toMap().contains("recordingUrl"));
    // The fourth header belongs to the meeting that does not exist. Its id is still a valid UUID,
    // so the click leads to that meeting's selection all the same.
    view->click(view->shown("meetingHeader")[3]);
    EXPECT_TRUE(selection.is(
        SidebarSelection::meeting(*json::parseUuid(items[3].toMap()["meetingId"].toString()))));
    view->click(view->find("insightBack"));
    EXPECT_TRUE(selection.is(SidebarSelection::insights()));
}

}  // namespace
}  // namespace tessarine::testing
