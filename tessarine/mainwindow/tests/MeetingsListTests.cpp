#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "SignedInFixture.h"
#include "app/AppState.h"
#include "app/AppStateForMainWindow.h"
#include "app/CalendarForMeetingsPage.h"
#include "app/MeetingStoreForPages.h"
#include "foundation/LocalAISettings.h"
#include "mainwindow/DateBucket.h"
#include "mainwindow/MeetingSearch.h"
#include "mainwindow/MeetingsListPage.h"
#include "meetings/LocalMeetingRepository.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

// A fixed zone with summer time, so the expectations below don't change with the zone of the
// machine that runs them.
const QTimeZone berlin("Europe/Berlin");

QDateTime inBerlin(int y, int m, int d, int h, int min = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min), berlin);
}

TEST(DateBucket, GroupsByTheCalendarAcrossSummerTimeAndAMonthEnd) {
    // Monday 31 March 2025, 10:00 in Berlin: summer time began on the 30th, and February has no
    // 31st, so the month mark is 28 February 10:00.
    const QDateTime now = inBerlin(2025, 3, 31, 10);
    // The marks keep the wall-clock time instead of subtracting a fixed number of hours. Now is
    // 08:00 UTC, and the week mark, 24 March 10:00 in winter time, is 09:00 UTC. Going back 7 × 24
    // hours would land on 09:00 in Berlin and put the 9:59 case in the wrong group. Tomorrow's
    // case shows that a date ahead of now, but not today, still goes to the week's group.
    const struct {
        const char* what;
        QDateTime date;
        DateBucket bucket;
    } cases[] = {
        {"earlier today", inBerlin(2025, 3, 31, 0, 5), DateBucket::Today},
        {"later today", inBerlin(2025, 3, 31, 23, 59), DateBucket::Today},
        {"yesterday", inBerlin(2025, 3, 30, 12), DateBucket::ThisWeek},
        {"tomorrow", inBerlin(2025, 4, 1, 9), DateBucket::ThisWeek},
        {"exactly on the week mark, in winter time", inBerlin(2025, 3, 24, 10),
         DateBucket::ThisWeek},
        {"a minute before the week mark", inBerlin(2025, 3, 24, 9, 59), DateBucket::LastMonth},
        {"8 days ago", inBerlin(2025, 3, 23, 10), DateBucket::LastMonth},
        {"exactly on the month mark", inBerlin(2025, 2, 28, 10), DateBucket::LastMonth},
        {"just before the month mark", inBerlin(2025, 2, 28, 9, 59), DateBucket::Older},
        {"40 days ago", inBerlin(2025, 2, 19, 10), DateBucket::Older},
        {"no date", QDateTime(), DateBucket::Older},
    };
    // Date and now go in as UTC, so the calendar day has to come from the zone argument.
    for (const auto& c : cases)
        EXPECT_EQ(dateBucket(c.date.toUTC(), now.toUTC(), berlin), c.bucket) << c.what;
    // The same instant is "today" in one zone and not in another.
    const QDateTime lateEvening = inBerlin(2025, 3, 30, 23, 30);
    // Here both times carry Berlin's zone while the grouping is asked for New York. 23:30 and
    // 23:40 in Berlin are 17:30 and 17:40 there, both on 30 March.
    EXPECT_EQ(dateBucket(lateEvening, QDateTime(QDate(2025, 3, 30), QTime(23, 40), berlin),
                         QTimeZone("America/New_York")),
              DateBucket::Today);
}

