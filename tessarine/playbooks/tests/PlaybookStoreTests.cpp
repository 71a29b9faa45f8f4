/*
 * Runs the playbook store against a local backend that records its requests and can be told to
 * answer with chosen rows, answer late or drop the connection. The fixture signs a user in and
 * gives the store a clock that tests move by hand, so the freshness window passes without waiting.
 * Counting the requests tells whether a fetch asked the backend or kept what the store held. Tests
 * that look at a fetch under way keep its task and await it later.
 */
#include <QJsonArray>
#include <QSignalSpy>

#include "BackendFixture.h"
#include "PlaybookRows.h"
#include "RestStore.h"
#include "playbooks/PlaybookStore.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

class PlaybookStoreTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        session = signIn(*client);
        store = std::make_unique<PlaybookStore>(*client);
        // The store reads the fixture's clock through this on each call, so assigning to the
        // member moves the store's time.
        store->setClock([this] { return clock; });
    }
    QJsonObject addPlaybook(const QString& title,
                            const QString& status = QStringLiteral("active")) {
        // The row carries the signed-in user's id, and is returned so that a test can compare
        // against it or serve it again through a fault.
        QJsonObject row = playbookRow(title, status);
        row.insert("user_id", session.user.id.toString(QUuid::WithoutBraces));
        backend->tables().insertRow("playbooks", row);
        return row;
    }
    // A running total for the whole test, including requests that a fault answered.
    int queries() const {
        int n = 0;
        for (const auto& request : backend->requests())
            n += request.path == u"/rest/v1/playbooks" ? 1 : 0;
        return n;
    }
    void fetch(bool force) { awaitTask(store->fetchActivePlaybook(force)); }

    AuthSession session;
    std::unique_ptr<PlaybookStore> store;
    QDateTime clock = QDateTime(QDate(2025, 3, 3), QTime(9, 0), Qt::UTC);
};

TEST_F(PlaybookStoreTest, TheFirstFetchLoadsTheActivePlaybookWithTheFixedQuery) {
    // The archived row goes in first, so taking the first row without filtering by status would
    // show the wrong title.
    addPlaybook("Old plan", "archived");
    const QJsonObject active = addPlaybook("Staff role");
    QSignalSpy loading(store.get(), &PlaybookStore::isLoadingChanged);

    // The task is kept, not awaited, to see the state in between: the store is loading as soon as
    // the call returns, but has not loaded yet. The two signals counted below are loading going on
    // and off.
    auto task = store->fetchActivePlaybook(true);
    EXPECT_TRUE(store->isLoading());
    EXPECT_FALSE(store->hasLoaded());
    awaitTask(std::move(task));
    EXPECT_FALSE(store->isLoading());
    EXPECT_TRUE(store->hasLoaded());
    EXPECT_EQ(loading.count(), 2);
    ASSERT_TRUE(store->activePlaybook());
    EXPECT_EQ(store->activePlaybook()->title, u"Staff role");
    EXPECT_EQ(json::uuidString(store->activePlaybook()->id),
              active.value("id").toString().toUpper());
    EXPECT_FALSE(store->errorMessage());

    const auto& request = backend->requests().last();
    EXPECT_EQ(request.queryValue("select"), Playbook::columns());
    EXPECT_EQ(request.queryValue("status"), u"eq.active");
    EXPECT_EQ(request.queryValue("limit"), u"1");
    EXPECT_TRUE(request.queryValue("order").isEmpty());
}

TEST_F(PlaybookStoreTest, AnUnforcedFetchKeepsAPlaybookFetchedUnderTwoMinutesAgo) {
    addPlaybook("Staff role");
    fetch(true);
    ASSERT_EQ(queries(), 1);
    QSignalSpy anyChange(store.get(), &PlaybookStore::errorMessageChanged);

    // 119.9 seconds is still fresh; the 0.1 added below makes exactly 120, which no longer is.
    clock = clock.addMSecs(119900);
    fetch(false);
    EXPECT_EQ(queries(), 1);
    EXPECT_EQ(anyChange.count(), 0);
    clock = clock.addMSecs(100);
    fetch(false);
    EXPECT_EQ(queries(), 2) << "at 120 seconds it asks again";
    clock = clock.addSecs(1);
    fetch(true);
    EXPECT_EQ(queries(), 3) << "forced, it always asks";
    // The age is now about minus an hour, which is below the limit, so nothing is asked.
    clock = clock.addSecs(-3600);
    fetch(false);
    EXPECT_EQ(queries(), 3) << "a clock set back counts as fresh";

    // The guard needs a held playbook: an empty answer is asked again at once.
    backend->addFault(
        {"GET", "/rest/v1/playbooks", Fault::Kind::Respond, Response::json(200, QJsonArray{})});
    // The fourth request. An empty list is a good answer: it clears the held playbook and counts
    // as loaded, without an error. The clock does not move before the unforced fetch, yet that one
    // makes the fifth request.
    fetch(true);
    EXPECT_FALSE(store->activePlaybook());
    EXPECT_TRUE(store->hasLoaded());
    EXPECT_FALSE(store->errorMessage());
    fetch(false);
    EXPECT_EQ(queries(), 5);
}

