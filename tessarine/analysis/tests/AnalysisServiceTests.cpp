// The two kickoffs against the stand-in on a free port: their wire contracts, the mapping of every
// way a reply can go wrong, and the practice request's own headers.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTimeZone>

#include "AnalysisFunctions.h"
#include "BackendFixture.h"
#include "analysis/InsightsService.h"
#include "analysis/MeetingAnalysisService.h"
#include "foundation/Json.h"
#include "shared/Meeting.h"

using namespace tessarine;
using namespace tessarine::testing;
using localbackend::Fault;
using localbackend::Response;
using Outcome = MeetingAnalysisService::KickoffOutcome;

namespace {

// Builds a meeting with a fresh id and a non-empty title. By default it has no segment list at
// all, which the tests keep apart from a list that is present but empty.
Meeting meetingWith(const QString& transcript,
                    std::optional<QList<TranscriptSegment>> segments = std::nullopt) {
    Meeting m;
    m.id = QUuid::createUuid();
    m.title = QStringLiteral("Weekly");
    m.transcript = transcript;
    m.timestampedTranscript = std::move(segments);
    m.duration = 600;
    m.source = QStringLiteral("mac");
    return m;
}

DetectedPerson person(const QString& email, std::optional<EnrichedPersonInsights> insights) {
    DetectedPerson p;
    p.id = email;
    p.displayName = email.section(u'@', 0, 0);
    p.enrichedInsights = std::move(insights);
    return p;
}

class AnalysisServices : public BackendTest {
protected:
    void SetUp() override {
        // The base comes first, because the lines below dereference the backend and client it
        // provides.
        BackendTest::SetUp();
        functions = std::make_unique<localbackend::AnalysisFunctions>(*backend);
        insights = std::make_unique<InsightsService>(*client);
        chapters = std::make_unique<MeetingAnalysisService>(*client);
    }
    void TearDown() override {
        // Taken down in the reverse order of SetUp: the services hold pointers to the client, so
        // they go before the base class cleans up.
        chapters.reset();
        insights.reset();
        functions.reset();
        BackendTest::TearDown();
    }

    // Puts a fixed response in place of the function's own answer. The case loops call clearFaults
    // before each use, so that an earlier case's response cannot answer for a later one.
    void answerWith(const QString& function, Response response) {
        backend->addFault({"POST", QStringLiteral("/functions/v1/") + function,
                           Fault::Kind::Respond, std::move(response), 0, -1});
    }

    // Walks the whole list and keeps the last match, so it finds the newest request; null means
    // that the function was not called, which several tests assert.
    const localbackend::Request* lastRequestTo(const QString& function) const {
        const localbackend::Request* last = nullptr;
        for (const auto& r : backend->requests()) {
            if (r.path == QStringLiteral("/functions/v1/") + function)
                last = &r;
        }
        return last;
    }

    // Runs the task to its end and returns the error it threw. Only the named type is caught: an
    // exception of another type escapes and fails the test, so the choice of Error is itself part
    // of the check.
    template <typename Error, typename T>
    Error failure(QCoro::Task<T>&& task) {
        try {
            if constexpr (std::is_void_v<T>) {
                awaitTask(std::move(task), 20000);
            } else {
                (void)awaitTask(std::move(task), 20000);
            }
        } catch (const Error& e) {
            return e;
        }
        ADD_FAILURE() << "expected a failure";
        // ADD_FAILURE does not leave the function, so a value is still needed; the test has failed
        // by now whatever the caller compares it with.
        return Error({}, QString());
    }

    std::unique_ptr<localbackend::AnalysisFunctions> functions;
    std::unique_ptr<InsightsService> insights;
    std::unique_ptr<MeetingAnalysisService> chapters;
};

}  // namespace

