#pragma once

// The stand-in's "onboarding-coach" function, the coaching set-up's three actions:
// - "profile" answers a researched profile in Markdown for the link, `profileDelayMs` later;
// - "goal" drafts a goal from the path, the focus answer and (when sent) the profile;
// - "complete" writes the answers to the caller's "profiles" row ("onboarding_answers", and
//   "background_markdown" when a profile came) and adds an active "goals" row, answering its id.
// Every action needs a signed-in user (401 "Unauthorized"); a missing or mistyped key is a 400
// with an "error" text. Failures of one action on demand: `scriptFailure`.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "LocalBackend.h"

namespace tessarine::localbackend {

class OnboardingFunctions {
public:
    explicit OnboardingFunctions(LocalBackend& backend);

    // How long the research takes.
    int profileDelayMs = 1500;
    // How long a goal draft takes.
    int goalDelayMs = 300;

    // The next `times` calls of `action` ("profile", "goal", "complete") answer `response`
    // (after its own delay) instead of doing their work.
    void scriptFailure(const QString& action, Response response, int times = 1);

    // Every request body, in order.
    const QList<QJsonObject>& requests() const { return requests_; }
    QList<QJsonObject> requests(const QString& action) const;

private:
    Response handle(const FunctionRequest& request);
    Response profile(const QJsonObject& body);
    Response goal(const QJsonObject& body);
    Response complete(const QJsonObject& body, const LocalUser& user);

    LocalBackend& backend_;
    QHash<QString, QList<Response>> scripted_;
    QList<QJsonObject> requests_;
};

}  // namespace tessarine::localbackend
