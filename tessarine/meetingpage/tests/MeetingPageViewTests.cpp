// The meeting page as the window shows it, offscreen: every layout and card state drawn (with
// screenshots under the build folder), the title and notes committed by Tab, a click elsewhere
// and Return, and a hostile summary that fetches nothing.

#include <QClipboard>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>
#include <algorithm>

#include <cmath>

#include <gtest/gtest.h>

#include "AnalysisFunctions.h"
#include "LocalBackend.h"
#include "MeetingPageFixture.h"
#include "QmlView.h"
#include "app/AppState.h"
#include "design/Icons.h"
#include "design/Palette.h"
#include "meetingpage/MeetingPageStyle.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "settings/AppUpdateStatus.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

class MeetingPageView : public MeetingPageTest {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        MeetingPageTest::SetUp();
        // This build is 1; the feed's newest, 99.
        updateStatus = std::make_unique<AppUpdateStatus>(
            AppUpdateStatus::Options{backend->url().resolved(QUrl(u"/test-appcast.xml"_qs)),
                                     [] { return std::optional<qint64>(1); },
                                     {}});
        updates = std::make_unique<UpdateStatusForMeetingPage>(*updateStatus);
    }
    void TearDown() override {
        view.reset();
        updates.reset();
        updateStatus.reset();
        QLocale::setDefault(QLocale::c());
        MeetingPageTest::TearDown();
    }
    void open(const QUuid& id, QSize size = QSize(1000, 1600)) {
        QVariantMap environment{
            {u"meetingPageArchive"_qs, QVariant::fromValue<QObject*>(archive.get())},
            {u"jobLinks"_qs, QVariant::fromValue<QObject*>(jobLinks.get())},
            {u"meetingScenarios"_qs, QVariant::fromValue<QObject*>(scenarios.get())},
            {u"meetingProcessing"_qs, QVariant::fromValue<QObject*>(&processing)},
            {u"updateAvailability"_qs, QVariant::fromValue<QObject*>(updates.get())}};
        view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"qrc:/qt/qml/Tessarine/meetingpage/qml/MeetingDetailView.qml"_qs),
                            {},
                            {{u"selection"_qs, QVariant::fromValue(&selection)},
                             {u"environment"_qs, environment},
                             {u"meetingId"_qs, json::uuidString(id)}}},
            size);
        spin(50);
    }
    MeetingPageModel* model() const {
        return qvariant_cast<MeetingPageModel*>(view->root()->property("model"));
    }
    bool shown(const char* name) const {
        const auto items = view->shown(QString::fromLatin1(name));
        return !items.isEmpty();
    }
    void pressKey(int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QGuiApplication::sendEvent(&view->window(), &press);
        QGuiApplication::sendEvent(&view->window(), &release);
        spin(30);
    }

    AppState state;
    ProcessingForMeetingPage processing{state};
    // The application's update status, over a feed the stand-in serves to the test that asks.
    std::unique_ptr<AppUpdateStatus> updateStatus;
    std::unique_ptr<UpdateStatusForMeetingPage> updates;
    std::unique_ptr<QmlView> view;
    // The stand-in's analysis functions, for the tests that call them; they outlive the page.
    std::unique_ptr<localbackend::AnalysisFunctions> analysis;
};

// The banner follows the application's update status, which the page has read when it opens a
// meeting (not again for the next meeting within the half hour).
TEST_F(MeetingPageView, TheUpdateBannerShowsAnUpdateTheFeedAnnouncedWhenThePageOpened) {
    int feedReads = 0;
    backend->registerPage(u"/test-appcast.xml"_qs, [&feedReads](const localbackend::Request&) {
        ++feedReads;
        return localbackend::Response::text(
            200,
            R"(<?xml version="1.0"?><rss xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle" version="2.0"><channel><item><enclosure sparkle:version="99"/></item></channel></rss>)",
            "application/rss+xml");
    });
    const QUuid first = seed();
    const QUuid second = seed();
    load();
    open(first);
    ASSERT_TRUE(testing::waitFor([&] { return shown("updateBannerCard"); }));
    EXPECT_EQ(feedReads, 1);
    // Its shadow: blurred over 16 points, 6 down, fading smoothly below the card.
    QQuickItem* banner = view->find(u"updateBannerCard"_qs);
    QQuickItem* shadow = QmlView::findIn(banner, u"updateBannerShadow"_qs);
    ASSERT_TRUE(shadow);
    EXPECT_DOUBLE_EQ(shadow->property("blur").toDouble(), 16);
    EXPECT_DOUBLE_EQ(shadow->y(), 6);
    {
        const QImage image = view->screenshot(u"meetingpage"_qs, u"page-update-banner"_qs);
        const QRectF box = banner->mapRectToScene(QRectF(0, 0, banner->width(), banner->height()));
        const auto fall = QmlView::fallOff(
            image, QPoint(int(box.left()) - 1, int(box.center().y()) + 6), QPoint(-1, 0), 24,
            image.pixelColor(int(box.left()) - 30, int(box.center().y())));
        EXPECT_TRUE(QmlView::fadesSmoothly(fall)) << ::testing::PrintToString(fall);
    }
    view->root()->setProperty("meetingId", json::uuidString(second));
    spin(100);
    EXPECT_EQ(feedReads, 1);
    EXPECT_TRUE(shown("updateBannerCard"));
}

TEST_F(MeetingPageView, EmptyStateForAMeetingNotInTheList) {
    load();
    open(QUuid::createUuid());
    EXPECT_TRUE(shown("meetingEmptyState"));
    EXPECT_FALSE(shown("pageColumn"));
    view->screenshot(u"meetingpage"_qs, u"page-empty"_qs);
}

TEST_F(MeetingPageView, ClassicColumnShowsItsCardsInOrder) {
    const QUuid id =
        seed({{"summary",
               "## Outcome\n**Ship** it. <img src=\"http://127.0.0.1:1/x.png\"> "
               "[bad](javascript:alert(1)) <script>x</script>"},
              {"insights_status", "ready"},
              {"timestamped_transcript", QJsonArray{QJsonObject{{"id", json::newUuidString()},
                                                                {"speaker", "Me"},
                                                                {"text", "Hello there"},
                                                                {"startTime", 65.0},
                                                                {"endTime", 70.0}}}}});
    load();
    open(id);
    EXPECT_TRUE(shown("classicLayout"));
    EXPECT_FALSE(shown("notesCard")) << "a summary takes the notes' place";
    for (const char* card : {"summaryCard", "insightsCard", "voiceDeliveryCard",
                             "practiceScenariosCard", "transcriptCard"})
        EXPECT_TRUE(shown(card)) << card;
    EXPECT_TRUE(view->find(u"dateLine"_qs)->property("text").toString().endsWith(u" · 62:05"));
    EXPECT_TRUE(view->find(u"linkJobButton"_qs)->isVisible());

    view->click(QmlView::findIn(view->find(u"summaryCard"_qs), u"sectionToggle"_qs));
    view->click(QmlView::findIn(view->find(u"transcriptCard"_qs), u"sectionToggle"_qs));
    spin(250);
    const QString rich = QmlView::findIn(view->find(u"summaryMarkdown"_qs), u"markdownText"_qs)
                             ->property("text")
                             .toString();
    EXPECT_FALSE(rich.contains(u"<img")) << "no image is fetched";
    EXPECT_FALSE(rich.contains(u"javascript:"));
    EXPECT_FALSE(rich.contains(u"<script"));
    EXPECT_TRUE(shown("transcriptText")) << "no recording loaded: the plain transcript";
    view->screenshot(u"meetingpage"_qs, u"page-classic"_qs);

    // Collapsing a card removes its content.
    view->click(QmlView::findIn(view->find(u"summaryCard"_qs), u"sectionToggle"_qs));
    spin(250);
    EXPECT_FALSE(shown("summaryMarkdown"));
}