// The runs, joined in order, give back the whole title with its own capitals; the flag marks the
// parts that match.
TEST(TitleHighlight, MatchesCaseInsensitivelyOnTheTitleItself) {
    using R = QList<TitleRun>;
    EXPECT_EQ(highlightRuns(u"Plan the plan"_qs, u"PLAN"_qs),
              (R{{u"Plan"_qs, true}, {u" the "_qs, false}, {u"plan"_qs, true}}));
    // The query isn't trimmed: the title ends in "plan" without a space, so "plan " matches
    // nothing and the title stays one plain run.
    EXPECT_EQ(highlightRuns(u"Sprint plan"_qs, u"plan "_qs), (R{{u"Sprint plan"_qs, false}}));
    // Matches don't overlap, and neighbours aren't merged: the search goes on after the first
    // "aa", which gives two runs, not three or one.
    EXPECT_EQ(highlightRuns(u"aaaa"_qs, u"aa"_qs), (R{{u"aa"_qs, true}, {u"aa"_qs, true}}));
    // An empty query marks nothing, and the title still comes back as one run.
    EXPECT_EQ(highlightRuns(u"Budget"_qs, QString()), (R{{u"Budget"_qs, false}}));
    // İ lower-cases to two characters; it is matched whole, and nothing reaches past the end.
    EXPECT_EQ(highlightRuns(u"İstanbul trip"_qs, u"i"_qs),
              (R{{u"İ"_qs, true}, {u"stanbul tr"_qs, false}, {u"i"_qs, true}, {u"p"_qs, false}}));
    EXPECT_EQ(highlightRuns(u"Tİ"_qs, u"İ"_qs), (R{{u"T"_qs, false}, {u"İ"_qs, true}}));
    // Lower-cased, the title ends in the query's first two characters and then runs out before the
    // x. A match that begins at the end must be dropped, not read on.
    EXPECT_EQ(highlightRuns(u"Kİ"_qs, u"i̇x"_qs), (R{{u"Kİ"_qs, false}}));
    // The emoji takes two UTF-16 units, so run lengths count units, and the pair must not be
    // split.
    EXPECT_EQ(highlightRuns(u"Hi 👋 team"_qs, u"👋"_qs),
              (R{{u"Hi "_qs, false}, {u"👋"_qs, true}, {u" team"_qs, false}}));
}

// Builds a meeting in memory only, with a fresh id, for the search tests that need no store.
Meeting meeting(const QString& title, const QString& transcript, const QString& notes = {}) {
    Meeting m;
    m.id = QUuid::createUuid();
    m.title = title;
    m.transcript = transcript;
    m.notes = notes;
    return m;
}

// Uses matches(), which looks at one meeting at a time, as the measure for search(), which answers
// for the whole set. Both must agree on every query in the list.
TEST(MeetingSearch, GivesExactlyTheRuleWhileNarrowingAndWidening) {
    // The phrase is 27 characters long, so 3000 of them make 81,000, and a word put after them is
    // found only by a search that reads the whole transcript.
    QString deep;
    for (int i = 0; i < 3000; ++i)
        deep += u"we should ship the roadmap "_qs;
    const QList<Meeting> meetings{
        meeting(u"Plan the plan"_qs, u"nothing here"_qs),
        meeting(u"Budget review"_qs, deep + u"zeitgeist"_qs),
        meeting(QString(), u"an untitled call"_qs, u"Notes about İstanbul"_qs),
        meeting(u"Café chat"_qs, u"coffee"_qs),
        meeting(u"Hiring"_qs, deep, u"ΣΊΣΥΦΟΣ"_qs),
    };
    MeetingSearch search;
    QList<MeetingSearch::Entry> entries;
    for (const Meeting& m : meetings)
        entries.append(MeetingSearch::prepare(m));
    search.setEntries(entries);
    // The order matters, since one search object answers them all. "z", "ze" and "zeitgeist"
    // narrow step by step, "plan" starts afresh, and "p" at the end widens again after a query for
    // text that is nowhere in the meetings. "ROADMAP we" spans the joint between two repeats of
    // the long phrase.
    const QString queries[] = {u"z"_qs,          u"ze"_qs,
                               u"zeitgeist"_qs,  u"plan"_qs,
                               u"plan "_qs,      u" "_qs,
                               u"İ"_qs,          u"i̇stanbul"_qs,
                               u"cafe"_qs,       u"café"_qs,
                               u"untitled"_qs,   u"σίσυφος"_qs,
                               u"ROADMAP we"_qs, u"nothing at all anywhere"_qs,
                               u"p"_qs};
    for (const QString& q : queries) {
        // Results are positions in the list given to setEntries(), in ascending order, so the
        // expected list is built by walking the meetings from the front.
        QList<qsizetype> expected;
        for (qsizetype i = 0; i < meetings.size(); ++i)
            if (MeetingSearch::matches(meetings[i], q))
                expected.append(i);
        EXPECT_EQ(search.search(q), expected) << q.toStdString();
    }
    EXPECT_EQ(search.search(u"zeitgeist"_qs),
              (QList<qsizetype>{1}));                            // found past 80,000 characters
    EXPECT_EQ(search.search(u"cafe"_qs), (QList<qsizetype>{}));  // accents count
    // An empty query filters nothing out and returns all five positions.
    EXPECT_EQ(search.search(QString()).size(), meetings.size());
}

