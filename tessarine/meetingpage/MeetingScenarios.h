#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "practice/RoleplayPayloads.h"
#include "practice/RoleplayScenario.h"

namespace tessarine {

// The role-play scenarios made from meetings: those there are, one created from a practice
// suggestion, and the cloud's scenarios generated for a meeting (none, or the error's text).
class MeetingScenarios : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QList<RoleplayScenario> scenarios() const = 0;
    virtual QCoro::Task<std::optional<RoleplayScenario>> createScenario(
        RoleplayPayloads::ScenarioInsert scenario) = 0;
    virtual QCoro::Task<std::optional<QString>> generateScenarios(QUuid meetingId) = 0;

signals:
    void scenariosChanged();
};

}  // namespace tessarine
