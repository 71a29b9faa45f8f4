#pragma once

#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "foundation/Error.h"

namespace tessarine {

class BackendClient;

enum class OnboardingServiceErrorKind { Server, NotAuthenticated, TemporarilyUnavailable };

// The failures of the coaching set-up's backend function that the set-up shows as they are.
class OnboardingServiceError : public KindError<OnboardingServiceErrorKind> {
public:
    using KindError::KindError;
    // The backend's own message, exactly as it sent it.
    static OnboardingServiceError server(const QString& message);
    static OnboardingServiceError notAuthenticated();
    static OnboardingServiceError temporarilyUnavailable();
};

// The goal the coach drafted for the chosen path.
struct OnboardingDraftedGoal {
    QString title;
    QString description;
    int timeframeDays = 0;
};

struct OnboardingCompletion {
    QUuid goalId;
};

// What the set-up sends when it is finished, with the outcomes its analytics followed.
struct OnboardingCompleteInput {
    QString pathId;
    QString goalText;
    int timeframeDays = 0;
    QString focusQuestion;
    QString focusAnswer;
    QString linkedinUrl;
    std::optional<QString> profileMarkdown;
    QString onboardingRunId;
    bool profileEdited = false;
    bool goalEdited = false;
    QString researchOutcome;
    int researchRetryCount = 0;
    QString goalDraftOutcome;
    qint64 durationMs = 0;
};

// The client of the "onboarding-coach" function: one call per action, no state, no time limit
// and no retry of its own. Every call first checks that someone is signed in and sends nothing
// otherwise. The backend's relay failure and an HTTP failure without a readable "error" text are
// `temporarilyUnavailable`; an HTTP failure with one is `server` (whatever the status); anything
// else (transport, an undecodable success reply, cancellation) is thrown unchanged.
namespace OnboardingService {

// The researched profile as Markdown, as the backend wrote it (possibly empty).
QCoro::Task<QString> researchProfile(BackendClient& client, QString linkedinUrl,
                                     QString onboardingRunId);
QCoro::Task<OnboardingDraftedGoal> draftGoal(BackendClient& client,
                                             std::optional<QString> profileMarkdown,
                                             QString pathLabel, QString focusQuestion,
                                             QString focusAnswer, QString onboardingRunId);
QCoro::Task<OnboardingCompletion> complete(BackendClient& client, OnboardingCompleteInput input);
// Throws `notAuthenticated` unless the client holds a session (refreshed when it has expired).
QCoro::Task<> requireSession(BackendClient& client);

}  // namespace OnboardingService

}  // namespace tessarine
