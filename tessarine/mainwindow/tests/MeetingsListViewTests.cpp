/*
 * Loads the meetings page's QML into a window and checks what a user would see and click, over the
 * same kind of seeded store as the page tests. A test seeds meetings and calls show(), in either
 * order, then finds items by object name, acts on them, and reads the result from the items, the
 * page, the store or the selection. The page object is made by the QML and gets its collaborators
 * through the environment map. Because layout, loading and input go through the event loop, the
 * tests spin or wait before they look. Several also save screenshots along the way.
 */
#include <gtest/gtest.h>

#include "QmlView.h"
#include "SignedInFixture.h"
#include "app/AppState.h"
#include "app/AppStateForImport.h"
#include "app/AppStateForMainWindow.h"
#include "app/CalendarForMeetingsPage.h"
#include "app/MeetingStoreForPages.h"
#include "mainwindow/MeetingsListPage.h"

namespace tessarine::testing {
namespace {

// The meetings page as the window shows it, over the stand-in backend.
class ListView : public SignedInTest {
protected:
    // The page's texts follow the default locale here, as no test sets one on the rows. It is set
    // before a view exists.
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SignedInTest::SetUp();
    }
    // The view goes before the base class takes down the store and calendar service that its items
    // reach through the wrappers.
    void TearDown() override {
        QLocale::setDefault(QLocale::c());
        view.reset();
        SignedInTest::TearDown();
    }
    // Hides the base class's seed() and counts days back from the real clock, as the view has no
    // clock of its own set. The extra minute keeps a meeting of 0 days ago in the past.
    void seed(const QString& title, qint64 daysAgo, QJsonObject extra = {}) {
        SignedInTest::seed(title, QDateTime::currentDateTimeUtc().addDays(-daysAgo).addSecs(-60),
                           1834, extra);
    }
    // Not part of SetUp(), so that a test can seed first, load before or after the view exists,
    // and choose the window's size.
    void show(QSize size = QSize(900, 640)) {
        archive = std::make_unique<MeetingStoreForPages>(*store);
        calendar = std::make_unique<CalendarForMeetingsPage>(*calendarService);
        // The QML looks these up by key, so the names must match what it reads. The map carries
        // plain pointers; the objects still belong to the fixture or the test's members.
        QVariantMap environment{
            {u"meetingsArchive"_qs, QVariant::fromValue<QObject*>(archive.get())},
            {u"mainWindowState"_qs, QVariant::fromValue<QObject*>(&windowState)},
            {u"calendarConnection"_qs, QVariant::fromValue<QObject*>(calendar.get())},
            {u"importProcessing"_qs, QVariant::fromValue<QObject*>(&processing)}};
        view = std::make_unique<QmlView>(
            QmlView::Source{QUrl(u"qrc:/qt/qml/Tessarine/mainwindow/qml/MeetingsListView.qml"_qs),
                            {},
                            {{u"selection"_qs, QVariant::fromValue(&selection)},
                             {u"environment"_qs, environment}}},
            size);
        spin(50);
    }
    // Valid only after show(). The cast gives null if the root has no such property or it holds
    // another type.
    MeetingsListPage* page() const {
        return qvariant_cast<MeetingsListPage*>(view->root()->property("page"));
    }

