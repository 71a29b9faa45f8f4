#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <QUuid>

#include <optional>

#include "backend/BackendClient.h"

namespace tessarine {

// Which sign-in a store's operation belongs to: the store's generation (bumped when the store
// is reset for the next user) and the user signed in when the operation started. A reply is
// applied only while both still hold, so one user's data never shows for another.
struct SignInTicket {
    quint64 generation = 0;
    std::optional<QUuid> userId;

    bool stillCurrent(quint64 currentGeneration, const AuthClient& auth) const {
        return generation == currentGeneration && auth.currentUserId() == userId;
    }
};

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
