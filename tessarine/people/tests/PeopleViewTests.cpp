/*
 * Drives the people list, the new-person sheet and the person page as live QML over a local
 * backend, and checks the search model and the analysis text directly. A test seeds table rows or
 * queues faulty replies, lets the store load, then reads named items and clicks them. Loading is
 * asynchronous, so checks on loaded data come after a waitFor; rows must be seeded before the load
 * that should see them. Views share the fixture's store and selection through pointers, and
 * navigation is proved by what ends up in the selection.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QLocale>
#include <QQuickItem>
#include <QTest>

#include "BackendFixture.h"
#include "QmlView.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "app/MeetingServicesOnBackend.h"
#include "app/MeetingsForPersonPage.h"
#include "design/Palette.h"
#include "foundation/Json.h"
#include "foundation/LocalAISettings.h"
#include "foundation/UserDefaults.h"
#include "meetings/MeetingStore.h"
#include "people/PeopleListModel.h"
#include "people/PeopleStore.h"
#include "people/PersonDetailModel.h"
#include "shared/DemoPeople.h"
#include "shared/SidebarSelection.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

class PeopleViewTest : public BackendTest, protected AnalyticsRecording {
protected:
    // The data root comes first, before the backend and the settings are touched, and TearDown
    // releases it last. Sign-in has to precede any seeding, because each seeded row carries the
    // signed-in user's id.
    void SetUp() override {
        dataRoot = std::make_unique<TempDataRoot>();
        startRecordingAnalytics();
        BackendTest::SetUp();
        // Expected texts such as "Last met Mar 4" are compared literally, so the default locale is
        // pinned to US English. The default is process-wide, which is why TearDown sets it back to
        // the C locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        UserDefaults::standard().remove(PeopleStore::demoEditsKey);
        // The mode is cleared because the list test expects the private mode notice to be hidden
        // before it switches the mode itself.
        UserDefaults::standard().remove(QStringLiteral("LocalAI.processingMode"));
        session = signIn(*client);
        userId = json::uuidString(session.user.id);
        store = std::make_unique<PeopleStore>(*client);
    }
    // Both stores work through the client, so they go before the base class tears the backend
    // down. Views are locals of the test bodies and are already destroyed here, so none is left
    // pointing at a store. Resetting meetings is harmless in tests that never created it.
    void TearDown() override {
        store.reset();
        meetings.reset();
        UserDefaults::standard().remove(PeopleStore::demoEditsKey);
        QLocale::setDefault(QLocale::c());
        BackendTest::TearDown();
        stopRecordingAnalytics();
        dataRoot.reset();
    }

    // The four fixed keys are inserted after the caller's extras, so they replace any extras of
    // the same name. The canonical id is what row names, personId and the selection use; the fresh
    // row id is not used for lookups here. The store knows nothing of the row until its next load.
    void addRow(const QString& canonicalId, const QString& name, QJsonObject extra = {}) {
        extra.insert("id", json::newUuidString());
        extra.insert("user_id", userId);
        extra.insert("canonical_id", canonicalId);
        extra.insert("display_name", name);
        backend->tables().insertRow("people", extra);
    }
    // Both timestamps get the same value, so a test orders meetings through this one argument. The
    // returned id is parsed from the inserted string and can be compared with Meeting::id or a
    // selection.
    QUuid seedMeeting(const QString& title, const QDateTime& created) {
        const QString id = json::newUuidString();
        backend->tables().insertRow("meetings", {{"id", id},
                                                 {"user_id", userId},
                                                 {"title", title},
                                                 {"transcript", "hello there"},
                                                 {"duration", 60},
                                                 {"source", "mac"},
                                                 {"created_at", json::formatIso8601(created)},
                                                 {"updated_at", json::formatIso8601(created)}});
        return *json::parseUuid(id);
    }
    // The page receives raw pointers to the store and the selection, so the view must be destroyed
    // before either of them. The short spin only lets the new page settle; rows that come from the
    // backend still need a waitFor.
    std::unique_ptr<QmlView> open(const QString& file, QVariantMap properties,
                                  QSize size = QSize(900, 700)) {
        properties.insert("peopleStore", QVariant::fromValue(store.get()));
        properties.insert("selection", QVariant::fromValue(&selection));
        auto view = std::make_unique<QmlView>(
            QmlView::Source{
                QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/people/qml/") + file), {}, properties},
            size, design::Palette::paperSunken());
        spin(30);
        return view;
    }
    // Items of the sheet live in the window's overlay, outside the page's own tree.
    static QQuickItem* inWindow(QmlView& view, const QString& name) {
        return QmlView::findIn(view.window().contentItem(), name);
    }
    // Callers expect exactly 1, which catches a screen that is reported twice as well as one that
    // is not reported.
    size_t screens(const QString& name) const {
        size_t n = 0;
        for (const auto& call : analytics->delivered(RecordingAnalyticsClient::Kind::Screen))
            n += call.name == name ? 1 : 0;
        return n;
    }
    // Method and path must both match exactly. The tests do not clear the log, so a count covers
    // everything sent so far, not just the last step.
    int requests(const QByteArray& method, const QString& path) const {
        int n = 0;
        for (const auto& r : backend->requests())
            n += r.method == method && r.path == path ? 1 : 0;
        return n;
    }
    // A missing item and an item without a text property both give an empty string, so a match
    // with a non-empty text also proves that the item exists.
    static QString textOf(QQuickItem* item) {
        return item ? item->property("text").toString() : QString();
    }

    std::unique_ptr<TempDataRoot> dataRoot;
    AuthSession session;
    QString userId;
    std::unique_ptr<PeopleStore> store;
    std::unique_ptr<MeetingStore> meetings;
    // Pages write their navigation here. As a fixture member it outlives each view that holds its
    // address.
    SelectionBinding selection;
};

TEST_F(PeopleViewTest, TheListShowsEachPersonsLineAndCountAndOpensARow) {
    // No meetings are seeded for these two ids, so the expected "2 meetings" comes from the length
    // of the id list alone.
    const QString m1 = json::newUuidString(), m2 = json::newUuidString();
    addRow("ada@example.com", "Ada Lovelace",
           {{"summary", "Sharp questions."},
            {"insights_markdown", "x"},
            {"analyzed_meeting_ids", QJsonArray{m1, m2}}});
    addRow("grace@example.com", "Grace Hopper",
           {{"analyzed_meeting_ids", QJsonArray{m1, m2}},
            {"last_analyzed_at", "2025-03-04T10:00:00Z"}});
    addRow("alan@example.com", "Alan Turing");
    auto view = open("PeopleListView.qml", {});
    ASSERT_NE(view->root(), nullptr);
    EXPECT_EQ(screens("People"), 1u);
    // The test never calls refresh: opening the list page is what starts the load.
    ASSERT_TRUE(waitFor([&] { return view->find("personRow_alan@example.com") != nullptr; }, 5000));
    spin(50);
    EXPECT_TRUE(view->find("peopleList")->isVisible());

    // Part names repeat in every row, so the search starts inside one row. A hidden part counts as
    // empty, which lets Alan's second line be either hidden or blank.
    auto rowText = [&](const QString& id, const QString& part) {
        QQuickItem* item = QmlView::findIn(view->find("personRow_" + id), part);
        return item && item->isVisible() ? textOf(item) : QString();
    };
    EXPECT_EQ(rowText("ada@example.com", "personSecondLine"), QStringLiteral("Sharp questions."));
    // Grace has no summary, so the line falls back to her analysis date. Ten o'clock UTC is still
    // 4 March at any offset from -10:00 to just under +14:00, so the expected day rarely depends
    // on the machine's time zone.
    EXPECT_EQ(rowText("grace@example.com", "personSecondLine"), QStringLiteral("Last met Mar 4"));
    EXPECT_EQ(rowText("alan@example.com", "personSecondLine"), QString());
    EXPECT_EQ(rowText("grace@example.com", "personMeetingCount"), QStringLiteral("2 meetings"));
    EXPECT_EQ(rowText("alan@example.com", "personMeetingCount"), QStringLiteral("0 meetings"));
    // The symbols: the Add person plus 12 and the row chevrons 11, both semibold.
    struct Symbol {
        QQuickItem* item;
        int size;
    };
    const Symbol symbols[] = {
        {QmlView::findIn(view->find("addPersonButton"), "pillSymbol"), 12},
        {QmlView::findIn(view->find("personRow_ada@example.com"), "personChevron"), 11},
    };
    for (const Symbol& s : symbols) {
        ASSERT_NE(s.item, nullptr);
        const QFont font = s.item->property("font").value<QFont>();
        EXPECT_EQ(font.pixelSize(), s.size);
        EXPECT_EQ(font.weight(), QFont::DemiBold);
    }
    view->screenshot(QStringLiteral("people"), QStringLiteral("PeopleList"));

    // Private mode: the page says it shows cloud meetings only, at both widths.
    EXPECT_FALSE(view->find("privateModeNoticeText")->isVisible());
    // The mode changes while the page is open, so the notice has to follow the setting without the
    // page being reopened.
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    // The column lays the rows out again on a later polish, so wait for the rows to move below.
    EXPECT_TRUE(waitFor([&] {
        return view->find("privateModeNoticeText")->isVisible() &&
               view->find("personRow_ada@example.com")->mapToScene({0, 0}).y() >
                   view->find("privateModeNoticeText")->mapToScene({0, 0}).y();
    }));
    EXPECT_EQ(textOf(view->find("privateModeNoticeText")),
              QStringLiteral("Private mode is on. This page shows cloud meetings only. Meetings "
                             "stored on this computer are not included."));
    view->screenshot(QStringLiteral("people"), QStringLiteral("PeopleList-privateMode"));
    // Beside a 716-pixel window's sidebar the page is 455 wide: the notice wraps inside it.
    view->root()->setWidth(455);
    spin(50);
    QQuickItem* notice = view->find("privateModeNoticeText");
    // Mapping the point at the notice's full width gives its right edge in scene coordinates. The
    // line count is checked too, since a notice cut off at one line would also fit.
    EXPECT_LE(notice->mapToScene({notice->width(), 0}).x(), 455);
    EXPECT_GT(notice->property("lineCount").toInt(), 1);
    view->screenshot(QStringLiteral("people"), QStringLiteral("PeopleList-privateMode-716"));
    // Width and mode are put back before the click, so the row is pressed in the ordinary layout.
    view->root()->setWidth(900);
    LocalAISettings::setProcessingMode(AIProcessingMode::Cloud);

    view->click(view->find("personRow_grace@example.com"));
    EXPECT_TRUE(selection.is(SidebarSelection::person("grace@example.com")));
}

TEST_F(PeopleViewTest, SearchNarrowsByNameOnlyAndClearingBringsEveryoneBack) {
    addRow("ada@example.com", "Ada Lovelace");
    addRow("grace@example.com", "Grace Hopper");
    addRow("plato@example.com", "Plato");
    PeopleListModel model;
    checkModel(&model);
    model.setStore(store.get());
    store->refresh();
    ASSERT_TRUE(waitFor([&] { return model.count() == 3; }));
    // "LOVE" finds Lovelace whatever the case, and "race" matches inside Grace. A single blank is
    // searched for as it stands: two of the three names contain one and Plato does not, giving 2.
    // An address finds nobody because only names are searched. The empty text comes last, so it
    // must restore all 3 from a list of none.
    const std::pair<QString, int> cases[] = {{"LOVE", 1}, {"lovelace", 1},        {"race", 1},
                                             {" ", 2},    {"ada@example.com", 0}, {"", 3}};
    for (const auto& [text, count] : cases) {
        model.setSearchText(text);
        EXPECT_EQ(model.count(), count) << text.toStdString();
    }

    auto view = open("PeopleListView.qml", {});
    ASSERT_TRUE(waitFor([&] { return view->find("peopleList")->isVisible(); }));
    view->root()->setProperty("searchText", "nobody");
    spin(30);
    EXPECT_TRUE(view->find("noResults")->isVisible());
    // The field has to stay when nothing matches, or the text that hid everyone could not be
    // changed.
    EXPECT_TRUE(view->find("searchField")->isVisible());
    QQuickItem* clear = view->find("clearSearch");
    ASSERT_TRUE(clear->isVisible());
    view->screenshot(QStringLiteral("people"), QStringLiteral("PeopleList-noResults"));
    view->click(clear);
    EXPECT_FALSE(view->find("noResults")->isVisible());
    EXPECT_EQ(view->shown("personName").size(), 3);
}

TEST_F(PeopleViewTest, LoadingShowsOnlyBeforeThereIsAnythingAndTheEmptyPageHasItsOwnAdd) {
    // The reply is held back by 400 while open spins for only 30, so the loading state is still
    // showing when it is checked.
    backend->addFault(Fault("GET", "/rest/v1/people", Fault::Kind::Respond,
                            Response::json(200, QJsonArray()), 400));
    auto view = open("PeopleListView.qml", {});
    EXPECT_TRUE(view->find("peopleLoading")->isVisible());
    view->screenshot(QStringLiteral("people"), QStringLiteral("PeopleList-loading"));
    // No rows: the demo persons stand in, shown like anyone else with no mark of their own.
    ASSERT_TRUE(waitFor([&] { return view->find("peopleList")->isVisible(); }));
    spin(30);
    const QString manager = DemoPeople::engineeringManager().id;
    // The text is checked over all of the row's descendants, and only visible items count.
    for (QQuickItem* item : view->find("personRow_" + manager)->findChildren<QQuickItem*>())
        EXPECT_FALSE(item->isVisible() && item->property("text").toString().contains(u"Example"_qs))
            << item->property("text").toString().toStdString();
    EXPECT_EQ(textOf(QmlView::findIn(view->find("personRow_" + manager), "personMeetingCount")),
              QStringLiteral("1 meeting"));
    view->screenshot(QStringLiteral("people"), QStringLiteral("PeopleList-demo"));

    // A refresh while people are listed keeps them on screen.
    store->refresh(true);
    // Checked straight after the call with no spin between: refresh must report loading at once,
    // and the list must stay up meanwhile.
    EXPECT_TRUE(store->isLoading());
    EXPECT_TRUE(view->find("peopleList")->isVisible());
    ASSERT_TRUE(waitFor([&] { return !store->isLoading(); }));

    // An empty reply brings in the demo persons, so it cannot lead to the empty page. Resetting
    // the store leaves it with nobody at all, and then there is nothing to search either.
    store->reset();
    spin(30);
    EXPECT_TRUE(view->find("peopleEmpty")->isVisible());
    EXPECT_FALSE(view->find("searchField")->isVisible());
    EXPECT_TRUE(view->find("emptyAddPersonButton")->isVisible());
    view->screenshot(QStringLiteral("people"), QStringLiteral("PeopleList-empty"));
}

TEST_F(PeopleViewTest, TheSheetAddsOnlyUsableInputOnceAndOpensThePerson) {
    auto view = open("PeopleListView.qml", {});
    // No people were seeded, so the list becomes visible once the demo persons are in.
    ASSERT_TRUE(waitFor([&] { return view->find("peopleList")->isVisible(); }));
    view->click(view->find("addPersonButton"));
    QQuickItem* sheet = inWindow(*view, "newPersonSheet");
    ASSERT_NE(sheet, nullptr);
    QQuickItem* add = inWindow(*view, "addButton");
    EXPECT_TRUE(inWindow(*view, "nameField")->hasActiveFocus());

    // Two names of nothing but blanks or tabs with a good address, then a good name with an
    // address that lacks the @ sign. Either fault alone must keep Add disabled.
    const std::pair<QString, QString> refused[] = {
        {"   ", "ada@example.com"}, {" \t ", "ada@example.com"}, {"Ada", "ada.example.com"}};
    for (const auto& [name, email] : refused) {
        sheet->setProperty("name", name);
        sheet->setProperty("email", email);
        EXPECT_FALSE(add->isEnabled()) << name.toStdString() << email.toStdString();
    }
    // Only blanks are trimmed here: a pasted name of line breaks enables Add, the store trims
    // them too and saves nothing, and the sheet says so.
    sheet->setProperty("name", "\n\n");
    sheet->setProperty("email", "ada@example.com");
    ASSERT_TRUE(add->isEnabled());
    view->click(add);
    ASSERT_TRUE(waitFor([&] { return inWindow(*view, "saveFailed")->isVisible(); }));
    // The refusal comes from the store before anything is sent. This also keeps the count at zero
    // for the single-save check at the end.
    EXPECT_EQ(requests("POST", "/rest/v1/people"), 0);
    EXPECT_TRUE(view->root()->property("showingNewPerson").toBool());
    sheet->setProperty("name", "Ada Lovelace");
    sheet->setProperty("email", "Ada <ADA@Example.com>");
    EXPECT_TRUE(add->isEnabled());
    view->screenshot(QStringLiteral("people"), QStringLiteral("NewPersonSheet"));

    // Return twice quickly in the Email field: one save.
    inWindow(*view, "emailField")->forceActiveFocus();
    // The keys go to the window and reach whichever item has focus, hence the forced focus.
    // Nothing waits between the two presses, so the second can arrive while the first save is
    // still under way.
    QTest::keyClick(&view->window(), Qt::Key_Return);
    QTest::keyClick(&view->window(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return selection.is(SidebarSelection::person("ada@example.com")); }));
    EXPECT_EQ(requests("POST", "/rest/v1/people"), 1);
    EXPECT_FALSE(view->root()->property("showingNewPerson").toBool());
}

TEST_F(PeopleViewTest, AFailedSaveKeepsTheSheetOpenWithItsTexts) {
    auto view = open("PeopleListView.qml", {});
    ASSERT_TRUE(waitFor([&] { return view->find("peopleList")->isVisible(); }));
    // The sheet is opened through the page's property here; the button's own path is covered by
    // the test above.
    view->root()->setProperty("showingNewPerson", true);
    spin(30);
    QQuickItem* sheet = inWindow(*view, "newPersonSheet");
    sheet->setProperty("name", "Ada");
    sheet->setProperty("email", "ada@example.com");
    // The fault is queued before the click so that it meets this save.
    backend->addFault(Fault("POST", "/rest/v1/people", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "down"}})));
    view->click(inWindow(*view, "addButton"));
    ASSERT_TRUE(waitFor([&] { return inWindow(*view, "saveFailed")->isVisible(); }));
    EXPECT_EQ(sheet->property("name").toString(), QStringLiteral("Ada"));
    // Add must be usable again after the failure, so the same texts can be sent once more.
    EXPECT_TRUE(inWindow(*view, "addButton")->isEnabled());
    view->screenshot(QStringLiteral("people"), QStringLiteral("NewPersonSheet-failed"));

    view->click(inWindow(*view, "cancelButton"));
    EXPECT_FALSE(view->root()->property("showingNewPerson").toBool());
    // Either state is accepted because the point is only that cancelling opens no person.
    EXPECT_TRUE(selection.is(SidebarSelection::home()) || !selection.hasValue());
}

TEST_F(PeopleViewTest, ThePersonPageShowsNotesAnalysisAndMeetingsNewestFirst) {
    const QDateTime t = QDateTime(QDate(2025, 3, 4), QTime(10, 0), Qt::UTC);
    // The kickoff is three days older, on 1 March. The other two share one instant to exercise the
    // tie, and one has no title so that the placeholder has to appear.
    const QUuid older = seedMeeting("Kickoff", t.addDays(-3));
    const QUuid sameA = seedMeeting("", t);
    const QUuid sameB = seedMeeting("Retro", t);
    meetings = std::make_unique<MeetingStore>(client.get(), meetingServicesOnBackend(*client));
    awaitTask(meetings->loadMeetings());
    // Declared before the view, so it is destroyed after it; the page holds its address.
    MeetingsForPersonPage archive(*meetings);
    // Four analyzed ids, the last matching no meeting: the header and the analysis line count 4,
    // the linked list only 3. The image in the notes points at the test backend, so any attempt to
    // fetch it would appear in the request log. The analysis time is relative to the current
    // clock, which keeps "2 days ago" true on any day.
    addRow(
        "ada@example.com", "Ada Lovelace",
        {{"summary", "Sharp questions."},
         {"insights_markdown",
          "## About\n- **Direct**\n\n<img src=\"" + backend->url().toString() + "tracker.png\">"},
         {"version", 3},
         {"analyzed_meeting_ids", QJsonArray{json::uuidString(older), json::uuidString(sameA),
                                             json::uuidString(sameB), json::newUuidString()}},
         {"last_analyzed_at", json::formatIso8601(QDateTime::currentDateTimeUtc().addDays(-2))}});
    store->refresh();
    ASSERT_TRUE(waitFor([&] { return store->findPerson("ada@example.com").has_value(); }));

    auto view =
        open("PersonDetailView.qml",
             {{"personId", "ada@example.com"}, {"meetingArchive", QVariant::fromValue(&archive)}},
             QSize(1000, 900));
    ASSERT_NE(view->root(), nullptr);
    EXPECT_EQ(screens("Person Detail"), 1u);
    EXPECT_EQ(textOf(view->find("personMeetingCount")), QStringLiteral("4 meetings"));
    EXPECT_EQ(textOf(view->find("linkedMeetingCount")), QStringLiteral("3"));
    EXPECT_EQ(textOf(view->find("personSummary")), QStringLiteral("Sharp questions."));
    EXPECT_TRUE(view->find("notesCard")->isVisible());
    // The header holds its summary: the notes card starts below it, and the count sits right
    // under a one-line name.
    auto sceneRect = [](QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    };
    EXPECT_LE(sceneRect(view->find("personSummary")).bottom(),
              sceneRect(view->find("notesCard")).top());
    // The limit is one and a half lines plus 10. With a line spacing of 30 that is 55, so a count
    // under a one-line name passes while one pushed down by two full lines, 60, does not.
    EXPECT_LE(sceneRect(view->find("personMeetingCount")).top() -
                  sceneRect(view->find("personName")).top(),
              1.5 * QFontMetricsF(view->find("personName")->property("font").value<QFont>())
                          .lineSpacing() +
                  10);
    EXPECT_EQ(textOf(view->find("analysisLine")),
              QStringLiteral("Analyzed 2 days ago \u00B7 v3 \u00B7 4 meetings"));
    QStringList titles;
    for (QQuickItem* title : view->shown("meetingTitle"))
        titles.append(textOf(title));
    // Equal times keep the store's order.
    const QStringList storeOrder = [&] {
        QStringList out;
        for (const Meeting& m : meetings->meetings())
            if (m.id == sameA || m.id == sameB)
                out.append(m.title.isEmpty() ? QStringLiteral("Untitled Meeting") : m.title);
        return out;
    }();
    EXPECT_EQ(titles, storeOrder + QStringList{"Kickoff"});
    for (QQuickItem* chevron : view->shown("meetingChevron")) {
        const QFont font = chevron->property("font").value<QFont>();
        EXPECT_EQ(font.pixelSize(), 11);
        EXPECT_EQ(font.weight(), QFont::DemiBold);
    }
    // The loop above would pass with no chevrons at all, so their number is checked as well.
    EXPECT_EQ(view->shown("meetingChevron").size(), 3);
    view->screenshot(QStringLiteral("people"), QStringLiteral("PersonDetail"));
    // Gives a fetch time to start and be logged before its absence is asserted.
    spin(200);
    EXPECT_EQ(requests("GET", "/tracker.png"), 0) << "no image of the notes is ever fetched";

    // Row numbers start at 0, so 2 is the last of the three rows, the oldest meeting.
    view->click(view->find("meetingRow_2"));
    EXPECT_TRUE(selection.is(SidebarSelection::meeting(older)));
    view->click(view->find("backControl"));
    EXPECT_TRUE(selection.isKind(SidebarKind::Kind::People));
}

TEST_F(PeopleViewTest, PersonsWithoutNotesAndUnknownIdsShowTheirOwnStates) {
    addRow("alan@example.com", "Alan Turing");
    // Grace's page is not opened; she makes the count of 2 that the wait below looks for.
    addRow("grace@example.com", "Grace", {{"insights_markdown", "x"}, {"version", 1}});
    store->refresh();
    ASSERT_TRUE(waitFor([&] { return store->count() == 2; }));

    auto view = open("PersonDetailView.qml", {{"personId", "alan@example.com"}});
    EXPECT_TRUE(view->find("neverAnalyzedCard")->isVisible());
    EXPECT_FALSE(view->find("personSummary")->isVisible());
    EXPECT_FALSE(view->find("analysisLine")->isVisible());
    EXPECT_TRUE(view->find("noLinkedMeetings")->isVisible());
    EXPECT_EQ(textOf(view->find("linkedMeetingCount")), QStringLiteral("0"));
    view->screenshot(QStringLiteral("people"), QStringLiteral("PersonDetail-neverAnalyzed"));

    // The open page is given another id, so it has to leave Alan's state for the not-found one
    // without being rebuilt.
    view->root()->setProperty("personId", "nobody@example.com");
    spin(30);
    EXPECT_TRUE(view->find("personNotFound")->isVisible());
    view->screenshot(QStringLiteral("people"), QStringLiteral("PersonDetail-notFound"));
    view->click(view->find("notFoundBackButton"));
    EXPECT_TRUE(selection.isKind(SidebarKind::Kind::People));
}

// An example person's page is the page of anyone else: no mark beside the count. The page's
// symbols are a point under their texts and semibold: the pencil 12, the back chevron 11.
TEST_F(PeopleViewTest, AnExamplePersonsPageHasNoMarkAndItsSymbolsAreSemibold) {
    backend->addFault(
        Fault("GET", "/rest/v1/people", Fault::Kind::Respond, Response::json(200, QJsonArray())));
    store->refresh();
    const QString manager = DemoPeople::engineeringManager().id;
    ASSERT_TRUE(waitFor([&] { return store->findPerson(manager).has_value(); }));
    // Guards the rest of the test: the absence of a mark means something only if this person
    // really is a demo one.
    ASSERT_TRUE(store->findPerson(manager)->isDemo);

    // Each width gets a new view, destroyed at the end of its pass, while the store and its loaded
    // persons are shared.
    for (const int width : {900, 455}) {
        auto view = open("PersonDetailView.qml", {{"personId", manager}}, QSize(width, 700));
        ASSERT_NE(view->root(), nullptr);
        for (QQuickItem* item : view->root()->findChildren<QQuickItem*>())
            EXPECT_FALSE(item->isVisible() &&
                         item->property("text").toString().contains(u"Example person"_qs))
                << width;
        struct Symbol {
            QQuickItem* item;
            int size;
        };
        const Symbol symbols[] = {
            {QmlView::findIn(view->find("editButton"), "pillSymbol"), 12},
            {view->find("backSymbol"), 11},
        };
        for (const Symbol& s : symbols) {
            ASSERT_NE(s.item, nullptr);
            const QFont font = s.item->property("font").value<QFont>();
            EXPECT_EQ(font.pixelSize(), s.size) << width;
            EXPECT_EQ(font.weight(), QFont::DemiBold) << width;
        }
        view->screenshot(QStringLiteral("people"),
                         width == 900 ? QStringLiteral("PersonDetail-example")
                                      : QStringLiteral("PersonDetail-example-716"));
    }
}

TEST_F(PeopleViewTest, EditingSavesTheDraftsCancelDiscardsThemAndAFailedSaveKeepsTheEditor) {
    addRow("ada@example.com", "Ada",
           {{"summary", "Old"}, {"insights_markdown", "Old notes"}, {"version", 1}});
    store->refresh();
    ASSERT_TRUE(waitFor([&] { return store->count() == 1; }));
    auto view = open("PersonDetailView.qml", {{"personId", "ada@example.com"}});
    QQuickItem* page = view->root();

    view->click(view->find("editButton"));
    EXPECT_TRUE(view->find("notesEditor")->isVisible());
    EXPECT_EQ(textOf(view->find("summaryEditor")), QStringLiteral("Old"));
    // Beside a 716-pixel window's sidebar the editor and its buttons stay on the page: the
    // editor's hint wraps instead of widening it.
    page->setWidth(455);
    spin(50);
    // Each item's right edge, mapped to the scene, must lie within the narrowed page.
    for (const char* name : {"saveButton", "markdownEditor", "editorHint"}) {
        QQuickItem* item = view->find(name);
        EXPECT_LE(item->mapToScene({item->width(), 0}).x(), 455) << name;
    }
    view->screenshot(QStringLiteral("people"), QStringLiteral("PersonDetail-editing-narrow"));
    page->setWidth(900);
    spin(30);
    page->setProperty("draftSummary", "Discarded");
    view->click(view->find("cancelButton"));
    EXPECT_FALSE(page->property("isEditing").toBool());
    EXPECT_EQ(textOf(view->find("personSummary")), QStringLiteral("Old"));
    view->click(view->find("editButton"));
    // Editing again must load the stored text into the draft; a draft left over from the cancelled
    // round would read "Discarded".
    EXPECT_EQ(page->property("draftSummary").toString(), QStringLiteral("Old"));

    // The fault answers one request only: the first save meets it, and the second click below goes
    // through to the real table.
    backend->addFault(Fault("PATCH", "/rest/v1/people", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "down"}})));
    // The trailing blank is deliberate: the draft must survive the failure and reach the store
    // exactly as typed.
    page->setProperty("draftMarkdown", "New notes ");
    view->click(view->find("saveButton"));
    ASSERT_TRUE(waitFor([&] { return view->find("saveError")->isVisible(); }));
    EXPECT_TRUE(page->property("isEditing").toBool());
    EXPECT_EQ(page->property("draftMarkdown").toString(), QStringLiteral("New notes "));
    view->screenshot(QStringLiteral("people"), QStringLiteral("PersonDetail-saveFailed"));

    view->click(view->find("saveButton"));
    // Leaving edit mode is the sign that the save succeeded, so the store is read only after it.
    ASSERT_TRUE(waitFor([&] { return !page->property("isEditing").toBool(); }));
    EXPECT_EQ(store->findPerson("ada@example.com")->enrichedInsights->insightsMarkdown,
              QStringLiteral("New notes "));
    // One successful save raises the version from 1 to 2; the failed attempt does not count.
    EXPECT_EQ(store->findPerson("ada@example.com")->enrichedInsights->version, 2);
    EXPECT_TRUE(view->find("notesCard")->isVisible());
}

// Needs no backend or page: the function is static and takes the current time as an argument, so
// the results do not depend on the clock.
TEST(PersonDetailModelRules, AnalysisLineAndLinkedMeetings) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    // The analysis lies 3 * 3600 = 10800 seconds back, which reads as 3 hours. A count of 1 takes
    // the singular, while the 0 in the next case takes the plural and no elapsed time reads as
    // "now".
    EXPECT_EQ(PersonDetailModel::analysisLine({"", "", 1, now.addSecs(-3 * 3600), 2}, now),
              QStringLiteral("Analyzed 3 hr. ago \u00B7 v2 \u00B7 1 meeting"));
    EXPECT_EQ(PersonDetailModel::analysisLine({"", "", 0, now, 7}, now),
              QStringLiteral("Analyzed now \u00B7 v7 \u00B7 0 meetings"));
}

}  // namespace
}  // namespace tessarine::testing
