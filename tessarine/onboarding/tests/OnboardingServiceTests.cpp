/*
 * Runs the three calls of OnboardingService against the local function and checks both ends: the
 * requests the function received, and the value or error the caller gets. The function answers by
 * itself unless scriptFailure() has set a reply for the action, which also serves for malformed
 * replies with status 200. Apart from the signed-out test, each test signs in first, since the
 * service refuses a call without a session.
 */
#include <gtest/gtest.h>

#include <QJsonArray>

#include "OnboardingFixture.h"
#include "RestStore.h"
#include "onboarding/OnboardingService.h"

namespace tessarine::testing {
namespace {

using localbackend::Response;

class OnboardingServiceTest : public OnboardingTest {
protected:
    // Leaves the profile and the edited flag at their defaults; the test of the sent keys relies
    // on both, expecting no profileMarkdown and a false profileEdited.
    OnboardingCompleteInput input() const {
        OnboardingCompleteInput in;
        in.pathId = "job";
        in.goalText = "Land a staff role";
        in.timeframeDays = 60;
        in.focusQuestion = "What kind of role?";
        in.focusAnswer = "Staff PM";
        in.linkedinUrl = "linkedin.com/in/ada";
        in.onboardingRunId = "run-1";
        in.researchOutcome = "completed";
        in.goalDraftOutcome = "generated";
        in.durationMs = 1234;
        return in;
    }
    // The error a call of the "profile" action fails with, when the function answers `response`.
    std::exception_ptr profileFailure(const Response& response) {
        coach->scriptFailure("profile", response);
        try {
            awaitTask(OnboardingService::researchProfile(*client, "linkedin.com/in/ada", "run-1"));
        } catch (...) {
            // Kept as a pointer so that the caller can rethrow it and tell its type.
            return std::current_exception();
        }
        // Null means the call succeeded, which the caller has to treat as a failed test.
        return nullptr;
    }
};

TEST_F(OnboardingServiceTest, SignedOutCallsThrowNotAuthenticatedAndSendNothing) {
    // Generic because the three calls yield tasks of different result types. An error of another
    // type is not caught here and fails the test as an uncaught exception.
    const auto expectSignedOut = [&](auto task) {
        try {
            awaitTask(std::move(task));
            ADD_FAILURE() << "expected a failure";
        } catch (const OnboardingServiceError& e) {
            EXPECT_EQ(e.kind(), OnboardingServiceErrorKind::NotAuthenticated);
            EXPECT_EQ(e.description(), "You must be signed in to finish setup.");
        }
    };
    expectSignedOut(OnboardingService::researchProfile(*client, "x", "r"));
    expectSignedOut(OnboardingService::draftGoal(*client, std::nullopt, "l", "q", "a", "r"));
    expectSignedOut(OnboardingService::complete(*client, input()));
    // The session is checked before anything goes out, so not even a rejected request shows up.
    EXPECT_TRUE(coach->requests().isEmpty());
}

TEST_F(OnboardingServiceTest, ActionsSendTheirKeysAndCompleteStoresTheAnswersAndAGoal) {
    signInWithProfile();
    const QString profile = awaitTask(
        OnboardingService::researchProfile(*client, "linkedin.com/in/ada-lovelace", "run-1"));
    EXPECT_TRUE(profile.startsWith("### Ada Lovelace"));
    // The whole object is compared, so an additional key would fail as well as a missing one.
    EXPECT_EQ(coach->requests("profile").first(),
              (QJsonObject{{"action", "profile"},
                           {"linkedinUrl", "linkedin.com/in/ada-lovelace"},
                           {"onboardingRunId", "run-1"}}));

    // Without a profile the key is left out, not sent as null.
    const OnboardingDraftedGoal goal = awaitTask(OnboardingService::draftGoal(
        *client, std::nullopt, "Land my next role", "What kind?", "Staff PM", "run-1"));
    // The 90 days come from the function's own reply, as nothing is scripted here.
    EXPECT_EQ(goal.timeframeDays, 90);
    EXPECT_FALSE(coach->requests("goal").first().contains("profileMarkdown"));
    awaitTask(OnboardingService::draftGoal(*client, QString("### Me"), "l", "q", "a", "run-1"));
    // The second goal request is the one with a profile, hence last() here and first() above.
    EXPECT_EQ(coach->requests("goal").last().value("profileMarkdown"), "### Me");

    const OnboardingCompletion done = awaitTask(OnboardingService::complete(*client, input()));
    const QJsonObject sent = coach->requests("complete").first();
    EXPECT_EQ(sent.size(), 14) << "fifteen keys less the absent profile";
    EXPECT_FALSE(sent.contains("profileMarkdown"));
    EXPECT_EQ(sent.value("durationMs").toInt(), 1234);
    EXPECT_EQ(sent.value("profileEdited"), false);
    // Reading the column as a string also demands that the answers are stored as text: an object
    // there would read as empty.
    EXPECT_FALSE(profileRow().value("onboarding_answers").toString().isEmpty());
    const QJsonArray goals = backend->tables().rows("goals");
    ASSERT_EQ(goals.size(), 1);
    // Both ids are compared as parsed values, so their letter case does not matter.
    EXPECT_EQ(json::parseUuid(goals[0].toObject().value("id").toString()), done.goalId);
    // The 60 days are those of input(), not the 90 of the drafted goal.
    EXPECT_EQ(goals[0].toObject().value("timeframe_days").toInt(), 60);
}

TEST_F(OnboardingServiceTest, FailureBodiesMapToServerOrTemporarilyUnavailable) {
    signInWithProfile();
    struct Case {
        const char* name;
        Response response;
        std::optional<QString> server;  // none: temporarily unavailable
    };
    // The body decides, not the status: an `error` text that is more than blanks is passed on
    // exactly as sent, even with a 401. Three blanks, the number 42, another key, a page or
    // nothing at all give the general message. The relay header outweighs the body: its `error` is
    // a usable text, yet the result is the general message.
    const Case cases[] = {
        {"message kept untrimmed", errorBody(500, R"({"error":"  Profile not public\n"})"),
         "  Profile not public\n"},
        {"401 with a message is the server's", errorBody(401, R"({"error":"Token expired"})"),
         "Token expired"},
        {"blank error", errorBody(500, R"({"error":"   "})"), std::nullopt},
        {"no error key", errorBody(400, R"({"message":"x"})"), std::nullopt},
        {"error not a text", errorBody(400, R"({"error":42})"), std::nullopt},
        {"HTML page", errorBody(502, "<html><body>Bad gateway</body></html>", "text/html"),
         std::nullopt},
        {"empty body", errorBody(500, ""), std::nullopt},
        {"relay", errorBody(500, R"({"error":"relay"})").withHeader("x-relay-error", "true"),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::exception_ptr failure = profileFailure(c.response);
        // Stops here if the call succeeded, as rethrowing a null pointer is undefined.
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const OnboardingServiceError& e) {
            if (c.server) {
                EXPECT_EQ(e.kind(), OnboardingServiceErrorKind::Server);
                EXPECT_EQ(e.description(), *c.server);
            } else {
                EXPECT_EQ(e.kind(), OnboardingServiceErrorKind::TemporarilyUnavailable);
                EXPECT_EQ(e.description(),
                          "The coaching service is temporarily unavailable. Please try again.");
            }
        } catch (...) {
            // Caught inside the loop so that an unexpected type is reported under its case name
            // and the remaining cases still run.
            ADD_FAILURE() << "not an OnboardingServiceError: "
                          << describe(std::current_exception()).toStdString();
        }
    }
}

TEST_F(OnboardingServiceTest, SuccessRepliesOfTheWrongShapeFailWithTheDecodingError) {
    signInWithProfile();
    // The number of days arrives as the text "90", which is not converted.
    coach->scriptFailure("goal", Response::json(200, QJsonObject{{"title", "t"},
                                                                 {"description", "d"},
                                                                 {"timeframeDays", "90"}}));
    EXPECT_THROW(awaitTask(OnboardingService::draftGoal(*client, std::nullopt, "l", "q", "a", "r")),
                 DecodingError);
    // Here the days are right and the description is missing.
    coach->scriptFailure("goal",
                         Response::json(200, QJsonObject{{"title", "t"}, {"timeframeDays", 90}}));
    EXPECT_THROW(awaitTask(OnboardingService::draftGoal(*client, std::nullopt, "l", "q", "a", "r")),
                 DecodingError);
    // The id is a text, as expected, but does not parse as a UUID, so the shape of the reply alone
    // is not enough.
    coach->scriptFailure("complete", Response::json(200, QJsonObject{{"goalId", "not-a-uuid"}}));
    EXPECT_THROW(awaitTask(OnboardingService::complete(*client, input())), DecodingError);
    // A reply that is not JSON at all fails with a BackendError, in spite of its status 200.
    coach->scriptFailure("profile", Response::text(200, "<html>ok</html>", "text/html"));
    EXPECT_THROW(awaitTask(OnboardingService::researchProfile(*client, "x", "r")), BackendError);

    // An empty profile is a profile.
    coach->scriptFailure("profile", Response::json(200, QJsonObject{{"profileMarkdown", ""}}));
    // Qt counts a null and an empty string as equal, so this checks that the call succeeds with no
    // text, not which of the two it returns.
    EXPECT_EQ(awaitTask(OnboardingService::researchProfile(*client, "x", "r")), QString());
    // A megabyte of profile comes through whole.
    const QString big(1 << 20, u'x');
    coach->scriptFailure("profile", Response::json(200, QJsonObject{{"profileMarkdown", big}}));
    // Compares lengths only: 1 << 20 is 1048576 characters.
    EXPECT_EQ(awaitTask(OnboardingService::researchProfile(*client, "x", "r")).size(), big.size());
}

}  // namespace
}  // namespace tessarine::testing