// Edit on the closed Summary card opens the card with the editor, the editor growing into view
// easing in and out over 0.2 s.
TEST_F(MeetingPageView, EditOnTheClosedSummaryCardOpensItOverAFifthOfASecond) {
    const QUuid id = seed({{"summary", "## Outcome\nShip it on Friday."}});
    load();
    open(id);
    QQuickItem* card = view->find(u"summaryCard"_qs);
    ASSERT_TRUE(card && card->isVisible());
    ASSERT_FALSE(shown("summaryEditor"));
    QObject* opening = card->findChild<QObject*>(u"sectionOpening"_qs);
    ASSERT_TRUE(opening) << "the card's opening animation";
    QQuickItem* reveal = QmlView::findIn(card, u"sectionReveal"_qs);
    ASSERT_TRUE(reveal);

    view->click(view->find(u"editSummary"_qs));
    ASSERT_TRUE(shown("summaryEditor"));
    EXPECT_TRUE(opening->property("running").toBool());
    EXPECT_EQ(opening->property("duration").toInt(), 200);
    EXPECT_EQ(opening->property("easing").value<QEasingCurve>().type(), QEasingCurve::InOutQuad);
    QQuickItem* content = QmlView::findIn(card, u"sectionContent"_qs);
    EXPECT_LT(reveal->height(), content->height()) << "the editor grows into view";
    ASSERT_TRUE(waitFor([&] { return !opening->property("running").toBool(); }));
    // The layout gives the reveal its last height at the next polish, after the animation ends.
    EXPECT_TRUE(waitFor([&] { return std::abs(reveal->height() - content->height()) <= 0.5; }))
        << reveal->height() << " of " << content->height();
}

// A linked job shows as its chip and the unlink cross: "xmark" at 9, bold, in ink subtle.
TEST_F(MeetingPageView, ALinkedJobShowsItsChipAndABoldUnlinkCross) {
    const QUuid job = addJob(u"ready"_qs);
    const QUuid id = seed({{"job_id", json::uuidString(job)}});
    load();
    open(id);
    ASSERT_TRUE(shown("jobChip"));
    EXPECT_FALSE(shown("linkJobButton"));
    QQuickItem* unlink = view->find(u"unlinkJob"_qs);
    ASSERT_TRUE(unlink && unlink->isVisible());
    auto* cross = unlink->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(cross);
    const QFont font = cross->property("font").value<QFont>();
    EXPECT_EQ(cross->property("text").toString(), design::Icons::glyph(u"xmark"_qs));
    EXPECT_EQ(font.pixelSize(), 9);
    EXPECT_TRUE(font.bold());
    EXPECT_EQ(cross->property("color").value<QColor>().name(), design::Palette::inkSubtle().name());
    EXPECT_EQ(unlink->property("tooltip").toString(), u"Unlink job"_qs);
    view->screenshot(u"meetingpage"_qs, u"page-linked-job"_qs);
}

// At the narrow width, a meeting without a transcript: the notes placeholder stays inside its
// box, the empty insights point at no button, and the wheel over the notes (or the summary
// editor) scrolls the page.
TEST_F(MeetingPageView, AnUntranscribedMeetingAtTheNarrowWidth) {
    const QUuid id = seed({{"transcript", ""}});
    load();
    open(id, QSize(455, 700));  // the page beside the sidebar in a window 716 wide
    QQuickItem* notesCard = view->find(u"notesCard"_qs);
    ASSERT_TRUE(shown("notesPlaceholder"));
    EXPECT_EQ(QmlView::cutOffTexts(notesCard), QStringList());
    // The job row follows the people row at the header's spacing, with no empty line between.
    QQuickItem* people = view->find(u"peopleRow"_qs);
    EXPECT_NEAR(view->find(u"jobRow"_qs)->y() - (people->y() + people->height()), 8, 1);

    EXPECT_TRUE(view->find(u"insightsAction"_qs)->property("buttonText").toString().isEmpty());
    const QString detail = view->find(u"insightsDetail"_qs)->property("text").toString();
    EXPECT_FALSE(detail.contains(u"Generate insights")) << detail.toStdString();
    view->screenshot(u"meetingpage"_qs, u"page-untranscribed-716"_qs);

    // A wheel turn over an editor whose text fits moves the page under it.
    const auto wheelMovesPage = [&](const char* over, int delta) {
        QObject* flick =
            qvariant_cast<QObject*>(view->find(u"meetingScroll"_qs)->property("contentItem"));
        const qreal before = flick->property("contentY").toReal();
        view->turnWheel(view->find(QString::fromLatin1(over)), delta);
        return waitFor([&] { return flick->property("contentY").toReal() != before; });
    };
    EXPECT_TRUE(wheelMovesPage("notesEditor", -120));

    const QUuid summarized = seed({{"summary", "Short."}});
    load();
    open(summarized, QSize(455, 450));  // short enough that the page scrolls
    view->click(view->find(u"editSummary"_qs));
    ASSERT_TRUE(shown("summaryEditor"));
    QmlView::waitUntilStill(view->find(u"summaryEditor"_qs));  // the card opens animated
    EXPECT_TRUE(wheelMovesPage("summaryEditor", -120));
}

TEST_F(MeetingPageView, AFailedChapterRunShowsItsErrorBesideTryAgainAtTheNarrowWidth) {
    const QUuid id = seed();
    load();
    open(id, QSize(455, 700));  // the page beside the sidebar in a window 716 wide
    QQuickItem* analyze = view->find(u"chapterAnalyzeButton"_qs);
    ASSERT_TRUE(analyze && analyze->isVisible() && analyze->isEnabled());
    backend->addFault(Fault("POST", "/functions/v1/meeting-analyze-chapters", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "down"}})));
    view->click(analyze);
    ASSERT_TRUE(waitFor([&] { return shown("chapterErrorText"); }));
    EXPECT_TRUE(shown("chapterTryAgainButton"));
    EXPECT_FALSE(shown("chapterAnalyzeButton"));

    // The store's text, two lines at most, right-aligned, no wider than 260, and inside the
    // page beside its button.
    QQuickItem* error = view->find(u"chapterErrorText"_qs);
    EXPECT_EQ(error->property("text").toString(), u"The analysis could not start."_qs);
    EXPECT_LE(error->width(), 260.5);
    EXPECT_LE(error->property("lineCount").toInt(), 2);
    EXPECT_EQ(error->property("horizontalAlignment").toInt(), int(Qt::AlignRight));
    QQuickItem* page = view->find(u"pageColumn"_qs);
    QQuickItem* button = view->find(u"chapterTryAgainButton"_qs);
    // The row is laid out at the next polish after the error shows, which a loaded machine may
    // not have reached yet.
    const auto inside = [&] {
        const QRectF p = page->mapRectToScene(page->boundingRect());
        const QRectF e = error->mapRectToScene(error->boundingRect());
        return e.left() >= p.left() - 0.5 && e.right() <= p.right() + 0.5;
    };
    waitFor(inside, 2000);
    const QRectF pageRect = page->mapRectToScene(page->boundingRect());
    for (QQuickItem* item : {error, button}) {
        const QRectF r = item->mapRectToScene(item->boundingRect());
        EXPECT_GE(r.left(), pageRect.left() - 0.5) << item->objectName().toStdString();
        EXPECT_LE(r.right(), pageRect.right() + 0.5) << item->objectName().toStdString();
    }
    view->screenshot(u"meetingpage"_qs, u"chapter-entry-failed-716"_qs);
}

