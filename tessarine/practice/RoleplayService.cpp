/*
 * Makes the outside calls of a practice session and turns failures of sign-in, analysis and
 * scenario generation into a RoleplayError whose text can be shown. Each call awaits the auth
 * session first, so a sign-in problem surfaces before the request is sent. Analysis and generation
 * go through the backend client's functions and sort its errors by kind. The room token instead
 * comes from a separately configured server, and there transport errors reach the caller
 * unchanged.
 */
#include "practice/RoleplayService.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Json.h"
#include "foundation/Text.h"

namespace tessarine {

RoleplayError RoleplayError::networkError(const std::exception_ptr& underlying) {
    return RoleplayError(RoleplayErrorKind::NetworkError,
                         QStringLiteral("Network error: ") + describe(underlying));
}

RoleplayError RoleplayError::decodingError(const std::exception_ptr& underlying) {
    return RoleplayError(RoleplayErrorKind::DecodingError,
                         QStringLiteral("Failed to parse analysis: ") + describe(underlying));
}

RoleplayError RoleplayError::serverError(const QString& text) {
    return RoleplayError(RoleplayErrorKind::ServerError, text);
}

// An absent code compares unequal to each literal, so it gets the general text, as does a code not
// listed here. Code and status stay readable on the error beside the text.
RoleplayError RoleplayError::scenarioGenerationFailed(std::optional<QString> code, int status) {
    QString text = QStringLiteral("Couldn't generate practice scenarios. Try again in a moment.");
    if (code == u"model_unavailable")
        text = QStringLiteral("The coach is busy right now. Try again in a minute.");
    else if (code == u"Meeting not found" || code == u"Job not found")
        text = QStringLiteral("This item couldn't be found. It may have been deleted.");
    else if (code == u"Unauthorized")
        text = QStringLiteral("Your session expired. Sign in again to generate scenarios.");
    RoleplayError error(RoleplayErrorKind::ScenarioGenerationFailed, text);
    // Moved only now, because the comparisons above still had to read it.
    error.code_ = std::move(code);
    error.status_ = status;
    return error;
}

RoleplayError RoleplayError::notAuthenticated() {
    return RoleplayError(RoleplayErrorKind::NotAuthenticated,
                         QStringLiteral("You must be signed in to start a practice session."));
}

RoleplayError RoleplayError::missingTranscript() {
    return RoleplayError(RoleplayErrorKind::MissingTranscript,
                         QStringLiteral("No transcript available to analyze."));
}

RoleplayError RoleplayError::tokenServerUnavailable() {
    return RoleplayError(
        RoleplayErrorKind::TokenServerUnavailable,
        QStringLiteral("Practice calls are not set up: the practice server address is missing or "
                       "is not a secure (https) address."));
}

RoleplayService::RoleplayService(BackendClient& client, std::optional<QString> tokenServer)
    : client_(client), tokenServer_(std::move(tokenServer)) {}

std::optional<QUrl> RoleplayService::tokenServerURL(const QString& setting) {
    const QUrl base = SupabaseConfig::detail::parseBaseURL(setting.trimmed());
    if (base.isEmpty())
        return std::nullopt;
    // Resolved relative to the base, so a trailing slash counts: a base path of /v1/ gives
    // /v1/api/LKgetToken, while /v1 gives /api/LKgetToken.
    return base.resolved(QUrl(QStringLiteral("api/LKgetToken")));
}

// The arguments are taken by value so that they live in the coroutine across its awaits.
// tokenServer_ is read after the first await, so the service itself must still exist then.
QCoro::Task<TokenResponse> RoleplayService::fetchRoomToken(QString prompt, QString sessionId) {
    BackendClient& client = client_;
    std::optional<AuthSession> session;
    try {
        // Whatever goes wrong here leaves the optional empty and is reported as not signed in,
        // even when the cause was something else.
        session = co_await client.auth().session();
    } catch (...) {
    }
    if (!session)
        throw RoleplayError::notAuthenticated();
    // An address given to the constructor wins, even an unusable one; the environment variable
    // counts only when none was given, and is read again on each call.
    const auto url =
        tokenServerURL(tokenServer_.value_or(qEnvironmentVariable("TESSARINE_PRACTICE_TOKEN_URL")));
    if (!url)
        throw RoleplayError::tokenServerUnavailable();

    // A text full_name is taken first, even an empty one, then the email, then this default.
    QString participant = QStringLiteral("User");
    const QJsonValue fullName = session->user.userMetadata.value(QStringLiteral("full_name"));
    if (fullName.isString())
        participant = fullName.toString();
    else if (session->user.email)
        participant = *session->user.email;
    // The session id names both the room and the transcript: id "abc" gives room "roleplay_abc".
    const QJsonObject body{{"roomName", QStringLiteral("roleplay_") + sessionId},
                           {"userId", session->user.idString()},
                           {"transcriptId", sessionId},
                           {"participantName", participant},
                           {"isOnboarded", true},
                           {"roomType", QStringLiteral("roleplay")},
                           {"prompt", prompt}};
    HttpRequest request;
    request.verb = "POST";
    request.url = *url;
    request.timeoutSeconds = 60;
    request.headers = {{"Content-Type", "application/json"},
                       {"Authorization", "Bearer " + session->accessToken.toUtf8()}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // The status is not judged: a reply carrying the four members is a token, whatever it says.
    const HttpResult result = co_await client.send(std::move(request));
    // A body that is not a JSON object becomes an empty object here, so the loop below rejects it
    // at the first key.
    const QJsonDocument document = QJsonDocument::fromJson(result.body);
    const QJsonObject o = document.object();
    // The order matters: the indexes below fill TokenResponse's members by position.
    const QStringList keys{"serverUrl", "roomName", "participantName", "participantToken"};
    for (const QString& key : keys) {
        if (!o.value(key).isString())
            throw DecodingError(
                QStringLiteral("The practice server's reply has no \"%1\" text.").arg(key));
    }
    co_return TokenResponse{o.value(keys[0]).toString(), o.value(keys[1]).toString(),
                            o.value(keys[2]).toString(), o.value(keys[3]).toString()};
}

// Segments at 0 and 65 seconds with texts "Hi" and "Bye" give "[0:00] Hi [1:05] Bye". Timed
// segments win over the plain transcript when both exist.
QString RoleplayService::transcriptText(const RoleplaySession& session) {
    if (session.timestampedTranscript && !session.timestampedTranscript->isEmpty()) {
        QStringList pieces;
        for (const TranscriptSegment& s : *session.timestampedTranscript)
            pieces.append(u'[' + minutesSeconds(s.startTime) + QStringLiteral("] ") + s.text);
        return pieces.join(u' ');
    }
    if (!session.transcript.isEmpty())
        return QStringLiteral("[0:00] ") + session.transcript;
    return QString();
}

QCoro::Task<RoleplayAnalysis> RoleplayService::analyzeSession(RoleplaySession session,
                                                              QStringList evaluationCriteria) {
    // Holding the client in a local means that this object is not touched after the first
    // suspension; the client must outlive the call.
    BackendClient& client = client_;
    try {
        // The result is dropped; the await matters only because an exception from it ends the call
        // before the transcript is looked at.
        co_await client.auth().session();
    } catch (...) {
        throw RoleplayError::notAuthenticated();
    }
    const QString text = transcriptText(session);
    if (text.isEmpty())
        throw RoleplayError::missingTranscript();
    QJsonObject body{
        {"transcript", text}, {"prompt", session.prompt}, {"duration", session.duration}};
    if (!evaluationCriteria.isEmpty())
        body.insert(QStringLiteral("evaluationCriteria"),
                    QJsonArray::fromStringList(evaluationCriteria));
    QJsonValue reply;
    try {
        reply = co_await client.invoke(QStringLiteral("roleplay-session-analyze"), body);
    } catch (const BackendError& error) {
        // An HTTP failure shows text made from the server's status and body, an unreadable reply
        // counts as a parsing failure, and the remaining kinds count as network trouble.
        if (error.kind() == BackendErrorKind::Http)
            throw RoleplayError::serverError(serverErrorText(error.status(), error.body()));
        if (error.kind() == BackendErrorKind::Decoding)
            throw RoleplayError::decodingError(std::current_exception());
        throw RoleplayError::networkError(std::current_exception());
    } catch (...) {
        throw RoleplayError::networkError(std::current_exception());
    }
    // Kept apart from the request's try block, so that a reply of the wrong shape is reported as a
    // parsing failure and not as a network one.
    try {
        co_return RoleplayAnalysis::fromJson(reply);
    } catch (...) {
        throw RoleplayError::decodingError(std::current_exception());
    }
}

// Shared by both generation calls, which differ only in the body. The reply is discarded, so
// callers learn of success but get no scenarios from here.
QCoro::Task<> RoleplayService::invokeGeneration(QJsonObject body) {
    BackendClient& client = client_;
    try {
        co_await client.auth().session();
    } catch (...) {
        throw RoleplayError::notAuthenticated();
    }
    try {
        co_await client.invokeRaw(QStringLiteral("roleplay-scenarios-generate"), body);
    } catch (const BackendError& error) {
        if (error.kind() != BackendErrorKind::Http)
            throw RoleplayError::networkError(std::current_exception());
        // Stays empty unless the body is an object with a text "error". For example,
        // {"error":"model_unavailable"} selects the "coach is busy" text, while an HTML error page
        // falls back to the general one.
        std::optional<QString> code;
        const QJsonDocument document = QJsonDocument::fromJson(error.body());
        if (document.isObject() && document.object().value(QStringLiteral("error")).isString())
            code = document.object().value(QStringLiteral("error")).toString();
        throw RoleplayError::scenarioGenerationFailed(code, error.status());
    } catch (...) {
        // Does not catch what the handler above throws, so a ScenarioGenerationFailed error leaves
        // as it is.
        throw RoleplayError::networkError(std::current_exception());
    }
}

QCoro::Task<> RoleplayService::generateScenarios(QUuid meetingId) {
    co_await invokeGeneration(QJsonObject{{"meetingId", json::uuidString(meetingId)}});
}

QCoro::Task<> RoleplayService::generateJobScenario(QUuid jobId, std::optional<QString> questionId) {
    QJsonObject body{{"jobId", json::uuidString(jobId)}};
    // The key is left out, not sent as null, when no question was chosen.
    if (questionId)
        body.insert(QStringLiteral("questionId"), *questionId);
    co_await invokeGeneration(body);
}

}  // namespace tessarine
