/*
 * Checks the jobs list and job pages by loading their QML in a window against a local backend,
 * then comparing what the items show with what the store holds. The first test calls the
 * row-building functions directly; the others share a fixture that signs in, makes a JobsStore and
 * hands it, with one selection, to every page opened. A test acts through clicks, model calls or
 * store changes, and lets the event loop run before it reads the page. Table rows are inserted and
 * fetched before the page opens, and a backend fault is added before the action whose request it
 * should meet.
 */
#include <gtest/gtest.h>

#include <QDesktopServices>

#include <QJsonArray>
#include <QQuickTextDocument>
#include <QTextDocument>

#include "BackendFixture.h"
#include "PracticeFunctions.h"
#include "QmlView.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "app/JobPracticeOnRoleplayStore.h"
#include "app/MeetingServicesOnBackend.h"
#include "app/MeetingStoreForPages.h"
#include "design/Palette.h"
#include "design/TextLineSpacing.h"
#include "foundation/Json.h"
#include "jobs/DemoJobs.h"
#include "jobs/JobDetailModel.h"
#include "jobs/JobsListModel.h"
#include "jobs/JobsStore.h"
#include "meetings/MeetingStore.h"
#include "practice/RoleplayScenario.h"
#include "practice/RoleplayStore.h"
#include "shared/Meeting.h"
#include "shared/SidebarSelection.h"

namespace tessarine::testing {

// Takes the addresses the desktop would open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Filled in the order the addresses arrive, so a test can compare the whole list and also see
    // that a refused address never got here.
    QList<QUrl> opened;
public slots:
    // Has to be a slot: QDesktopServices is given the name "open" as text and finds the method
    // through the meta-object. That is also why this class, though declared in a .cpp file, needs
    // Q_OBJECT and the .moc include at the end.
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

using localbackend::Fault;
using localbackend::Response;

// Builds a job in memory only; nothing reaches the store or the backend until a test upserts it.
// Each call draws a new id, so two jobs with the same title and company stay distinct.
Job jobWith(QString title, QString company, JobStatus status = JobStatus::Ready,
            QString brief = {}) {
    Job job;
    job.id = QUuid::createUuid();
    job.title = std::move(title);
    job.company = std::move(company);
    job.status = status;
    job.briefMarkdown = std::move(brief);
    // Two whole days back makes the list's age text predictable: with a clock read later, the row
    // says "Added 2 days ago".
    job.createdAt = QDateTime::currentDateTimeUtc().addDays(-2);
    job.updatedAt = job.createdAt;
    return job;
}

// Covers the filter and the row text without a window or a backend. The four jobs differ on
// purpose: a full one, one without a title, an archived one and one whose brief is only blanks.
TEST(JobsListRows, FilterCountsAndLines) {
    // The role brief holds three line breaks of different kinds: CRLF, the Unicode line separator
    // and plain newlines. The status line joins the pieces with one space, keeps the two blanks
    // inside "First  line" and stops before the Fit Map heading.
    Job a = jobWith("Staff PM", "acme", JobStatus::Ready,
                    "## Role Brief\n\n  First  line\r\nsecond\u2028third\n\n## Fit Map\nx");
    Job b = jobWith("", "Globex", JobStatus::Analyzing);
    Job c = jobWith("Archived role", "Initech", JobStatus::Archived);
    Job d = jobWith("Blank brief", "", JobStatus::Ready, "\n \n");
    const QList<Job> jobs{a, b, c, d};
    // Read after the jobs are made: a clock read before them puts them less than two days back.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // An empty search leaves out only the archived job: four in, three out.
    EXPECT_EQ(JobsList::filteredJobs(jobs, "").size(), 3);
    // Capitals in the search do not matter, and the company is searched as well as the title:
    // "ACME" finds the job whose company is "acme".
    EXPECT_EQ(JobsList::filteredJobs(jobs, "ACME").size(), 1);
    // Job b has an empty title, so this match is against the "Untitled role" text that the row
    // shows, not against the stored field.
    EXPECT_EQ(JobsList::filteredJobs(jobs, "untitled").first().id, b.id);
    EXPECT_EQ(JobsList::filteredJobs(jobs, " ").size(), 3)
        << "a blank is a search: 'Staff PM', 'Untitled role', 'Blank brief'";
    // The archived job's title does contain the word, so an empty result shows that archived jobs
    // are dropped whatever the search is.
    EXPECT_TRUE(JobsList::filteredJobs(jobs, "Archived").isEmpty());

    Meeting linked;
    linked.jobId = a.id;
    Meeting other;
    other.jobId = QUuid::createUuid();
    RoleplayScenario open;
    open.status = ScenarioStatus::Active;
    // The source context is optional, so it must be given a value before its jobId can be written
    // on the next line.
    open.sourceContext = ScenarioSourceContext{};
    open.sourceContext->jobId = a.id;
    // Two sessions per scenario tell the two possible counts apart: the expected "2 practice" is
    // the two scenarios, where counting sessions would give 4.
    open.sessions.resize(2);
    // Copied after the context and sessions are set, so the completed scenario belongs to the same
    // job. Both statuses count in the row.
    RoleplayScenario done = open;
    done.status = ScenarioStatus::Completed;
    const QList<JobPracticeScenario> scenarios{JobPracticeOnRoleplayStore::row(open),
                                               JobPracticeOnRoleplayStore::row(done)};
    // Of the three meetings only the first carries job a's id; the second points to another job
    // and the third is default-made. That gives "1 meeting", in the singular.
    const auto rows = JobsList::rows(jobs, {linked, other, Meeting{}}, scenarios, "", now);
    // A fatal check, because the lines below index rows 0 to 2.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].metaLine, "acme · Added 2 days ago · 1 meeting · 2 practice");
    EXPECT_EQ(rows[0].statusLine, "First  line second third")
        << "pieces trimmed at their ends only";
    EXPECT_EQ(rows[1].title, "Untitled role");
    EXPECT_TRUE(rows[1].metaLine.endsWith("0 meetings · 0 practice"));
    // A job still being analysed has no brief to quote, so its line is a fixed sentence chosen by
    // the status.
    EXPECT_EQ(rows[1].statusLine, "Researching the role, company, fit map, and likely interview.");
    EXPECT_EQ(rows[2].statusLine, "") << "a brief of blanks gives an empty line";
    // An empty brief gives this sentence, while the brief of blanks just above gave an empty line:
    // the two are not treated alike.
    EXPECT_EQ(JobsList::statusLine(jobWith("x", "y", JobStatus::Failed)), "No brief yet.");
}

// Holds what the page tests share. Pages get plain pointers to the store and the selection kept
// here, so a view must not outlive the test body that opened it.
class JobsViewTest : public BackendTest, public AnalyticsRecording {
protected:
    // The order follows the dependencies: the base class provides the backend and the client,
    // signing in uses the client, and the store is made last, on a client that already has a
    // session.
    void SetUp() override {
        BackendTest::SetUp();
        startRecordingAnalytics();
        dataRoot = std::make_unique<TempDataRoot>();
        functions = std::make_unique<localbackend::PracticeFunctions>(*backend);
        // The short delay lets an analysis finish soon after a job is created, yet still after the
        // request that created it, so a test can see the job change state by itself.
        functions->finishAfterMs = 100;
        session = signIn(*client);
        userId = json::uuidString(session.user.id);
        store = std::make_unique<JobsStore>(*client);
    }
    // The store was built on the client, so it is destroyed before the base class tears down. The
    // recording is stopped in between, the reverse of SetUp.
    void TearDown() override {
        store.reset();
        stopRecordingAnalytics();
        BackendTest::TearDown();
    }
    // Loads one page from the jobs module's resources. The map is taken by value, so adding to it
    // leaves the caller's map alone; "jobsStore" and "selection" from the fixture replace entries
    // a caller passed under those names.
    std::unique_ptr<QmlView> open(const QString& file, QVariantMap properties = {},
                                  QSize size = QSize(1000, 720)) {
        properties.insert("jobsStore", QVariant::fromValue(store.get()));
        properties.insert("selection", QVariant::fromValue(&selection));
        auto view = std::make_unique<QmlView>(
            QmlView::Source{
                QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/jobs/qml/") + file), {}, properties},
            size, design::Palette::paperSunken());
        // The list page's model, held to its contract through everything a test does.
        if (auto* rows = view->root() ? view->root()->findChild<JobsListModel*>() : nullptr)
            checkModel(rows);
        // Gives bindings, layout and requests already under way a first run of the event loop, so
        // that many tests can read items right after open() returns.
        spin(30);
        return view;
    }
    // The add-job sheet is a popup, and Qt Quick puts popups in the window's overlay rather than
    // under the page's root. The search therefore starts at the window's content item.
    static QQuickItem* inWindow(QmlView& view, const QString& name) {
        return QmlView::findIn(view.window().contentItem(), name);
    }
    // Treats a missing item and a hidden one alike, so a false result does not tell which it was.
    // isVisible() also gives false when a parent item is hidden.
    static bool shown(QQuickItem* item) { return item && item->isVisible(); }
    // Counts delivered screen events with this name; the comparison adds 1 or 0. Tests expect
    // exactly 1, which also catches a page that reports itself twice.
    size_t screens(const QString& name) const {
        size_t n = 0;
        for (const auto& call : analytics->delivered(RecordingAnalyticsClient::Kind::Screen))
            n += call.name == name;
        return n;
    }

    std::unique_ptr<TempDataRoot> dataRoot;
    std::unique_ptr<localbackend::PracticeFunctions> functions;
    AuthSession session;
    // The signed-in user's id as text, the form the "user_id" column takes. Rows inserted by hand
    // carry it so that they belong to the user who fetches them.
    QString userId;
    std::unique_ptr<JobsStore> store;
    // One selection for all pages of a test: what a click on the list page chooses can be read
    // here and used to open the job page.
    SelectionBinding selection;
};

// Walks the list page through its states in one go: failed load, demo jobs after a retry, no
// search results, and a row click that changes the selection.
TEST_F(JobsViewTest, ListStatesFollowTheStore) {
    backend->addFault(Fault("GET", "/rest/v1/jobs", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "down"}})));
    auto view = open("JobsListView.qml");
    ASSERT_TRUE(waitFor([&] { return shown(view->find("jobsFailed")); }));
    // The visit is reported once even though the load failed.
    EXPECT_EQ(screens("Jobs List"), 1u);
    view->screenshot("jobs", "list-failed");
    // The fault is not cleared first, so this retry also relies on the fault having been used up
    // by the first load.
    view->click(view->find("retryJobs"));
    // The empty table gives the demo jobs.
    ASSERT_TRUE(waitFor([&] { return shown(view->find("jobsList")); }));
    EXPECT_EQ(view->shown("statusPill").size(), 2u);
    view->screenshot("jobs", "list-demo");

    auto* search = view->find("searchField");
    view->type(search, "zzz");
    ASSERT_TRUE(waitFor([&] { return shown(view->find("noResults")); }));
    // The search is emptied through the model rather than by typing. The rows must come back
    // before the click below, which needs a visible row.
    view->root()->property("model").value<QObject*>()->setProperty("searchText", "");
    spin(30);
    view->click(view->find("jobRow_" + json::uuidString(DemoJobs::jobs()[1].id)));
    EXPECT_TRUE(selection.is(SidebarSelection::job(DemoJobs::jobs()[1].id)));
}