// Covers the choice between segments and plain text and the cutting of the time stamps, without a
// backend.
TEST(InsightsRequest, TranscriptLinesAndStamps) {
    using S = TranscriptSegment::Speaker;
    // Seconds are cut, not rounded: 65.7 gives 1:05, and 4503.9 is 75 minutes and 3 seconds, so
    // 75:03 with no hours. A start of -3.5 and the huge 1e300 both read 0:00. The text "ignored"
    // must not appear, because that meeting also has segments.
    const struct {
        Meeting meeting;
        QString expected;
    } cases[] = {
        {meetingWith("ignored",
                     QList<TranscriptSegment>{TranscriptSegment::make(S::Me, "Hello", 5.0, 6),
                                              TranscriptSegment::make(S::Them, "Hi", 65.7, 67)}),
         "Me: [0:05] Hello\nThem: [1:05] Hi"},
        {meetingWith("abc"), "[0:00] abc"},
        {meetingWith("abc", QList<TranscriptSegment>{}), "[0:00] abc"},
        {meetingWith(
             "", QList<TranscriptSegment>{TranscriptSegment::make(S::Them, "Late", 4503.9, 4505)}),
         "Them: [75:03] Late"},
        {meetingWith("",
                     QList<TranscriptSegment>{TranscriptSegment::make(S::Me, "Early", -3.5, 1)}),
         "Me: [0:00] Early"},
        {meetingWith("", QList<TranscriptSegment>{TranscriptSegment::make(S::Me, "Odd", 1e300, 1)}),
         "Me: [0:00] Odd"},
        {meetingWith(""), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InsightsService::formatTranscript(c.meeting), c.expected);
}

// Changes one meeting step by step and checks which keys the body gains, so the order of the steps
// matters: the schedule and attendees set earlier are still there later on.
TEST(InsightsRequest, OptionalKeysAreLeftOutRatherThanSentEmpty) {
    const QDateTime ten(QDate(2025, 3, 4), QTime(10, 0), QTimeZone::utc());
    Meeting m = meetingWith("abc");
    m.title.clear();
    m.notes.clear();
    QJsonObject body = InsightsService::request(
        m, {}, std::nullopt, QLocale(QLocale::English, QLocale::UnitedStates).name());
    // QJsonObject returns its keys sorted, hence the alphabetical list. The cleared title drops
    // out, while the cleared notes stay as an empty text.
    EXPECT_EQ(body.keys(),
              (QStringList{"duration", "locale", "meetingId", "mode", "notes", "transcript"}));
    EXPECT_EQ(body.value("locale").toString(), "en_US");
    EXPECT_EQ(body.value("notes").toString(), "");
    EXPECT_EQ(body.value("meetingId").toString(), json::uuidString(m.id));

    // The whole minutes are cut toward zero: 45 minutes give 45, 59 seconds give 0 and -61 seconds
    // give -1. Zero and negative lengths are still sent; only a missing end removes the key.
    const struct {
        std::optional<QDateTime> start, end;
        std::optional<int> minutes;
    } schedules[] = {{ten, ten.addSecs(45 * 60), 45},
                     {ten, ten.addSecs(59), 0},
                     {ten, ten.addSecs(-61), -1},
                     {ten, std::nullopt, std::nullopt}};
    for (const auto& s : schedules) {
        m.scheduledStart = s.start;
        m.scheduledEnd = s.end;
        body = InsightsService::request(m, {}, std::nullopt, "en_US");
        EXPECT_EQ(body.contains("scheduledDurationMinutes"), s.minutes.has_value());
        if (s.minutes)
            EXPECT_EQ(body.value("scheduledDurationMinutes").toInt(), *s.minutes);
    }

    // A list that is present but empty is sent as an empty array, unlike the unset list of the
    // first body, where the key was missing.
    m.attendees = QStringList();
    EXPECT_EQ(InsightsService::request(m, {}, std::nullopt, "en_US").value("attendees"),
              QJsonArray());
    m.attendees = QStringList{"Ann <ann@example.com>", "bo@example.com", "team@example.com",
                              "cy@example.com"};
    // Five people, of whom two should be sent. Ann matches through the address inside "Ann <...>",
    // and cy counts although both texts are empty. Bo has no insights, dee is not among the
    // attendees, and team is left out although it is an attendee with a summary.
    const QList<DetectedPerson> people{
        person("ann@example.com",
               EnrichedPersonInsights{.summary = "", .insightsMarkdown = "## About"}),
        person("bo@example.com", std::nullopt),
        person("cy@example.com", EnrichedPersonInsights{.summary = "", .insightsMarkdown = ""}),
        person("team@example.com",
               EnrichedPersonInsights{.summary = "Group", .insightsMarkdown = ""}),
        person("dee@example.com",
               EnrichedPersonInsights{.summary = "Absent", .insightsMarkdown = ""})};
    body = InsightsService::request(m, people, JobInsightsContext{{"job_id", "J1"}}, "en_US");
    QList<QJsonObject> known;
    for (const QJsonValue& v : body.value("knownPeople").toArray())
        known.append(v.toObject());
    // Sorted by name so that the test does not depend on the order in which the matcher returns
    // people.
    std::sort(known.begin(), known.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value("name").toString() < b.value("name").toString();
    });
    // Must be an ASSERT: the next lines index the list and may not run if it is shorter.
    ASSERT_EQ(known.size(), 2);
    // Object equality also proves what is absent: ann's empty summary has no key, and cy is sent
    // as a name alone.
    EXPECT_EQ(known[0], (QJsonObject{{"name", "ann"}, {"insightsMarkdown", "## About"}}));
    EXPECT_EQ(known[1], (QJsonObject{{"name", "cy"}}));
    EXPECT_EQ(body.value("jobContext").toObject().value("job_id").toString(), "J1");
    // Bo is an attendee but yields no context, so the list would be empty and the key is left out.
    EXPECT_FALSE(
        InsightsService::request(m, {people[1]}, std::nullopt, "en_US").contains("knownPeople"));
}

