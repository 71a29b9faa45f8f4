#pragma once

#include <QUuid>

#include <QCoroTask>

#include "foundation/Error.h"

namespace tessarine {

class BackendClient;

enum class JobServiceErrorKind { ServerError, NetworkError, NotAuthenticated };

// The failures of a job analysis request, with the texts the jobs store shows.
class JobServiceError : public KindError<JobServiceErrorKind> {
public:
    using KindError::KindError;
    static JobServiceError serverError(const QString& text);
    // "Network error: " and the underlying failure's description.
    static JobServiceError networkError(const std::exception_ptr& underlying);
    static JobServiceError notAuthenticated();
};

// Starts the backend analysis of one job ("job-analyze"); the outcome is read back from the job's
// row by the jobs store. Holds no state.
class JobService {
public:
    explicit JobService(BackendClient& client) : client_(client) {}

    // Throws JobServiceError.
    QCoro::Task<> analyze(QUuid jobId);

private:
    BackendClient& client_;
};

}  // namespace tessarine