TEST_F(MeetingPageView, TitleAndNotesCommitOnFocusLoss) {
    const QUuid id = seed({{"title", "Before"}});
    load();
    open(id);
    QQuickItem* title = view->find(u"titleField"_qs);
    view->click(title);
    spin(30);
    view->click(title);  // clicking into the field again commits nothing
    EXPECT_EQ(store->meeting(id)->title, u"Before");
    view->type(title, u" and after"_qs);
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return store->meeting(id)->title == u"Before and after"; }));

    QQuickItem* notes = view->find(u"notesEditor"_qs);
    EXPECT_TRUE(shown("notesPlaceholder"));
    view->click(notes);
    spin(30);
    EXPECT_FALSE(shown("notesPlaceholder"));
    view->type(notes, u"typed notes"_qs);
    EXPECT_TRUE(view->find(u"saveNotesButton"_qs)->isEnabled());
    view->screenshot(u"meetingpage"_qs, u"page-notes-typing"_qs);
    view->click(view->find(u"dateLine"_qs));  // a click elsewhere
    view->click(title);
    ASSERT_TRUE(waitFor([&] { return store->meeting(id)->notes == u"typed notes"; }));
    EXPECT_FALSE(view->find(u"saveNotesButton"_qs)->isEnabled());

    view->type(title, u" Tab"_qs);
    pressKey(Qt::Key_Tab);
    ASSERT_TRUE(waitFor([&] { return store->meeting(id)->title == u"Before and after Tab"; }));
}

// A title wider than the header starts at its first word and elides at its end; in the editor
// it is the whole text again.
TEST_F(MeetingPageView, ALongClassicTitleShowsItsStart) {
    const QString title =
        u"So the launch plan for next month and who owns the rollout and the support rota after it"_qs;
    const QUuid id = seed({{"title", title}});
    load();
    open(id);
    QQuickItem* shownTitle = view->find(u"titleShown"_qs);
    ASSERT_TRUE(shownTitle && shownTitle->isVisible());
    EXPECT_EQ(shownTitle->property("text").toString(), title);
    EXPECT_TRUE(shownTitle->property("truncated").toBool());
    EXPECT_EQ(shownTitle->property("x").toDouble(), 0);
    view->screenshot(u"meetingpage"_qs, u"page-classic-long-title"_qs);
    view->click(view->find(u"titleField"_qs));
    spin(30);
    EXPECT_FALSE(shownTitle->isVisible()) << "the editor draws its own text";
    pressKey(Qt::Key_Return);
    EXPECT_TRUE(shownTitle->isVisible());
    EXPECT_EQ(store->meeting(id)->title, title);
}

TEST_F(MeetingPageView, PreparingChapteredLoadingAndUnanalyzableLayouts) {
    const QUuid preparing = seed();
    const QUuid chaptered =
        seed({{"meeting_analysis",
               QJsonObject{{"ran_at", "2026-01-01T10:00:00Z"},
                           {"chapters", QJsonArray()},
                           {"practice", QJsonArray{QJsonObject{{"title", "Open strong"}}}}}},
              {"analysis_status", "ready"}});
    const QUuid tooShort = seed({{"transcript", "hello there"}});
    load();
    state.pipeline().setPreparingStage(preparing, u"Writing the summary"_qs);
    open(preparing);
    EXPECT_TRUE(shown("preparingView"));
    EXPECT_EQ(view->find(u"preparingStage"_qs)->property("text").toString(),
              u"Writing the summary…"_qs);
    view->screenshot(u"meetingpage"_qs, u"page-preparing"_qs);
    // The button stands 6 points below the column's 14.
    QQuickItem* note = view->find(u"preparingNote"_qs);
    EXPECT_DOUBLE_EQ(view->find(u"preparingButton"_qs)->mapToScene({0, 0}).y() -
                         note->mapToScene({0, note->height()}).y(),
                     20);
    view->click(view->find(u"preparingButton"_qs));
    EXPECT_TRUE(waitFor([&] { return shown("classicLayout"); }));

    model()->setMeetingId(json::uuidString(chaptered));
    // The page and its practice suggestion come once the meeting's documents are read.
    EXPECT_TRUE(waitFor([&] { return shown("chapteredLayout") && shown("practiceScenario"); }));
    EXPECT_TRUE(shown("deleteMeetingButton"));
    view->screenshot(u"meetingpage"_qs, u"page-chaptered"_qs);

    model()->setMeetingId(json::uuidString(tooShort));
    EXPECT_TRUE(waitFor([&] { return shown("unanalyzableCard"); }));
    view->screenshot(u"meetingpage"_qs, u"page-unanalyzable"_qs);
    view->click(view->find(u"deleteFromCard"_qs));
    EXPECT_TRUE(model()->deleteRetry()->property("showDeleteConfirmation").toBool());
    model()->deleteRetry()->cancelDelete();
    EXPECT_FALSE(model()->deleteRetry()->property("showDeleteConfirmation").toBool());
    EXPECT_TRUE(store->meeting(tooShort).has_value());
    view->click(view->find(u"keepMeeting"_qs));
    EXPECT_TRUE(waitFor([&] { return shown("classicLayout"); }));
}

// An analysed meeting without chapters still has its timeline: an empty blocks row over the
// ruler with its ticks, the hint beside no card; with a chapter open, the card. Nothing of the
// section runs past the page, at the default width or beside the sidebar of a 716-wide window.
TEST_F(MeetingPageView, TheTimelineOfAMeetingWithoutChaptersAtBothWidths) {
    const QUuid empty = seed({{"meeting_analysis", QJsonObject{{"ran_at", "2026-01-01T10:00:00Z"},
                                                               {"duration", 600},
                                                               {"chapters", QJsonArray()}}},
                              {"analysis_status", "ready"}});
    const QUuid one =
        seed({{"meeting_analysis",
               QJsonObject{{"ran_at", "2026-01-01T10:00:00Z"},
                           {"duration", 600},
                           {"chapters", QJsonArray{QJsonObject{
                                            {"n", 0},
                                            {"title", "The pitch"},
                                            {"start", 0},
                                            {"end", 600},
                                            {"verdict", "could_improve"},
                                            {"points", QJsonArray{QJsonObject{
                                                           {"kind", "issue_tree"},
                                                           {"at", 130},
                                                           {"headline", "You named a price first"},
                                                           {"body",
                                                            "They had not said what they "
                                                            "could spend on it this year."}}}}}}}}},
              {"analysis_status", "ready"}});
    load();
    const auto sceneRect = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    for (const auto& [size, name] :
         {std::pair{QSize(1000, 1600), u"default"_qs}, std::pair{QSize(455, 900), u"716"_qs}}) {
        SCOPED_TRACE(name.toStdString());
        open(empty, size);
        ASSERT_TRUE(waitFor([&] { return shown("chapteredLayout"); }));
        // The timeline's row is loaded after the layout: under a full parallel run a moment later.
        waitFor([&] { return shown("chapteredTimeline") && shown("timelineRuler"); });
        EXPECT_TRUE(shown("chapteredTimeline"));
        EXPECT_TRUE(shown("timelineRuler"));
        EXPECT_TRUE(shown("timelineTransport"));
        EXPECT_TRUE(view->shown(u"chapterBlock_0"_qs).isEmpty());
        EXPECT_FALSE(view->shown(u"rulerTickLabel"_qs).isEmpty()) << "the ruler's ticks";
        EXPECT_FALSE(shown("openBand"));
        EXPECT_FALSE(shown("hoverPill"));
        EXPECT_EQ(view->find(u"chapterHint"_qs)->property("text").toString(),
                  u"Click a chapter to see that part of the notes."_qs);
        const qreal page = sceneRect(view->find(u"pageColumn"_qs)).right();
        EXPECT_LE(sceneRect(view->find(u"chapteredTimeline"_qs)).right(), page + 0.5);
        EXPECT_LE(sceneRect(view->find(u"chapterSection"_qs)).right(), page + 0.5);
        view->screenshot(u"meetingpage"_qs, u"page-chaptered-no-chapters-"_qs + name);

        open(one, size);
        ASSERT_TRUE(waitFor([&] { return shown("chapterCard"); }));
        EXPECT_LE(sceneRect(view->find(u"chapteredTimeline"_qs)).right(), page + 0.5);
        EXPECT_LE(sceneRect(view->find(u"chapterCard"_qs)).right(), page + 0.5);
        spin(100);  // the points below the card's head
        const QStringList cut = QmlView::cutOffTexts(view->find(u"chapterSection"_qs));
        EXPECT_TRUE(cut.isEmpty()) << cut.join(u'\n').toStdString();
        view->screenshot(u"meetingpage"_qs, u"page-chaptered-one-chapter-"_qs + name);
    }
}

