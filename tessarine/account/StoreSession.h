#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <optional>

#include "backend/BackendClient.h"

namespace tessarine {

// The signed-in session a store's change runs under. Without one the store shows "Not
// authenticated" through `setErrorMessage`; nothing comes back either when the store went away
// meanwhile, so the caller only has to stop.
template <typename Store>
QCoro::Task<std::optional<AuthSession>> sessionForChange(
    QPointer<Store> self, BackendClient* client,
    void (Store::*setErrorMessage)(const std::optional<QString>&)) {
    std::optional<AuthSession> session;
    try {
        session = co_await client->auth().session();
    } catch (...) {
    }
    if (!self)
        co_return std::nullopt;
    if (!session)
        ((*self).*setErrorMessage)(QStringLiteral("Not authenticated"));
    co_return session;
}

}  // namespace tessarine
