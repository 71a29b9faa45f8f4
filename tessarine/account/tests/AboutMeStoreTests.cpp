/*
 * Checks the about-me store against a local backend whose tables, recorded requests and injected
 * faults the tests can set or read. The fixture signs in and builds a fresh store before each
 * test. A typical test seeds rows, runs a store coroutine to its end with awaitTask, and then
 * compares the store's state with the backend's rows and requests and with the analytics events.
 * Requests and events pile up within a test, so some tests clear or replace the recorder before
 * they count.
 */
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "AccountFixture.h"
#include "LocalAuth.h"
#include "RestStore.h"
#include "account/AboutMeStore.h"
#include "foundation/Json.h"
#include "platform/Analytics.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;

class AboutMeStoreTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        session = signIn(*client);
        userId = json::uuidString(session.user.id);
        store = std::make_unique<AboutMeStore>(*client);
        checkModel(store->goalModel());
    }

    // Each call makes a new random id, so rows with equal titles are still separate goals. The
    // created argument is the ISO time by which the load test expects the list to be sorted.
    QJsonObject goalRow(const QString& title, const QString& status, const QString& created,
                        const QString& path = QStringLiteral("ahead")) {
        return {{"id", json::newUuidString()},
                {"user_id", userId},
                {"path", path},
                {"title", title},
                {"timeframe_days", 30},
                {"status", status},
                {"created_at", created},
                {"source", "manual"}};
    }
    // The real table gives a new goal its id, status and creation time; the stand-in keeps what
    // it is sent, so the test answers the insert the way the table would and keeps the row.
    QJsonObject answerNextGoalInsert(const QString& title, qint64 days,
                                     const QString& path = QStringLiteral("ahead")) {
        QJsonObject row = goalRow(title, QStringLiteral("active"),
                                  json::formatIso8601(QDateTime::currentDateTimeUtc()), path);
        row.insert(QStringLiteral("timeframe_days"), days);
        Fault answer;
        answer.method = "POST";
        answer.pathPrefix = QStringLiteral("/rest/v1/goals");
        answer.response = localbackend::Response::json(201, row);
        backend->addFault(answer);
        backend->tables().insertRow(QStringLiteral("goals"), row);
        return row;
    }
    // Searches from the newest request back, so in a loop it finds the body of the current round.
    // With no match it gives an empty object, which makes a comparison with an expected body fail.
    QJsonObject lastBody(const QByteArray& method, const QString& path) const {
        for (qsizetype i = backend->requests().size() - 1; i >= 0; --i) {
            const auto& r = backend->requests().at(i);
            if (r.method == method && r.path == path)
                return QJsonDocument::fromJson(r.body).object();
        }
        return {};
    }
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        QFile f(path);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. The file is closed, and so flushed, when the function
        // returns, before the store reads it.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QJsonArray resumeRows() const {
        QJsonArray out;
        for (const QJsonValue& row : backend->tables().rows(QStringLiteral("docs")))
            if (row.toObject().value(u"title").toString() == u"Resume")
                out.append(row);
        return out;
    }

    AuthSession session;
    QString userId;
    std::unique_ptr<AboutMeStore> store;
    QTemporaryDir files;
};

// The older goal is inserted first, so the expected order cannot be plain insertion order.
TEST_F(AboutMeStoreTest, LoadListsGoalsNewestFirstAndTheNewestResume) {
    backend->tables().insertRow("goals", goalRow("Old", "completed", "2025-01-05T10:00:00Z"));
    backend->tables().insertRow("goals",
                                goalRow("New", "active", "2025-03-01T10:00:00Z", "growth"));
    // Summary and content are null, so there is no file name or text to show: the expected result
    // is the name "Resume" and 0 characters.
    backend->tables().insertRow("docs", {{"id", json::newUuidString()},
                                         {"user_id", userId},
                                         {"doc_type", "custom"},
                                         {"title", "Resume"},
                                         {"summary", QJsonValue::Null},
                                         {"content", QJsonValue::Null},
                                         {"updated_at", "2025-03-01T10:00:00Z"}});
    awaitTask(store->load());
    ASSERT_EQ(store->goals().size(), 2);
    EXPECT_EQ(store->goals()[0].title, u"New");
    EXPECT_EQ(store->goals()[0].focusAreaTitle(), u"Growth");
    EXPECT_EQ(store->goals()[1].focusAreaTitle(), u"Get ahead at work");
    EXPECT_EQ(store->goalModel()->activeCount(), 1);
    EXPECT_TRUE(store->hasLoadedGoals());
    EXPECT_FALSE(store->isLoading());
    ASSERT_TRUE(store->resume());
    EXPECT_EQ(*store->resume(), (ResumeInfo{QStringLiteral("Resume"), 0}));

    // A row missing a column fails the whole read and keeps the list.
    QJsonObject broken = goalRow("Broken", "active", "2025-04-01T10:00:00Z");
    // The table now holds three rows, one of them undecodable. The list must stay at the two goals
    // loaded before, and the failure must show as a message.
    broken.remove(QStringLiteral("status"));
    backend->tables().insertRow("goals", broken);
    awaitTask(store->refreshGoals());
    EXPECT_EQ(store->goals().size(), 2);
    EXPECT_FALSE(store->errorMessage().isEmpty());
}

