/*
 * Drives PeopleStore through a signed-in client and judges it by the list it publishes, the
 * requests the backend recorded and the rows the backend holds. The store's clock is the fixture's
 * `now`, so a test ages the cache by moving that field and not by waiting. Rows go in through
 * addRow before a read, while faults replace an answer or hold it back, to bring about failures
 * and overlapping operations. Demo edits live outside the store in the user defaults, so they are
 * removed before and after each test.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include "BackendFixture.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "foundation/Json.h"
#include "foundation/UserDefaults.h"
#include "people/PeopleStore.h"
#include "shared/DemoPeople.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

// Gives each test a new store over a signed-in client, with helpers that add rows, wait for a
// refresh and look at what was sent or stored.
class PeopleStoreTest : public BackendTest {
protected:
    // The base set-up comes first, because signing in and building the store both use its client.
    // The clock lambda reads `now` on each call, so a test that moves the field later moves the
    // store's time with it.
    void SetUp() override {
        BackendTest::SetUp();
        UserDefaults::standard().remove(PeopleStore::demoEditsKey);
        session = signIn(*client);
        userId = json::uuidString(session.user.id);
        store =
            std::make_unique<PeopleStore>(*client, PeopleStore::Options{[this] { return now; }});
    }
    void TearDown() override {
        // The store goes before the base class is torn down, because it refers to the fixture's
        // client.
        store.reset();
        UserDefaults::standard().remove(PeopleStore::demoEditsKey);
        BackendTest::TearDown();
    }

    // Without an owner the row belongs to the signed-in user; another id makes a row that the
    // user's reads must leave out. The four standard fields are inserted after `extra` and so win
    // over equal keys in it.
    void addRow(const QString& canonicalId, const QString& name, QJsonObject extra = {},
                const QString& owner = {}) {
        extra.insert("id", json::newUuidString());
        extra.insert("user_id", owner.isEmpty() ? userId : owner);
        extra.insert("canonical_id", canonicalId);
        extra.insert("display_name", name);
        backend->tables().insertRow("people", extra);
    }
    // The number of these requests is how the tests tell an answer from the cache from a real
    // read.
    QList<localbackend::Request> peopleRequests(const QByteArray& method) const {
        QList<localbackend::Request> out;
        for (const auto& r : backend->requests())
            if (r.method == method && r.path == u"/rest/v1/people")
                out.append(r);
        return out;
    }
    // `refresh` raises the loading flag before it returns, unless the cache has already answered,
    // so the wait cannot end before a read has finished. A failed ASSERT_TRUE leaves only this
    // helper; the calling test goes on.
    void refreshAndWait(bool force = false) {
        store->refresh(force);
        ASSERT_TRUE(waitFor([&] { return !store->isLoading(); }));
    }
    QStringList ids() const {
        QStringList out;
        for (const DetectedPerson& p : store->people())
            out.append(p.id);
        return out;
    }
    // Gives an empty object when there is no such row, so a missing row shows up as failed
    // comparisons of its fields.
    QJsonObject rowOf(const QString& canonicalId) const {
        for (const QJsonValue& row : backend->tables().rows("people"))
            if (row.toObject().value("canonical_id") == canonicalId)
                return row.toObject();
        return {};
    }

    AuthSession session;
    QString userId;
    // A fixed moment, 2026-01-01T00:00:00Z, which the test of note edits expects back as the text
    // of last_analyzed_at.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    std::unique_ptr<PeopleStore> store;
};

TEST_F(PeopleStoreTest, ReadsOnlyTheUsersRowsAndAtMostOncePerFreshnessWindow) {
    addRow("grace@example.com", "Grace Hopper");
    addRow("ada@example.com", "Ada Lovelace");
    // Owned by a made-up other user, so it must not turn up in the list.
    addRow("mallory@example.com", "Mallory", {}, json::newUuidString());

    refreshAndWait();
    EXPECT_EQ(ids(), (QStringList{"grace@example.com", "ada@example.com"})) << "the answer's order";
    EXPECT_FALSE(store->isShowingDemoData());
    ASSERT_EQ(peopleRequests("GET").size(), 1);
    // The read names the signed-in user itself, not only through the backend's row policies.
    EXPECT_TRUE(peopleRequests("GET")[0].query.contains({"user_id", "eq." + userId}));

    // One second inside the window of 180, so neither of the next two refreshes may send a
    // request.
    now = now.addSecs(179);
    refreshAndWait();
    refreshAndWait();
    EXPECT_EQ(peopleRequests("GET").size(), 1);
    // Answered from the cache twice, and the cache still holds them.
    EXPECT_EQ(ids(), (QStringList{"grace@example.com", "ada@example.com"}));
    EXPECT_EQ(store->cachedRemotePeople().size(), 2);
    refreshAndWait(true);
    EXPECT_EQ(peopleRequests("GET").size(), 2);
    // The forced read renewed the fetch time, so the age is counted from there: 181 seconds, just
    // past the window, and this refresh reads again without force.
    now = now.addSecs(181);
    refreshAndWait();
    EXPECT_EQ(peopleRequests("GET").size(), 3);
}

TEST_F(PeopleStoreTest, ARefreshWhileOneRunsIsDroppedEvenWhenForced) {
    // The answer is held back, so the first refresh is still running when the forced one is asked
    // for.
    backend->addFault(Fault("GET", "/rest/v1/people", Fault::Kind::Respond,
                            Response::json(200, QJsonArray()), 300));
    store->refresh();
    EXPECT_TRUE(store->isLoading());
    store->refresh(true);
    ASSERT_TRUE(waitFor([&] { return !store->isLoading(); }));
    // Leaves time for a second read, had one been queued behind the first, to reach the backend
    // before the requests are counted.
    spin(100);
    EXPECT_EQ(peopleRequests("GET").size(), 1);
}

TEST_F(PeopleStoreTest, NoRowsShowTheDemoPersonsWithStoredEditsAndTheEmptyAnswerIsCached) {
    const QString manager = DemoPeople::engineeringManager().id;
    // Nothing has been read yet, so this edit changes no published person and goes only into the
    // stored edits.
    awaitTask(store->updateInsights(manager, "Edited", "## Mine"));
    refreshAndWait();
    ASSERT_EQ(store->people().size(), 3);
    EXPECT_TRUE(store->isShowingDemoData());
    for (const DetectedPerson& p : store->people())
        EXPECT_TRUE(p.isDemo);
    const auto edited = store->findPerson(manager);
    ASSERT_TRUE(edited && edited->enrichedInsights);
    EXPECT_EQ(edited->enrichedInsights->summary, QStringLiteral("Edited"));
    // Made before the demo persons were listed, so it counted from nothing.
    EXPECT_EQ(edited->enrichedInsights->version, 1);
    // The stored edit carries no count; applyDemoEdits takes this one from the demo person.
    EXPECT_EQ(edited->enrichedInsights->analyzedMeetingCount, 1);
    EXPECT_EQ(edited->enrichedInsights->lastAnalyzedAt, now);
    // Compared as a whole person: an edit of one demo person leaves the others as they are
    // defined.
    EXPECT_EQ(store->findPerson(DemoPeople::productManager().id), DemoPeople::productManager());

    // The clock has not moved, so the empty answer is still fresh, and the demo persons come up
    // again without a second GET.
    refreshAndWait();
    EXPECT_EQ(peopleRequests("GET").size(), 1);
    EXPECT_TRUE(store->isShowingDemoData());
}

TEST_F(PeopleStoreTest, AFailedReadRepublishesTheCacheOrTheDemoPersons) {
    // One row that cannot be read fails the whole first read: nothing is cached yet.
    addRow("ada@example.com", "Ada Lovelace");
    backend->tables().insertRow("people", {{"id", json::newUuidString()},
                                           {"user_id", userId},
                                           {"canonical_id", "nameless@example.com"}});
    refreshAndWait();
    // The failed read falls back on a cache that is still empty, and an empty result shows the
    // demo persons. No fetch time is set, so the failure does not count as a fresh read.
    EXPECT_TRUE(store->isShowingDemoData());
    EXPECT_FALSE(store->lastFetchedAt());

    // The table still holds the unreadable row, so a readable answer has to come from a fault.
    backend->addFault(
        Fault("GET", "/rest/v1/people", Fault::Kind::Respond,
              Response::json(200, QJsonArray{QJsonObject{{"id", json::newUuidString()},
                                                         {"canonical_id", "ada@example.com"},
                                                         {"display_name", "Ada Lovelace"}}})));
    refreshAndWait(true);
    EXPECT_EQ(ids(), QStringList{"ada@example.com"});
    const auto fetchedAt = store->lastFetchedAt();
    ASSERT_TRUE(fetchedAt);

    // Moves the clock so that a fetch time wrongly renewed by the failed read would differ from
    // the one noted above.
    now = now.addSecs(10);
    backend->addFault(Fault("GET", "/rest/v1/people", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "down"}})));
    refreshAndWait(true);
    EXPECT_EQ(ids(), QStringList{"ada@example.com"});
    EXPECT_FALSE(store->isShowingDemoData());
    EXPECT_EQ(store->lastFetchedAt(), fetchedAt);
}

TEST_F(PeopleStoreTest, UnusableNamesAndAddressesAreRefusedWithoutARequest) {
    // The first two have a usable address and fail on the name, which trims to nothing. The other
    // three have a usable name and fail because their e-mail text gives no key.
    const std::pair<QString, QString> cases[] = {
        {"   ", "ada@example.com"},
        {"\n\n", "ada@example.com"},
        {"Ada", "ada at example.com"},
        {"Ada", "Ada Lovelace"},
        {"Ada", "team"},
    };
    for (const auto& [name, email] : cases)
        EXPECT_FALSE(awaitTask(store->addPerson(name, email)))
            << name.toStdString() << email.toStdString();
    EXPECT_TRUE(peopleRequests("POST").isEmpty());
}

TEST_F(PeopleStoreTest, AddingTrimsAndLowerCasesSortsByNameAndEndsTheCachesFreshness) {
    // Stored against the order of names, so the result shows that adding sorts the whole list and
    // does not merely place the new person.
    addRow("zed@example.com", "zed Zimmer");
    addRow("bea@example.com", "Bea Brown");
    refreshAndWait();
    ASSERT_TRUE(store->lastFetchedAt());

    const auto id = awaitTask(store->addPerson("  Ada Lovelace \t", "Ada.Lovelace@Example.COM "));
    EXPECT_EQ(id, QStringLiteral("ada.lovelace@example.com"));
    const QJsonObject row = rowOf("ada.lovelace@example.com");
    EXPECT_EQ(row.value("display_name").toString(), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(row.value("aliases").toArray(),
              (QJsonArray{"Ada Lovelace", "ada.lovelace@example.com"}));
    // Compared as parsed ids, so the way the id is written as text does not matter.
    EXPECT_EQ(json::parseUuid(row.value("user_id").toString()), session.user.id);
    EXPECT_EQ(ids(),
              (QStringList{"ada.lovelace@example.com", "bea@example.com", "zed@example.com"}));
    // The cache is appended to and not sorted: the new person stands last here, although first in
    // the published list.
    EXPECT_EQ(store->cachedRemotePeople().last().id, QStringLiteral("ada.lovelace@example.com"));
    const auto added = store->findPerson(*id);
    EXPECT_EQ(added->firstSeen, now);
    EXPECT_TRUE(added->meetingIds.isEmpty());
    EXPECT_FALSE(added->enrichedInsights);

    // Already listed: the id at once, nothing sent.
    const int posts = int(peopleRequests("POST").size());
    EXPECT_EQ(awaitTask(store->addPerson("Someone Else", "ADA.LOVELACE@example.com")), id);
    EXPECT_EQ(peopleRequests("POST").size(), posts);

    // Adding cleared the fetch time, so the refresh below reads the table without force although
    // the clock has stood still.
    EXPECT_FALSE(store->lastFetchedAt());
    refreshAndWait();
    EXPECT_EQ(peopleRequests("GET").size(), 2);
}

TEST_F(PeopleStoreTest, AddingWhileDemoPersonsShowLeavesOnlyTheNewPersonAndKeepsAnExistingRow) {
    // The table is empty at this point, which brings up the demo persons the test starts from.
    refreshAndWait();
    ASSERT_TRUE(store->isShowingDemoData());
    // A demo person's address is already listed.
    EXPECT_EQ(awaitTask(store->addPerson("Maya", DemoPeople::engineeringManager().id)),
              DemoPeople::engineeringManager().id);
    EXPECT_TRUE(peopleRequests("POST").isEmpty());

    // The table knows the address under another name, but the list does not show it yet.
    addRow("ada@example.com", "Countess of Lovelace");
    EXPECT_EQ(awaitTask(store->addPerson("Ada", "ada@example.com")),
              QStringLiteral("ada@example.com"));
    EXPECT_FALSE(store->isShowingDemoData());
    ASSERT_EQ(ids(), QStringList{"ada@example.com"});
    // The list shows the name as typed while the table keeps the one it had, because the insert
    // leaves an existing row alone. The two differ until the next read.
    EXPECT_EQ(store->people()[0].displayName, QStringLiteral("Ada"));
    EXPECT_EQ(rowOf("ada@example.com").value("display_name").toString(),
              QStringLiteral("Countess of Lovelace"));
    // Still one row: the insert met the existing one under the same user_id and canonical_id.
    EXPECT_EQ(backend->tables().rows("people").size(), 1);
}

TEST_F(PeopleStoreTest, NoteEditsCountVersionsAndKeepTheCacheCurrent) {
    const QString meeting = json::newUuidString();
    // The two rows cover both cases of counting. Ada has a meeting id but no notes, so her edit
    // starts at version 1 and counts 1 meeting; Grace has notes at version 3 made from no
    // meetings, so hers becomes version 4 and stays at 0.
    addRow("ada@example.com", "Ada", {{"analyzed_meeting_ids", QJsonArray{meeting}}});
    addRow("grace@example.com", "Grace",
           {{"insights_markdown", "old"}, {"version", 3}, {"analyzed_meeting_ids", QJsonArray{}}});
    refreshAndWait();

    EXPECT_TRUE(awaitTask(store->updateInsights("ada@example.com", "Sharp", "  ## Notes\n")));
    auto ada = store->findPerson("ada@example.com")->enrichedInsights;
    ASSERT_TRUE(ada);
    EXPECT_EQ(ada->version, 1);
    EXPECT_EQ(ada->analyzedMeetingCount, 1) << "the person's meeting ids";
    EXPECT_EQ(ada->insightsMarkdown, QStringLiteral("  ## Notes\n")) << "sent exactly as typed";
    const QJsonObject row = rowOf("ada@example.com");
    EXPECT_EQ(row.value("summary").toString(), QStringLiteral("Sharp"));
    EXPECT_EQ(row.value("version").toInteger(), 1);
    EXPECT_EQ(row.value("last_analyzed_at").toString(), QStringLiteral("2026-01-01T00:00:00Z"));
    ASSERT_EQ(peopleRequests("PATCH").size(), 1);
    // Both filters matter, since a canonical_id is an e-mail address that other users may have
    // among their people too.
    const auto& query = peopleRequests("PATCH")[0].query;
    EXPECT_TRUE(query.contains({"user_id", "eq." + userId}));
    EXPECT_TRUE(query.contains({"canonical_id", "eq.ada@example.com"}));

    EXPECT_TRUE(awaitTask(store->updateInsights("grace@example.com", "", "new")));
    EXPECT_EQ(store->findPerson("grace@example.com")->enrichedInsights->version, 4);
    EXPECT_EQ(store->findPerson("grace@example.com")->enrichedInsights->analyzedMeetingCount, 0);

    // The cache carries the edits, so a refresh within the window shows them.
    refreshAndWait();
    EXPECT_EQ(peopleRequests("GET").size(), 1);
    EXPECT_EQ(store->findPerson("ada@example.com")->enrichedInsights->summary,
              QStringLiteral("Sharp"));
}

TEST_F(PeopleStoreTest, AFailedEditIsReportedAndTheNotesStayAsTheyWere) {
    addRow("ada@example.com", "Ada", {{"insights_markdown", "kept"}, {"version", 2}});
    refreshAndWait();
    // A copy of the whole person, so the comparison after the failed save covers every field that
    // takes part in equality and not just the text.
    const auto before = store->findPerson("ada@example.com");

    backend->addFault(Fault("PATCH", "/rest/v1/people", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"message", "down"}})));
    EXPECT_FALSE(awaitTask(store->updateInsights("ada@example.com", "s", "lost")));
    // The edit was on show while it was being saved, so this equality proves that it was taken
    // back.
    EXPECT_EQ(store->findPerson("ada@example.com"), before);

    // A person the table does not hold is no save either.
    EXPECT_FALSE(awaitTask(store->updateInsights("nobody@example.com", "s", "m")));
    // The request did go out, with version 1 because the person is not listed. What makes it a
    // failure is the answer, which holds no updated row.
    EXPECT_EQ(peopleRequests("PATCH").last().body.contains("\"version\":1"), true);
}

TEST_F(PeopleStoreTest, EditingADemoPersonStaysOnThisComputer) {
    refreshAndWait();
    const QString staff = DemoPeople::staffEngineer().id;
    EXPECT_TRUE(awaitTask(store->updateInsights(staff, "Mine", "Edited notes")));
    EXPECT_TRUE(peopleRequests("PATCH").isEmpty());
    const auto stored = PeopleStore::loadDemoEdits();
    ASSERT_TRUE(stored.contains(staff));
    // Version 3, because the edit was made with the demo persons listed and this one's notes stand
    // at version 2. An edit made before they are listed would start at 1.
    EXPECT_EQ(stored[staff], (DemoEdit{"Mine", "Edited notes", 3, now}));

    // The edit outlives a reset and shows again with the demo persons.
    store->reset();
    EXPECT_TRUE(PeopleStore::loadDemoEdits().contains(staff));
    // The reset cleared the fetch time, so this refresh reads the table again, finds it empty and
    // lays the stored edit over the demo persons.
    refreshAndWait();
    EXPECT_EQ(store->findPerson(staff)->enrichedInsights->insightsMarkdown,
              QStringLiteral("Edited notes"));

    // An unreadable map counts as empty; the next edit replaces it.
    UserDefaults::standard().set(PeopleStore::demoEditsKey,
                                 QByteArray("{\"x\": {\"summary\": 1}}"));
    EXPECT_TRUE(PeopleStore::loadDemoEdits().isEmpty());
    EXPECT_TRUE(awaitTask(store->updateInsights(staff, "Again", "n")));
    // Only the new edit is left: the unreadable map was loaded as empty, so writing it back
    // dropped the entry under x.
    EXPECT_EQ(PeopleStore::loadDemoEdits().keys(), QStringList{staff});
}

TEST_F(PeopleStoreTest, AReadThatEndsAfterSignOutNeverShowsThePreviousUsersPeople) {
    addRow("ada@example.com", "Ada");
    // The held-back answer carries a person, so that a late publication would be visible in the
    // list.
    backend->addFault(
        Fault("GET", "/rest/v1/people", Fault::Kind::Respond,
              Response::json(200, QJsonArray{QJsonObject{{"id", json::newUuidString()},
                                                         {"canonical_id", "ada@example.com"},
                                                         {"display_name", "Ada"}}}),
              400));
    store->refresh();
    // Waits until the request has reached the backend, so the reset falls between the request and
    // its answer.
    ASSERT_TRUE(waitFor([&] { return peopleRequests("GET").size() == 1; }));
    store->reset();
    // The reset itself ends the loading state. Otherwise the next user's refresh would be dropped
    // as a second one while the old read still ran.
    EXPECT_FALSE(store->isLoading());
    // The next user's refresh runs while the old answer is still on its way.
    awaitTask(client->auth().signOut());
    signIn(*client, QStringLiteral("grace@example.com"));
    store->refresh();
    ASSERT_TRUE(waitFor([&] { return !store->isLoading(); }));
    // Longer than the 400 by which the first answer is held back, so that answer has come in
    // before the checks below.
    spin(500);
    EXPECT_TRUE(store->isShowingDemoData());
    EXPECT_FALSE(store->findPerson("ada@example.com"));
    // The cache is checked as well as the list, because a later failed read would publish whatever
    // it holds.
    for (const DetectedPerson& p : store->cachedRemotePeople())
        EXPECT_NE(p.id, QStringLiteral("ada@example.com"));
}

TEST_F(PeopleStoreTest, FindIsExactAndResetEmptiesEverything) {
    addRow("ada@example.com", "Ada");
    refreshAndWait();
    EXPECT_TRUE(store->findPerson("ada@example.com"));
    // Ids are lower-cased when a person is added, but the look-up itself does not change the text
    // it is given.
    EXPECT_FALSE(store->findPerson("Ada@example.com"));
    store->reset();
    EXPECT_TRUE(store->people().isEmpty());
    EXPECT_TRUE(store->cachedRemotePeople().isEmpty());
    EXPECT_FALSE(store->lastFetchedAt());
    EXPECT_FALSE(store->isShowingDemoData());
}

}  // namespace
}  // namespace tessarine::testing
