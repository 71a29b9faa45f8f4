#pragma once

#include <QObject>

#include <QCoroTask>

#include "settings/MCPClient.h"

namespace tessarine {

// Which AI clients on this computer are set up to read the local archive, for the local chat
// sheet's hand-off of a question. The application hands the sheet one over the settings' client
// connectors.
class AIClientConnections : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Never throws: anything unreadable reads as disconnected.
    virtual QCoro::Task<MCPConnectionState> connectionState(MCPClient client) = 0;
};

}  // namespace tessarine
