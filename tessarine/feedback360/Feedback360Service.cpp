/*
 * Sends the two kinds of 360 feedback mail through one backend function, told apart by the
 * "action" value of the request. Both senders first ask the client for a session and make no call
 * without one. They part on the outcome: an invite ends in a log line, while failed reminders
 * throw a Feedback360Error that the caller can show.
 */
#include "feedback360/Feedback360Service.h"

#include <QJsonObject>
#include <QPointer>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "foundation/Json.h"
#include "foundation/Log.h"

namespace tessarine {

Feedback360Error Feedback360Error::networkError(const std::exception_ptr& cause) {
    return {Feedback360ErrorKind::networkError,
            QStringLiteral("Network error: ") + describe(cause)};
}

Feedback360Error Feedback360Error::serverError(const QString& message) {
    return {Feedback360ErrorKind::serverError, message};
}

Feedback360Error Feedback360Error::notAuthenticated() {
    return {Feedback360ErrorKind::notAuthenticated,
            QStringLiteral("You must be signed in to manage 360 feedback")};
}

Feedback360Service::Feedback360Service(BackendClient& client,
                                       std::function<void(const QString&)> log)
    : client_(client), log_(std::move(log)) {}

void Feedback360Service::log(const QString& message) const {
    if (log_)
        log_(QStringLiteral("[Feedback360Service] ") + message);
    else
        logLine(u"Feedback360Service", message);
}

namespace {

// Whether somebody is signed in; the client attaches the credentials to the call by itself.
QCoro::Task<bool> signedIn(BackendClient& client) {
    // Asking for the session is the test itself: a std::exception from it, whatever its cause,
    // counts as not signed in.
    try {
        co_await client.auth().session();
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

}  // namespace

QCoro::Task<> Feedback360Service::sendInvite(QUuid participantId) {
    // Runs in the background, so it keeps what it needs and never touches the service after
    // its first wait: the service may be gone by then.
    const auto log = [sink = log_](const QString& message) {
        if (sink)
            sink(QStringLiteral("[Feedback360Service] ") + message);
        else
            logLine(u"Feedback360Service", message);
    };
    // Taken before the first wait, while the service still exists; afterwards this guarded pointer
    // tells whether the client does too.
    QPointer<BackendClient> client(&client_);
    if (!co_await signedIn(*client)) {
        log(QStringLiteral("Not authenticated, skipping invite"));
        co_return;
    }
    const QString id = json::uuidString(participantId);
    std::exception_ptr failure;
    try {
        // The client may have gone during the session check. Throwing here sends that case down
        // the same path as a failed call, so it ends as a log line.
        if (!client)
            throw BackendError::cancelled();
        co_await client->invokeRaw(functionName,
                                   QJsonObject{{QStringLiteral("action"), QStringLiteral("invite")},
                                               {QStringLiteral("participant_id"), id}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log(QStringLiteral("Invite failed for participant ") + id + QStringLiteral(": ") +
            describe(failure));
    else
        log(QStringLiteral("Invite sent for participant ") + id);
}

QCoro::Task<> Feedback360Service::sendReminders(QUuid cycleId) {
    if (!co_await signedIn(client_))
        throw Feedback360Error::notAuthenticated();
    // Whatever the call throws is wrapped as networkError, its description behind the prefix, so a
    // caller need only catch Feedback360Error for it.
    std::exception_ptr failure;
    try {
        co_await client_.invokeRaw(
            functionName, QJsonObject{{QStringLiteral("action"), QStringLiteral("reminders")},
                                      {QStringLiteral("cycle_id"), json::uuidString(cycleId)}});
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw Feedback360Error::networkError(failure);
}

}  // namespace tessarine
