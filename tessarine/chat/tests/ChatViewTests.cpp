/*
 * Loads the chat's QML into a window, drives it with clicks, keys and input-method events, and
 * checks the items it finds by name together with the store and selection behind them. A user's
 * action goes from the page to the ChatStore or the SelectionBinding and comes back as changed
 * items, so tests let the event loop run briefly before they read the page. Landing texts and link
 * rules are tested directly, without a page. The Markdown tests need no store: they measure the
 * lines of the laid-out text documents, because spacing cannot be read from the text itself.
 */
#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QPointer>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>

#include "ChatFixture.h"
#include "QmlView.h"
#include "RestStore.h"
#include "app/AppState.h"
#include "app/MeetingRecordingsForChat.h"
#include "app/MeetingServicesOnBackend.h"
#include "chat/ChatLanding.h"
#include "chat/ChatLinks.h"
#include "chat/ChatStore.h"
#include "design/MarkdownRenderer.h"
#include "design/Palette.h"
#include "foundation/Json.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Paths.h"
#include "meetings/MeetingStore.h"
#include "settings/SettingsPage.h"
#include "shared/SidebarSelection.h"

namespace tessarine::testing {
namespace {

using localbackend::ChatScript;
using localbackend::Fault;
using localbackend::Response;
using localbackend::StreamPart;

// The processing mode, the default locale and the link handlers belong to the whole process, not
// to one fixture. SetUp therefore sets each of them anew, whatever an earlier test left behind.
class ChatViewTest : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        dataRoot = std::make_unique<TempDataRoot>();
        // In private mode a cover lies over the page, so the tests that click and type need the
        // cloud mode.
        LocalAISettings::setProcessingMode(AIProcessingMode::Cloud);
        // The page formats dates with the locale, and tests expect English forms such as "2 hr.
        // ago".
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        session = signIn(*client);
        store = std::make_unique<ChatStore>(*client, *service);
        // Records the address instead of opening a browser. The handler captures this fixture, so
        // it must not stay installed once the fixture is gone.
        ChatLinks::setOpener([this](const QUrl& url) { opened.append(url); });
        // As the application does: a settings link becomes its pending deep link.
        ChatLinks::setAppLinkHandler(
            [](const DeepLinkDestination& link) { AppState::shared().setPendingDeepLink(link); });
    }
    // The handlers are removed first, while the fixture that one of them captures is still whole.
    // The store then goes before the base takes down the client and service it was built on.
    void TearDown() override {
        ChatLinks::setAppLinkHandler(nullptr);
        ChatLinks::setOpener(nullptr);
        store.reset();
        QLocale::setDefault(QLocale::c());
        dataRoot.reset();
        ChatTest::TearDown();
    }
    // The page gets plain pointers to the store and the selection, so the view has to be destroyed
    // before them; as a local of the test body it is, since TearDown runs later. The short spin
    // lets the page settle and begin its first loading.
    std::unique_ptr<QmlView> open(QSize size = QSize(1000, 760)) {
        auto view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/chat/qml/ChatView.qml")),
                            {},
                            {{"chatStore", QVariant::fromValue(store.get())},
                             {"selection", QVariant::fromValue(&selection)}}},
            size, design::Palette::paperSunken());
        spin(80);
        return view;
    }
    // A missing item gives an empty text, so the comparison fails with a readable message instead
    // of a crash on a null pointer.
    static QString textOf(QQuickItem* item) {
        return item ? item->property("text").toString() : QString();
    }
    // The parts are sent in order, each after its own delay in milliseconds, and an empty part
    // only holds the stream open.
    void queue(QList<StreamPart> parts) {
        ChatScript script;
        script.parts = std::move(parts);
        chat->queueScript(script);
    }
    QString userId() const { return session.user.id.toString(QUuid::WithoutBraces); }
    bool waitIdle() {
        return waitFor([&] { return !store->isStreaming(); });
    }
    void shoot(QmlView& view, const QString& name) {
        view.screenshot(QStringLiteral("chat"), name);
    }
    // The key goes to the window and from there to the item with the active focus, so a test has
    // to focus the composer first.
    void press(QmlView& view, int key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(&view.window(), Qt::Key(key), modifiers);
        spin(30);
    }

    // Declared first and therefore destroyed last, after the store, should TearDown not have reset
    // it.
    std::unique_ptr<TempDataRoot> dataRoot;
    std::unique_ptr<ChatStore> store;
    // Shared with the page: a click on a card changes it there, and the test reads the result
    // here.
    SelectionBinding selection;
    // The addresses handed to the opener, in order; an empty list means that nothing would have
    // left the application.
    QList<QUrl> opened;
};

