// The insight store against the stand-in's "coaching_insights" table: the waiting period on the
// wall clock, the demo insight of an empty table, failures, two users, and replies that arrive too
// late.

#include <gtest/gtest.h>

#include <QJsonArray>

#include "AnalysisFunctions.h"
#include "BackendFixture.h"
#include "analysis/InsightStore.h"
#include "foundation/Json.h"
#include "shared/DemoData.h"

using namespace tessarine;
using namespace tessarine::testing;
using localbackend::Fault;
using localbackend::Response;

namespace {

QJsonObject insightRow(const QString& title, const QString& createdAt) {
    return {{"title", title},
            {"subtitle", "Pattern across 3 meetings"},
            {"icon", "lightbulb"},
            {"created_at", createdAt},
            {"updated_at", createdAt},
            {"blocks", QJsonArray{QJsonObject{
                           {"id", "1"}, {"type", "text"}, {"text", "Open with the ask."}}}}};
}

class InsightStoreTest : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        functions = std::make_unique<localbackend::AnalysisFunctions>(*backend);
        store = std::make_unique<InsightStore>(client.get());
        store->clock = [this] { return now; };
    }
    void TearDown() override {
        store.reset();
        functions.reset();
        BackendTest::TearDown();
    }

    QString signInAs(const QString& email) {
        if (client->auth().currentSession())
            awaitTask(client->auth().signOut());
        return json::uuidString(signIn(*client, email).user.id);
    }
    int queries() const {
        int n = 0;
        for (const auto& r : backend->requests())
            n += r.path == u"/rest/v1/coaching_insights" ? 1 : 0;
        return n;
    }
    QStringList titles() const {
        QStringList out;
        for (const CoachingInsight& i : store->insights())
            out.append(i.title);
        return out;
    }
    void fetch(bool force = false) { awaitTask(store->fetchInsights(force)); }

    QDateTime now = QDateTime(QDate(2025, 3, 4), QTime(9, 0), Qt::UTC);
    std::unique_ptr<localbackend::AnalysisFunctions> functions;
    std::unique_ptr<InsightStore> store;
};

}  // namespace

TEST_F(InsightStoreTest, EachUserSeesOnlyTheirOwnLibraryNewestFirst) {
    const QString ada = signInAs("ada@example.com");
    functions->seedInsights(ada, {insightRow("Older", "2025-03-01T10:00:00Z"),
                                  insightRow("Newer", "2025-03-04T10:00:00.5+00:00")});
    fetch();
    EXPECT_EQ(titles(), (QStringList{"Newer", "Older"}));
    // The page's search: titles and subtitles, case ignored, a text of blanks taken as it is.
    EXPECT_EQ(store->filteredInsights("NEW").size(), 1);
    EXPECT_EQ(store->filteredInsights("pattern across").size(), 2);
    EXPECT_EQ(store->filteredInsights("Open with").size(), 0);
    EXPECT_EQ(store->filteredInsights("  ").size(), 0);
    EXPECT_EQ(store->filteredInsights("").size(), 2);
    EXPECT_EQ(store->filteredInsights("older").first().toMap().value("title").toString(), "Older");
    const auto& sent = backend->requests().last();
    EXPECT_EQ(sent.queryValue("select"), "*");
    EXPECT_EQ(sent.queryValue("order"), "created_at.desc.nullslast");

    // Signing out resets the store; the next user's first load is sent at once and shows theirs.
    store->reset();
    EXPECT_TRUE(store->insights().isEmpty());
    EXPECT_FALSE(store->lastFetchedAt());
    const QString bobId = signInAs("bob@example.com");
    functions->seedInsights(bobId, {insightRow("Bob's", "2025-03-02T10:00:00Z")});
    fetch();
    EXPECT_EQ(titles(), QStringList{"Bob's"});
}