// Follows one job from pasted text to finished analysis: the sheet creates it, the selection moves
// to it, and a second page opened on the same store shows it turning ready.
TEST_F(JobsViewTest, APastedDescriptionBecomesAnAnalysedJob) {
    auto list = open("JobsListView.qml");
    ASSERT_TRUE(waitFor([&] { return shown(list->find("jobsList")); }));
    list->root()->setProperty("showAddJob", true);
    ASSERT_TRUE(waitFor([&] { return shown(inWindow(*list, "addJobSheet")); }));
    EXPECT_GT(inWindow(*list, "addJobSheet")->property("radius").toDouble(), 0)
        << "the sheet's own panel is rounded, not square over the popup's corners";
    auto* analyze = inWindow(*list, "analyzeJob");
    // Nothing has been typed yet, so there is nothing to analyse.
    EXPECT_FALSE(analyze->isEnabled());
    EXPECT_EQ(inWindow(*list, "closeAddJob")->property("help").toString(), "Close");
    auto* editor = inWindow(*list, "jobDescriptionEditor");
    editor->setProperty("text", " \n\t");
    spin(20);
    EXPECT_FALSE(analyze->isEnabled()) << "blanks and line breaks only";
    // The placeholder follows a different rule from the button: any character hides it, even a
    // blank, while the button waits for text that is more than blanks.
    EXPECT_FALSE(shown(inWindow(*list, "jobDescriptionPlaceholder")));
    // The leading line break checks that the title comes from the first line with text, "Staff
    // Engineer". The company is read from "at Globex Industries" inside the second line, and the
    // header shows it in capitals.
    editor->setProperty("text",
                        "\r\nStaff Engineer\r\nWork at Globex Industries on the platform.\r\n");
    spin(20);
    list->screenshot("jobs", "add-job-sheet");
    list->click(analyze);
    // The selection moves only once the job exists, so this waits for the backend's answer. The
    // closing of the sheet is awaited separately, as the two need not happen in the same turn of
    // the event loop.
    ASSERT_TRUE(waitFor([&] { return selection.kind() == SidebarKind::Kind::Job; }));
    ASSERT_TRUE(waitFor([&] { return !list->root()->property("showAddJob").toBool(); }));
    // Exactly one job: the demo jobs seen before have gone from the store now that it holds a real
    // one.
    ASSERT_EQ(store->jobs().size(), 1);
    EXPECT_FALSE(store->isShowingDemoData());
    const QString id = selection.value()->idText();

    auto page = open("JobDetailView.qml", {{"jobId", id}});
    EXPECT_EQ(page->find("jobTitle")->property("text").toString(), "Staff Engineer");
    EXPECT_EQ(page->find("jobCompany")->property("text").toString(), "GLOBEX INDUSTRIES");
    // The stand-in finishes the analysis; polling brings it in.
    ASSERT_TRUE(waitFor(
        [&] { return store->findJob(*json::parseUuid(id))->status == JobStatus::Ready; }, 15000));
    spin(30);
    // The status card belongs to jobs that are not ready, so it must go when the polled status
    // arrives, without the page being reopened.
    EXPECT_FALSE(shown(page->find("jobStatusCard")));
    EXPECT_TRUE(page->find("jobMetaLine")->property("text").toString().startsWith("Analyzed "));
    page->screenshot("jobs", "job-analysed");
}

// The age in the header moves on while the page is shown: "2 sec. ago" does not stay.
TEST_F(JobsViewTest, TheAnalysedAgeFollowsTheClock) {
    // The test's own time. The page's clock reads this variable by reference, so moving it forward
    // needs no real waiting; it is declared before the view and so outlives the page that uses it.
    QDateTime at = QDateTime::currentDateTimeUtc();
    Job job = jobWith("Staff PM", "Acme");
    // Two seconds before the test's time, which gives exactly "2 sec. ago" once the page reads
    // that clock.
    job.lastAnalyzedAt = at.addSecs(-2);
    store->upsertJob(job);
    auto view = open("JobDetailView.qml", {{"jobId", json::uuidString(job.id)}});
    auto& page = *qobject_cast<JobDetailModel*>(view->root()->property("model").value<QObject*>());
    page.clock = [&at] { return at; };
    // The line was already written with the page's first clock when the view opened, so it has to
    // be made again after the clock is replaced.
    page.refreshMetaLine();
    QQuickItem* meta = view->find("jobMetaLine");
    EXPECT_TRUE(meta->property("text").toString().startsWith("Analyzed 2 sec. ago · "));
    // The age is now 62 seconds, shown as "1 min. ago". No refresh is asked for here: the page's
    // own timer has to notice, within the three seconds allowed below.
    at = at.addSecs(60);
    EXPECT_TRUE(waitFor(
        [&] { return meta->property("text").toString().startsWith("Analyzed 1 min. ago · "); },
        3000));
    // Within the minute nothing wakes every second.
    EXPECT_GT(page.metaLineRefreshMs(), 1000);
}