// The page over a store of the stand-in backend's rows, on a clock and zone of its own.
class ListPage : public SignedInTest {
protected:
    // The base class goes first, because the wrappers are built on its store and calendarService.
    // The page then gets plain pointers, so the fixture stays the owner. Clock, zone and locale
    // are replaced before a test loads rows, as the groups and date texts depend on them.
    void SetUp() override {
        SignedInTest::SetUp();
        archive = std::make_unique<MeetingStoreForPages>(*store);
        calendar = std::make_unique<CalendarForMeetingsPage>(*calendarService);
        page = std::make_unique<MeetingsListPage>();
        page->setStore(archive.get());
        page->setSelection(&selection);
        page->setCalendar(calendar.get());
        page->rows()->clock = [] { return inBerlin(2025, 3, 31, 10).toUTC(); };
        page->rows()->zone = berlin;
        page->rows()->locale = QLocale(QLocale::English, QLocale::UnitedStates);
        checkModel(page->rows());
    }
    // The page goes before the base class takes down what the wrappers refer to.
    void TearDown() override {
        page.reset();
        SignedInTest::TearDown();
    }
    // Reads a cell through data(), the way a view does, so the tests cover the roles and not the
    // model's inner state.
    QVariant role(int row, MeetingsListModel::Role r) const {
        return page->rows()->data(page->rows()->index(row), r);
    }

    // The page holds pointers to the three members above it. Members are destroyed in reverse
    // order, so it has to stay the last one.
    SelectionBinding selection;
    std::unique_ptr<MeetingStoreForPages> archive;
    std::unique_ptr<CalendarForMeetingsPage> calendar;
    std::unique_ptr<MeetingsListPage> page;
};

TEST_F(ListPage, RowsComeInDateGroupsWithTheirTexts) {
    EXPECT_EQ(page->state(), MeetingsListPage::State::Empty);
    // The length is cut to whole seconds, not rounded: 59.9 shows as 0:59. The analysis has no
    // could_improve, which must read as 0 and not as an error.
    seed(u"Standup"_qs, inBerlin(2025, 3, 31, 9), 59.9,
         {{"meeting_type", "one_on_one"}, {"analysis_summary", QJsonObject{{"went_well", 3}}}});
    // 3725 seconds are 62 minutes and 5 seconds. Minutes run past 60 without turning into hours,
    // hence 62:05.
    seed(u"Pricing review"_qs, inBerlin(2025, 3, 27, 15, 5), 3725);
    // A length of 0 is left out of the text altogether, and an empty title gets a substitute for
    // display only.
    seed(QString(), inBerlin(2025, 1, 2, 8), 0);
    awaitTask(store->loadMeetings());
    ASSERT_EQ(page->state(), MeetingsListPage::State::List);
    ASSERT_EQ(page->rows()->count(), 3);
    EXPECT_EQ(role(0, MeetingsListModel::BucketTitleRole), u"Today"_qs);
    EXPECT_EQ(role(0, MeetingsListModel::MetaRole), u"Mon, Mar 31 · 9:00 AM · 0:59"_qs);
    EXPECT_EQ(role(0, MeetingsListModel::TypeRole), u"one on one"_qs);
    EXPECT_EQ(role(0, MeetingsListModel::ImproveRole).toLongLong(), 0);
    EXPECT_EQ(role(0, MeetingsListModel::WellRole).toLongLong(), 3);
    EXPECT_EQ(role(1, MeetingsListModel::BucketTitleRole), u"Last 7 Days"_qs);
    EXPECT_EQ(role(1, MeetingsListModel::MetaRole), u"Thu, Mar 27 · 3:05 PM · 62:05"_qs);
    EXPECT_EQ(role(2, MeetingsListModel::PlainTitleRole), u"Untitled Meeting"_qs);
    EXPECT_EQ(role(2, MeetingsListModel::MetaRole), u"Thu, Jan 2 · 8:00 AM"_qs);
    EXPECT_EQ(role(2, MeetingsListModel::TypeRole), QString());
    // 2 January lies before the month mark of 28 February, so this row is in another group than
    // the one above and opens it.
    EXPECT_TRUE(role(2, MeetingsListModel::FirstInGroupRole).toBool());

    page->setSearchText(u"PRICING"_qs);
    EXPECT_EQ(page->rows()->count(), 1);
    EXPECT_EQ(page->totalCount(), 3);     // the header counts them all
    page->setSearchText(u"untitled"_qs);  // not through the title shown
    EXPECT_TRUE(page->showsNoResults());
    page->setSearchText(QString());
    EXPECT_EQ(page->rows()->count(), 3);
}

