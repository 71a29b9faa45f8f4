#pragma once

// The stand-in backend with its chat function, a signed-in client and a chat service on it.

#include <QJsonObject>
#include <QList>

#include <exception>
#include <memory>

#include "BackendFixture.h"
#include "ChatFunctions.h"
#include "TestSupport.h"
#include "chat/ChatService.h"

namespace tessarine::testing {

class ChatTest : public BackendTest, protected AnalyticsRecording {
protected:
    void SetUp() override;
    void TearDown() override;

    // Every event of a stream and how it ended (null for a normal end).
    struct Drained {
        QList<ChatStreamEvent> events;
        std::exception_ptr error;
    };
    static Drained drain(const std::shared_ptr<ChatEventStream>& stream, int timeoutMs = 10000);
    // The description of the error a stream ended with; empty for a normal end.
    static QString errorText(const Drained& drained);

    // The requests that reached the chat function, with their parsed bodies.
    QList<localbackend::Request> chatRequests() const;

    // One server-sent event as the wire carries it.
    static QByteArray sse(const QString& name, const QJsonObject& data);

    std::unique_ptr<localbackend::ChatFunctions> chat;
    std::unique_ptr<ChatService> service;
    AuthSession session;
};

}  // namespace tessarine::testing
