/*
 * Drives ProfileStore against a local backend and checks its getters, the stored rows, the
 * requests sent and the analytics events. The fixture signs in first and builds the store on the
 * same client, so a test starts with a session but no profile row. Rows get in through putRow or a
 * REST update, an operation is awaited, and the outcome is read back. Where timing or failure
 * matters, a Fault on the profiles path answers, delays or drops the request instead of the table.
 */
#include <QSignalSpy>

#include "AccountFixture.h"
#include "LocalAuth.h"
#include "RestStore.h"
#include "account/ProfileStore.h"
#include "foundation/Json.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;

class ProfileStoreTest : public AccountTest {
protected:
    // The order matters: signIn uses the base fixture's client, and userId comes from the session
    // that signIn returns.
    void SetUp() override {
        AccountTest::SetUp();
        session = signIn(*client);
        userId = json::uuidString(session.user.id);
        store = std::make_unique<ProfileStore>(*client);
    }
    // Stamps the signed-in user's id on the row, replacing one already there, so callers list just
    // the fields under test.
    void putRow(QJsonObject row) {
        row.insert(QStringLiteral("id"), userId);
        backend->tables().insertRow(QStringLiteral("profiles"), row);
    }
    // Without a row this returns an empty object, whose values read as undefined, so a missing row
    // fails a comparison instead of crashing the test.
    QJsonObject storedRow() const {
        const QJsonArray rows = backend->tables().rows(QStringLiteral("profiles"));
        return rows.isEmpty() ? QJsonObject() : rows.first().toObject();
    }

    AuthSession session;
    QString userId;
    std::unique_ptr<ProfileStore> store;
};

TEST_F(ProfileStoreTest, EnsureProfileRowCreatesTheRowOnceAndNeverChangesAnExistingOne) {
    awaitTask(store->ensureProfileRow());
    QJsonObject row = storedRow();
    EXPECT_EQ(row.value(u"id").toString(), userId);
    EXPECT_EQ(row.value(u"full_name").toString(), u"Local User");
    EXPECT_EQ(row.value(u"email").toString(), u"ada@example.com");
    // Compared as a QJsonValue because toBool() would also give false for a missing key; this way
    // the key must be there and hold false.
    EXPECT_EQ(row.value(u"onboarded"), QJsonValue(false));
    EXPECT_FALSE(row.contains(u"avatar_url")) << "no metadata entry, no key (not null)";

    backend->tables().rows(QStringLiteral("profiles"));
    // Gives the row values that differ from what the first call wrote. If the second call wrote
    // again, "Local User" and false would come back.
    awaitTask(client->from(QStringLiteral("profiles"))
                  .update(QJsonObject{{"full_name", "Ada Lovelace"}, {"onboarded", true}})
                  .eq(QStringLiteral("id"), userId)
                  .execute());
    awaitTask(store->ensureProfileRow());
    row = storedRow();
    EXPECT_EQ(row.value(u"full_name").toString(), u"Ada Lovelace");
    EXPECT_EQ(row.value(u"onboarded"), QJsonValue(true));
    // A second insert for the same user would show here as 2.
    EXPECT_EQ(backend->tables().rows(QStringLiteral("profiles")).size(), 1);
}