// The same meeting is tried signed out and then signed in. It lacks a transcript both times, so
// the first error shows that the session is tested first.
TEST_F(AnalysisServices, InsightsKickoffChecksSignInThenTranscript) {
    const Meeting empty = meetingWith("", QList<TranscriptSegment>{});
    EXPECT_EQ(failure<InsightsError>(insights->startInsights(empty, {}, std::nullopt)).kind(),
              InsightsErrorKind::NotAuthenticated);
    signIn(*client);
    const InsightsError missing =
        failure<InsightsError>(insights->startInsights(empty, {}, std::nullopt));
    EXPECT_EQ(missing.kind(), InsightsErrorKind::MissingTranscript);
    EXPECT_EQ(missing.description(), "Meeting has no transcript to analyze");
    // The missing transcript must be noticed before the function is called.
    EXPECT_FALSE(lastRequestTo("meeting-analyze-insights"));
}

// Sends one meeting against a row of prepared replies; a case without a kind is expected to
// succeed.
TEST_F(AnalysisServices, InsightsKickoffMapsEveryKindOfReply) {
    signIn(*client);
    const Meeting m = meetingWith("We should ship.");
    const struct {
        Response reply;
        std::optional<InsightsErrorKind> kind;
        QString description;
    } cases[] = {
        {Response::json(200, QJsonObject{{"status", "whatever"}}), std::nullopt, {}},
        {Response::json(500, QJsonObject{{"error", "Model overloaded"}}),
         InsightsErrorKind::ServerError, "Model overloaded"},
        {Response::text(502, "<html>Bad gateway</html>", "text/html"),
         InsightsErrorKind::ServerError, "Server error (HTTP 502)"},
        {Response::text(500, "", "text/plain"), InsightsErrorKind::ServerError,
         "Server error (HTTP 500)"},
        {Response::json(200, QJsonObject{}), InsightsErrorKind::DecodingError,
         "Failed to parse insights: key \"status\": expected a text"},
        {Response::text(200, "<html>ok</html>", "text/html"), InsightsErrorKind::DecodingError, {}},
        {Response::json(500, QJsonObject{{"error", "relay"}}).withHeader("x-relay-error", "true"),
         InsightsErrorKind::NetworkError,
         {}},
    };
    // Each reply goes through a full kickoff, so the mapping is tested together with the client's
    // own handling of statuses and bodies.
    for (const auto& c : cases) {
        backend->clearFaults();
        answerWith("meeting-analyze-insights", c.reply);
        if (!c.kind) {
            EXPECT_NO_THROW(awaitTask(insights->startInsights(m, {}, std::nullopt)));
            continue;
        }
        const InsightsError e =
            failure<InsightsError>(insights->startInsights(m, {}, std::nullopt));
        EXPECT_EQ(e.kind(), *c.kind) << e.description().toStdString();
        // An empty description in the table means that only the kind is checked.
        if (!c.description.isEmpty())
            EXPECT_EQ(e.description(), c.description);
    }
    // Each case sends the same meeting, so the last request stands for them all.
    const QJsonObject sent =
        QJsonDocument::fromJson(lastRequestTo("meeting-analyze-insights")->body).object();
    EXPECT_EQ(sent.value("mode").toString(), "async");
    EXPECT_EQ(sent.value("transcript").toString(), "[0:00] We should ship.");
}

