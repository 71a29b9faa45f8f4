/*
 * Checks CalendarSelectionStore from the outside: tests tick calendars, reload, connect and
 * disconnect, then compare the store's state with the requests the backend recorded, the analytics
 * events and the notifications posted. The store works asynchronously, so nearly every step ends
 * by awaiting whenIdle() before its results are read. Listing, saving a choice and disconnecting
 * share one backend path, which is why a fault meant for a save or a disconnect is added after the
 * reload that precedes it. A fault answers one request; the next one reaches the calendar
 * functions again.
 */
#include <QJsonDocument>
#include <QSet>
#include <QUrlQuery>

#include "CalendarFixture.h"
#include "calendar/CalendarSelectionStore.h"
#include "foundation/NotificationHub.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

// Puts a store over the fixture's service and records its outward effects: addresses handed to the
// browser in `opened`, notifications in `posted`.
class SelectionStoreTest : public CalendarTest {
protected:
    void SetUp() override {
        CalendarTest::SetUp();
        CalendarSelectionStore::Options options;
        options.openBrowser = [this](const QUrl& url) { opened.append(url); };
        store = std::make_unique<CalendarSelectionStore>(*service, options);
        // Both observers append to one list, so a test can check the order of the two
        // notifications as well as their number.
        NotificationHub::instance().observe(
            Notifications::calendarEventsInvalidated, &receiver,
            [this](const QVariantMap&) { posted.append("events"); });
        NotificationHub::instance().observe(
            Notifications::calendarConnectionChanged, &receiver,
            [this](const QVariantMap&) { posted.append("connection"); });
    }
    void TearDown() override {
        // A test may end with a save still waiting. It is run to its end while the service and
        // client exist, and the store goes before the service it was built on.
        if (store)
            awaitTask(store->whenIdle());
        store.reset();
        CalendarTest::TearDown();
    }

    void reload() {
        store->reload();
        awaitTask(store->whenIdle());
    }
    const CalendarAccountSection& account(const QString& id) const {
        for (const CalendarAccountSection& a : store->accounts())
            if (a.id == id)
                return a;
        // An exception fails the test at once, where a default section would let it carry on with
        // an account that was not loaded.
        throw std::runtime_error("no such account");
    }
    GoogleCalendarInfo calendarOf(const QString& accountId, int index) const {
        return account(accountId).calendars.at(index);
    }
    // Goes through toggle(), so a second call with the same index undoes the first.
    void tick(const QString& accountId, int index) {
        store->toggle(calendarOf(accountId, index), account(accountId));
    }
    // The choices sent, one set per "select" request. Sets keep the expectations independent of
    // the order in which the ids were written.
    QList<QSet<QString>> selects() const {
        QList<QSet<QString>> out;
        for (const QJsonObject& body : calls("google-calendar-list", "select")) {
            const QStringList ids =
                QJsonValue(body.value("calendar_ids")).toVariant().toStringList();
            out.append(QSet<QString>(ids.cbegin(), ids.cend()));
        }
        return out;
    }

    std::unique_ptr<CalendarSelectionStore> store;
    QList<QUrl> opened;
    QStringList posted;
    QObject receiver;
};