TEST_F(MeetingPageView, ChapteredPageOpensACardClosesItAndHearsAMoment) {
    const QJsonObject analysis{
        {"ran_at", "2026-01-01T10:00:00Z"},
        {"duration", 600},
        {"chapters",
         QJsonArray{
             QJsonObject{{"n", 0},
                         {"title", "Warm-up"},
                         {"kind", "small_talk"},
                         {"start", 0},
                         {"end", 120},
                         {"gist", "Weekend plans."}},
             QJsonObject{
                 {"n", 1},
                 {"title", "The pitch"},
                 {"start", 120},
                 {"end", 400},
                 {"verdict", "could_improve"},
                 {"notes", QJsonArray{QJsonObject{{"text", "Price is fixed"}}}},
                 {"framework",
                  QJsonObject{
                      {"scheme", "star"},
                      {"note", "Result came last."},
                      {"parts",
                       QJsonArray{
                           QJsonObject{{"key", "S"},
                                       {"status", "clear"},
                                       {"share", 0.5},
                                       {"seconds", 40},
                                       {"at", 125}},
                           QJsonObject{{"key", "T"}, {"status", "partial"}, {"share", 0.3}},
                           QJsonObject{{"key", "A"}, {"status", "missing"}},
                           QJsonObject{{"key", "R"}, {"status", "clear"}, {"share", 0.2}}}}}},
                 {"ledger",
                  QJsonObject{
                      {"raised", QJsonArray{QJsonObject{
                                     {"label", "Budget"}, {"status", "clear"}, {"at", 140}}}},
                      {"missed", QJsonArray{QJsonObject{{"label", "Start date"}}}}}},
                 {"points",
                  QJsonArray{
                      QJsonObject{
                          {"kind", "framework"}, {"at", 125}, {"headline", "Your answer ran long"}},
                      QJsonObject{
                          {"kind", "ledger"}, {"at", 135}, {"headline", "One ask left open"}},
                      QJsonObject{{"kind", "issue_tree"},
                                  {"label", "Pricing · Ask about budget"},
                                  {"at", 130},
                                  {"headline", "You named a price before asking"},
                                  {"body", "They had not said what they could spend."},
                                  {"try", "\u201CWhat budget did you have in mind?\u201D"}},
                      QJsonObject{{"kind", "reflect"},
                                  {"reflect", "poke"},
                                  {"at", 300},
                                  {"headline", "Why did they pause?"}}}}},
             QJsonObject{{"n", 2},
                         {"title", "Wrap-up"},
                         {"start", 400},
                         {"end", 600},
                         {"verdict", "went_well"}}}},
        {"voice", QJsonObject{{"available", true},
                              {"chapter_lines",
                               QJsonArray{QJsonObject{{"chapter", 1}, {"line", "You sped up."}}}},
                              {"markers", QJsonArray{QJsonObject{{"at", 10}, {"verdict", "for"}},
                                                     QJsonObject{{"at", 200},
                                                                 {"end", 210},
                                                                 {"name", "Rush"},
                                                                 {"verdict", "against"},
                                                                 {"one_liner", "Too fast"}}}}}}};
    const QUuid id = seed({{"meeting_analysis", analysis}, {"analysis_status", "ready"}});
    load();
    open(id);
    // On a busy machine the page may take more than the first spin to lay out its card.
    ASSERT_TRUE(waitFor([&] { return shown("chapteredLayout"); }));
    ASSERT_TRUE(waitFor([&] { return shown("chapterCard"); }))
        << "the chapter that could improve opens first";
    EXPECT_EQ(view->find(u"chapterMeta"_qs)->property("text").toString(),
              u"Chapter 2 of 3 · 2:00–6:40");
    // The points below the window are made just after the first frame: on a busy machine they
    // may still be coming.
    QQuickItem* card = view->find(u"chapterCard"_qs);
    while (card && !card->property("complete").isValid())
        card = card->parentItem();
    ASSERT_TRUE(card);
    ASSERT_TRUE(waitFor([&] { return card->property("complete").toBool(); }));
    EXPECT_EQ(view->shown(u"pointTag"_qs).size(), 1) << "the issue-tree point alone has a tag";
    EXPECT_EQ(view->shown(u"pointHeadline"_qs).size(), 4);
    EXPECT_EQ(view->shown(u"ledgerAsk"_qs).size(), 1)
        << "the ledger point draws the chapter's ledger";
    EXPECT_EQ(view->shown(u"ledgerMissed"_qs).size(), 1);
    EXPECT_EQ(view->shown(u"starSegment"_qs).size(), 4) << "the framework point draws its STAR bar";
    EXPECT_TRUE(shown("frameworkNote"));
    EXPECT_TRUE(shown("notesDisclosure")) << "the last coached point holds the notes";
    EXPECT_EQ(view->shown(u"voiceMomentRow"_qs).size(), 1);
    EXPECT_FALSE(shown("chapterContext"));
    EXPECT_EQ(view->find(u"legendSummary"_qs)->property("text").toString(),
              u"2 coached of 3 chapters · 1 to think about");
    view->screenshot(u"meetingpage"_qs, u"page-chaptered-card"_qs);

    // The header: 12 points between the title and its trailing controls, 12 between the title
    // and the details row, and 12 from the details row to the content.
    const auto sceneRect = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    const QRectF title = sceneRect(view->find(u"chapteredTitle"_qs));
    const QRectF details = sceneRect(view->find(u"detailsRow"_qs));
    EXPECT_DOUBLE_EQ(sceneRect(view->find(u"headerTrailing"_qs)).left() - title.right(), 12);
    EXPECT_DOUBLE_EQ(details.top() - title.bottom(), 12);
    EXPECT_DOUBLE_EQ(sceneRect(view->find(u"chapterSection"_qs)).top() - details.bottom(), 12);
    // The details button's help text in the app's look: brand type, plain text.
    QObject* tip = view->find(u"detailsButton"_qs)->findChild<QObject*>(u"detailsTip"_qs);
    ASSERT_TRUE(tip);
    view->move(QmlView::centerOf(view->find(u"detailsButton"_qs)));
    EXPECT_TRUE(waitFor([&] { return tip->property("opened").toBool(); }));
    const auto* tipText = qvariant_cast<QQuickItem*>(tip->property("contentItem"));
    EXPECT_EQ(tipText->property("text").toString(), u"Date, type, people and job"_qs);
    EXPECT_EQ(tipText->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_EQ(qvariant_cast<QFont>(tipText->property("font")).family(),
              qvariant_cast<QFont>(view->find(u"detailsDate"_qs)->property("font")).family());
    view->screenshot(u"meetingpage"_qs, u"page-chaptered-details-tip"_qs);
    view->move(QPointF(2, 2));

    QQuickItem* chaptered = view->find(u"chapteredLayout"_qs);
    QQuickItem* scroll =
        qvariant_cast<QQuickItem*>(view->find(u"meetingScroll"_qs)->property("contentItem"));
    const auto limit = [&] {
        return scroll->property("contentHeight").toDouble() - scroll->height();
    };
    // "Hear it" brought into the window first: with the brand faces the card runs down to the
    // timeline's transport at the window's foot, which would take the click.
    QQuickItem* hear = view->find(u"voiceMomentRow"_qs);
    QQuickItem* content = qvariant_cast<QQuickItem*>(scroll->property("contentItem"));
    scroll->setProperty("contentY", std::clamp(hear->mapToItem(content, QPointF(0, 0)).y() - 100,
                                               0.0, std::max(0.0, limit())));
    spin(50);
    chaptered->setProperty("voiceSelection", -1);
    view->click(hear);
    EXPECT_EQ(chaptered->property("voiceSelection").toInt(), 1)
        << "the marker's index in the whole list";
    // Asked from the top of the page, a hear request brings the voice section's top to the top
    // of the meeting's scroll area (or scrolls as far as the page goes); the click's own 0.2 s
    // scroll ends first.
    spin(600);
    scroll->setProperty("contentY", 0);
    spin(50);
    QMetaObject::invokeMethod(chaptered, "hearMoment", Q_ARG(QVariant, QVariant(1)));
    QQuickItem* voice = view->find(u"voice-section"_qs);
    const auto voiceTop = [&] { return voice->mapToItem(scroll, QPointF(0, 0)).y(); };
    EXPECT_TRUE(waitFor([&] {
        return std::abs(voiceTop()) < 1 ||
               (limit() > 0 && std::abs(scroll->property("contentY").toDouble() - limit()) < 1);
    })) << voiceTop()
        << " contentY " << scroll->property("contentY").toDouble() << " limit " << limit();
    EXPECT_GT(scroll->property("contentY").toDouble(), 0) << "the page scrolled";
    spin(600);
    scroll->setProperty("contentY", 0);
    spin(50);

    // Another chapter from the timeline comes in as a new card: its notes closed.
    view->find(u"chapterCard"_qs)->parentItem()->setProperty("notesOpen", true);
    view->click(view->find(u"chapterBlock_2"_qs));
    spin(50);
    ASSERT_TRUE(shown("chapterCard"));
    EXPECT_EQ(view->find(u"chapterMeta"_qs)->property("text").toString().left(12), u"Chapter 3 of");
    EXPECT_FALSE(view->find(u"chapterCard"_qs)->parentItem()->property("notesOpen").toBool());

    view->click(view->find(u"closeChapter"_qs));
    EXPECT_FALSE(shown("chapterCard"));
    EXPECT_TRUE(shown("chapterHint"));
    EXPECT_TRUE(chaptered->property("openChapter").isNull() ||
                !chaptered->property("openChapter").isValid());

    // A quiet chapter from the timeline shows its context instead of coaching.
    view->click(view->find(u"chapterBlock_0"_qs));
    ASSERT_TRUE(shown("chapterCard"));
    EXPECT_TRUE(shown("chapterContext"));
    EXPECT_EQ(view->find(u"contextText"_qs)->property("text").toString(),
              u"Small talk · 0:00–2:00");
    EXPECT_TRUE(shown("noContextNotes"));
    view->screenshot(u"meetingpage"_qs, u"page-chaptered-context"_qs);
}

// The stand-in's local-run document, as `make run` shows it after a short recording: each
// chapter opened from the timeline draws its diagram.
TEST_F(MeetingPageView, EveryDiagramOfTheLocalRunOpensFromTheTimeline) {
    QJsonObject analysis = localbackend::AnalysisFunctions::defaultChapterDocument(90);
    analysis.insert(u"ran_at"_qs, u"2026-01-01T10:00:00Z"_qs);
    const QUuid id =
        seed({{"meeting_analysis", analysis}, {"analysis_status", "ready"}, {"duration", 90}});
    load();
    open(id);
    ASSERT_TRUE(waitFor([&] { return shown("chapteredLayout"); }));
    // Each chapter's label is the first three words of its title, or two, or one, a first word
    // cut with an ellipsis, or the chapter's number: never cut by the text item itself.
    const auto label = [&](int block) {
        return QmlView::findIn(view->find(u"chapterBlock_%1"_qs.arg(block)), u"blockLabel"_qs);
    };
    // The timeline's blocks are laid out after the layout shows: on a loaded machine, later.
    ASSERT_TRUE(waitFor([&] { return label(1) != nullptr; }));
    EXPECT_EQ(label(1)->property("text").toString(), u"A launch you"_qs);
    const QStringList titles{u"Catching up"_qs,           u"A launch you led"_qs,
                             u"The coffee-chain case"_qs, u"Testing the idea"_qs,
                             u"Why this role"_qs,         u"Your questions"_qs};
    const auto isLeadingWords = [&](const QString& text) {
        for (const QString& title : titles) {
            const QStringList words = title.split(u' ');
            for (qsizetype n = 1; n <= std::min<qsizetype>(3, words.size()); ++n)
                if (words.first(n).join(u' ') == text)
                    return true;
        }
        return false;
    };
    for (QQuickItem* shownLabel : view->shown(u"blockLabel"_qs)) {
        const QString text = shownLabel->property("text").toString();
        EXPECT_FALSE(shownLabel->property("truncated").toBool()) << text.toStdString();
        EXPECT_TRUE(isLeadingWords(text) || text.endsWith(QChar(0x2026)) || text.toInt() > 0)
            << text.toStdString();
    }
    view->screenshot(u"meetingpage"_qs, u"page-local-run-timeline"_qs);
    const struct {
        int block;
        const char* diagram;
    } chapters[] = {{1, "starBar"},         {2, "caseFlow"},   {2, "issueTree"},
                    {3, "hypothesisTrack"}, {4, "ppfCircles"}, {5, "ledger"}};
    int open = 1;  // the first chapter that could improve opens by itself
    for (const auto& c : chapters) {
        if (c.block != open)
            view->click(view->find(QStringLiteral("chapterBlock_%1").arg(c.block)));
        open = c.block;
        ASSERT_TRUE(waitFor([&] { return shown("chapterCard"); })) << c.block;
        EXPECT_TRUE(waitFor([&] { return shown(c.diagram); })) << c.diagram;
    }
    view->screenshot(u"meetingpage"_qs, u"page-local-run-ledger"_qs);
    view->click(view->find(u"chapterBlock_2"_qs));
    view->screenshot(u"meetingpage"_qs, u"page-local-run-case"_qs);
}

// The voice section follows the chapter section: it opens first on the moment that worked
// against the user, and a chapter card's "Hear it" opens that moment's card there.
TEST_F(MeetingPageView, HearItOnAChapterCardOpensTheMomentInTheVoiceSection) {
    const QJsonObject analysis{
        {"duration", 600},
        {"chapters",
         QJsonArray{QJsonObject{
             {"n", 0},
             {"title", "The pitch"},
             {"start", 0},
             {"end", 600},
             {"verdict", "could_improve"},
             {"points", QJsonArray{QJsonObject{{"at", 20}, {"headline", "Too long"}}}}}}},
        {"voice",
         QJsonObject{
             {"available", true},
             {"frame", 0.5},
             {"series", QJsonObject{{"you_db", QJsonArray{-30, -25, -40, -20}}}},
             {"markers",
              QJsonArray{
                  QJsonObject{{"at", 60}, {"end", 70}, {"name", "Calm"}, {"verdict", "for"}},
                  QJsonObject{{"at", 200},
                              {"end", 210},
                              {"name", "Rush"},
                              {"verdict", "against"},
                              {"one_liner", "Too fast"}},
                  QJsonObject{
                      {"at", 300}, {"end", 320}, {"name", "Warm"}, {"verdict", "undercut"}}}}}}};
    const QUuid id = seed({{"meeting_analysis", analysis}, {"analysis_status", "ready"}});
    load();
    open(id);
    ASSERT_TRUE(shown("voice-section"));
    const auto cardName = [&] {
        return QmlView::findIn(view->find(u"voiceSectionCard"_qs), u"cardNamePill"_qs)
            ->childItems()
            .first()
            ->property("text");
    };
    EXPECT_EQ(view->find(u"voiceTitle"_qs)->property("text").toString(),
              u"Three moments worth hearing again"_qs);
    EXPECT_EQ(cardName().toString(), u"Rush"_qs);
    EXPECT_EQ(view->shown(u"voiceSectionRow"_qs).size(), 2);

    // Closed from its card, then heard from the chapter card: open again.
    view->click(view->find(u"cardClose"_qs));
    EXPECT_TRUE(view->shown(u"voiceSectionCard"_qs).isEmpty());
    QQuickItem* chaptered = view->find(u"chapteredLayout"_qs);
    EXPECT_EQ(chaptered->property("voiceSelection").toInt(), -1);
    view->click(view->find(u"voiceMomentRow"_qs));  // the chapter card's first "Hear it"
    EXPECT_EQ(chaptered->property("voiceSelection").toInt(), 0);
    EXPECT_EQ(cardName().toString(), u"Calm"_qs);
    view->screenshot(u"meetingpage"_qs, u"page-chaptered-voice"_qs);
}

TEST_F(MeetingPageView, DetailsPopoverShowsTheMeetingAndUnlinksItsJob) {
    const QUuid job = addJob(u"ready"_qs, u"  Acme  "_qs);
    const QUuid id = seed({{"meeting_analysis", QJsonObject{{"ran_at", "2026-01-01T10:00:00Z"},
                                                            {"duration", 1500},
                                                            {"speaker_labels", "single"},
                                                            {"timing", "Estimated"},
                                                            {"chapters", QJsonArray()}}},
                           {"analysis_status", "ready"},
                           {"job_id", json::uuidString(job)}});
    load();
    open(id);
    ASSERT_TRUE(waitFor([&] { return shown("chapteredLayout"); }));
    EXPECT_EQ(view->find(u"detailsPeople"_qs)->property("text").toString(), u"\u2013")
        << "nobody took part";
    EXPECT_EQ(view->find(u"detailsJob"_qs)->property("text").toString(), u"Acme");
    EXPECT_TRUE(shown("speakersNote"));
    EXPECT_FALSE(shown("timesNote")) << "only \"estimated\" exactly";
    // The popover and the job menu open in the window's overlay.
    const auto overlayItem = [&](const char* name) {
        return QmlView::findIn(view->window().contentItem(), QString::fromLatin1(name));
    };
    QQuickItem* chaptered = view->find(u"chapteredLayout"_qs);
    view->click(view->find(u"detailsButton"_qs));
    ASSERT_TRUE(chaptered->property("detailsOpen").toBool());
    QQuickItem* header = overlayItem("detailsHeader");
    ASSERT_TRUE(header && header->isVisible());
    EXPECT_TRUE(header->property("text").toString().endsWith(u" · 62 min"))
        << "the meeting's own length before the analysis's";
    EXPECT_EQ(overlayItem("detailsJobLabel")->property("text").toString(), u"Acme");
    view->screenshot(u"meetingpage"_qs, u"page-details-popover"_qs);

    QQuickItem* jobField = overlayItem("detailsJobMenu");
    view->click(jobField);
    QQuickItem* noJob = overlayItem("detailsNoJob");
    ASSERT_TRUE(noJob);
    // The menu opens under its field, as wide as it and rounded like it, its names plain text.
    QQuickItem* field = overlayItem("detailsJobMenu");
    QQuickItem* menu = overlayItem("detailsJobItemsBackground");
    ASSERT_TRUE(menu);
    EXPECT_DOUBLE_EQ(menu->width(), field->width());
    EXPECT_DOUBLE_EQ(menu->property("radius").toDouble(), 10);
    EXPECT_GE(menu->mapToScene({0, 0}).y(), field->mapToScene({0, field->height()}).y());
    const auto* itemText = qvariant_cast<QQuickItem*>(noJob->property("contentItem"));
    EXPECT_EQ(itemText->property("textFormat").toInt(), int(Qt::PlainText));
    view->screenshot(u"meetingpage"_qs, u"page-details-job-menu"_qs);
    view->click(noJob);
    ASSERT_TRUE(waitFor([&] { return !store->meeting(id)->jobId.has_value(); }));
    EXPECT_EQ(overlayItem("detailsJobLabel")->property("text").toString(), u"No job");
    EXPECT_EQ(view->find(u"detailsJob"_qs)->property("text").toString(), u"No job");

    view->click(overlayItem("detailsDone"));
    EXPECT_FALSE(chaptered->property("detailsOpen").toBool());
}

}  // namespace
}  // namespace tessarine::testing