// Runs both calls against connections that drop, hang or break off in the body, with limits of one
// second so that a hang ends soon.
TEST_F(AnalysisServices, BrokenConnectionsEndAsNetworkErrorsWithoutHanging) {
    signIn(*client);
    client = makeClient(1);  // the same sign-in, with a short time limit
    // The services keep a pointer to the client they were built with, so a new client means new
    // services; the old ones must not be used after the line above.
    insights = std::make_unique<InsightsService>(*client);
    chapters = std::make_unique<MeetingAnalysisService>(*client);
    // The practice request sets its own time limit of 150 seconds, which the client's short one
    // does not replace.
    chapters->practiceTimeoutSeconds = 1;
    const Meeting m = meetingWith("We should ship.");
    for (Fault::Kind kind : {Fault::Kind::Drop, Fault::Kind::Hang, Fault::Kind::CutBody}) {
        backend->clearFaults();
        // The path is the part that both functions share, so one fault serves the kickoff and the
        // practice request alike. The long status leaves some body to cut off.
        backend->addFault({"POST", "/functions/v1/", kind,
                           Response::json(200, QJsonObject{{"status", "a long status"}}), 0, -1});
        const InsightsError kickoff =
            failure<InsightsError>(insights->startInsights(m, {}, std::nullopt));
        // A body that breaks off may be noticed by the transport or only by the JSON parser, so
        // either kind is accepted for CutBody; a drop or a hang must be a network error.
        EXPECT_TRUE(
            kickoff.kind() == InsightsErrorKind::NetworkError ||
            (kind == Fault::Kind::CutBody && kickoff.kind() == InsightsErrorKind::DecodingError))
            << kickoff.description().toStdString();
        const InsightsError practice =
            failure<InsightsError>(chapters->requestPracticeScenarios(m.id, "r"));
        EXPECT_TRUE(
            practice.kind() == InsightsErrorKind::NetworkError ||
            (kind == Fault::Kind::CutBody && practice.kind() == InsightsErrorKind::DecodingError))
            << practice.description().toStdString();
    }
}