TEST_F(InsightStoreTest, UnforcedLoadsWaitThreeMinutesAfterASuccess) {
    signInAs("ada@example.com");
    fetch();
    ASSERT_EQ(queries(), 1);
    EXPECT_EQ(store->insights(), DemoData::insights());  // an empty table shows the demo insight
    EXPECT_EQ(store->lastFetchedAt(), now);

    now = now.addSecs(179);
    fetch();
    EXPECT_EQ(queries(), 1);
    EXPECT_FALSE(store->isLoading());
    fetch(true);
    EXPECT_EQ(queries(), 2);  // forced: always sent
    now = now.addMSecs(179'999);
    fetch();
    EXPECT_EQ(queries(), 2);
    now = now.addMSecs(1);
    fetch();
    EXPECT_EQ(queries(), 3);  // exactly 180 seconds

    // The wall clock set back an hour: the last load lies ahead, and unforced loads wait until
    // 180 seconds past it; forced ones still go out.
    const QDateTime last = now;
    now = now.addSecs(-3600);
    fetch();
    EXPECT_EQ(queries(), 3);
    now = last.addSecs(179);
    fetch();
    EXPECT_EQ(queries(), 3);
    now = now.addSecs(1);
    fetch();
    EXPECT_EQ(queries(), 4);
    now = now.addSecs(-3600);
    fetch(true);
    EXPECT_EQ(queries(), 5);
    EXPECT_EQ(store->lastFetchedAt(), now);
}

TEST_F(InsightStoreTest, AFailedLoadKeepsTheLibraryAndStartsNoWaitingPeriod) {
    const QString ada = signInAs("ada@example.com");
    functions->seedInsights(ada, {insightRow("Kept", "2025-03-01T10:00:00Z")});
    backend->addFault({"GET", "/rest/v1/coaching_insights", Fault::Kind::Respond,
                       Response::text(500, "<html>down</html>", "text/html")});
    fetch();
    EXPECT_TRUE(store->insights().isEmpty());
    ASSERT_TRUE(store->errorMessage());
    EXPECT_FALSE(store->isLoading());
    EXPECT_FALSE(store->lastFetchedAt());
    fetch();  // nothing to wait for after a failure
    EXPECT_EQ(queries(), 2);
    EXPECT_EQ(titles(), QStringList{"Kept"});
    EXPECT_FALSE(store->errorMessage());

    // One row without a subtitle fails the whole reply with the decoding error's own text.
    QJsonObject broken = insightRow("Broken", "2025-03-05T10:00:00Z");
    broken.insert("subtitle", QJsonValue::Null);
    functions->seedInsights(ada, {broken});
    fetch(true);
    EXPECT_EQ(titles(), QStringList{"Kept"});
    EXPECT_EQ(store->errorMessage(), "key \"subtitle\": expected a text, found null");
}

TEST_F(InsightStoreTest, RepliesFromBeforeAResetOrANewerLoadAreDropped) {
    const QString ada = signInAs("ada@example.com");
    functions->seedInsights(ada, {insightRow("Ada's", "2025-03-01T10:00:00Z")});

    QJsonObject late = insightRow("Late", "2025-03-01T10:00:00Z");
    late.insert("id", json::newUuidString());
    late.insert("user_id", ada);
    backend->addFault({"GET", "/rest/v1/coaching_insights", Fault::Kind::Respond,
                       Response::json(200, QJsonArray{late}), 400});
    auto slow = store->fetchInsights(true);
    spin(50);
    EXPECT_TRUE(store->isLoading());
    store->reset();
    EXPECT_FALSE(store->isLoading());
    awaitTask(std::move(slow));
    EXPECT_TRUE(store->insights().isEmpty());
    EXPECT_FALSE(store->lastFetchedAt());
    EXPECT_FALSE(store->errorMessage());

    // Two loads at once: the first one's answer comes last and is dropped.
    backend->addFault({"GET", "/rest/v1/coaching_insights", Fault::Kind::Respond,
                       Response::text(500, "slow failure", "text/plain"), 400});
    auto older = store->fetchInsights(true);
    spin(50);
    awaitTask(store->fetchInsights(true));
    EXPECT_EQ(titles(), QStringList{"Ada's"});
    EXPECT_FALSE(store->isLoading());
    awaitTask(std::move(older));
    EXPECT_EQ(titles(), QStringList{"Ada's"});
    EXPECT_FALSE(store->errorMessage());
}
