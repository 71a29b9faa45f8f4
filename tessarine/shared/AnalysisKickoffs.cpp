/*
 * Pairs each voice-analysis failure with its kind and a ready message, and turns a clip into the
 * JSON of a request, so callers can branch on the kind and leave the wording to this code.
 */
#include "shared/AnalysisKickoffs.h"

namespace tessarine {

VoiceAnalysisError VoiceAnalysisError::clippingFailed(const QString& underlying) {
    return {VoiceAnalysisErrorKind::ClippingFailed,
            QStringLiteral("Couldn't prepare audio clips: ") + underlying};
}
VoiceAnalysisError VoiceAnalysisError::networkError(const QString& underlying) {
    return {VoiceAnalysisErrorKind::NetworkError, QStringLiteral("Network error: ") + underlying};
}
VoiceAnalysisError VoiceAnalysisError::decodingError(const QString& underlying) {
    return {VoiceAnalysisErrorKind::DecodingError,
            QStringLiteral("Failed to parse voice analysis: ") + underlying};
}
// Unlike the failures above, this one gets no prefix: the given text is the whole message, so an
// empty text leaves an empty message.
VoiceAnalysisError VoiceAnalysisError::serverError(const QString& text) {
    return {VoiceAnalysisErrorKind::ServerError, text};
}
VoiceAnalysisError VoiceAnalysisError::notAuthenticated() {
    return {VoiceAnalysisErrorKind::NotAuthenticated,
            QStringLiteral("You must be signed in to analyze your delivery")};
}
VoiceAnalysisError VoiceAnalysisError::noMoments() {
    return {VoiceAnalysisErrorKind::NoMoments,
            QStringLiteral("No notable moments of your speech were found to analyze")};
}

// Writes the three keys even when a field is empty.
QJsonObject VoiceMomentClip::toJson() const {
    return {
        {u"momentId"_qs, momentId}, {u"audioBase64"_qs, audioBase64}, {u"mimeType"_qs, mimeType}};
}

}  // namespace tessarine