// The company above the title stands whole beside its status at the page's usual width and in
// a narrow window, where the buttons go under the title; only a name longer than the header is
// cut, and then at the header's edge.
TEST_F(JobsViewTest, TheCompanyStandsWholeInTheHeader) {
    const Job acme = jobWith("Staff PM", "Acme");
    const Job longName =
        jobWith("Staff PM",
                QStringLiteral("Very Long Company Name, Divisions and Subsidiaries ").repeated(3));
    store->upsertJob(acme);
    store->upsertJob(longName);
    // The wide page comes first, then the narrow one where the buttons move below the title. Each
    // width gets a new view, and the trace names the width in a failure.
    for (const int width : {1000, 716}) {
        SCOPED_TRACE(width);
        auto view =
            open("JobDetailView.qml", {{"jobId", json::uuidString(acme.id)}}, QSize(width, 720));
        QQuickItem* company = view->find("jobCompany");
        EXPECT_EQ(company->property("text").toString(), "ACME");
        EXPECT_FALSE(company->property("truncated").toBool());
        // A Text item's implicit width is what the whole string needs, so a width at least that
        // large means the name is not shortened. This backs up the "truncated" check above.
        EXPECT_GE(company->width(), company->implicitWidth());
        view->screenshot("jobs", QStringLiteral("job-header-%1").arg(width));

        // Switches the job in the open page instead of opening another one, so the company item
        // found above now shows the long name and the header has to lay itself out again.
        view->root()->property("model").value<QObject*>()->setProperty(
            "jobId", json::uuidString(longName.id));
        spin(30);
        const QQuickItem* header = view->find("jobHeader");
        const QQuickItem* status = view->find("jobStatus");
        EXPECT_TRUE(company->property("truncated").toBool());
        EXPECT_GT(company->width(), header->width() / 3) << "cut at the header's edge, not early";
        // The status's right edge is mapped into the header's coordinates because the two items
        // need not share a parent. The half point allows for rounding in the layout.
        EXPECT_LE(status->mapToItem(header, QPointF(status->width(), 0)).x(), header->width() + 0.5)
            << "the status stays inside the header";
        view->screenshot("jobs", QStringLiteral("job-header-long-company-%1").arg(width));
    }
}

// With no session the store refuses to create the job. The sheet must show that refusal itself and
// leave Analyze enabled, so the text can be sent again.
TEST_F(JobsViewTest, SheetShowsTheStoresErrorAndStaysOpen) {
    // Awaited before the page opens, so the session is already gone when the button is pressed.
    awaitTask(client->auth().signOut());
    auto list = open("JobsListView.qml");
    list->root()->setProperty("showAddJob", true);
    ASSERT_TRUE(waitFor([&] { return shown(inWindow(*list, "addJobSheet")); }));
    inWindow(*list, "jobDescriptionEditor")->setProperty("text", "Staff Engineer");
    spin(20);
    list->click(inWindow(*list, "analyzeJob"));
    ASSERT_TRUE(waitFor([&] { return shown(inWindow(*list, "addJobError")); }));
    EXPECT_EQ(inWindow(*list, "addJobError")->property("text").toString(), "Not authenticated");
    EXPECT_TRUE(inWindow(*list, "analyzeJob")->isEnabled());
}

// Analyze's label: "sparkles" at 12 semibold, 8 points before the text; while the job is
// created a spinner takes the symbol's place inside the label, and none stands beside it.
TEST_F(JobsViewTest, WhileTheJobIsCreatedTheSpinnerIsInsideAnalyze) {
    auto list = open("JobsListView.qml");
    list->root()->setProperty("showAddJob", true);
    ASSERT_TRUE(waitFor([&] { return shown(inWindow(*list, "addJobSheet")); }));
    inWindow(*list, "jobDescriptionEditor")->setProperty("text", "Staff Engineer at Globex");
    spin(20);
    QQuickItem* analyze = inWindow(*list, "analyzeJob");
    QQuickItem* label = QmlView::findIn(analyze, "pillLabel");
    QQuickItem* symbol = QmlView::findIn(analyze, "pillSymbol");
    QQuickItem* spinner = QmlView::findIn(analyze, "pillSpinner");
    // The checks below read through all three pointers, so a missing item has to end the test
    // here.
    ASSERT_TRUE(label && symbol && spinner);
    EXPECT_TRUE(symbol->isVisible());
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_EQ(symbol->property("symbol").toString(), "sparkles");
    EXPECT_EQ(symbol->property("font").value<QFont>().pixelSize(), 12);
    EXPECT_EQ(symbol->property("font").value<QFont>().weight(), QFont::DemiBold);
    EXPECT_DOUBLE_EQ(label->property("spacing").toReal(), 8);

    // The new job's row is written slowly, and refused.
    backend->addFault(Fault("POST", "/rest/v1/jobs", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "down"}}), 800));
    // The answer is held back for 800 ms, which leaves a stretch in which the creating state can
    // be seen, and it is then an error, so the same test also sees the label return to normal.
    list->click(analyze);
    ASSERT_TRUE(waitFor([&] { return spinner->isVisible(); }));
    EXPECT_FALSE(symbol->isVisible());
    EXPECT_FALSE(analyze->isEnabled());
    // The button and the spinner have different parents, so both rectangles are mapped to the
    // scene before one is tested against the other.
    const QRectF button =
        analyze->mapRectToScene(QRectF(0, 0, analyze->width(), analyze->height()));
    EXPECT_TRUE(
        button.contains(spinner->mapRectToScene(QRectF(0, 0, spinner->width(), spinner->height()))))
        << "inside the button";
    list->screenshot("jobs", "add-job-sheet-submitting");
    // The error appears when the slow answer arrives. The spinner, symbol and button are read only
    // after that, since they change back with it.
    ASSERT_TRUE(waitFor([&] { return shown(inWindow(*list, "addJobError")); }));
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_TRUE(symbol->isVisible());
    EXPECT_TRUE(analyze->isEnabled());
}