TEST_F(PlaybookStoreTest, AFailedRefreshKeepsTheShownPlaybookBesideTheError) {
    addPlaybook("Staff role");
    fetch(true);
    QSignalSpy loading(store.get(), &PlaybookStore::isLoadingChanged);

    QJsonObject bad = playbookRow("Broken");
    // A fraction is no valid version, so decoding the row fails although the request itself
    // succeeded; the error names the column.
    bad.insert("program_version", 1.5);
    backend->addFault(
        {"GET", "/rest/v1/playbooks", Fault::Kind::Respond, Response::json(200, QJsonArray{bad})});
    fetch(true);
    EXPECT_EQ(loading.count(), 0) << "a refresh of a shown playbook shows no loading state";
    ASSERT_TRUE(store->activePlaybook());
    EXPECT_EQ(store->activePlaybook()->title, u"Staff role");
    EXPECT_TRUE(store->errorMessage().value_or("").contains("program_version"));
    EXPECT_TRUE(store->hasLoaded());
    fetch(false);
    EXPECT_EQ(queries(), 2) << "the failure did not move the freshness window";

    backend->addFault({"GET", "/rest/v1/playbooks", Fault::Kind::Drop, {}, 0, 2});
    // Past the 120 seconds, so the unforced fetch really goes out and meets the dropped
    // connection.
    clock = clock.addSecs(300);
    fetch(false);
    EXPECT_TRUE(store->activePlaybook());
    EXPECT_FALSE(store->errorMessage().value_or("").isEmpty());

    // A reply that is no list of rows is a failure too, not "no active playbook".
    backend->clearFaults();
    backend->addFault({"GET", "/rest/v1/playbooks", Fault::Kind::Respond,
                       Response::json(200, QJsonObject{{"message", "maintenance"}})});
    fetch(true);
    EXPECT_TRUE(store->activePlaybook());
    EXPECT_FALSE(store->errorMessage().value_or("").isEmpty());
}

TEST_F(PlaybookStoreTest, AResetClearsTheStoreAndDropsAFetchStillRunning) {
    const QJsonObject row = addPlaybook("Staff role");
    fetch(true);
    store->reset();
    EXPECT_FALSE(store->activePlaybook());
    EXPECT_FALSE(store->hasLoaded());
    EXPECT_FALSE(store->errorMessage());
    // The clock has not moved since the first fetch, so only the reset can explain the second
    // request.
    fetch(false);
    EXPECT_EQ(queries(), 2) << "after a reset an unforced fetch asks at once";

    // Signed out while the answer is on its way: the previous user's playbook never shows.
    store->reset();
    backend->addFault({"GET", "/rest/v1/playbooks", Fault::Kind::Respond,
                       Response::json(200, QJsonArray{row}), 300});
    // The delayed answer leaves room for the reset to land between the request and its reply. The
    // task is still awaited afterwards, so the checks run once the late answer has been dealt with
    // and not merely before it came.
    auto late = store->fetchActivePlaybook(true);
    EXPECT_TRUE(store->isLoading());
    store->reset();
    awaitTask(std::move(late));
    EXPECT_FALSE(store->activePlaybook());
    EXPECT_FALSE(store->hasLoaded());
    EXPECT_FALSE(store->isLoading());

    // The same when another user signs in without a reset in between.
    backend->addFault({"GET", "/rest/v1/playbooks", Fault::Kind::Respond,
                       Response::json(200, QJsonArray{row}), 300});
    // Here nothing tells the store directly: the account changes under a running fetch, whose
    // answer holds the first user's row. The store has to notice by itself that the answer is no
    // longer for the user signed in.
    auto other = store->fetchActivePlaybook(true);
    awaitTask(client->auth().signOut());
    signIn(*client, QStringLiteral("grace@example.com"));
    awaitTask(std::move(other));
    EXPECT_FALSE(store->activePlaybook());
}

}  // namespace
}  // namespace tessarine::testing