TEST_F(ListPage, DeletingAsksFirstAndAFailureKeepsTheRow) {
    seed(u"Keep me"_qs, inBerlin(2025, 3, 31, 9));
    seed(u"Delete me"_qs, inBerlin(2025, 3, 30, 9));
    awaitTask(store->loadMeetings());
    // Taken before anything is deleted, as the position in the store says nothing about the
    // meeting once rows go.
    const QUuid doomed = store->meetings().at(1).id;

    page->requestDelete(1);
    EXPECT_TRUE(page->hasPendingDeletion());
    page->cancelDelete();
    EXPECT_FALSE(page->hasPendingDeletion());
    EXPECT_EQ(store->count(), 2);

    // The meeting about to be deleted is the one open, so the page has to move the selection away
    // from it.
    selection.set(SidebarSelection::meeting(doomed));
    page->requestDelete(1);
    // The fault meets only this first deletion; the confirmed one further down gets through and
    // removes the row.
    backend->addFault({"DELETE", "/rest/v1/meetings", Fault::Kind::Respond,
                       Response::json(500, QJsonObject{{"message", "no"}}), 0, 1});
    // Awaits the deletion itself, so the checks below see its final outcome. It needs the request
    // above, which fills meetingToDelete().
    awaitTask(page->deleteMeeting(*page->meetingToDelete()));
    EXPECT_EQ(selection.value(), SidebarSelection::home());  // left before the deletion
    EXPECT_EQ(store->count(), 2);                            // the failure keeps the row
    EXPECT_EQ(page->rows()->count(), 2);

    // This time the list is selected and not the doomed meeting, so the deletion must leave the
    // selection alone.
    selection.set(SidebarSelection::meetings());
    page->requestDelete(1);
    page->confirmDelete();
    EXPECT_FALSE(page->hasPendingDeletion());  // the dialog closes before the deletion ends
    // confirmDelete() hands back nothing to await, so the test watches the store instead.
    ASSERT_TRUE(waitFor([&] { return store->count() == 1; }));
    EXPECT_EQ(selection.value(), SidebarSelection::meetings());
    EXPECT_EQ(page->rows()->count(), 1);
}

TEST_F(ListPage, OnlyA401FromTheCalendarOffersTheConnection) {
    awaitTask(page->runCalendarCheck());  // no calendar account: 401
    EXPECT_TRUE(page->needsCalendarConnection());
    backend->addFault({{},
                       "/functions/v1/",
                       Fault::Kind::Respond,
                       Response::json(500, QJsonObject{{"error", "down"}}),
                       0,
                       1});
    // Without this the second check could be answered from what the first one left, and the 500
    // would never be met. The flag is true at this point, so the check below also shows that it is
    // taken back.
    calendarService->invalidateCache();
    awaitTask(page->runCalendarCheck());
    EXPECT_FALSE(page->needsCalendarConnection());
}

TEST_F(ListPage, WorkStartedByAPageThatIsGoneTouchesNothing) {
    backend->addFault({{},
                       "/functions/v1/",
                       Fault::Kind::Respond,
                       Response::json(401, QJsonObject{{"error", "no"}}),
                       300,
                       1});
    page->checkCalendarConnection();
    page.reset();  // the user leaves the page while the check runs
    // Keeps the event loop going so the late answer can come in with its page destroyed. There is
    // no value to compare: the test passes if nothing crashes.
    spin(500);
    SUCCEED();
}

TEST_F(ListPage, ARecordingShowsTheCardEvenWithNoMeetingsAndScrollsToIt) {
    AppState state;
    AppStateForMainWindow windowState(state);
    page->setWindowState(&windowState);
    int scrolls = 0;
    QObject::connect(page.get(), &MeetingsListPage::inProgressStarted, [&] { ++scrolls; });
    state.setRecording(true);
    state.setRecordingStartTime(QDateTime::currentDateTimeUtc());
    EXPECT_EQ(page->state(), MeetingsListPage::State::List);
    EXPECT_TRUE(page->showsInProgress());
    EXPECT_EQ(scrolls, 1);
    page->openInProgress();
    EXPECT_EQ(selection.value(), SidebarSelection::recording());

    selection.set(SidebarSelection::meetings());
    // Processing goes on before recording goes off, so there is no moment with neither set. The
    // card therefore carries over from one to the other, and the scroll count below stays at 1.
    state.setProcessingMeeting(true);
    state.setRecording(false);
    state.setStatusMessage(u"Transcribing…"_qs);
    EXPECT_EQ(page->inProgressStatus(), u"Transcribing…"_qs);
    page->openInProgress();  // processing: nothing opens
    EXPECT_EQ(selection.value(), SidebarSelection::meetings());
    EXPECT_EQ(scrolls, 1);
    state.setProcessingMeeting(false);
    EXPECT_FALSE(page->showsInProgress());
    EXPECT_EQ(page->state(), MeetingsListPage::State::Empty);
}

}  // namespace
}  // namespace tessarine::testing