// One long path over a single job: failed analysis, editing the brief, three ways a save can end,
// switching jobs, archiving, and a job that does not exist. Each step starts from the state the
// one before left, so the order of the steps matters.
TEST_F(JobsViewTest, JobPageFrameActions) {
    const QString id = json::newUuidString();
    // Has text on both sides of the role brief, so the test can tell a save that replaces one
    // section from one that overwrites the whole brief.
    const QString brief = "# T\n\n## Role Brief\n\nOld section.\n\n## Fit Map\nmap";
    backend->tables().insertRow(
        "jobs", {{"id", id},
                 {"user_id", userId},
                 {"title", "Staff PM"},
                 {"company", "Acme"},
                 {"status", "failed"},
                 {"brief_markdown", brief},
                 {"version", 2},
                 {"created_at", json::formatIso8601(QDateTime::currentDateTimeUtc())},
                 {"updated_at", json::formatIso8601(QDateTime::currentDateTimeUtc())}});
    // The page looks its job up in the store, so the row inserted by hand has to be fetched before
    // the page opens.
    awaitTask(store->fetchJobs());
    auto view = open("JobDetailView.qml", {{"jobId", id}});
    // The model belongs to the page, so this reference is good only while the view lives.
    auto& page = *qobject_cast<JobDetailModel*>(view->root()->property("model").value<QObject*>());
    EXPECT_EQ(screens("Job Detail"), 1u);
    EXPECT_EQ(view->find("jobMetaLine")->property("text").toString(),
              "Not analyzed yet · v2 · 0 meetings · 0 practice scenarios");
    EXPECT_EQ(view->find("statusCardTitle")->property("text").toString(), "Analysis failed");
    view->screenshot("jobs", "job-failed");

    // Edit loads the section alone; Save puts it back into the whole brief.
    view->click(view->find("editBrief"));
    EXPECT_EQ(page.draftBrief(), "Old section.");
    EXPECT_TRUE(design::TextLineSpacing::isSpaced(*view->find("briefDraft")
                                                       ->property("textDocument")
                                                       .value<QQuickTextDocument*>()
                                                       ->textDocument(),
                                                  2));
    page.setDraftBrief("New section.");
    // A save that fails keeps the editor and its draft, and the stored brief stays as it was.
    backend->addFault(Fault("PATCH", "/rest/v1/jobs", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "boom"}}), 0, 3));
    view->click(view->find("saveBrief"));
    // A failed save changes neither the editing state nor the draft, so the end of the saving
    // state is what shows that the answer has come.
    ASSERT_TRUE(waitFor([&] { return !page.isSaving(); }));
    EXPECT_TRUE(page.isEditingBrief());
    EXPECT_EQ(page.draftBrief(), "New section.");
    // The store must not keep the new text from a refused write: its brief is compared whole with
    // the original.
    EXPECT_EQ(store->findJob(*json::parseUuid(id))->briefMarkdown, brief);
    view->screenshot("jobs", "job-brief-save-failed");
    // The fault was added for three requests and some of those may be left, so it is removed
    // before the save that should succeed.
    backend->clearFaults();
    view->click(view->find("saveBrief"));
    ASSERT_TRUE(waitFor([&] { return !page.isEditingBrief(); }));
    // Only the text under Role Brief has changed; the title above it and the Fit Map below it are
    // the same as before.
    EXPECT_EQ(store->findJob(*json::parseUuid(id))->briefMarkdown,
              "# T\n\n## Role Brief\n\nNew section.\n\n## Fit Map\nmap");
    // A brief that changed elsewhere (both writes find another version) leaves editing all the
    // same, over the backend's brief and the store's message.
    page.edit();
    page.setDraftBrief("Lost race.");
    backend->addFault(Fault("PATCH", "/rest/v1/jobs", Fault::Kind::Respond,
                            Response::json(200, QJsonArray{}), 0, 2));
    // The answer is a 200 with an empty array, so no row comes back as updated. The store takes
    // that as a lost race, not a failed request, which is why the editor closes here but stayed
    // open after the 500.
    view->click(view->find("saveBrief"));
    ASSERT_TRUE(waitFor([&] { return !page.isSaving(); }));
    EXPECT_FALSE(page.isEditingBrief());
    EXPECT_EQ(store->errorMessage(), "Brief changed while saving. Try again.");
    backend->clearFaults();
    page.setDraftBrief("New section.");

    // A switch to another job resets editing but keeps the confirmation and the draft.
    page.edit();
    page.setShowArchiveConfirmation(true);
    page.setJobId(json::uuidString(DemoJobs::jobs()[0].id));
    EXPECT_FALSE(page.isEditingBrief());
    EXPECT_TRUE(page.showArchiveConfirmation());
    EXPECT_EQ(page.draftBrief(), "New section.");
    page.setJobId(id);
    // Coming back to the job finds only the notes block expanded, so the block state is set afresh
    // on a change of job.
    EXPECT_EQ(page.expandedBlockIds(), QStringList{"notes"});

    // Archiving moves to the jobs list before the request.
    page.confirmArchive();
    // Read without any waiting: confirmArchive() has moved the selection by the time it returns.
    // The store's status is awaited afterwards because it depends on the request.
    EXPECT_TRUE(selection.is(SidebarSelection::jobs()));
    ASSERT_TRUE(waitFor(
        [&] { return store->findJob(*json::parseUuid(id))->status == JobStatus::Archived; }));

    // An id that no job in the store has. The page must show its own message rather than keep the
    // job it showed last.
    page.setJobId(json::newUuidString());
    spin(20);
    EXPECT_TRUE(shown(view->find("jobNotFound")));
}

// Save is never disabled: a press while a save is under way starts another save.
TEST_F(JobsViewTest, SaveStaysOfferedWhileABriefSaveRuns) {
    const QString id = json::newUuidString();
    const QString now = json::formatIso8601(QDateTime::currentDateTimeUtc());
    backend->tables().insertRow("jobs", {{"id", id},
                                         {"user_id", userId},
                                         {"title", "Staff PM"},
                                         {"company", "Acme"},
                                         {"status", "ready"},
                                         {"brief_markdown", "## Role Brief\n\nOld."},
                                         {"version", 1},
                                         {"created_at", now},
                                         {"updated_at", now}});
    awaitTask(store->fetchJobs());
    auto view = open("JobDetailView.qml", {{"jobId", id}});
    auto& page = *qobject_cast<JobDetailModel*>(view->root()->property("model").value<QObject*>());
    view->click(view->find("editBrief"));
    page.setDraftBrief("New.");
    // Counts the writes the backend has received so far. One save may send several, so the test
    // compares counts before and after a click instead of expecting a fixed number.
    const auto patches = [&] {
        qsizetype n = 0;
        for (const auto& r : backend->requests())
            n += r.method == "PATCH" && r.path.startsWith("/rest/v1/jobs") ? 1 : 0;
        return n;
    };
    // Every write answers slowly, and fails: the editor stays open throughout.
    backend->addFault(Fault("PATCH", "/rest/v1/jobs", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "slow"}}), 600, -1));
    QQuickItem* save = view->find("saveBrief");
    view->click(save);
    ASSERT_TRUE(waitFor([&] { return patches() > 0; }));
    // A fatal check: the second press proves something only if it happens while the first save is
    // still running.
    ASSERT_TRUE(page.isSaving());
    EXPECT_TRUE(save->isEnabled());
    // Full opacity as well as enabled, so the button does not merely look disabled either.
    EXPECT_DOUBLE_EQ(save->opacity(), 1);
    const qsizetype first = patches();
    view->click(save);
    EXPECT_TRUE(waitFor([&] { return patches() > first; })) << "a second save";
    // Each write waits 600 ms before it fails and two saves are under way, so this gets a longer
    // limit than the other waits.
    ASSERT_TRUE(waitFor([&] { return !page.isSaving(); }, 10000));
    backend->clearFaults();
    EXPECT_TRUE(page.isEditingBrief());
}