TEST_F(SelectionStoreTest, TicksFollowTheEffectiveChoiceAndItsLimit) {
    signInWithCalendar();
    calendar->addAccount("ada@example.com", makeAccount("work", 12));
    calendar->addAccount("ada@example.com", makeAccount("solo", 1, true, {"solo-c0"}));
    reload();
    // The login account from signInWithCalendar, then "work" and "solo".
    ASSERT_EQ(store->accounts().size(), 3);
    EXPECT_FALSE(store->status());

    // No choice yet: the primary calendar shows as ticked, and only it.
    EXPECT_TRUE(store->isSelected(calendarOf("work", 0), account("work")));
    EXPECT_FALSE(store->isSelected(calendarOf("work", 1), account("work")));

    tick("work", 1);  // from nothing: {primary, this one}
    EXPECT_EQ(store->selectedByAccount().value("work"), (QSet<QString>{"work-c0", "work-c1"}));
    // Adds c2 to c9 to the two already ticked, which makes exactly 10.
    for (int i = 2; i < 10; ++i)
        tick("work", i);
    EXPECT_EQ(store->selectedByAccount().value("work").size(), 10);
    // Taken just before the eleventh tick: a refused tick must leave the version alone as well as
    // the set, since nothing changed.
    const qint64 version = store->selectionVersion();
    tick("work", 10);
    EXPECT_EQ(store->status(), u"Up to 10 calendars per account.");
    EXPECT_EQ(store->selectedByAccount().value("work").size(), 10);
    EXPECT_EQ(store->selectionVersion(), version);
    tick("work", 9);  // unticking still works at the limit
    EXPECT_EQ(store->selectedByAccount().value("work").size(), 9);

    // A burst of changes ends in one request with the final choice.
    awaitTask(store->whenIdle());
    // Nothing was awaited between the ticks, so ten accepted ticks and one untick collapse into a
    // single save of 10 - 1 = 9 calendars, with one analytics event and one notification.
    ASSERT_EQ(selects().size(), 1);
    EXPECT_EQ(selects()[0].size(), 9);
    EXPECT_EQ(eventCount("calendar_selection_changed"), 1u);
    EXPECT_EQ(analytics->events("calendar_selection_changed")[0].properties->value("count"), 9);
    EXPECT_EQ(posted, QStringList{"events"});

    // Unticking the only ticked calendar saves an empty list; the primary shows again.
    tick("solo", 0);
    awaitTask(store->whenIdle());
    EXPECT_TRUE(store->selectedByAccount().value("solo").isEmpty());
    EXPECT_TRUE(store->isSelected(calendarOf("solo", 0), account("solo")));
    EXPECT_EQ(selects().size(), 2);
    EXPECT_TRUE(selects()[1].isEmpty());
}

// The account starts with a choice of its own on purpose. From {c2}, ticking c1 twice returns to
// {c2}, which equals what was last saved. From an empty choice the first tick would also add the
// primary, and the second would leave {c0}, not the empty set it began with.
TEST_F(SelectionStoreTest, AChangeUndoneWithinTheWaitSendsNothing) {
    signInWithCalendar();
    calendar->addAccount("ada@example.com", makeAccount("work", 3, true, {"work-c2"}));
    reload();
    tick("work", 1);
    tick("work", 1);
    awaitTask(store->whenIdle());
    EXPECT_TRUE(selects().isEmpty());
}

TEST_F(SelectionStoreTest, ATickWhileASaveIsInFlightIsSentAfterIt) {
    signInWithCalendar();
    calendar->addAccount("ada@example.com", makeAccount("work", 3));
    reload();
    backend->addFault(
        {{}, kListPath, Fault::Kind::Respond, Response::json(200, QJsonObject{{"ok", true}}), 400});
    tick("work", 1);
    // The second tick has to come after the first save was sent; any sooner and both changes would
    // merge into one request.
    ASSERT_TRUE(waitFor([&] { return selects().size() == 1; }));
    tick("work", 2);
    awaitTask(store->whenIdle());
    ASSERT_EQ(selects().size(), 2);
    EXPECT_EQ(selects()[0], (QSet<QString>{"work-c0", "work-c1"}));
    // The follow-up save carries the whole choice, not just the calendar added since.
    EXPECT_EQ(selects()[1], (QSet<QString>{"work-c0", "work-c1", "work-c2"}));
    EXPECT_EQ(store->lastSavedSelection().value("work"), selects()[1]);
}

