/*
 * Sends the two voice analysis requests and turns every failure of an invocation or a reply's
 * shape into a VoiceAnalysisError. Both public calls first require a signed-in session, then go
 * through invoke, which hands a caught exception to rethrow for translation. The replies are then
 * read strictly, and a DecodingError raised there is translated on the spot because it arises
 * outside invoke.
 */
#include "voice/VoiceAnalysisService.h"

#include <QJsonArray>

#include "backend/AnalysisSignIn.h"
#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Json.h"
#include "foundation/StrictJson.h"
#include "shared/InsightsError.h"

namespace tessarine {

VoiceAnalysisService& VoiceAnalysisService::shared() {
    // Built on the first call, which C++ makes thread-safe. The service keeps only a pointer, so
    // the client must outlive it.
    static VoiceAnalysisService service(SupabaseConfig::client());
    return service;
}

void VoiceAnalysisService::rethrow(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const BackendError& e) {
        // A throw from inside this handler leaves the function; the sibling handlers below do not
        // see it, so nothing is translated twice.
        switch (e.kind()) {
            case BackendErrorKind::Http:
                throw VoiceAnalysisError::serverError(
                    InsightsErrors::errorMessage(e.body()).value_or(
                        QStringLiteral("Server error (HTTP %1)").arg(e.status())));
            case BackendErrorKind::Decoding:
                throw VoiceAnalysisError::decodingError(e.description());
            default:
                throw VoiceAnalysisError::networkError(e.description());
        }
    } catch (const VoiceAnalysisError&) {
        throw;
    } catch (const DecodingError& e) {
        throw VoiceAnalysisError::decodingError(e.description());
    } catch (...) {
        throw VoiceAnalysisError::networkError(describe(std::current_exception()));
    }
}

// The parameters are taken by value because a coroutine keeps its own copies across suspension,
// where references could dangle.
QCoro::Task<QJsonValue> VoiceAnalysisService::invoke(QString function, QJsonObject body) {
    std::exception_ptr failure;
    try {
        co_return co_await client_->invoke(function, body);
    } catch (...) {
        failure = std::current_exception();
    }
    // rethrow does not return, so the coroutine cannot run off its end without a value.
    rethrow(failure);
}

QCoro::Task<QList<VoiceMoment>> VoiceAnalysisService::selectMoments(QUuid meetingId) {
    if (!co_await analysis::signedInSession(*client_))
        throw VoiceAnalysisError::notAuthenticated();
    const QJsonValue reply =
        co_await invoke(QStringLiteral("voice-moments-select"),
                        QJsonObject{{u"meetingId"_qs, json::uuidString(meetingId)}});
    QList<VoiceMoment> moments;
    try {
        const QJsonArray list =
            json::strict::requiredArray(json::strict::asObject(reply, u"the reply"), u"moments");
        // Every moment is read, also those past the limit: one bad moment fails the reply.
        for (const QJsonValue& value : list)
            moments.append(VoiceMoment::fromJson(value));
    } catch (const DecodingError& e) {
        throw VoiceAnalysisError::decodingError(e.description());
    }
    // The cut keeps the first entries of the reply, so the backend's order decides which moments
    // survive.
    if (moments.size() > VoiceAnalysisLimits::maxMoments)
        moments.resize(VoiceAnalysisLimits::maxMoments);
    co_return moments;
}

QCoro::Task<> VoiceAnalysisService::analyzeMoments(QUuid meetingId, QList<VoiceMoment> moments,
                                                   QList<Clip> clips) {
    if (!co_await analysis::signedInSession(*client_))
        throw VoiceAnalysisError::notAuthenticated();
    // Checked after the session, so a signed-out caller without clips gets the sign-in error. Only
    // the clips are checked; an empty moment list is sent as it is.
    if (clips.isEmpty())
        throw VoiceAnalysisError::noMoments();
    QJsonArray momentList;
    for (const VoiceMoment& m : moments)
        momentList.append(m.toJson());
    QJsonArray clipList;
    for (const Clip& c : clips)
        clipList.append(c.toJson());
    const QJsonValue reply = co_await invoke(
        QStringLiteral("voice-analyze"), QJsonObject{{u"meetingId"_qs, json::uuidString(meetingId)},
                                                     {u"mode"_qs, u"async"_qs},
                                                     {u"moments"_qs, momentList},
                                                     {u"clips"_qs, clipList}});
    // {"status": text}; the text itself is not examined.
    try {
        (void)json::strict::requiredText(json::strict::asObject(reply, u"the reply"), u"status");
    } catch (const DecodingError& e) {
        throw VoiceAnalysisError::decodingError(e.description());
    }
}

}  // namespace tessarine