TEST(ChatLandingTexts, EachEntryHasItsOpeningTextsSuggestionsAndPlaceholder) {
    using namespace ChatLandingTexts;
    // The number of goals decides the planning texts. One goal is quoted in the introduction and
    // the first prompt; with none or several the user is asked to choose. Five goals offer the
    // first three as prompts, and no goal offers none.
    const struct {
        std::optional<ChatEntryIntent> intent;
        const char* headline;
        std::optional<QString> introduction;
        QStringList prompts;
        const char* placeholder;
    } cases[] = {
        {std::nullopt,
         "Ask anything of the data in Tessarine",
         std::nullopt,
         {"What were my worst interviews recently and why?",
          "Where do I show the least confidence?", "How can I advocate for myself better?"},
         "Ask about your meetings..."},
        {ChatEntryIntent::setGoal(),
         "What are you working toward?",
         QStringLiteral("Describe the outcome you want. Your coach will help make it specific and "
                        "turn it into a focused plan."),
         {"Land a role where I can lead product strategy",
          "Become a more confident first-time manager", "Earn a promotion in my next review cycle"},
         "Describe the goal you want to work toward..."},
        {ChatEntryIntent::planGoal({"Lead the platform team"}),
         "Turn your goal into a plan",
         QStringLiteral("You're working toward \u201CLead the platform team\u201D. Your coach "
                        "will help turn it into a focused plan."),
         {QStringLiteral("Help me turn \u201CLead the platform team\u201D into a focused plan"),
          "What should I prioritize first for this goal?",
          "What would meaningful progress look like this month?"},
         "What should this plan help you accomplish first?"},
        {ChatEntryIntent::planGoal({"A", "B", "C", "D", "E"}),
         "Which goal needs your focus now?",
         QStringLiteral("Choose the active goal that should become your primary coaching focus."),
         {"A", "B", "C"},
         "Which goal should become your focused plan?"},
        {ChatEntryIntent::planGoal({}),
         "Which goal needs your focus now?",
         QStringLiteral("Choose the active goal that should become your primary coaching focus."),
         {},
         "Which goal should become your focused plan?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(headline(c.intent), QString::fromUtf8(c.headline));
        EXPECT_EQ(introduction(c.intent), c.introduction);
        QStringList prompts;
        // Compares the prompts alone, in their order; the icon is checked once, below, for the
        // choice between goals.
        for (const Suggestion& s : suggestions(c.intent))
            prompts.append(s.prompt);
        EXPECT_EQ(prompts, c.prompts);
        EXPECT_EQ(placeholder(c.intent), QString::fromUtf8(c.placeholder));
    }
    EXPECT_EQ(suggestions(ChatEntryIntent::planGoal({"A", "B"})).first().icon, u"target");
}

TEST(ChatLandingTexts, RelativeDatesUseTheLargestWholeUnit) {
    using ChatLandingTexts::relativeDate;
    // The current time is passed in, so the results do not depend on when the test runs.
    const QDateTime now(QDate(2025, 3, 10), QTime(12, 0), Qt::UTC);
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Two hours and 59 seconds stay "2 hr.", because incomplete units are dropped. In the same way
    // 15 days are two whole weeks with a day left over, and 800 days are two years.
    EXPECT_EQ(relativeDate(now.addSecs(-2 * 3600 - 59), now, english), u"2 hr. ago");
    EXPECT_EQ(relativeDate(now.addDays(-3), now, english), u"3 days ago");
    EXPECT_EQ(relativeDate(now.addDays(-15), now, english), u"2 wk. ago");
    // A time in the future turns the phrase round to "in 5 min.".
    EXPECT_EQ(relativeDate(now.addSecs(5 * 60), now, english), u"in 5 min.");
    EXPECT_EQ(relativeDate(now.addDays(-800), now, english), u"2 yr. ago");
    // The locale given as an argument decides the language, so the English word must not appear.
    EXPECT_FALSE(relativeDate(now.addDays(-3), now, QLocale(QLocale::German)).contains(u"days"));
}

TEST_F(ChatViewTest, EachEntryLandsWithItsTexts) {
    const struct {
        const char* name;
        std::optional<ChatEntryIntent> intent;
        int suggestions;
    } cases[] = {
        {"plain", std::nullopt, 3},
        {"setGoal", ChatEntryIntent::setGoal(), 3},
        {"planOneGoal", ChatEntryIntent::planGoal({"Lead the platform team"}), 3},
        {"planFiveGoals", ChatEntryIntent::planGoal({"A", "B", "C", "D", "E"}), 3},
        {"planNoGoal", ChatEntryIntent::planGoal({}), 0},
    };
    for (const auto& c : cases) {
        // The intent is set before the page is opened, as it would be when the user arrives from
        // elsewhere. The view is local to the loop, so each entry gets a page of its own.
        store->startConversation(std::nullopt, c.intent);
        auto view = open();
        ASSERT_NE(view->root(), nullptr);
        // The card for an empty list is not shown while the first list loads, so that load has to
        // end before the page is read.
        ASSERT_TRUE(waitFor([&] { return !store->isLoadingConversations(); }));
        spin(50);
        EXPECT_EQ(textOf(view->find("chatHeadline")), ChatLandingTexts::headline(c.intent))
            << c.name;
        // Without an intent there is no introduction; the item still exists and is merely hidden,
        // so its visibility is checked.
        EXPECT_EQ(view->find("chatIntroduction")->isVisible(), c.intent.has_value()) << c.name;
        EXPECT_EQ(view->shown("suggestionCard").size(), c.suggestions) << c.name;
        EXPECT_EQ(view->find("composerTextArea")->property("placeholderText").toString(),
                  ChatLandingTexts::placeholder(c.intent));
        EXPECT_TRUE(view->find("noChatsCard")->isVisible());
        EXPECT_EQ(view->find("composerTextArea")->hasActiveFocus(), c.intent.has_value())
            << "an entry with an intent focuses the composer";
        shoot(*view, QStringLiteral("ChatView-landing-") + QLatin1String(c.name));
    }
    // Five pages were opened, and each visit reports at least one screen.
    EXPECT_GE(analytics->delivered(RecordingAnalyticsClient::Kind::Screen).size(), 5u);
}

TEST_F(ChatViewTest, TheRecentChatsShowTheirRowsOrOnlyTheSpinnerWhileTheFirstListLoads) {
    // The list's reply takes 400 ms while open() spins for 80, so the next checks see the page
    // with its first list still loading.
    backend->addFault({"GET", "/rest/v1/conversations", Fault::Kind::Respond,
                       Response::json(200, QJsonArray{}), 400});
    auto view = open();
    EXPECT_TRUE(view->find("conversationsLoading")->isVisible());
    EXPECT_FALSE(view->find("noChatsCard")->isVisible());
    EXPECT_FALSE(view->find("conversationList")->isVisible());
    ASSERT_TRUE(waitFor([&] { return !store->isLoadingConversations(); }));
    spin(30);
    EXPECT_TRUE(view->find("noChatsCard")->isVisible());

    // The page compares with the real clock, so the date is counted back from now. Leaving out the
    // milliseconds makes the row slightly older than 7200 seconds, never younger, which keeps it
    // at two full hours.
    backend->tables().insertRow(
        "conversations",
        {{"id", json::newUuidString()},
         {"user_id", userId()},
         {"title", "Weekly one-on-one prep"},
         {"created_at", "2025-01-01T00:00:00Z"},
         {"updated_at", QDateTime::currentDateTimeUtc().addSecs(-7200).toString(Qt::ISODate)}});
    awaitTask(store->fetchConversations());
    spin(30);
    // Asserted rather than expected, since the date and the click below need the row.
    ASSERT_EQ(view->shown("conversationRow").size(), 1);
    EXPECT_EQ(textOf(view->find("conversationDate")), u"2 hr. ago");
    shoot(*view, QStringLiteral("ChatView-recent"));
    // One click has two effects to wait for: the store takes the conversation as active, and the
    // page replaces the landing with it.
    view->click(view->find("conversationRow"));
    ASSERT_TRUE(waitFor([&] { return store->activeConversationId().has_value(); }));
    EXPECT_TRUE(waitFor([&] { return view->shown("chatConversation").size() == 1; }));
}

TEST_F(ChatViewTest, SendingSwitchesToTheConversationAndTheComposerFollowsTheKeys) {
    auto view = open();
    QQuickItem* area = view->find("composerTextArea");
    ASSERT_NE(area, nullptr);
    area->forceActiveFocus();
    spin(30);
    EXPECT_FALSE(view->find("sendButton")->property("active").toBool()) << "nothing to send yet";
    // Blanks alone leave the button inactive, and Return has to follow the same rule as the
    // button, so no message appears.
    view->type(area, QStringLiteral("   "));
    EXPECT_FALSE(view->find("sendButton")->property("active").toBool()) << "blanks cannot be sent";
    press(*view, Qt::Key_Return);
    EXPECT_TRUE(store->messageModel()->isEmpty());

    // Removes the blanks typed before, so the draft below holds just the words and line breaks
    // typed from here on.
    area->setProperty("text", QString());
    view->type(area, QStringLiteral("Hello"));
    // Return with Shift, and below with Alt, adds a line break instead of sending, which gives
    // "Hello\nthere\n".
    press(*view, Qt::Key_Return, Qt::ShiftModifier);
    view->type(area, QStringLiteral("there"));
    press(*view, Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(view->root()->property("draft").toString(), u"Hello\nthere\n");
    EXPECT_TRUE(view->find("sendButton")->property("active").toBool());

    // While an input method composes, Return confirms the composition instead of sending.
    QInputMethodEvent composing(QStringLiteral("ok"), {});
    // Delivered straight to the text area, as the test has no real input method to compose with.
    QCoreApplication::sendEvent(area, &composing);
    spin(20);
    // If the composition had not begun, the Return below would send the message and the test would
    // examine the wrong case.
    ASSERT_TRUE(area->property("inputMethodComposing").toBool());
    press(*view, Qt::Key_Return);
    EXPECT_TRUE(store->messageModel()->isEmpty());
    // An event without composing text ends the composition, and its commit string becomes part of
    // the draft, which is then "Hello\nthere\nok".
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("ok"));
    QCoreApplication::sendEvent(area, &commit);
    spin(20);

    // Four stages: no block for 400 ms, an empty block for another 300, then the text, and the end
    // after 500 more. This leaves the page in the streaming state long enough for the checks
    // below.
    queue({{sse("iteration", {{"n", 1}}), 0},
           {sse("block_start", {{"index", 0}, {"type", "text"}}), 400},
           {sse("block_delta", {{"index", 0}, {"type", "text"}, {"text", "Hi!"}}), 300},
           {{}, 500}});
    press(*view, Qt::Key_Return);
    // The two messages are the question and the empty answer, present before the server has sent
    // any text.
    ASSERT_EQ(store->messageModel()->size(), 2);
    EXPECT_EQ(store->messageModel()->at(0).userText(), u"Hello\nthere\nok");
    EXPECT_EQ(view->root()->property("draft").toString(), u"") << "the composer is cleared at once";
    ASSERT_TRUE(waitFor([&] { return view->shown("chatConversation").size() == 1; }));
    // The server has not named the conversation yet, so the page shows its general title.
    EXPECT_EQ(textOf(view->find("conversationTitle")), u"New chat");
    EXPECT_TRUE(view->find("respondingLabel")->isVisible());
    EXPECT_TRUE(view->find("stopButton")->isVisible());
    EXPECT_FALSE(view->find("sendButton")->isVisible());
    EXPECT_TRUE(view->find("largeSpinner")->isVisible()) << "Thinking... until the first block";

    // Typing goes on while the answer streams, but Return sends nothing.
    QQuickItem* conversationArea = view->find("composerTextArea");
    conversationArea->forceActiveFocus();
    view->type(conversationArea, QStringLiteral("next"));
    press(*view, Qt::Key_Return);
    EXPECT_EQ(store->messageModel()->size(), 2);
    // The refused Return must not clear the composer, or the user would lose what was typed during
    // the answer.
    EXPECT_EQ(view->root()->property("draft").toString(), u"next");
    shoot(*view, QStringLiteral("ChatView-streaming"));
    ASSERT_TRUE(waitIdle());
    spin(50);
    EXPECT_TRUE(view->find("sendButton")->isVisible());
    EXPECT_FALSE(view->find("respondingLabel")->isVisible());
}

TEST_F(ChatViewTest, AStreamingAnswerKeepsItsItemsThroughEveryFlush) {
    // After a first paragraph, 20 words follow 70 ms apart, about 1.4 seconds in total, so the
    // text is written in many flushes. The empty part at the end keeps the answer streaming for
    // 300 ms after the last word.
    QList<StreamPart> parts{
        {sse("block_start", {{"index", 0}, {"type", "text"}}), 0},
        {sse("block_delta", {{"index", 0}, {"type", "text"}, {"text", "First paragraph. "}}), 0}};
    for (int i = 0; i < 20; ++i)
        parts.append(
            {sse("block_delta",
                 {{"index", 0}, {"type", "text"}, {"text", QStringLiteral("word%1 ").arg(i)}}),
             70});
    parts.append({{}, 300});
    queue(parts);
    auto view = open();
    // The task is left running, so the page can be watched while the answer grows.
    store->sendMessage(QStringLiteral("Go"));
    ASSERT_TRUE(waitFor([&] { return !view->shown("answerText").isEmpty(); }));
    ASSERT_TRUE(waitFor([&] { return !view->shown("smallSpinner").isEmpty(); }));
    // A QPointer becomes null when its item is destroyed, so an item that was replaced is noticed
    // even if a new one now stands in its place.
    QPointer<QQuickItem> block = view->find("answerText");
    QPointer<QQuickItem> spinner = view->find("smallSpinner");
    // The last message item is the answer; the question comes before it.
    QPointer<QQuickItem> message = view->shown("chatMessage").last();
    // Waits for the last word in the store. The spinner has to be there still, so the checks must
    // come within the 300 ms that the stream stays open.
    ASSERT_TRUE(waitFor([&] {
        return store->messageModel()->at(1).blocks.first().as<ChatBlock::Text>()->text.contains(
            "word19");
    }));
    // Gives the page time to draw the last flush.
    spin(60);
    ASSERT_TRUE(block && spinner && message) << "no item was recreated";
    // The items found now must be the very ones held since the start; a rebuilt item would lose
    // its state and flicker on each flush.
    EXPECT_EQ(view->find("answerText"), block.data());
    EXPECT_EQ(view->find("smallSpinner"), spinner.data());
    EXPECT_EQ(view->shown("chatMessage").last(), message.data());
    EXPECT_TRUE(textOf(view->find("markdownText")).contains("word19"));
    ASSERT_TRUE(waitIdle());
}

TEST_F(ChatViewTest, AnAnswerDrawsItsToolsCardsCodeAndQuotes) {
    const QUuid conversation = QUuid::createUuid();
    backend->tables().insertRow("conversations", {{"id", json::uuidString(conversation)},
                                                  {"user_id", userId()},
                                                  {"title", "Preparing for the review"},
                                                  {"created_at", "2025-03-01T09:00:00Z"},
                                                  {"updated_at", "2025-03-01T09:00:00Z"}});
    // One stored answer with many kinds of blocks. Some entries are unusable on purpose: a
    // role-play with an id that is no UUID, a link to a local file, a link without an address, and
    // a playbook with an empty heading. The code line is 160 letters long, so it cannot fit its
    // frame.
    const QJsonArray blocks{
        QJsonObject{{"type", "thinking"}, {"thinking", "private"}},
        QJsonObject{{"type", "tool_use"},
                    {"id", "t1"},
                    {"name", "search_meetings"},
                    {"input", QJsonObject{{"q", "review"}}}},
        QJsonObject{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "[]"}},
        QJsonObject{
            {"type", "text"},
            {"heading", "What I found"},
            {"text", "Your **last review** went well. See [the meeting](tessarine://meeting/" +
                         json::newUuidString() +
                         ").\n\n> You said: I own the roadmap.\n\n"
                         "```\nlet veryLongLine = \"" +
                         QString(160, u'x') + "\"\n```\n\n![chart](http://127.0.0.1:9/chart.png)"}},
        QJsonObject{{"type", "meetings"},
                    {"heading", "Moments"},
                    {"meetings", QJsonArray{QJsonObject{{"meeting_id", json::newUuidString()},
                                                        {"label", "Review with Sam"},
                                                        {"excerpt", "I own the roadmap."}}}}},
        QJsonObject{{"type", "roleplays"},
                    {"roleplays", QJsonArray{QJsonObject{{"id", json::newUuidString()},
                                                         {"label", "Pitch"},
                                                         {"kind", "scenario"}},
                                             QJsonObject{{"id", "abc"}, {"label", "Broken"}}}}},
        QJsonObject{{"type", "jobs"},
                    {"jobs", QJsonArray{QJsonObject{{"id", json::newUuidString()},
                                                    {"label", "Staff PM"},
                                                    {"detail", "Acme"}}}}},
        QJsonObject{{"type", "resources"},
                    {"resources", QJsonArray{QJsonObject{{"id", "r1"},
                                                         {"type", "article"},
                                                         {"title", "Negotiation basics"},
                                                         {"url", "https://example.com/a"}},
                                             QJsonObject{{"id", "r2"},
                                                         {"type", "podcast"},
                                                         {"title", "Local file"},
                                                         {"url", "file:///etc/passwd"}},
                                             QJsonObject{{"id", "r3"},
                                                         {"type", "audio"},
                                                         {"title", "No address"},
                                                         {"url", ""}}}}},
        QJsonObject{
            {"type", "playbook"},
            {"heading", ""},
            {"playbook", QJsonObject{{"title", "Promotion plan"},
                                     {"kind", "promotion"},
                                     {"primary_focus", "Show scope"},
                                     {"phases", QJsonArray{QJsonObject{{"id", "p1"},
                                                                       {"label", "Show scope"},
                                                                       {"status", "active"}}}},
                                     {"metrics", QJsonArray{}},
                                     {"commitments", QJsonArray{"Write the brief"}},
                                     {"parallel_focuses", QJsonArray{}}}}},
    };
    backend->tables().insertRow("messages", {{"id", json::newUuidString()},
                                             {"conversation_id", json::uuidString(conversation)},
                                             {"user_id", userId()},
                                             {"role", "user"},
                                             {"content", "How did my review go?"},
                                             {"created_at", "2025-03-01T09:00:00Z"}});
    // Dated one second after the question, so the two have a definite order.
    backend->tables().insertRow("messages", {{"id", json::newUuidString()},
                                             {"conversation_id", json::uuidString(conversation)},
                                             {"user_id", userId()},
                                             {"role", "assistant"},
                                             {"content_blocks", blocks},
                                             {"created_at", "2025-03-01T09:00:01Z"}});
    awaitTask(store->fetchConversations());
    // Tall enough for the whole answer, since the clicks below need their targets inside the
    // window.
    auto view = open(QSize(1000, 1900));
    awaitTask(store->selectConversation(conversation));
    spin(150);
    EXPECT_EQ(textOf(view->find("conversationTitle")), u"Preparing for the review");
    EXPECT_TRUE(view->find("thoughtLabel")->isVisible());
    // The tool's name is made readable: underscores become blanks and each word gets a capital, so
    // search_meetings reads "Search Meetings".
    EXPECT_EQ(textOf(view->find("toolStatusLine")), u"Called Search Meetings");
    EXPECT_EQ(view->shown("meetingRow").size(), 1);
    EXPECT_EQ(view->shown("roleplayRow").size(), 2);
    EXPECT_FALSE(view->shown("roleplayRow")[1]->isEnabled())
        << "an id that is no UUID leads nowhere";
    EXPECT_EQ(view->shown("jobRow").size(), 1);
    // The link to the local file is drawn like the web link; what sets the two apart is what
    // happens on a click, further down.
    EXPECT_EQ(view->shown("resourceLink").size(), 2) << "the link without an address is left out";
    EXPECT_EQ(view->shown("phaseChip").size(), 1);
    // An empty heading draws no heading item, not even an empty one.
    EXPECT_TRUE(view->shown("playbookHeading").isEmpty());
    QQuickItem* code = view->find("markdownCode");
    QQuickItem* scroller = view->find("markdownCodeScroller");
    EXPECT_LE(code->width(), 760) << "a long line scrolls inside its frame";
    EXPECT_GT(scroller->property("contentWidth").toReal(), scroller->width());
    // The quote's bar has no item of its own. It is recognised by its colour, which has to occur
    // in the same rich text as the quoted words.
    bool quoted = false;
    for (QQuickItem* text : view->shown("markdownText"))
        quoted = quoted || (textOf(text).contains("You said") &&
                            textOf(text).contains(design::Palette::hairlineStrong().name()));
    EXPECT_TRUE(quoted) << "the quote with its bar";
    shoot(*view, QStringLiteral("ChatView-answer"));

    // Taps navigate through the page's selection; the resource links go to the opener, and only
    // web addresses.
    view->click(view->find("meetingHeader"));
    EXPECT_EQ(selection.kind(), SidebarKind::Kind::Meeting);
    view->click(view->shown("roleplayRow")[0]);
    EXPECT_EQ(selection.kind(), SidebarKind::Kind::RoleplayScenario);
    // The selection already has the role-play kind from the first row, so this shows that clicking
    // the disabled row does not move it elsewhere.
    view->click(view->shown("roleplayRow")[1]);
    EXPECT_EQ(selection.kind(), SidebarKind::Kind::RoleplayScenario)
        << "the disabled row does nothing";
    view->click(view->find("jobRow"));
    EXPECT_EQ(selection.kind(), SidebarKind::Kind::Job);
    for (QQuickItem* link : view->shown("resourceLink"))
        view->click(link);
    // Both links were clicked, yet only the web address reached the opener.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.com/a")});
    // Calls the answer's link handler directly, as a click would need the position of a link
    // inside the drawn text.
    QMetaObject::invokeMethod(view->find("answerText"), "activate",
                              Q_ARG(QVariant, QStringLiteral("tessarine://insights")));
    EXPECT_EQ(selection.kind(), SidebarKind::Kind::Insights);
    // The image was never fetched.
    spin(100);
    for (const auto& request : backend->requests())
        EXPECT_FALSE(request.path.contains(u"chart")) << request.path.toStdString();
}

