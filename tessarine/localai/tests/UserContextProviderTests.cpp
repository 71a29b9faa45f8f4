/*
 * Checks how the provider turns a user's profile, goals and playbook rows into two texts, and when
 * it answers from older copies. The tests fill the tables of a local backend, sign in and ask for
 * the context. A good fetch refreshes both the copy in memory and three files, which name the
 * owner and hold the two texts. When a fetch fails, memory answers first and the files next,
 * provided that the owner file names the signed-in user. Replacing the provider empties the memory
 * and so stands for a relaunch, while backend faults stand for failures.
 */
#include <QFile>
#include <QJsonArray>

#include <sys/stat.h>

#include "BackendFixture.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "UserContextTexts.h"
#include "foundation/Json.h"
#include "foundation/NotificationHub.h"
#include "localai/LocalUserContextProvider.h"

namespace tessarine {
// GoogleTest finds this through the namespace of its argument, so it has to stay in tessarine and
// outside the unnamed namespace below. With it a failed comparison prints both texts instead of
// raw bytes.
void PrintTo(const LocalUserContextProvider::Context& context, std::ostream* os) {
    *os << "{profile: \"" << context.profile.toStdString() << "\", full: \""
        << context.full.toStdString() << "\"}";
}
}  // namespace tessarine

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;
using Context = LocalUserContextProvider::Context;

const QString goalsHeader = goalsOpening + "goals" + goalsIntroduction;

// An unreadable file gives no value and an empty file gives empty bytes, so a comparison with an
// empty text does not pass for a file that is missing.
std::optional<QByteArray> contents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Replaces the whole content. A failed assertion leaves this helper but not the test that called
// it.
void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The mask drops the file type and keeps the permission bits. A failed lookup gives -1, which
// equals no permission value.
int mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Under each test's own data root.
QStringList files() {
    // The tests use these by position: 0 is the owner, 1 the profile and 2 the full text.
    return {LocalUserContextProvider::ownerFileURL(), LocalUserContextProvider::profileFileURL(),
            LocalUserContextProvider::fullFileURL()};
}

class UserContextProviderTest : public BackendTest {
protected:
    void SetUp() override {
        // The order counts: the base brings up the backend and the client, the client signs in,
        // and then the provider is built on that client.
        BackendTest::SetUp();
        session = signIn(*client);
        provider = std::make_unique<LocalUserContextProvider>(*client);
    }
    void TearDown() override {
        // The provider was built on the client, so it goes before the base takes its parts down.
        provider.reset();
        backend->clearFaults();
        BackendTest::TearDown();
    }

    QString owner() const { return session.user.id.toString(QUuid::WithoutBraces); }
    void addRow(const QString& table, QJsonObject row) {
        // A profile row is the user's own and is found by its id. Goals and playbooks refer to the
        // user in a column of their own.
        row.insert(table == u"profiles" ? "id" : "user_id", owner());
        backend->tables().insertRow(table, row);
    }
    static QString ago(qint64 seconds) {
        return json::formatIso8601(QDateTime::currentDateTimeUtc().addSecs(-seconds));
    }
    // A profile prompt, two active goals (the newer stored first), a finished one, two active
    // playbooks and an archived one.
    void addUsualRows() {
        // The archived playbook goes in before the active ones and the finished goal carries a
        // date between the active two, so a missing filter would change the text.
        addRow("profiles", {{"computed_user_system_prompt", "You coach Ada.\n"}});
        addRow("goals", {{"status", "active"},
                         {"path", "job"},
                         {"title", "Staff role"},
                         {"description", " Ship the portfolio "},
                         {"timeframe_days", 30},
                         {"created_at", ago(3600)}});
        addRow("goals", {{"status", "active"},
                         {"path", "manager"},
                         {"title", "Lead the launch"},
                         {"description", QJsonValue::Null},
                         {"timeframe_days", 90},
                         {"created_at", ago(3 * 86400 + 3600)}});
        addRow("goals", {{"status", "completed"},
                         {"path", "skill"},
                         {"title", "Old"},
                         {"timeframe_days", 10},
                         {"created_at", ago(86400)}});
        addRow("playbooks", {{"status", "archived"}, {"id", "PB-0"}, {"title", "Gone"}});
        addRow("playbooks",
               {{"status", "active"},
                {"id", "PB-1"},
                {"title", "Promotion"},
                {"kind", "promotion"},
                {"program_version", 3},
                {"program_state", QJsonObject{{"behavior_targets", QJsonArray{"Speak first"}}}}});
        addRow("playbooks", {{"status", "active"}, {"id", "PB-2"}, {"title", "Second"}});
    }
    // Three newlines follow the prompt: its own, which is kept, and the two that join the parts.
    // The goal begun 3 days and an hour ago is on day 4, the one begun an hour ago on day 1, and
    // the extra hour keeps both clear of a change of day. The null description leaves its dash
    // out, the other is trimmed, and of the two active playbooks the first is used.
    const Context usual{
        QStringLiteral("You coach Ada.\n"),
        QStringLiteral("You coach Ada.\n\n\n") + goalsHeader +
            QStringLiteral(
                "- \"Lead the launch\" — coaching path: become a stronger manager (day 4 of 90)\n"
                "- \"Staff role\" — coaching path: land a new job (day 1 of 30) — Ship the "
                "portfolio\n"
                "</active_goals>\n\n") +
            playbookHeader +
            QStringLiteral("Promotion (id: PB-1; kind: promotion; playbook v3)\n"
                           "  Behavioral targets: Speak first\n</active_playbook>")};