// A demo job's page: every block open and closed, a fit item filtering the questions and
// bringing its first question up, and the source links that may open.
TEST_F(JobsViewTest, JobPageSectionsOpenCloseAndFilter) {
    // The table is empty, so this fetch is what fills the store with the demo jobs.
    awaitTask(store->fetchJobs());
    ASSERT_FALSE(store->jobs().isEmpty()) << "the demo jobs while the table has none";
    const Job demo = DemoJobs::jobs()[0];
    UrlRecorder handler;
    QList<QUrl>& opened = handler.opened;
    // From here addresses of these three schemes go to the recorder and not to the desktop. "file"
    // is included so that an address which wrongly got through would show up in the list.
    QDesktopServices::setUrlHandler("http", &handler, "open");
    QDesktopServices::setUrlHandler("https", &handler, "open");
    QDesktopServices::setUrlHandler("file", &handler, "open");

    auto view = open("JobDetailView.qml", {{"jobId", json::uuidString(demo.id)}}, QSize(1000, 900));
    auto& page = *qobject_cast<JobDetailModel*>(view->root()->property("model").value<QObject*>());
    QStringList blockIds;
    for (const QVariant& b : page.blocks())
        blockIds.append(b.toMap().value("id").toString());
    ASSERT_TRUE(blockIds.contains("roleBrief"));
    ASSERT_TRUE(blockIds.contains("notes"));
    view->screenshot("jobs", "job-sections-default");

    // Every block open, then every block closed.
    // The header of a block on screen collapses and expands it; the rest through the same call.
    const bool briefOpen = page.expandedBlockIds().contains("roleBrief");
    view->click(view->find("blockHeader_roleBrief"));
    EXPECT_NE(page.expandedBlockIds().contains("roleBrief"), briefOpen);
    // The second argument is the block's present state, not the wanted one: false opens a closed
    // block, true closes an open one. The check before the call keeps the two in agreement.
    for (const QString& id : blockIds)
        if (!page.expandedBlockIds().contains(id))
            page.toggleBlockExpansion(id, false);
    // Long enough for the opening ease to end, so the screenshot shows the blocks at full height.
    spin(250);
    for (const QString& id : blockIds)
        EXPECT_TRUE(page.expandedBlockIds().contains(id)) << id.toStdString();
    view->screenshot("jobs", "job-sections-all-open");
    // Each closes over a short ease: still drawn right after the click, gone once closed.
    for (const QString& id : blockIds) {
        page.toggleBlockExpansion(id, true);
        // Read in the same turn as the toggle, before any animation step can finish, so the
        // content must still be visible. A block that vanished at once would fail here.
        EXPECT_TRUE(view->find("blockContent_" + id)->isVisible()) << id.toStdString();
        EXPECT_TRUE(waitFor([&] { return !view->find("blockContent_" + id)->isVisible(); }))
            << id.toStdString();
    }
    view->screenshot("jobs", "job-sections-all-closed");
    // Opens all the blocks again: the questions, notes and fit items used below have to be on the
    // page.
    for (const QString& id : blockIds)
        page.toggleBlockExpansion(id, false);
    spin(250);

    // A fit item filters the questions and brings its first question to the top.
    std::optional<JobStrength> fit;
    // There is no break, so this keeps the last strength that has questions. The optional stays
    // empty when none has, and the filter checks are then skipped.
    for (const JobStrength& s : demo.analysis.strengths)
        if (!s.questionIds.isEmpty())
            fit = s;
    if (fit) {
        // What a click on the fit row does: select it, then bring its first question up.
        const QString firstId = page.selectFitItem(fit->id);
        EXPECT_EQ(firstId, fit->questionIds.first());
        // Calls a function of the QML page by name. QML functions with untyped parameters take
        // QVariant, hence the argument's type.
        QMetaObject::invokeMethod(view->root(), "scrollToQuestion", Q_ARG(QVariant, firstId));
        spin(120);
        EXPECT_EQ(page.selectedFitIdText(), fit->id);
        EXPECT_TRUE(view->find("fitFilterBar")->isVisible());
        EXPECT_EQ(view->find("fitFilterLabel")->property("text").toString(),
                  "Filtered by " + fit->label);
        QQuickItem* first = view->find("question_" + fit->questionIds.first());
        if (first && first->isVisible()) {
            // At the top, unless the page ends first: then it is scrolled to its end.
            const double top = first->mapToScene({0, 0}).y();
            QQuickItem* jd = view->find("block_jobDescription");
            const double pageEnd = jd ? jd->mapToScene({0, jd->height()}).y() : 0;
            // Two good outcomes: the question is within 2 points of the top, or it is lower
            // because the page has no more to scroll, so the last block ends inside the 900-point
            // window.
            EXPECT_TRUE(std::abs(top) < 2.0 || (top > 0 && pageEnd < 900 + 1))
                << top << " " << pageEnd;
        }
        view->screenshot("jobs", "job-sections-filtered");
        // The bar is above the question now at the top: its button is pressed where it is.
        QMetaObject::invokeMethod(view->find("clearFitFilter"), "clicked");
        EXPECT_TRUE(page.selectedFitIdText().isEmpty());
    }

    // Typing notes, or selecting a fit item, rebuilds no block: the editor stays the same item.
    QQuickItem* editor = view->find("notesEditor");
    page.setDraftNotes("Ask about the platform roadmap");
    page.selectFitItem(demo.analysis.strengths.first().id);
    spin(30);
    // Compares the item itself, not its text. A rebuilt block would have a new editor with the
    // same words, but the cursor and the focus would be lost.
    EXPECT_EQ(view->find("notesEditor"), editor);
    EXPECT_EQ(editor->property("text").toString(), "Ask about the platform roadmap");
    page.clearFitFilter();
    // A wheel turn over notes that fit moves the page under them, not the editor.
    {
        // The scroll view's content item is the Flickable that does the scrolling; its contentY is
        // the page's position.
        QObject* flick = qvariant_cast<QObject*>(view->find("jobScroll")->property("contentItem"));
        ASSERT_TRUE(flick);
        // Places the editor 400 points below the window's top. For example, with contentY at 0 and
        // the editor at 1400, contentY becomes 1000 and the editor then sits at 1400 - 1000 = 400.
        flick->setProperty("contentY", flick->property("contentY").toReal() +
                                           editor->mapToScene({0, 0}).y() - 400);
        spin(30);
        const qreal before = flick->property("contentY").toReal();
        // The wheel turn below goes upward, so the page must have been scrolled down for contentY
        // to have room to fall.
        ASSERT_GT(before, 0);
        // 120 is one notch of an ordinary wheel, turned away from the user; the page answers with
        // a smaller contentY.
        view->turnWheel(editor, 120);
        EXPECT_TRUE(waitFor([&] { return flick->property("contentY").toReal() < before; }));
    }
    // Nor does another job's change; a change of this job does.
    Job other = DemoJobs::jobs()[1];
    other.title += " (retitled)";
    store->upsertJob(other);
    spin(30);
    EXPECT_EQ(view->find("notesEditor"), editor);
    // A copy of what the store holds now, so that upserting it changes the title and nothing else.
    Job retitled = *store->findJob(demo.id);
    retitled.title += " (retitled)";
    store->upsertJob(retitled);
    spin(30);
    EXPECT_TRUE(view->find("jobTitle")->property("text").toString().endsWith(" (retitled)"));

    // Sources open only when they are http(s).
    EXPECT_FALSE(page.openSource("javascript:alert(1)"));
    EXPECT_FALSE(page.openSource("file:///etc/passwd"));
    // The scheme is compared without regard to capitals. The list checked next holds this one
    // address, so the two refused above never reached the desktop.
    EXPECT_TRUE(page.openSource("HTTPS://example.com/careers"));
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("HTTPS://example.com/careers")}));
    // The handlers are global to the application while the recorder is local to this test, so they
    // are removed before it goes out of scope.
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("file");
}

// The job the section bodies are shown with: a brief with its own "Role Brief" section and web
// markup, three strengths and no watch-outs but one framed watch-out added by a case, questions
// for two interviewers, sources with and without a title, purposes and a web address, notes and
// a job description of many lines.
Job sectionsFixture() {
    // The first heading carries an anchor and has no text, the second is the plain one. The page
    // takes the second, which shows that a heading with an anchor does not count as the section's
    // start.
    Job job =
        jobWith("Staff PM", "Acme", JobStatus::Ready,
                "# Acme\n\n## Role Brief {#x}\n\n## Role Brief\n\nYou will **own the "
                "roadmap**<cite index=\"1\">, "
                "quoted</cite>[^1].\n\n#### Scope\n\nThree teams.\n\n## Fit Map\n\nNot shown.");
    JobAnalysis& a = job.analysis;
    for (int i = 1; i <= 3; ++i) {
        JobStrength s;
        s.id = QStringLiteral("s%1").arg(i);
        s.label = QStringLiteral("Strength %1").arg(i);
        s.reasoning = "Because of the record.";
        // Only the first strength names a question. The third is named by no question either, so
        // choosing it filters everything out.
        if (i == 1)
            s.questionIds = {"q2"};
        a.strengths.append(s);
    }
    // "hm", "HM" and "hiring_manager" are one interviewer written three ways, and a question
    // without one falls into a general group. "High" beside "high" checks the order by likelihood.
    const QList<std::tuple<QString, std::optional<QString>, QString, QString>> questions{
        {"q1", "hm", "high", "Why this role?"},
        {"q2", "technical_panel", "low", "Design a rollout."},
        {"q3", std::nullopt, "medium", "How do you prioritise?"},
        {"q4", "HM", "medium", "Tell me about a launch."},
        {"q5", "hiring_manager", "High", "What would you change first?"}};
    for (const auto& [id, who, likelihood, text] : questions) {
        JobQuestion q;
        q.id = id;
        q.likelyInterviewer = who;
        q.likelihood = likelihood;
        q.theme = "product_sense";
        q.text = text;
        // Only this question gets an anchor and tested strengths, so when its detail opens,
        // whatever anchor or tests row appears must come from it.
        if (id == u"q2") {
            q.jdAnchor = "Own the rollout of the platform.";
            q.tests.strengths = {"s1", "s2"};
        }
        a.questions.append(q);
    }
    // Each source covers one case: an empty title, a scheme in capitals with no purposes, and a
    // missing title with an address that is not a web page.
    a.sources = {JobSource{"src1", "https://acme.example/careers", "", {"company", "role"}},
                 JobSource{"src2", "HTTPS://acme.example/blog", "Acme blog", {}},
                 JobSource{"src3", "mailto:jobs@acme.example", std::nullopt, {"contact"}}};
    job.jdText =
        "Line one of the description.\nLine two.\nLine three.\nLine four.\nLine five.\nLine six.";
    job.notes = "Stored notes";
    return job;
}

