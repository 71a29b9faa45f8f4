// The insights page offscreen over a real store and the stand-in: its loading, empty and list
// states, the search and its "No results", a row that opens its insight, and the private-mode
// notice. Screenshots land in the test output folder.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QLocale>
#include <QQuickItem>

#include "AnalysisFunctions.h"
#include "BackendFixture.h"
#include "QmlView.h"
#include "TestSupport.h"
#include "analysis/InsightStore.h"
#include "design/Palette.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "shared/SidebarSelection.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

// The page gets plain pointers to the store and the selection. Each test keeps its view in a local
// variable, so the view is gone before TearDown destroys the store.
class InsightsListViewTest : public BackendTest, protected AnalyticsRecording {
protected:
    // The data root comes first so that the later steps, the user defaults among them, run with it
    // in place. TearDown undoes the steps in reverse.
    void SetUp() override {
        dataRoot = std::make_unique<TempDataRoot>();
        startRecordingAnalytics();
        BackendTest::SetUp();
        // Fixes the form of dates: the list test expects "Mar 4, 2025", which another default
        // locale could write differently.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // One test stores a private mode under this key. Removing it here and in TearDown keeps
        // the notice out of the other tests.
        UserDefaults::standard().remove(QStringLiteral("LocalAI.processingMode"));
        userId = json::uuidString(signIn(*client).user.id);
        functions = std::make_unique<localbackend::AnalysisFunctions>(*backend);
        // The store keeps its own clock here, so the waiting period runs in real time and a test's
        // second visit falls well within three minutes.
        store = std::make_unique<InsightStore>(client.get());
    }
    void TearDown() override {
        store.reset();
        functions.reset();
        UserDefaults::standard().remove(QStringLiteral("LocalAI.processingMode"));
        QLocale::setDefault(QLocale::c());
        BackendTest::TearDown();
        stopRecordingAnalytics();
        dataRoot.reset();
    }

    // Adds one row per call, and rows of earlier calls stay. The caller picks the id because the
    // page's row items are named after it.
    void seed(const QString& id, const QString& title, const QString& subtitle,
              const QString& created) {
        functions->seedInsights(userId, {QJsonObject{{"id", id},
                                                     {"title", title},
                                                     {"subtitle", subtitle},
                                                     {"icon", "lightbulb"},
                                                     {"created_at", created},
                                                     {"blocks", QJsonArray{}}}});
    }
    // Showing the page starts the first load, so faults, rows and defaults that should affect it
    // must be set before this call. The short spin lets that load begin.
    std::unique_ptr<QmlView> open() {
        auto view = std::make_unique<QmlView>(
            QmlView::Source{
                QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/analysis/qml/InsightsListView.qml")),
                {},
                {{"insightStore", QVariant::fromValue(store.get())},
                 {"selection", QVariant::fromValue(&selection)}}},
            QSize(900, 640), design::Palette::paperSunken());
        spin(30);
        return view;
    }
    // A missing item counts as not shown, so a false result doesn't prove that the item exists.
    static bool shown(QQuickItem* item) { return item && item->isVisible(); }
    // How visible the vertical scroll handle of a scroll view is drawn; -1 without one.
    static double scrollHandleOpacity(QQuickItem* scrollView) {
        // A null scroll view gives an empty list and thus -1, as does a view without a vertical
        // bar.
        for (QQuickItem* child : scrollView ? scrollView->childItems() : QList<QQuickItem*>()) {
            if (!child->inherits("QQuickScrollBar") ||
                child->property("orientation").toInt() != Qt::Vertical)
                continue;
            // The bar can be present while its handle is transparent, so the handle's opacity is
            // what counts. A result of 0.0 therefore means a bar was found and draws nothing,
            // while -1 fails that check.
            const auto* handle = child->property("contentItem").value<QQuickItem*>();
            return handle ? handle->opacity() : -1;
        }
        return -1;
    }
    size_t screens(const QString& name) const {
        size_t n = 0;
        for (const auto& call : analytics->delivered(RecordingAnalyticsClient::Kind::Screen))
            n += call.name == name ? 1 : 0;
        return n;
    }
    // Counts from the start of the test, the page's own first load included; compare two readings
    // to see whether something was sent.
    int queries() const {
        int n = 0;
        for (const auto& r : backend->requests())
            n += r.path == u"/rest/v1/coaching_insights" ? 1 : 0;
        return n;
    }

    std::unique_ptr<TempDataRoot> dataRoot;
    QString userId;
    std::unique_ptr<localbackend::AnalysisFunctions> functions;
    std::unique_ptr<InsightStore> store;
    SelectionBinding selection;
};