namespace tessarine::testing {
namespace {

// The cards under the chapters: summary and transcript open from their heads (Copy copies and
// toggles nothing), practice rows open their details and copy their brief, and the column is
// compact below 700 points.
TEST_F(MeetingPageView, FootCardsOpenCopyAndStayPlainText) {
    const QString summary =
        u"# Outcome\n## Next\n### Owner\nShip it. <img src=\"http://127.0.0.1:1/x.png\">"_qs;
    const QJsonObject analysis{
        {"ran_at", "2026-01-01T10:00:00Z"},
        {"duration", 150},
        {"listening", true},
        {"summary", summary},
        {"turns",
         QJsonArray{
             QJsonObject{{"id", "1"},
                         {"speaker", "Me"},
                         {"start", 0},
                         {"end", 12},
                         {"text", "Hello <b>there</b>"}},
             QJsonObject{
                 {"id", "2"}, {"speaker", "Them"}, {"start", 12}, {"end", 20}, {"text", "Hi"}}}},
        {"chapters", QJsonArray()},
        {"practice", QJsonArray{QJsonObject{{"title", "Open strong"},
                                            {"brief", "Lead with the ask."},
                                            {"criteria", QJsonArray{"Asks first"}}},
                                QJsonObject{{"title", "Close the loop"}}}}};
    const QUuid id = seed({{"meeting_analysis", analysis}, {"analysis_status", "ready"}});
    load();
    open(id);
    ASSERT_TRUE(waitFor([&] {
        return shown("summaryCard") && shown("transcriptCard") && shown("practiceSection");
    }));
    // Listening with nothing to think about: the short notice.
    EXPECT_EQ(view->find(u"listeningText"_qs)->property("text").toString(),
              u"You mostly listened in this meeting."_qs);
    QQuickItem* summaryCard = view->find(u"summaryCard"_qs);
    EXPECT_EQ(QmlView::findIn(summaryCard, u"cardSubtitle"_qs)->property("text").toString(),
              u"Generated from the transcript · 10 words"_qs);
    EXPECT_FALSE(shown("summaryRendered"));
    view->click(QmlView::findIn(summaryCard, u"cardCopy"_qs));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), summary);
    EXPECT_FALSE(shown("summaryRendered")) << "Copy does not toggle the card";
    EXPECT_EQ(QmlView::findIn(summaryCard, u"cardCopy"_qs)->property("text").toString(),
              u"Copied"_qs);
    // The body unfolds over its 0.15 s rather than at once, and folds away the same way.
    QQuickItem* body = view->find(u"summaryBody"_qs);
    view->click(view->find(u"summaryHead"_qs), 0);
    EXPECT_LT(body->property("reveal").toDouble(), 1.0);
    EXPECT_TRUE(body->findChild<QObject*>(u"cardReveal"_qs)->property("running").toBool());
    EXPECT_TRUE(waitFor([&] { return body->property("reveal").toDouble() == 1.0; }));
    EXPECT_TRUE(shown("summaryRendered"));
    // The rendered summary may still be laying out its text when the reveal ends; the body
    // then follows it to its whole height.
    EXPECT_TRUE(waitFor([&] { return std::abs(body->height() - body->implicitHeight()) <= 1; }))
        << body->height() << " of " << body->implicitHeight();
    EXPECT_EQ(QmlView::findIn(summaryCard, u"cardChevron"_qs)->property("text").toString(),
              u"\u25BE"_qs);
    // The whole summary is one text item, headings and all, and its image stays text.
    const auto summaryTexts = view->shown(u"markdownText"_qs);
    ASSERT_EQ(summaryTexts.size(), 1);
    const QString rendered = summaryTexts[0]->property("text").toString();
    EXPECT_TRUE(rendered.contains(u"Outcome") && rendered.contains(u"Owner") &&
                rendered.contains(u"Ship it."));
    EXPECT_FALSE(rendered.contains(u"<img"));
    // It fills the card's body inside its margins, and follows the card when the page narrows.
    EXPECT_DOUBLE_EQ(summaryTexts[0]->width(), body->width());
    EXPECT_DOUBLE_EQ(body->width(), summaryCard->width() - 38);
    const double cardWidth = summaryCard->width();
    view->root()->setWidth(view->root()->width() - 120);
    spin(40);
    EXPECT_LT(summaryCard->width(), cardWidth);
    EXPECT_DOUBLE_EQ(summaryTexts[0]->width(), body->width());
    EXPECT_DOUBLE_EQ(body->width(), summaryCard->width() - 38);

