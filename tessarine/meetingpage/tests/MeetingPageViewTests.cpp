// The meeting page as the window shows it, offscreen: every layout and card state drawn (with
// screenshots under the build folder), the title and notes committed by Tab, a click elsewhere
// and Return, and a hostile summary that fetches nothing.

#include <QGuiApplication>
#include <QQuickItem>

#include <gtest/gtest.h>

#include "MeetingPageFixture.h"
#include "QmlView.h"
#include "app/AppState.h"

namespace tessarine::testing {
namespace {

class MeetingPageView : public MeetingPageTest {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        MeetingPageTest::SetUp();
    }
    void TearDown() override {
        view.reset();
        QLocale::setDefault(QLocale::c());
        MeetingPageTest::TearDown();
    }
    void open(const QUuid& id) {
        QVariantMap environment{{u"meetingStore"_qs, QVariant::fromValue<QObject*>(store.get())},
                                {u"jobsStore"_qs, QVariant::fromValue<QObject*>(jobs.get())},
                                {u"roleplayStore"_qs, QVariant::fromValue<QObject*>(roleplay.get())},
                                {u"appState"_qs, QVariant::fromValue<QObject*>(&state)}};
        view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"qrc:/qt/qml/Tessarine/meetingpage/qml/MeetingDetailView.qml"_qs),
                            {},
                            {{u"selection"_qs, QVariant::fromValue(&selection)},
                             {u"environment"_qs, environment},
                             {u"meetingId"_qs, json::uuidString(id)}}},
            QSize(1000, 1600));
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
    std::unique_ptr<QmlView> view;
};

TEST_F(MeetingPageView, EmptyStateForAMeetingNotInTheList) {
    load();
    open(QUuid::createUuid());
    EXPECT_TRUE(shown("meetingEmptyState"));
    EXPECT_FALSE(shown("pageColumn"));
    view->screenshot(u"meetingpage"_qs, u"page-empty"_qs);
}

TEST_F(MeetingPageView, ClassicColumnShowsItsCardsInOrder) {
    const QUuid id = seed({{"summary", "## Outcome\n**Ship** it. <img src=\"http://127.0.0.1:1/x.png\"> "
                                       "[bad](javascript:alert(1)) <script>x</script>"},
                           {"insights_status", "ready"},
                           {"timestamped_transcript", QJsonArray{QJsonObject{
                               {"id", json::newUuidString()}, {"speaker", "Me"}, {"text", "Hello there"},
                               {"startTime", 65.0}, {"endTime", 70.0}}}}});
    load();
    open(id);
    EXPECT_TRUE(shown("classicLayout"));
    EXPECT_FALSE(shown("notesCard")) << "a summary takes the notes' place";
    for (const char* card : {"summaryCard", "insightsCard", "voiceDeliveryCard", "practiceScenariosCard", "transcriptCard"})
        EXPECT_TRUE(shown(card)) << card;
    EXPECT_TRUE(view->find(u"dateLine"_qs)->property("text").toString().endsWith(u" · 62:05"));
    EXPECT_TRUE(view->find(u"linkJobButton"_qs)->isVisible());

    view->click(QmlView::findIn(view->find(u"summaryCard"_qs), u"sectionToggle"_qs));
    view->click(QmlView::findIn(view->find(u"transcriptCard"_qs), u"sectionToggle"_qs));
    spin(250);
    const QString rich = QmlView::findIn(view->find(u"summaryMarkdown"_qs), u"markdownText"_qs)
                             ->property("text").toString();
    EXPECT_FALSE(rich.contains(u"<img")) << "no image is fetched";
    EXPECT_FALSE(rich.contains(u"javascript:"));
    EXPECT_FALSE(rich.contains(u"<script"));
    EXPECT_TRUE(shown("transcriptSegment"));
    view->screenshot(u"meetingpage"_qs, u"page-classic"_qs);

    // Collapsing a card removes its content.
    view->click(QmlView::findIn(view->find(u"summaryCard"_qs), u"sectionToggle"_qs));
    spin(250);
    EXPECT_FALSE(shown("summaryMarkdown"));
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

TEST_F(MeetingPageView, PreparingChapteredLoadingAndUnanalyzableLayouts) {
    const QUuid preparing = seed();
    const QUuid chaptered = seed({{"meeting_analysis", QJsonObject{{"ran_at", "2026-01-01T10:00:00Z"},
                                                                   {"chapters", QJsonArray()},
                                                                   {"practice", QJsonArray{QJsonObject{{"title", "Open strong"}}}}}},
                                  {"analysis_status", "ready"}});
    const QUuid tooShort = seed({{"transcript", "hello there"}});
    load();
    state.setPreparingStage(preparing, u"Writing the summary"_qs);
    open(preparing);
    EXPECT_TRUE(shown("preparingView"));
    EXPECT_EQ(view->find(u"preparingStage"_qs)->property("text").toString(), u"Writing the summary…"_qs);
    view->screenshot(u"meetingpage"_qs, u"page-preparing"_qs);
    view->click(view->find(u"preparingButton"_qs));
    spin(30);
    EXPECT_TRUE(shown("classicLayout"));

    model()->setMeetingId(json::uuidString(chaptered));
    spin(50);
    EXPECT_TRUE(shown("chapteredLayout"));
    EXPECT_TRUE(shown("practiceSuggestion"));
    EXPECT_TRUE(shown("deleteMeetingButton"));
    view->screenshot(u"meetingpage"_qs, u"page-chaptered"_qs);

    model()->setMeetingId(json::uuidString(tooShort));
    spin(50);
    EXPECT_TRUE(shown("unanalyzableCard"));
    view->screenshot(u"meetingpage"_qs, u"page-unanalyzable"_qs);
    view->click(view->find(u"deleteFromCard"_qs));
    EXPECT_TRUE(model()->property("showDeleteConfirmation").toBool());
    model()->cancelDelete();
    EXPECT_FALSE(model()->property("showDeleteConfirmation").toBool());
    EXPECT_TRUE(store->meeting(tooShort).has_value());
    view->click(view->find(u"keepMeeting"_qs));
    spin(50);
    EXPECT_TRUE(shown("classicLayout"));
}

}  // namespace
}  // namespace tessarine::testing