// The meetings an answer cites carry their recordings: a row whose recording is on this
// computer gets a player of its own; a cited meeting that is unknown, has no recording or whose
// file is gone gets none, until the archive brings it.
TEST_F(ChatViewTest, AnExcerptCardPlaysTheRecordingsOnThisComputer) {
    // Reads from the same backend as the chat, so the ids in the cited references can match the
    // rows added below.
    MeetingStore meetings(client.get(), meetingServicesOnBackend(*client).withoutDemoContent());
    MeetingRecordingsForChat recordings(meetings);
    // The store keeps using this local object until it is told otherwise. The last line of the
    // test takes it away again, because the fixture's store outlives it.
    store->setMeetingRecordings(&recordings);
    // An empty file name stands for a meeting without a recording. The new id is returned so that
    // the answer below can cite the meeting.
    auto meetingRow = [&](const QString& title, const QString& fileName) {
        const QString id = json::newUuidString();
        backend->tables().insertRow("meetings", {{"id", id},
                                                 {"user_id", userId()},
                                                 {"title", title},
                                                 {"transcript", "hi"},
                                                 {"duration", 60},
                                                 {"source", "mac"},
                                                 {"audio_file_name", fileName},
                                                 {"created_at", "2025-03-01T09:00:00Z"},
                                                 {"updated_at", "2025-03-01T09:00:00Z"}});
        return id;
    };
    // An empty file is enough, as the page decides by the file's presence. The lambda returns
    // nothing because ASSERT_TRUE leaves a function without a value.
    auto writeRecording = [](const QString& fileName) {
        QDir().mkpath(Paths::recordings());
        QFile f(QDir(Paths::recordings()).filePath(fileName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    const QString weekly = meetingRow("Weekly", "weekly.m4a");
    const QString later = meetingRow("Later", "later.m4a");
    const QString silent = meetingRow("No audio", "");
    writeRecording("weekly.m4a");
    // The archive is loaded before the page opens, so the first drawing can already match the
    // cited meetings with their files.
    awaitTask(meetings.loadMeetings());

    const QUuid conversation = QUuid::createUuid();
    backend->tables().insertRow("conversations", {{"id", json::uuidString(conversation)},
                                                  {"user_id", userId()},
                                                  {"title", "Moments"},
                                                  {"created_at", "2025-03-01T09:00:00Z"},
                                                  {"updated_at", "2025-03-01T09:00:00Z"}});
    // Four references, one for each case: a recording on disk, a recording named but not yet
    // there, a meeting without one, and an id the archive does not know. Only the first can have a
    // player.
    const QJsonArray refs{
        QJsonObject{{"meeting_id", weekly},
                    {"label", "Weekly sync"},
                    {"excerpt", "so, um"},
                    {"audio_start_seconds", 95.5}},
        QJsonObject{{"meeting_id", later}, {"label", "Later"}},
        QJsonObject{{"meeting_id", silent}, {"label", "No audio"}},
        QJsonObject{{"meeting_id", json::newUuidString()}, {"label", "Not in the archive"}}};
    backend->tables().insertRow("messages", {{"id", json::newUuidString()},
                                             {"conversation_id", json::uuidString(conversation)},
                                             {"user_id", userId()},
                                             {"role", "user"},
                                             {"content", "Where did I hesitate?"},
                                             {"created_at", "2025-03-01T09:00:00Z"}});
    backend->tables().insertRow(
        "messages",
        {{"id", json::newUuidString()},
         {"conversation_id", json::uuidString(conversation)},
         {"user_id", userId()},
         {"role", "assistant"},
         {"content_blocks", QJsonArray{QJsonObject{
                                {"type", "meetings"}, {"heading", "Moments"}, {"meetings", refs}}}},
         {"created_at", "2025-03-01T09:00:01Z"}});
    awaitTask(store->fetchConversations());
    auto view = open();
    awaitTask(store->selectConversation(conversation));
    spin(150);
    ASSERT_EQ(view->shown("meetingRow").size(), 4);
    ASSERT_EQ(view->shown("excerptPlayerView").size(), 1) << "only the recording on this computer";
    // The player gets the full local path, built from the recordings folder and the meeting's file
    // name.
    EXPECT_EQ(view->shown("excerptPlayerView")[0]->property("url").toUrl(),
              QUrl::fromLocalFile(QDir(Paths::recordings()).filePath("weekly.m4a")));
    shoot(*view, QStringLiteral("ChatView-excerpt-player"));

    // A recording that reaches this computer brings its player with the archive's next list;
    // a list that changes no recording makes no player again (a playing excerpt plays on).
    writeRecording("later.m4a");
    awaitTask(meetings.loadMeetings());
    spin(100);
    // The items themselves are kept, not just their number, so that the comparison after the next
    // load notices players that were rebuilt.
    const QList<QQuickItem*> players = view->shown("excerptPlayerView");
    EXPECT_EQ(players.size(), 2);
    awaitTask(meetings.loadMeetings());
    spin(50);
    EXPECT_EQ(view->shown("excerptPlayerView"), players);

    // The header still opens the meeting of a row without a player.
    view->click(view->shown("meetingHeader")[3]);
    EXPECT_EQ(selection.kind(), SidebarKind::Kind::Meeting);
    // Takes the pointer back before the local object it refers to goes out of scope.
    store->setMeetingRecordings(nullptr);
}

TEST_F(ChatViewTest, ModelWrittenLinksOpenOnlyWhatIsSafe) {
    // The pending link belongs to the whole application, so one left by an earlier test would
    // spoil the checks below.
    AppState::shared().clearPendingDeepLink();
    const QUuid id = QUuid::createUuid();
    // Each link has one of three outcomes: a known application link gives a selection and opens
    // nothing, a web or mail address goes to the opener, and the rest do neither. A conversation
    // link leads to the chat as a whole, without its id. The scheme is matched without regard to
    // case, so "HTTP:" counts as web.
    const struct {
        QString link;
        std::optional<SidebarSelection> selection;
        bool opens;
    } cases[] = {
        {"tessarine://meeting/" + json::uuidString(id), SidebarSelection::meeting(id), false},
        {"tessarine://person/ada@example.com", SidebarSelection::person("ada@example.com"), false},
        {"tessarine://conversation/" + json::uuidString(id), SidebarSelection::chat(), false},
        {"tessarine://feedback/" + json::uuidString(id), SidebarSelection::feedback360Cycle(id),
         false},
        {"tessarine://nowhere", std::nullopt, false},
        {"https://example.com/x?y=1", std::nullopt, true},
        {"HTTP://example.com", std::nullopt, true},
        {"mailto:coach@example.com", std::nullopt, true},
        {"javascript:alert(1)", std::nullopt, false},
        {"file:///etc/passwd", std::nullopt, false},
        {"ssh://host", std::nullopt, false},
        {"not a link", std::nullopt, false},
    };
    ChatLinks links;
    for (const auto& c : cases) {
        // Emptied for each link, so the count below belongs to this one alone.
        opened.clear();
        const QVariant result = links.activate(c.link);
        if (c.selection)
            EXPECT_EQ(result.value<SidebarSelection>(), *c.selection) << c.link.toStdString();
        else
            EXPECT_FALSE(result.isValid()) << c.link.toStdString();
        // Checked for selections too: a link that navigates inside the application must not also
        // be handed to the opener.
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.link.toStdString();
    }
    // None of the links in the table leads to the settings, so the handler must not have been
    // called so far.
    EXPECT_FALSE(AppState::shared().pendingDeepLink());
    opened.clear();
    // Settings are not a place in the sidebar, so the link gives no selection. It goes to the
    // handler installed in SetUp instead, which stores it as the pending link.
    EXPECT_FALSE(links.activate(QStringLiteral("tessarine://settings")).isValid());
    EXPECT_TRUE(opened.isEmpty()) << "never a second process";
    ASSERT_TRUE(AppState::shared().pendingDeepLink());
    EXPECT_EQ(AppState::shared().pendingDeepLink()->kind(), DeepLinkDestination::Kind::Settings);
    // Leaves no pending link in the shared state for the tests that follow.
    AppState::shared().clearPendingDeepLink();
}

TEST_F(ChatViewTest, PrivateModeCoversTheChatUntilTheUserOpensItAnyway) {
    // Set before the page is opened, so that the cover is there from the start.
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    {
        // The block destroys this view before the next one opens. That makes the second one a new
        // visit, to which the dismissal of the first must not carry over.
        auto view = open();
        ASSERT_TRUE(view->find("privateModeCover")->isVisible());
        ASSERT_TRUE(waitFor([&] { return !store->isLoadingConversations(); }))
            << "the page under it still loads";
        shoot(*view, QStringLiteral("ChatView-private"));
        view->click(view->find("connectAIAppButton"));
        EXPECT_EQ(eventCount("private_mode_chat_overlay_mcp_tapped"), 1u);
        // The settings take two pieces: the page to show is left here, and the deep link checked
        // next brings up the settings themselves.
        EXPECT_EQ(SettingsPages::takePending(), SettingsPage::MCP)
            << "the settings open on their MCP page";
        ASSERT_TRUE(AppState::shared().pendingDeepLink());
        EXPECT_EQ(AppState::shared().pendingDeepLink()->kind(),
                  DeepLinkDestination::Kind::Settings);
        AppState::shared().clearPendingDeepLink();
        EXPECT_TRUE(view->find("privateModeCover")->isVisible())
            << "the settings link does not clear it";
        // The user's choice uncovers this page without touching the processing mode, which is
        // still private afterwards.
        view->click(view->find("openCloudChatButton"));
        EXPECT_EQ(eventCount("private_mode_chat_overlay_dismissed"), 1u);
        EXPECT_FALSE(view->find("privateModeCover")->isVisible());
    }
    {
        auto again = open();
        EXPECT_TRUE(again->find("privateModeCover")->isVisible()) << "a new visit covers it again";
        // Changed while the page is open: the cover has to go without a click and without opening
        // the page again.
        LocalAISettings::setProcessingMode(AIProcessingMode::Cloud);
        spin(30);
        EXPECT_FALSE(again->find("privateModeCover")->isVisible())
            << "the setting is followed live";
    }
}

// The user's words stand verbatim, markup characters included, with 3 points between lines.
TEST_F(ChatViewTest, AUserBubbleKeepsItsTextAsTypedWithSpacedLines) {
    // The doubled backslashes reach QML as line breaks inside its string. Two of them in a row
    // make an empty line, so the text has three lines.
    QmlView view({QUrl(QStringLiteral("qrc:/test/Bubble.qml")),
                  "import QtQuick\nimport Tessarine\n"
                  "UserMessageBubble { text: \"a <b> & c\\n\\nd\" }",
                  {}},
                 QSize(400, 200), design::Palette::paperSunken());
    spin(50);
    QQuickItem* body = view.find("bubbleText");
    QString shown;
    // getText returns the characters without formatting. The text property could hold markup, in
    // which "<b>" or "&" would look different from what the user sees.
    QMetaObject::invokeMethod(body, "getText", Q_RETURN_ARG(QString, shown), Q_ARG(int, 0),
                              Q_ARG(int, body->property("length").toInt()));
    EXPECT_TRUE(shown.startsWith("a <b> & c")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(u'd'));
    const QFontMetricsF metrics(body->property("font").value<QFont>());
    ASSERT_EQ(body->property("lineCount").toInt(), 3);
    // Each of the three lines has to take its font height plus the spacing of 3 points; the bound
    // asks for 2.5, leaving half a point a line for rounding.
    EXPECT_GE(body->height(), 3 * (metrics.height() + 2.5));
}

// The chat's Markdown, streamed block by block or drawn whole (a meeting's summary): every line
// of a paragraph and of each list item lies the same distance below the one before, the first
// bullet's included, and the bullets follow one another at one pitch.
TEST(ChatMarkdown, EveryLineAndBulletIsSpacedAlike) {
    // The three bullets differ in a single word, so they should wrap alike and lie at the same
    // distance from one another.
    const QString item = QStringLiteral("a point long enough to wrap onto a second line here");
    const QString markdown = QStringLiteral(
                                 "Some words of introduction that wrap onto a second "
                                 "line too.\\n\\n- First %1\\n- Second %1\\n- Third %1")
                                 .arg(item);
    // The two modes build the text differently, as one document or as several items, and have to
    // look the same. The trace names the mode in a failure.
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "drawn whole" : "block by block");
        QmlView view({QUrl(whole ? QStringLiteral("qrc:/test/SpacingWhole.qml")
                                 : QStringLiteral("qrc:/test/SpacingBlocks.qml")),
                      QStringLiteral("import QtQuick\nimport Tessarine\n"
                                     "ChatRichText { width: 300; wholeDocument: %1; text: \"%2\" }")
                          .arg(whole ? "true" : "false", markdown)
                          .toUtf8(),
                      {}},
                     QSize(320, 400), design::Palette::paperRaised());
        spin(50);
        // Collected over the items shown, since drawing block by block spreads the text over
        // several documents.
        QList<qreal> pitches;  // from each line to the next inside one paragraph or item
        QList<qreal> bulletTops;
        // Measured once for each mode, from the first document's font; 0 means not measured yet.
        qreal plainPitch = 0;  // of lines without extra spacing
        for (QQuickItem* text : view.shown("markdownText")) {
            auto* handle = text->property("textDocument").value<QQuickTextDocument*>();
            ASSERT_TRUE(handle);
            QTextDocument* document = handle->textDocument();
            if (plainPitch == 0) {
                // Words in the same font without extra spacing, wrapped.
                QTextDocument plain;
                plain.setDefaultFont(document->defaultFont());
                plain.setHtml(design::markdownToRichText(QStringLiteral("Plain words that wrap"),
                                                         design::MarkdownTheme::fromMap({})));
                // Narrow enough that the few words break into at least two lines, without which
                // there would be no distance to measure.
                plain.setTextWidth(40);
                // Asking for the size forces the layout; before that the text block has no lines
                // to read.
                plain.size();  // laid out
                const QTextLayout* lines = plain.begin().layout();
                ASSERT_GE(lines->lineCount(), 2);
                plainPitch = lines->lineAt(1).y() - lines->lineAt(0).y();
            }
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
                // A line's position counts from its own block, so the block's top is added to
                // compare bullets with each other. Distances within one block do not need it.
                const qreal top = document->documentLayout()->blockBoundingRect(block).y();
                const QTextLayout* layout = block.layout();
                if (block.textList())
                    bulletTops.append(top + layout->lineAt(0).y());
                // Starts at the second line because each distance needs the line before it. A
                // block with a single line adds nothing.
                for (int i = 1; i < layout->lineCount(); ++i)
                    pitches.append(layout->lineAt(i).y() - layout->lineAt(i - 1).y());
            }
        }
        ASSERT_EQ(bulletTops.size(), 3);
        // The paragraph and the three items each wrap at least once, which gives no fewer than
        // four distances; fewer would mean that something did not wrap and went untested.
        ASSERT_GE(pitches.size(), 4) << "the paragraph and the items wrap";
        for (const qreal pitch : pitches)
            EXPECT_NEAR(pitch, pitches.last(), 0.5) << "the last item's line pitch";
        // The distances being equal is not enough, as they would also be equal without spacing.
        // This compares them with the plain text and expects 3 points more.
        EXPECT_NEAR(pitches.last(), plainPitch + 3, 0.5) << "3 points between lines";
        // The bullets are compared by their first lines. The step from the first to the second has
        // to match the step from the second to the third, where an uneven first item would show.
        EXPECT_NEAR(bulletTops[1] - bulletTops[0], bulletTops[2] - bulletTops[1], 0.5);
    }
}