namespace tessarine::testing {
namespace {

// On this machine's meetings the list holds no transcripts; the search reads them from the files.
TEST_F(ListPage, TranscriptsOfThisMachinesMeetingsAreSearchedFromTheirFiles) {
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    Meeting local;
    local.id = QUuid::createUuid();
    local.userId = LocalMeetingRepository::localUserID();
    local.source = LocalMeetingRepository::localSource.toString();
    local.title = u"Offline chat"_qs;
    // The words searched for lie behind 20,000 other characters, so an excerpt from the start of
    // the transcript wouldn't contain them.
    local.transcript = QString(20000, u'x') + u" the zeitgeist of the quarter"_qs;
    local.createdAt = local.updatedAt = inBerlin(2025, 3, 31, 8).toUTC();
    LocalMeetingRepository::save(local);
    // Every thread of the global pool busy, as the software renderer's fills find them under load:
    // the files are read on the archive's own threads all the same.
    QSemaphore held;
    QThreadPool& global = *QThreadPool::globalInstance();
    const int threads = global.maxThreadCount();
    for (int i = 0; i < threads; ++i)
        global.start([&held] { held.acquire(); });
    // Declared after the semaphore, so it runs before the semaphore is destroyed, also when an
    // ASSERT leaves the test early. It frees one permit per blocked thread and then waits, so no
    // task still refers to the semaphore when it goes.
    const auto releaseGlobal = qScopeGuard([&] {
        held.release(threads);
        global.waitForDone();
    });
    awaitTask(store->loadMeetings());
    ASSERT_EQ(page->rows()->count(), 1);
    // Makes sure the row really came without its transcript; otherwise a hit below would not prove
    // that the file was read.
    ASSERT_TRUE(store->isListedWithoutBulk(local.id));
    page->setSearchText(u"Zeitgeist"_qs);
    // The file is read in the background, so the row count says nothing about the transcript until
    // the index is ready.
    ASSERT_TRUE(waitFor([&] { return page->rows()->isSearchIndexReady(); }));
    EXPECT_EQ(page->rows()->count(), 1);
    // Shares "zeitgeist of the " with the transcript, which goes on with "quarter". The query
    // counts as one phrase, so this finds nothing.
    page->setSearchText(u"zeitgeist of the year"_qs);
    EXPECT_EQ(page->rows()->count(), 0);
    LocalAISettings::setProcessingMode(AIProcessingMode::Cloud);
}

// The rows of a long archive's newest meetings come first; the rest is added below them, so the
// rows on show keep their delegates and the list its place.
TEST_F(ListPage, TheRestOfALongListIsAddedBelowTheRowsShownFirst) {
    // Five more than the size from which the store lists in batches, so the load comes in two
    // parts.
    const int files = int(MeetingStore::listingInBatchesFrom) + 5;
    // Today, the last seven days and older: the groups go on below the first rows.
    saveLocalMeetings(
        files, [](int i) { return inBerlin(2025, 3, 31, 9).toUTC().addSecs(-3600 * 3 * i); });
    // Both spies must be in place before the load, or the first batch would go uncounted.
    QSignalSpy resets(page->rows(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(page->rows(), &QAbstractItemModel::rowsInserted);
    awaitTask(store->loadMeetings());
    ASSERT_EQ(page->rows()->count(), files);
    // The first batch replaces the model's content with one reset. The rest must come as a single
    // insertion, since another reset would make a view rebuild its rows.
    EXPECT_EQ(resets.size(), 1);
    ASSERT_EQ(inserted.size(), 1);
    // The signal carries parent, first and last, so these are the first and last new row.
    EXPECT_EQ(inserted[0][1].toInt(), MeetingStore::listingFirstBatch);
    EXPECT_EQ(inserted[0][2].toInt(), files - 1);
    const auto* last = page->rows()->meetingAt(files - 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->title, QStringLiteral("Local %1").arg(files - 1));
    EXPECT_TRUE(role(files - 1, MeetingsListModel::LastInGroupRole).toBool());
    // This row ended its group while only the first batch was there. The next row continues the
    // same group, so the role has to change when the rest arrives.
    EXPECT_FALSE(role(int(MeetingStore::listingFirstBatch) - 1, MeetingsListModel::LastInGroupRole)
                     .toBool());
}

}  // namespace
}  // namespace tessarine::testing