TEST_F(ProfileStoreTest, LoadFillsTheFieldsFromTheRowWithTheAccountEmailAsFallback) {
    struct Case {
        const char* name;
        QJsonValue email;
        QString expected;
    };
    // Null and empty are different cases: QJsonValue made from QString() is a string of length
    // zero, not null, so the account's email must not replace it.
    const Case cases[] = {
        {"null email falls back", QJsonValue::Null, QStringLiteral("ada@example.com")},
        {"empty email stays empty", QString(), QString()},
        {"own email", QStringLiteral("a@work.example"), QStringLiteral("a@work.example")},
    };
    for (const Case& c : cases) {
        // putRow inserts rather than updates, so the row of the case before has to go first. In
        // the first pass this matches nothing.
        awaitTask(client->from(QStringLiteral("profiles"))
                      .remove()
                      .eq(QStringLiteral("id"), userId)
                      .execute());
        // Beside the email, the row carries a null title that must read as empty text, answers
        // made of blanks that must count as none, and an unknown numeric key that must not fail
        // the load.
        putRow({{"full_name", "Ada"},
                {"email", c.email},
                {"job_title", QJsonValue::Null},
                {"computed_user_system_prompt", "Be kind."},
                {"onboarding_answers", " \n "},
                {"avatar_url", "https://x/a.png"},
                {"unrelated", 12}});
        // Clears what the previous case loaded, so the checks below can be met by this case's load
        // alone.
        store->reset();
        awaitTask(store->loadProfile());
        EXPECT_EQ(store->email(), c.expected) << c.name;
        EXPECT_EQ(store->fullName(), u"Ada") << c.name;
        EXPECT_EQ(store->jobTitle(), QString()) << c.name;
        EXPECT_EQ(store->systemPrompt(), u"Be kind.");
        // The loaded prompt is the baseline that saveProfile compares with; right after a load it
        // equals the editable one.
        EXPECT_EQ(store->loadedSystemPrompt(), u"Be kind.");
        EXPECT_FALSE(store->hasOnboardingAnswers()) << "blanks only";
        EXPECT_TRUE(store->hasLoadedProfile());
        EXPECT_FALSE(store->error().has_value());
    }
}

TEST_F(ProfileStoreTest, FailedLoadsKeepTheFieldsAndSetTheLoadErrorOnlyBeforeASuccess) {
    // No row yet: the backend's own description, the first-load error, nothing filled.
    QSignalSpy loading(store.get(), &ProfileStore::isLoadingChanged);
    awaitTask(store->loadProfile());
    EXPECT_EQ(loading.count(), 2) << "raised and lowered";
    ASSERT_TRUE(store->error().has_value());
    EXPECT_EQ(store->profileLoadError(), u"Failed to load profile");
    EXPECT_FALSE(store->isLoading());

    putRow({{"full_name", "Ada"}});
    // The first success clears the load error and fills the fields. From here on a failed load is
    // reported through error() alone.
    awaitTask(store->loadProfile());
    EXPECT_TRUE(store->profileLoadError().isEmpty());
    EXPECT_EQ(store->fullName(), u"Ada");

    // A later load does not raise isLoading; a row that does not decode fails the whole load.
    awaitTask(client->from(QStringLiteral("profiles"))
                  .update(QJsonObject{{"onboarding_answers", QJsonObject{{"a", 1}}},
                                      {"full_name", "Changed"}})
                  .eq(QStringLiteral("id"), userId)
                  .execute());
    // Drops the signals of the earlier loads, so the count of 0 below speaks for the next load
    // alone.
    loading.clear();
    awaitTask(store->loadProfile());
    EXPECT_EQ(loading.count(), 0);
    EXPECT_TRUE(store->error().has_value());
    EXPECT_TRUE(store->profileLoadError().isEmpty()) << "a success came first";
    // "Changed" arrived in the same row as the answers that do not decode. The name staying "Ada"
    // shows that no field is taken from a row that fails part way.
    EXPECT_EQ(store->fullName(), u"Ada");
}

TEST_F(ProfileStoreTest, ASlowFetchTimesOutAndItsLateAnswerChangesNothing) {
    putRow({{"full_name", "Ada"}});
    // The second limit is the one for the fetch, in seconds, as the expected message shows. It has
    // to stay below the fault's delay of 1500 ms.
    store->setTimeLimits(8, 1);
    Fault hang;
    hang.method = "GET";
    hang.pathPrefix = QStringLiteral("/rest/v1/profiles");
    hang.kind = Fault::Kind::Respond;
    hang.response = localbackend::Response::json(200, QJsonObject{{"full_name", "Late"}});
    hang.delayMs = 1500;
    backend->addFault(hang);
    awaitTask(store->loadProfile());
    EXPECT_EQ(store->errorMessage(), u"Profile fetch timed out after 1 seconds.");
    EXPECT_FALSE(store->isLoading());
    // The load gives up after about 1000 ms and the answer is due at 1500 ms. Waiting 800 ms more
    // reaches about 1800 ms, so "Late" has had its chance to arrive before the name is checked.
    spin(800);
    EXPECT_EQ(store->fullName(), QString());
}