    Context context() { return awaitTask(provider->context()); }
    // Every table request is dropped, as when the backend cannot be reached; the session stays.
    void stopBackend() { backend->addFault({"", "/rest/v1/", Fault::Kind::Drop, {}, 0, -1}); }
    // Compares the exact bytes: the owner file holds the id and nothing after it, not even a
    // newline.
    void expectFiles(const Context& expected) {
        EXPECT_EQ(contents(files()[0]), json::uuidString(session.user.id).toUtf8());
        EXPECT_EQ(contents(files()[1]), expected.profile.toUtf8());
        EXPECT_EQ(contents(files()[2]), expected.full.toUtf8());
    }
    void expectNoFiles() {
        for (const QString& path : files())
            EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    }

    // A member is built before SetUp and destroyed after TearDown, so the files of a test have
    // their own place for as long as the provider lives.
    TempDataRoot root;
    AuthSession session;
    std::unique_ptr<LocalUserContextProvider> provider;
};

TEST_F(UserContextProviderTest, TheRowsBecomeTheTwoTextsAndThePrivateFiles) {
    addUsualRows();
    EXPECT_EQ(context(), usual);
    expectFiles(usual);
    // Owner may read and write, nobody else may do either: the texts hold personal goals.
    for (const QString& path : files())
        EXPECT_EQ(mode(path), 0600) << path.toStdString();
    EXPECT_EQ(awaitTask(provider->fullContext()), usual.full);
    EXPECT_EQ(awaitTask(provider->profileContext()), usual.profile);

    const QString id = QStringLiteral("eq.") + json::uuidString(session.user.id);
    QHash<QString, localbackend::Request> byPath;
    // A later request for the same path replaces the earlier one, so the checks see the last
    // request to a table.
    for (const auto& request : backend->requests())
        byPath.insert(request.path, request);
    const auto& profile = byPath.value("/rest/v1/profiles");
    EXPECT_EQ(profile.queryValue("select"), u"computed_user_system_prompt");
    EXPECT_EQ(profile.queryValue("id"), id);
    // Asks PostgREST for one object instead of a list. Without a matching row such a request is an
    // error with status 406, which the failure cases further down make use of.
    EXPECT_TRUE(profile.header("Accept").value_or("").contains("vnd.pgrst.object"));
    const auto& goals = byPath.value("/rest/v1/goals");
    EXPECT_EQ(goals.queryValue("select"), u"path,title,description,timeframe_days,created_at");
    EXPECT_EQ(goals.queryValue("user_id"), id);
    EXPECT_EQ(goals.queryValue("status"), u"eq.active");
    // The oldest comes first. This order puts "Lead the launch" ahead of "Staff role" in the text,
    // although it was stored second.
    EXPECT_EQ(goals.queryValue("order"), u"created_at.asc");
    const auto& playbooks = byPath.value("/rest/v1/playbooks");
    EXPECT_EQ(playbooks.queryValue("select"),
              u"id,goal_id,kind,title,status,anchor_type,anchor_at,activated_at,target_end_at,"
              u"next_check_in_at,program,program_state,program_version,state_version");
    EXPECT_EQ(playbooks.queryValue("user_id"), id);
    // No limit is asked for, although one playbook is used. The whole list arrives and is decoded,
    // so a bad entry behind the first also counts.
    EXPECT_TRUE(playbooks.queryValue("limit").isEmpty());
}