TEST_F(AboutMeStoreTest, AddGoalChecksTitleThenPathAndSendsNothingWhenEitherIsWrong) {
    struct Case {
        const char* path;
        const char* title;
        const char* message;
    };
    // The last case has both values wrong and expects the title message, which fixes the order of
    // the checks. "Ahead" shows that paths are matched case-sensitively, and the empty path that
    // no default area is filled in.
    const Case cases[] = {{"ahead", " \n\t ", "Goal text can't be empty."},
                          {"Ahead", "Speak up", "Pick a focus area."},
                          {"", "Speak up", "Pick a focus area."},
                          {"nope", "  ", "Goal text can't be empty."}};
    backend->clearRequests();
    for (const Case& c : cases) {
        const auto goal =
            awaitTask(store->addGoal(QString::fromUtf8(c.path), QString::fromUtf8(c.title), 30));
        EXPECT_FALSE(goal.has_value());
        EXPECT_EQ(store->errorMessage(), QString::fromUtf8(c.message)) << c.path << "/" << c.title;
    }
    EXPECT_EQ(requestCount("POST", QStringLiteral("/rest/v1/goals")), 0);
}

TEST_F(AboutMeStoreTest, AddGoalSendsTheTrimmedGoalAndPutsItFirst) {
    backend->tables().insertRow("goals", goalRow("Older", "active", "2025-01-05T10:00:00Z"));
    awaitTask(store->load());
    // A length of 45 days is sent as 30, while 60 goes through unchanged. The request body is
    // compared with the stored value, so the change must happen in the store and not in the table.
    struct Case {
        qint64 asked, stored;
    };
    for (const Case c : {Case{45, 30}, Case{60, 60}}) {
        answerNextGoalInsert(QStringLiteral("Lead the review"), c.stored, QStringLiteral("skill"));
        const auto goal = awaitTask(store->addGoal(
            QStringLiteral("skill"), QStringLiteral("  Lead the review \n"), c.asked));
        ASSERT_TRUE(goal.has_value());
        const QJsonObject body = lastBody("POST", QStringLiteral("/rest/v1/goals"));
        // Comparing the whole object also proves that no id, status or creation time is sent.
        EXPECT_EQ(body, (QJsonObject{{"user_id", userId},
                                     {"path", "skill"},
                                     {"title", "Lead the review"},
                                     {"timeframe_days", c.stored},
                                     {"source", "manual"}}));
        // Compared by id, because both rounds add the same title.
        EXPECT_EQ(store->goals().first().id, goal->id);
    }
    EXPECT_EQ(store->goals().last().title, u"Older");
    const auto created = analytics->events(QStringLiteral("goal_created"));
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(*created[0].properties, (QVariantMap{{"path", "skill"}, {"source", "manual"}}));
}

