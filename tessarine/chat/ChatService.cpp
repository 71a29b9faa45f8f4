/*
 * Sends a chat message to the backend and delivers the answer as a sequence of events.
 * ChatService::streamMessage only prepares a ChatEventStream; the request goes out with the first
 * next(), which then feeds the response line by line to the event reader until an event is
 * complete. The stream moves from Idle to Reading to Ended and never back, so a new attempt needs
 * a new stream. It holds the client's address without owning it, so the client must outlive it.
 */
#include "chat/ChatService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTimeZone>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Json.h"

namespace tessarine {

namespace {

// At most this much of a failed answer's body is read for its error text.
constexpr qint64 kErrorBodyBytes = 4097;

// The body as text, or nothing when its bytes are not valid UTF-8 (a cut inside a character
// counts as invalid).
std::optional<QString> strictUtf8(const QByteArray& bytes) {
    // Stateless makes an incomplete character at the end an error instead of something kept for a
    // further call. The decoding itself happens in the conversion to QString, so hasError() must
    // be asked after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

}  // namespace

ChatServiceError ChatServiceError::http(int status, std::optional<QString> body) {
    // Only the fixed text goes through arg(), so a "%1" inside the body stays as it is. The body
    // is copied into the message before it is moved into the error below.
    ChatServiceError error(
        ChatServiceErrorKind::Http,
        QStringLiteral("Chat server error (HTTP %1): ").arg(status) + body.value_or(QString()));
    error.status_ = status;
    error.body_ = std::move(body);
    return error;
}

ChatServiceError ChatServiceError::notAuthenticated() {
    return {ChatServiceErrorKind::NotAuthenticated,
            QStringLiteral("You must be signed in to use chat.")};
}

ChatServiceError ChatServiceError::noAnswer() {
    return {ChatServiceErrorKind::NoAnswer, QStringLiteral("The chat server sent no answer.")};
}

ChatServiceError ChatServiceError::eventTooLarge(qint64 maxBytes) {
    // The limit is shown in whole MiB, rounded down: 4194304 bytes read as 4.
    return {ChatServiceErrorKind::TooLarge,
            QStringLiteral("The chat server sent an event larger than %1 MiB.")
                .arg(maxBytes / (1024 * 1024))};
}

ChatEventStream::~ChatEventStream() = default;

void ChatEventStream::cancel() {
    cancellation_.cancel();
}

QCoro::Task<> ChatEventStream::open() {
    // A session first: without one the function client would send the public key as the
    // bearer, so nothing is sent at all.
    AuthSession session;
    // Whatever the reason for the failure, the caller sees only that there is no session.
    try {
        session = co_await client_->auth().session();
    } catch (...) {
        throw ChatServiceError::notAuthenticated();
    }
    // A cancel() during the wait for the session has no request to stop yet, so it is checked here
    // before anything is sent.
    if (cancellation_.isCancelled())
        throw BackendError::cancelled();
    HttpRequest request;
    request.verb = "POST";
    request.url = url_;
    request.body = body_;
    request.timeoutSeconds = options_.requestTimeoutSeconds;
    // The answer is asked for uncompressed because its lines are handed to the event reader as
    // they arrive.
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "text/event-stream"},
                       {"Accept-Encoding", "identity"},
                       {"Authorization", "Bearer " + session.accessToken.toUtf8()},
                       {"apikey", client_->anonKey().toUtf8()}};
    response_ = co_await client_->sendStreamed(std::move(request), options_.idleSeconds,
                                               cancellation_.token());
    // Outside 200 to 299 the body is error text, not events; a redirect such as 302 counts too. It
    // must be read before the response is released.
    const int status = response_->status();
    if (status < 200 || status > 299) {
        const QByteArray body = co_await response_->readAll(kErrorBodyBytes);
        response_.reset();
        throw ChatServiceError::http(status, strictUtf8(body));
    }
}

// Calls must not overlap: a second one made while open() still waits would find the state Reading
// and no response to read from.
QCoro::Task<std::optional<ChatStreamEvent>> ChatEventStream::next() {
    if (state_ == State::Ended)
        co_return std::nullopt;
    try {
        if (state_ == State::Idle) {
            state_ = State::Reading;
            co_await open();
        }
        for (;;) {
            const std::optional<QByteArray> line =
                co_await response_->readLine(options_.maxLineBytes);
            if (!line) {
                // The input may end with an event still pending in the reader. It is delivered
                // first and the state stays Reading, so the following call gets here again and
                // ends the stream.
                if (std::optional<ChatStreamEvent> last = reader_.finish()) {
                    ++delivered_;
                    co_return last;
                }
                state_ = State::Ended;
                response_.reset();
                // A success with nothing in it would otherwise look like an empty answer.
                if (delivered_ == 0)
                    throw ChatServiceError::noAnswer();
                co_return std::nullopt;
            }
            // A line that completes no event gives nothing, and the loop reads on.
            if (std::optional<ChatStreamEvent> event = reader_.line(*line)) {
                ++delivered_;
                co_return event;
            }
        }
    } catch (...) {
        // The error reaches the caller once; later calls find Ended and return nothing.
        state_ = State::Ended;
        response_.reset();
        throw;
    }
}

ChatService& ChatService::shared() {
    static ChatService service(SupabaseConfig::client());
    return service;
}

ChatService::ChatService(BackendClient& client, ChatServiceOptions options)
    : client_(client), options_(options) {}

// An absent id is left out, not sent as null: "Hi" from Europe/Paris without ids becomes
// {"message":"Hi","timezone":"Europe/Paris"}.
QByteArray ChatService::requestBody(const std::optional<QUuid>& conversationId,
                                    const std::optional<QUuid>& playbookId, const QString& message,
                                    const QString& timeZone) {
    QJsonObject body{{QStringLiteral("message"), message}, {QStringLiteral("timezone"), timeZone}};
    if (conversationId)
        body.insert(QStringLiteral("conversation_id"), json::uuidString(*conversationId));
    if (playbookId)
        body.insert(QStringLiteral("playbook_id"), json::uuidString(*playbookId));
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

std::shared_ptr<ChatEventStream> ChatService::streamMessage(std::optional<QUuid> conversationId,
                                                            std::optional<QUuid> playbookId,
                                                            const QString& message) {
    std::shared_ptr<ChatEventStream> stream(new ChatEventStream());
    stream->client_ = &client_;
    stream->options_ = options_;
    // The reader gets the same limit that next() passes to readLine.
    stream->reader_ = ChatEventReader(options_.maxLineBytes);
    stream->url_ = client_.functionURL(QStringLiteral("chat-message"));
    stream->body_ = requestBody(conversationId, playbookId, message,
                                QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    return stream;
}

}  // namespace tessarine