    QQuickItem* transcriptCard = view->find(u"transcriptCard"_qs);
    EXPECT_EQ(QmlView::findIn(transcriptCard, u"cardSubtitle"_qs)->property("text").toString(),
              u"3 min · 2 turns"_qs);
    view->click(view->find(u"transcriptHead"_qs));
    ASSERT_TRUE(waitFor([&] { return shown("transcriptLines"); }));
    EXPECT_EQ(view->find(u"transcriptHint"_qs)->property("text").toString(),
              u"No audio for this meeting on this computer"_qs)
        << "no recording is loaded here";
    EXPECT_EQ(view->find(u"lineText"_qs)->property("textFormat").toInt(), int(Qt::PlainText));
    view->click(QmlView::findIn(transcriptCard, u"cardCopy"_qs));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"You: Hello <b>there</b>\nThem: Hi"_qs);

    const auto rows = view->shown(u"practiceScenario"_qs);
    ASSERT_EQ(rows.size(), 2);
    view->click(QmlView::findIn(rows[0], u"practiceDetails"_qs));
    // The details unfold over 0.15 s, as the summary does.
    QQuickItem* panel = QmlView::findIn(rows[0], u"practiceDetailsPanel"_qs);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(waitFor([&] { return panel->property("reveal").toDouble() == 1.0; }));
    // The opening line's lines stand (display, 17, 1.4) apart; the header's "mic" is medium.
    QQuickItem* opening = QmlView::findIn(rows[0], u"practiceOpening"_qs);
    ASSERT_TRUE(opening);
    EXPECT_EQ(opening->property("lineHeightMode").toInt(), 1) << "Text.FixedHeight";
    EXPECT_DOUBLE_EQ(opening->property("lineHeight").toDouble(),
                     MeetingPageStyle::lineHeight(opening->property("font").value<QFont>(),
                                                  MeetingPageStyle::Family::Display, 1.4));
    EXPECT_EQ(view->find(u"practiceHeaderSymbol"_qs)->property("font").value<QFont>().weight(),
              QFont::Medium);
    view->click(QmlView::findIn(rows[0], u"practiceCopy"_qs));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(u"Open strong\n"_qs));
    EXPECT_EQ(QmlView::findIn(rows[0], u"practiceCopy"_qs)->property("text").toString(),
              u"Copied"_qs);
    view->click(QmlView::findIn(rows[1], u"practiceDetails"_qs));
    EXPECT_TRUE(waitFor([&] {
        return !QmlView::findIn(rows[0], u"practiceDetailsPanel"_qs)->isVisible();
    })) << "one row open at a time";
    EXPECT_DOUBLE_EQ(
        rows[1]->mapToScene({0, 0}).y() - rows[0]->mapToScene({0, 0}).y() - rows[0]->height(), 10)
        << "rows stand 10 apart";
    EXPECT_EQ(view->find(u"generatePractice"_qs)->property("text").toString(), u"Regenerate"_qs);
    view->screenshot(u"meetingpage"_qs, u"page-chaptered-foot-cards"_qs);

    QQuickItem* page = view->find(u"chapteredLayout"_qs);
    for (const auto& [width, compact] : {std::pair{699.5, true}, {700.0, false}, {600.0, true}}) {
        view->window().resize(int(std::ceil(width)) + 64 + 40, 1600);
        page->setWidth(width);
        EXPECT_EQ(page->property("compact").toBool(), compact) << width;
    }
}

