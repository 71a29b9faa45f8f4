/*
 * Sends two kinds of request to one edge function and turns the replies into outcomes, scenarios
 * or typed errors. startAnalysis goes through the client's invoke, which reports HTTP failures as
 * exceptions, so its mapping sits in a catch block. requestPracticeScenarios builds and sends its
 * own HTTP request and gets the status back as a value, so it sorts the statuses itself and parses
 * the raw body. Both ask for the signed-in session before anything is sent.
 */
#include "analysis/MeetingAnalysisService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "backend/AnalysisSignIn.h"
#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Json.h"
#include "shared/Meeting.h"

namespace tessarine {

namespace {

const QString functionName = QStringLiteral("meeting-analyze-chapters");

// {"status": text?, "meetingId": text?}; a member of another type fails the reply.
MeetingAnalysisService::KickoffOutcome readKickoffReply(const QJsonValue& reply) {
    if (!reply.isObject())
        throw InsightsErrors::decoding(QStringLiteral("the reply is not a JSON object"));
    const QJsonObject o = reply.toObject();
    // Missing and null members pass, since both are optional; {"status": 3} is refused here
    // instead of being taken for a start.
    for (QStringView key : {u"status", u"meetingId"}) {
        const QJsonValue v = o.value(key);
        if (!v.isUndefined() && !v.isNull() && !v.isString()) {
            throw InsightsErrors::decoding(QStringLiteral("\"%1\" is not a text").arg(key));
        }
    }
    // Only the exact lower-case word counts. A status of "queued" or "UNANALYZABLE", or none at
    // all, reads as Started.
    return o.value(u"status").toString() == u"unanalyzable" && o.value(u"status").isString()
               ? MeetingAnalysisService::KickoffOutcome::Unanalyzable
               : MeetingAnalysisService::KickoffOutcome::Started;
}

// {"practice": [scenario, ...]}, every scenario strict.
QList<MeetingAnalysis::PracticeScenario> readPracticeReply(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw InsightsErrors::decoding(error.errorString());
    // For a document that is not an object, object() is empty and the value undefined, so reading
    // before the test below does no harm.
    const QJsonValue practice = document.object().value(u"practice");
    if (!document.isObject() || !practice.isArray()) {
        throw InsightsErrors::decoding(QStringLiteral("the reply has no \"practice\" list"));
    }
    QList<MeetingAnalysis::PracticeScenario> scenarios;
    // One scenario that does not decode fails the whole list; no partial result is returned.
    try {
        for (const QJsonValue& item : practice.toArray()) {
            scenarios.append(MeetingAnalysis::PracticeScenario::fromJson(item));
        }
    } catch (const DecodingError& e) {
        throw InsightsErrors::decoding(e.description());
    }
    return scenarios;
}

}  // namespace

MeetingAnalysisService& MeetingAnalysisService::shared() {
    static MeetingAnalysisService service(SupabaseConfig::client());
    return service;
}

QCoro::Task<MeetingAnalysisService::KickoffOutcome> MeetingAnalysisService::startAnalysis(
    Meeting meeting) {
    if (!co_await analysis::signedInSession(*client_))
        throw InsightsErrors::notAuthenticated();
    // Tested before the call, so a meeting with no transcript costs no request.
    if (!meeting.hasTranscript())
        throw InsightsErrors::missingTranscript();
    QJsonValue reply;
    try {
        // Only the id is sent, not the transcript.
        reply = co_await client_->invoke(
            functionName, QJsonObject{{QStringLiteral("meetingId"), json::uuidString(meeting.id)}});
    } catch (const BackendError& e) {
        switch (e.kind()) {
            case BackendErrorKind::Http:
                // The status is tested before the body is read, so a 409 with an HTML page still
                // counts as an analysis already running.
                if (e.status() == 409)
                    co_return KickoffOutcome::AlreadyRunning;
                throw InsightsErrors::server(InsightsErrors::errorMessage(e.body()).value_or(
                    QStringLiteral("The analysis could not start.")));
            case BackendErrorKind::Decoding:
                throw InsightsErrors::decoding(e.description());
            default:
                throw InsightsErrors::network(std::current_exception());
        }
    }
    co_return readKickoffReply(reply);
}

QCoro::Task<QList<MeetingAnalysis::PracticeScenario>>
MeetingAnalysisService::requestPracticeScenarios(QUuid meetingId, QString ranAt) {
    // The session itself is kept, not just tested, because its access token goes into the header
    // below.
    const std::optional<AuthSession> session = co_await analysis::signedInSession(*client_);
    if (!session)
        throw InsightsErrors::notAuthenticated();

    // Built here rather than through the function call, so that it carries the sign-in's own token
    // (never the public key in its place) and its own time limit.
    HttpRequest request;
    request.verb = "POST";
    request.url = client_->functionURL(functionName);
    request.headers = {{"Authorization", "Bearer " + session->accessToken.toUtf8()},
                       {"apikey", client_->anonKey().toUtf8()},
                       {"Content-Type", "application/json"}};
    // The id's key is "meeting_id" here but "meetingId" in the kickoff, though both go to the same
    // function; the two spellings must not be merged on this side alone.
    request.body =
        QJsonDocument(QJsonObject{{QStringLiteral("meeting_id"), json::uuidString(meetingId)},
                                  {QStringLiteral("mode"), QStringLiteral("practice")},
                                  {QStringLiteral("ran_at"), ranAt}})
            .toJson(QJsonDocument::Compact);
    request.timeoutSeconds = practiceTimeoutSeconds;

    HttpResult result;
    try {
        // A BackendError thrown here is reported as a network error whatever its kind; an HTTP
        // error status does not come this way but is handled below.
        result = co_await client_->send(std::move(request));
    } catch (const BackendError&) {
        throw InsightsErrors::network(std::current_exception());
    }
    // Exactly 200 is needed: a 201 with a well-formed "practice" list still ends as a server
    // error.
    if (result.status == 200)
        co_return readPracticeReply(result.body);

    const std::optional<QString> message = InsightsErrors::errorMessage(result.body);
    // Status and text must both match. A 400 with "stale_document" falls through and becomes a
    // plain server error with that text, and an absent message equals neither word.
    if (result.status == 409 && message == u"stale_document") {
        throw PracticeError(
            PracticeErrorKind::StaleDocument,
            QStringLiteral("The analysis changed. Generate again for the new one."));
    }
    if (result.status == 409 && message == u"analyzing") {
        throw PracticeError(PracticeErrorKind::Analyzing,
                            QStringLiteral("An analysis is running. Try again when it finishes."));
    }
    if (message)
        throw InsightsErrors::server(*message);
    throw InsightsErrors::server(
        QStringLiteral("Practice scenarios could not be made (HTTP %1).").arg(result.status));
}

}  // namespace tessarine
