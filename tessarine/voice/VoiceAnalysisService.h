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

#include "foundation/Error.h"
#include "shared/VoiceAnalysis.h"

namespace tessarine {

class BackendClient;

enum class VoiceAnalysisErrorKind {
    ClippingFailed,
    NetworkError,
    DecodingError,
    ServerError,
    NotAuthenticated,
    NoMoments,
};

class VoiceAnalysisError : public KindError<VoiceAnalysisErrorKind> {
public:
    using KindError::KindError;
    // "Couldn't prepare audio clips: " + the underlying description.
    static VoiceAnalysisError clippingFailed(const QString& underlying);
    // "Network error: " + the underlying description.
    static VoiceAnalysisError networkError(const QString& underlying);
    // "Failed to parse voice analysis: " + the underlying description.
    static VoiceAnalysisError decodingError(const QString& underlying);
    static VoiceAnalysisError serverError(const QString& text);
    // "You must be signed in to analyze your delivery"
    static VoiceAnalysisError notAuthenticated();
    // "No notable moments of your speech were found to analyze"
    static VoiceAnalysisError noMoments();
};

class VoiceAnalysisService {
public:
    // One audio clip of the analysis request.
    struct Clip {
        QString momentId;     // the VoiceMoment's id
        QString audioBase64;  // the clip file's bytes, standard base64 without line breaks
        QString mimeType;     // "audio/wav" for the clipper's clips
        QJsonObject toJson() const;
        bool operator==(const Clip&) const = default;
    };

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