// {"ok": false} arrives with status 200 and no "error" text, so the service throws its
// invalidResponse error and the store shows that description.
TEST_F(SelectionStoreTest, AFailedSaveShowsItsErrorAndTheNextChangeSendsAgain) {
    signInWithCalendar();
    calendar->addAccount("ada@example.com", makeAccount("work", 3));
    reload();
    backend->addFault(
        {{}, kListPath, Fault::Kind::Respond, Response::json(200, QJsonObject{{"ok", false}})});
    tick("work", 1);
    awaitTask(store->whenIdle());
    EXPECT_EQ(store->status(), u"The server returned an unexpected response.");
    // The last saved choice moves only on success. That leaves c1 counted as unsaved, so the next
    // change sends it along.
    EXPECT_FALSE(store->lastSavedSelection().value("work").contains("work-c1"));
    EXPECT_TRUE(posted.isEmpty());
    tick("work", 2);
    awaitTask(store->whenIdle());
    EXPECT_EQ(selects().size(), 2);
    // Index 1 is "work", after the login account. Its three calendars are c0, added with the first
    // tick, c1 from the failed save and c2.
    EXPECT_EQ(calendar->accounts("ada@example.com")[1].selected.size(), 3);
}

TEST_F(SelectionStoreTest, AReloadAdoptsTheServersChoiceOnlyWhereNothingChangedHere) {
    signInWithCalendar();
    calendar->addAccount("ada@example.com", makeAccount("gone", 2, true, {"gone-c1"}));
    calendar->addAccount("ada@example.com", makeAccount("kept", 3, true, {"kept-c2"}));
    calendar->addAccount("ada@example.com",
                         makeAccount("pruned", 2, true, {"pruned-c1", "deleted"}));
    calendar->addAccount("ada@example.com", makeAccount("offline", 2, false, {"deleted"}));
    reload();
    // "deleted" is in neither account's calendar list. The unreachable account keeps it, because
    // its list cannot show that the calendar is gone; the reachable one drops it.
    EXPECT_EQ(store->selectedByAccount().value("offline"), QSet<QString>{"deleted"});
    EXPECT_EQ(store->selectedByAccount().value("pruned"), QSet<QString>{"pruned-c1"});
    awaitTask(store->whenIdle());
    ASSERT_EQ(selects().size(), 1);  // the pruned choice is written back; the offline one not
    EXPECT_EQ(selects()[0], QSet<QString>{"pruned-c1"});

    // A tick during the next load keeps every local choice; only new accounts adopt.
    calendar->addAccount("ada@example.com", makeAccount("fresh", 2, true, {"fresh-c1"}));
    // Builds the next reply by hand from the backend's accounts, with two differences: "gone" is
    // left out, and "kept" claims a choice of c0 that conflicts with the local one.
    QList<localbackend::CalendarAccount> accounts = calendar->accounts("ada@example.com");
    QJsonArray reply;
    for (const auto& a : accounts) {
        if (a.id == u"gone")
            continue;
        QStringList selected = a.id == u"kept" ? QStringList{"kept-c0"} : a.selected;
        reply.append(QJsonObject{{"id", a.id},
                                 {"email", a.email},
                                 {"source", a.source},
                                 {"reachable", a.reachable},
                                 {"calendars", a.calendars},
                                 {"selected", QJsonArray::fromStringList(selected)}});
    }
    // A copy taken before the reload, which empties accounts(); looking the section up afterwards
    // would throw.
    const CalendarAccountSection kept = account("kept");
    backend->addFault({{},
                       kListPath,
                       Fault::Kind::Respond,
                       Response::json(200, QJsonObject{{"accounts", reply}}),
                       300});
    store->reload();
    EXPECT_EQ(store->status(), u"Loading calendars…");
    EXPECT_TRUE(store->accounts().isEmpty());
    store->toggle(kept.calendars[1], kept);
    awaitTask(store->whenIdle());
    EXPECT_FALSE(store->status());
    // The tick adds c1 to the local {c2}; the server's c0 is ignored because the choice changed
    // while the load was running.
    EXPECT_EQ(store->selectedByAccount().value("kept"), (QSet<QString>{"kept-c1", "kept-c2"}));
    EXPECT_EQ(store->selectedByAccount().value("fresh"), QSet<QString>{"fresh-c1"});
    // An account missing from the reply is dropped from both maps, even though a local change was
    // made during the load.
    EXPECT_FALSE(store->selectedByAccount().contains("gone"));
    EXPECT_FALSE(store->lastSavedSelection().contains("gone"));
    EXPECT_EQ(selects().last(), (QSet<QString>{"kept-c1", "kept-c2"}));
}