TEST_F(UserContextProviderTest, ANullPromptAndNoPlaybookLeaveTheGoalsAlone) {
    // The column is there and holds null, which reads as an empty prompt and not as a failed
    // fetch.
    addRow("profiles", {{"computed_user_system_prompt", QJsonValue::Null}});
    // A path with no wording of its own appears as it is. With a timeframe of 0 and a date that
    // cannot be read the day count is left out and the goal stays.
    addRow("goals", {{"status", "active"},
                     {"path", "x"},
                     {"title", "A"},
                     {"timeframe_days", 0},
                     {"created_at", "c"}});
    addRow("goals", {{"status", "active"},
                     {"path", "y"},
                     {"title", "B"},
                     {"timeframe_days", 0},
                     {"created_at", "d"}});
    // The empty prompt and the missing playbook bring no separator with them, so the text begins
    // with the goals heading and ends with the closing tag.
    const Context expected{QString(), goalsHeader + QStringLiteral("- \"A\" — coaching path: x\n"
                                                                   "- \"B\" — coaching path: y\n"
                                                                   "</active_goals>")};
    EXPECT_EQ(context(), expected);
    expectFiles(expected);

    // A profile row without the column reads as an empty prompt too; blank parts are kept.
    backend->addFault(
        {"GET", "/rest/v1/profiles", Fault::Kind::Respond, Response::json(200, QJsonObject{})});
    backend->addFault(
        {"GET", "/rest/v1/goals", Fault::Kind::Respond, Response::json(200, QJsonArray{})});
    EXPECT_EQ(context(), Context());
    backend->addFault({"GET", "/rest/v1/profiles", Fault::Kind::Respond,
                       Response::json(200, QJsonObject{{"computed_user_system_prompt", " "}})});
    // A prompt of one space is not empty: it stays, followed by the two newlines of the join.
    backend->addFault(
        {"GET", "/rest/v1/goals", Fault::Kind::Respond, Response::json(200, QJsonArray{})});
    backend->addFault({"GET", "/rest/v1/playbooks", Fault::Kind::Respond,
                       Response::json(200, QJsonArray{QJsonObject{}})});
    // An object without fields still counts as a playbook, and its missing values print as
    // nothing. An entry that is not an object fails the fetch instead.
    EXPECT_EQ(context().full,
              QStringLiteral(" \n\n") + playbookHeader +
                  QStringLiteral(" (id: ; kind: ; playbook v)\n</active_playbook>"));
}

TEST_F(UserContextProviderTest, SignedOutGivesEmptyTextsAndLeavesTheFilesAlone) {
    addUsualRows();
    ASSERT_EQ(context(), usual);
    // Ends the session in the client alone. The files stay after this, while the userDidSignOut
    // notification removes them, as the slow fetch below shows.
    awaitTask(client->auth().signOut());
    EXPECT_EQ(context(), Context());
    EXPECT_EQ(awaitTask(provider->fullContext()), QString());
    EXPECT_EQ(awaitTask(provider->profileContext()), QString());
    expectFiles(usual);
}

TEST_F(UserContextProviderTest, AStoppedBackendAnswersFromMemoryThenFromTheFiles) {
    addUsualRows();
    ASSERT_EQ(context(), usual);
    stopBackend();
    // The memory answers; the files are not read.
    put(files()[2], "changed on disk");
    // The old text proves that memory comes before the files, as the file now says something else.
    EXPECT_EQ(context(), usual);

    // After a relaunch the files answer, and what they gave is kept in memory.
    put(files()[0], json::uuidString(session.user.id).toUtf8() + "\n");
    provider = std::make_unique<LocalUserContextProvider>(*client);
    // The owner file was rewritten with a newline at its end, and it still has to match the user.
    const Context fromFiles{usual.profile, QStringLiteral("changed on disk")};
    EXPECT_EQ(context(), fromFiles);
    QFile::remove(files()[1]);
    QFile::remove(files()[2]);
    // With both text files gone the same answer can come from memory alone, so reading the files
    // must have filled it.
    EXPECT_EQ(context(), fromFiles);

    // An unreadable profile or full file reads as the empty text.
    put(files()[2], "full only");
    provider = std::make_unique<LocalUserContextProvider>(*client);
    EXPECT_EQ(context(), (Context{QString(), QStringLiteral("full only")}));
    // These bytes are not valid UTF-8. The whole profile then reads as empty and is not patched
    // up, and the full text beside it is still used.
    put(files()[1], "\xff\xfe profile");
    provider = std::make_unique<LocalUserContextProvider>(*client);
    EXPECT_EQ(context(), (Context{QString(), QStringLiteral("full only")}));

    // Once the backend answers again, a fresh fetch replaces both copies.
    backend->clearFaults();
    // Memory held the text of the damaged files until now, so a good fetch has to win over it.
    EXPECT_EQ(context(), usual);
    expectFiles(usual);
}

