/*
 * Asks the backend to analyse one job and turns whatever goes wrong into one of three kinds of
 * JobServiceError. The session is checked first, then the request is sent, then the shape of the
 * reply is tested. A normal return means the request was acknowledged, not that the analysis is
 * done.
 */
#include "jobs/JobService.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "foundation/Json.h"

namespace tessarine {

JobServiceError JobServiceError::serverError(const QString& text) {
    return JobServiceError(JobServiceErrorKind::ServerError, text);
}

JobServiceError JobServiceError::networkError(const std::exception_ptr& underlying) {
    return JobServiceError(JobServiceErrorKind::NetworkError,
                           QStringLiteral("Network error: ") + describe(underlying));
}

JobServiceError JobServiceError::notAuthenticated() {
    return JobServiceError(JobServiceErrorKind::NotAuthenticated,
                           QStringLiteral("You must be signed in to analyze jobs."));
}

QCoro::Task<> JobService::analyze(QUuid jobId) {
    // Taken before the first wait, so that no later step reads this service object again; the
    // client itself must outlive the call.
    BackendClient& client = client_;
    try {
        co_await client.auth().session();
    } catch (...) {
        // Every failure to get a session ends here, whatever its cause.
        throw JobServiceError::notAuthenticated();
    }
    QJsonValue reply;
    try {
        reply = co_await client.invoke(QStringLiteral("job-analyze"),
                                       QJsonObject{{"jobId", json::uuidString(jobId)}});
    } catch (const BackendError& error) {
        // Here the backend did answer, so its status and body make the text; other kinds are
        // reported as network errors.
        if (error.kind() == BackendErrorKind::Http)
            throw JobServiceError::serverError(serverErrorText(error.status(), error.body()));
        throw JobServiceError::networkError(std::current_exception());
    } catch (...) {
        throw JobServiceError::networkError(std::current_exception());
    }
    // The acknowledgement must still be one: an object with a text "status".
    if (!reply.isObject() || !reply.toObject().value(QStringLiteral("status")).isString()) {
        throw JobServiceError::networkError(std::make_exception_ptr(BackendError::decoding(
            QStringLiteral("The job analysis reply has no \"status\" text."))));
    }
}

}  // namespace tessarine