// The practice section over the stand-in's functions: Generate asks for the practice form of
// the chapter analysis, "Practice ›" makes one role-play and selects it, a failed insert says
// so on its row, and nothing can be generated while an analysis runs.
// Another analysed meeting in the same page: the page is kept, its sections take the new
// meeting's values, and its state starts over as a page built afresh would have it (even where
// the two meetings' values are alike).
TEST_F(MeetingPageView, AnotherMeetingKeepsThePageAndStartsItsStateOver) {
    const auto analysis = [](const char* ranAt, const char* title) {
        return QJsonObject{
            {"ran_at", ranAt},
            {"duration", 300},
            {"summary", "# Outcome\nShip it."},
            {"chapters",
             QJsonArray{QJsonObject{{"n", 0},
                                    {"title", "Warm-up"},
                                    {"start", 0},
                                    {"end", 100},
                                    {"verdict", "went_well"}},
                        QJsonObject{{"n", 1},
                                    {"title", title},
                                    {"start", 100},
                                    {"end", 300},
                                    {"verdict", "could_improve"},
                                    {"points", QJsonArray{QJsonObject{{"kind", "judgment"},
                                                                      {"at", 120},
                                                                      {"headline", title}}}}}}},
            {"practice",
             QJsonArray{QJsonObject{{"title", QString::fromLatin1(title) + u" drill"_qs},
                                    {"brief", "Lead with the ask."}}}}};
    };
    const QUuid first = seed({{"meeting_analysis", analysis("2026-01-01T10:00:00Z", "The pitch")},
                              {"analysis_status", "ready"}});
    const QUuid second = seed({{"title", "Quarterly close"},
                               {"meeting_analysis", analysis("2026-01-02T10:00:00Z", "The close")},
                               {"analysis_status", "ready"}});
    load();
    open(first);
    ASSERT_TRUE(waitFor(
        [&] { return shown("chapterCard") && shown("summaryCard") && shown("practiceScenario"); }));
    QQuickItem* page = view->find(u"chapteredLayout"_qs);
    EXPECT_EQ(view->find(u"chapterTitle"_qs)->property("text").toString(), u"The pitch"_qs);
    view->click(view->find(u"summaryHead"_qs));
    ASSERT_TRUE(waitFor([&] { return shown("summaryRendered"); }));
    view->click(QmlView::findIn(view->find(u"practiceScenario"_qs), u"practiceDetails"_qs));
    ASSERT_TRUE(shown("practiceDetailsPanel"));
    page->setProperty("detailsOpen", true);
    view->click(view->find(u"closeChapter"_qs));
    ASSERT_FALSE(shown("chapterCard"));
    // A pasted line break, flattened by the field itself.
    QQuickItem* title = view->find(u"chapteredTitle"_qs);
    title->setProperty("text", u"Roadmap\nreview"_qs);
    EXPECT_EQ(title->property("text").toString(), u"Roadmap review"_qs);

    model()->setMeetingId(json::uuidString(second));
    ASSERT_TRUE(waitFor([&] { return shown("chapterCard"); }))
        << "the chapter that could improve opens again";
    EXPECT_EQ(view->find(u"chapteredLayout"_qs), page) << "the page is kept";
    EXPECT_EQ(view->find(u"chapterTitle"_qs)->property("text").toString(), u"The close"_qs)
        << "the same chapter number of another meeting is that meeting's chapter";
    EXPECT_FALSE(shown("summaryRendered")) << "the summary starts closed";
    EXPECT_FALSE(shown("practiceDetailsPanel")) << "no scenario is open";
    EXPECT_FALSE(page->property("detailsOpen").toBool());
    EXPECT_EQ(title->property("text").toString(), u"Quarterly close"_qs)
        << "the field shows the new meeting's title";

    // Back to the first meeting, whose document the store holds: as many chapters and scenarios,
    // so the timeline's blocks and the scenario rows are kept and take its values.
    QQuickItem* block = view->find(u"chapterBlock_1"_qs);
    QQuickItem* scenario = view->find(u"practiceScenario"_qs);
    EXPECT_EQ(QmlView::findIn(scenario, u"practiceTitle"_qs)->property("text").toString(),
              u"The close drill"_qs);
    model()->setMeetingId(json::uuidString(first));
    ASSERT_TRUE(waitFor([&] {
        return view->find(u"chapterTitle"_qs)->property("text").toString() == u"The pitch"_qs;
    }));
    EXPECT_EQ(view->find(u"chapterBlock_1"_qs), block);
    EXPECT_EQ(block->property("label").toString(), u"The pitch"_qs);
    EXPECT_EQ(view->find(u"practiceScenario"_qs), scenario);
    EXPECT_EQ(QmlView::findIn(scenario, u"practiceTitle"_qs)->property("text").toString(),
              u"The pitch drill"_qs);
}

