#pragma once

#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <functional>

#include "foundation/Error.h"

namespace tessarine {

class BackendClient;

enum class Feedback360ErrorKind { networkError, serverError, notAuthenticated };

// What the e-mail calls throw; the description is the text the cycle page may show.
class Feedback360Error : public KindError<Feedback360ErrorKind> {
public:
    using KindError::KindError;
    // "Network error: " and the failure's own description.
    static Feedback360Error networkError(const std::exception_ptr& cause);
    static Feedback360Error serverError(const QString& message);
    static Feedback360Error notAuthenticated();
};

// Asks the backend function "email-send-feedback360" to send the e-mails of 360 feedback: one
// participant's invitation (in the background after the participant was added: its outcome is
// only logged) and a cycle's reminders (whose failure reaches the cycle page). Holds no state;
// calls may overlap while they wait for the backend.
class Feedback360Service {
public:
    static inline const QString functionName = QStringLiteral("email-send-feedback360");

    // `log`: where the "[Feedback360Service] ..." lines go; none: standard output.
    explicit Feedback360Service(BackendClient& client,
                                std::function<void(const QString&)> log = {});

    // Never throws.
    QCoro::Task<> sendInvite(QUuid participantId);
    // Throws Feedback360Error: notAuthenticated without a sign-in, networkError otherwise.
    QCoro::Task<> sendReminders(QUuid cycleId);

private:
    void log(const QString& message) const;

    BackendClient& client_;
    std::function<void(const QString&)> log_;
};

}  // namespace tessarine