TEST_F(AboutMeStoreTest, RetitleAndStatusChangesUpdateInPlaceAndReportThePath) {
    const QJsonObject row = goalRow("Speak up", "active", "2025-01-05T10:00:00Z", "confidence");
    backend->tables().insertRow("goals", row);
    awaitTask(store->load());
    const QUuid id = *json::parseUuid(row.value(u"id").toString());

    EXPECT_FALSE(awaitTask(store->updateGoalTitle(id, QStringLiteral("  "))));
    EXPECT_EQ(store->errorMessage(), u"Goal text can't be empty.");
    EXPECT_TRUE(awaitTask(store->updateGoalTitle(id, QStringLiteral(" Speak up early "))));
    EXPECT_EQ(store->goals()[0].title, u"Speak up early");
    EXPECT_EQ(store->errorMessage(), u"Goal text can't be empty.")
        << "a success leaves the earlier message";

    // Both "active" and "paused" are expected to report a reactivation; "completed" has an event
    // of its own.
    struct Case {
        QString status;
        const char* event;
    };
    for (const Case& c : {Case{"completed", "goal_completed"}, Case{"active", "goal_reactivated"},
                          Case{"paused", "goal_reactivated"}}) {
        // A new recorder for each status: with a shared one the third round would find two
        // goal_reactivated events and the size check would fail.
        analytics = std::make_shared<RecordingAnalyticsClient>();
        setSharedAnalyticsClient(analytics);
        Analytics::setup();
        EXPECT_TRUE(awaitTask(store->setGoalStatus(id, c.status)));
        EXPECT_EQ(store->goals()[0].status, c.status);
        const auto events = analytics->events(QString::fromUtf8(c.event));
        ASSERT_EQ(events.size(), 1u) << c.event;
        EXPECT_EQ(events[0].properties->value("path"), "confidence");
    }
    EXPECT_EQ(backend->tables().rows("goals").first().toObject().value(u"status").toString(),
              u"paused");

    // A goal the list does not hold is still updated, and reported with the path "unknown".
    EXPECT_TRUE(awaitTask(store->setGoalStatus(QUuid::createUuid(), QStringLiteral("completed"))));
    // The recorder is still that of the "paused" round, which saw no goal_completed before this
    // call.
    EXPECT_EQ(analytics->events(QStringLiteral("goal_completed")).back().properties->value("path"),
              "unknown");
}

TEST_F(AboutMeStoreTest, UploadStoresOneResumeRowAndRemovesOlderOnes) {
    // This row and the next share user and doc_type, so the title has to decide which one the
    // upload replaces.
    backend->tables().insertRow("docs", {{"id", json::newUuidString()},
                                         {"user_id", userId},
                                         {"doc_type", "custom"},
                                         {"title", "Resume"},
                                         {"summary", "old.pdf"},
                                         {"content", "old"}});
    backend->tables().insertRow("docs", {{"id", json::newUuidString()},
                                         {"user_id", userId},
                                         {"doc_type", "custom"},
                                         {"title", "Notes"},
                                         {"content", "keep me"}});
    awaitTask(store->uploadResume(
        QUrl::fromLocalFile(file("Ada CV.txt", "\n\n Ada Lovelace\ne\xcc\x81tude \n"))));
    ASSERT_TRUE(store->resume());
    // Trimmed, the text is 12 characters, a line break and 5 more: 18. QString::size() would give
    // 19, because the accent is written as a combining mark, a unit of its own.
    EXPECT_EQ(*store->resume(), (ResumeInfo{QStringLiteral("Ada CV.txt"), 18}));
    EXPECT_FALSE(store->isUploadingResume());
    const QJsonArray rows = resumeRows();
    ASSERT_EQ(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    EXPECT_EQ(row.value(u"summary").toString(), u"Ada CV.txt");
    EXPECT_EQ(row.value(u"content").toString(), QString::fromUtf8("Ada Lovelace\ne\xcc\x81tude"));
    EXPECT_EQ(row.value(u"icon").toString(), u"doc.text");
    EXPECT_EQ(row.value(u"user_id").toString(), userId);
    EXPECT_EQ(backend->tables().rows("docs").size(), 2) << "other documents are never touched";
    const auto uploaded = analytics->events(QStringLiteral("resume_uploaded"));
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(uploaded[0].properties->value("chars").toLongLong(), 18);

    // The clean-up delete fails: the upload still counts.
    Fault drop;
    drop.method = "DELETE";
    drop.pathPrefix = QStringLiteral("/rest/v1/docs");
    drop.kind = Fault::Kind::Drop;
    drop.times = -1;
    backend->addFault(drop);
    awaitTask(store->uploadResume(QUrl::fromLocalFile(file("cv.md", "# Ada"))));
    backend->clearFaults();
    EXPECT_EQ(store->resume()->filename, u"cv.md");
    EXPECT_TRUE(store->errorMessage().isEmpty());
    // The row of "Ada CV.txt" is still there beside the new one, because its delete was dropped;
    // the store shows the new file all the same.
    EXPECT_EQ(resumeRows().size(), 2);
    EXPECT_EQ(analytics->events(QStringLiteral("resume_uploaded")).size(), 2u);
}

TEST_F(AboutMeStoreTest, AFileThatYieldsNoTextSendsNothingAndSaysWhy) {
    backend->clearRequests();
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* message;
    };
    // Three ways to end without text: an extension that is refused before the file is read, a text
    // that is blank after trimming, and a PDF that yields nothing, whether the module is missing
    // or rejects the file.
    const Case cases[] = {
        {"cv.rtf", "{\\rtf1 Ada}", "Unsupported file type. Use PDF, DOCX, TXT, or MD."},
        {"cv.txt", "  \n ", "No text could be extracted from that file."},
        {"cv.pdf", "not a pdf", "No text could be extracted from that file."}};
    for (const Case& c : cases) {
        awaitTask(
            store->uploadResume(QUrl::fromLocalFile(file(QString::fromUtf8(c.name), c.bytes))));
        EXPECT_EQ(store->errorMessage(), QString::fromUtf8(c.message)) << c.name;
        EXPECT_FALSE(store->isUploadingResume());
        EXPECT_FALSE(store->resume());
    }
    // Extraction comes before the insert, so a failure leaves no new row request behind.
    EXPECT_EQ(requestCount("POST", QStringLiteral("/rest/v1/docs")), 0);
    const auto failed = analytics->events(QStringLiteral("resume_upload_failed"));
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[0].properties->value("error"),
              "Unsupported file type. Use PDF, DOCX, TXT, or MD.");
}