TEST_F(UserContextProviderTest, AnotherOwnersCopiesAreNeverUsed) {
    addUsualRows();
    ASSERT_EQ(context(), usual);
    stopBackend();
    // The id is written in upper case, and the match is exact: the same id in lower case or in
    // braces counts as another owner.
    const QByteArray upper = json::uuidString(session.user.id).toUtf8();
    const std::pair<const char*, std::optional<QByteArray>> owners[] = {
        {"lower-case id", upper.toLower()}, {"another user", json::newUuidString().toUtf8()},
        {"braces", "{" + upper + "}"},      {"empty", QByteArray()},
        {"missing", std::nullopt},
    };
    // No value means that the owner file is removed, which is a different case from an empty one.
    for (const auto& [name, text] : owners) {
        if (text)
            put(files()[0], *text);
        else
            QFile::remove(files()[0]);
        // A new provider has an empty memory, so the files would be the one source left, and they
        // must be refused.
        provider = std::make_unique<LocalUserContextProvider>(*client);
        EXPECT_EQ(context(), Context()) << name;
        // Refusing the copies does not delete them, so with the right owner back they could answer
        // again.
        EXPECT_EQ(contents(files()[2]), usual.full.toUtf8()) << name << ": the files stay";
    }

    // Another user signed in on the same client, without a sign-out in between: neither the
    // memory nor the files of the first user answer for them.
    put(files()[0], upper);
    provider = std::make_unique<LocalUserContextProvider>(*client);
    backend->clearFaults();
    // Fills the memory for the first user, so the check at the end covers memory and files
    // together.
    ASSERT_EQ(context(), usual);
    session = signIn(*client, QStringLiteral("bob@example.com"));
    stopBackend();
    EXPECT_EQ(context(), Context());
}

TEST_F(UserContextProviderTest, ASignOutDuringASlowFetchWritesAndKeepsNothing) {
    addUsualRows();
    ASSERT_EQ(context(), usual);
    backend->clearRequests();
    // A goal that is not in the table. Had the late answer been used, its title would turn up in
    // the text.
    const QJsonArray goals{QJsonObject{
        {"path", "job"}, {"title", "Late"}, {"timeframe_days", 30}, {"created_at", ago(60)}}};
    backend->addFault(
        {"GET", "/rest/v1/goals", Fault::Kind::Respond, Response::json(200, goals), 500});

    auto pending = provider->context();
    // Posting before the request has gone out would test a sign-out before the fetch. Waiting for
    // it puts the sign-out in the middle.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& request : backend->requests())
            if (request.path == u"/rest/v1/goals")
                return true;
        return false;
    }));
    // The files have to be gone when the post returns, as the next check does not wait. The client
    // keeps its session, so the empty answer further down cannot come from a missing user.
    NotificationHub::instance().post(Notifications::userDidSignOut);
    expectNoFiles();
    EXPECT_EQ(awaitTask(std::move(pending)), Context());
    // Checked a second time, because the goals have arrived by now and a fetch unaware of the
    // sign-out would have written the files again.
    expectNoFiles();

    // Nothing of it stayed in memory either.
    stopBackend();
    EXPECT_EQ(context(), Context());
    // Still signed in to the client: the next good fetch writes again.
    backend->clearFaults();
    EXPECT_EQ(context(), usual);
    expectFiles(usual);
}