TEST_F(SelectionStoreTest, OnlyTheNewestReloadOfTheSameSignInWrites) {
    signInWithCalendar();
    backend->addFault(
        {{}, kListPath, Fault::Kind::Respond, Response::json(500, QJsonObject{}), 300});
    // The first reload takes the delayed failure and the second gets the normal reply, so the
    // older result comes back last.
    store->reload();
    store->reload();
    awaitTask(store->whenIdle());
    EXPECT_FALSE(store->status());  // the older reload's failure is not shown
    EXPECT_EQ(store->accounts().size(), 1);

    backend->addFault({{}, kListPath, Fault::Kind::Respond, Response::json(503, QJsonObject{})});
    reload();
    // With no newer reload to replace it, a failure is shown, and the list stays empty.
    EXPECT_EQ(store->status(), u"Edge Function returned a non-2xx status code: 503");
    EXPECT_TRUE(store->accounts().isEmpty());

    // A reply that comes back after a sign-out is someone else's by then.
    calendar->addAccount("ada@example.com", makeAccount("work", 1));
    backend->addFault(
        {{},
         kListPath,
         Fault::Kind::Respond,
         Response::json(200, QJsonObject{{"accounts",
                                          QJsonArray{QJsonObject{{"id", "work"},
                                                                 {"email", "w@x.com"},
                                                                 {"source", "login"},
                                                                 {"reachable", true},
                                                                 {"calendars", QJsonArray{}},
                                                                 {"selected", QJsonArray{"c"}}}}}}),
         500});
    store->reload();
    // Four list requests: the two overlapping reloads, the 503 and this one. Waiting for the
    // fourth makes sure the sign-out happens with the request already sent.
    ASSERT_TRUE(waitFor([&] { return calls("google-calendar-list", "list").size() == 4; }));
    awaitTask(client->auth().signOut());
    awaitTask(store->whenIdle());
    EXPECT_TRUE(store->accounts().isEmpty());
    // The late reply names "work" with a selected calendar, so adopting it would be visible here.
    // The loading status is cleared all the same.
    EXPECT_FALSE(store->selectedByAccount().contains("work"));
    EXPECT_FALSE(store->status());
}

TEST_F(SelectionStoreTest, AConnectionStartedHereIsClaimedWhenTheBrowserReturns) {
    signInWithCalendar();
    store->startDedicatedConnect();
    awaitTask(store->whenIdle());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(eventCount("calendar_dedicated_connect_started"), 1u);
    const QString nonce = calendar->lastNonce();
    // The browser gets the nonce the backend issued, which ties the returning link to this
    // attempt.
    EXPECT_EQ(QUrlQuery(opened[0]).queryItemValue("nonce"), nonce);

    const qint64 generation = service->cacheGeneration();
    // QUrl lowercases the host, so the capitals do not matter, and of two nonces the first one
    // counts: "other" would not have matched the connection started above.
    EXPECT_TRUE(
        store->handleLink(QUrl("tessarine://Calendar-Connected?nonce=" + nonce + "&nonce=other")));
    awaitTask(store->whenIdle());
    EXPECT_EQ(eventCount("calendar_dedicated_connect_completed"), 1u);
    EXPECT_FALSE(store->connectError());
    EXPECT_EQ(calendar->accounts("ada@example.com").size(), 2);
    // A successful claim invalidates the service's caches, which moves the generation.
    EXPECT_GT(service->cacheGeneration(), generation);
    EXPECT_EQ(posted, (QStringList{"connection", "events"}));
    // False tells the caller that the link is not a calendar link.
    EXPECT_FALSE(store->handleLink(QUrl("tessarine://auth/callback?code=x")));
}

