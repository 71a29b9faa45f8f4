/*
 * Tests RoleplayStore and the RoleplayService beneath it against a local backend whose tables,
 * functions and replies the test controls. A test usually inserts rows straight into the tables,
 * loads them, acts through the store, and then compares the store's lists, the backend's rows and
 * the recorded analytics. The store's calls are coroutines: most are awaited at once, while some
 * tasks are held so that two calls overlap. A queued Fault replaces or delays the reply to a
 * matching request. The store's clock returns a fixed time, which makes its age limits exact.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "BackendFixture.h"
#include "PracticeFunctions.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "practice/RoleplayService.h"
#include "practice/RoleplayStore.h"
#include "practice/RoleplayTemplate.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

class RoleplayTest : public BackendTest, public AnalyticsRecording {
protected:
    // The token server listens before the store takes its address, and the sign-in comes first
    // because the rows added later carry that user's id.
    void SetUp() override {
        BackendTest::SetUp();
        startRecordingAnalytics();
        functions = std::make_unique<localbackend::PracticeFunctions>(*backend);
        tokens = std::make_unique<localbackend::TokenServer>(*backend);
        ASSERT_TRUE(tokens->listen());
        session = signIn(*client);
        userId = json::uuidString(session.user.id);
        store = std::make_unique<RoleplayStore>(
            *client, RoleplayStore::Options{[this] { return now; }, tokens->url().toString()});
    }
    // The store refers to the client and its clock reads a fixture member, so it goes before the
    // base fixture takes the backend down.
    void TearDown() override {
        store.reset();
        stopRecordingAnalytics();
        BackendTest::TearDown();
    }
    // Writes to the backend's table directly, so the store knows nothing of the row until it
    // loads. A created_at from the caller is kept, but updated_at is always the fixture's time.
    QString addScenario(QJsonObject extra = {}) {
        const QString id = json::newUuidString();
        extra.insert("id", id);
        extra.insert("user_id", userId);
        if (!extra.contains("created_at"))
            extra.insert("created_at", json::formatIso8601(now));
        extra.insert("updated_at", json::formatIso8601(now));
        backend->tables().insertRow("roleplay_scenarios", extra);
        return id;
    }
    // Defaults are filled in only where the key is missing. A key given with a null value counts
    // as present, which is how a test gets a row with a null session_kind. The prompt is always
    // overwritten.
    QString addSession(QJsonObject extra = {}) {
        const QString id = json::newUuidString();
        extra.insert("id", id);
        extra.insert("user_id", userId);
        extra.insert("prompt", "p");
        if (!extra.contains("session_kind"))
            extra.insert("session_kind", "live");
        if (!extra.contains("created_at"))
            extra.insert("created_at", json::formatIso8601(now));
        if (!extra.contains("updated_at"))
            extra.insert("updated_at", json::formatIso8601(now));
        backend->tables().insertRow("roleplay_sessions", extra);
        return id;
    }
    QJsonObject sessionRow(const QString& id) const {
        // Ids are compared without regard to case, because their text form is not the same
        // everywhere in these tests. An unknown id gives an empty object, so reading a field of it
        // fails the comparison instead of crashing.
        for (const QJsonValue& row : backend->tables().rows("roleplay_sessions"))
            if (row.toObject().value("id").toString().compare(id, Qt::CaseInsensitive) == 0)
                return row.toObject();
        return {};
    }
    // Null when the store does not hold the session. Tests look the session up again after every
    // change instead of keeping the pointer, as the list behind it may have been rebuilt.
    const RoleplaySession* listed(const QString& id) const {
        for (const RoleplaySession& s : store->sessions())
            if (s.id == *json::parseUuid(id))
                return &s;
        return nullptr;
    }
    const RoleplayScenario* scenario(const QString& id) const {
        for (const RoleplayScenario& s : store->scenarios())
            if (s.id == *json::parseUuid(id))
                return &s;
        return nullptr;
    }
    // Loads both lists, after which each scenario also carries the sessions that name it in
    // scenario_id.
    void load() {
        awaitTask(store->fetchSessions());
        awaitTask(store->fetchScenarios());
    }

    std::unique_ptr<localbackend::PracticeFunctions> functions;
    std::unique_ptr<localbackend::TokenServer> tokens;
    AuthSession session;
    QString userId;
    // Taken once per test and then left alone, so an age counted back from it does not drift while
    // the test runs.
    QDateTime now = QDateTime::currentDateTimeUtc();
    std::unique_ptr<RoleplayStore> store;
};

TEST_F(RoleplayTest, TokenRequestCarriesTheBearerAndTheCallsNames) {
    const TokenResponse token = awaitTask(store->service().fetchRoomToken("Be tough", "S1"));
    EXPECT_EQ(token.serverUrl, tokens->roomUrl);
    // The room's name is built from the call's id: S1 gives roleplay_S1.
    EXPECT_EQ(token.roomName, "roleplay_S1");
    ASSERT_EQ(tokens->requests().size(), 1);
    EXPECT_EQ(tokens->requests()[0].bearer, session.accessToken);
    const QJsonObject body = tokens->requests()[0].body.toObject();
    EXPECT_EQ(body["transcriptId"], "S1");
    EXPECT_EQ(body["userId"].toString(), userId);
    const QJsonValue fullName = session.user.userMetadata["full_name"];
    // The participant is named by full_name from the user's metadata, and by the email address
    // when that is not a string.
    EXPECT_EQ(body["participantName"].toString(),
              fullName.isString() ? fullName.toString() : *session.user.email);
    EXPECT_EQ(body["isOnboarded"], true);
    EXPECT_EQ(body["roomType"], "roleplay");
    EXPECT_EQ(body["prompt"], "Be tough");

    // A missing, plain-http or malformed server address is refused before anything is sent.
    for (const QString& address :
         {QString(), QStringLiteral("http://tokens.example.com"), QStringLiteral("::nope")}) {
        RoleplayService service(*client, address);
        try {
            awaitTask(service.fetchRoomToken("p", "S2"));
            ADD_FAILURE() << address.toStdString();
        } catch (const RoleplayError& error) {
            EXPECT_EQ(error.kind(), RoleplayErrorKind::TokenServerUnavailable);
        }
    }
    EXPECT_TRUE(RoleplayService::tokenServerURL("https://tokens.example.com"));
    // Still the one request from the start of the test, so none of the refused addresses led to a
    // call.
    EXPECT_EQ(tokens->requests().size(), 1);

    awaitTask(client->auth().signOut());
    try {
        awaitTask(store->service().fetchRoomToken("p", "S3"));
        ADD_FAILURE();
    } catch (const RoleplayError& error) {
        EXPECT_EQ(error.description(), "You must be signed in to start a practice session.");
    }
}

TEST_F(RoleplayTest, AnalysisAndGenerationFailuresGiveTheirTexts) {
    RoleplaySession s;
    s.prompt = "p";
    s.duration = 30;
    // With neither a transcript nor segments there is nothing to analyze, so the service throws
    // before it sends a request.
    EXPECT_THROW(awaitTask(store->service().analyzeSession(s, {})), RoleplayError);
    EXPECT_TRUE(functions->sessionAnalysisRequests().isEmpty());
    s.transcript = "Hello there";
    // A plain transcript has no times, so it becomes a single line stamped 0:00.
    EXPECT_EQ(RoleplayService::transcriptText(s), "[0:00] Hello there");
    // Segments win over the plain transcript set above. Start times are cut to whole seconds and
    // minutes do not roll over into hours: 5.9 gives 0:05, and 3725.2 gives 62 minutes and 5
    // seconds, 62:05.
    s.timestampedTranscript = QList<TranscriptSegment>{
        TranscriptSegment::make(TranscriptSegment::Speaker::Me, "Hi", 5.9, 6),
        TranscriptSegment::make(TranscriptSegment::Speaker::Them, "Bye", 3725.2, 3726)};
    EXPECT_EQ(RoleplayService::transcriptText(s), "[0:05] Hi [62:05] Bye");
    const RoleplayAnalysis analysis = awaitTask(store->service().analyzeSession(s, {}));
    EXPECT_EQ(analysis.overallScore, 74);
    // An empty list of criteria leaves the key out of the request instead of sending an empty
    // array.
    EXPECT_FALSE(functions->sessionAnalysisRequests().last().contains("evaluationCriteria"));
    awaitTask(store->service().analyzeSession(s, {"One"}));
    EXPECT_EQ(functions->sessionAnalysisRequests().last()["evaluationCriteria"], QJsonArray{"One"});

    // Queues one reply for the next analysis request and returns the error's text, or an empty
    // string when nothing was thrown.
    auto analysisError = [&](Response reply) {
        backend->addFault(
            Fault("POST", "/functions/v1/roleplay-session-analyze", Fault::Kind::Respond, reply));
        try {
            awaitTask(store->service().analyzeSession(s, {}));
        } catch (const RoleplayError& error) {
            return error.description();
        }
        return QString();
    };
    // Three kinds of bad reply: a body that is not JSON gives the HTTP status, a JSON error gives
    // its own words, and a 200 without the expected fields counts as a parsing failure.
    EXPECT_EQ(analysisError(Response::text(502, "<html>", "text/html")), "Server error (HTTP 502)");
    EXPECT_EQ(analysisError(Response::json(400, QJsonObject{{"error", "bad"}})), "bad");
    EXPECT_TRUE(
        analysisError(Response::json(200, QJsonObject{})).startsWith("Failed to parse analysis: "));

    // Generation returns its error text instead of throwing, so no value means success and shows
    // here as an empty string.
    auto generationError = [&](Response reply) {
        backend->addFault(Fault("POST", "/functions/v1/roleplay-scenarios-generate",
                                Fault::Kind::Respond, reply));
        return awaitTask(store->generateScenarios(QUuid::createUuid())).value_or(QString());
    };
    // Unlike analysis, generation replaces the server's words with a text meant for the user.
    EXPECT_EQ(generationError(Response::json(404, QJsonObject{{"error", "Job not found"}})),
              "This item couldn't be found. It may have been deleted.");
    EXPECT_EQ(generationError(Response::text(500, "", "text/plain")),
              "Couldn't generate practice scenarios. Try again in a moment.");
    EXPECT_EQ(generationError(Response::json(503, QJsonObject{{"error", "model_unavailable"}})),
              "The coach is busy right now. Try again in a minute.");
    // The caller already got these texts as return values, so they are not stored as the store's
    // own error too.
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(RoleplayTest, SavedSessionGetsItsNumberTitleAndActivatesItsScenario) {
    const QString suggested = addScenario({{"status", "suggested"}});
    // Two earlier sessions of this scenario make the one saved below number 3.
    addSession({{"scenario_id", suggested}});
    addSession({{"scenario_id", suggested}});
    load();
    ASSERT_EQ(scenario(suggested)->sessions.size(), 2);

    NewPracticeSession call;
    call.prompt = "p";
    call.transcript = "words";
    call.duration = 125.9;
    call.templateId = "elevator-pitch";
    call.scenarioId = *json::parseUuid(suggested);
    call.audioFileName = "call.m4a";
    const auto saved = awaitTask(store->saveSession(call));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->sessionNumber, 3);
    EXPECT_EQ(saved->title, "Elevator Pitch");
    EXPECT_EQ(saved->sessionKind, "live");
    EXPECT_EQ(saved->analysisStatus, InsightsStatus::Pending);
    EXPECT_EQ(store->sessions().first().id, saved->id);
    // Saving a call moves its scenario from suggested to active.
    EXPECT_EQ(scenario(suggested)->status, ScenarioStatus::Active);
    EXPECT_EQ(scenario(suggested)->sessions.first().id, saved->id);
    const auto created = analytics->events("roleplay_session_created");
    ASSERT_EQ(created.size(), 1u);
    // The duration is cut and not rounded: 125.9 is reported as 125.
    EXPECT_EQ(created[0].properties->value("duration_seconds").toLongLong(), 125);
    EXPECT_EQ(created[0].properties->value("has_scenario"), true);

    // No scenario: no number; a template no built-in has: the dated title.
    NewPracticeSession plain;
    plain.prompt = "p";
    plain.templateId = "nope";
    plain.segments = QList<TranscriptSegment>{
        TranscriptSegment::make(TranscriptSegment::Speaker::Me, "x", 0, 1)};
    const auto second = awaitTask(store->saveSession(plain));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->sessionNumber);
    EXPECT_TRUE(second->title.startsWith("Practice "));
    // The row leaves the key out altogether when there is no number.
    EXPECT_FALSE(sessionRow(json::uuidString(second->id)).contains("session_number"));
    // Only the plain transcript counts for this property: this session has segments but no
    // transcript text, so it is false.
    EXPECT_EQ(analytics->events("roleplay_session_created")[1].properties->value("has_transcript"),
              false);

    awaitTask(client->auth().signOut());
    EXPECT_FALSE(awaitTask(store->saveSession(plain)));
    EXPECT_EQ(store->errorMessage(), "Not authenticated");
}

TEST_F(RoleplayTest, AnalysisRunsOncePerSessionAndStoresItsDocument) {
    const QString scenarioId = addScenario({{"evaluation_criteria", QJsonArray{"Be clear"}}});
    const QString id = addSession({{"transcript", "Hello"}, {"scenario_id", scenarioId}});
    load();
    // Both tasks are started before either is awaited. The second finds the session already being
    // analyzed and ends without an event or a request.
    auto first = store->analyzeSession(*listed(id));
    auto second = store->analyzeSession(*listed(id));
    awaitTask(std::move(first));
    awaitTask(std::move(second));
    EXPECT_EQ(eventCount("roleplay_analysis_requested"), 1u);
    EXPECT_EQ(functions->sessionAnalysisRequests().size(), 1);
    // The criteria are not passed in by the caller; the store takes them from the session's
    // scenario.
    EXPECT_EQ(functions->sessionAnalysisRequests()[0]["evaluationCriteria"],
              QJsonArray{"Be clear"});
    EXPECT_EQ(listed(id)->analysisStatus, InsightsStatus::Ready);
    // The result has to reach the copy of the session held by the scenario as well as the one in
    // the main list.
    EXPECT_TRUE(scenario(scenarioId)->sessions[0].analysis);
    EXPECT_EQ(sessionRow(id)["analysis_status"], "ready");
    EXPECT_EQ(RoleplayAnalysis::fromJson(sessionRow(id)["analysis"]).overallScore, 74);

    // A failure marks it failed here and on the backend.
    backend->addFault(Fault("POST", "/functions/v1/roleplay-session-analyze", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"error", "down"}})));
    awaitTask(store->analyzeSession(*listed(id)));
    EXPECT_EQ(store->errorMessage(), "down");
    EXPECT_EQ(listed(id)->analysisStatus, InsightsStatus::Failed);
    EXPECT_EQ(sessionRow(id)["analysis_status"], "failed");
    EXPECT_EQ(eventCount("roleplay_analysis_failed"), 1u);
    // The session must leave this set after a failure too, or it could never be analyzed again.
    EXPECT_TRUE(store->analyzingSessionIDs().isEmpty());

    // A retry while that failure is still being written starts nothing: one analysis at a time.
    backend->addFault(Fault("POST", "/functions/v1/roleplay-session-analyze", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"error", "down again"}})));
    // Slows the updates of the session's row, so that the failed status is still being written
    // when the retry comes. The replies stand in for the real update, so this part checks only the
    // store's own state.
    backend->addFault(Fault("PATCH", "/rest/v1/roleplay_sessions", Fault::Kind::Respond,
                            Response::json(200, QJsonArray{}), 300, 2));
    // Earlier parts of the test have already sent such events, so only the increase counts.
    const size_t requested = eventCount("roleplay_analysis_requested");
    auto failing = store->analyzeSession(*listed(id));
    // The error text shows up before the slow write is done, which opens the gap the retry has to
    // fall into.
    ASSERT_TRUE(waitFor([&] { return store->errorMessage() == "down again"; }));
    awaitTask(store->analyzeSession(*listed(id)));
    EXPECT_EQ(eventCount("roleplay_analysis_requested"), requested + 1);
    awaitTask(std::move(failing));
    EXPECT_EQ(listed(id)->analysisStatus, InsightsStatus::Failed);
    EXPECT_TRUE(store->analyzingSessionIDs().isEmpty());
}

TEST_F(RoleplayTest, LoadFallsBackRecoversStuckAnalysesAndStartsPendingOnes) {
    // One second either side of a limit of 300 seconds: 301 seconds old is given up as failed, 299
    // seconds old is left running.
    const QString stuck = addSession(
        {{"analysis_status", "analyzing"}, {"updated_at", json::formatIso8601(now.addSecs(-301))}});
    const QString recent = addSession(
        {{"analysis_status", "analyzing"}, {"updated_at", json::formatIso8601(now.addSecs(-299))}});
    // Seven rows are added and six are listed: onboarding is the only kind dropped, and a null
    // kind is kept.
    addSession({{"session_kind", "onboarding"}});
    addSession({{"session_kind", QJsonValue::Null}});
    const QString pending = addSession({{"transcript", "words"}});
    // Neither this row nor the next may be started: this one is pending but has no words to
    // analyze, the other has words but has already failed.
    addSession({{"analysis_status", "pending"}});
    addSession({{"analysis_status", "failed"}, {"transcript", "words"}});
    // Refuses the first query, so the store has to ask again and sort out the kinds itself.
    backend->addFault(Fault("GET", "/rest/v1/roleplay_sessions", Fault::Kind::Respond,
                            Response::json(400, QJsonObject{})));
    awaitTask(store->fetchSessions());
    EXPECT_EQ(store->sessions().size(), 6)
        << "the live rows and the one without a kind, by the device's filter";
    EXPECT_EQ(listed(stuck)->analysisStatus, InsightsStatus::Failed);
    EXPECT_EQ(listed(recent)->analysisStatus, InsightsStatus::Analyzing);
    EXPECT_EQ(sessionRow(stuck)["analysis_status"], "analyzing") << "the backend row is left alone";
    store->analyzePendingSessions();
    ASSERT_TRUE(waitFor([&] { return listed(pending)->analysisStatus == InsightsStatus::Ready; }));
    // Leaves time for an analysis that should not have started to show up in the request count
    // below.
    spin(50);
    EXPECT_EQ(functions->sessionAnalysisRequests().size(), 1);
}

TEST_F(RoleplayTest, ScenariosOrderAttachAndMoveStates) {
    // The lower priority number comes first, and among equals the newer one: b with 1, then c from
    // 11:00, then a from 10:00.
    const QString a = addScenario({{"priority", 5}, {"created_at", "2026-01-01T10:00:00Z"}});
    const QString b = addScenario({{"priority", 1}, {"created_at", "2026-01-01T09:00:00Z"}});
    const QString c = addScenario(
        {{"priority", 5}, {"created_at", "2026-01-01T11:00:00Z"}, {"status", "dismissed"}});
    // Inserted out of order on purpose: 10:00, 09:00 and 11:00 have to come back from the load
    // with the oldest first.
    addSession({{"scenario_id", a}, {"created_at", "2026-01-02T10:00:00Z"}});
    addSession({{"scenario_id", a}, {"created_at", "2026-01-02T09:00:00Z"}});
    addSession({{"scenario_id", a}, {"created_at", "2026-01-02T11:00:00Z"}});
    load();
    ASSERT_EQ(store->scenarios().size(), 3);
    EXPECT_EQ(store->scenarios()[0].id.toString(QUuid::WithoutBraces), b.toLower());
    EXPECT_EQ(store->scenarios()[1].id.toString(QUuid::WithoutBraces), c.toLower());
    const auto& attached = scenario(a)->sessions;
    ASSERT_EQ(attached.size(), 3);
    EXPECT_LT(attached[0].createdAt, attached[1].createdAt);
    EXPECT_LT(attached[1].createdAt, attached[2].createdAt);
    const auto open = store->openScenarios();
    // The dismissed c is not open. That leaves a, which is an hour newer than b and so comes
    // before it here.
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(open[0].id, scenario(a)->id) << "newest first, whatever the priority";

    awaitTask(store->completeScenario(*json::parseUuid(a)));
    EXPECT_EQ(store->completedScenarios().size(), 1);
    awaitTask(store->deleteScenario(*json::parseUuid(a)));
    EXPECT_FALSE(scenario(a));
    // Deleting a scenario leaves its three sessions in the list.
    EXPECT_EQ(store->sessions().size(), 3);

    const auto job = json::newUuidString();
    backend->tables().insertRow("jobs", {{"id", job},
                                         {"user_id", userId},
                                         {"title", "PM"},
                                         {"created_at", json::formatIso8601(now)},
                                         {"updated_at", json::formatIso8601(now)}});
    JobQuestion question;
    question.id = "q1";
    const auto generated = awaitTask(store->generateJobScenario(*json::parseUuid(job), question));
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated->sourceContext->questionId, "q1");
    // The job's id is sent in upper case, and the request has no other keys than these two.
    EXPECT_EQ(functions->generateRequests().last(),
              (QJsonObject{{"jobId", job.toUpper()}, {"questionId", "q1"}}));
    question.id = "q2";
    // A reply that succeeds but holds no scenario gives an empty result and is not reported as an
    // error.
    backend->addFault(Fault("POST", "/functions/v1/roleplay-scenarios-generate",
                            Fault::Kind::Respond, Response::json(200, QJsonObject{})));
    EXPECT_FALSE(awaitTask(store->generateJobScenario(*json::parseUuid(job), question)));
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(RoleplayTest, DeleteRemovesOnlyABareRecordingFile) {
    TempDataRoot root;
    const QString outside = root.path() + "/outside.m4a";
    // Opening for writing creates an empty file, which is closed again as the temporary QFile goes
    // away.
    QFile(outside).open(QIODevice::WriteOnly);
    const QString inside = QDir(Paths::recordings()).filePath("call.m4a");
    QFile(inside).open(QIODevice::WriteOnly);
    // Taken as a path from a recordings folder directly under the root, this name would lead to
    // the outside file. Deletion must accept a plain file name only.
    const QString hostile = addSession({{"audio_file_name", "../outside.m4a"}});
    const QString bare = addSession({{"audio_file_name", "call.m4a"}});
    load();
    awaitTask(store->deleteSession(*listed(hostile)));
    awaitTask(store->deleteSession(*listed(bare)));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_FALSE(QFile::exists(inside));
    // Both sessions are gone, so a file name that is turned down does not keep the session itself
    // from being deleted.
    EXPECT_TRUE(store->sessions().isEmpty());
    EXPECT_EQ(eventCount("roleplay_session_deleted"), 2u);
}

TEST_F(RoleplayTest, AnalysisFinishingAfterResetWritesNothing) {
    const QString id = addSession({{"transcript", "Hello"}});
    load();
    // A complete, valid analysis that arrives late, so the reset in between is the only reason for
    // not storing it.
    backend->addFault(Fault("POST", "/functions/v1/roleplay-session-analyze", Fault::Kind::Respond,
                            Response::json(200, functions->sessionAnalysis), 200));
    auto analysis = store->analyzeSession(*listed(id));
    // Lets the analysis get as far as marking the row as analyzing before the store is reset.
    spin(50);
    store->reset();
    awaitTask(std::move(analysis));
    EXPECT_TRUE(store->sessions().isEmpty());
    // The mark written before the reset is the last change to the row; neither ready nor failed
    // follows it.
    EXPECT_EQ(sessionRow(id)["analysis_status"], "analyzing")
        << "the document of an earlier sign-in is not stored";
}

}  // namespace
}  // namespace tessarine::testing
