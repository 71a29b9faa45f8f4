#pragma once

// The application's side of moment analysis on the hosted backend: "voice-moments-select" picks
// the moments of a meeting's speech worth coaching, and "voice-analyze" takes them with a WAV clip
// each and analyses them asynchronously, writing its verdict (VoiceAnalysisResponse) and status
// into the meeting's row later, where the meeting store polls for it. Stateless: it neither
// retries nor logs; the meeting store does both.

#include <QList>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <exception>

#include "shared/AnalysisKickoffs.h"
#include "shared/VoiceAnalysis.h"

namespace tessarine {

class BackendClient;

class VoiceAnalysisService {
public:
    // One audio clip of the analysis request.
    using Clip = VoiceMomentClip;

    explicit VoiceAnalysisService(BackendClient& client) : client_(&client) {}
    // On the application's one backend client.
    static VoiceAnalysisService& shared();

    // At most VoiceAnalysisLimits::maxMoments moments, in the reply's order; possibly none.
    // Throws VoiceAnalysisError.
    QCoro::Task<QList<VoiceMoment>> selectMoments(QUuid meetingId);
    // Returns once the backend accepted the work; the moments and clips go as given (the caller
    // matches them). Throws VoiceAnalysisError: NoMoments, unsent, without clips.
    QCoro::Task<> analyzeMoments(QUuid meetingId, QList<VoiceMoment> moments, QList<Clip> clips);

    // An invocation's failure in this service's terms: a non-2xx answer as the server's "error"
    // text (else "Server error (HTTP n)"), the relay's refusal and transport failures as network
    // errors, an answer that does not read as JSON as a decoding error.
    [[noreturn]] static void rethrow(const std::exception_ptr& failure);

private:
    QCoro::Task<QJsonValue> invoke(QString function, QJsonObject body);

    BackendClient* client_;
};

}  // namespace tessarine