TEST_F(UserContextProviderTest, AnyPartThatFailsOrDoesNotDecodeFailsTheFetch) {
    addUsualRows();
    ASSERT_EQ(context(), usual);
    const QJsonObject goal{
        {"path", "job"}, {"title", "T"}, {"timeframe_days", 30}, {"created_at", "c"}};
    const auto with = [&goal](const char* key, QJsonValue value) {
        QJsonObject row = goal;
        if (value.isUndefined())
            row.remove(key);
        else
            row.insert(key, value);
        // A good row comes before the altered one, so the case shows that a single bad row spoils
        // the whole list.
        return Response::json(200, QJsonArray{goal, row});
    };
    const auto table = [](const char* name) { return QStringLiteral("/rest/v1/") + name; };
    // Each case spoils one table and leaves the other two in order. A body of the wrong shape
    // under status 200 has to count just like a refusal or a dropped connection, since a text
    // built from the remaining parts would overwrite a good copy.
    const struct {
        const char* name;
        QString path;
        Fault::Kind kind;
        Response response;
    } cases[] = {
        {"no profile row", table("profiles"), Fault::Kind::Respond,
         Response::json(406, QJsonObject{{"code", "PGRST116"}, {"message", "no rows"}})},
        {"a prompt that is a number", table("profiles"), Fault::Kind::Respond,
         Response::json(200, QJsonObject{{"computed_user_system_prompt", 42}})},
        {"a profile body of null", table("profiles"), Fault::Kind::Respond,
         Response::text(200, "null", "application/json")},
        {"profiles dropped", table("profiles"), Fault::Kind::Drop, {}},
        {"goals with a text timeframe", table("goals"), Fault::Kind::Respond,
         with("timeframe_days", "30")},
        {"goals without a title", table("goals"), Fault::Kind::Respond,
         with("title", QJsonValue())},
        {"goals with a null path", table("goals"), Fault::Kind::Respond,
         with("path", QJsonValue::Null)},
        {"goals with a numeric description", table("goals"), Fault::Kind::Respond,
         with("description", 1)},
        {"goals as an object", table("goals"), Fault::Kind::Respond, Response::json(200, goal)},
        {"goals refused", table("goals"), Fault::Kind::Respond,
         Response::json(500, QJsonObject{{"code", "XX000"}, {"message", "boom"}})},
        {"playbooks of numbers", table("playbooks"), Fault::Kind::Respond,
         Response::json(200, QJsonArray{1, 2})},
        {"playbooks with one non-object", table("playbooks"), Fault::Kind::Respond,
         Response::json(200, QJsonArray{QJsonObject{}, "x"})},
        {"playbooks as an object", table("playbooks"), Fault::Kind::Respond,
         Response::json(200, QJsonObject{})},
        {"playbooks as an HTML page", table("playbooks"), Fault::Kind::Respond,
         Response::text(200, "<html>502 Bad Gateway</html>", "text/html")},
        {"playbooks cut off", table("playbooks"), Fault::Kind::CutBody,
         Response::json(200, QJsonArray{QJsonObject{{"title", QString(2000, u'x')}}})},
    };
    // A fetch that would succeed gives something else, so the fallback is seen.
    addRow("goals", {{"status", "active"},
                     {"path", "job"},
                     {"title", "New"},
                     {"timeframe_days", 1},
                     {"created_at", "c"}});
    for (const auto& c : cases) {
        backend->clearFaults();
        // Every time: the client's HTTP layer may send a request again after a broken answer.
        backend->addFault({"GET", c.path, c.kind, c.response, 0, -1});
        EXPECT_EQ(context(), usual) << c.name;
        // A failed fetch must leave the files as they were, besides giving the older answer.
        expectFiles(usual);
    }
    backend->clearFaults();
    // Shows that the cases above did fall back: with the faults gone the new goal appears in the
    // text.
    EXPECT_NE(context(), usual);

    // A real bad row in the table fails the goals just the same.
    addRow("goals", {{"status", "active"},
                     {"path", "job"},
                     {"title", "Bad"},
                     {"timeframe_days", 1.5},
                     {"created_at", "c"}});
    // The timeframe of 1.5 is no whole number, so this fetch fails and gives the last good text,
    // the one with the new goal.
    const Context before = context();
    provider = std::make_unique<LocalUserContextProvider>(*client);
    stopBackend();
    EXPECT_EQ(context(), before) << "the files of the last good answer";
    backend->clearFaults();
    // The backend answers again, but the bad row is still in its table, so the older text has to
    // stand.
    EXPECT_EQ(context(), before);
}

}  // namespace
}  // namespace tessarine::testing
