#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "practice/RoleplaySession.h"

namespace tessarine {

class RoleplayCallController;

// What the main window asks of the stores its pages share: their loads when it opens, a fresh
// look after the meetings changed, the chat it opens from a link, and the practice call it
// stores. The application builds the stores once and hands the window one of these over them.
class MainWindowPages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application hands it to the window")

public:
    using QObject::QObject;

    // The profile, the feedback cycles, the practice sessions and scenarios, the insights, the
    // jobs and the conversations.
    virtual void loadAll() = 0;
    virtual void refreshInsights() = 0;
    // The people again, and the jobs while none are known.
    virtual void catchUpWithMeetings() = 0;
    virtual void fetchConversations() = 0;
    virtual void openConversation(const QUuid& conversationId) = 0;

    // None when the session could not be stored; practiceSaveError() says why.
    virtual QCoro::Task<std::optional<RoleplaySession>> savePracticeSession(
        NewPracticeSession input) = 0;
    virtual QString practiceSaveError() const = 0;
    virtual void analyzePracticeSession(const RoleplaySession& session) = 0;
    // The practice-call screen's controller records through the application's recorder and
    // asks the practice store for its room.
    virtual void attachPracticeCall(RoleplayCallController* controller) = 0;

signals:
    void meetingsChanged();
};

}  // namespace tessarine
