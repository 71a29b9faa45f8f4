/*
 * Sends one voice-moments job and sorts its outcome into the errors the caller can tell apart.
 * analyze first makes sure of a session, then has a worker write the body, posts it and checks the
 * shape of the reply. A failure while writing or posting is caught whole and handed to
 * rethrowKickoff, which picks the exception the caller sees.
 */
#include "voice/VoiceMomentsService.h"

#include "backend/AnalysisSignIn.h"
#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/SupabaseConfig.h"
#include "foundation/OnWorker.h"
#include "shared/InsightsError.h"

namespace tessarine {

namespace {

// Only HTTP 409 with exactly "stale_document" becomes KickoffError; a 409 with another message is
// a server error carrying that message, and a 500 without a readable one says "(HTTP 500)".
// Whatever is neither a BackendError nor already one of the two public kinds, such as the Error
// requestBody throws for a NaN, ends as a network error wrapping the original.
[[noreturn]] void rethrowKickoff(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const BackendError& e) {
        switch (e.kind()) {
            case BackendErrorKind::Http: {
                const std::optional<QString> error = InsightsErrors::errorMessage(e.body());
                if (error && e.status() == 409 && *error == u"stale_document")
                    throw VoiceMomentsService::KickoffError();
                throw InsightsErrors::server(error.value_or(
                    QStringLiteral("Voice analysis could not start (HTTP %1).").arg(e.status())));
            }
            case BackendErrorKind::Decoding:
                throw InsightsErrors::decoding(e.description());
            default:
                throw InsightsErrors::network(failure);
        }
    } catch (const VoiceMomentsService::KickoffError&) {
        // Reached when the failure was already a KickoffError on arrival; one thrown by the
        // handler above leaves the function directly.
        throw;
    } catch (const InsightsError&) {
        throw;
    } catch (...) {
        throw InsightsErrors::network(failure);
    }
}

}  // namespace

// Built on the first call and kept until exit; it holds only a pointer, so the client must outlive
// it.
VoiceMomentsService& VoiceMomentsService::shared() {
    static VoiceMomentsService service(SupabaseConfig::client());
    return service;
}

QCoro::Task<> VoiceMomentsService::analyze(QUuid meetingId, std::optional<QString> ranAt,
                                           VoiceMeasurements measurements,
                                           std::vector<VoiceClipEncoder::Clip> clips) {
    co_await analyze(meetingId, std::move(ranAt),
                     std::make_shared<const VoiceMomentsPayload>(
                         VoiceMomentsPayload{std::move(measurements), std::move(clips)}));
}

QCoro::Task<> VoiceMomentsService::analyze(QUuid meetingId, std::optional<QString> ranAt,
                                           std::shared_ptr<const VoiceMomentsPayload> payload) {
    // Stands before the try, so its exceptions skip rethrowKickoff, and no body is encoded without
    // a session.
    if (!co_await analysis::signedInSession(*client_))
        throw InsightsErrors::notAuthenticated();
    std::exception_ptr failure;
    QJsonValue reply;
    try {
        // The lambda copies the shared pointer, so the worker holds the payload itself while clips
        // and measurements are not copied.
        const QByteArray body =
            co_await onWorker({}, [meetingId, ranAt, payload](const CancellationToken&) {
                return requestBody(meetingId, ranAt, *payload);
            });
        reply = co_await client_->invokeEncoded(QStringLiteral("voice-moments-analyze"), body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        rethrowKickoff(failure);
    // {"status": optional text}; the text is not examined.
    const QJsonValue status = reply.toObject().value(u"status");
    // {} and {"status": null} pass, {"status": 3} does not. An array reply yields an empty object
    // above, hence the separate isObject test.
    if (!reply.isObject() || !(status.isUndefined() || status.isNull() || status.isString())) {
        throw InsightsErrors::decoding(reply.isObject()
                                           ? QStringLiteral("key \"status\": expected a text")
                                           : QStringLiteral("the reply is not a JSON object"));
    }
}

}  // namespace tessarine