    // The order counts: the two wrappers are built on state and need it first, and the view comes
    // last so that it is destroyed before everything it refers to.
    AppState state;
    AppStateForMainWindow windowState{state};
    AppStateForImport processing{state};
    std::unique_ptr<MeetingStoreForPages> archive;
    std::unique_ptr<CalendarForMeetingsPage> calendar;
    SelectionBinding selection;
    std::unique_ptr<QmlView> view;
};

TEST_F(ListView, EmptyThenListedSearchedAndOpened) {
    show();
    ASSERT_TRUE(view->root());
    EXPECT_TRUE(view->find(u"emptyState"_qs)->isVisible());
    // No calendar account: the backend answers 401, and the empty page offers the connection.
    ASSERT_TRUE(waitFor([&] { return view->find(u"emptyCalendarCTA"_qs)->isVisible(); }));
    view->screenshot(u"mainwindow"_qs, u"meetings-empty"_qs);

    seed(u"Plan the plan"_qs, 0,
         {{"meeting_type", "one_on_one"},
          {"analysis_summary", QJsonObject{{"could_improve", 2}, {"went_well", 1}}}});
    seed(u"Quarterly budget"_qs, 3);
    seed(u"Hiring sync"_qs, 45);
    // The view is already up, so this also covers the change from the empty page to the list while
    // it is shown.
    awaitTask(store->loadMeetings());
    spin(50);
    EXPECT_TRUE(view->find(u"listState"_qs)->isVisible());
    EXPECT_TRUE(view->find(u"listCalendarCTA"_qs)->isVisible());
    EXPECT_EQ(view->find(u"recordedCount"_qs)->property("text").toString(), u"3 recorded"_qs);
    EXPECT_EQ(QmlView::findIn(view->find(u"importButton"_qs), u"pillSymbol"_qs)
                  ->property("size")
                  .toDouble(),
              12)
        << "the import symbol is a size under its 13-point label";
    QQuickItem* first = view->find(u"meetingRow_0"_qs);
    EXPECT_TRUE(QmlView::findIn(first, u"typeTag"_qs)->isVisible());
    EXPECT_TRUE(QmlView::findIn(first, u"improveBadge"_qs)->isVisible());
    EXPECT_TRUE(QmlView::findIn(view->find(u"meetingRow_1"_qs), u"typeTag"_qs)->isVisible() ==
                false);
    // Puts the pointer on the first row, so the picture shows the row as it looks under it.
    view->move(QmlView::centerOf(first));
    spin(30);
    view->screenshot(u"mainwindow"_qs, u"meetings-list"_qs);

    view->type(view->find(u"searchField"_qs), u"PLAN"_qs);
    EXPECT_EQ(page()->rows()->count(), 1);
    EXPECT_TRUE(view->find(u"clearSearch"_qs)->isVisible());
    view->screenshot(u"mainwindow"_qs, u"meetings-search"_qs);
    view->type(view->find(u"searchField"_qs), u"zzz"_qs);
    EXPECT_TRUE(view->find(u"noResults"_qs)->isVisible());
    view->screenshot(u"mainwindow"_qs, u"meetings-no-results"_qs);
    view->click(view->find(u"clearSearch"_qs));
    // The clear button must empty the query itself and not only the field, or the model would
    // still be filtered.
    EXPECT_EQ(page()->rows()->count(), 3);

    view->click(view->find(u"meetingRow_1"_qs));
    // With the search cleared, row numbers and store positions agree again, so row 1 is the second
    // newest meeting.
    EXPECT_EQ(selection.value(), SidebarSelection::meeting(store->meetings().at(1).id));
}

// The offer to connect a calendar stands above the header, 16 in from the page's sides and 10
// below its top, in a wide page and in the 455 points the page has beside the sidebar of a
// 716-point window.
TEST_F(ListView, TheCalendarOfferStandsAboveTheHeader) {
    // Loaded once before the loop; each pass builds a new view over the same store.
    seed(u"Plan the plan"_qs, 0);
    awaitTask(store->loadMeetings());
    for (const QSize size : {QSize(900, 640), QSize(455, 640)}) {
        show(size);
        ASSERT_TRUE(waitFor([&] { return view->find(u"listCalendarCTA"_qs)->isVisible(); }));
        spin(30);
        // Maps an item's box to the window's coordinates, so items with different parents can be
        // compared.
        const auto scene = [](QQuickItem* item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        const QRectF offer = scene(view->find(u"listCalendarCTA"_qs));
        const QRectF header = scene(view->find(u"listHeader"_qs));
        EXPECT_NEAR(offer.left(), 16, 0.5) << size.width();
        // The right edge follows the width: 884 in the wide page and 439 in the narrow one.
        EXPECT_NEAR(offer.right(), size.width() - 16, 0.5) << size.width();
        EXPECT_NEAR(offer.top(), 10, 0.5) << size.width();
        // The offer's own box could be right while its content spills out, so the row inside is
        // measured too.
        const QRectF row =
            scene(QmlView::findIn(view->find(u"listCalendarCTA"_qs), u"compactRow"_qs));
        EXPECT_GE(row.left(), offer.left() - 0.5) << size.width();
        EXPECT_LE(row.right(), offer.right() + 0.5) << size.width();
        EXPECT_GE(header.top() - offer.bottom(), 16) << "the offer stands apart from the header";
        // Looks over the whole page, and on failure prints the texts that don't fit.
        EXPECT_TRUE(QmlView::cutOffTexts(view->root()).isEmpty())
            << QmlView::cutOffTexts(view->root()).join(u'\n').toStdString();
        view->screenshot(u"mainwindow"_qs, u"meetings-calendar-offer-%1"_qs.arg(size.width()));
    }
}

// As in the application's window, rows are made between frames. Until a row is made its delegate
// stands in at the row's height, so no row moves or changes size when the rows appear, whatever
// they show (tag, badges, a group's first or last row).
TEST_F(ListView, RowsMadeBetweenFramesNeverMove) {
    seed(u"Plan the plan"_qs, 0,
         {{"meeting_type", "one_on_one"},
          {"analysis_summary", QJsonObject{{"could_improve", 2}, {"went_well", 1}}}});
    // Adds eight rows to the first, spread over days: i / 3 + 1 gives 1 day for 1 and 2, 2 days
    // for 3 to 5, and 3 days for 6 to 8. Odd ones have a tag and even ones none, so rows with
    // different content are compared.
    for (int i = 1; i <= 8; ++i) {
        seed(u"Weekly sync %1"_qs.arg(i), i / 3 + 1,
             i % 2 ? QJsonObject{{"meeting_type", "standup"}} : QJsonObject{});
    }
    // Shown while the list is still empty, so the rows are made under the eyes of the test.
    show();
    ASSERT_TRUE(view->root());
    // An engine without an incubation controller finishes asynchronous objects at once, and no
    // placeholder would ever be on show. The window's controller spreads the work between frames.
    qmlEngine(view->root())->setIncubationController(view->window().incubationController());
    auto* list = view->find(u"meetingsList"_qs);
    auto* contentItem = qvariant_cast<QQuickItem*>(list->property("contentItem"));
    ASSERT_TRUE(contentItem);

    // Each delegate's place, by row index, and whether its row is made yet.
    struct Seen {
        qreal y, height;
    };
    // Kept across frames, so each look compares a delegate with where the frame before had it.
    QHash<int, Seen> seen;
    bool sawPlaceholder = false, moved = false;
    // Notes each visible delegate's place, compares it with the last one seen, and returns how
    // many rows are finished.
    const auto look = [&] {
        int made = 0;
        for (QQuickItem* delegate : contentItem->childItems()) {
            // The content item can have children that aren't rows; those have no index and are
            // passed over, as are hidden delegates.
            const QVariant index = delegate->property("index");
            if (!index.isValid() || !delegate->isVisible())
                continue;
            bool rowMade = false;
            for (QQuickItem* child : delegate->childItems()) {
                // Only the start of the name is compared, as QML can add a suffix to the class
                // name of a type it extends.
                if (QByteArray(child->metaObject()->className()).startsWith("QQuickLoader"))
                    rowMade = child->property("status").toInt() == 1;  // Loader.Ready
            }
            sawPlaceholder |= !rowMade;
            made += rowMade;
            const Seen now{delegate->y(), delegate->height()};
            const auto before = seen.constFind(index.toInt());
            // The first sight of an index has nothing to compare with and doesn't count as a move.
            if (before != seen.cend() && (before->y != now.y || before->height != now.height))
                moved = true;
            seen.insert(index.toInt(), now);
        }
        return made;
    };
    // What each frame shows.
    int made = 0;
    // Looks after each frame is shown, so a shift that lasts for a single frame is caught too. A
    // check at the end alone would miss it.
    QObject::connect(&view->window(), &QQuickWindow::frameSwapped, list, [&] { made = look(); });
    // Started but not awaited here, so that the frames are watched while the rows come in.
    auto loading = store->loadMeetings();
    // Nine is the number of seeded meetings: the one with badges and the eight syncs.
    ASSERT_TRUE(waitFor([&] { return made == 9; }, 10000));
    (void)awaitTask(std::move(loading));
    // Without this the test could pass for the wrong reason: rows finished at once never have a
    // placeholder to move from.
    EXPECT_TRUE(sawPlaceholder);
    EXPECT_FALSE(moved);
    EXPECT_EQ(seen.size(), 9);
    EXPECT_TRUE(QmlView::findIn(view->find(u"meetingRow_0"_qs), u"improveBadge"_qs)->isVisible());
    view->screenshot(u"mainwindow"_qs, u"meetings-list-made-between-frames"_qs);
}

TEST_F(ListView, TheRecordingInProgressStandsAboveTheGroups) {
    seed(u"Earlier"_qs, 1);
    awaitTask(store->loadMeetings());
    show();
    ASSERT_TRUE(view->root());
    // The start time is set first, so the card finds it when recording turns on.
    state.setRecordingStartTime(QDateTime::currentDateTimeUtc());
    state.setRecording(true);
    spin(300);
    // Looked up once and used to the end: the same item must change from recording to processing
    // and then to the narrow page.
    QQuickItem* card = view->find(u"inProgressRow"_qs);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(QmlView::findIn(card, u"inProgressTitle"_qs)->property("text").toString(),
              u"Recording…"_qs);
    view->screenshot(u"mainwindow"_qs, u"meetings-recording"_qs);
    view->click(card);
    EXPECT_EQ(selection.value(), SidebarSelection::recording());
    // Set before recording is cleared, so the card stays on show through the change.
    state.setProcessingMeeting(true);
    state.setRecording(false);
    state.setStatusMessage(u"Transcribing the recording"_qs);
    spin(30);
    EXPECT_EQ(QmlView::findIn(card, u"inProgressTitle"_qs)->property("text").toString(),
              u"Processing…"_qs);
    view->screenshot(u"mainwindow"_qs, u"meetings-processing"_qs);

    // A long status stays on its line inside the card in the page of a 716-point window.
    state.setStatusMessage(
        u"Transcribing the recording on the hosted service, which can take "
        u"a few minutes for a long meeting"_qs);
    view->window().resize(455, 640);
    // The root's width is set along with the window's, so the narrow layout is certain when the
    // status is measured.
    view->root()->setWidth(455);
    spin(50);
    const QRectF cardRect = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
    QQuickItem* status = QmlView::findIn(card, u"inProgressStatus"_qs);
    // Only the right edge is at stake: a text that isn't shortened would run out of the card on
    // that side.
    EXPECT_LE(status->mapRectToScene(QRectF(0, 0, status->width(), status->height())).right(),
              cardRect.right());
}

// Import opens a fresh sheet in the window's overlay, and its Cancel closes it.
TEST_F(ListView, ImportTranscriptOpensTheSheetAndCancelClosesIt) {
    show();
    ASSERT_TRUE(view->root());
    // Two rounds, because the first leaves "draft" in the editor before it cancels. The second
    // must find the editor empty, which fails if the old sheet is shown again.
    for (int opening = 0; opening < 2; ++opening) {
        view->click(view->find(u"emptyImportButton"_qs));
        EXPECT_TRUE(page()->property("showManualSheet").toBool());
        // The sheet isn't among the page's visual children, so it is found through QObject
        // parentage.
        auto* sheet = view->root()->findChild<QQuickItem*>(u"manualMeetingSheet"_qs);
        ASSERT_TRUE(sheet);
        EXPECT_GT(sheet->property("radius").toDouble(), 0) << "the sheet's own panel is rounded";
        auto* editor = QmlView::findIn(sheet, u"manualTranscriptEditor"_qs);
        EXPECT_EQ(editor->property("text").toString(), u""_qs);
        if (opening == 0) {
            view->screenshot(u"mainwindow"_qs, u"meetings-import-transcript"_qs);
            view->type(editor, u"draft"_qs);
        }
        view->click(QmlView::findIn(sheet, u"manualSheetCancel"_qs));
        EXPECT_FALSE(page()->property("showManualSheet").toBool());
    }
}

TEST_F(ListView, TheDeleteConfirmationRemovesTheRow) {
    seed(u"Keep"_qs, 0);
    seed(u"Throw away"_qs, 1);
    awaitTask(store->loadMeetings());
    show();
    ASSERT_TRUE(view->root());
    // Asked of the page directly, so the test is about the dialog following the page's state and
    // not about how a row offers deletion.
    page()->requestDelete(1);
    spin(50);
    // The dialog lives in the window's overlay, not under the page's items.
    QObject* dialog = view->root()->findChild<QObject*>(u"deleteConfirmation"_qs);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->property("visible").toBool());
    view->screenshot(u"mainwindow"_qs, u"meetings-delete-confirmation"_qs);
    auto* confirm = view->root()->findChild<QQuickItem*>(u"confirmDelete"_qs);
    ASSERT_TRUE(confirm);
    view->click(confirm);
    // The click only starts the deletion, and the row goes once the backend has answered.
    ASSERT_TRUE(waitFor([&] { return store->count() == 1; }));
    EXPECT_FALSE(dialog->property("visible").toBool());
}

}  // namespace
}  // namespace tessarine::testing
