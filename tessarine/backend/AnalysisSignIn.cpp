/*
 * Asks the client's auth part for its session and turns a BackendError into nullopt; other
 * exceptions pass through.
 */
#include "backend/AnalysisSignIn.h"

#include "backend/BackendClient.h"
#include "backend/BackendError.h"

namespace tessarine::analysis {

QCoro::Task<std::optional<AuthSession>> signedInSession(BackendClient& client) {
    try {
        co_return co_await client.auth().session();
    } catch (const BackendError&) {
        co_return std::nullopt;
    }
}

}  // namespace tessarine::analysis
