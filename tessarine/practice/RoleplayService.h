#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "foundation/Error.h"
#include "practice/RoleplayAnalysis.h"
#include "practice/RoleplaySession.h"

namespace tessarine {

class BackendClient;

enum class RoleplayErrorKind {
    NetworkError,
    DecodingError,
    ServerError,
    ScenarioGenerationFailed,
    NotAuthenticated,
    MissingTranscript,
    TokenServerUnavailable,
};

// The failures of the role-play engine's outside calls, with the texts the screens show.
class RoleplayError : public KindError<RoleplayErrorKind> {
public:
    using KindError::KindError;
    static RoleplayError networkError(const std::exception_ptr& underlying);
    static RoleplayError decodingError(const std::exception_ptr& underlying);
    static RoleplayError serverError(const QString& text);
    static RoleplayError scenarioGenerationFailed(std::optional<QString> code, int status);
    static RoleplayError notAuthenticated();
    static RoleplayError missingTranscript();
    static RoleplayError tokenServerUnavailable();

    const std::optional<QString>& code() const { return code_; }
    int status() const { return status_; }

private:
    std::optional<QString> code_;
    int status_ = 0;
};

// Where and as whom to join the room of one practice call.
struct TokenResponse {
    QString serverUrl;
    QString roomName;
    QString participantName;
    QString participantToken;
};

// The room-token request, the analysis of a recorded call and scenario generation. Holds no
// state of its own.
class RoleplayService {
public:
    // `tokenServer`: the practice-call token server's base address; none: the setting
    // (TESSARINE_PRACTICE_TOKEN_URL).
    explicit RoleplayService(BackendClient& client,
                             std::optional<QString> tokenServer = std::nullopt);

    // Throws RoleplayError (not signed in, no usable server address), the transport's error or
    // the reply's decoding error.
    QCoro::Task<TokenResponse> fetchRoomToken(QString prompt, QString sessionId);
    QCoro::Task<RoleplayAnalysis> analyzeSession(RoleplaySession session,
                                                 QStringList evaluationCriteria);
    QCoro::Task<> generateScenarios(QUuid meetingId);
    QCoro::Task<> generateJobScenario(QUuid jobId, std::optional<QString> questionId);

    // "[M:SS] text" per timed segment joined with blanks, else "[0:00] " and the plain
    // transcript, else empty.
    static QString transcriptText(const RoleplaySession& session);
    // The token server address when it is https, or http on this machine; the bearer token goes
    // with the request, so no other form is used.
    static std::optional<QUrl> tokenServerURL(const QString& setting);

private:
    QCoro::Task<> invokeGeneration(QJsonObject body);

    BackendClient& client_;
    std::optional<QString> tokenServer_;
};

}  // namespace tessarine
