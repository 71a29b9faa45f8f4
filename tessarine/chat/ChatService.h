#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>
#include <memory>
#include <optional>

#include "chat/ChatStreamEvent.h"
#include "foundation/Cancellation.h"
#include "foundation/Error.h"

namespace tessarine {

class BackendClient;
class StreamedResponse;

enum class ChatServiceErrorKind {
    Http,              // the chat function answered outside 200..299
    NotAuthenticated,  // nobody is signed in, or the session could not be renewed
    NoAnswer,          // a successful answer ended without a single event
    TooLarge,          // one event's data grew past the reader's cap
};

// How a chat stream can end besides the transport's own failures (BackendError).
class ChatServiceError : public KindError<ChatServiceErrorKind> {
public:
    // "Chat server error (HTTP <status>): <body>"; with no body the text ends after ": ".
    static ChatServiceError http(int status, std::optional<QString> body);
    static ChatServiceError notAuthenticated();
    static ChatServiceError noAnswer();
    static ChatServiceError eventTooLarge(qint64 maxBytes);

    int status() const { return status_; }
    const std::optional<QString>& body() const { return body_; }

private:
    using KindError::KindError;
    int status_ = 0;
    std::optional<QString> body_;
};

struct ChatServiceOptions {
    // Until the answer's head is in.
    double requestTimeoutSeconds = 300;
    // The longest wait for more of the answer once it streams.
    double idleSeconds = 300;
    qint64 maxLineBytes = 8 * 1024 * 1024;
};

// One answer in flight: pulled event by event, each as soon as the line that ends it arrives.
// The request starts with the first `next`. Dropping the stream or `cancel` ends the request
// and closes its connection.
class ChatEventStream {
public:
    ~ChatEventStream();
    ChatEventStream(const ChatEventStream&) = delete;
    ChatEventStream& operator=(const ChatEventStream&) = delete;

    // The next event, or nullopt at the normal end of the answer. Throws ChatServiceError,
    // BackendError (transport, time-outs, Cancelled after `cancel`) when the stream ends with a
    // failure; events taken before stay taken. Not to be called again while one call waits.
    QCoro::Task<std::optional<ChatStreamEvent>> next();
    void cancel();
    bool isCancelled() const { return cancellation_.isCancelled(); }

    // What the request carries (for tests and logs): the address and the body.
    const QUrl& url() const { return url_; }
    const QByteArray& body() const { return body_; }

private:
    friend class ChatService;
    ChatEventStream() = default;
    QCoro::Task<> open();

    enum class State { Idle, Reading, Ended };
    BackendClient* client_ = nullptr;
    ChatServiceOptions options_;
    QUrl url_;
    QByteArray body_;
    State state_ = State::Idle;
    CancellationSource cancellation_;
    std::unique_ptr<StreamedResponse> response_;
    ChatEventReader reader_;
    qint64 delivered_ = 0;
};

// The client of the hosted chat function "chat-message". Keeps nothing between calls.
class ChatService {
public:
    static ChatService& shared();
    explicit ChatService(BackendClient& client, ChatServiceOptions options = {});

    // Never fails itself: every failure ends the returned stream. `conversationId` names the
    // conversation (none for a new one); `playbookId` the playbook a new conversation is about.
    std::shared_ptr<ChatEventStream> streamMessage(std::optional<QUuid> conversationId,
                                                   std::optional<QUuid> playbookId,
                                                   const QString& message);

    // The request body: message, the computer's IANA time zone, and the ids when given.
    static QByteArray requestBody(const std::optional<QUuid>& conversationId,
                                  const std::optional<QUuid>& playbookId, const QString& message,
                                  const QString& timeZone);

private:
    BackendClient& client_;
    ChatServiceOptions options_;
};

}  // namespace tessarine
