#pragma once

#include <QObject>
#include <QString>

namespace tessarine {

// The coach chat a question about the meeting is handed to: a new conversation, then the
// question sent in it.
class MeetingChatHandOff : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void startConversation() = 0;
    virtual void sendMessage(const QString& text) = 0;
};

}  // namespace tessarine