// Covers the chapter kickoff from the session test through the mapping of replies to what counts
// as a transcript.
TEST_F(AnalysisServices, ChapterKickoffOutcomes) {
    const Meeting m = meetingWith("Hello there.");
    // Signed out and without a transcript at once: the session error must win.
    EXPECT_EQ(failure<InsightsError>(chapters->startAnalysis(meetingWith(""))).kind(),
              InsightsErrorKind::NotAuthenticated);
    signIn(*client);
    // Each case fills in either an outcome or an error kind. The statuses "queued" and
    // "UNANALYZABLE" and an empty object all mean Started; the 409 has an HTML body to show that
    // the status alone decides.
    const struct {
        Response reply;
        std::optional<Outcome> outcome;
        std::optional<InsightsErrorKind> kind;
        QString description;
    } cases[] = {
        {Response::json(200, QJsonObject{{"status", "started"}, {"meetingId", "x"}}),
         Outcome::Started,
         {},
         {}},
        {Response::json(200, QJsonObject{{"status", "queued"}}), Outcome::Started, {}, {}},
        {Response::json(200, QJsonObject{}), Outcome::Started, {}, {}},
        {Response::json(200, QJsonObject{{"status", "UNANALYZABLE"}}), Outcome::Started, {}, {}},
        {Response::json(200, QJsonObject{{"status", "unanalyzable"}}),
         Outcome::Unanalyzable,
         {},
         {}},
        {Response::text(409, "<html>busy</html>", "text/html"), Outcome::AlreadyRunning, {}, {}},
        {Response::json(500, QJsonObject{{"error", "No chapters"}}),
         {},
         InsightsErrorKind::ServerError,
         "No chapters"},
        {Response::text(502, "bad gateway", "text/plain"),
         {},
         InsightsErrorKind::ServerError,
         "The analysis could not start."},
        {Response::json(200, QJsonObject{{"status", 3}}), {}, InsightsErrorKind::DecodingError, {}},
        {Response::json(200, QJsonArray{}), {}, InsightsErrorKind::DecodingError, {}},
    };
    for (const auto& c : cases) {
        backend->clearFaults();
        answerWith("meeting-analyze-chapters", c.reply);
        if (c.outcome) {
            EXPECT_EQ(awaitTask(chapters->startAnalysis(m)), *c.outcome);
            continue;
        }
        const InsightsError e = failure<InsightsError>(chapters->startAnalysis(m));
        EXPECT_EQ(e.kind(), *c.kind) << e.description().toStdString();
        if (!c.description.isEmpty())
            EXPECT_EQ(e.description(), c.description);
    }
    // Whole-object equality, so the test also fails if the transcript or another key is ever added
    // to the body.
    EXPECT_EQ(QJsonDocument::fromJson(lastRequestTo("meeting-analyze-chapters")->body).object(),
              (QJsonObject{{"meetingId", json::uuidString(m.id)}}));

    // Only an empty plain transcript without segments is missing; blanks are words to the backend.
    backend->clearFaults();
    answerWith("meeting-analyze-chapters", Response::json(200, QJsonObject{{"status", "started"}}));
    using S = TranscriptSegment::Speaker;
    EXPECT_EQ(awaitTask(chapters->startAnalysis(meetingWith(" "))), Outcome::Started);
    // Segments alone are enough, even though the plain transcript is empty.
    EXPECT_EQ(awaitTask(chapters->startAnalysis(meetingWith(
                  "", QList<TranscriptSegment>{TranscriptSegment::make(S::Me, "Hi", 0, 1)}))),
              Outcome::Started);
    // The kickoffs above have left requests behind; without this, lastRequestTo would find one of
    // them and the final check would fail.
    backend->clearRequests();
    EXPECT_EQ(
        failure<InsightsError>(chapters->startAnalysis(meetingWith("", QList<TranscriptSegment>{})))
            .kind(),
        InsightsErrorKind::MissingTranscript);
    EXPECT_FALSE(lastRequestTo("meeting-analyze-chapters"));
}