TEST_F(InsightsListViewTest, LoadingThenTheDemoInsightOfAnEmptyTable) {
    // The delay of 600 outlasts the spin of 30 in open(), so the loading state is still up when it
    // is checked.
    backend->addFault({"GET", "/rest/v1/coaching_insights", Fault::Kind::Respond,
                       Response::json(200, QJsonArray{}), 600});
    auto view = open();
    ASSERT_NE(view->root(), nullptr);
    EXPECT_EQ(screens("Insights List"), 1u);
    EXPECT_TRUE(shown(view->find("insightsLoading")));
    view->screenshot("analysis", "insights-loading");
    ASSERT_TRUE(waitFor([&] { return shown(view->find("insightsList")); }, 5000));
    // The reply held no rows, so this id can only come from the demo insight that the store puts
    // in their place.
    EXPECT_TRUE(view->find("insightRow_00000000-0000-0000-0000-000000000001"));
    // Private mode is off: the notice takes no room.
    EXPECT_FALSE(shown(view->find("privateModeNoticeText")));
}

TEST_F(InsightsListViewTest, AFailedFirstLoadShowsTheEmptyPageWithoutTheError) {
    backend->addFault({"GET", "/rest/v1/coaching_insights", Fault::Kind::Respond,
                       Response::text(500, "down", "text/plain")});
    auto view = open();
    // open() has already let the load begin; without that, this condition could hold before
    // anything was sent.
    ASSERT_TRUE(waitFor([&] { return !store->isLoading(); }, 5000));
    spin(30);
    EXPECT_TRUE(shown(view->find("insightsEmpty")));
    EXPECT_TRUE(store->errorMessage());
    view->screenshot("analysis", "insights-empty");
}

TEST_F(InsightsListViewTest, SearchNarrowsTheRowsAndARowOpensItsInsight) {
    const QString first = json::newUuidString(), second = json::newUuidString();
    seed(first, "you tend to skip agenda-setting", "Pattern across 4 meetings",
         "2025-03-04T10:00:00Z");
    seed(second, "Strong closes", "You summarise next steps", "2025-03-01T10:00:00Z");
    // Set before the page opens, so the notice is there from the first frame.
    UserDefaults::standard().set(QStringLiteral("LocalAI.processingMode"),
                                 QStringLiteral("privateOffline"));
    auto view = open();
    ASSERT_TRUE(
        waitFor([&] { return !view->shown("insightRow_" + second.toLower()).isEmpty(); }, 5000));
    EXPECT_TRUE(shown(view->find("privateModeNoticeText")));
    EXPECT_EQ(view->shown("insightTitle").size(), 2);
    // The first date found belongs to the top row. The newest insight leads, so it is March 4 and
    // not the March 1 of "Strong closes".
    EXPECT_EQ(view->find("insightDate")->property("text").toString(), "Mar 4, 2025");
    // Both rows fit: no scroll handle is drawn beside them.
    EXPECT_EQ(scrollHandleOpacity(view->find("insightsScroll")), 0.0);
    view->screenshot("analysis", "insights-list-private-mode");

    QQuickItem* search = view->find("searchField");
    // Matches "agenda-setting" in the first title despite the capitals; neither text of the other
    // row contains it.
    view->type(search, "AGENDA");
    spin(30);
    EXPECT_EQ(view->shown("insightTitle").size(), 1);
    // Adds to what is already in the field, and "AGENDA and more" occurs in neither row.
    view->type(search, " and more");
    spin(30);
    EXPECT_TRUE(shown(view->find("noResults")));
    view->screenshot("analysis", "insights-no-results");
    view->click(view->find("clearSearch"));
    EXPECT_EQ(view->root()->property("searchText").toString(), "");
    EXPECT_EQ(view->shown("insightTitle").size(), 2);

    // The lower of the two rows, so a page that always opened the first insight would fail here.
    view->click(view->find("insightRow_" + second.toLower()));
    EXPECT_TRUE(selection.is(SidebarSelection::insight(*json::parseUuid(second))));

    // Coming back within three minutes sends nothing; the rows stay without a progress indicator.
    const int before = queries();
    // Hiding and showing the root stands for leaving the page and returning; the return counts as
    // a second screen event.
    view->root()->setVisible(false);
    view->root()->setVisible(true);
    spin(50);
    EXPECT_EQ(queries(), before);
    EXPECT_EQ(screens("Insights List"), 2u);
    backend->addFault({"GET", "/rest/v1/coaching_insights", Fault::Kind::Respond,
                       Response::json(200, QJsonArray{}), 300});
    // Forced, because an unforced load would still be waiting. The reply is held for 300, so the
    // checks after a spin of 50 see a load under way with rows present.
    auto reload = store->fetchInsights(true);
    spin(50);
    EXPECT_TRUE(store->isLoading());
    EXPECT_TRUE(shown(view->find("insightsList")));
    EXPECT_FALSE(shown(view->find("insightsLoading")));
    // Lets the reload end while the view and store still exist.
    awaitTask(std::move(reload));
}

}  // namespace
}  // namespace tessarine::testing
