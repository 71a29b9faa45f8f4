#pragma once

#include <QCoroTask>
#include <optional>

#include "backend/AuthClient.h"

namespace tessarine {

class BackendClient;

namespace analysis {

// The current sign-in, refreshed when needed; nothing when nobody is signed in or no valid session
// can be had.
QCoro::Task<std::optional<AuthSession>> signedInSession(BackendClient& client);

}  // namespace analysis

}  // namespace tessarine