// The blocks and their bodies over one job, case by case: each case changes the job the store
// holds and checks what the page shows of it.
TEST_F(JobsViewTest, JobPageSectionBodiesFollowTheJob) {
    // Dates are written by the default locale, and the test expects "Mar 1, 2025". The setting
    // holds for the whole process, so the last line of this test puts the C locale back.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Job job = sectionsFixture();
    const QString jobId = json::uuidString(job.id);
    // Adds a meeting linked to the job through "job_id". The creation time is a parameter because
    // the page orders the meetings by it.
    auto meetingRow = [&](const QString& title, const QString& summary, const QString& created) {
        backend->tables().insertRow("meetings", {{"id", json::newUuidString()},
                                                 {"user_id", userId},
                                                 {"title", title},
                                                 {"summary", summary},
                                                 {"transcript", "hi"},
                                                 {"duration", 60},
                                                 {"source", "mac"},
                                                 {"job_id", jobId},
                                                 {"created_at", created},
                                                 {"updated_at", created}});
    };
    // The newer meeting has no title and a summary that begins with a heading; the older one has a
    // title and no summary. Between them they reach both fallbacks: "Untitled Meeting", and the
    // date in place of a summary.
    meetingRow("", "## Summary\n\nLaunch recap", "2025-03-02T10:00:00Z");
    meetingRow("Kickoff", "", "2025-03-01T10:00:00Z");
    backend->tables().insertRow(
        "roleplay_scenarios",
        {{"id", json::newUuidString()},
         {"user_id", userId},
         {"title", "Why this role?"},
         {"description", ""},
         {"category", "interview"},
         {"status", "suggested"},
         {"source_context", QJsonObject{{"job_id", jobId}, {"question_id", "q1"}}},
         {"created_at", "2025-03-01T10:00:00Z"},
         {"updated_at", "2025-03-01T10:00:00Z"}});
    // Without demo content, so the page can count only the two rows inserted above.
    MeetingStore meetings(client.get(), meetingServicesOnBackend(*client).withoutDemoContent());
    awaitTask(meetings.loadMeetings());
    RoleplayStore roleplay(*client);
    awaitTask(roleplay.fetchScenarios());
    // The page sees meetings and practice through these two adapters. They refer to the stores
    // above and are declared after them, so they are destroyed first.
    MeetingStoreForPages meetingList(meetings);
    JobPracticeOnRoleplayStore practice(roleplay);
    store->upsertJob(job);
    auto view = open("JobDetailView.qml",
                     {{"jobId", jobId},
                      {"meetings", QVariant::fromValue<QObject*>(&meetingList)},
                      {"jobPractice", QVariant::fromValue(&practice)}},
                     QSize(1000, 3200));
    auto& page = *qobject_cast<JobDetailModel*>(view->root()->property("model").value<QObject*>());
    auto textOf = [](QQuickItem* item) {
        return item ? item->property("text").toString() : QString("<none>");
    };
    // Names such as "blockTitle" occur in every block, so the search is limited to one block.
    auto in = [&](const QString& block, const QString& name) {
        return QmlView::findIn(view->find("block_" + block), name);
    };
    // Takes visible items only, so the lists below show what a reader sees; hidden or collapsed
    // content adds nothing.
    auto texts = [&](const QString& name) {
        QStringList out;
        for (QQuickItem* item : view->shown(name))
            out.append(textOf(item));
        return out;
    };

    // The headers: symbol tile, serif title, pill and a chevron in a fixed frame.
    const QList<std::tuple<QString, QString, QString>> headers{
        {"roleBrief", "Role Brief", ""},
        {"interviewQuestions", "Interview Questions", "5"},
        {"roleplay", "Practice", "1"},
        {"fitMap", "Fit Map", "3 / 0"},
        {"notes", "Notes", "Saved"},
        {"sources", "Sources", ""},
        {"jobDescription", "Job Description", "Original"},
        {"meetings", "Linked Meetings", "2"}};
    // An empty third value means the pill must be hidden. Fit Map's "3 / 0" is strengths, then
    // watch-outs.
    for (const auto& [id, title, pill] : headers) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(textOf(in(id, "blockTitle")), title);
        QQuickItem* pillItem = in(id, "blockPill");
        EXPECT_EQ(pillItem->isVisible(), !pill.isEmpty());
        if (!pill.isEmpty())
            EXPECT_EQ(textOf(pillItem), pill);
    }
    EXPECT_EQ(in("roleplay", "blockPill")->property("foreground").value<QColor>().name(),
              design::Palette::positive().name());
    EXPECT_EQ(in("jobDescription", "blockPill")->property("background").value<QColor>().name(),
              design::Palette::sand().name());
    QQuickItem* briefTitle = in("roleBrief", "blockTitle");
    // Measured while the block is closed and compared after it opens: a change of chevron must not
    // push the title sideways.
    const double titleX = briefTitle->mapToScene({0, 0}).x();
    EXPECT_EQ(textOf(in("roleBrief", "blockChevron")), "\u203A") << "the brief opens collapsed";
    for (const QVariant& b : page.blocks())
        if (!b.toMap()["expanded"].toBool())
            page.toggleBlockExpansion(b.toMap()["id"].toString(), false);
    spin(250);  // past the blocks' opening ease
    EXPECT_EQ(textOf(in("roleBrief", "blockChevron")), "\u25BE");
    EXPECT_DOUBLE_EQ(briefTitle->mapToScene({0, 0}).x(), titleX) << "the title stays in place";
    view->screenshot("jobs", "job-sections-bodies");

    // The role brief: its own section of the brief, as Markdown with its heading and bold text,
    // the web markup gone.
    const QString brief = textOf(view->find("briefText"));
    EXPECT_TRUE(brief.contains("own the roadmap")) << brief.toStdString();
    // The item's text is HTML by now, where bold may be written as a tag or as a font weight, so
    // either form is accepted.
    EXPECT_TRUE(brief.contains("<b") || brief.contains("font-weight:600")) << "bold kept";
    EXPECT_TRUE(brief.contains("Scope") && brief.contains("Three teams"));
    EXPECT_FALSE(brief.contains("Not shown")) << "the next section is not the role brief";
    // The cite tags and the footnote mark are removed, and no Markdown asterisks are left over
    // from the bold text.
    EXPECT_FALSE(brief.contains("[^1]") || brief.contains("cite") || brief.contains("**"));
    EXPECT_FALSE(shown(view->find("noBrief")));
    EXPECT_LE(view->find("briefText")->width(), 820);

    // The fit map: the empty watch-outs card says so; a strength's bar goes full colour when
    // chosen; the interview questions by interviewer with their counts.
    EXPECT_EQ(textOf(QmlView::findIn(view->find("fitCard_watchouts"), "fitCount")), "0");
    EXPECT_TRUE(shown(QmlView::findIn(view->find("fitCard_watchouts"), "noFitItems")));
    EXPECT_FALSE(shown(QmlView::findIn(view->find("fitCard_strengths"), "noFitItems")));
    QQuickItem* bar = QmlView::findIn(view->find("fitItem_s1"), "fitBar");
    EXPECT_NEAR(bar->opacity(), 0.35, 1e-6);
    view->click(view->find("fitItem_s1"));
    EXPECT_EQ(page.selectedFitIdText(), "s1");
    EXPECT_NEAR(bar->opacity(), 1.0, 1e-6);
    EXPECT_TRUE(shown(QmlView::findIn(view->find("fitItem_s1"), "fitTint")));
    EXPECT_EQ(textOf(view->find("fitFilterLabel")), "Filtered by Strength 1");
    // The first strength names q2 alone, so one group with one question is left.
    EXPECT_EQ(texts("questionGroupCount"), QStringList{"1 question"});
    page.selectFitItem("s3");
    spin(30);
    EXPECT_TRUE(shown(view->find("noFilteredQuestions")));
    EXPECT_EQ(textOf(view->find("noFilteredQuestions")),
              "No questions match the selected fit item.");
    view->click(view->find("clearFitFilter"));
    EXPECT_EQ(texts("questionGroupTitle"),
              (QStringList{"Hiring Manager", "Technical Panel", "Interview Panel"}));
    // q1, q4 and q5 make three for the hiring manager, q2 is alone with the technical panel, and
    // q3, which names nobody, falls to the interview panel.
    EXPECT_EQ(texts("questionGroupCount"),
              (QStringList{"3 questions", "1 question", "1 question"}));
    // q5 stands after q1 in the job yet is shown first, so equal likelihoods do not keep the job's
    // order: "What" sorts before "Why".
    EXPECT_EQ(texts("questionText").first(), "What would you change first?")
        << "High sorts with high";
    EXPECT_EQ(texts("questionTheme").first(), "Product Sense");
    EXPECT_FALSE(shown(view->find("questionDetail")));
    page.toggleQuestionExpansion("q2");
    spin(30);
    EXPECT_EQ(texts("questionAnchor"), QStringList{"Own the rollout of the platform."});
    // The question tests two strengths and no watch-outs, so there is one row for the strengths
    // together.
    EXPECT_EQ(texts("questionTests").size(), 1) << "no watch-outs row";
    // The detail opens and closes over a short ease, not at once.
    QQuickItem* detail = view->shown("questionDetail").value(0);
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(waitFor([&] { return detail->property("openness").toReal() == 1; }));
    // A second toggle closes the detail. The visibility check right after it runs before the ease
    // has ended.
    page.toggleQuestionExpansion("q2");
    EXPECT_TRUE(shown(detail)) << "still closing";
    EXPECT_TRUE(waitFor([&] { return !shown(detail); }));
    page.toggleQuestionExpansion("q2");
    // Reads zero straight after the toggle, so opening again starts from the closed state and does
    // not jump to full height.
    EXPECT_EQ(detail->property("openness").toReal(), 0) << "opening starts closed";
    EXPECT_TRUE(waitFor([&] { return detail->property("openness").toReal() == 1; }));

    // Sources: the address stands for an empty title, purposes only where there are some, a
    // divider above every row but the first, and only web addresses open.
    EXPECT_EQ(texts("sourceTitle"), (QStringList{"https://acme.example/careers", "Acme blog",
                                                 "mailto:jobs@acme.example"}));
    // Two entries for three sources: the second source has no purposes and shows no line for them.
    EXPECT_EQ(texts("sourcePurposes"), (QStringList{"company, role", "contact"}));
    const QList<QQuickItem*> sourceRows{view->find("source_0"), view->find("source_1"),
                                        view->find("source_2")};
    EXPECT_EQ((QList<bool>{sourceRows[0]->property("divider").toBool(),
                           sourceRows[1]->property("divider").toBool(),
                           sourceRows[2]->property("divider").toBool()}),
              (QList<bool>{false, true, true}));
    EXPECT_EQ((QList<bool>{sourceRows[0]->isEnabled(), sourceRows[1]->isEnabled(),
                           sourceRows[2]->isEnabled()}),
              (QList<bool>{true, true, false}));
    EXPECT_EQ(
        QmlView::findIn(sourceRows[2], "sourceSymbol")->property("color").value<QColor>().name(),
        design::Palette::inkSubtle().name());

    // Linked meetings, newest first; the practice row with its count of sessions.
    EXPECT_EQ(texts("meetingTitle"), (QStringList{"Untitled Meeting", "Kickoff"}));
    // The first line is the summary without its heading; the second is the date, since that
    // meeting has no summary.
    EXPECT_EQ(texts("meetingDetail"), (QStringList{"Launch recap", "Mar 1, 2025"}));
    EXPECT_EQ(view->shown("meetingChevron").size(), 2);
    EXPECT_EQ(texts("scenarioTitle"), QStringList{"Why this role?"});
    EXPECT_EQ(texts("scenarioSessions"), QStringList{"0"});
    // The lines of a row end 40 points before its count or chevron: spacing, a gap of 12, spacing.
    auto gap = [](QQuickItem* lines, QQuickItem* end) {
        return end->mapToScene({0, 0}).x() - lines->mapToScene({lines->width(), 0}).x();
    };
    EXPECT_NEAR(
        gap(view->shown("meetingDetail")[0]->parentItem(), view->shown("meetingChevron")[0]), 40,
        0.5);
    EXPECT_NEAR(
        gap(view->shown("scenarioTitle")[0]->parentItem(), view->shown("scenarioSessions")[0]), 40,
        0.5);
    EXPECT_EQ(view->shown("scenarioDescription").size(), 1) << "shown even when empty";
    // Rows are numbered from 0, so this is the second meeting, "Kickoff".
    view->click(view->find("meeting_1"));
    EXPECT_EQ(selection.kind(), SidebarKind::Kind::Meeting);

    // The description: selectable, whole, on its own card.
    QQuickItem* description = view->find("jobDescriptionText");
    EXPECT_EQ(textOf(description), job.jdText);
    EXPECT_TRUE(description->property("selectByMouse").toBool());
    // The text has six lines; a height above 6 * 14 = 84 points means none of them is cut off.
    EXPECT_GT(description->height(), 6 * 14);
    // The description and the brief set their lines 2 points apart.
    EXPECT_TRUE(design::TextLineSpacing::isSpaced(
        *description->property("textDocument").value<QQuickTextDocument*>()->textDocument(), 2));
    // The brief reaches the page as HTML, so its line spacing is checked by loading that HTML into
    // a separate document.
    QTextDocument briefDocument;
    briefDocument.setHtml(textOf(view->find("briefText")));
    EXPECT_TRUE(design::TextLineSpacing::isSpaced(briefDocument, 2));

    // Notes: Save is off while the draft is the stored text; one blank turns it on and hides
    // nothing but the placeholder's absence; the "Saved" pill follows the stored notes only.
    QQuickItem* save = view->find("saveNotes");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(shown(view->find("notesPlaceholder")));
    page.setDraftNotes("Stored notes ");
    spin(10);
    EXPECT_TRUE(save->isEnabled()) << "no trimming";
    page.setDraftNotes("");
    spin(10);
    // Empty text differs from the stored notes, so it can be saved: clearing the notes is a change
    // like any other.
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(shown(view->find("notesPlaceholder")));
    EXPECT_TRUE(shown(in("notes", "blockPill"))) << "the draft does not change the pill";

    // Cases over the same page: the job changes in the store, the page follows.
    struct Case {
        const char* name;
        std::function<void(Job&)> change;
        std::function<void()> check;
    };
    const QList<Case> cases{
        {"no brief yet", [](Job& j) { j.briefMarkdown = " \n\t"; },
         [&] {
             EXPECT_TRUE(shown(view->find("noBrief")));
             EXPECT_FALSE(shown(view->find("briefText")));
         }},
        {"a brief without the heading shows whole",
         [](Job& j) {
             j.briefMarkdown =
                 "## Role Brief {#role-brief}\n\nAll of it.\n\n## Fit Map\n\nThis too.";
         },
         [&] {
             // The only Role Brief heading here carries an anchor, so no section is found and the
             // whole brief is shown, Fit Map included. The anchor itself is still removed from the
             // text.
             EXPECT_TRUE(textOf(view->find("briefText")).contains("This too"));
             EXPECT_FALSE(textOf(view->find("briefText")).contains("{#"));
         }},
        {"no sources, none returned",
         [](Job& j) {
             j.analysis.sources.clear();
             j.analysis.webResearchStatus = "none_returned";
         },
         [&] {
             EXPECT_EQ(textOf(view->find("sourcesEmpty")),
                       "Web research did not return useful sources for this brief.");
             EXPECT_TRUE(view->shown("sourceTitle").isEmpty());
         }},
        {"no sources, unavailable",
         [](Job& j) {
             j.analysis.sources.clear();
             j.analysis.webResearchStatus = "unavailable";
         },
         [&] {
             EXPECT_EQ(textOf(view->find("sourcesEmpty")),
                       "Web research was unavailable for this brief.");
         }},
        {"no sources, a status in capitals",
         [](Job& j) {
             j.analysis.sources.clear();
             j.analysis.webResearchStatus = "Unavailable";
         },
         [&] {
             // The status is compared with its capitals, so "Unavailable" is not recognised and
             // gets the general sentence.
             EXPECT_EQ(textOf(view->find("sourcesEmpty")),
                       "No web sources recorded for this brief.");
         }},
        {"a source and a status shows the source alone",
         [](Job& j) {
             // Keeps only the first source. The status still says that none were returned, and the
             // source in hand wins over it.
             j.analysis.sources.resize(1);
             j.analysis.webResearchStatus = "none_returned";
         },
         [&] {
             EXPECT_FALSE(shown(view->find("sourcesEmpty")));
             EXPECT_EQ(texts("sourceTitle"), QStringList{"https://acme.example/careers"});
         }},
        {"a framed watch-out, even with an empty framing",
         [](Job& j) {
             JobWatchout w;
             w.id = "w1";
             w.label = "Little scale";
             w.suggestedFraming = "";
             j.analysis.watchouts.append(w);
         },
         [&] {
             // An empty framing is still a framing, so its line is drawn with nothing after the
             // colon. The three strengths add no such line, so the list has one entry.
             EXPECT_EQ(texts("fitFraming"), QStringList{"Frame: "}) << "never for a strength";
             EXPECT_EQ(textOf(QmlView::findIn(view->find("fitCard_watchouts"), "fitCount")), "1");
             EXPECT_EQ(textOf(in("fitMap", "blockPill")), "3 / 1");
         }},
        {"saved notes equal to the draft", [](Job& j) { j.notes = ""; },
         [&] {
             // The draft was left empty by the notes checks above, and the stored notes are now
             // empty too, so there is nothing to save.
             EXPECT_FALSE(view->find("saveNotes")->isEnabled())
                 << "the empty draft is the stored text";
             EXPECT_FALSE(shown(in("notes", "blockPill")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the fixture's job, not from the case before, so job changes do not
        // pile up. The page is the same throughout, however, and keeps its own state from one case
        // to the next.
        Job changed = job;
        c.change(changed);
        store->upsertJob(changed);
        spin(40);
        c.check();
    }
    view->screenshot("jobs", "job-sections-notes-empty");
    QLocale::setDefault(QLocale::c());
}

// The brief editor: its caption and hint above an editor of at least 520 points.
TEST_F(JobsViewTest, TheBriefEditorIsTallAndSaysWhatItKeeps) {
    Job job = sectionsFixture();
    store->upsertJob(job);
    auto view = open("JobDetailView.qml", {{"jobId", json::uuidString(job.id)}}, QSize(1000, 900));
    auto& page = *qobject_cast<JobDetailModel*>(view->root()->property("model").value<QObject*>());
    // The page opens with the sections showing; this replaces them with the editor.
    view->click(view->find("editBrief"));
    ASSERT_TRUE(page.isEditingBrief());
    EXPECT_GE(view->find("briefDraftFrame")->height(), 520);
    EXPECT_FALSE(view->find("briefEditorHint")->property("truncated").toBool());
    // The asterisks are still there: the draft is the Markdown source, because it is what a save
    // writes back.
    EXPECT_TRUE(page.draftBrief().startsWith("You will **own the roadmap**"))
        << "the section, uncleaned";
    EXPECT_FALSE(shown(view->find("jobSections")));
    view->screenshot("jobs", "job-brief-editor");
}

// A job analysed by the stand-in: Practice on one of its questions asks for a scenario and the
// window moves to it; a failed archive is listed again, without the store's message.
TEST_F(JobsViewTest, PracticeEndsOnTheNewScenarioAndAFailedArchiveStaysListed) {
    const QString id = json::newUuidString();
    backend->tables().insertRow(
        "jobs", {{"id", id},
                 {"user_id", userId},
                 {"title", "Staff PM"},
                 {"company", "Acme"},
                 {"status", "analyzing"},
                 {"jd_text", "Lead the platform."},
                 {"created_at", json::formatIso8601(QDateTime::currentDateTimeUtc())},
                 {"updated_at", json::formatIso8601(QDateTime::currentDateTimeUtc())}});
    // Finishes the analysis directly, with no polling to wait for. It has to come before the
    // fetch, so that the store reads the finished job.
    ASSERT_TRUE(functions->finishJob(id));
    awaitTask(store->fetchJobs());
    RoleplayStore roleplay(*client);
    JobPracticeOnRoleplayStore practice(roleplay);
    auto view =
        open("JobDetailView.qml", {{"jobId", id}, {"jobPractice", QVariant::fromValue(&practice)}});
    auto& page = *qobject_cast<JobDetailModel*>(view->root()->property("model").value<QObject*>());
    ASSERT_FALSE(page.questionGroups().isEmpty());
    // The groups arrive as lists and maps for QML, so the id is reached through them: first group,
    // its questions, the first one, its "id".
    const QString question = page.questionGroups()
                                 .first()
                                 .toMap()
                                 .value("questions")
                                 .toList()
                                 .first()
                                 .toMap()
                                 .value("id")
                                 .toString();
    view->screenshot("jobs", "job-analysed-sections");
    page.startPractice(question);
    // Read before the event loop runs again, so the question is marked as generating as soon as
    // the call returns. The mark is gone once the selection has moved to the scenario.
    EXPECT_EQ(page.generatingPracticeForText(), question);
    ASSERT_TRUE(waitFor([&] { return selection.kind() == SidebarKind::Kind::RoleplayScenario; }));
    EXPECT_TRUE(page.generatingPracticeForText().isEmpty());
    ASSERT_FALSE(functions->generateRequests().isEmpty());
    EXPECT_EQ(functions->generateRequests().last().value("questionId").toString(), question);

    backend->addFault(Fault("PATCH", "/rest/v1/jobs", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "archive refused"}}), 0,
                            3));
    page.confirmArchive();
    // The store's message marks the end of the refused archive. Only then is the status read,
    // which must again be the one from before.
    ASSERT_TRUE(waitFor([&] { return store->errorMessage().has_value(); }));
    EXPECT_EQ(store->findJob(*json::parseUuid(id))->status, JobStatus::Ready);
    // Both optional stores are passed as null objects, so the list page has to show its rows
    // without meetings or practice.
    auto list = open("JobsListView.qml", {{"meetings", QVariant::fromValue<QObject*>(nullptr)},
                                          {"jobPractice", QVariant::fromValue<QObject*>(nullptr)}});
    // The job is listed again; the store's message is not this page's to show while it lists.
    EXPECT_TRUE(shown(list->find("jobRow_" + id)));
    // Looks at every item under the page, not at one named label, so the message is caught
    // wherever it might appear. Items without a "text" property give an empty string and are
    // passed over.
    for (QQuickItem* item : list->root()->findChildren<QQuickItem*>())
        if (item->property("text").toString().contains("archive refused"))
            EXPECT_FALSE(shown(item)) << item->objectName().toStdString();
    list->screenshot("jobs", "jobs-archive-failed");
}

