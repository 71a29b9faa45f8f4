/*
 * Drives the whole main window through its QML against an in-process backend and checks what a
 * user would see. The fixture builds the app state, the profile store and the window's services
 * for each test; a test then puts rows into the backend and builds the view over those objects.
 * Navigation goes either through clicks on named items or by assigning the window model's
 * selection, and both end in that one selection, which the tests read back. Results arrive through
 * the event loop, so checks wait for a condition or spin a little before they look at items,
 * geometry or pixels. The view points into the fixture's objects and has to be gone before they
 * are.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>

#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <functional>

#include "AnalysisFunctions.h"
#include "Feedback360Functions.h"
#include "QmlView.h"
#include "SignedInFixture.h"
#include "account/AuthStore.h"
#include "account/ProfileStore.h"
#include "app/AppState.h"
#include "app/MainWindowServices.h"
#include "app/MeetingPageStores.h"
#include "app/ServicesForSettings.h"
#include "chat/ChatStore.h"
#include "feedback360/Feedback360Store.h"
#include "foundation/Json.h"
#include "foundation/NotificationHub.h"
#include "foundation/Paths.h"
#include "jobs/JobsStore.h"
#include "localai/ParakeetTranscriber.h"
#include "mainwindow/MainViewModel.h"
#include "mainwindow/MeetingsListPage.h"
#include "meetingpage/MeetingPageModel.h"
#include "meetingpage/sections/LocalChatSheetModel.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "platform/WavFileWriter.h"
#include "practice/RoleplayStore.h"
#include "settings/MCPClient.h"
#include "settings/SettingsPage.h"

namespace tessarine::testing {
namespace {

// The whole main window offscreen over the stand-in backend.
class MainViewWindow : public SignedInTest {
protected:
    // The locale is set before anything else is built because times of day are checked as text. It
    // is a setting of the whole process, so TearDown puts the C locale back.
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SignedInTest::SetUp();
        AppState::Dependencies dependencies{client.get()};
        // Tests below compare store counts with the number of rows they seeded, one seed giving a
        // count of 1, so no other content may enter the lists.
        dependencies.demoContent = false;
        // Built in order of use: the services take the state, the profile store and the client, so
        // those must exist first.
        state = std::make_unique<AppState>(dependencies);
        profile = std::make_unique<ProfileStore>(*client);
        services = std::make_unique<MainWindowServices>(*state, profile.get(), client.get());
    }
    void TearDown() override {
        // The window's first load runs on the state's store, which outlives windows.
        EXPECT_TRUE(waitFor([&] { return !state->meetingStore().isLoading(); }));
        // The reverse of the order in SetUp. The QML holds plain pointers to the profile store and
        // to the services' environment, so the view goes first, and the spin lets work it left
        // queued run while those objects still exist.
        view.reset();
        spin(50);
        services.reset();
        profile.reset();
        state.reset();
        QLocale::setDefault(QLocale::c());
        SignedInTest::TearDown();
    }
    // 716 wide is the main window beside the demo panel.
    void show(QSize size = QSize(1100, 720)) {
        // Built on demand and not in SetUp, so that a test can first seed rows, add faults, change
        // the locale or choose the size. A second call needs nothing more than the first: the
        // unique_ptr takes the new view and deletes one it still holds.
        view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"qrc:/qt/qml/Tessarine/mainwindow/qml/MainView.qml"_qs),
                            {},
                            {{u"profileStore"_qs, QVariant::fromValue<QObject*>(profile.get())},
                             {u"environment"_qs, services->environment()}}},
            size);
        spin(50);
        ASSERT_TRUE(view->root());
    }
    // An item of the window shown now, popups included (they live in the window's overlay).
    QQuickItem* shownInWindow(const QString& name) const {
        // An item that exists but is hidden gives null just like a missing one, so waiting for a
        // non-null result means waiting until the item is visible.
        QQuickItem* found = QmlView::findIn(view->window().contentItem(), name);
        return found && found->isVisible() ? found : nullptr;
    }
    // The item's own box in scene coordinates. Items with different parents can be compared this
    // way, and a point of the result multiplied by the device pixel ratio is a pixel of a
    // screenshot.
    static QRectF sceneRect(QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    // Read from the root item at each call, so it needs a view to be shown and follows a view that
    // was built anew.
    MainViewModel* model() const {
        return qvariant_cast<MainViewModel*>(view->root()->property("model"));
    }
    SidebarSelection selected() const { return *model()->selection()->value(); }
    // Rows count from 0, and the tests click them by number: 0 leads to Home, 1 to the meetings, 3
    // to practice, 4 to people, 5 to jobs and 7 to feedback. Moving an entry in the sidebar means
    // changing these numbers throughout.
    bool marked(int row) const {
        return view->find(u"sidebarRow_%1"_qs.arg(row))->property("isSelected").toBool();
    }
    // An upsert under the signed-in user's id: the avatar test calls this twice, and the second
    // call overwrites the name and avatar of the first. It changes the backend's row only; a store
    // that has loaded already must load again to see it.
    void putProfile(const QString& name, const QString& avatar) {
        (void)awaitTask(client->from("profiles")
                            .upsert(QJsonObject{{"id", client->auth().currentUserId()->toString(
                                                           QUuid::WithoutBraces)},
                                                {"full_name", name},
                                                {"avatar_url", avatar}})
                            .execute());
    }

    // Declared in the order they depend on each other. Members are destroyed last to first, so
    // even without TearDown the view would go before the services and the state last.
    std::unique_ptr<AppState> state;
    std::unique_ptr<ProfileStore> profile;
    std::unique_ptr<MainWindowServices> services;
    std::unique_ptr<QmlView> view;
};

// An open meeting has its own kind of selection, so the row of the meetings list loses its mark
// although the meeting was opened from there. The test goes from Home to the list, to a meeting,
// to an id nobody has and on to People.
TEST_F(MainViewWindow, SidebarRoutesPagesAndMarksOnlyTheExactCase) {
    seed(u"Roadmap review"_qs, QDateTime::currentDateTimeUtc().addSecs(-600), 1834);
    show();
    EXPECT_TRUE(marked(0));
    EXPECT_TRUE(view->find(u"homeContent"_qs));
    view->screenshot(u"mainwindow"_qs, u"window-home"_qs);

    view->click(view->find(u"sidebarRow_1"_qs));
    EXPECT_EQ(selected(), SidebarSelection::meetings());
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"meetingRow_0"_qs).isEmpty(); }));
    EXPECT_TRUE(marked(1));
    EXPECT_FALSE(marked(0));
    view->screenshot(u"mainwindow"_qs, u"window-meetings"_qs);

    // One meeting open: no row marked; another meeting keeps the same page.
    view->click(view->find(u"meetingRow_0"_qs));
    EXPECT_EQ(selected().kind(), SidebarKind::Kind::Meeting);
    // Rows 0 to 8 are all asked, and a failure prints the number of the row that was marked.
    for (int i = 0; i < 9; ++i)
        EXPECT_FALSE(marked(i)) << i;
    spin(30);
    // The pointer is kept on purpose: comparing it after the next selection tells whether the page
    // was reused or built anew, which a search by name alone could not.
    QQuickItem* page = view->find(u"meetingPage"_qs);
    ASSERT_TRUE(page);
    auto* meeting = qvariant_cast<MeetingPageModel*>(page->property("model"));
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->edits()->editableTitle(), u"Roadmap review"_qs);
    view->screenshot(u"mainwindow"_qs, u"window-meeting"_qs);
    // A fresh random id belongs to no stored meeting. The page must stay the same item, only its
    // content changes to the empty state.
    model()->selection()->assign(SidebarSelection::meeting(QUuid::createUuid()));
    spin(20);
    EXPECT_EQ(view->find(u"meetingPage"_qs), page);
    EXPECT_TRUE(QmlView::findIn(page, u"meetingEmptyState"_qs)->isVisible());
    view->screenshot(u"mainwindow"_qs, u"window-meeting-not-found"_qs);

    view->click(view->find(u"sidebarRow_4"_qs));
    EXPECT_EQ(selected(), SidebarSelection::people());
    spin(30);
    EXPECT_TRUE(view->find(u"peopleListView"_qs));
}

// AI clients as their connectors would find them: one not yet connected, one connected.
class TwoClients : public MCPClientConnectors {
public:
    // Answers at once from a fixed table, so the result does not depend on which AI clients this
    // computer has. ClaudeDesktop and Cursor differ in state, and the test below checks the action
    // button of both.
    QCoro::Task<MCPConnectionState> connectionState(MCPClient client) override {
        co_return client == MCPClient::ClaudeDesktop ? MCPConnectionState::Disconnected
        : client == MCPClient::Cursor                ? MCPConnectionState::Connected
                                                     : MCPConnectionState::NotInstalled;
    }
};

// The settings sheet over a meeting's page in a window as narrow as the main window beside the
// demo panel: it fits the window with every row's action inside it, the page's ask bar stays
// beneath it, and a click on it reaches the sheet alone, not the sidebar under it.
TEST_F(MainViewWindow, TheSettingsSheetTakesAllInputDrawsOnTopAndFitsANarrowWindow) {
    TwoClients connectors;
    MCPClientConnectors::setShared(&connectors);
    // The shared pointer is global while the connectors live on this test's stack. The guard
    // clears it on every way out, including a failed ASSERT, which returns early. Being declared
    // after the connectors, it runs before they are destroyed.
    const auto unshare = qScopeGuard([] { MCPClientConnectors::setShared(nullptr); });
    seed(u"Roadmap review"_qs, QDateTime::currentDateTimeUtc().addSecs(-600), 1834);
    show(QSize(716, 720));
    // The id of the meeting is taken from the store, so the window's first load has to have filled
    // it before at(0) is read.
    ASSERT_TRUE(waitFor([&] { return state->meetingStore().count() == 1; }));
    const SidebarSelection meeting =
        SidebarSelection::meeting(state->meetingStore().meetings().at(0).id);
    model()->selection()->assign(meeting);
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"meetingChatBar"_qs).isEmpty(); }));
    // Found before the sheet opens, because its place and its fill colour are needed for the pixel
    // check at the end. value(0) gives null for an empty list, where first() would not be allowed.
    QQuickItem* askBar = view->shown(u"chatBar"_qs).value(0);
    ASSERT_TRUE(askBar);
    model()->setShowSettings(true);
    QObject* settings = view->root()->findChild<QObject*>(u"settingsSheet"_qs);
    ASSERT_TRUE(waitFor([&] { return shownInWindow(u"settingsPageContent"_qs) != nullptr; }));
    spin(50);
    // Kept for the pixel check at the end: it shows the sheet as it opened, before any page was
    // clicked or a menu opened.
    const QImage opened = view->screenshot(u"mainwindow"_qs, u"window-settings-narrow"_qs);
    const QRectF window(0, 0, 716, 720);
    // Measured once and used for all later checks, which therefore count on the sheet keeping its
    // place and size while its pages change.
    const QRectF sheet = sceneRect(shownInWindow(u"settingsWindowContent"_qs));
    EXPECT_TRUE(window.contains(sheet))
        << sheet.x() << "," << sheet.y() << " " << sheet.width() << "x" << sheet.height();

    // Every page of the list is reached by a click on its row, which lies over the sidebar's
    // rows: the window's page stays the meeting.
    for (const QString& page : {u"transcription"_qs, u"modelsAI"_qs, u"mcp"_qs, u"general"_qs}) {
        // The general page comes last in the list. The sheet opens on it when no other page is
        // asked for, as the last test of this file checks, so testing it first would pass even if
        // the click did nothing.
        QQuickItem* row = shownInWindow(u"settingsPage_"_qs + page);
        ASSERT_TRUE(row) << page.toStdString();
        view->click(row);
        EXPECT_EQ(settings->property("page").toString(), page);
        EXPECT_TRUE(selected() == meeting) << "a click on the sheet reached the window behind it";
    }

    // The MCP page's actions end inside the sheet.
    view->click(shownInWindow(u"settingsPage_mcp"_qs));
    ASSERT_TRUE(waitFor([&] { return shownInWindow(u"mcpAction_claudeDesktop"_qs) != nullptr; }));
    spin(50);
    for (const QString& client : {u"claudeDesktop"_qs, u"cursor"_qs}) {
        QQuickItem* action = shownInWindow(u"mcpAction_"_qs + client);
        ASSERT_TRUE(action) << client.toStdString();
        // Leaves at least 16 between the button and the sheet's edge. With the sheet's right edge
        // at 700, an action may end at 684 but not at 690.
        EXPECT_LE(sceneRect(action).right(), sheet.right() - 16) << client.toStdString();
    }

    // The transcription page's "…" menu, offered once the model set is on this computer, opens
    // inside the sheet.
    {
        // The folder and a two-byte vocabulary file are enough for the page to offer its menu, no
        // model has to be downloaded. The block ends the QFile's life, which flushes and closes it
        // before the page is opened.
        QDir().mkpath(ParakeetTranscriber::modelFolder());
        QFile vocabulary(ParakeetTranscriber::modelFolder() + u"/parakeet_vocab.json"_qs);
        ASSERT_TRUE(vocabulary.open(QIODevice::WriteOnly));
        vocabulary.write("{}");
    }
    view->click(shownInWindow(u"settingsPage_transcription"_qs));
    ASSERT_TRUE(waitFor([&] { return shownInWindow(u"parakeetMenuButton"_qs) != nullptr; }));
    spin(50);
    view->click(shownInWindow(u"parakeetMenuButton"_qs));
    ASSERT_TRUE(waitFor([&] { return shownInWindow(u"deleteDownloadItem"_qs) != nullptr; }));
    {
        // A menu is a popup and not an item itself, so it has no box that sceneRect could take.
        // Its background item has one, and the menu is reached from one of its entries through
        // that entry's menu property.
        auto* menu = shownInWindow(u"deleteDownloadItem"_qs)->property("menu").value<QObject*>();
        ASSERT_TRUE(menu);
        const QRectF box = sceneRect(menu->property("background").value<QQuickItem*>());
        EXPECT_TRUE(sheet.contains(box)) << box.left() << ".." << box.right() << " in the sheet's "
                                         << sheet.left() << ".." << sheet.right();
        view->screenshot(u"mainwindow"_qs, u"window-settings-narrow-transcription-menu"_qs);
        QTest::keyClick(&view->window(), Qt::Key_Escape);
        // The menu has to be closed before the test goes on, since the checks after this block are
        // about the sheet.
        ASSERT_TRUE(waitFor([&] { return !menu->property("visible").toBool(); }));
    }

    // Where the sheet covers the ask bar, the sheet is drawn: the bar's fill shows nowhere there.
    const QRectF covered = sceneRect(askBar).intersected(sheet.adjusted(2, 2, -2, -2));
    // Without an overlap the pixel check below would compare a point that has nothing to do with
    // either item, and could pass without proving anything.
    ASSERT_FALSE(covered.isEmpty());
    const QColor barFill = askBar->property("color").value<QColor>();
    const QPoint inBar = covered.center().toPoint();
    // The image is in device pixels and the point in scene units: at a ratio of 2, the point (300,
    // 650) is the pixel (600, 1300). rgb() leaves the alpha out of the comparison.
    EXPECT_NE(opened.pixelColor(inBar * opened.devicePixelRatio()).rgb(), barFill.rgb());
    view->screenshot(u"mainwindow"_qs, u"window-settings-narrow-mcp"_qs);
    model()->setShowSettings(false);
    spin(30);
}

// An analysed meeting opens on its chaptered page, with its recording loaded and its chapters.
TEST_F(MainViewWindow, AMeetingOpensWithItsRecordingAndItsChapters) {
    QDir().mkpath(Paths::recordings());
    {
        // 16000 samples a second for 3 seconds make 48000 zeros in one channel. The file carries
        // the name the seeded meeting gives as its audio file, and it is complete and closed
        // before the window opens and the player looks for it.
        WavFileWriter wav(Paths::recordings() + u"/call.wav"_qs, 16000, 1);
        std::vector<float> silence(16000 * 3, 0.0f);
        wav.write(silence.data(), silence.size());
        wav.close();
    }
    // Two chapters that meet at 1.5 and together fill the 3 seconds of the recording. The timeline
    // must therefore count 2, and the ready status with an analysis is what brings up the
    // chaptered layout instead of the classic one.
    seed(u"Pricing call"_qs, QDateTime::currentDateTimeUtc().addSecs(-600), 3,
         {{"audio_file_name", "call.wav"},
          {"analysis_status", "ready"},
          {"meeting_analysis",
           QJsonObject{{"duration", 3},
                       {"chapters", QJsonArray{QJsonObject{{"n", 0},
                                                           {"title", "Opening"},
                                                           {"start", 0},
                                                           {"end", 1.5},
                                                           {"verdict", "went_well"}},
                                               QJsonObject{{"n", 1},
                                                           {"title", "Pricing"},
                                                           {"start", 1.5},
                                                           {"end", 3},
                                                           {"verdict", "could_improve"}}}}}}});
    show();
    ASSERT_TRUE(waitFor([&] { return state->meetingStore().count() == 1; }));
    model()->selection()->assign(
        SidebarSelection::meeting(state->meetingStore().meetings().at(0).id));
    spin(100);
    auto* page = qvariant_cast<MeetingPageModel*>(view->find(u"meetingPage"_qs)->property("model"));
    ASSERT_TRUE(page);
    EXPECT_TRUE(waitFor([&] { return page->layout() == MeetingPageModel::Layout::Chaptered; }));
    EXPECT_TRUE(waitFor([&] { return !view->shown(u"chapteredTimeline"_qs).isEmpty(); }));
    // The player learns the length from the file, so this is waited for. 2.5 leaves room for
    // rounding below the 3 seconds written, yet it cannot be reached unless the recording was
    // loaded.
    EXPECT_TRUE(waitFor([&] { return page->audioPlayer()->duration() > 2.5; }));
    EXPECT_EQ(page->timeline()->count(), 2);
    view->screenshot(u"mainwindow"_qs, u"window-meeting-player"_qs);
}

// Beside the demo panel the main window is 716 wide, and a page gets what the sidebar leaves of
// it: every page lays out in that width, no text drawn past the page's edges or cut by a card
// that clips it.
TEST_F(MainViewWindow, EveryPageFitsTheWindowBesideTheDemoPanel) {
    // Not used by name in this test. It is built over the backend for the feedback calls, which
    // createCycle makes near the end, and has to live as long as they run.
    localbackend::Feedback360Functions feedback(*backend);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The document is made for 900, the same length the meeting is seeded with, so the chapters
    // and the meeting agree.
    QJsonObject analysis = localbackend::AnalysisFunctions::defaultChapterDocument(900);
    analysis.insert(u"ran_at"_qs, u"2026-01-01T10:00:00Z"_qs);
    seed(u"Interview for the staff engineer role with the platform team"_qs, now.addSecs(-600), 900,
         {{"analysis_status", "ready"}, {"meeting_analysis", analysis}});
    // A transcript of 200 words, word0 to word199, gives the second meeting a long running text.
    // It has a summary and no analysis, which is why it opens on the classic layout further down.
    QStringList words;
    for (int i = 0; i < 200; ++i)
        words << u"word%1"_qs.arg(i);
    seed(u"Roadmap review"_qs, now.addSecs(-7200), 1834,
         {{"summary", "## Outcome\nShip the **new checkout** before the holidays."},
          {"insights_status", "ready"},
          {"transcript", words.join(u' ')}});
    (void)awaitTask(client->from("jobs")
                        .insert(QJsonObject{{"user_id", client->auth().currentUserId()->toString(
                                                            QUuid::WithoutBraces)},
                                            {"title", "Staff engineer, payments platform"},
                                            {"company", "Northwind Traders"},
                                            {"status", "ready"},
                                            {"created_at", "2025-01-01T00:00:00Z"}})
                        .execute());
    show(QSize(716, 720));
    // Both stores are waited for, because ids are taken from each of them below: meetings by their
    // title and the job by its place.
    ASSERT_TRUE(waitFor(
        [&] { return state->meetingStore().count() == 2 && services->jobsStore().count() == 1; }));
    // Looked up once and used for every page, so it must be the item that stays while the pages
    // inside it change.
    QQuickItem* area = view->find(u"pageArea"_qs);
    // Gives the page time to settle, then collects the texts that are cut off. It uses EXPECT and
    // takes the screenshot either way, so one page that does not fit still lets the others be
    // checked, and its picture is there to look at.
    const auto fits = [&](const QString& name) {
        spin(100);
        const QStringList cut = QmlView::cutOffTexts(area);
        EXPECT_TRUE(cut.isEmpty()) << name.toStdString() << ":\n" << cut.join(u'\n').toStdString();
        view->screenshot(u"mainwindow"_qs, u"narrow-"_qs + name);
    };
    // The id of the meeting with this title, or a null id when there is none. A null id opens no
    // meeting, so the wait that follows for its layout would fail.
    const auto meetingTitled = [&](const QString& title) {
        for (const Meeting& m : state->meetingStore().meetings())
            if (m.title == title)
                return m.id;
        return QUuid();
    };

    ASSERT_TRUE(waitFor([&] { return !view->shown(u"homeContent"_qs).isEmpty(); }));
    fits(u"home"_qs);

    view->click(view->find(u"sidebarRow_1"_qs));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"meetingRow_0"_qs).isEmpty(); }));
    fits(u"meetings"_qs);

    model()->selection()->assign(SidebarSelection::meeting(
        meetingTitled(u"Interview for the staff engineer role with the platform team"_qs)));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"chapterCard"_qs).isEmpty(); }));
    // The named item lies somewhere inside the card, so the loop climbs until a parent has a
    // property called complete; an unknown property reads as an invalid QVariant. Measuring waits
    // until that property is true, otherwise a card still being filled would be judged.
    QQuickItem* card = view->find(u"chapterCard"_qs);
    while (card && !card->property("complete").isValid())
        card = card->parentItem();
    ASSERT_TRUE(card);
    ASSERT_TRUE(waitFor([&] { return card->property("complete").toBool(); }));
    fits(u"meeting-chaptered"_qs);
    // A point's pill and its listen button never lie over each other.
    for (QQuickItem* meta : view->shown(u"pointMeta"_qs)) {
        // Boxes that only touch do not intersect: a pill ending at 200 beside a button starting at
        // 200 passes, one ending at 201 fails.
        const QRectF pill = sceneRect(QmlView::findIn(meta, u"pointPill"_qs));
        const QRectF listen = sceneRect(QmlView::findIn(meta, u"pointListen"_qs));
        EXPECT_FALSE(pill.intersects(listen)) << pill.right() << " " << listen.left();
    }
    // Every chapter's label is drawn as the layout fitted it: whole, or cut with an ellipsis.
    for (QQuickItem* label : view->shown(u"blockLabel"_qs)) {
        // The truncated property tells that the text item itself cut its text. It must be false
        // even for a shortened label, because the ellipsis is then already part of the text it was
        // given.
        const QString text = label->property("text").toString();
        EXPECT_FALSE(label->property("truncated").toBool()) << text.toStdString();
        EXPECT_LE(label->property("lineCount").toInt(), 2) << text.toStdString();
    }

    model()->selection()->assign(SidebarSelection::meeting(meetingTitled(u"Roadmap review"_qs)));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"classicLayout"_qs).isEmpty(); }));
    fits(u"meeting-classic"_qs);

    model()->selection()->assign(SidebarSelection::job(services->jobsStore().jobs().at(0).id));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"jobDetailView"_qs).isEmpty(); }));
    fits(u"job"_qs);

    view->click(view->find(u"sidebarRow_4"_qs));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"peopleListView"_qs).isEmpty(); }));
    // The rest of the row's name is not known here, so the item tree is walked depth first for the
    // first visible item with the prefix. The lambda calls itself, which needs the std::function.
    // Null means no such row yet, and so it can be waited on.
    const auto personRow = [&]() -> QQuickItem* {
        QQuickItem* found = nullptr;
        std::function<void(QQuickItem*)> look = [&](QQuickItem* item) {
            if (!found && item->isVisible() && item->objectName().startsWith(u"personRow_"))
                found = item;
            for (QQuickItem* child : item->childItems())
                look(child);
        };
        look(view->root());
        return found;
    };
    ASSERT_TRUE(waitFor([&] { return personRow() != nullptr; }));
    view->click(personRow());
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"personPage"_qs).isEmpty(); }));
    fits(u"person"_qs);

    view->click(view->find(u"sidebarRow_3"_qs));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"templateCard_elevator-pitch"_qs).isEmpty(); }));
    fits(u"practice"_qs);
    // The page's title stands whole: its two buttons make room under it.
    QQuickItem* practiceTitle =
        qvariant_cast<QQuickItem*>(view->find(u"practiceHeader"_qs)->property("titleItem"));
    EXPECT_EQ(practiceTitle->property("lineCount").toInt(), 1);
    EXPECT_FALSE(practiceTitle->property("truncated").toBool());
    // The card lies below the window's foot: scrolled up to it first, as a user would.
    QQuickItem* template_ = view->shown(u"templateCard_elevator-pitch"_qs).first();
    // Climbs to the nearest parent that has a contentY, which is the one that scrolls.
    QQuickItem* flick = template_->parentItem();
    while (flick && !flick->property("contentY").isValid())
        flick = flick->parentItem();
    ASSERT_TRUE(flick);
    // The mapped y is measured from the top of the visible part, so adding contentY gives the
    // place within the whole content, and taking off 200 leaves the card 200 below the top. A card
    // at 900 with nothing scrolled gives 700; one at 150 would give -50 and is held at 0.
    flick->setProperty("contentY", std::max(0.0, template_->mapToItem(flick, QPointF(0, 0)).y() +
                                                     flick->property("contentY").toDouble() - 200));
    // The card has to have moved before it is clicked, since a click goes to where the item is at
    // that moment.
    spin(50);
    view->click(template_);
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"scenarioPage"_qs).isEmpty(); }));
    fits(u"scenario"_qs);

    const auto cycle = awaitTask(services->feedback360Store().createCycle(
        u"Team lead review for the first half of the year"_qs, u"How the first months went"_qs,
        std::nullopt));
    ASSERT_TRUE(cycle);
    model()->selection()->assign(SidebarSelection::feedback360Cycle(cycle->id));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"addParticipantButton"_qs).isEmpty(); }));
    fits(u"feedback-cycle"_qs);
}

// A 360 cycle's page in the window at the size it opens at: the status pill stands on the
// title's line, 12 after its text, whether the title is short or takes most of the line.
TEST_F(MainViewWindow, TheCyclesStatusPillStandsOnItsTitleLine) {
    localbackend::Feedback360Functions feedback(*backend);
    show(QSize(1240, 780));
    for (const QString& title :
         {u"Engineering review"_qs, u"Team lead review for the first half of the year"_qs,
          u"Team lead review for the first half of the year with the whole platform group"_qs}) {
        SCOPED_TRACE(title.toStdString());
        // Each title gets a cycle of its own, and the selection moves the open page on to it.
        const auto cycle =
            awaitTask(services->feedback360Store().createCycle(title, {}, std::nullopt));
        ASSERT_TRUE(cycle);
        model()->selection()->assign(SidebarSelection::feedback360Cycle(cycle->id));
        ASSERT_TRUE(waitFor([&] { return !view->shown(u"cycleStatusPill"_qs).isEmpty(); }));
        // From the second title on, a pill is already visible from the cycle before, so the wait
        // above can end at once. This spin gives the page time to change, and the ASSERT on the
        // title's text makes sure that the boxes measured belong to the new cycle.
        spin(100);
        QQuickItem* titleItem = view->shown(u"cycleTitle"_qs).first();
        QQuickItem* pill = view->shown(u"cycleStatusPill"_qs).first();
        ASSERT_EQ(titleItem->property("text").toString(), title);
        EXPECT_EQ(pill->property("text").toString(), u"Draft"_qs);
        const QRectF titleBox = sceneRect(titleItem);
        const QRectF pillBox = sceneRect(pill);
        // Centred on the title's first line however many it takes.
        const int lines = titleItem->property("lineCount").toInt();
        ASSERT_GE(lines, 1);
        // The height of one line is the box divided by its lines, and half of that is the middle
        // of the first. A title from 100 that is 60 high on 2 lines gives 100 + 60 / 2 / 2 = 115,
        // while the middle of the whole box would be 130.
        const qreal firstLineCentre = titleBox.top() + titleBox.height() / lines / 2;
        EXPECT_NEAR(pillBox.center().y(), firstLineCentre, 1.0)
            << "the pill from " << pillBox.top() << " to " << pillBox.bottom()
            << ", the title from " << titleBox.top() << " to " << titleBox.bottom();
        // On one line the item can be wider than its text, so the distance is measured from the
        // end of the text, its left edge plus contentWidth. A wrapped title fills its width, so
        // there the item's right edge counts.
        if (lines == 1)
            EXPECT_NEAR(pillBox.left(),
                        titleBox.left() + titleItem->property("contentWidth").toReal() + 12, 1.0);
        else
            EXPECT_NEAR(pillBox.left(), titleBox.right() + 12, 1.0);
        // The number of characters in the title keeps the three pictures apart; the first is saved
        // with the ending 18.
        view->screenshot(u"mainwindow"_qs,
                         u"window-feedback-cycle-"_qs + QString::number(title.size()));
    }
}

// The jobs pages and the practice call sit on the window's own stores. The list is clicked as a
// user would: each row as wide as the list and below the one before, the page title drawn.
TEST_F(MainViewWindow, JobsAndAJobAreReachable) {
    const QString userId = client->auth().currentUserId()->toString(QUuid::WithoutBraces);
    // Made up front because the meeting and the scenario seeded below both point at this job. The
    // checks further down expect it on the second row, with one of each.
    const QString managerJob = json::newUuidString();
    for (const auto& [title, id] : {std::pair{"Staff engineer", json::newUuidString()},
                                    std::pair{"Engineering manager", managerJob}})
        (void)awaitTask(client->from("jobs")
                            .insert(QJsonObject{{"id", id},
                                                {"user_id", userId},
                                                {"title", title},
                                                {"company", "Northwind"},
                                                {"status", "ready"},
                                                {"created_at", "2025-01-01T00:00:00Z"}})
                            .execute());
    // What the window hands the jobs pages: the archive's meetings and the practice scenarios.
    seed(u"Manager loop debrief"_qs, QDateTime::currentDateTimeUtc().addSecs(-600), 0,
         {{"job_id", managerJob}});
    (void)awaitTask(client->from("roleplay_scenarios")
                        .insert(QJsonObject{{"user_id", userId},
                                            {"title", "Why this team?"},
                                            {"description", ""},
                                            {"category", "interview"},
                                            {"status", "suggested"},
                                            {"source_context", QJsonObject{{"job_id", managerJob}}},
                                            {"created_at", "2025-01-02T00:00:00Z"},
                                            {"updated_at", "2025-01-02T00:00:00Z"}})
                        .execute());
    // Fetched by the test itself before the window opens, so that the store holds the scenario
    // when the job's page counts it.
    awaitTask(services->roleplayStore().fetchScenarios());
    show();
    ASSERT_TRUE(waitFor([&] { return services->jobsStore().count() == 2; }));
    view->click(view->find(u"sidebarRow_5"_qs));
    EXPECT_EQ(selected(), SidebarSelection::jobs());
    // Read from the store and not from the ids seeded above: the rows follow the store's order,
    // and it is their place on the screen that is compared.
    const QUuid first = services->jobsStore().jobs().at(0).id;
    const QUuid second = services->jobsStore().jobs().at(1).id;
    ASSERT_TRUE(
        waitFor([&] { return !view->shown(u"jobRow_"_qs + json::uuidString(second)).isEmpty(); }));
    spin(30);
    QQuickItem* list = view->find(u"jobRows"_qs);
    QQuickItem* top = view->find(u"jobRow_"_qs + json::uuidString(first));
    QQuickItem* below = view->find(u"jobRow_"_qs + json::uuidString(second));
    // Rules out a collapsed list. The next check, that a row is as wide as the list, would also
    // hold if both were 0 wide.
    EXPECT_GT(list->width(), 500);
    EXPECT_EQ(top->width(), list->width());
    // Compares the top of the second row with the bottom of the first, both in the scene. Touching
    // rows pass, overlapping ones do not.
    EXPECT_GE(below->mapToScene({0, 0}).y(), top->mapToScene({0, top->height()}).y());
    auto* title = qvariant_cast<QQuickItem*>(view->find(u"jobsHeader"_qs)->property("titleItem"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), u"Jobs"_qs);
    // implicitWidth is what the text needs to stand uncut on its line, so a title squeezed by its
    // neighbours fails here even though its text property is still complete.
    EXPECT_GE(title->width(), title->implicitWidth());
    EXPECT_GT(title->height(), 0);
    // Reads the text anew at each call, since the count can reach the row after the row itself.
    // The separators on both sides in the check below matter: "11 meetings" or "1 meetings" would
    // not match.
    const auto rowMeta = [&] {
        return QmlView::findIn(below, u"metaLine"_qs)->property("text").toString();
    };
    EXPECT_TRUE(waitFor([&] { return rowMeta().contains(u" · 1 meeting · "_qs); }))
        << rowMeta().toStdString();
    view->screenshot(u"mainwindow"_qs, u"window-jobs"_qs);

    // A click on the second row opens its page; the page follows its id, and a job that is gone
    // shows the page's own not-found state.
    view->click(below);
    EXPECT_EQ(selected(), SidebarSelection::job(second));
    spin(30);
    QQuickItem* page = view->find(u"jobDetailView"_qs);
    ASSERT_TRUE(page);
    EXPECT_TRUE(view->shown(u"jobNotFound"_qs).isEmpty());
    QQuickItem* jobTitle = view->find(u"jobTitle"_qs);
    EXPECT_EQ(jobTitle->property("text").toString(), u"Engineering manager"_qs);
    EXPECT_GT(jobTitle->width(), 0);
    const auto metaLine = [&] {
        return page->property("model").value<QObject*>()->property("metaLine").toString();
    };
    EXPECT_TRUE(waitFor([&] { return metaLine().endsWith(u"1 meeting · 1 practice scenario"_qs); }))
        << metaLine().toStdString();
    view->screenshot(u"mainwindow"_qs, u"window-job"_qs);
    // As with meetings, an id that belongs to nothing keeps the same page item and changes only
    // what it shows.
    model()->selection()->assign(SidebarSelection::job(QUuid::createUuid()));
    spin(30);
    EXPECT_EQ(view->find(u"jobDetailView"_qs), page);
    EXPECT_FALSE(view->shown(u"jobNotFound"_qs).isEmpty());
}

// Feedback from start to end: a new cycle, a participant invited by e-mail, the answer through
// the e-mail's link, and the cycle marked complete.
TEST_F(MainViewWindow, AFeedbackCycleRunsFromCreationToCompletion) {
    localbackend::Feedback360Functions feedback(*backend);
    show();
    // The dialogs' fields live in the window's overlay and not under the root item, where the
    // view's own search begins. Unlike shownInWindow, this also returns an item that is hidden.
    auto inWindow = [&](const QString& name) {
        return QmlView::findIn(view->window().contentItem(), name);
    };
    view->click(view->find(u"sidebarRow_7"_qs));
    EXPECT_EQ(selected(), SidebarSelection::feedback360());
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"emptyCreateButton"_qs).isEmpty(); }));
    view->click(view->find(u"emptyCreateButton"_qs));
    view->type(inWindow(u"titleField"_qs), u"Team lead review"_qs);
    view->click(inWindow(u"createButton"_qs));
    ASSERT_TRUE(waitFor([&] { return services->feedback360Store().count() == 1; }));
    // The row's name ends in the cycle's id, which the backend and the store decided, so it can
    // only be read once the store counts the new cycle.
    const QString cycleId = json::uuidString(services->feedback360Store().cycles().first().id);
    spin(60);
    view->screenshot(u"mainwindow"_qs, u"window-feedback"_qs);
    view->click(view->find(u"cycleRow_"_qs + cycleId));
    EXPECT_EQ(selected().kind(), SidebarKind::Kind::Feedback360Cycle);
    spin(40);

    view->click(view->find(u"addParticipantButton"_qs));
    view->type(inWindow(u"nameField"_qs), u"Grace Hopper"_qs);
    view->type(inWindow(u"emailField"_qs), u"grace@example.com"_qs);
    view->click(inWindow(u"addButton"_qs));
    // The outbox holds paths of files, one for each mail. The wait ends when the invitation is
    // there, and its file is opened further down.
    ASSERT_TRUE(waitFor([&] { return feedback.outbox().size() == 1; }));
    view->click(view->find(u"startCollectingButton"_qs));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"sendRemindersButton"_qs).isEmpty(); }));

    // The participant answers through the e-mail's link.
    QFile mail(feedback.outbox().first());
    ASSERT_TRUE(mail.open(QIODevice::ReadOnly));
    // Takes the address up to the end of the hexadecimal token, so a quote, a bracket or a space
    // after it is left out. Without a match captured(1) is empty, which the next check catches.
    const QString link = QRegularExpression(u"(http://\\S+token=[0-9a-f]+)"_qs)
                             .match(QString::fromUtf8(mail.readAll()))
                             .captured(1);
    ASSERT_FALSE(link.isEmpty());
    QNetworkAccessManager net;
    // The link is first opened as it stands, as the participant would, and then called again with
    // the submit parameter, which gives the answer. Each reply belongs to the caller, hence the
    // unique_ptr, and the second request starts only when the first has finished.
    for (const QString& url : {link, link + u"&submit=1"_qs}) {
        std::unique_ptr<QNetworkReply> reply(net.get(QNetworkRequest(QUrl(url))));
        ASSERT_TRUE(waitFor([&] { return reply->isFinished(); }));
    }
    // The answer went to the backend without passing through the window. Only after this click
    // does the test expect the page to offer completion.
    view->click(view->find(u"sendRemindersButton"_qs));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"markCompleteButton"_qs).isEmpty(); }));
    view->screenshot(u"mainwindow"_qs, u"window-feedback-cycle"_qs);
    view->click(view->find(u"markCompleteButton"_qs));
    ASSERT_TRUE(waitFor([&] {
        return view->find(u"cycleStatusPill"_qs)->property("text").toString() == u"Completed"_qs;
    }));
    EXPECT_TRUE(view->shown(u"markCompleteButton"_qs).isEmpty());
    view->screenshot(u"mainwindow"_qs, u"window-feedback-completed"_qs);
}

// One avatar that may load and one that may not. The picture is put into the backend's public
// storage before the window opens, so that the first load of the profile finds both the row and
// the file.
TEST_F(MainViewWindow, TheSettingsRowShowsTheProfileAndItsAvatarFromPublicStorage) {
    // A single plain colour, so that one pixel in the middle of the drawn avatar is enough to
    // recognise it, whatever size it is scaled to.
    QImage face(48, 48, QImage::Format_RGB32);
    face.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    face.save(&buffer, "PNG");
    ASSERT_TRUE(backend->putObject(u"avatars"_qs, u"dana.png"_qs, png));
    // The path is joined without a slash of its own, so it counts on the backend's address ending
    // in one.
    putProfile(u"Dana Lee"_qs,
               backend->url().toString() + u"storage/v1/object/public/avatars/dana.png"_qs);
    show();
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"profileName"_qs).isEmpty(); }));
    EXPECT_EQ(view->find(u"profileName"_qs)->property("text").toString(), u"Dana Lee"_qs);
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"avatarImage"_qs).isEmpty(); }));
    EXPECT_FALSE(view->find(u"avatarGear"_qs)->isVisible());
    spin(50);
    const QImage profileShot = view->screenshot(u"mainwindow"_qs, u"window-profile"_qs);
    // A circle: the image's corners show the sidebar, its middle the face.
    QQuickItem* avatar = view->find(u"avatarImage"_qs);
    // Both points are in the avatar's own units. With (12, 12) as the middle of a circle of radius
    // 12, the point (1, 1) is about 15.6 away and so outside it, though still inside the square
    // image. An avatar drawn without its round mask would be green there.
    const QPointF corner = avatar->mapToScene(QPointF(1, 1)),
                  middle = avatar->mapToScene(QPointF(12, 12));
    const qreal ratio = profileShot.devicePixelRatio();
    EXPECT_EQ(profileShot.pixelColor((corner * ratio).toPoint()).rgb(),
              view->find(u"meetingSidebar"_qs)->property("color").value<QColor>().rgb());
    EXPECT_EQ(profileShot.pixelColor((middle * ratio).toPoint()).rgb(),
              QColor(Qt::darkGreen).rgb());

    // Other schemes never load: the gear stands in.
    profile->reset();
    putProfile(u"Dana Lee"_qs, u"file:///etc/passwd"_qs);
    // putProfile changes only the backend's row, so the store is told to load it again before the
    // avatar is looked at.
    awaitTask(profile->loadProfile());
    spin(30);
    EXPECT_FALSE(view->find(u"avatarImage"_qs)->isVisible());
    EXPECT_TRUE(view->find(u"avatarGear"_qs)->isVisible());

    view->click(view->find(u"settingsRow"_qs));
    EXPECT_TRUE(model()->showSettings());
    spin(30);
    view->screenshot(u"mainwindow"_qs, u"window-settings"_qs);
}

// Leaving the recording hides its layer without throwing the page away. The same page item is
// looked for before, during and after the absence, so a page built anew would fail even if it
// looked the same.
TEST_F(MainViewWindow, TheHiddenRecordingLayerKeepsItsPageButTakesNoInput) {
    show();
    // Nothing is clicked here: setting the state alone has to move the selection to the recording.
    state->setRecording(true);
    spin(30);
    EXPECT_EQ(selected(), SidebarSelection::recording());
    EXPECT_EQ(view->find(u"recordButton"_qs)->property("text").toString(), u"Stop Recording"_qs);
    QQuickItem* live = view->find(u"liveRecordingPage"_qs);
    ASSERT_TRUE(live);
    view->screenshot(u"mainwindow"_qs, u"window-recording"_qs);

    view->click(view->find(u"sidebarRow_0"_qs));
    spin(20);
    QQuickItem* layer = view->find(u"recordingLayer"_qs);
    EXPECT_FALSE(layer->isVisible());
    // Checked beside visibility because both must hold while another page is shown; the pages
    // above and below share the same place in the window.
    EXPECT_FALSE(layer->isEnabled());
    EXPECT_EQ(view->find(u"liveRecordingPage"_qs), live);  // kept, with its state
    model()->selection()->assign(SidebarSelection::recording());
    spin(20);
    EXPECT_EQ(view->find(u"liveRecordingPage"_qs), live);
    EXPECT_TRUE(layer->isVisible());

    // Saved, its coaching being built: the preparing overlay, and its button opens the meeting.
    const QUuid m = QUuid::createUuid();
    // The recording has to end before the preparing stage is set, as it would after a save. No
    // meeting is stored under this id, so the overlay has no title of its own to show and says
    // "Your meeting".
    state->setRecording(false);
    state->pipeline().setAnalyzingAfterSave(m);
    state->pipeline().setPreparingStage(m, u"Building your coaching"_qs);
    spin(30);
    QQuickItem* overlay = view->find(u"preparingOverlay"_qs);
    ASSERT_TRUE(overlay && overlay->isVisible());
    EXPECT_EQ(QmlView::findIn(overlay, u"preparingTitle"_qs)->property("text").toString(),
              u"Your meeting"_qs);
    // The stage was given without an ellipsis; the overlay adds it.
    EXPECT_EQ(QmlView::findIn(overlay, u"preparingStage"_qs)->property("text").toString(),
              u"Building your coaching…"_qs);
    view->screenshot(u"mainwindow"_qs, u"window-preparing"_qs);
    view->click(QmlView::findIn(overlay, u"preparingButton"_qs));
    EXPECT_EQ(selected(), SidebarSelection::meeting(m));
}

// Three messages, each with its own alert: set on the state or the pipeline, the message opens the
// alert, and accepting the alert has to clear the message at its source. Were it left there, the
// alert would have a reason to show again.
TEST_F(MainViewWindow, AlertsShowTheirMessageAndClearItWhenDismissed) {
    show();
    state->setRecordingStartErrorMessage(u"Tessarine needs the microphone."_qs);
    spin(50);
    // Searched with findChild among the QObjects and not among the items, because a dialog is not
    // an item of the window's tree.
    auto* alert = view->root()->findChild<QObject*>(u"recordingStartAlert"_qs);
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->property("visible").toBool());
    view->screenshot(u"mainwindow"_qs, u"window-start-alert"_qs);
    // Calls the dialog's accept by its name, which takes the same way as its OK without depending
    // on where a button lies.
    QMetaObject::invokeMethod(alert, "accept");
    spin(50);
    EXPECT_FALSE(state->recordingStartErrorMessage());

    state->setRecordingStoppedMessage(u"The disk of this computer is full."_qs);
    spin(50);
    auto* stopped = view->root()->findChild<QObject*>(u"recordingStoppedAlert"_qs);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->property("visible").toBool());
    QMetaObject::invokeMethod(stopped, "accept");
    spin(50);
    EXPECT_EQ(state->recordingStoppedMessage(), QString());

    state->pipeline().setMeetingProcessingErrorMessage(u"Failed to save meeting."_qs);
    spin(50);
    auto* processing = view->root()->findChild<QObject*>(u"meetingProcessingAlert"_qs);
    EXPECT_TRUE(processing->property("visible").toBool());
    view->screenshot(u"mainwindow"_qs, u"window-processing-alert"_qs);
    QMetaObject::invokeMethod(processing, "accept");
    spin(50);
    EXPECT_FALSE(state->pipeline().meetingProcessingErrorMessage());

    // A failure that came without a text of its own is still told.
    state->pipeline().setMeetingProcessingErrorMessage(QString());
    spin(50);
    EXPECT_TRUE(processing->property("visible").toBool());
    EXPECT_EQ(view->find(u"meetingProcessingAlertText"_qs)->property("text").toString(),
              u"The meeting could not be saved."_qs);
    QMetaObject::invokeMethod(processing, "accept");
    spin(50);
    EXPECT_FALSE(state->pipeline().meetingProcessingErrorMessage());
}

// The notice of a failed processing sits at the foot of the page until OK: while it shows, the
// page ends above it, so the list's last row can be scrolled into sight instead of lying under it.
TEST_F(MainViewWindow, TheProcessingNoticeLeavesTheLastRowOfTheListInSight) {
    // Each meeting starts an hour before the previous one, from now back to 11 hours ago. That
    // makes Meeting 0 the newest and leaves the twelfth row, meetingRow_11, as the last.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 12; ++i)
        seed(u"Meeting %1"_qs.arg(i), now.addSecs(-3600 * i), 600);
    show();
    ASSERT_TRUE(waitFor([&] { return state->meetingStore().count() == 12; }));
    model()->selection()->assign(SidebarSelection::meetings());
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"meetingRow_0"_qs).isEmpty(); }));
    state->pipeline().setMeetingProcessingErrorMessage(
        u"Transcription failed: Could not reach the backend: Connection refused"_qs);
    spin(50);
    QQuickItem* notice = view->find(u"meetingProcessingAlert"_qs);
    ASSERT_TRUE(notice->isVisible());
    QQuickItem* list = view->find(u"meetingsList"_qs);
    ASSERT_TRUE(list);
    // Scrolls the list as far as it goes. If the page reached under the notice, the last row would
    // come to rest behind it.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    QQuickItem* last = nullptr;
    // A list view creates the rows near its visible part only, so the last one may not exist until
    // the scrolling has taken effect. The lambda also stores the row it found for the check below.
    ASSERT_TRUE(waitFor([&] {
        const QList<QQuickItem*> rows = view->shown(u"meetingRow_11"_qs);
        return (last = rows.isEmpty() ? nullptr : rows.first()) != nullptr;
    }));
    spin(50);
    view->screenshot(u"mainwindow"_qs, u"window-notice-over-list"_qs);
    // Both boxes are in the scene. The row may end exactly where the notice begins but not a unit
    // further down.
    EXPECT_LE(sceneRect(last).bottom(), sceneRect(notice).top())
        << "the last row ends at " << sceneRect(last).bottom() << ", the notice begins at "
        << sceneRect(notice).top();

    // OK gives the page its whole height back.
    QMetaObject::invokeMethod(notice, "accept");
    spin(50);
    EXPECT_EQ(sceneRect(view->find(u"pageLayer"_qs)).bottom(),
              sceneRect(view->find(u"pageArea"_qs)).bottom());
}

// One meeting, one clock: Home, the Meetings list and the meeting's own page write its time of
// day the way the desktop's locale does, a 12-hour clock where it has one and 24 hours where not.
TEST_F(MainViewWindow, AMeetingReadsTheSameTimeOfDayOnEveryPage) {
    // Yesterday in local time, so the meeting lies in the past at whatever hour the test runs.
    // 22:13 reads differently on the two clocks, as 10:13 PM and 22:13, which a morning hour such
    // as 10:13 would show less clearly.
    const QDateTime evening(QDate::currentDate().addDays(-1), QTime(22, 13));
    // No transcript: the meeting opens on the page whose date line carries the time.
    seed(u"Evening sync"_qs, evening, 600, {{"transcript", ""}});
    struct Case {
        QLocale locale;
        QString time;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), u"10:13 PM"_qs},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), u"22:13"_qs},
        {QLocale(QLocale::German, QLocale::Germany), u"22:13"_qs},
    };
    // Qt writes the narrow no-break space of newer locale data or a plain one: either is the
    // locale's; what matters is that every page writes the same.
    const auto spaced = [](QString text) { return text.replace(u'\u202F', u' '); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        // Set before the window is built, so that every page of it is made under this locale. The
        // store and its one meeting stay the same through all passes, only the view is new.
        QLocale::setDefault(c.locale);
        show();
        ASSERT_TRUE(waitFor([&] { return state->meetingStore().count() == 1; }));
        const QUuid id = state->meetingStore().meetings().at(0).id;
        QQuickItem* homeRow = nullptr;
        // Home names its rows by the meeting's id, whereas the meetings list below names them by
        // their place. The time is taken from the row's data as a single value, so it can be
        // compared whole.
        ASSERT_TRUE(waitFor([&] {
            return (homeRow = view->find(u"meetingRow_"_qs + json::uuidString(id))) != nullptr;
        }));
        const QString home = spaced(homeRow->property("row").toMap().value(u"time"_qs).toString());
        EXPECT_EQ(home, c.time);

        model()->selection()->assign(SidebarSelection::meetings());
        ASSERT_TRUE(waitFor([&] { return !view->shown(u"meetingRow_0"_qs).isEmpty(); }));
        // The list and the page write the time within a longer line, so these two checks ask
        // whether it is contained and not whether it is equal.
        const QString listed =
            spaced(QmlView::findIn(view->shown(u"meetingRow_0"_qs).first(), u"rowMeta"_qs)
                       ->property("text")
                       .toString());
        EXPECT_TRUE(listed.contains(c.time)) << listed.toStdString();

        model()->selection()->assign(SidebarSelection::meeting(id));
        ASSERT_TRUE(waitFor([&] { return !view->shown(u"dateLine"_qs).isEmpty(); }));
        QQuickItem* date = view->shown(u"dateLine"_qs).first();
        const QString page = spaced(date->property("text").toString());
        EXPECT_TRUE(page.contains(c.time)) << page.toStdString();
        // Each window starts a load on the store, which outlives it. The load has to end before
        // this view goes, or it would run on into the next pass.
        EXPECT_TRUE(waitFor([&] { return !state->meetingStore().isLoading(); }));
        view.reset();
        spin(30);
    }
}

// The window's own pages end to end: Practice to a template's new scenario page and on to its
// call (this build has no room client, so the call screen says so and the practice state ends),
// and Home's "Set a goal" to the chat with its intent.
TEST_F(MainViewWindow, PracticeAndHomeLeadOnThroughTheirPages) {
    show();
    view->click(view->find(u"sidebarRow_3"_qs));
    EXPECT_EQ(selected(), SidebarSelection::roleplay());
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"roleplayListView"_qs).isEmpty(); }));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"templateCard_elevator-pitch"_qs).isEmpty(); }));
    view->click(view->shown(u"templateCard_elevator-pitch"_qs).first());
    // The click creates the scenario, so its id is not known here and only the kind of the
    // selection can be compared.
    ASSERT_TRUE(waitFor([&] { return selected().kind() == SidebarKind::Kind::RoleplayScenario; }));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"scenarioPage"_qs).isEmpty(); }));
    EXPECT_EQ(view->shown(u"scenarioTitle"_qs).first()->property("text").toString(),
              u"Elevator Pitch"_qs);
    EXPECT_EQ(view->shown(u"startPractice"_qs).first()->property("text").toString(),
              u"Start practice"_qs);
    view->screenshot(u"mainwindow"_qs, u"window-practice-scenario"_qs);
    view->click(view->shown(u"startPractice"_qs).first());
    EXPECT_EQ(selected().kind(), SidebarKind::Kind::RoleplayCall);
    // The failed call is the expected end here. What counts is that it shows an explanation and
    // leaves neither the practice nor a recording marked as running, since the test goes on to
    // Home afterwards.
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"failedLayout"_qs).isEmpty(); }));
    EXPECT_FALSE(view->find(u"callError"_qs)->property("text").toString().isEmpty());
    EXPECT_FALSE(state->isRoleplayActive());
    EXPECT_FALSE(state->isRecording());
    view->screenshot(u"mainwindow"_qs, u"window-practice-call"_qs);

    view->click(view->find(u"sidebarRow_0"_qs));
    ASSERT_TRUE(waitFor([&] { return !view->shown(u"setGoal"_qs).isEmpty(); }));
    view->click(view->shown(u"setGoal"_qs).first());
    EXPECT_EQ(selected(), SidebarSelection::chat());
    // The chat page alone would not tell how it was reached; the intent in the store shows that
    // the goal button passed on its purpose.
    EXPECT_EQ(services->chatStore().entryIntentKind(), u"setGoal"_qs);
}

// An answer that was asked for before signing out must not fill the list afterwards. The meetings
// are seeded and do exist in the backend, so an empty list at the end comes from the sign-out and
// not from missing rows.
TEST_F(MainViewWindow, ASlowListingCutBySignOutLeavesTheListEmpty) {
    for (int i = 0; i < 3; ++i)
        seed(u"Meeting %1"_qs.arg(i), QDateTime::currentDateTimeUtc().addSecs(-60 * i));
    // Read before the fault is added: these are the true rows, and the delayed answer below hands
    // them out again.
    const QJsonValue rows = awaitTask(client->from("meetings").select("*").execute());
    backend->addFault({"GET", u"/rest/v1/meetings"_qs, localbackend::Fault::Kind::Respond,
                       localbackend::Response::json(200, rows), 600});
    show();  // the window's first load is under way
    model()->selection()->assign(SidebarSelection::meetings());
    // Only the notice of a sign-out is posted, while the listing is still on its way. The client
    // itself is not signed out, so the late answer would be a valid one.
    NotificationHub::instance().post(Notifications::userDidSignOut);
    // Longer than the 600 given to the fault, so the late answer has had its chance to arrive
    // before the count is checked.
    spin(900);
    EXPECT_EQ(state->meetingStore().count(), 0);
    EXPECT_EQ(selected(), SidebarSelection::home());
}

// The backend refuses the sign-out. The sheet closes all the same, the user stays signed in, and
// the main window tells the error that the auth store holds.
TEST_F(MainViewWindow, AFailedSignOutClosesSettingsAndTheWindowShowsTheStoresError) {
    AuthStore::Options options;
    // Replaces the opening of a browser with nothing, so the test cannot start one on the computer
    // it runs on.
    options.openBrowser = [](const QUrl&) {};
    AuthStore auth(*client, options);
    AccountForSettings account(auth, *profile);
    // Built here and not through show(), because the window needs the settings account as one more
    // property. The account and the auth store are locals of this test, which is why the view is
    // reset at its end.
    view = std::make_unique<QmlView>(
        QmlView::Source{QUrl(u"qrc:/qt/qml/Tessarine/mainwindow/qml/MainView.qml"_qs),
                        {},
                        {{u"profileStore"_qs, QVariant::fromValue<QObject*>(profile.get())},
                         {u"settingsAccount"_qs, QVariant::fromValue<QObject*>(&account)},
                         {u"environment"_qs, services->environment()}}},
        QSize(1100, 720));
    spin(50);
    // In place before the sign-out is clicked, so the request meets the 500 and not the backend's
    // own handling.
    backend->addFault({"POST", u"/auth/v1/logout"_qs, localbackend::Fault::Kind::Respond,
                       localbackend::Response::json(500, QJsonObject{{"error", "down"}}), 0, 2});
    model()->setShowSettings(true);
    const auto shownItem = [&](const QString& name) {
        QQuickItem* found = QmlView::findIn(view->window().contentItem(), name);
        return found && found->isVisible() ? found : nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return shownItem(u"signOutButton"_qs); }));
    view->click(shownItem(u"signOutButton"_qs));
    // The first click only asks; the sign-out begins with the confirmation, which is looked up
    // after that click because it is not visible before.
    view->click(shownItem(u"signOutConfirm"_qs));
    ASSERT_TRUE(waitFor([&] { return !model()->showSettings(); }));
    EXPECT_TRUE(client->auth().currentUserId()) << "still signed in";
    ASSERT_FALSE(auth.errorMessage().isEmpty());
    auto* alert = view->root()->findChild<QObject*>(u"signOutFailedAlert"_qs);
    ASSERT_TRUE(alert);
    ASSERT_TRUE(waitFor([&] { return alert->property("visible").toBool(); }));
    EXPECT_EQ(alert->property("title").toString(), u"Couldn't Sign Out");
    // Compared with the store's own message and not with a fixed text, so the wording may change
    // there without touching this test.
    EXPECT_EQ(alert->property("failure").toString(), auth.errorMessage());
    view->screenshot(u"mainwindow"_qs, u"window-sign-out-failed"_qs);
    QMetaObject::invokeMethod(alert, "accept");
    spin(50);
    EXPECT_FALSE(alert->property("visible").toBool());
    // The QML still points at the account declared above. Locals are destroyed when the test body
    // ends, before TearDown, so leaving this to TearDown would let the window outlive what it
    // uses.
    view.reset();
    spin(50);
}

// A request for the MCP page counts for one opening. The test opens the settings through the
// sheet's model, closes them and opens them again by hand, which must lead to the general page.
TEST_F(MainViewWindow, TheChatSheetsMCPButtonOpensSettingsOnMCPOnlyThatOnce) {
    show();
    DeepLinksOverAppState links(*state);
    // The chat sheet's model alone, without its view. Its links are set by property name and lead
    // over the app state to the window shown above, so the request takes the same way as in the
    // app.
    LocalChatSheetModel sheet;
    sheet.setProperty("links", QVariant::fromValue(&links));
    sheet.openMCPSettings();
    ASSERT_TRUE(waitFor([&] { return model()->showSettings(); }));
    QObject* settings = view->root()->findChild<QObject*>(u"settingsSheet"_qs);
    ASSERT_TRUE(waitFor([&] { return settings->property("page").toString() == u"mcp"; }));
    // Nothing may be left to take: the opening has used the request up. One still pending would
    // send the next opening to the MCP page too.
    EXPECT_FALSE(SettingsPages::takePending());
    spin(30);
    view->screenshot(u"mainwindow"_qs, u"window-settings-mcp"_qs);
    model()->setShowSettings(false);
    spin(30);
    model()->setShowSettings(true);
    // Waits until the sheet has set a page at all, so that the check below reads the choice made
    // for this opening.
    ASSERT_TRUE(waitFor([&] { return !settings->property("page").toString().isEmpty(); }));
    EXPECT_EQ(settings->property("page").toString(), u"general");
    model()->setShowSettings(false);
    spin(30);
}

}  // namespace
}  // namespace tessarine::testing
