/*
 * Sends the set-up's requests to one backend function and turns its JSON replies into typed
 * values. Each action builds an object whose "action" field names the work and hands it to call(),
 * which checks the session, invokes the function and maps its failures. The action then reads the
 * fields it needs, and a field that is missing or of the wrong type throws, so callers get a
 * complete result or an exception. Nothing is kept between calls; the client is held by reference
 * and must outlive the running coroutine.
 */
#include "onboarding/OnboardingService.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <climits>
#include <cmath>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "foundation/Json.h"

namespace tessarine {

OnboardingServiceError OnboardingServiceError::server(const QString& message) {
    return OnboardingServiceError(OnboardingServiceErrorKind::Server, message);
}

OnboardingServiceError OnboardingServiceError::notAuthenticated() {
    return OnboardingServiceError(OnboardingServiceErrorKind::NotAuthenticated,
                                  QStringLiteral("You must be signed in to finish setup."));
}

OnboardingServiceError OnboardingServiceError::temporarilyUnavailable() {
    return OnboardingServiceError(
        OnboardingServiceErrorKind::TemporarilyUnavailable,
        QStringLiteral("The coaching service is temporarily unavailable. Please try again."));
}

namespace OnboardingService {

namespace {

const QString kFunction = QStringLiteral("onboarding-coach");

QJsonObject replyObject(const QJsonValue& reply) {
    if (!reply.isObject())
        throw DecodingError(QStringLiteral("The coaching service's reply is not a JSON object."));
    return reply.toObject();
}

// An empty string passes; a key that is absent, null or of another type throws.
QString requiredString(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isString())
        throw DecodingError(
            QStringLiteral("The coaching service's reply has no \"%1\" text.").arg(key));
    return v.toString();
}

// A whole number as a JSON decoder reads it into an integer: no fraction, within range.
int requiredInt(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    const double d = v.toDouble();
    if (!v.isDouble() || !std::isfinite(d) || std::trunc(d) != d || d < INT_MIN || d > INT_MAX)
        throw DecodingError(
            QStringLiteral("The coaching service's reply has no whole number \"%1\".").arg(key));
    return int(d);
}

// The relay and HTTP failures of the function become the set-up's own; everything else passes.
[[noreturn]] void rethrowMapped(const BackendError& error) {
    if (error.kind() == BackendErrorKind::Relay)
        throw OnboardingServiceError::temporarilyUnavailable();
    if (error.kind() != BackendErrorKind::Http)
        throw error;
    // A body that is not JSON parses to a null document whose object() is empty, so it falls
    // through to the last throw. For example {"error": "Too long"} becomes a server error reading
    // "Too long", while {"error": " "} counts as having no message. The trimming is for this test
    // alone; the text is passed on untrimmed.
    const QJsonDocument body = QJsonDocument::fromJson(error.body());
    const QJsonValue message = body.object().value(QStringLiteral("error"));
    if (body.isObject() && message.isString() && !message.toString().trimmed().isEmpty())
        throw OnboardingServiceError::server(message.toString());
    throw OnboardingServiceError::temporarilyUnavailable();
}

// The request is taken by value so that it lives in the coroutine's frame while the session check
// is suspended.
QCoro::Task<QJsonObject> call(BackendClient& client, QJsonObject request) {
    co_await requireSession(client);
    QJsonValue reply;
    try {
        reply = co_await client.invoke(kFunction, request);
    } catch (const BackendError& error) {
        // This call never returns, so the code after the try block runs only with a reply in hand.
        rethrowMapped(error);
    }
    // Converted outside the try block, so a reply that is not an object keeps its decoding error
    // and is not mapped.
    co_return replyObject(reply);
}

}  // namespace

QCoro::Task<> requireSession(BackendClient& client) {
    bool signedIn = false;
    try {
        (void)co_await client.auth().session();
        // Reached only when session() completes without throwing; the session itself is discarded.
        signedIn = true;
    } catch (const std::exception&) {
        // No stored session, or one that can no longer be refreshed: the same to the set-up.
    }
    if (!signedIn)
        throw OnboardingServiceError::notAuthenticated();
}

QCoro::Task<QString> researchProfile(BackendClient& client, QString linkedinUrl,
                                     QString onboardingRunId) {
    const QJsonObject reply =
        co_await call(client, QJsonObject{{"action", "profile"},
                                          {"linkedinUrl", linkedinUrl},
                                          {"onboardingRunId", onboardingRunId}});
    co_return requiredString(reply, QStringLiteral("profileMarkdown"));
}

QCoro::Task<OnboardingDraftedGoal> draftGoal(BackendClient& client,
                                             std::optional<QString> profileMarkdown,
                                             QString pathLabel, QString focusQuestion,
                                             QString focusAnswer, QString onboardingRunId) {
    QJsonObject request{{"action", "goal"},
                        {"pathLabel", pathLabel},
                        {"focusQuestion", focusQuestion},
                        {"focusAnswer", focusAnswer},
                        {"onboardingRunId", onboardingRunId}};
    // Without a profile the key is left out altogether, not sent as null; a profile that is
    // present but empty is still sent as an empty string.
    if (profileMarkdown)
        request.insert(QStringLiteral("profileMarkdown"), *profileMarkdown);
    const QJsonObject reply = co_await call(client, request);
    OnboardingDraftedGoal goal;
    goal.title = requiredString(reply, QStringLiteral("title"));
    goal.description = requiredString(reply, QStringLiteral("description"));
    goal.timeframeDays = requiredInt(reply, QStringLiteral("timeframeDays"));
    co_return goal;
}

QCoro::Task<OnboardingCompletion> complete(BackendClient& client, OnboardingCompleteInput input) {
    // The duration travels as a double, which holds whole milliseconds exactly up to 2^53.
    QJsonObject request{{"action", "complete"},
                        {"pathId", input.pathId},
                        {"goalText", input.goalText},
                        {"timeframeDays", input.timeframeDays},
                        {"focusQuestion", input.focusQuestion},
                        {"focusAnswer", input.focusAnswer},
                        {"linkedinUrl", input.linkedinUrl},
                        {"onboardingRunId", input.onboardingRunId},
                        {"profileEdited", input.profileEdited},
                        {"goalEdited", input.goalEdited},
                        {"researchOutcome", input.researchOutcome},
                        {"researchRetryCount", input.researchRetryCount},
                        {"goalDraftOutcome", input.goalDraftOutcome},
                        {"durationMs", double(input.durationMs)}};
    if (input.profileMarkdown)
        request.insert(QStringLiteral("profileMarkdown"), *input.profileMarkdown);
    const QJsonObject reply = co_await call(client, request);
    const QString text = requiredString(reply, QStringLiteral("goalId"));
    // The id is parsed before anything is returned, so text that is no UUID ends in a decoding
    // error and not in a completion with a default id.
    const std::optional<QUuid> id = json::uuidFromText(text);
    if (!id)
        throw DecodingError(QStringLiteral("The coaching service's \"goalId\" is not a UUID."));
    co_return OnboardingCompletion{*id};
}

}  // namespace OnboardingService

}  // namespace tessarine