TEST_F(MeetingPageView, PracticeScenariosGenerateOpenAndFail) {
    analysis = std::make_unique<localbackend::AnalysisFunctions>(*backend);
    localbackend::AnalysisFunctions& functions = *analysis;
    QJsonArray scenarios;
    for (const char* title : {"Open with the ask", "Close the loop"}) {
        scenarios.append(QJsonObject{{"title", title},
                                     {"character_role", "Engineering manager"},
                                     {"opening_line", "What do you need from me?"},
                                     {"criteria", QJsonArray{"States the decision"}}});
    }
    functions.practiceScenarios = scenarios;
    const QJsonObject document{
        {"ran_at", "2026-01-01T10:00:00Z"}, {"duration", 600}, {"chapters", QJsonArray()}};
    const QUuid id = seed({{"meeting_analysis", document}, {"analysis_status", "ready"}});
    load();
    open(id);
    ASSERT_TRUE(waitFor([&] { return shown("practiceSection"); }));
    EXPECT_TRUE(view->shown(u"practiceScenario"_qs).isEmpty());
    view->screenshot(u"meetingpage"_qs, u"practice-none"_qs);
    QQuickItem* generate = view->find(u"generatePractice"_qs);
    EXPECT_EQ(generate->property("text").toString(), u"Generate"_qs);
    ASSERT_TRUE(generate->isEnabled());
    backend->clearRequests();
    // While the scenarios are made the button spins beside its "Generating…".
    backend->addFault(Fault("POST", "/functions/v1/meeting-analyze-chapters", Fault::Kind::Respond,
                            Response::json(200, QJsonObject{{"practice", scenarios}}), 800));
    view->click(generate);
    ASSERT_TRUE(waitFor([&] { return generate->property("text").toString() == u"Generating…"; }));
    EXPECT_TRUE(QmlView::findIn(generate, u"pillSpinner"_qs)->isVisible());
    ASSERT_TRUE(waitFor([&] { return view->shown(u"practiceScenario"_qs).size() == 2; }));
    EXPECT_FALSE(QmlView::findIn(generate, u"pillSpinner"_qs)->isVisible());
    int practiceCalls = 0;
    for (const auto& r : backend->requests()) {
        if (!r.path.endsWith(u"/functions/v1/meeting-analyze-chapters"))
            continue;
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        EXPECT_EQ(body.value("mode").toString(), u"practice"_qs);
        EXPECT_EQ(body.value("ran_at").toString(), u"2026-01-01T10:00:00Z"_qs);
        ++practiceCalls;
    }
    EXPECT_EQ(practiceCalls, 1);
    EXPECT_EQ(generate->property("text").toString(), u"Regenerate"_qs);
    view->screenshot(u"meetingpage"_qs, u"practice-present"_qs);

    // "Practice ›" makes one role-play of the scenario and selects it in the sidebar.
    selection.set(SidebarSelection::meeting(id));
    auto rows = view->shown(u"practiceScenario"_qs);
    view->click(QmlView::findIn(rows[0], u"practiceStart"_qs));
    ASSERT_TRUE(
        waitFor([&] { return backend->tables().rows(u"roleplay_scenarios"_qs).size() == 1; }));
    const QJsonObject made = backend->tables().rows(u"roleplay_scenarios"_qs).first().toObject();
    EXPECT_EQ(made.value("title").toString(), u"Open with the ask"_qs);
    ASSERT_TRUE(waitFor([&] {
        return selection.is(SidebarSelection::roleplayScenario(QUuid(made.value("id").toString())));
    }));

    selection.set(SidebarSelection::meeting(id));

    // A failed insert: the row says so, and no second role-play is there.
    backend->addFault(Fault("POST", "/rest/v1/roleplay_scenarios", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "down"}})));
    rows = view->shown(u"practiceScenario"_qs);
    view->click(QmlView::findIn(rows[1], u"practiceStart"_qs));
    ASSERT_TRUE(
        waitFor([&] { return QmlView::findIn(rows[1], u"practiceFailed"_qs)->isVisible(); }));
    EXPECT_EQ(QmlView::findIn(rows[1], u"practiceFailed"_qs)->property("text").toString(),
              u"Could not open the practice. Try again."_qs);
    EXPECT_FALSE(QmlView::findIn(rows[0], u"practiceFailed"_qs)->isVisible());
    EXPECT_EQ(backend->tables().rows(u"roleplay_scenarios"_qs).size(), 1);
    view->screenshot(u"meetingpage"_qs, u"practice-failed"_qs);
    view->click(QmlView::findIn(rows[1], u"practiceDetails"_qs));
    ASSERT_TRUE(waitFor([&] {
        return QmlView::findIn(rows[1], u"practiceDetailsPanel"_qs)->property("reveal") == 1.0;
    }));
    view->click(QmlView::findIn(rows[1], u"practiceCopy"_qs));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(u"Close the loop\n"_qs));
    view->screenshot(u"meetingpage"_qs, u"practice-open-copied"_qs);

    // While a new analysis runs, the page keeps the last one and nothing is generated.
    QCoro::Task<> rerun = store->startChapterAnalysis(*store->meeting(id));
    ASSERT_TRUE(waitFor([&] { return model()->chaptered()->isBlocked(); }));
    ASSERT_TRUE(shown("practiceSection"));
    EXPECT_FALSE(view->find(u"generatePractice"_qs)->isEnabled());
    // Disabled, the button still says why when the pointer rests on it.
    QObject* tip =
        view->find(u"generatePractice"_qs)->parentItem()->findChild<QObject*>(u"generateTip"_qs);
    ASSERT_TRUE(tip);
    view->move(QmlView::centerOf(view->find(u"generatePractice"_qs)));
    EXPECT_TRUE(waitFor([&] { return tip->property("opened").toBool(); }));
    EXPECT_EQ(tip->property("text").toString(),
              u"A new analysis is running. Its scenarios can be made when it finishes."_qs);
    view->screenshot(u"meetingpage"_qs, u"practice-blocked"_qs);
    view->move(QPointF(2, 2));
    functions.finishChapterAnalysis(json::uuidString(id));
    awaitTask(std::move(rerun), 60000);
    EXPECT_TRUE(waitFor([&] { return !model()->chaptered()->isBlocked(); }));
}

TEST_F(MeetingPageView, CannotCoachCardSaysWhyAndOffersItsActions) {
    const QUuid clip = seed(
        {{"meeting_analysis",
          QJsonObject{{"ran_at", "2026-01-01T10:00:00Z"},
                      {"unanalyzable", QJsonObject{{"reason", "not_a_meeting"}, {"words", 0}}}}},
         {"analysis_status", "ready"}});
    load();
    open(clip);
    ASSERT_TRUE(waitFor([&] { return shown("unanalyzableCard"); }));
    EXPECT_EQ(view->find(u"unanalyzableReason"_qs)->property("text").toString(),
              u"It sounds like a video or audio clip, with no conversation to coach."_qs);
    EXPECT_EQ(view->find(u"unanalyzableIcon"_qs)->property("symbol").toString(), u"film"_qs);
    EXPECT_FALSE(shown("practiceSection"));
    view->screenshot(u"meetingpage"_qs, u"page-unanalyzable-clip"_qs);
}

}  // namespace
}  // namespace tessarine::testing