TEST_F(AboutMeStoreTest, RemovingTheResumeSucceedsAlsoWithoutARow) {
    awaitTask(store->uploadResume(QUrl::fromLocalFile(file("cv.txt", "Ada"))));
    ASSERT_TRUE(store->resume());
    awaitTask(store->removeResume());
    EXPECT_FALSE(store->resume());
    EXPECT_TRUE(resumeRows().isEmpty());
    // The second removal finds no row, yet it is reported like the first, which makes two events.
    awaitTask(store->removeResume());
    EXPECT_FALSE(store->resume());
    EXPECT_EQ(eventCount(QStringLiteral("resume_deleted")), 2u);
}

TEST_F(AboutMeStoreTest, WithoutASessionWritesSayNotAuthenticated) {
    awaitTask(client->auth().signOut());
    // Cleared after the sign-out, so that traffic from signing in or out cannot disturb the count
    // of zero at the end.
    backend->clearRequests();
    // Path and title are both valid, so the call gets past those checks to the missing session.
    EXPECT_FALSE(awaitTask(store->addGoal(QStringLiteral("job"), QStringLiteral("Get hired"), 30)));
    EXPECT_EQ(store->errorMessage(), u"Not authenticated");
    awaitTask(store->uploadResume(QUrl::fromLocalFile(file("cv.txt", "Ada"))));
    EXPECT_EQ(store->errorMessage(), u"Not authenticated");
    EXPECT_FALSE(store->isUploadingResume());
    // A missing session stops the upload but is not recorded as a failed one.
    EXPECT_EQ(eventCount(QStringLiteral("resume_upload_failed")), 0u);
    awaitTask(store->removeResume());
    EXPECT_EQ(store->errorMessage(), u"Not authenticated");
    EXPECT_EQ(backend->requests().size(), 0);
}

TEST_F(AboutMeStoreTest, ALateLoadForAnEarlierSignInIsDropped) {
    backend->tables().insertRow("goals", goalRow("Private goal", "active", "2025-01-05T10:00:00Z"));
    // Answers with the goal 400 ms late. It covers two requests, since load() fills both the goals
    // and the resume.
    Fault slow;
    slow.method = "GET";
    slow.pathPrefix = QStringLiteral("/rest/v1/");
    slow.kind = Fault::Kind::Respond;
    slow.response = localbackend::Response::json(
        200, QJsonArray{goalRow("Private goal", "active", "2025-01-05T10:00:00Z")});
    slow.delayMs = 400;
    slow.times = 2;
    backend->addFault(slow);
    bool finished = false;
    // The lambda captures nothing and takes pointers as parameters: parameters are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement.
    auto load = [](AboutMeStore* s, bool* done) -> QCoro::Task<> {
        co_await s->load();
        *done = true;
    }(store.get(), &finished);
    // Lets the requests go out; the sign-out then falls well inside the 400 ms wait.
    spin(100);
    awaitTask(client->auth().signOut());
    // Without waiting for the load to end, the list would be empty simply because the answer had
    // not come yet.
    ASSERT_TRUE(waitFor([&] { return finished; }));
    EXPECT_TRUE(store->goals().isEmpty());
    EXPECT_FALSE(store->resume());
    EXPECT_FALSE(store->isLoading());
}

}  // namespace
}  // namespace tessarine::testing
