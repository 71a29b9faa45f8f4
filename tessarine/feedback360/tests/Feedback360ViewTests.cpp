/*
 * Runs the 360 feedback list page and cycle page in a QML view against a local backend, and checks
 * what they show, send and record. Tests write rows straight into the backend's tables, so the
 * pages learn of them only once the store fetches. From there data flows through the store into
 * the page's models, and the tests read it back as properties of items looked up by object name.
 * Clicks, keys and property writes go the other way, and their effect is checked in the store, the
 * shared selection, the backend's request log, the outbox and the recorded analytics. Answers
 * arrive asynchronously, so a step that depends on one first awaits the task or polls with
 * waitFor, and short spins let bindings and popups settle.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QQuickItem>
#include <QTest>

#include "BackendFixture.h"
#include "Feedback360Functions.h"
#include "QmlView.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "design/Icons.h"
#include "design/Palette.h"
#include "feedback360/Feedback360Models.h"
#include "feedback360/Feedback360Store.h"
#include "foundation/Json.h"
#include "shared/SidebarSelection.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

// Shared ground for the tests below: a signed-in client, a store on top of it, a sidebar selection
// and at most one open page. The helpers that look at the page need open() to have run first,
// because they use view without checking it.
class Feedback360ViewTest : public BackendTest, public AnalyticsRecording {
protected:
    // The locale comes first because the tests compare whole English texts such as "Due in 2d" and
    // long dates with month names, which would differ under the machine's own locale. Analytics
    // recording starts before any page exists, so the first screen is counted too. The session
    // must exist before addCycle runs, since each row carries its user id.
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        BackendTest::SetUp();
        startRecordingAnalytics();
        functions = std::make_unique<localbackend::Feedback360Functions>(*backend);
        session = signIn(*client);
        userId = json::uuidString(session.user.id);
        Feedback360Store::Options options;
        options.serviceLog = [](const QString&) {};
        store = std::make_unique<Feedback360Store>(*client, options);
        selection.assign(SidebarSelection::feedback360());
    }
    // Goes in the reverse order of use. The page holds plain pointers to the store and the
    // selection, so it is destroyed first, and the spin lets events it left behind run while the
    // store still exists. The store then goes before the backend it talks to through the client,
    // and the default locale is put back so that other tests do not inherit this one.
    void TearDown() override {
        view.reset();
        spin(30);
        store.reset();
        stopRecordingAnalytics();
        functions.reset();
        BackendTest::TearDown();
        QLocale::setDefault(QLocale::c());
    }

    // Writes a cycle row directly to the table and returns its id. The id, user_id and updated_at
    // given here replace any in extra, while a created_at in extra is kept. The store does not see
    // the row until the next fetchCycles().
    QString addCycle(QJsonObject extra = {}) {
        const QString id = json::newUuidString();
        extra.insert("id", id);
        extra.insert("user_id", userId);
        const QString now = json::formatIso8601(QDateTime::currentDateTimeUtc());
        if (!extra.contains("created_at"))
            extra.insert("created_at", now);
        extra.insert("updated_at", now);
        backend->tables().insertRow("feedback_360_cycles", extra);
        return id;
    }
    // Only the cycle and the status must be given. Every participant gets the same address, which
    // is what a row without a name is expected to show. The cycle id is not checked here, so pass
    // one that addCycle returned or that the test inserted itself.
    QString addParticipant(const QString& cycleId, const QString& status,
                           const QString& name = "Grace Brewster Hopper",
                           const QString& role = "peer", const QString& visibility = "anonymous") {
        const QString id = json::newUuidString();
        backend->tables().insertRow("feedback_360_participants", {{"id", id},
                                                                  {"feedback_360_id", cycleId},
                                                                  {"full_name", name},
                                                                  {"email", "someone@example.com"},
                                                                  {"role", role},
                                                                  {"visibility_bucket", visibility},
                                                                  {"status", status}});
        return id;
    }
    // Opens a page on the fixture's store and selection; entries of the same names in properties
    // are overwritten. When a page is already open, the new one is built before the old one is
    // destroyed, so both exist for a moment. A test that wants the old page gone first resets view
    // itself.
    void open(const QString& file, QVariantMap properties = {}, QSize size = QSize(1000, 760)) {
        properties.insert("feedback360Store", QVariant::fromValue(store.get()));
        properties.insert("selection", QVariant::fromValue(&selection));
        view = std::make_unique<QmlView>(
            QmlView::Source{QUrl("qrc:/qt/qml/Tessarine/feedback360/qml/" + file), {}, properties},
            size, design::Palette::paperSunken());
        ASSERT_TRUE(view->root());
        // The pages' list models, held to their contract through everything a test does.
        if (auto* rows = view->root()->findChild<Feedback360ListModel*>())
            checkModel(rows);
        // Only the cycle page has this model. Its participants are a list model of their own, so
        // they are checked separately from the list page's rows.
        if (auto* cycle = view->root()->findChild<Feedback360CycleModel*>())
            checkModel(cycle->participants());
        spin(40);
    }
    // A popup (sheet, dialog) of the page: whether it is open.
    bool popupOpen(const QString& name) const {
        // Looks through the QObject tree, since a Qt Quick Controls popup is not an item and a
        // search over items would miss it. A name that matches nothing fails the test and also
        // counts as closed.
        QObject* popup = view->root()->findChild<QObject*>(name);
        EXPECT_TRUE(popup) << name.toStdString();
        return popup && popup->property("visible").toBool();
    }
    // Starts at the window's content item and not at the page's root, because popups put their
    // content in an overlay beside the page. Use it for whatever sits in a sheet, dialog, menu or
    // calendar.
    QQuickItem* inWindow(const QString& name) const {
        return QmlView::findIn(view->window().contentItem(), name);
    }
    // Collects matches depth first, parents before children, so the result follows the order of
    // the item tree. An item's isVisible() also takes its ancestors into account, so an item
    // inside a closed popup is left out. The walk is a std::function because it calls itself.
    QList<QQuickItem*> shownInWindow(const QString& name) const {
        QList<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == name && item->isVisible())
                out.append(item);
            for (QQuickItem* c : item->childItems())
                walk(c);
        };
        walk(view->window().contentItem());
        return out;
    }
    // An item of a menu just asked for, once the menu shows it (a loaded machine opens it late).
    QQuickItem* menuItem(const QString& name) const {
        // The result of the wait is not checked here. If the menu stays closed, the caller gets
        // whatever inWindow finds, which can be null or a hidden item.
        waitFor([&] { return !shownInWindow(name).isEmpty(); });
        return inWindow(name);
    }
    // An item outside the window (the brand faces wrap a long title onto two lines, which moves
    // the rows below its foot) is scrolled into view by the page's Flickable, as a user would.
    void bringIntoView(QQuickItem* item) {
        // A null item gets y = 0 and leaves at the next line, as does an item whose centre already
        // lies inside the window. Only the vertical position is looked at.
        const qreal y = item ? QmlView::centerOf(item).y() : 0;
        if (!item || (y > 0 && y < view->window().height()))
            return;
        // The nearest ancestor with a contentY property is taken as the scroller, which covers
        // Flickable and the types built on it, such as ListView. Outer scrollers are left alone.
        for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
            if (up->metaObject()->indexOfProperty("contentY") < 0)
                continue;
            // Puts the item's centre at half the window's height. In a window 760 high, an item at
            // y = 900 with contentY 0 gives 0 + 900 - 380 = 520, which moves the item to 380. An
            // item at -50 with contentY 200 gives -230, which is held at 0, so the item ends at
            // 150.
            const qreal contentY =
                up->property("contentY").toReal() + y - view->window().height() / 2.0;
            up->setProperty("contentY", std::max<qreal>(0, contentY));
            spin(60);
            return;
        }
    }
    // The centre is worked out after the scrolling, since that may have moved the item; a point
    // taken earlier would hit another row. The final spin gives the menu time to begin opening.
    void rightClick(QQuickItem* item) {
        bringIntoView(item);
        QTest::mouseClick(&view->window(), Qt::RightButton, {}, QmlView::centerOf(item).toPoint());
        spin(60);
    }
    // Counts the recorded screens with exactly this name since SetUp. The count is a running
    // total, so a second visit is expected to raise it from 1 to 2.
    size_t screens(const QString& name) const {
        size_t n = 0;
        for (const auto& call : analytics->delivered(RecordingAnalyticsClient::Kind::Screen))
            n += call.name == name;
        return n;
    }
    // Counts the loads of the cycle list, whether a test or the page asked for them. The log is
    // not cleared between steps, so tests compare with totals: 2 means the test's own fetch plus
    // one by the page.
    size_t cycleRequests() const {
        size_t n = 0;
        for (const auto& r : backend->requests())
            n += r.method == "GET" && r.path == "/rest/v1/feedback_360_cycles";
        return n;
    }
    // A missing item reads as an empty string, so a comparison with real text fails with a
    // readable message and does not crash.
    QString text(QQuickItem* item) const {
        return item ? item->property("text").toString() : QString();
    }
    // As QML holds it: eight bits a channel.
    static QString color(QQuickItem* item, const char* property = "color") {
        // HexArgb writes alpha as well as red, green and blue, so two colours that differ only in
        // opacity do not compare equal. Comparing names instead of QColor values removes the finer
        // precision that a C++ colour may hold and QML does not. A missing item gives an empty
        // string, which matches no colour.
        return item ? item->property(property).value<QColor>().name(QColor::HexArgb) : QString();
    }
    static QString color(const QColor& c) { return c.name(QColor::HexArgb); }

    // The order of these members matters: C++ destroys them from the last to the first, so the
    // view goes before the selection and the store it points to. Keep view last.
    std::unique_ptr<localbackend::Feedback360Functions> functions;
    AuthSession session;
    QString userId;
    std::unique_ptr<Feedback360Store> store;
    SelectionBinding selection;
    std::unique_ptr<QmlView> view;
};

// Each status and each mix of participants gives its own buttons: the model the page draws.
TEST_F(Feedback360ViewTest, StatusActionsFollowTheStatusAndTheParticipants) {
    // One row of the table: the cycle's status, the statuses of its participants, and which of the
    // three actions the model should offer.
    struct Case {
        const char* why;
        QString status;
        QStringList participants;
        bool start, remind, complete;
    };
    // Starting needs a draft with at least one participant. Reminders depend on the status alone,
    // so they are offered even when nobody is there or everyone has answered. Completing needs a
    // collecting cycle with participants who have all submitted: two submitted allow it, while one
    // submitted and one skipped do not, so a skipped participant does not count as done. The later
    // statuses offer none of the three.
    const QList<Case> cases{
        {"draft, nobody", "draft", {}, false, false, false},
        {"draft, one", "draft", {"not_sent"}, true, false, false},
        {"collecting, nobody", "collecting", {}, false, true, false},
        {"collecting, all in", "collecting", {"submitted", "submitted"}, false, true, true},
        {"collecting, one skipped", "collecting", {"submitted", "skipped"}, false, true, false},
        {"reviewing", "reviewing", {"submitted"}, false, false, false},
        {"completed", "completed", {"submitted"}, false, false, false},
        {"archived", "archived", {"submitted"}, false, false, false},
    };
    QStringList ids;
    // All cycles are inserted before the single fetch. ids grows in step with cases, so ids[i]
    // belongs to cases[i], and ids.last() is the cycle whose participants are being added.
    for (const Case& c : cases) {
        ids.append(addCycle({{"status", c.status}}));
        for (const QString& p : c.participants)
            addParticipant(ids.last(), p);
    }
    awaitTask(store->fetchCycles());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        // A fresh model for each case keeps state from the previous cycle out. It finds its cycle
        // by id, so the order in which the store holds the cycles does not matter. Without the
        // check on found(), the cases that expect three times false could pass on a model that
        // holds nothing.
        Feedback360CycleModel model;
        model.setStore(store.get());
        model.setCycleId(ids[i]);
        ASSERT_TRUE(model.found()) << cases[i].why;
        EXPECT_EQ(model.canStartCollecting(), cases[i].start) << cases[i].why;
        EXPECT_EQ(model.canSendReminders(), cases[i].remind) << cases[i].why;
        EXPECT_EQ(model.canMarkComplete(), cases[i].complete) << cases[i].why;
    }
}

// The symbol of a pill stands a point under its label (12 bold beside the standard pill's 13,
// 11 beside the compact pill's 12), drawn from the icon font, never the fallback mark.
TEST_F(Feedback360ViewTest, PillSymbolsStandAPointUnderTheirLabels) {
    struct Pill {
        const char* name;
        int size;
        int weight;
    };
    // Looks for the symbol inside the named button, because every pill calls its symbol
    // "pillSymbol" and a search of the whole page could return another button's.
    const auto check = [&](const Pill& pill, const char* page) {
        QQuickItem* button = view->find(pill.name);
        ASSERT_TRUE(button && button->isVisible()) << pill.name << " on " << page;
        QQuickItem* symbol = QmlView::findIn(button, "pillSymbol");
        ASSERT_TRUE(symbol) << pill.name;
        EXPECT_EQ(symbol->property("size").toReal(), pill.size) << pill.name;
        EXPECT_EQ(symbol->property("font").value<QFont>().weight(), pill.weight) << pill.name;
        // Asking for a name the font does not have yields the fallback mark, so a symbol with that
        // same text would be one whose name was not found.
        EXPECT_NE(text(symbol), design::Icons::glyph(u"no.such.symbol")) << pill.name;
    };
    open("Feedback360ListView.qml");
    // Nothing has been fetched at this point, so the empty list's button appears only after the
    // first load has come back with no cycles.
    ASSERT_TRUE(waitFor([&] {
        QQuickItem* button = view->find("emptyCreateButton");
        return button && button->isVisible();
    }));
    check({"emptyCreateButton", 12, QFont::Bold}, "the empty list");
    addCycle({{"title", "Engineering review"}});
    awaitTask(store->fetchCycles());
    spin(30);
    check({"newCycleButton", 12, QFont::Bold}, "the list");

    // Each cycle gets the least that makes its buttons appear: a draft needs one participant
    // before it can start, and a collecting cycle needs all its participants submitted before it
    // can be completed.
    const QString draft = addCycle({{"status", "draft"}});
    addParticipant(draft, "not_sent");
    const QString collecting = addCycle({{"status", "collecting"}});
    addParticipant(collecting, "submitted");
    awaitTask(store->fetchCycles());
    open("Feedback360DetailView.qml", {{"cycleId", draft}});
    check({"startCollectingButton", 11, QFont::DemiBold}, "a draft");
    check({"addParticipantButton", 11, QFont::Bold}, "a draft");
    open("Feedback360DetailView.qml", {{"cycleId", collecting}});
    check({"sendRemindersButton", 11, QFont::DemiBold}, "a cycle collecting");
    check({"markCompleteButton", 11, QFont::DemiBold}, "a cycle collecting");
    view->screenshot("feedback360", "cycle-collecting-actions");
}

// Follows the list through its whole life on one open page: loading, empty, four rows with
// different progress and due dates, opening a cycle, a cancelled and a confirmed deletion, and a
// refused one. Later steps build on the rows left by earlier ones.
TEST_F(Feedback360ViewTest, TheListShowsEachRowsStateAndDeletesAfterAConfirmation) {
    // Loading, before anything is held.
    backend->addFault(Fault("GET", "/rest/v1/feedback_360_cycles", Fault::Kind::Respond,
                            Response::json(200, QJsonArray()), 400));
    // The load is started before the page opens and its task is kept, so the page comes up while
    // the request is still under way. Awaiting first would skip the loading state altogether.
    auto load = store->fetchCycles();
    open("Feedback360ListView.qml");
    EXPECT_TRUE(view->find("feedbackLoading")->isVisible());
    view->screenshot("feedback360", "list-loading");
    awaitTask(std::move(load));
    spin(30);
    EXPECT_TRUE(view->find("emptyState")->isVisible());
    EXPECT_FALSE(view->find("loadFailed")->isVisible());
    view->screenshot("feedback360", "list-empty");
    EXPECT_EQ(screens("360 Feedback"), 1u);

    const QDateTime now = QDateTime::currentDateTime();
    const QString untitled = addCycle({{"title", ""}});
    // Due one second after midnight today, local time. By date that is still today, so the text
    // says "Due today", but by the clock it has passed, so the colour is the critical one. Text
    // and colour follow different rules, and this row tells them apart.
    const QString waiting =
        addCycle({{"title", "Awaiting"},
                  {"feedback_due_at", json::formatIso8601(QDateTime(now.date(), QTime(0, 0, 1)))}});
    addParticipant(waiting, "not_sent");
    addParticipant(waiting, "not_sent");
    const QString done = addCycle({{"title", "All in"},
                                   {"status", "completed"},
                                   {"feedback_due_at", json::formatIso8601(now.addDays(-3))}});
    addParticipant(done, "submitted");
    addParticipant(done, "submitted");
    const QString ahead = addCycle({{"title", "Ahead"},
                                    {"status", "collecting"},
                                    {"feedback_due_at", json::formatIso8601(now.addDays(2))}});
    addParticipant(ahead, "submitted");
    addParticipant(ahead, "invited");
    awaitTask(store->fetchCycles());
    spin(30);
    ASSERT_TRUE(view->find("feedbackList")->isVisible());

    // The page names its rows by the cycle's id in upper case, so the id is converted before the
    // search.
    auto row = [&](const QString& id) { return view->find("cycleRow_" + id.toUpper()); };
    // All rows use the same names for their parts, so the search must start in the row that is
    // meant.
    auto in = [&](const QString& id, const char* name) { return QmlView::findIn(row(id), name); };
    EXPECT_EQ(text(in(untitled, "cycleTitle")), "Untitled Cycle");
    EXPECT_EQ(text(in(untitled, "cycleProgressText")), "No participants");
    EXPECT_FALSE(in(untitled, "cycleProgressBar")->isVisible());
    // With participants who have all not been sent anything, the row gives a phrase in place of a
    // count, and its bar is shown without a fill. The untitled cycle has no participants at all,
    // and there the bar itself is hidden.
    EXPECT_EQ(text(in(waiting, "cycleProgressText")), "Awaiting invites");
    EXPECT_FALSE(QmlView::findIn(in(waiting, "cycleProgressBar"), "progressFill")->isVisible())
        << "a bare track";
    EXPECT_EQ(text(in(waiting, "cycleDueText")), "Due today");
    EXPECT_EQ(color(in(waiting, "cycleDueText")), color(design::Palette::critical()))
        << "overdue by the moment";
    EXPECT_EQ(text(in(done, "cycleDueText")), "3d overdue");
    EXPECT_EQ(color(in(done, "cycleDueText")), color(design::Palette::critical()));
    // Two of two submitted in a completed cycle fill the bar in the success colour; below, one of
    // two in a collecting cycle fills it in the accent colour.
    EXPECT_EQ(color(QmlView::findIn(in(done, "cycleProgressBar"), "progressFill")),
              color(design::Palette::success()));
    EXPECT_EQ(text(in(ahead, "cycleDueText")), "Due in 2d");
    EXPECT_EQ(color(in(ahead, "cycleDueText")), color(design::Palette::inkSubtle()));
    EXPECT_EQ(color(QmlView::findIn(in(ahead, "cycleProgressBar"), "progressFill")),
              color(design::Palette::accent()));
    EXPECT_EQ(text(in(ahead, "cycleStatusPill")), "Collecting");
    // Four rows have three dividers between them.
    EXPECT_EQ(view->shown("cycleDivider").size(), 3) << "none above the first row";
    view->screenshot("feedback360", "list-rows");

    // A click opens the cycle.
    view->click(row(ahead));
    // Opening a cycle means that the page writes to the shared selection. No other page is loaded
    // here, so the list stays open and the test can put the selection back and go on.
    EXPECT_TRUE(selection.is(SidebarSelection::feedback360Cycle(*json::parseUuid(ahead))));
    selection.assign(SidebarSelection::feedback360());

    // Escape clears the pending cycle and removes nothing; asking again asks again.
    rightClick(row(untitled));
    view->click(menuItem("deleteCycleMenuItem"));
    // The page remembers which cycle is to be deleted from the moment the menu item is chosen
    // until the dialog closes. If Escape left the id behind, a later confirmation could act on the
    // wrong cycle.
    EXPECT_EQ(view->root()->property("cycleToDelete").toString(), untitled.toUpper());
    ASSERT_TRUE(waitFor([&] { return popupOpen("deleteCycleConfirmation"); }));
    view->screenshot("feedback360", "list-delete-confirmation");
    QTest::keyClick(&view->window(), Qt::Key_Escape);
    spin(60);
    EXPECT_FALSE(popupOpen("deleteCycleConfirmation"));
    EXPECT_EQ(view->root()->property("cycleToDelete").toString(), "");
    rightClick(row(untitled));
    view->click(menuItem("deleteCycleMenuItem"));
    ASSERT_TRUE(waitFor([&] { return popupOpen("deleteCycleConfirmation"); }));
    view->click(inWindow("confirmDeleteCycle"));
    ASSERT_TRUE(waitFor([&] { return store->count() == 3; }));
    EXPECT_FALSE(popupOpen("deleteCycleConfirmation"));

    // A failed deletion shows the store's message, and the row stays.
    backend->addFault(Fault("DELETE", "/rest/v1/feedback_360_cycles", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "database is down"}})));
    // Called on the store directly, without the dialog, so the message on the page can only have
    // come from the store's state. The count stays at 3 because the row is kept when the backend
    // refuses.
    awaitTask(store->deleteCycle(*json::parseUuid(done)));
    spin(30);
    EXPECT_TRUE(view->find("storeMessage")->isVisible());
    EXPECT_TRUE(text(view->find("storeMessage")).contains("database is down"));
    EXPECT_EQ(store->count(), 3);
    view->screenshot("feedback360", "list-delete-failed");
}

// A list that could not be loaded is also empty, so the page must tell the two cases apart;
// otherwise a user with cycles would be told there are none. The fault answers only the first
// request, so the retry gets through and finds the row added in between.
TEST_F(Feedback360ViewTest, AFailedFirstLoadShowsItsMessageNotTheEmptyState) {
    backend->addFault(Fault("GET", "/rest/v1/feedback_360_cycles", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "database is down"}})));
    awaitTask(store->fetchCycles());
    open("Feedback360ListView.qml");
    EXPECT_TRUE(view->find("loadFailed")->isVisible());
    EXPECT_FALSE(view->find("emptyState")->isVisible());
    view->screenshot("feedback360", "list-load-failed");
    addCycle({{"title", "Back again"}});
    view->click(view->find("retryLoad"));
    ASSERT_TRUE(waitFor([&] { return store->count() == 1; }));
    spin(30);
    EXPECT_TRUE(view->find("feedbackList")->isVisible());
}

// Opens the page on an id the store does not hold yet, then lets the cycle arrive while the page
// is open. Until then no visit is recorded and no request is sent. The rest uses the same cycle to
// check the counts, reminders, removal of a participant and deletion.
TEST_F(Feedback360ViewTest, TheCyclePageAppearsOnlyWithItsCycleAndCountsEveryone) {
    const QString id = json::newUuidString();
    open("Feedback360DetailView.qml", {{"cycleId", id}});
    EXPECT_TRUE(view->find("cycleNotFound")->isVisible());
    EXPECT_EQ(screens("360 Feedback Detail"), 0u);
    EXPECT_EQ(eventCount("feedback360-cycle-viewed"), 0u);
    EXPECT_EQ(cycleRequests(), 0u);
    view->screenshot("feedback360", "cycle-not-found");

    QJsonObject row{
        {"title", "Engineering review"},
        {"description", "How I lead the platform team."},
        {"status", "collecting"},
        {"feedback_due_at", json::formatIso8601(QDateTime::currentDateTimeUtc().addDays(-1))}};
    // The row is inserted by hand because it must carry the id the page was opened with, while
    // addCycle makes a new one. The fixed creation time lets the test compare the full text, and
    // ten in the morning UTC falls on the same local day from UTC-10 to UTC+13.
    backend->tables().insertRow("feedback_360_cycles", [&] {
        row.insert("id", id);
        row.insert("user_id", userId);
        row.insert("created_at", "2026-03-01T10:00:00Z");
        row.insert("updated_at", "2026-03-01T10:00:00Z");
        return row;
    }());
    // One participant for each status. The total is 5, but the four count cells add up to 4, since
    // the skipped one is in none of them. A participant who was sent a reminder is counted as
    // invited.
    addParticipant(id, "submitted", "Ada Lovelace");
    addParticipant(id, "reminder_sent", "bob");
    const QString removable =
        addParticipant(id, "in_progress", "Carol Ann Jones", "manager_exec", "owner_visible");
    addParticipant(id, "skipped", "Dan");
    addParticipant(id, "not_sent", "");
    awaitTask(store->fetchCycles());
    // The first request is the fetch above; the second is made by the page when its cycle appears.
    ASSERT_TRUE(waitFor([&] { return cycleRequests() == 2; })) << "the page's own refresh, once";
    spin(40);
    EXPECT_EQ(screens("360 Feedback Detail"), 1u);
    EXPECT_EQ(eventCount("feedback360-cycle-viewed"), 1u);
    EXPECT_TRUE(view->find("cycleContent")->isVisible());
    EXPECT_EQ(text(view->find("progressText")), "1/5 submitted");
    for (const auto& [cell, count] : QList<std::pair<QString, int>>{{"countSubmitted", 1},
                                                                    {"countInvited", 1},
                                                                    {"countInProgress", 1},
                                                                    {"countNotSent", 1}})
        EXPECT_EQ(view->find(cell)->property("count").toInt(), count) << cell.toStdString();
    EXPECT_EQ(color(view->find("dueText")), color(design::Palette::critical()));
    // The long date style, which names no weekday.
    EXPECT_EQ(text(view->find("createdText")), "Created March 1, 2026");
    EXPECT_EQ(text(view->find("dueText")),
              "Due " + QLocale().toString(QDate::currentDate().addDays(-1), "MMMM d, yyyy"));
    EXPECT_TRUE(view->find("sendRemindersButton")->isVisible());
    // Only one of the five has submitted, so the cycle cannot be completed yet.
    EXPECT_FALSE(view->find("markCompleteButton")->isVisible());
    EXPECT_EQ(text(view->find("participantCount")), "(5)");
    EXPECT_EQ(view->shown("participantDivider").size(), 4);
    QStringList initials, names;
    for (QQuickItem* i : view->shown("participantInitials"))
        initials.append(text(i));
    for (QQuickItem* i : view->shown("participantName"))
        names.append(text(i));
    // The initials come from the first and the last word, in capitals: "Carol Ann Jones" gives CJ
    // without the middle name, "bob" gives B, and an empty name gives nothing. The order is that
    // of the rows.
    EXPECT_EQ(initials, (QStringList{"AL", "B", "CJ", "D", ""}));
    EXPECT_EQ(names.last(), "someone@example.com") << "no name: the address";
    const QQuickItem* manager = view->find("participantRow_" + removable.toUpper());
    EXPECT_EQ(text(QmlView::findIn(const_cast<QQuickItem*>(manager), "participantVisibility")),
              "Name visible");
    EXPECT_EQ(color(QmlView::findIn(const_cast<QQuickItem*>(manager), "participantVisibility")),
              color(design::Palette::warning()));
    view->screenshot("feedback360", "cycle-collecting");

    // Reminders: the message, a reload, and a failure told as such.
    // Two presses at once send one request: the second finds the run under way.
    QMetaObject::invokeMethod(view->root(), "sendReminders");
    EXPECT_TRUE(view->root()->property("isSendingReminders").toBool());
    QMetaObject::invokeMethod(view->root(), "sendReminders");
    ASSERT_TRUE(waitFor([&] { return !view->root()->property("isSendingReminders").toBool(); }));
    EXPECT_EQ(text(view->find("reminderMessage")), "Reminders sent");
    // Of the five, one has submitted and one was skipped, which leaves three mails. A second run
    // would have made it six.
    EXPECT_EQ(functions->outbox().size(), 3)
        << "those who neither submitted nor were skipped, once";
    spin(30);
    // The three who were mailed are now all counted as invited, including the one who was in
    // progress before.
    EXPECT_EQ(view->find("countInvited")->property("count").toInt(), 3)
        << "reloaded: reminded count as invited";
    backend->addFault(Fault("POST", "/functions/v1/email-send-feedback360", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"error", "down"}}), 0, 2));
    view->click(view->find("sendRemindersButton"));
    ASSERT_TRUE(waitFor([&] { return !view->root()->property("isSendingReminders").toBool(); }));
    EXPECT_EQ(text(view->find("reminderMessage")), "Failed to send reminders");
    view->screenshot("feedback360", "cycle-reminders-failed");

    // Removing: Escape removes nobody, "Remove" removes that one.
    rightClick(view->find("participantRow_" + removable.toUpper()));
    view->click(menuItem("removeParticipantMenuItem"));
    ASSERT_TRUE(waitFor([&] { return popupOpen("removeParticipantConfirmation"); }));
    EXPECT_EQ(text(view->root()->findChild<QQuickItem*>("removeMessage")),
              "Remove Carol Ann Jones from this cycle?");
    view->screenshot("feedback360", "cycle-remove-confirmation");
    QTest::keyClick(&view->window(), Qt::Key_Escape);
    spin(60);
    EXPECT_EQ(view->root()->property("participantToRemove").toString(), "");
    // The cycle is the only one in the store, so first() is safe to read as this cycle; all five
    // participants are still there after Escape.
    EXPECT_EQ(store->cycles().first().participants.size(), 5);
    rightClick(view->find("participantRow_" + removable.toUpper()));
    view->click(menuItem("removeParticipantMenuItem"));
    view->click(inWindow("confirmRemoveParticipant"));
    ASSERT_TRUE(waitFor([&] { return store->cycles().first().participants.size() == 4; }));

    // Deleting goes back to the list at once.
    selection.assign(SidebarSelection::feedback360Cycle(*json::parseUuid(id)));
    bringIntoView(view->find("deleteCycleButton"));
    view->click(view->find("deleteCycleButton"));
    ASSERT_TRUE(waitFor([&] { return popupOpen("deleteCycleConfirmation"); }));
    view->click(inWindow("confirmDeleteCycle"));
    // Checked without waiting for the store: the page leaves the cycle before the deletion has
    // been confirmed to the test. No other page replaces this one here, so once the cycle is gone
    // it shows that it was not found.
    EXPECT_TRUE(selection.is(SidebarSelection::feedback360()));
    ASSERT_TRUE(waitFor([&] { return store->count() == 0; }));
    spin(30);
    EXPECT_TRUE(view->find("cycleNotFound")->isVisible());
}

// The usual way in: the cycle is already held. One visit is one screen, one event, one refresh;
// coming back is another visit.
TEST_F(Feedback360ViewTest, OpeningAHeldCycleCountsTheVisitOnce) {
    const QString id = addCycle({{"title", "Held"}, {"status", "draft"}});
    awaitTask(store->fetchCycles());
    open("Feedback360DetailView.qml", {{"cycleId", id}});
    // Waits for at least two requests and checks for exactly two after a further spin, so that a
    // surplus refresh has time to show up in the count. Waiting for exactly two would end before a
    // third arrived.
    ASSERT_TRUE(waitFor([&] { return cycleRequests() >= 2; }));
    spin(40);
    EXPECT_TRUE(view->find("cycleContent")->isVisible());
    EXPECT_EQ(screens("360 Feedback Detail"), 1u);
    EXPECT_EQ(eventCount("feedback360-cycle-viewed"), 1u);
    EXPECT_EQ(cycleRequests(), 2u) << "the list's load and the page's refresh";

    // Hiding and showing the page stands for leaving it and coming back. Each of the three counts
    // must then rise by exactly one.
    view->root()->setVisible(false);
    spin(10);
    view->root()->setVisible(true);
    ASSERT_TRUE(waitFor([&] { return cycleRequests() >= 3; }));
    spin(40);
    EXPECT_EQ(screens("360 Feedback Detail"), 2u);
    EXPECT_EQ(eventCount("feedback360-cycle-viewed"), 2u);
    EXPECT_EQ(cycleRequests(), 3u);
}

// Takes both sheets from opening to a stored row, each with one refused attempt in between. The
// cycle created in the first half is the one the second half adds a participant to.
TEST_F(Feedback360ViewTest, SheetsSendTrimmedValuesAndStayOpenWithTheMessageOnFailure) {
    awaitTask(store->fetchCycles());
    open("Feedback360ListView.qml");
    view->click(view->find("emptyCreateButton"));
    ASSERT_TRUE(inWindow("createCycleSheet"));
    QQuickItem* create = inWindow("createButton");
    EXPECT_FALSE(create->isEnabled());
    EXPECT_DOUBLE_EQ(create->opacity(), 0.45);
    QQuickItem* sheet = inWindow("createCycleSheet");
    EXPECT_GT(sheet->property("radius").toDouble(), 0) << "the sheet's own panel is rounded";
    sheet->setProperty("title", " \t ");
    spin(10);
    EXPECT_FALSE(create->isEnabled()) << "blanks only";
    // The blanks around both values are there to be trimmed on sending. The properties are written
    // directly, so the sheet receives them exactly as given, tab and line break included.
    sheet->setProperty("title", "\t Q1 review ");
    sheet->setProperty("description", "  About me\n  ");
    spin(10);
    EXPECT_TRUE(create->isEnabled());
    view->click(inWindow("dueSwitch"));
    EXPECT_TRUE(sheet->property("hasDueDate").toBool());
    // "Set a due date" stands beside its switch, not over it.
    QQuickItem* dueSwitch = inWindow("dueSwitch");
    auto* indicator = dueSwitch->property("indicator").value<QQuickItem*>();
    auto* label = dueSwitch->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(indicator && label);
    // The label's item may begin under the switch's indicator and only push its text aside with
    // padding, so the padding is added before comparing. Both edges are mapped into the switch's
    // own coordinates.
    const qreal textLeft =
        label->mapToItem(dueSwitch, QPointF(label->property("leftPadding").toReal(), 0)).x();
    EXPECT_GE(textLeft, indicator->mapToItem(dueSwitch, QPointF(indicator->width(), 0)).x());
    EXPECT_EQ(color(indicator), color(design::Palette::forest())) << "the switch Settings uses";
    view->screenshot("feedback360", "create-sheet");
    view->click(inWindow("dueDateField"));
    spin(40);
    EXPECT_TRUE(popupOpen("dueDateCalendar"));
    view->screenshot("feedback360", "create-sheet-calendar");
    // The grid opens on the due date's month, two weeks on: near a month's end that is the next
    // month, so the days below are reached by turning back as a user would.
    QQuickItem* grid = inWindow("dueDateGrid");
    ASSERT_TRUE(grid);
    // Turns the calendar one month at a time. Each month becomes a single number, year * 12 +
    // month, with the grid's month counted from 0 and QDate's from 1, hence the - 1. January 2000
    // is 24000 and the December before it 23999, so crossing a year is one step like any other.
    // The limit of 24 turns ends the loop if the buttons have no effect.
    const auto turnTo = [&](QDate day) {
        for (int turns = 0; turns < 24; ++turns) {
            const int shown = grid->property("year").toInt() * 12 + grid->property("month").toInt();
            const int wanted = day.year() * 12 + day.month() - 1;
            if (shown == wanted)
                return;
            view->click(inWindow(shown > wanted ? "previousMonth" : "nextMonth"));
            spin(20);
        }
        ADD_FAILURE() << "the calendar did not turn to " << day.toString(Qt::ISODate).toStdString();
    };
    const QDate yesterday = QDate::currentDate().addDays(-1);
    turnTo(yesterday);
    QQuickItem* past = inWindow(QStringLiteral("day_%1_%2_%3")
                                    .arg(yesterday.year())
                                    .arg(yesterday.month())
                                    .arg(yesterday.day()));
    // When the grid has no cell for yesterday there is nothing to pick, so only an existing cell
    // is checked.
    if (past)
        EXPECT_FALSE(past->isEnabled()) << "no day before today";
    // Read before a day is picked. It serves twice: here for the time of day that picking must
    // keep, and further down for the default of two weeks ahead.
    const QDateTime initial = sheet->property("dueDate").toDateTime();
    const QDate pick = QDate::currentDate().addDays(3);
    turnTo(pick);
    view->click(
        inWindow(QStringLiteral("day_%1_%2_%3").arg(pick.year()).arg(pick.month()).arg(pick.day())),
        60);
    EXPECT_FALSE(popupOpen("dueDateCalendar"));
    const QDateTime due = sheet->property("dueDate").toDateTime();
    EXPECT_EQ(due.toLocalTime().date(), pick);
    EXPECT_EQ(due.toLocalTime().time(), initial.toLocalTime().time()) << "the time of day kept";

    // A failed creation keeps the sheet and what was typed.
    backend->addFault(Fault("POST", "/rest/v1/feedback_360_cycles", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "database is down"}})));
    view->click(create);
    ASSERT_TRUE(waitFor([&] { return !sheet->property("isSaving").toBool(); }));
    EXPECT_TRUE(inWindow("createFailed")->isVisible());
    EXPECT_TRUE(text(inWindow("createFailed")).contains("database is down"));
    // The field still holds the untrimmed text, so trimming happens to the value that is sent and
    // not to what the user typed.
    EXPECT_EQ(sheet->property("title").toString(), "\t Q1 review ");
    EXPECT_TRUE(create->isEnabled());
    view->screenshot("feedback360", "create-sheet-failed");

    view->click(create);
    ASSERT_TRUE(waitFor([&] { return store->count() == 1; }));
    spin(60);
    EXPECT_FALSE(view->root()->property("showCreateSheet").toBool());
    QJsonObject body;
    // Two creations were posted, the refused one and the repeated one. The loop keeps overwriting
    // body, so it ends with the later of them.
    for (const auto& r : backend->requests())
        if (r.method == "POST" && r.path == "/rest/v1/feedback_360_cycles")
            body = QJsonDocument::fromJson(r.body).object();
    EXPECT_EQ(body.value("title"), "Q1 review");
    // The description loses its outer spaces but keeps its line break: "  About me\n  " becomes
    // "About me\n". The title loses its tab as well as its spaces.
    EXPECT_EQ(body.value("description"), "About me\n") << "the line break stays";
    EXPECT_EQ(body.value("feedback_due_at"), json::formatIso8601(due));
    // A minute of slack covers the time between opening the sheet and this line.
    EXPECT_LE(std::abs(initial.secsTo(QDateTime::currentDateTime().addDays(14))), 60)
        << "two weeks ahead at first";

    // The add-participant sheet on the new cycle's page.
    const QString cycleId = json::uuidString(store->cycles().first().id);
    // The list page is closed before the next one opens, so that inWindow cannot meet the old
    // sheet and only one page works on the store.
    view.reset();
    open("Feedback360DetailView.qml", {{"cycleId", cycleId}});
    view->click(view->find("addParticipantButton"));
    QQuickItem* add = inWindow("addParticipantSheet");
    ASSERT_TRUE(add);
    EXPECT_GT(add->property("radius").toDouble(), 0) << "the sheet's own panel is rounded";
    QQuickItem* addButton = inWindow("addButton");
    EXPECT_EQ(text(inWindow("visibilityText")), "Anonymous to you");
    add->setProperty("fullName", " \tEve Adams ");
    add->setProperty("email", "eve.adams");
    spin(10);
    EXPECT_FALSE(addButton->isEnabled()) << "an address without @";
    add->setProperty("email", "eve@example.com\r\nBcc: evil@example.com, other@example.com");
    spin(10);
    EXPECT_FALSE(addButton->isEnabled()) << "two addresses and a line break";
    EXPECT_TRUE(inWindow("emailProblem")->isVisible());
    EXPECT_EQ(text(inWindow("emailProblem")), "Enter one e-mail address, like jordan@company.com.");
    view->screenshot("feedback360", "add-participant-bad-address");
    // Blanks around the address and capital letters are accepted, and the address is stored
    // trimmed and in lower case.
    add->setProperty("email", "\tEVE.ADAMS@Example.COM ");
    spin(10);
    EXPECT_TRUE(addButton->isEnabled());
    EXPECT_FALSE(inWindow("emailProblem")->isVisible());
    // The visibility text and its symbol follow from the chosen role, and the stored participant
    // must carry the matching visibility.
    view->click(inWindow("role_manager_exec"));
    EXPECT_EQ(text(inWindow("visibilityText")), "Name visible");
    EXPECT_EQ(inWindow("visibilitySymbol")->property("symbol").toString(), "eye");
    view->screenshot("feedback360", "add-participant-sheet");
    backend->addFault(Fault("POST", "/rest/v1/feedback_360_participants", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "insert refused"}})));
    view->click(addButton);
    ASSERT_TRUE(waitFor([&] { return !add->property("isSaving").toBool(); }));
    EXPECT_TRUE(text(inWindow("addFailed")).contains("insert refused"));
    EXPECT_EQ(add->property("fullName").toString(), " \tEve Adams ");
    view->screenshot("feedback360", "add-participant-failed");
    view->click(addButton);
    ASSERT_TRUE(waitFor([&] { return store->cycles().first().participants.size() == 1; }));
    const Feedback360Participant p = store->cycles().first().participants.first();
    EXPECT_EQ(p.fullName, "Eve Adams");
    EXPECT_EQ(p.email, "eve.adams@example.com");
    EXPECT_EQ(p.role, Feedback360Role::managerExec);
    EXPECT_EQ(p.visibilityBucket, Feedback360Visibility::ownerVisible);
    spin(60);
    EXPECT_FALSE(view->root()->property("showAddParticipant").toBool());
    // Exactly one mail, so the refused attempt sent none. Adding a participant leaves the cycle a
    // draft, which is why it can still be started.
    EXPECT_TRUE(waitFor([&] { return functions->outbox().size() == 1; }));
    EXPECT_TRUE(view->find("startCollectingButton")->isVisible());
}

// The description shows two to four lines, then scrolls: typed past its fourth line it shows
// the last four lines whole, none of them cut at its top or at its foot.
TEST_F(Feedback360ViewTest, TheDescriptionScrollsByWholeLines) {
    awaitTask(store->fetchCycles());
    open("Feedback360ListView.qml");
    view->click(view->find("emptyCreateButton"));
    QQuickItem* field = inWindow("descriptionField");
    ASSERT_TRUE(field);
    QQuickItem* box = field->parentItem();  // the flickable the field scrolls in
    // Climbs from the field to the first ancestor that has a contentY property, since that is the
    // item whose scroll position and height decide which lines are seen.
    while (box && box->metaObject()->indexOfProperty("contentY") < 0)
        box = box->parentItem();
    ASSERT_TRUE(box);
    view->click(field);
    // Sent as key presses, so the cursor ends on the eighth line and the box has to scroll after
    // it as it does for a user. Return makes the line breaks.
    for (const char c : std::string_view("One\nTwo\nThree\nFour\nFive\nSix\nSeven\nEight"))
        c == '\n' ? QTest::keyClick(&view->window(), Qt::Key_Return)
                  : QTest::keyClick(&view->window(), c);
    spin(30);
    ASSERT_EQ(field->property("lineCount").toInt(), 8);
    const qreal top = box->property("contentY").toReal();
    ASSERT_GT(top, 0) << "it scrolled";
    // Finds the line that covers height y in the field: positionAt gives the character there near
    // the left edge, and positionToRectangle gives that character's rectangle, whose top and
    // bottom are the line's.
    const auto lineTop = [&](qreal y) {
        int position = 0;
        QMetaObject::invokeMethod(field, "positionAt", Q_RETURN_ARG(int, position), Q_ARG(qreal, 1),
                                  Q_ARG(qreal, y));
        QRectF rect;
        QMetaObject::invokeMethod(field, "positionToRectangle", Q_RETURN_ARG(QRectF, rect),
                                  Q_ARG(int, position));
        return rect;
    };
    // One pixel inside the box, here and at the foot, so that the probe lands in the line that is
    // shown and not in its neighbour across the edge. A line cut in half would have its top or
    // bottom away from the box's edge by more than the half pixel allowed.
    const QRectF first = lineTop(top + 1);
    EXPECT_NEAR(first.top(), top, 0.5) << "the first line shown is cut at its top";
    const QRectF last = lineTop(top + box->height() - 1);
    EXPECT_NEAR(last.bottom(), top + box->height(), 0.5) << "the last line shown is cut";
    EXPECT_NEAR(box->height(), 4 * first.height(), 0.5) << "four lines";
    view->screenshot("feedback360", "create-sheet-description-scrolled");
}

// A long list shows its first rows with the page and the rest over the next frames.
// The due date's row, a four-line description and a failure's message make the new-cycle sheet
// taller; its footer's buttons stay inside it and the window, in a wide window and a narrow one.
class CreateCycleSheetFit : public Feedback360ViewTest,
                            public ::testing::WithParamInterface<int> {};

// The parameter is the window's width. The sheet is brought step by step to its tallest state, and
// both buttons are checked after each step.
TEST_P(CreateCycleSheetFit, KeepsItsButtonsInsideWithTheDueDateOn) {
    awaitTask(store->fetchCycles());
    open("Feedback360ListView.qml", {}, QSize(GetParam(), 760));
    view->click(view->find("emptyCreateButton"));
    QQuickItem* sheet = inWindow("createCycleSheet");
    ASSERT_TRUE(sheet);
    // Maps an item's own rectangle to scene coordinates, so that items with different parents can
    // be compared with each other and with the window.
    const auto sceneRect = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    // The spin comes first because the sheet lays itself out again after a property changes;
    // measuring at once would read the old positions.
    const auto expectButtonsInside = [&](const char* state) {
        spin(30);
        const QRectF window(QPointF(0, 0), QSizeF(view->window().size()));
        for (const char* name : {"cancelButton", "createButton"}) {
            const QRectF button = sceneRect(inWindow(name));
            EXPECT_TRUE(sceneRect(sheet).contains(button))
                << name << " " << state << ": " << button.bottom() << " below the sheet's "
                << sceneRect(sheet).bottom();
            EXPECT_TRUE(window.contains(button)) << name << " " << state;
        }
    };
    expectButtonsInside("at first");
    EXPECT_DOUBLE_EQ(sheet->height(), 420) << "the sheet's height while all fits";
    view->click(inWindow("dueSwitch"));
    ASSERT_TRUE(sheet->property("hasDueDate").toBool());
    expectButtonsInside("with the due date");
    // The due date as the cycle's page writes it: the long date, no weekday.
    const QDateTime due = sheet->property("dueDate").toDateTime();
    EXPECT_EQ(text(QmlView::findIn(inWindow("dueDateField"), "dueDateText")),
              QLocale().toString(due.toLocalTime().date(), "MMMM d, yyyy"));
    view->screenshot("feedback360", QStringLiteral("create-sheet-due-%1").arg(GetParam()));
    // Five lines are one more than the description shows before it scrolls, so the field is at its
    // full height. The failure's text is set directly, which gives the message its space without a
    // request.
    sheet->setProperty("description", "One\nTwo\nThree\nFour\nFive");
    sheet->setProperty("failure", "The cycle could not be created.");
    expectButtonsInside("with a long description and a failure");
}
INSTANTIATE_TEST_SUITE_P(Widths, CreateCycleSheetFit, ::testing::Values(1200, 716));

// The title row: the title at its own width on one line while it fits, the status pill 12 after
// it and centred on it, the delete button at the row's end, and the description under them all.
class CycleTitleRow : public Feedback360ViewTest, public ::testing::WithParamInterface<int> {};

// Runs once for each window width. All positions are compared in scene coordinates, with a
// tolerance of one pixel where text is measured.
TEST_P(CycleTitleRow, ThePillStandsBesideTheTitleAboveTheDescription) {
    const QString id = addCycle({{"title", "Engineering review"},
                                 {"description", "How I lead the platform team."},
                                 {"status", "draft"}});
    awaitTask(store->fetchCycles());
    open("Feedback360DetailView.qml", {{"cycleId", id}}, QSize(GetParam(), 760));
    ASSERT_TRUE(view->find("cycleContent")->isVisible());
    const auto sceneRect = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    QQuickItem* title = view->find("cycleTitle");
    QQuickItem* pill = view->find("cycleStatusPill");
    EXPECT_EQ(text(pill), "Draft");
    EXPECT_EQ(title->property("lineCount").toInt(), 1) << "room enough for the title on one line";
    const QRectF titleBox = sceneRect(title);
    // The title's item can be wider than its text, so the right edge is taken from contentWidth.
    // With the title at 40 and text 200 wide, the pill should begin at 40 + 200 + 12 = 252.
    const qreal titleRight = titleBox.left() + title->property("contentWidth").toReal();
    const QRectF pillBox = sceneRect(pill);
    EXPECT_NEAR(pillBox.left(), titleRight + 12, 1.0) << "12 after the title's text";
    EXPECT_NEAR(pillBox.center().y(), titleBox.center().y(), 1.0) << "centred on the title";
    EXPECT_LE(pillBox.bottom(), sceneRect(view->find("cycleDescription")).top());
    // The title and the pill must leave at least 12 before the delete button, in the narrow window
    // too.
    EXPECT_LE(pillBox.right() + 12, sceneRect(view->find("deleteCycleButton")).left());
    EXPECT_EQ(text(view->find("createdText")),
              "Created " + QLocale().toString(QDate::currentDate(), "MMMM d, yyyy"));
    view->screenshot("feedback360", QStringLiteral("cycle-title-row-%1").arg(GetParam()));
}
INSTANTIATE_TEST_SUITE_P(Widths, CycleTitleRow, ::testing::Values(1000, 716));

// The number of participants comes from the data and is right at once, while the rows are still
// being made. The test therefore checks the count first and only then waits for the rows: 150 rows
// have 149 dividers.
TEST_F(Feedback360ViewTest, ALongParticipantListFillsInAfterTheFirstFrame) {
    const QString id = addCycle({{"status", "collecting"}});
    for (int i = 0; i < 150; ++i)
        addParticipant(id, i % 2 ? "submitted" : "invited", QStringLiteral("Person %1").arg(i));
    awaitTask(store->fetchCycles());
    open("Feedback360DetailView.qml", {{"cycleId", id}});
    EXPECT_EQ(text(view->find("participantCount")), "(150)");
    ASSERT_TRUE(waitFor([&] { return view->shown("participantDivider").size() == 149; }));
    const auto names = view->shown("participantName");
    // Rows that are added later must still go after the earlier ones, so the last name shown is
    // that of the participant inserted last.
    EXPECT_EQ(text(names.last()), "Person 149") << "in the cycle's order";
}

}  // namespace
}  // namespace tessarine::testing
