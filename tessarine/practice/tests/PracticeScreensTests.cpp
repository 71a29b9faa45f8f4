/*
 * Checks the practice feature at three levels: rules called on hand-built values, single pieces
 * such as the score ring, and whole QML pages over a real store that talks to a local backend. In
 * the page tests data flows from rows put straight into the backend's tables, through a store
 * fetch, to the items on the page. Clicks flow back out as a changed selection, a changed row, a
 * logged request or a message in the shared alert, and the tests read those. Rows must be inserted
 * before the fetch that should see them. The alert is shared by the whole process, so the fixture
 * clears it around each test.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QSet>

#include <sys/stat.h>

#include "BackendFixture.h"
#include "PracticeFunctions.h"
#include "QmlView.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "app/MeetingServicesOnBackend.h"
#include "app/MeetingStoreForPages.h"
#include "design/Palette.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "meetings/MeetingStore.h"
#include "practice/PracticeAlert.h"
#include "practice/PracticeRules.h"
#include "practice/RoleplayListModel.h"
#include "practice/RoleplayScenarioModel.h"
#include "practice/RoleplaySessionModel.h"
#include "practice/RoleplayStore.h"
#include "practice/RoleplayTemplate.h"
#include "shared/Meeting.h"
#include "shared/SidebarSelection.h"

namespace tessarine::testing {
namespace {

using design::Palette;
using localbackend::Fault;
using localbackend::Response;

// Builds a session with a fresh id. No score leaves the analysis unset, which is a different case
// from an analysis whose score is 0: the first counts as practised but not analysed, the second as
// analysed.
RoleplaySession scored(const QDateTime& at, std::optional<qint64> score) {
    RoleplaySession s;
    s.id = QUuid::createUuid();
    s.createdAt = at;
    if (score) {
        s.analysis = RoleplayAnalysis{};
        s.analysis->overallScore = *score;
    }
    return s;
}

// The looks change at 80, 60 and 40, and each limit belongs to the band above it, so the table
// holds each limit and the number just below. The arc share is the score over 100 held within 0 to
// 1: 79 gives 0.79, 150 gives 1.0 and -5 gives 0.
TEST(PracticeRules, ScoreLooksAndArcShares) {
    struct Case {
        qint64 score;
        QColor color;
        QColor tint;
        double fraction;
    };
    const Case cases[] = {
        {150, Palette::success(), Palette::positiveTint(), 1.0},
        {80, Palette::success(), Palette::positiveTint(), 0.8},
        {79, Palette::link(), Palette::forestTint(), 0.79},
        {60, Palette::link(), Palette::forestTint(), 0.6},
        {59, Palette::caution(), Palette::amberTint(), 0.59},
        {40, Palette::caution(), Palette::amberTint(), 0.4},
        {39, Palette::critical(), Palette::dangerTint(), 0.39},
        {0, Palette::critical(), Palette::dangerTint(), 0},
        {-5, Palette::critical(), Palette::dangerTint(), 0},
    };
    for (const Case& c : cases) {
        const auto look = PracticeRules::scoreLook(c.score);
        EXPECT_EQ(look.color, c.color) << c.score;
        EXPECT_EQ(look.tint, c.tint) << c.score;
        // EXPECT_DOUBLE_EQ allows a few units in the last place, so a quotient such as 79 / 100
        // need not match the literal bit for bit.
        EXPECT_DOUBLE_EQ(PracticeRules::scoreFraction(c.score), c.fraction) << c.score;
    }
}

TEST(PracticeRules, FiguresTrendAndSparkline) {
    // The base time lies three days back and the sessions follow it in steps of 60 seconds, so
    // their times differ and none is in the future.
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addDays(-3);
    RoleplayScenario scenario;
    // Captures the scenario by reference, so each call sees the sessions appended since the last
    // one. Joining label and value into one string checks the figures' number, order and text
    // together.
    auto labels = [&] {
        QStringList out;
        for (const auto& f : PracticeRules::progressFigures(scenario))
            out << f.label + "=" + f.value;
        return out.join(", ");
    };
    // A list without a score yields the session count alone. Best and latest appear with the first
    // score, and the trend needs two scored sessions.
    scenario.sessions = {scored(t0, std::nullopt)};
    EXPECT_EQ(labels(), "Sessions=1") << "no analysed session: the count alone";
    scenario.sessions.append(scored(t0.addSecs(60), 72));
    EXPECT_EQ(labels(), "Sessions=2, Best Score=72, Latest=72") << "one score: no trend";
    scenario.sessions.append(scored(t0.addSecs(120), 72));
    EXPECT_EQ(labels(), "Sessions=3, Best Score=72, Latest=72, Trend=Needs work")
        << "equal scores do not improve";
    EXPECT_EQ(PracticeRules::progressFigures(scenario).last().symbol, "arrow.down.right");
    EXPECT_EQ(PracticeRules::progressFigures(scenario).last().symbolColor, Palette::link());
    scenario.sessions.append(scored(t0.addSecs(180), 150));
    // The order is sessions, best, latest, trend, so index 3 exists here because more than one
    // session has a score. The arc is capped at 100 but this text is not: 150 stays "150".
    const auto figures = PracticeRules::progressFigures(scenario);
    EXPECT_EQ(figures[1].value, "150") << "the number shows as stored";
    EXPECT_EQ(figures[3].value, "Improving");
    EXPECT_EQ(figures[3].symbolColor, Palette::success());

    // Top 100 unless a score is above it; a negative score stays inside the area.
    const auto under = PracticeRules::sparklinePoints({50, 100}, 200, 40);
    // The top of the scale is 100 here, so 50 lies at 40 * (1 - 50/100) = 20 and 100 lies at 0. Y
    // grows downwards, so a better score has a smaller y.
    ASSERT_EQ(under.size(), 2);
    EXPECT_EQ(under[0], QPointF(0, 20));
    EXPECT_EQ(under[1], QPointF(200, 0));
    // The 120 lifts the top of the scale to 120: 60 lies at 40 * (1 - 60/120) = 20 and 120 at 0.
    // The -5 is held at the bottom edge, 40. Three points over a width of 200 stand 100 apart.
    const auto over = PracticeRules::sparklinePoints({60, 120, -5}, 200, 40);
    EXPECT_EQ(over[0], QPointF(0, 20));
    EXPECT_EQ(over[1], QPointF(100, 0));
    EXPECT_EQ(over[2], QPointF(200, 40));
    // A single score has no second point to draw a line to, so the result is empty and not one
    // point.
    EXPECT_TRUE(PracticeRules::sparklinePoints({70}, 200, 40).isEmpty());
}

// Marking done is offered while a scenario is suggested or active, dismissing only while it is
// suggested. Completed and dismissed scenarios offer neither.
TEST(PracticeRules, StatusPillsAndActions) {
    struct Case {
        ScenarioStatus status;
        QString pill;
        bool markDone;
        bool dismiss;
    };
    for (const Case& c : {Case{ScenarioStatus::Suggested, "Suggested", true, true},
                          Case{ScenarioStatus::Active, "Active", true, false},
                          Case{ScenarioStatus::Completed, "Completed", false, false},
                          Case{ScenarioStatus::Dismissed, "Dismissed", false, false}}) {
        EXPECT_EQ(PracticeRules::scenarioStatusPill(c.status).text, c.pill);
        EXPECT_EQ(PracticeRules::scenarioActions(c.status).markDone, c.markDone)
            << c.pill.toStdString();
        EXPECT_EQ(PracticeRules::scenarioActions(c.status).dismiss, c.dismiss)
            << c.pill.toStdString();
    }
    // The title of the start button depends on whether any session is stored, not on whether one
    // has a score.
    RoleplayScenario scenario;
    EXPECT_EQ(PracticeRules::startTitle(scenario), "Start practice");
    scenario.sessions = {scored(QDateTime::currentDateTimeUtc(), std::nullopt)};
    EXPECT_EQ(PracticeRules::startTitle(scenario), "Practice again")
        << "an unanalysed session counts";
}

// The stored order is odd, A, B, numbered, and the expected order is numbered, A, B, odd. Simply
// reversing the list would swap A and B, so the equal times tell a stable newest-first sort from a
// reversal.
TEST(PracticeRules, SessionRowsNewestFirstAndStable) {
    const QDateTime t = QDateTime::currentDateTimeUtc().addDays(-1);
    RoleplaySession numbered = scored(t, 88);
    numbered.sessionNumber = 3;
    numbered.title = "ignored";
    // The fraction is dropped, not rounded: 75.9 seconds reads 1:15, where rounding to 76 would
    // give 1:16.
    numbered.duration = 75.9;
    // Status and score disagree on purpose in this row and the next: this one is failed but has an
    // analysis, the next is ready but has none. The ring must follow the analysis and not the
    // status.
    numbered.analysisStatus = InsightsStatus::Failed;
    RoleplaySession sameTimeA = scored(t.addSecs(-60), std::nullopt);
    sameTimeA.title = "First stored";
    sameTimeA.analysisStatus = InsightsStatus::Ready;
    // This session gets neither a number nor a title, which is what leads to the "Untitled
    // Practice" fallback checked below.
    RoleplaySession sameTimeB = scored(t.addSecs(-60), std::nullopt);
    sameTimeB.analysisStatus = InsightsStatus::Analyzing;
    RoleplaySession odd = scored(t.addSecs(-120), std::nullopt);
    odd.duration = -4;
    RoleplayScenario scenario;
    scenario.sessions = {odd, sameTimeA, sameTimeB, numbered};
    const auto rows = PracticeRules::sessionRows(scenario);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].id, numbered.id);
    EXPECT_EQ(rows[0].title, "Practice #3") << "a number wins over the title";
    EXPECT_TRUE(rows[0].metaLine.endsWith(" · 1:15")) << rows[0].metaLine.toStdString();
    EXPECT_EQ(rows[0].score, 88) << "an analysis shows its ring whatever the status";
    EXPECT_EQ(rows[1].id, sameTimeA.id) << "equal times keep the stored order";
    EXPECT_EQ(rows[1].statusKind, "ready");
    EXPECT_FALSE(rows[1].score) << "ready without an analysis: the pill, not a ring";
    EXPECT_EQ(rows[2].id, sameTimeB.id);
    EXPECT_EQ(rows[2].title, "Untitled Practice");
    EXPECT_EQ(rows[2].statusKind, "analyzing");
    // The dot separates the date from the length, so its absence shows that the length of -4 was
    // left out together with its separator.
    EXPECT_FALSE(rows[3].metaLine.contains(u'·')) << "no length for a duration that is not above 0";
}

TEST(PracticeRules, SourceBlocks) {
    // Absent and empty are different inputs here. An absent part is skipped together with the
    // separator, while an empty one still counts, which is why an empty company leaves " - Staff
    // PM" with a leading separator.
    auto label = [](std::optional<QString> company, std::optional<QString> title) {
        ScenarioSourceContext c;
        c.company = std::move(company);
        c.jobTitle = std::move(title);
        return PracticeRules::jobLabel(c);
    };
    EXPECT_EQ(label("Acme", "Staff PM"), "Acme - Staff PM");
    EXPECT_EQ(label(std::nullopt, "Staff PM"), "Staff PM");
    EXPECT_EQ(label("", "Staff PM"), " - Staff PM") << "an empty company is still a part";
    EXPECT_EQ(label(std::nullopt, std::nullopt), "");

    TempDataRoot root;
    Meeting withFile;
    withFile.id = QUuid::createUuid();
    withFile.audioFileName = "call.m4a";
    // The copies get new ids because the source block finds a meeting by its id; with a shared id
    // all three would resolve to the same one.
    Meeting withFifo = withFile;
    withFifo.id = QUuid::createUuid();
    withFifo.audioFileName = "pipe.m4a";
    Meeting withGone = withFile;
    withGone.id = QUuid::createUuid();
    withGone.audioFileName = "gone.m4a";
    {
        // Opening for writing creates an empty regular file, and the block closes it at its end.
        // Existing as a regular file is enough for the path to be offered; the content does not
        // matter to this check.
        QFile f(QDir(Paths::recordings()).filePath("call.m4a"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A FIFO exists on disk, so a plain existence test would accept it, and opening one for
    // reading normally blocks until a writer comes. The rule therefore has to look at the kind of
    // file without opening it. encodeName gives the path in the bytes the system call expects.
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(QDir(Paths::recordings()).filePath("pipe.m4a")).constData(),
                 0600),
        0);
    const QList<Meeting> meetings{withFile, withFifo, withGone};

    // Has both a job and a meeting. The job decides the heading, while the meeting still supplies
    // the recording and the link. There is no meeting title here, so the link falls back to "View
    // Meeting".
    ScenarioSourceContext both;
    both.jobId = QUuid::createUuid();
    both.questionId = "q-7 \"odd\"";
    both.meetingId = withFile.id;
    // An empty excerpt is not dropped: it comes out as a pair of quotation marks with nothing
    // between them, so the number of excerpts stays the same.
    both.triggerExcerpts = QStringList{"so, um", ""};
    auto block = PracticeRules::sourceBlock(both, meetings);
    EXPECT_TRUE(block.isJob);
    EXPECT_EQ(block.headingLabel, "Based on job");
    EXPECT_EQ(block.questionLine, "Question: q-7 \"odd\"");
    EXPECT_EQ(block.recordingPath, QDir(Paths::recordings()).filePath("call.m4a"));
    EXPECT_EQ(block.meetingLink, "View Meeting");
    EXPECT_EQ(block.excerpts, QStringList({"\u201Cso, um\u201D", "\u201C\u201D"}));

    // Without a job id the heading names the meeting, and the link takes the title kept in the
    // context.
    ScenarioSourceContext fifo;
    fifo.meetingId = withFifo.id;
    fifo.meetingTitle = "Weekly";
    block = PracticeRules::sourceBlock(fifo, meetings);
    EXPECT_EQ(block.headingLabel, "Based on meeting");
    EXPECT_FALSE(block.recordingPath) << "a FIFO is no recording, and is never opened";
    EXPECT_EQ(block.meetingLink, "Weekly");
    // Three ways to have no recording are told apart: a path that is no regular file, a listed
    // meeting whose file is missing, and an id that no listed meeting has. Each must give an empty
    // path and no failure.
    fifo.meetingId = withGone.id;
    EXPECT_FALSE(PracticeRules::sourceBlock(fifo, meetings).recordingPath);
    fifo.meetingId = QUuid::createUuid();
    EXPECT_FALSE(PracticeRules::sourceBlock(fifo, meetings).recordingPath)
        << "meeting not in the store";

    // A title without a meeting id leaves nothing to navigate to, so it shows as plain text in
    // meetingTitle and the link stays empty.
    ScenarioSourceContext titleOnly;
    titleOnly.meetingTitle = "Hallway chat";
    titleOnly.triggerExcerpts = QStringList{};
    block = PracticeRules::sourceBlock(titleOnly, meetings);
    EXPECT_FALSE(block.meetingLink);
    EXPECT_EQ(block.meetingTitle, "Hallway chat");
    EXPECT_TRUE(block.excerpts.isEmpty());
}

// A stored analysis as the analysis function writes it.
QJsonObject analysisJson(int score, QJsonObject extra = {}) {
    QJsonObject o{{"overallScore", score},
                  {"overallAssessment", "Clear and calm."},
                  {"promptAlignment", QJsonObject{{"score", 70}, {"summary", "Mostly on brief."}}},
                  {"confidenceAnalysis", QJsonObject{{"score", 55}, {"summary", "Steady."}}}};
    // Keys in extra replace the defaults whole; nested objects are not merged. Passing a new
    // "confidenceAnalysis", for example, also drops the default score and summary inside it.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// The practice pages over a real store signed in to the local backend.
class PracticeScreensTest : public BackendTest, public AnalyticsRecording {
protected:
    // The base class comes first because signing in and the stores below use its client. The user
    // id must be known before rows are added, since each row is stamped with it.
    void SetUp() override {
        BackendTest::SetUp();
        startRecordingAnalytics();
        dataRoot = std::make_unique<TempDataRoot>();
        session = signIn(*client);
        userId = json::uuidString(session.user.id);
        store = std::make_unique<RoleplayStore>(*client);
        // The list counts the test's own meetings, not the seeded demo meetings.
        meetings = std::make_unique<MeetingStore>(
            client.get(), meetingServicesOnBackend(*client).withoutDemoContent());
        meetingList = std::make_unique<MeetingStoreForPages>(*meetings);
        PracticeAlert::shared().clear();
    }
    // Objects go before what they were built on: the page list before the meeting store it refers
    // to, and the stores before the base class ends the test. The alert outlives the test, and a
    // message left in it would end the next test's wait for a failure at once.
    void TearDown() override {
        store.reset();
        meetingList.reset();
        meetings.reset();
        PracticeAlert::shared().clear();
        stopRecordingAnalytics();
        BackendTest::TearDown();
    }
    // Writes straight into the backend's table, past the store, so the store knows nothing of the
    // row until its next fetch. Title, status and created_at are filled in only where the caller
    // left them out, but id, user_id and updated_at are always set here and replace what the
    // caller gave.
    QString addScenario(QJsonObject row) {
        const QString id = json::newUuidString();
        row.insert("id", id);
        row.insert("user_id", userId);
        if (!row.contains("title"))
            row.insert("title", "Pitch the roadmap");
        if (!row.contains("status"))
            row.insert("status", "active");
        if (!row.contains("created_at"))
            row.insert("created_at", json::formatIso8601(now));
        row.insert("updated_at", json::formatIso8601(now));
        backend->tables().insertRow("roleplay_scenarios", row);
        return id;
    }
    // The score drives two columns: with one the status defaults to "ready" and an analysis is
    // written, without one the status is "pending" and there is none. A status in the row wins
    // over that default, so a "failed" or "analyzing" session can be made. The time given becomes
    // both created_at and updated_at.
    QString addSession(const QString& scenarioId, std::optional<int> score, const QDateTime& at,
                       QJsonObject row = {}) {
        const QString id = json::newUuidString();
        row.insert("id", id);
        row.insert("user_id", userId);
        row.insert("prompt", "p");
        row.insert("session_kind", "live");
        row.insert("scenario_id", scenarioId);
        if (!row.contains("analysis_status"))
            row.insert("analysis_status", score ? "ready" : "pending");
        if (score)
            row.insert("analysis", analysisJson(*score));
        row.insert("created_at", json::formatIso8601(at));
        row.insert("updated_at", json::formatIso8601(at));
        backend->tables().insertRow("roleplay_sessions", row);
        return id;
    }
    // Fetches sessions before scenarios, the order the page tests also expect of the pages
    // themselves. Both are awaited, so a page opened afterwards finds its data on first sight.
    void load() {
        awaitTask(store->fetchSessions());
        awaitTask(store->fetchScenarios());
    }
    // The page receives plain pointers to the store and the selection and owns neither. The
    // returned view must therefore be gone before TearDown resets the store; keeping it in a local
    // variable of the test body ensures that.
    std::unique_ptr<QmlView> open(const QString& file, QVariantMap properties = {},
                                  QSize size = QSize(1000, 900)) {
        properties.insert("roleplayStore", QVariant::fromValue(store.get()));
        properties.insert("selection", QVariant::fromValue(&selection));
        auto view = std::make_unique<QmlView>(
            QmlView::Source{
                QUrl(QStringLiteral("qrc:/qt/qml/Tessarine/practice/qml/") + file), {}, properties},
            size, Palette::paperSunken());
        // Gives the page a moment to settle, so callers can look at it directly when its data was
        // loaded beforehand.
        spin(30);
        return view;
    }
    // Sheets and dialogs live in the window's overlay, and come and go: a look-up that may find
    // nothing.
    static QQuickItem* inWindow(QmlView& view, const QString& name) {
        return lookUp(view.window().contentItem(), name);
    }
    // Searches depth first through the visual children and returns the first match, or null for a
    // null item or an unknown name. Names that can occur more than once, such as rows, carry an id
    // to make the match certain.
    static QQuickItem* lookUp(QQuickItem* item, const QString& name) {
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = lookUp(child, name))
                return found;
        return nullptr;
    }
    // Accepts null, so a part that was never created counts as not shown. isVisible is also false
    // when an ancestor is hidden, so this holds for parts inside a hidden section.
    static bool shown(QQuickItem* item) { return item && item->isVisible(); }
    // Scene coordinates make items with different parents comparable, which the layout checks
    // below rely on.
    static QRectF sceneRect(QQuickItem* item) {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    // Adds the comparison's result, 1 or 0, for each recorded screen call, so repeated visits are
    // counted and not merely noticed.
    size_t screens(const QString& name) const {
        size_t n = 0;
        for (const auto& call : analytics->delivered(RecordingAnalyticsClient::Kind::Screen))
            n += call.name == name;
        return n;
    }
    // The paths of the GET requests of the two practice tables, in order.
    QStringList practiceLoads() const {
        // Dropping 9 characters removes "/rest/v1/" and leaves the table name. The method filter
        // keeps the inserts, updates and deletes of the same tables out of the list.
        QStringList out;
        for (const auto& r : backend->requests())
            if (r.method == "GET" && r.path.startsWith("/rest/v1/roleplay_"))
                out << r.path.mid(9);
        return out;
    }
    // The comparison ignores case because the same UUID may be written in either case; the pages'
    // object names, for one, use capitals. An unknown id gives an empty object, whose fields then
    // read as undefined and fail the caller's comparison.
    QJsonObject scenarioRow(const QString& id) const {
        for (const QJsonValue& row : backend->tables().rows("roleplay_scenarios"))
            if (row.toObject().value("id").toString().compare(id, Qt::CaseInsensitive) == 0)
                return row.toObject();
        return {};
    }

    std::unique_ptr<TempDataRoot> dataRoot;
    AuthSession session;
    QString userId;
    // Taken once per test, so ages such as now.addDays(-1) are all measured from the same moment
    // and the order of the rows cannot shift while the test runs.
    QDateTime now = QDateTime::currentDateTimeUtc();
    std::unique_ptr<RoleplayStore> store;
    std::unique_ptr<MeetingStore> meetings;
    std::unique_ptr<MeetingStoreForPages> meetingList;
    // The pages write the place a click leads to here, and the tests read it in place of real
    // navigation. It is a member so that it outlives the views that point to it.
    SelectionBinding selection;
};

TEST_F(PracticeScreensTest, HomeListsOpenAndCompletedAndReloadsOnEveryAppearance) {
    const QString open1 =
        addScenario({{"title", "Ask for the budget"}, {"status", "suggested"}, {"priority", 1}});
    // The title is one word of 10000 letters with no place to break, and the role mixes in
    // right-to-left letters, so this row puts the list's layout under strain. The later clicks
    // only work if its neighbours stay reachable.
    const QString open2 = addScenario(
        {{"title", QString(10000, u'W')}, {"character_role", "A CFO \u05E9\u05DC\u05D5\u05DD"}});
    const QString done = addScenario({{"title", "Old pitch"}, {"status", "completed"}});
    addScenario({{"title", "Gone"}, {"status", "dismissed"}});
    addSession(open2, 79, now.addDays(-2));
    addSession(open2, 150, now.addDays(-1));
    addSession(open1, std::nullopt, now);
    addSession(done, 39, now);

    // Empties the request log once the rows are in place, so that what is counted next comes from
    // the page's own appearance.
    backend->clearRequests();
    auto view = open("RoleplayListView.qml");
    ASSERT_TRUE(waitFor([&] { return shown(lookUp(view->root(), "openRow_" + open2.toUpper())); }));
    // The page was not given loaded data: it fetches both tables itself on appearing, sessions
    // first. Each fetch happens once.
    EXPECT_EQ(practiceLoads(), QStringList({"roleplay_sessions", "roleplay_scenarios"}));
    EXPECT_EQ(screens("Roleplay List"), 1u);
    EXPECT_TRUE(shown(view->find("completedSection")));
    EXPECT_FALSE(shown(view->find("practiceEmptyState")));
    EXPECT_FALSE(view->find("completedRow_" + done.toUpper()) == nullptr);

    // Sessions without a score: the count and no badge; the best of 79 and 150 reads as stored.
    auto* suggested = view->find("openRow_" + open1.toUpper());
    EXPECT_TRUE(shown(QmlView::findIn(suggested, "sessionCount")));
    EXPECT_FALSE(shown(QmlView::findIn(suggested, "bestScore")));
    auto* scoredRow = view->find("openRow_" + open2.toUpper());
    EXPECT_EQ(QmlView::findIn(scoredRow, "bestScore")->property("text").toString(), "150");
    EXPECT_EQ(QmlView::findIn(view->find("completedRow_" + done.toUpper()), "completedSessions")
                  ->property("text")
                  .toString(),
              "1 sessions");
    view->screenshot("practice", "home-open-completed");

    // While a recording runs, open rows ignore taps and completed rows do not.
    view->root()->setProperty("isRecording", true);
    // Lets the new property value reach the rows before the click.
    spin(20);
    view->click(suggested);
    // A tap that is ignored leaves no trace to wait for, so the selection is checked directly. The
    // completed row clicked next proves that clicks do arrive.
    EXPECT_FALSE(selection.isKind(SidebarKind::Kind::RoleplayScenario));
    view->screenshot("practice", "home-recording");
    view->click(view->find("completedRow_" + done.toUpper()));
    EXPECT_TRUE(selection.is(SidebarSelection::roleplayScenario(*json::parseUuid(done))));

    // Coming back records the screen again and loads sessions, then scenarios.
    backend->clearRequests();
    // Hiding and showing the root is what the page sees when the user goes elsewhere and comes
    // back. The page object itself survives, so the second load must come from the change of
    // visibility and not from creation.
    view->root()->setVisible(false);
    view->root()->setVisible(true);
    ASSERT_TRUE(waitFor([&] { return practiceLoads().size() == 2; }));
    EXPECT_EQ(practiceLoads(), QStringList({"roleplay_sessions", "roleplay_scenarios"}));
    EXPECT_EQ(screens("Roleplay List"), 2u);
}

TEST_F(PracticeScreensTest, HomeWithNothingOpenOffersStartersAndCreatesFromATemplate) {
    addScenario({{"title", "Old pitch"}, {"status", "completed"}});
    auto view = open("RoleplayListView.qml");
    // Waits for the store and not for the page. A page that has loaded nothing yet could look
    // empty too, and the checks below would then pass without the completed scenario having
    // arrived.
    ASSERT_TRUE(waitFor([&] { return store->scenarioCount() == 1; }));
    spin(30);
    EXPECT_TRUE(shown(view->find("practiceEmptyState")));
    EXPECT_FALSE(shown(view->find("completedSection")))
        << "completed scenarios are not listed without open ones";
    for (const RoleplayTemplate& t : RoleplayTemplate::starters())
        EXPECT_TRUE(shown(view->find("templateCard_" + t.id)));
    view->screenshot("practice", "home-empty-starters");

    // In a narrow window the title stays whole on its line and the two buttons go under it.
    view->root()->setWidth(480);
    spin(50);
    auto* header = view->find("practiceHeader");
    // The header hands out its title item through a property, so the test can measure the text
    // itself and not the whole header.
    auto* title = header->property("titleItem").value<QQuickItem*>();
    EXPECT_EQ(title->property("lineCount").toInt(), 1);
    EXPECT_FALSE(title->property("truncated").toBool());
    // A top edge at or below the title's bottom means the button is on a row of its own. The wide
    // case below uses the opposite test: the two overlap in height when they stand side by side.
    EXPECT_GE(sceneRect(view->find("browseTemplates")).top(), sceneRect(title).bottom());
    // The half pixel allows for rounding in the layout.
    EXPECT_LE(sceneRect(view->find("customScenario")).right(), sceneRect(header).right() + 0.5);
    EXPECT_TRUE(QmlView::cutOffTexts(view->root()).isEmpty())
        << QmlView::cutOffTexts(view->root()).join(u'\n').toStdString();
    view->screenshot("practice", "home-narrow");
    view->root()->setWidth(1000);
    spin(50);
    EXPECT_LT(sceneRect(view->find("browseTemplates")).top(), sceneRect(title).bottom())
        << "beside the title where it fits";

    view->root()->setProperty("isRecording", true);
    spin(20);
    view->click(view->find("templateCard_elevator-pitch"));
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives a
    // wrongly started insert time to reach the store before the count is read.
    spin(100);
    EXPECT_EQ(store->scenarioCount(), 1) << "a card ignores taps while recording";
    view->root()->setProperty("isRecording", false);
    spin(20);

    // The browser: six cards; a management template makes a "Management" scenario and opens it.
    view->click(view->find("browseTemplates"));
    ASSERT_TRUE(waitFor([&] { return shown(inWindow(*view, "templateBrowser")); }));
    spin(50);
    view->screenshot("practice", "template-browser");
    {
        // "Done" stands on the title's baseline.
        auto* title = inWindow(*view, "templatesTitle");
        auto* done = inWindow(*view, "templatesDone");
        // Compares the baselines in scene coordinates, because the two texts differ in parent and
        // may differ in size, so equal top edges would not put them on one line. One pixel is
        // allowed.
        EXPECT_NEAR(done->mapToScene(QPointF(0, done->baselineOffset())).y(),
                    title->mapToScene(QPointF(0, title->baselineOffset())).y(), 1);
    }
    // Asks only that each card exists, not that it can be seen, so a card scrolled out of view
    // still counts.
    for (const RoleplayTemplate& t : RoleplayTemplate::all())
        EXPECT_TRUE(inWindow(*view, "templateCard_" + t.id)) << t.id.toStdString();
    view->click(inWindow(*view, "templateCard_giving-difficult-feedback"));
    // Read straight after the click, without waiting: the browser closes on the tap and does not
    // stay up until the store has created the scenario.
    EXPECT_FALSE(
        view->root()->property("model").value<QObject*>()->property("showAllTemplates").toBool());
    ASSERT_TRUE(waitFor([&] { return selection.kind() == SidebarKind::Kind::RoleplayScenario; }));
    // Reads the row from the backend's table, which shows that the values were sent and not merely
    // held in the store. The id comes from the selection, so this also ties the opened page to the
    // created row.
    const QJsonObject row = scenarioRow(selection.value()->idText());
    const auto t = *RoleplayTemplate::templateWithId("giving-difficult-feedback");
    EXPECT_EQ(row["category"], "Management");
    EXPECT_EQ(row["title"], t.title);
    EXPECT_EQ(row["description"], t.subtitle);
    EXPECT_EQ(row["template_id"], t.id);
    EXPECT_EQ(row["status"], "active");
    EXPECT_EQ(row["priority"], 5);
    EXPECT_EQ(row["evaluation_criteria"].toArray().size(), t.evaluationCriteria.size());
    // The store published it: the open section replaces the empty state without a tap.
    ASSERT_TRUE(waitFor([&] { return shown(view->find("openSection")); }));
    EXPECT_FALSE(shown(view->find("practiceEmptyState")));
}

TEST_F(PracticeScreensTest, CustomSheetTrimsAndAFailureIsShownAndKeepsTheText) {
    auto view = open("RoleplayListView.qml");
    auto* model = view->root()->property("model").value<QObject*>();
    view->click(view->find("customScenario"));
    ASSERT_TRUE(waitFor([&] { return shown(inWindow(*view, "customScenarioSheet")); }));
    auto* editor = inWindow(*view, "customPromptEditor");
    auto* create = inWindow(*view, "customCreate");
    EXPECT_FALSE(create->isEnabled());
    EXPECT_TRUE(shown(inWindow(*view, "customPromptPlaceholder")));
    // The two checks after this use different tests of the text. The button looks at it without
    // its surrounding blanks, so it stays off; the placeholder looks at the text as typed, so it
    // goes.
    editor->setProperty("text", " \n\t ");
    spin(20);
    EXPECT_FALSE(create->isEnabled()) << "blanks only";
    EXPECT_FALSE(shown(inWindow(*view, "customPromptPlaceholder")));
    view->screenshot("practice", "custom-sheet");
    // Typed text starts where the placeholder's does.
    {
        // The cursor's rectangle is in the editor's own coordinates, so it is mapped to the scene
        // before being compared with the placeholder, which is a different item.
        const QRectF cursor = editor->property("cursorRectangle").toRectF();
        const QPointF typed = editor->mapToScene(cursor.topLeft());
        auto* placeholder = inWindow(*view, "customPromptPlaceholder");
        const QPointF hint = placeholder->mapToScene(QPointF(0, 0));
        EXPECT_NEAR(typed.x(), hint.x(), 1.5);
        EXPECT_NEAR(typed.y(), hint.y(), 1.5);
    }

    // Cancel, then open again: the editor is empty.
    view->click(inWindow(*view, "customCancel"));
    ASSERT_TRUE(waitFor([&] { return !shown(inWindow(*view, "customScenarioSheet")); }));
    view->click(view->find("customScenario"));
    ASSERT_TRUE(waitFor([&] { return shown(inWindow(*view, "customScenarioSheet")); }));
    EXPECT_EQ(model->property("customPrompt").toString(), "");

    // A refused insert: the sheet closes, the page stays, the window shows the store's reason,
    // and the next open still holds the description.
    backend->addFault(Fault("POST", "/rest/v1/roleplay_scenarios", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "insert refused"}})));
    // The newlines around the text serve two checks: the kept description must still have them,
    // while the created row must not.
    inWindow(*view, "customPromptEditor")->setProperty("text", "\n\nPitch Q2 to the board\n\n");
    spin(20);
    view->click(inWindow(*view, "customCreate"));
    // The sheet is already closed when the answer comes, so the shared alert is the place where
    // the failure can be seen.
    ASSERT_TRUE(waitFor([&] { return !PracticeAlert::shared().failure().isEmpty(); }));
    EXPECT_EQ(PracticeAlert::shared().title(), "Couldn't Create the Scenario");
    EXPECT_TRUE(PracticeAlert::shared().failure().contains("insert refused"))
        << PracticeAlert::shared().failure().toStdString();
    EXPECT_FALSE(selection.isKind(SidebarKind::Kind::RoleplayScenario));
    view->click(view->find("customScenario"));
    // Trimming applies to what is sent and not to what is kept, so the user gets back exactly the
    // text typed. The sheet is now open again, and the next click sends the same text a second
    // time, this time without a fault waiting.
    EXPECT_EQ(model->property("customPrompt").toString(), "\n\nPitch Q2 to the board\n\n");

    // Created: trimmed description and prompt, the custom defaults, no template.
    view->click(inWindow(*view, "customCreate"));
    ASSERT_TRUE(waitFor([&] { return selection.kind() == SidebarKind::Kind::RoleplayScenario; }));
    const QJsonObject row = scenarioRow(selection.value()->idText());
    EXPECT_EQ(row["title"], "Custom Scenario");
    EXPECT_EQ(row["description"], "Pitch Q2 to the board");
    EXPECT_EQ(row["prompt_template"], "Pitch Q2 to the board");
    EXPECT_EQ(row["category"], "Custom");
    EXPECT_EQ(row["character_role"], "A coach");
    EXPECT_TRUE(row["evaluation_criteria"].toArray().isEmpty());
    // An absent template may be stored as an explicit null or left out of the row; both mean that
    // none was used.
    EXPECT_TRUE(row["template_id"].isNull() || row["template_id"].isUndefined());

    // Signed out: nothing opens, and the reason is the store's.
    PracticeAlert::shared().clear();
    // The selection still holds the scenario created above. Without clearing it, the final check
    // that nothing opened would fail on that old value.
    selection.clear();
    awaitTask(client->auth().signOut());
    // Calls the model by method name, as the test knows it only as a QObject. This goes past the
    // page, so the refusal has to come from the layers beneath the buttons.
    QMetaObject::invokeMethod(model, "startFromTemplate", Q_ARG(QString, "introduce-yourself"));
    ASSERT_TRUE(waitFor([&] { return !PracticeAlert::shared().failure().isEmpty(); }));
    EXPECT_EQ(PracticeAlert::shared().failure(), "Not authenticated");
    EXPECT_FALSE(selection.hasValue());
}

TEST_F(PracticeScreensTest, ScenarioPageByStatusAndItsActions) {
    const QString id =
        addScenario({{"title", "Negotiate \"the\" offer <b>now</b>"},
                     {"description", "Line one\nLine two"},
                     {"status", "suggested"},
                     {"template_id", "salary-negotiation"},
                     {"prompt_template", "Be a tough hiring manager"},
                     {"character_role", "A hiring manager"},
                     {"category", "Interview"},
                     {"evaluation_criteria", QJsonArray{"Anchors high", "Stays calm"}}});
    // The store is filled before the page is opened, so the page can be asserted at once without a
    // wait, and its visit is recorded on opening.
    load();
    auto view =
        open("RoleplayScenarioDetailView.qml",
             {{"scenarioId", id}, {"meetings", QVariant::fromValue<QObject*>(meetingList.get())}});
    ASSERT_TRUE(shown(view->find("scenarioPage")));
    EXPECT_EQ(screens("Roleplay Scenario Detail"), 1u);
    EXPECT_EQ(view->find("scenarioStatus")->property("text").toString(), "Suggested");
    EXPECT_EQ(view->find("startPractice")->property("text").toString(), "Start practice");
    EXPECT_TRUE(shown(view->find("markDone")));
    EXPECT_TRUE(shown(view->find("dismissScenario")));
    // No session is stored yet, which hides the progress block, shows the no-sessions note and
    // gives the button its first-time title. The details block is absent because the row has no
    // source context.
    EXPECT_FALSE(shown(view->find("progressBlock")));
    EXPECT_TRUE(shown(view->find("noSessions")));
    EXPECT_EQ(view->shown("criterion").size(), 2u);
    EXPECT_FALSE(shown(view->find("detailsSource")));
    view->screenshot("practice", "scenario-suggested");

    // A recording disables only the start button.
    view->root()->setProperty("isRecording", true);
    spin(20);
    EXPECT_FALSE(view->find("startPractice")->isEnabled());
    view->click(view->find("markDone"));
    // The status text changes once the store has published the new status, so this wait also
    // covers the request. The backend's row can then be read without another wait.
    ASSERT_TRUE(waitFor(
        [&] { return view->find("scenarioStatus")->property("text").toString() == "Completed"; }));
    EXPECT_FALSE(shown(view->find("markDone")));
    EXPECT_FALSE(shown(view->find("dismissScenario")));
    EXPECT_EQ(scenarioRow(id)["status"], "completed");
    view->screenshot("practice", "scenario-completed");
    // The start button was disabled by the recording, and the click below would do nothing without
    // this reset. A completed scenario can still be practised again.
    view->root()->setProperty("isRecording", false);
    spin(20);

    // Start: the prompt, the template and the scenario go to the call.
    view->click(view->find("startPractice"));
    EXPECT_TRUE(selection.is(SidebarSelection::roleplayCall(
        {"Be a tough hiring manager", QString("salary-negotiation"), *json::parseUuid(id)})));

    // Cancel leaves everything; a delete that fails after the page left shows the reason and
    // keeps the scenario listed.
    selection.clear();
    view->click(view->find("deleteScenario"));
    ASSERT_TRUE(waitFor([&] { return shown(inWindow(*view, "cancelDeleteScenario")); }));
    view->screenshot("practice", "scenario-delete-confirmation");
    view->click(inWindow(*view, "cancelDeleteScenario"));
    // Waits for the page's own flag and not for the dialog's disappearance, so the second click on
    // delete begins from a closed state.
    ASSERT_TRUE(
        waitFor([&] { return !view->root()->property("showDeleteConfirmation").toBool(); }));
    EXPECT_FALSE(selection.hasValue());
    backend->addFault(Fault("DELETE", "/rest/v1/roleplay_scenarios", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "delete refused"}})));
    view->click(view->find("deleteScenario"));
    ASSERT_TRUE(waitFor([&] { return shown(inWindow(*view, "cancelDeleteScenario")); }));
    view->click(inWindow(*view, "confirmDeleteScenario"));
    // Checked directly after the click, with no wait between. Deleting differs from dismissing
    // here: this page leaves at once, the dismissing one only after the store is done.
    EXPECT_TRUE(selection.is(SidebarSelection::roleplay()))
        << "the page leaves before the store answers";
    // The page has already left the selection by now, so the reason must reach the user through
    // the shared alert. The count below shows that the refused delete did not cost the store its
    // scenario.
    ASSERT_TRUE(waitFor([&] { return !PracticeAlert::shared().failure().isEmpty(); }));
    EXPECT_EQ(PracticeAlert::shared().title(), "Couldn't Delete the Scenario");
    EXPECT_TRUE(PracticeAlert::shared().failure().contains("delete refused"));
    EXPECT_EQ(store->scenarioCount(), 1);
}

TEST_F(PracticeScreensTest, DismissLeavesAfterTheStoreAndAnActiveScenarioHasNoDismiss) {
    const QString suggested = addScenario({{"status", "suggested"}});
    const QString active = addScenario({{"status", "active"}});
    load();
    auto view = open("RoleplayScenarioDetailView.qml", {{"scenarioId", active}});
    EXPECT_TRUE(shown(view->find("markDone")));
    EXPECT_FALSE(shown(view->find("dismissScenario")));
    // Changes the id on the open page instead of opening another, so the buttons must follow the
    // newly shown scenario's status.
    view->root()->setProperty("scenarioId", suggested);
    spin(20);
    view->click(view->find("dismissScenario"));
    // The selection changes only after the store has finished, so once this wait ends the row can
    // be read at once and must already be dismissed.
    ASSERT_TRUE(waitFor([&] { return selection.is(SidebarSelection::roleplay()); }));
    EXPECT_EQ(scenarioRow(suggested)["status"], "dismissed");
}

TEST_F(PracticeScreensTest, MissingScenarioLoadsOncePerId) {
    const QString later = json::newUuidString();
    backend->clearRequests();
    // Slow loads keep the spinner up long enough to be seen.
    backend->addFault(Fault("GET", "/rest/v1/roleplay_sessions", Fault::Kind::Respond,
                            Response::json(200, QJsonArray{}), 300));
    auto view = open("RoleplayScenarioDetailView.qml", {{"scenarioId", later}});
    // The delayed answer is still outstanding after the short pause in open(), so the page must be
    // in its loading state and not yet say that the scenario was not found.
    EXPECT_TRUE(shown(view->find("scenarioLoading")));
    view->screenshot("practice", "scenario-loading");
    // The flag marks the end of the attempt. Waiting for it, and not for the requests alone, makes
    // sure that the loading state has been left before the page is checked.
    ASSERT_TRUE(waitFor([&] {
        return view->root()
            ->property("model")
            .value<QObject*>()
            ->property("didAttemptFetch")
            .toBool();
    }));
    EXPECT_EQ(practiceLoads(), QStringList({"roleplay_sessions", "roleplay_scenarios"}));
    EXPECT_FALSE(shown(view->find("scenarioLoading")));
    view->screenshot("practice", "scenario-not-found");
    EXPECT_EQ(screens("Roleplay Scenario Detail"), 0u) << "only found pages are recorded";

    // Another store publish does not load again; a new id does; text that is no UUID ends in
    // the not-found state too.
    awaitTask(store->fetchScenarios());
    // Leaves time for a wrong reload to show itself. Two loads came from the page and one scenario
    // fetch from the test, which makes 3; a page that reloaded on each publish would add more.
    spin(50);
    EXPECT_EQ(practiceLoads().size(), 3);
    // A well-formed id that nothing has and a text that is no id take the same path: one load of
    // each table, then not found. Clearing the log for each id keeps the counts apart.
    for (const QString& id : {json::newUuidString(), QStringLiteral("not-a-uuid")}) {
        backend->clearRequests();
        view->root()->setProperty("scenarioId", id);
        ASSERT_TRUE(waitFor([&] { return practiceLoads().size() == 2; }));
        spin(50);
        EXPECT_EQ(practiceLoads(), QStringList({"roleplay_sessions", "roleplay_scenarios"}));
    }

    // The scenario arrives through any load: the full page shows and is recorded.
    const QString id = addScenario({});
    // The row exists in the backend but the store has not seen it yet. The changed id makes the
    // page load, and that load brings the scenario in.
    view->root()->setProperty("scenarioId", id);
    ASSERT_TRUE(waitFor([&] { return shown(view->find("scenarioPage")); }));
    EXPECT_EQ(screens("Roleplay Scenario Detail"), 1u);
}

TEST_F(PracticeScreensTest, ProgressSessionsAndDetails) {
    const QString jobId = json::newUuidString();
    const QString meetingId = json::newUuidString();
    backend->tables().insertRow("meetings", {{"id", meetingId},
                                             {"user_id", userId},
                                             {"title", "Weekly sync"},
                                             {"transcript", "hello"},
                                             {"duration", 60},
                                             {"source", "mac"},
                                             {"audio_file_name", "weekly.m4a"},
                                             {"created_at", json::formatIso8601(now)},
                                             {"updated_at", json::formatIso8601(now)}});
    {
        // The player is offered only when the file is really on disk under the meeting's file
        // name, so it has to be made before the page opens.
        QFile f(QDir(Paths::recordings()).filePath("weekly.m4a"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The page looks the meeting up in the store's list, so the list must be loaded first. The
    // count of one also confirms that no demo meeting has joined it.
    awaitTask(meetings->loadMeetings());
    ASSERT_EQ(meetings->meetings().size(), 1);
    const QString id = addScenario(
        {{"title", "Answer the why-us question"},
         {"source_context", QJsonObject{{"job_id", jobId},
                                        {"company", "Acme Industrial Holdings International"},
                                        {"job_title", "Staff Product Manager, Payments Platform"},
                                        {"question_id", "q-3"},
                                        {"meeting_id", meetingId},
                                        {"trigger_excerpts", QJsonArray{"we, um, think"}}}}});
    // The four sessions are, from old to new: 60, 60, failed without a score, and analyzing
    // without a score. They give the figures 4, 60, 60 and "Needs work": the count takes in the
    // last two, while best, latest and trend pass over them.
    const QString oldest =
        addSession(id, 60, now.addDays(-3), {{"session_number", 1}, {"duration", 75.9}});
    addSession(id, 60, now.addDays(-2), {{"session_number", 2}});
    addSession(id, std::nullopt, now.addDays(-1), {{"analysis_status", "failed"}});
    const QString newest = addSession(id, std::nullopt, now, {{"analysis_status", "analyzing"}});
    load();
    auto view =
        open("RoleplayScenarioDetailView.qml",
             {{"scenarioId", id}, {"meetings", QVariant::fromValue<QObject*>(meetingList.get())}},
             QSize(1000, 1500));
    ASSERT_TRUE(shown(view->find("progressBlock")));
    EXPECT_EQ(view->find("startPractice")->property("text").toString(), "Practice again");
    QStringList figures;
    for (auto* f : view->shown("figureValue"))
        figures << f->property("text").toString();
    EXPECT_EQ(figures, QStringList({"4", "60", "60", "Needs work"}));
    // The figures stand on one line, 32 apart from the leading edge, the rest of it free; in a
    // narrow window they give up width instead of going on to a second line.
    const auto figuresOnOneLine = [&] {
        QList<QQuickItem*> cells;
        for (const char* label : {"Sessions", "Best Score", "Latest", "Trend"})
            cells.append(view->find(QStringLiteral("figure_") + label));
        cells.append(view->find("figuresSpacer"));
        // The helper lists the cells that break the line or the spacing of 32, so an empty list is
        // a pass and a failure names the culprits. The spacer is part of the line because it takes
        // up the free width.
        EXPECT_EQ(QmlView::offTheLine(view->find("figures"), cells, 32), QStringList());
        // Takes the four figures and leaves out the spacer, which may shrink to nothing. A missing
        // cell counts as width 0, so it fails the check and does not crash the test.
        for (QQuickItem* cell : cells.first(4))
            EXPECT_GE(cell ? cell->width() : 0, 70 - 0.5) << "at least 70 wide";
    };
    {
        SCOPED_TRACE("wide");
        figuresOnOneLine();
    }
    // The serif figures' digits stand in cells of equal width.
    QSet<qreal> cells;
    // The figures 4, 60 and 60 hold the 5 digits; the trend is a word and adds none. A set keeps
    // each different width once, so a size of 1 means the widths are all equal.
    for (auto* f : view->shown("figureValue"))
        for (QQuickItem* digit : f->childItems())
            if (digit->objectName() == u"tabularDigit")
                cells.insert(digit->width());
    EXPECT_EQ(cells.size(), 1) << "5 digits in 3 figures, one width";
    EXPECT_TRUE(shown(view->find("sparkline")));
    // These two pointers are kept across the refresh below, where comparing them with a new
    // look-up tells a reused row from a rebuilt one.
    auto* first = view->find("sessionRow_" + newest.toUpper());
    EXPECT_TRUE(shown(QmlView::findIn(first, "sessionAnalyzing")));
    auto* last = view->find("sessionRow_" + oldest.toUpper());
    EXPECT_EQ(QmlView::findIn(last, "sessionTitle")->property("text").toString(), "Practice #1");
    EXPECT_TRUE(
        QmlView::findIn(last, "sessionMeta")->property("text").toString().endsWith(" · 1:15"));
    EXPECT_TRUE(shown(QmlView::findIn(last, "sessionScore")));
    EXPECT_EQ(view->shown("sessionFailed").size(), 1u);
    EXPECT_LT(first->mapToScene({0, 0}).y(), last->mapToScene({0, 0}).y()) << "newest first";

    // One call's status change redraws its row in place: no row is built anew.
    ASSERT_TRUE(
        backend->tables().updateRow("roleplay_sessions", newest, {{"analysis_status", "failed"}}));
    // Goes through the same two fetches as a page load, so the whole list is published again
    // although a single status has changed.
    awaitTask(store->fetchSessions());
    awaitTask(store->fetchScenarios());
    spin(30);
    // Equal pointers show that the row items survived the publish. Rebuilding the list would
    // create new items and could lose things such as the scroll position.
    EXPECT_EQ(view->find("sessionRow_" + newest.toUpper()), first);
    EXPECT_EQ(view->find("sessionRow_" + oldest.toUpper()), last);
    EXPECT_FALSE(shown(QmlView::findIn(first, "sessionAnalyzing")));
    EXPECT_TRUE(shown(QmlView::findIn(first, "sessionFailed")));
    // One session was failed from the start and the newest has just joined it.
    EXPECT_EQ(view->shown("sessionFailed").size(), 2u);

    EXPECT_EQ(view->find("sourceHeading")->property("text").toString(), "Based on job");
    EXPECT_EQ(view->find("questionLine")->property("text").toString(), "Question: q-3");
    EXPECT_TRUE(shown(view->find("sourcePlayer")));
    EXPECT_TRUE(shown(view->find("meetingLink")));
    EXPECT_EQ(view->shown("excerpt").size(), 1u);
    view->screenshot("practice", "scenario-progress-details");

    // The source block's parts stand 10 apart; in a narrow window the job link wraps inside its
    // card, its arrow beside it.
    auto* jobLink = view->find("jobLink");
    EXPECT_NEAR(sceneRect(jobLink).top() - sceneRect(view->find("sourceHeading")).bottom(), 10,
                1.5);
    view->root()->setWidth(480);
    spin(50);
    {
        SCOPED_TRACE("narrow");
        figuresOnOneLine();
    }
    auto* label = QmlView::findIn(jobLink, "sourceLinkLabel");
    // The long company and job title do not fit one line at this width. The label must wrap and
    // not be cut off, and it must return to one line when the width comes back.
    EXPECT_GT(label->property("lineCount").toInt(), 1);
    EXPECT_LE(sceneRect(jobLink).right(), sceneRect(view->find("detailsSource")).right() - 17.5);
    EXPECT_TRUE(QmlView::cutOffTexts(view->root()).isEmpty())
        << QmlView::cutOffTexts(view->root()).join(u'\n').toStdString();
    view->screenshot("practice", "scenario-narrow");
    view->root()->setWidth(1000);
    spin(50);
    EXPECT_EQ(label->property("lineCount").toInt(), 1);

    // There is one selection, and each click replaces it, so it is checked after each click and
    // nothing has to be cleared in between.
    view->click(view->find("jobLink"));
    EXPECT_TRUE(selection.is(SidebarSelection::job(*json::parseUuid(jobId))));
    view->click(view->find("meetingLink"));
    EXPECT_TRUE(selection.is(SidebarSelection::meeting(*json::parseUuid(meetingId))));
    view->click(last);
    EXPECT_TRUE(selection.is(SidebarSelection::roleplaySession(*json::parseUuid(oldest))));

    // The recording is deleted: the link stays, the player goes on the next publish.
    QFile::remove(QDir(Paths::recordings()).filePath("weekly.m4a"));
    // Removing a file notifies nobody. The fetch makes the store publish, and the page then looks
    // for the file again and drops the player; the link needs only the meeting and so stays.
    awaitTask(store->fetchScenarios());
    spin(30);
    EXPECT_FALSE(shown(view->find("sourcePlayer")));
    EXPECT_TRUE(shown(view->find("meetingLink")));
}

// The ring's number is one text at its face's own spacing, centred in the ring: the serif has no
// figures of equal width, and cells as wide as its widest digit set "74" apart as "7 4".
TEST(ScoreRingView, TheNumberIsOneTextCentredInTheRing) {
    struct Case {
        int score;
        int size;
        QString label;
    };
    const Case cases[] = {
        {74, 72, "Overall"}, {71, 72, "Overall"}, {7, 72, ""},  {100, 72, ""},
        {74, 38, ""},        {41, 38, ""},        {11, 34, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 in %2").arg(c.score).arg(c.size).toStdString());
        // A small wrapper item takes the case's values as required properties and places the ring
        // at 10, 10. That offset must be added again when the centre is worked out below.
        QmlView view(
            {QUrl("qrc:/test/ScoreRing.qml"),
             "import QtQuick\nimport Tessarine\n"
             "Item { required property int score; required property int size\n"
             "  required property string label\n"
             "  ScoreRing { x: 10; y: 10; width: parent.size; height: parent.size\n"
             "    score: parent.score; fraction: parent.score / 100; label: parent.label } }\n",
             {{"score", c.score}, {"size", c.size}, {"label", c.label}}},
            QSize(100, 100), Palette::paperRaised());
        spin(10);
        if (c.score == 74 && c.size == 72)
            view.screenshot("practice", "score-ring-74");
        QQuickItem* value = view.find("scoreRingValue");
        // Being a single text item rules out a number put together from one cell per digit, as the
        // progress figures are.
        ASSERT_TRUE(value->inherits("QQuickText")) << value->metaObject()->className();
        EXPECT_EQ(value->property("text").toString(), QString::number(c.score));
        const QFontMetricsF metrics(value->property("font").value<QFont>());
        // The width must equal the advance the font itself gives for the whole number, so extra
        // space between the digits would show up as a difference of more than one pixel.
        EXPECT_NEAR(value->width(), metrics.horizontalAdvance(QString::number(c.score)), 1.0);
        const QRectF box = value->mapRectToScene(QRectF(0, 0, value->width(), value->height()));
        // The ring starts at x = 10, so its centre is half its size further on: for size 72 that
        // is 10 + 36 = 46. Only the horizontal centre is checked.
        EXPECT_NEAR(box.center().x(), 10 + c.size / 2.0, 1.0);
    }
}

TEST(SessionAnalysisView, StatesActionsOrderAndTimes) {
    struct Case {
        InsightsStatus status;
        bool analysis;
        bool transcript;
        QString view;
        QString action;
    };
    // The status picks the view, except that ready without an analysis falls back to "none", while
    // failed stays "failed" even when an older analysis is present. For the action, pending and
    // failed need a transcript to offer "analyze"; without one nothing is offered. An analysis
    // under way shows its indicator with or without a transcript.
    const Case cases[] = {
        {InsightsStatus::Pending, false, true, "none", "analyze"},
        {InsightsStatus::Pending, false, false, "none", ""},
        {InsightsStatus::Analyzing, false, false, "analyzing", "indicator"},
        {InsightsStatus::Ready, true, true, "ready", "reanalyze"},
        {InsightsStatus::Ready, false, true, "none", "reanalyze"},
        {InsightsStatus::Failed, false, true, "failed", "analyze"},
        {InsightsStatus::Failed, true, false, "failed", ""},
    };
    for (const Case& c : cases) {
        RoleplaySession s;
        s.analysisStatus = c.status;
        if (c.analysis)
            s.analysis = RoleplayAnalysis{};
        if (c.transcript)
            s.transcript = "hello";
        EXPECT_EQ(SessionAnalysisView::stateView(s), c.view)
            << c.view.toStdString() << "/" << c.action.toStdString();
        EXPECT_EQ(SessionAnalysisView::headingAction(s), c.action) << c.view.toStdString();
    }
    // A lower number comes first, and equal numbers keep their given order, which is why two
    // entries share priority 1: "one a" must stay ahead of "one b".
    const QList<RoleplayRecommendation> recs{
        {"three", "", 3}, {"one a", "", 1}, {"two", "", 2}, {"one b", "", 1}};
    QStringList order;
    for (const auto& r : SessionAnalysisView::prioritised(recs))
        order << r.title;
    EXPECT_EQ(order, QStringList({"one a", "one b", "two", "three"}));
}

// The transcript's rows are made when first read: they are the shown call's, and follow a change
// of the call or of its segments.
TEST_F(PracticeScreensTest, SessionTranscriptRowsFollowTheShownCall) {
    // Makes the columns for a transcript of one segment. Each call creates a new segment id, so
    // the edited transcript below differs from the earlier one in both id and text.
    const auto transcript = [](const QString& text) {
        return QJsonObject{
            {"timestamped_transcript",
             QJsonObject{{"segments", QJsonArray{QJsonObject{{"id", json::newUuidString()},
                                                             {"speaker", "Me"},
                                                             {"text", text},
                                                             {"startTime", 1},
                                                             {"endTime", 2}}}}}}};
    };
    const QString scenario = addScenario({});
    const QString first = addSession(scenario, 70, now, transcript("first"));
    const QString second = addSession(scenario, 70, now.addSecs(60), transcript("second"));
    load();
    // The model is used without a page, so nothing but this test reads the rows. Each call to
    // texts() below is therefore the read that makes them or finds them already made.
    RoleplaySessionModel model;
    model.setStore(store.get());
    const auto texts = [&] {
        QStringList out;
        for (const QVariant& row : model.segments())
            out << row.toMap().value("text").toString();
        return out;
    };
    EXPECT_TRUE(texts().isEmpty()) << "no call chosen";
    model.setSessionId(first);
    EXPECT_EQ(texts(), QStringList{"first"});
    model.setSessionId(second);
    EXPECT_EQ(texts(), QStringList{"second"});
    ASSERT_TRUE(
        backend->tables().updateRow("roleplay_sessions", second, transcript("second, edited")));
    // The chosen call stays the same and only its content changes, so rows kept from the read
    // before would now be out of date. The store's publish has to discard them, just as a change
    // of id does.
    awaitTask(store->fetchSessions());
    EXPECT_EQ(texts(), QStringList{"second, edited"});
}

TEST_F(PracticeScreensTest, SessionPageAnalysisAndDelete) {
    // Answers the analysis requests on the local backend. It stays alive for the whole test, and
    // its answer is set further down, before the second attempt at an analysis.
    localbackend::PracticeFunctions functions(*backend);
    const QString scenario = addScenario({{"title", "Pitch"}});
    const QString other =
        addSession(scenario, std::nullopt, now.addDays(-1), {{"transcript", "other"}});
    // Both sessions have a transcript, without which no analysis would be offered. The other one
    // is never analysed, which makes it the contrast case when the page switches to it.
    const QString id =
        addSession(scenario, std::nullopt, now,
                   {{"session_number", 3}, {"duration", 75.9}, {"transcript", "Me: hello there"}});
    load();
    auto view = open("RoleplayDetailView.qml", {{"sessionId", id}}, QSize(1000, 1600));
    ASSERT_TRUE(shown(view->find("sessionPage")));
    EXPECT_EQ(screens("Roleplay Detail"), 1u);
    EXPECT_EQ(eventCount("roleplay_session_viewed"), 1u);
    EXPECT_EQ(view->find("sessionEyebrow")->property("text").toString(), "PRACTICE #3");
    {
        // The long date names no weekday, as on the meeting page.
        const QString meta = view->find("sessionMeta")->property("text").toString();
        EXPECT_TRUE(meta.endsWith(" · 1:15")) << meta.toStdString();
        EXPECT_FALSE(meta.contains(QLocale().dayName(now.toLocalTime().date().dayOfWeek())))
            << meta.toStdString();
    }
    EXPECT_FALSE(shown(view->find("sessionPlayerBar"))) << "no recording, no bar";
    EXPECT_TRUE(shown(view->find("noAnalysisCard")));
    EXPECT_EQ(view->find("analyzeButton")->property("text").toString(), "Analyze");
    view->screenshot("practice", "session-pending");

    // A failed analysis shows this call's reason; another call's or operation's never shows.
    backend->addFault(Fault("POST", "/functions/v1/roleplay-session-analyze", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"error", "analysis exploded"}})));
    view->click(view->find("analyzeButton"));
    ASSERT_TRUE(waitFor([&] { return shown(view->find("analysisFailedCard")); }));
    // Kept so that the text can be compared after a later failure elsewhere. Its exact wording is
    // not fixed here, only that there is one.
    const QString reason = view->find("analysisFailure")->property("text").toString();
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(view->find("analyzeButton")->property("text").toString(), "Analyze");
    view->screenshot("practice", "session-failed");
    backend->addFault(Fault("DELETE", "/rest/v1/roleplay_scenarios", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "nope"}})));
    // This delete fails and leaves the store with a newer error. If the card showed whatever error
    // came last, its text would change here.
    awaitTask(store->deleteScenario(*json::parseUuid(scenario)));
    spin(20);
    EXPECT_EQ(view->find("analysisFailure")->property("text").toString(), reason)
        << "the store's later error is another operation's";
    // The page stays open and only the id changes. The other session is still pending, so the
    // failure of the first must not follow onto it.
    view->root()->setProperty("sessionId", other);
    spin(20);
    EXPECT_FALSE(shown(view->find("analysisFailedCard")));

    // Analysed: the ready view in priority order, moments with their times.
    functions.sessionAnalysis = analysisJson(
        82,
        {{"recommendations",
          QJsonArray{QJsonObject{{"title", "three"}, {"body", "b"}, {"priority", 3}},
                     QJsonObject{{"title", "one"}, {"body", "b"}, {"priority", 1}},
                     QJsonObject{{"title", "two"}, {"body", "b"}, {"priority", 2}}}},
         {"confidenceAnalysis",
          QJsonObject{
              {"score", 150},
              {"summary", "Up"},
              {"moments",
               QJsonArray{QJsonObject{{"timestamp", 75.9}, {"text", "Firm"}, {"type", "strong"}},
                          QJsonObject{{"timestamp", -2}, {"text", "Hedged"}, {"type", "weak"}}}}}},
         {"strengths", QJsonArray{"Warm"}}});
    // Going back to the first session brings its failed card back, and with it the button for
    // trying again that is clicked next.
    view->root()->setProperty("sessionId", id);
    spin(20);
    view->click(view->find("analysisTryAgain"));
    ASSERT_TRUE(waitFor([&] { return shown(view->find("analysisReady")); }));
    spin(30);
    EXPECT_EQ(view->find("analyzeButton")->property("text").toString(), "Re-analyze");
    EXPECT_FALSE(shown(view->find("analysisFailedCard")));
    QStringList titles;
    for (auto* t : view->shown("recommendationTitle"))
        titles << t->property("text").toString();
    // The analysis delivers the priorities as 3, 1, 2, so this order can only come from sorting.
    EXPECT_EQ(titles, QStringList({"one", "two", "three"}));
    // The buttons are named after the time they show. 75.9 seconds drops its fraction and gives
    // 1:15, and a time before the start, -2, is held at 0:00.
    EXPECT_TRUE(shown(view->find("momentPlay_1:15")));
    EXPECT_TRUE(shown(view->find("momentPlay_0:00")));
    // The analysis has no such entry, so the section is left out and not shown empty.
    EXPECT_FALSE(shown(view->find("missedPoints")));
    view->screenshot("practice", "session-analysed");
    // In what a narrow window leaves the page, every text stays inside its card.
    view->root()->setWidth(456);
    spin(50);
    EXPECT_TRUE(QmlView::cutOffTexts(view->root()).isEmpty())
        << QmlView::cutOffTexts(view->root()).join(u'\n').toStdString();
    view->screenshot("practice", "session-narrow");
    view->root()->setWidth(1000);
    spin(50);

    // The recommendations card opens with its chevron turned down; closing turns it back.
    auto* recommendations = view->find("recommendationsCard");
    auto* chevron = QmlView::findIn(recommendations, "cardChevron");
    EXPECT_EQ(chevron->rotation(), 90);
    view->click(QmlView::findIn(recommendations, "cardToggle"));
    // The card is closed when the chevron is back at 0; its titles are then no longer among the
    // shown items, though the analysis itself is unchanged.
    ASSERT_TRUE(waitFor([&] { return chevron->rotation() == 0; }));
    EXPECT_TRUE(view->shown("recommendationTitle").isEmpty());

    // Cancel changes nothing; a refused delete goes back to the scenario first, then the
    // window shows why and the call stays.
    view->click(view->find("deleteSession"));
    ASSERT_TRUE(waitFor([&] { return shown(inWindow(*view, "cancelDeleteSession")); }));
    view->click(inWindow(*view, "cancelDeleteSession"));
    ASSERT_TRUE(
        waitFor([&] { return !view->root()->property("showDeleteConfirmation").toBool(); }));
    backend->addFault(Fault("DELETE", "/rest/v1/roleplay_sessions", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "delete refused"}})));
    view->click(view->find("deleteSession"));
    ASSERT_TRUE(waitFor([&] { return shown(inWindow(*view, "cancelDeleteSession")); }));
    view->click(inWindow(*view, "confirmDeleteSession"));
    // Read directly after the confirmation: the page goes to the parent scenario at once and does
    // not wait to learn whether the delete worked.
    EXPECT_TRUE(selection.is(SidebarSelection::roleplayScenario(*json::parseUuid(scenario))));
    // Waits for this operation's own title and not for just any failure, because an earlier failed
    // operation in this test could have left a message that would end the wait too soon.
    ASSERT_TRUE(waitFor(
        [&] { return PracticeAlert::shared().title() == "Couldn't Delete the Practice Session"; }));
    // The refused delete leaves both sessions in the store, the one on the page and the other one.
    EXPECT_EQ(store->sessionCount(), 2);
}

}  // namespace
}  // namespace tessarine::testing
