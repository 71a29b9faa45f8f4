/*
 * Sets up and takes down the chat service and the chat function around each test, and turns
 * streams and recorded requests into plain values to compare.
 */
#include "ChatFixture.h"

#include <QJsonDocument>

#include "foundation/Error.h"

namespace tessarine::testing {

void ChatTest::SetUp() {
    BackendTest::SetUp();
    startRecordingAnalytics();
    chat = std::make_unique<localbackend::ChatFunctions>(*backend);
    chat->defaultDelayMs = 0;
    service = std::make_unique<ChatService>(*client);
}

void ChatTest::TearDown() {
    // The service goes first, while the client it was built on is still there; chat stays until
    // the base class has finished its own teardown.
    service.reset();
    stopRecordingAnalytics();
    BackendTest::TearDown();
    chat.reset();
}

ChatTest::Drained ChatTest::drain(const std::shared_ptr<ChatEventStream>& stream, int timeoutMs) {
    Drained out;
    try {
        while (auto event = awaitTask(stream->next(), timeoutMs))
            out.events.append(*event);
    } catch (...) {
        // Events read before the failure stay in out, so a test can check both.
        out.error = std::current_exception();
    }
    return out;
}

QString ChatTest::errorText(const Drained& drained) {
    return drained.error ? describe(drained.error) : QString();
}

QList<localbackend::Request> ChatTest::chatRequests() const {
    QList<localbackend::Request> out;
    for (const localbackend::Request& request : backend->requests()) {
        if (request.path == u"/functions/v1/chat-message")
            out.append(request);
    }
    return out;
}

QByteArray ChatTest::sse(const QString& name, const QJsonObject& data) {
    // The closing blank line dispatches the event; compact JSON keeps the data on one line.
    return "event: " + name.toUtf8() +
           "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

}  // namespace tessarine::testing