// A demo job lives only in the application, yet Practice on one of its questions gets a
// scenario from the stand-in for that question and opens it, as for a job of the table.
TEST_F(JobsViewTest, PracticeOnADemoJobsQuestionOpensItsScenario) {
    awaitTask(store->fetchJobs());
    // Guards the point of the test: the job used below must come from the demo set and not from a
    // table row.
    ASSERT_TRUE(store->isShowingDemoData());
    const Job demo = DemoJobs::jobs().first();
    const QString id = json::uuidString(demo.id);
    RoleplayStore roleplay(*client);
    JobPracticeOnRoleplayStore practice(roleplay);
    // Tall enough to show the questions without scrolling.
    auto view =
        open("JobDetailView.qml", {{"jobId", id}, {"jobPractice", QVariant::fromValue(&practice)}},
             QSize(1000, 2400));
    // The second question and not the first, so a page that always sent the first one would be
    // noticed.
    const QString question = demo.analysis.questions.at(1).id;
    QQuickItem* row = view->find("question_" + question);
    ASSERT_TRUE(row);
    QQuickItem* button = QmlView::findIn(row, "practiceQuestion");
    ASSERT_TRUE(button);
    // A click lands at window coordinates, so the button has to be inside the window; otherwise
    // the press would hit nothing and the wait below would fail for another reason.
    ASSERT_LT(QmlView::centerOf(button).y(), view->window().height());
    view->click(button);
    ASSERT_TRUE(waitFor([&] { return selection.kind() == SidebarKind::Kind::RoleplayScenario; }))
        << "the request failed: " << roleplay.errorMessageText().toStdString();
    // The selection carries only the new scenario's id, so the scenario itself is then looked up
    // in the store by that id.
    const auto opened = selection.value()->uuid();
    ASSERT_TRUE(opened);
    const RoleplayScenario* scenario = nullptr;
    for (const RoleplayScenario& s : roleplay.scenarios())
        if (s.id == *opened)
            scenario = &s;
    ASSERT_TRUE(scenario);
    ASSERT_TRUE(scenario->sourceContext);
    // The scenario's context must name the demo job and the question pressed, which ties the
    // result to this button and not just to some new scenario.
    EXPECT_EQ(scenario->sourceContext->jobId, demo.id);
    EXPECT_EQ(scenario->sourceContext->questionId, question);
    EXPECT_EQ(scenario->title, "Interview: " + demo.title);
    EXPECT_EQ(scenario->sourceContext->company, demo.company);
}

}  // namespace
}  // namespace tessarine::testing

#include "JobsViewTests.moc"