// A quote keeps 2 points above it and 6 below it, outside its bar, drawn whole and block by
// block alike.
TEST(ChatMarkdown, AQuoteKeepsTwoPointsAboveAndSixBelow) {
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "drawn whole" : "block by block");
        QmlView view({QUrl(whole ? QStringLiteral("qrc:/test/QuoteWhole.qml")
                                 : QStringLiteral("qrc:/test/QuoteBlocks.qml")),
                      QStringLiteral("import QtQuick\nimport Tessarine\n"
                                     "ChatRichText { width: 400; wholeDocument: %1;"
                                     " text: \"Before.\\n\\n> Quoted.\\n\\nAfter.\" }")
                          .arg(whole ? "true" : "false")
                          .toUtf8(),
                      {}},
                     QSize(420, 300), design::Palette::paperRaised());
        spin(50);
        // Where each paragraph's first line starts and its last line ends, from the answer's top;
        // and the margins of the quote's frame.
        QMap<QString, std::pair<qreal, qreal>> lines;
        // Filled from the quote's table; its size also tells that exactly one quote was drawn.
        QList<std::pair<qreal, qreal>> quoteMargins;
        for (QQuickItem* text : view.shown("markdownText")) {
            QTextDocument* document =
                text->property("textDocument").value<QQuickTextDocument*>()->textDocument();
            // Drawn block by block, the paragraphs lie in different items, so positions are taken
            // relative to the view's root to make them comparable.
            const qreal itemTop = text->mapToItem(view.root(), QPointF(0, 0)).y();
            // The quote is built as a table inside the document. Its margins are read from the
            // table's format, and frames of other kinds are passed over.
            for (QTextFrame* frame : document->rootFrame()->childFrames())
                if (auto* table = qobject_cast<QTextTable*>(frame))
                    quoteMargins.append(
                        {table->format().topMargin(), table->format().bottomMargin()});
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
                const QTextLayout* layout = block.layout();
                // Passes over empty paragraphs, which would otherwise add an entry without a
                // visible line, and blocks without lines, for which there is no last line to read.
                if (block.text().trimmed().isEmpty() || layout->lineCount() == 0)
                    continue;
                const qreal top =
                    itemTop + document->documentLayout()->blockBoundingRect(block).y();
                const QTextLine last = layout->lineAt(layout->lineCount() - 1);
                // Keyed by the paragraph's own words. The first value is the top of its first
                // line, the second the bottom of its last.
                lines.insert(block.text().trimmed(),
                             {top + layout->lineAt(0).y(), top + last.y() + last.height()});
            }
        }
        ASSERT_EQ(quoteMargins.size(), 1);
        // Compared exactly, since these are values that were set and not the result of a layout.
        EXPECT_DOUBLE_EQ(quoteMargins[0].first, 2);
        EXPECT_DOUBLE_EQ(quoteMargins[0].second, 6);
        ASSERT_EQ(lines.size(), 3);
        // The visible gaps, from the end of one paragraph's text to the start of the next.
        const qreal above = lines["Quoted."].first - lines["Before."].second;
        const qreal below = lines["After."].first - lines["Quoted."].second;
        // Checks the difference instead of each gap: what the layout adds equally on both sides
        // cancels out, and 6 less 2 leaves 4.
        EXPECT_NEAR(below - above, 4, 0.5)
            << "as drawn: " << above << " above, " << below << " below";
    }
}

}  // namespace
}  // namespace tessarine::testing