// Checks the practice request in three steps: refused when signed out, then the exact headers and
// body of a good call, then the mapping of the other replies.
TEST_F(AnalysisServices, PracticeRequestsCarryTheSignInsOwnTokenAndMapTheirReplies) {
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ(failure<InsightsError>(chapters->requestPracticeScenarios(id, "r")).kind(),
              InsightsErrorKind::NotAuthenticated);
    // The session is kept so that its token can be compared with the header that was sent.
    const AuthSession session = signIn(*client);

    answerWith(
        "meeting-analyze-chapters",
        Response::json(200, QJsonObject{{"practice", QJsonArray{QJsonObject{{"title", "A"}},
                                                                QJsonObject{{"title", "B"}}}}}));
    // The empty ran_at is passed on purpose: it must reach the backend as an empty text, not be
    // dropped or refused.
    const auto scenarios = awaitTask(chapters->requestPracticeScenarios(id, ""));
    ASSERT_EQ(scenarios.size(), 2);
    // The second title shows that the scenarios keep the order of the reply.
    EXPECT_EQ(scenarios[1].title.toString(), "B");
    const localbackend::Request* sent = lastRequestTo("meeting-analyze-chapters");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->header("Authorization"), "Bearer " + session.accessToken.toUtf8());
    // Guards the check above: if the token equalled the public key, that check could not tell
    // which of the two had been sent.
    EXPECT_NE(session.accessToken, backend->anonKey());
    EXPECT_EQ(sent->header("apikey"), backend->anonKey().toUtf8());
    EXPECT_EQ(sent->header("Content-Type"), "application/json");
    EXPECT_EQ(
        QJsonDocument::fromJson(sent->body).object(),
        (QJsonObject{{"meeting_id", json::uuidString(id)}, {"mode", "practice"}, {"ran_at", ""}}));

    using PE = MeetingAnalysisService::PracticeErrorKind;
    // The pairs that look alike matter most: "stale_document" is special with 409 but an ordinary
    // server error with 400, and a 409 with another text is ordinary too. A 201 is an error even
    // with a valid list, and one scenario without a title spoils the whole list.
    const struct {
        Response reply;
        std::optional<PE> practice;
        std::optional<InsightsErrorKind> kind;
        QString description;
    } cases[] = {
        {Response::json(200, QJsonObject{}), {}, InsightsErrorKind::DecodingError, {}},
        {Response::json(200, QJsonObject{{"practice",
                                          QJsonArray{QJsonObject{{"title", "A"}}, QJsonObject{}}}}),
         {},
         InsightsErrorKind::DecodingError,
         {}},
        {Response::json(409, QJsonObject{{"error", "stale_document"}}),
         PE::StaleDocument,
         {},
         "The analysis changed. Generate again for the new one."},
        {Response::json(409, QJsonObject{{"error", "analyzing"}}),
         PE::Analyzing,
         {},
         "An analysis is running. Try again when it finishes."},
        {Response::json(409, QJsonObject{{"error", "other"}}),
         {},
         InsightsErrorKind::ServerError,
         "other"},
        {Response::json(400, QJsonObject{{"error", "stale_document"}}),
         {},
         InsightsErrorKind::ServerError,
         "stale_document"},
        {Response::text(503, "<html>down</html>", "text/html"),
         {},
         InsightsErrorKind::ServerError,
         "Practice scenarios could not be made (HTTP 503)."},
        {Response::json(201, QJsonObject{{"error", "Created?"}}),
         {},
         InsightsErrorKind::ServerError,
         "Created?"},
        {Response::json(201, QJsonObject{{"practice", QJsonArray{}}}),
         {},
         InsightsErrorKind::ServerError,
         "Practice scenarios could not be made (HTTP 201)."},
    };
    for (const auto& c : cases) {
        backend->clearFaults();
        answerWith("meeting-analyze-chapters", c.reply);
        // The two conditions have an exception type of their own, so the case must say which type
        // failure is to catch.
        if (c.practice) {
            const auto e = failure<MeetingAnalysisService::PracticeError>(
                chapters->requestPracticeScenarios(id, "r"));
            EXPECT_EQ(e.kind(), *c.practice);
            EXPECT_EQ(e.description(), c.description);
            continue;
        }
        // The remaining cases must throw InsightsError; a PracticeError here would escape failure
        // and fail the test.
        const InsightsError e = failure<InsightsError>(chapters->requestPracticeScenarios(id, "r"));
        EXPECT_EQ(e.kind(), *c.kind) << e.description().toStdString();
        if (!c.description.isEmpty())
            EXPECT_EQ(e.description(), c.description);
    }
}