TEST_F(ProfileStoreTest, ALoadThatEndsAfterSignOutNeverShowsThePreviousUsersProfile) {
    putRow({{"full_name", "Ada"}, {"computed_user_system_prompt", "Secret plans"}});
    Fault slow;
    slow.method = "GET";
    slow.pathPrefix = QStringLiteral("/rest/v1/profiles");
    slow.kind = Fault::Kind::Respond;
    slow.response = localbackend::Response::json(
        200, QJsonObject{{"full_name", "Ada"}, {"computed_user_system_prompt", "Secret plans"}});
    // Long enough for the sign-out and the reset, which start after about 100 ms, to happen while
    // the answer is still on its way.
    slow.delayMs = 400;
    backend->addFault(slow);
    bool finished = false;
    // The store and the flag are passed as parameters, not captured. The closure is a temporary
    // that dies at the end of this statement, while parameters are copied into the coroutine's
    // frame and outlive the suspension.
    auto load = [](ProfileStore* s, bool* done) -> QCoro::Task<> {
        co_await s->loadProfile();
        *done = true;
    }(store.get(), &finished);
    // Lets the request go out under the old session before the user signs out.
    spin(100);
    awaitTask(client->auth().signOut());
    store->reset();
    // The checks below mean something only once the load has ended; before that the fields are
    // empty anyway because of the reset.
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_EQ(store->fullName(), QString());
    EXPECT_EQ(store->systemPrompt(), QString());
    EXPECT_FALSE(store->hasLoadedProfile());
    EXPECT_FALSE(store->isLoading());
}

TEST_F(ProfileStoreTest, SaveSendsThePromptOnlyWhenItChanged) {
    putRow({{"full_name", "Ada"}, {"computed_user_system_prompt", "Be kind."}});
    awaitTask(store->loadProfile());
    // The spaces around the name are deliberate: they must reach the row untrimmed.
    store->setFullName(QStringLiteral("  Ada L  "));
    store->setBackgroundMarkdown(QStringLiteral("# Me"));
    backend->clearRequests();
    awaitTask(store->saveProfile());
    // The name and background go out in one PATCH. The prompt still equals the loaded one, so the
    // second PATCH that carries it is left out.
    EXPECT_EQ(requestCount("PATCH", QStringLiteral("/rest/v1/profiles")), 1);
    EXPECT_TRUE(store->didSave());
    EXPECT_EQ(storedRow().value(u"full_name").toString(), u"  Ada L  ") << "sent as typed";
    EXPECT_EQ(storedRow().value(u"job_title").toString(), QString());

    store->setSystemPrompt(QStringLiteral("Be blunt."));
    backend->clearRequests();
    awaitTask(store->saveProfile());
    EXPECT_EQ(requestCount("PATCH", QStringLiteral("/rest/v1/profiles")), 2);
    // After a successful save the baseline moves to the saved prompt, so the same text would not
    // count as changed again.
    EXPECT_EQ(store->loadedSystemPrompt(), u"Be blunt.");
    EXPECT_EQ(storedRow().value(u"computed_user_system_prompt").toString(), u"Be blunt.");
    // Counts both saves so far: clearRequests empties the request log, not the recorded events.
    EXPECT_EQ(eventCount(QStringLiteral("profile_saved")), 2u);

    // A failed write: nothing counts as saved, the prompt is sent again next time.
    store->setSystemPrompt(QStringLiteral("Be brief."));
    Fault drop;
    drop.method = "PATCH";
    drop.pathPrefix = QStringLiteral("/rest/v1/profiles");
    drop.kind = Fault::Kind::Drop;
    drop.times = -1;
    backend->addFault(drop);
    awaitTask(store->saveProfile());
    backend->clearFaults();
    EXPECT_FALSE(store->didSave());
    EXPECT_FALSE(store->isSaving());
    EXPECT_FALSE(store->errorMessage().isEmpty());
    // The baseline stays at the last prompt that was stored, so "Be brief." still differs from it
    // and remains due for the next save.
    EXPECT_EQ(store->loadedSystemPrompt(), u"Be blunt.");
    ASSERT_EQ(eventCount(QStringLiteral("profile_save_failed")), 1u);
    // The event must carry the same text that the user sees.
    EXPECT_EQ(analytics->events(QStringLiteral("profile_save_failed"))[0]
                  .properties->value("error")
                  .toString(),
              store->errorMessage());
}