TEST_F(SelectionStoreTest, ALinkNoConnectionHereWaitsForIsNotClaimed) {
    signInWithCalendar();
    // Without a nonce, with an empty one, or with one nobody here started (under any scheme):
    // no claim, no event, and the caches and both notifications all the same.
    for (const char* link :
         {"tessarine://calendar-connected",
          "tessarine://calendar-connected?nonce=", "tessarine://calendar-connected?nonce=planted",
          "https://calendar-connected/?nonce=planted"}) {
        // Emptied for each link, so each one has to post the pair by itself.
        posted.clear();
        EXPECT_TRUE(store->handleLink(QUrl(link)));
        awaitTask(store->whenIdle());
        EXPECT_EQ(posted, (QStringList{"connection", "events"})) << link;
    }
    EXPECT_TRUE(calls("google-calendar-connect", "claim").isEmpty());
    // A sum of zero means neither event was recorded: an ignored link is not counted as a failed
    // connection.
    EXPECT_EQ(eventCount("calendar_dedicated_connect_completed") +
                  eventCount("calendar_dedicated_connect_failed"),
              0u);

    // A connection started under another sign-in is not this one's to claim.
    store->startDedicatedConnect();
    awaitTask(store->whenIdle());
    const QString nonce = calendar->lastNonce();
    awaitTask(client->auth().signOut());
    signIn(*client, "bo@example.com");
    // The nonce is one this store did start, but under ada's sign-in. With bo signed in, even a
    // direct call sends no claim.
    awaitTask(store->completeDedicatedConnect(nonce));
    EXPECT_TRUE(calls("google-calendar-connect", "claim").isEmpty());
}

TEST_F(SelectionStoreTest, FailuresOfTheConnectionShowAsTheConnectError) {
    signInWithCalendar();
    backend->addFault({{},
                       kConnectPath,
                       Fault::Kind::Respond,
                       Response::json(200, QJsonObject{{"url", "::not a url::"}})});
    store->startDedicatedConnect();
    awaitTask(store->whenIdle());
    EXPECT_EQ(store->connectError(), u"The server returned an unexpected response.");
    // The address is checked before the browser is involved, so a bad one opens nothing.
    EXPECT_TRUE(opened.isEmpty());

    store->startDedicatedConnect();
    // Checked before awaiting, so the clearing cannot depend on the reply.
    EXPECT_FALSE(store->connectError());  // cleared as a new attempt starts
    awaitTask(store->whenIdle());
    // Starting and claiming share this path. Added before the start had finished, the fault would
    // have answered that request instead of the claim.
    backend->addFault({{},
                       kConnectPath,
                       Fault::Kind::Respond,
                       Response::json(409, QJsonObject{{"error", "Account already connected"}})});
    awaitTask(store->completeDedicatedConnect(calendar->lastNonce()));
    EXPECT_EQ(store->connectError(), u"Account already connected");
    EXPECT_EQ(eventCount("calendar_dedicated_connect_failed"), 1u);
    // A failed claim still posts both notifications, while the failed start above posted none.
    EXPECT_EQ(posted, (QStringList{"connection", "events"}));
}

TEST_F(SelectionStoreTest, DisconnectDropsTheAccountOrShowsWhyNot) {
    signInWithCalendar();
    calendar->addAccount("ada@example.com", makeAccount("work", 2, true, {"work-c1"}));
    reload();
    backend->addFault({{},
                       kListPath,
                       Fault::Kind::Respond,
                       Response::json(500, QJsonObject{{"error", "Try later"}})});
    store->disconnect("work");
    awaitTask(store->whenIdle());
    // The backend client's own text, unchanged.
    EXPECT_EQ(store->status(), u"Edge Function returned a non-2xx status code: 500");
    // A failed disconnect leaves the account and its choice as they were; removal waits for the
    // server's consent.
    EXPECT_TRUE(store->selectedByAccount().contains("work"));
    EXPECT_EQ(store->accounts().size(), 2);

    store->disconnect("work");
    awaitTask(store->whenIdle());
    EXPECT_EQ(eventCount("calendar_account_disconnected"), 1u);
    EXPECT_FALSE(store->selectedByAccount().contains("work"));
    EXPECT_EQ(store->accounts().size(), 1);  // reloaded
    // One notification for two attempts: the failed one posted nothing.
    EXPECT_EQ(posted, QStringList{"events"});
}

}  // namespace
}  // namespace tessarine::testing
