#pragma once

// What starting one of the backend's analyses of a meeting answers or throws: the chapter
// analysis, its practice form, the analysis of selected voice moments and the voice-moments pass.
// The analysis and voice services produce these; the meeting store, which starts them through
// the operations it is handed, reads them.

#include <QJsonObject>
#include <QString>

#include "foundation/Error.h"

namespace tessarine {

// How the start of a meeting's chapter analysis went.
enum class ChapterKickoffOutcome { Started, AlreadyRunning, Unanalyzable };

// The two conditions of a practice-scenario request: the caller's document is no longer the
// current one, or the analysis is still running.
enum class PracticeScenariosErrorKind { StaleDocument, Analyzing };
using PracticeScenariosError = KindError<PracticeScenariosErrorKind>;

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

// One audio clip of a moment-analysis request.
struct VoiceMomentClip {
    QString momentId;     // the VoiceMoment's id
    QString audioBase64;  // the clip file's bytes, standard base64 without line breaks
    QString mimeType;     // "audio/wav" for the clipper's clips
    QJsonObject toJson() const;
    bool operator==(const VoiceMomentClip&) const = default;
};

enum class VoiceMomentsKickoffErrorKind { StaleDocument };
// The backend's 409 {"error": "stale_document"} to a voice-moments pass: the request named a
// "ran_at" that is no longer the meeting's current document.
class VoiceMomentsKickoffError : public KindError<VoiceMomentsKickoffErrorKind> {
public:
    VoiceMomentsKickoffError()
        : KindError(VoiceMomentsKickoffErrorKind::StaleDocument,
                    QStringLiteral("The voice request was for an older version of the analysis.")) {
    }
};

}  // namespace tessarine