TEST_F(ProfileStoreTest, CompleteOnboardingSeedsAnEmptyPromptOnly) {
    struct Case {
        QString current, given, expected;
    };
    // Blanks count as an empty prompt, so "  " is replaced by the given text, trimmed to "Coach
    // me". "Mine" is kept, and a given text of blanks seeds nothing.
    const Case cases[] = {
        {QStringLiteral("  "), QStringLiteral("  Coach me \n"), QStringLiteral("Coach me")},
        {QStringLiteral("Mine"), QStringLiteral("Coach me"), QStringLiteral("Mine")},
        {QString(), QStringLiteral(" \n"), QString()}};
    for (const Case& c : cases) {
        // A new store for each case, since completing the set-up leaves answers and perhaps a
        // prompt behind.
        ProfileStore fresh(*client);
        fresh.setSystemPrompt(c.current);
        fresh.completeOnboarding(c.given);
        EXPECT_TRUE(fresh.hasOnboardingAnswers());
        EXPECT_EQ(*fresh.onboardingAnswers(), u"{}");
        if (c.expected != c.current) {
            EXPECT_EQ(fresh.systemPrompt(), c.expected);
            // A seeded prompt becomes the baseline too, so it does not look like an edit that
            // waits to be saved.
            EXPECT_EQ(fresh.loadedSystemPrompt(), c.expected);
        } else {
            EXPECT_EQ(fresh.systemPrompt(), c.current);
        }
    }
}

// The main window loads the profile again right after the set-up, whose answers live only here.
TEST_F(ProfileStoreTest, AReloadKeepsTheSetUpFinishedOnThisComputerUntilSignOut) {
    putRow({{"full_name", "Ada"}, {"onboarding_answers", QJsonValue::Null}});
    awaitTask(store->loadProfile());
    ASSERT_FALSE(store->hasOnboardingAnswers());
    // The empty prompt keeps this test to the answers. They are set to "{}" in the store while the
    // row still holds null.
    store->completeOnboarding(QString());
    awaitTask(store->loadProfile());
    EXPECT_TRUE(store->hasOnboardingAnswers());
    EXPECT_EQ(*store->onboardingAnswers(), u"{}");

    awaitTask(client->from(QStringLiteral("profiles"))
                  .update(QJsonObject{{"onboarding_answers", "{\"goal\":\"clarity\"}"}})
                  .eq(QStringLiteral("id"), userId)
                  .execute());
    awaitTask(store->loadProfile());
    EXPECT_EQ(*store->onboardingAnswers(), u"{\"goal\":\"clarity\"}")
        << "the row's own answers win";

    // Stands for the store's part of a sign-out. The session itself stays, so the load below still
    // works, and the row is set back to null so that answers could come only from memory.
    store->reset();
    awaitTask(client->from(QStringLiteral("profiles"))
                  .update(QJsonObject{{"onboarding_answers", QJsonValue::Null}})
                  .eq(QStringLiteral("id"), userId)
                  .execute());
    awaitTask(store->loadProfile());
    EXPECT_FALSE(store->hasOnboardingAnswers()) << "a sign-out forgets them";
}

TEST_F(ProfileStoreTest, WithoutASessionEveryOperationSaysNotAuthenticated) {
    awaitTask(client->auth().signOut());
    awaitTask(store->loadProfile());
    EXPECT_EQ(store->errorMessage(), u"Not authenticated");
    EXPECT_EQ(store->profileLoadError(), u"Not authenticated");
    // Clears the load's error; otherwise the check after saveProfile could pass on the message
    // left by loadProfile.
    store->reset();
    awaitTask(store->saveProfile());
    EXPECT_EQ(store->errorMessage(), u"Not authenticated");
    EXPECT_FALSE(store->isSaving());
    backend->clearRequests();
    awaitTask(store->ensureProfileRow());
    // Creating a row would need a POST, so none in the log shows that the call stopped before
    // reaching the network.
    EXPECT_EQ(requestCount("POST", QStringLiteral("/rest/v1/profiles")), 0);
}

}  // namespace
}  // namespace tessarine::testing
