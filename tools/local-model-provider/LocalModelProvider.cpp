/*
 * Answers chat-completions and messages calls over loopback HTTP with locally made replies, so
 * that a client can be run without a real provider. One handler takes every request: the path
 * selects the format, the body is reduced to a Call or a Refusal, and the reply text made from its
 * system and user text is wrapped in that format's JSON. The kind of each answered call is kept
 * until takeServedCalls() hands the list over. listen() has to succeed before the addresses are of
 * use.
 */
#include "LocalModelProvider.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <optional>
#include <utility>
#include <variant>

#include "ProviderReplies.h"

namespace tessarine::localprovider {

namespace {

using Status = QHttpServerResponder::StatusCode;

// Picked from the path by formatOf; it then decides how the body is read and which shape errors,
// token counts and replies take.
enum class Format { ChatCompletions, Messages };

// A refused request, in the error shape of the format it came in.
struct Refusal {
    // Sent as the HTTP status and not repeated in the JSON body, which carries the other two
    // fields.
    Status status;
    QString type;  // the providers' own error type names
    QString message;
};

// What readCall keeps of an accepted body. The model is echoed in the reply, and system and prompt
// are what the reply text is made from.
struct Call {
    QString model;
    QString system;
    QString prompt;
    // Set from messages bodies alone; for chat completions it stays false.
    bool thinking = false;
};

// Only the end of the path is compared, so a prefix does not matter: /v1/chat/completions and
// /chat/completions both match, while /messages without /v1 does not. A trailing slash prevents a
// match.
std::optional<Format> formatOf(const QString& path) {
    if (path.endsWith(u"/chat/completions"))
        return Format::ChatCompletions;
    if (path.endsWith(u"/v1/messages"))
        return Format::Messages;
    return std::nullopt;
}

// A message's content: a string, or a list of parts whose text parts are joined.
QString contentText(const QJsonValue& content) {
    if (content.isString())
        return content.toString();
    QString text;
    // toArray() gives an empty array for anything that is not one, so missing or null content
    // becomes an empty string. Parts of other types are skipped, and texts are joined without a
    // separator: "ab" and "cd" give "abcd".
    for (const QJsonValue& part : content.toArray()) {
        const QJsonObject object = part.toObject();
        if (object.value(u"type").toString() == u"text")
            text += object.value(u"text").toString();
    }
    return text;
}

Refusal invalid(const QString& message) {
    return {Status::BadRequest, QStringLiteral("invalid_request_error"), message};
}

// The call a body carries, or why it is refused.
std::variant<Call, Refusal> readCall(Format format, const QHttpServerRequest& request) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body(), &error);
    // Valid JSON is not enough: an array at the top level is refused as well.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return invalid(QStringLiteral("The request body is not a JSON object."));
    const QJsonObject body = document.object();
    Call call;
    // toString() yields an empty string for a missing or non-string value, so a model given as a
    // number is refused just like none at all.
    call.model = body.value(u"model").toString();
    if (call.model.isEmpty())
        return invalid(QStringLiteral("model: a model is required."));
    if (!body.value(u"messages").isArray())
        return invalid(QStringLiteral("messages: a list of messages is required."));
    // Kept apart from the prompt's text, because a user message with empty content is accepted
    // while a list without a user message is not.
    bool hasUser = false;
    for (const QJsonValue& value : body.value(u"messages").toArray()) {
        const QJsonObject message = value.toObject();
        const QString role = message.value(u"role").toString();
        if (role == u"user") {
            // Assigned, not appended, so the last user message wins: of "a", an assistant turn and
            // "b", the prompt is "b".
            call.prompt = contentText(message.value(u"content"));
            hasUser = true;
        } else if (format == Format::ChatCompletions &&
                   (role == u"system" || role == u"developer")) {
            // System and developer messages add up in the order of the list. In a messages body
            // such roles are passed over here, as the system text is read from the top-level field
            // below.
            call.system += contentText(message.value(u"content"));
        }
    }
    if (!hasUser)
        return invalid(QStringLiteral("messages: a user message is required."));
    if (format == Format::Messages) {
        // isDouble() is true for any JSON number, whole ones included. The value must be present
        // but does not limit the reply.
        if (!body.value(u"max_tokens").isDouble())
            return invalid(QStringLiteral("max_tokens: a number is required."));
        call.system = contentText(body.value(u"system"));
        // A missing thinking object reads as an empty string here, which leaves the flag false.
        const QString thinking = body.value(u"thinking").toObject().value(u"type").toString();
        call.thinking = thinking == u"adaptive" || thinking == u"enabled";
    }
    return call;
}

QJsonObject errorBody(Format format, const Refusal& refusal) {
    const QJsonObject error{{QStringLiteral("type"), refusal.type},
                            {QStringLiteral("message"), refusal.message}};
    // The messages format wraps the error in an outer object with a type of its own; chat
    // completions has just the error member.
    if (format == Format::Messages)
        return {{QStringLiteral("type"), QStringLiteral("error")},
                {QStringLiteral("error"), error}};
    return {{QStringLiteral("error"), error}};
}

// Whole-number division plus one keeps both counts above zero: 400 characters of system and prompt
// text together count as 101 tokens, and an empty reply as 1.
QJsonObject usage(Format format, const Call& call, const QString& text) {
    // About four characters a token, as the providers count English.
    const qint64 input = (call.system.size() + call.prompt.size()) / 4 + 1;
    const qint64 output = text.size() / 4 + 1;
    if (format == Format::Messages)
        return {{QStringLiteral("input_tokens"), input}, {QStringLiteral("output_tokens"), output}};
    return {{QStringLiteral("prompt_tokens"), input},
            {QStringLiteral("completion_tokens"), output},
            {QStringLiteral("total_tokens"), input + output}};
}

// The ids are constants, so a client cannot tell two replies apart by them. The finish reason is
// constant too: a reply is never reported as cut short.
QJsonObject replyBody(Format format, const Call& call, const QString& text) {
    if (format == Format::ChatCompletions) {
        const QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                                  {QStringLiteral("content"), text}};
        const QJsonObject choice{{QStringLiteral("index"), 0},
                                 {QStringLiteral("message"), message},
                                 {QStringLiteral("finish_reason"), QStringLiteral("stop")}};
        return {{QStringLiteral("id"), QStringLiteral("chatcmpl-loopback")},
                {QStringLiteral("object"), QStringLiteral("chat.completion")},
                {QStringLiteral("model"), call.model},
                {QStringLiteral("choices"), QJsonArray{choice}},
                {QStringLiteral("usage"), usage(format, call, text)}};
    }
    QJsonArray content;
    // A thinking model answers with its reasoning first; the client has to skip it.
    if (call.thinking) {
        content.append(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("thinking")},
                        {QStringLiteral("thinking"), QStringLiteral("Reading the request.")},
                        {QStringLiteral("signature"), QStringLiteral("loopback")}});
    }
    content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                               {QStringLiteral("text"), text}});
    return {{QStringLiteral("id"), QStringLiteral("msg_loopback")},
            {QStringLiteral("type"), QStringLiteral("message")},
            {QStringLiteral("role"), QStringLiteral("assistant")},
            {QStringLiteral("model"), call.model},
            {QStringLiteral("content"), content},
            {QStringLiteral("stop_reason"), QStringLiteral("end_turn")},
            {QStringLiteral("usage"), usage(format, call, text)}};
}

}  // namespace

LocalModelProvider::LocalModelProvider(Options options, QObject* parent)
    : QObject(parent), options_(options), server_(std::make_unique<QHttpServer>()) {
    // The constructor registers no routes, so every request ends up in this missing-route handler.
    // It checks path, method, key and body in that order, and the first failure decides the
    // answer: a GET to the messages path without a key gets 405, not 401.
    server_->setMissingHandler([this](const QHttpServerRequest& request,
                                      QHttpServerResponder&& responder) {
        const QString path = request.url().path();
        const std::optional<Format> format = formatOf(path);
        // Captures the responder by reference and is used within this call alone. Each use is
        // followed by a return, so a request is answered once.
        const auto refuse = [&](Format as, const Refusal& refusal) {
            responder.write(QJsonDocument(errorBody(as, refusal)).toJson(QJsonDocument::Compact),
                            "application/json", refusal.status);
        };
        // Without a known path there is no format to follow, so the error takes the
        // chat-completions shape.
        if (!format) {
            refuse(Format::ChatCompletions, {Status::NotFound, QStringLiteral("not_found_error"),
                                             QStringLiteral("No model endpoint at this path.")});
            return;
        }
        if (request.method() != QHttpServerRequest::Method::Post) {
            refuse(*format, {Status::MethodNotAllowed, QStringLiteral("invalid_request_error"),
                             QStringLiteral("Only POST is served here.")});
            return;
        }
        // Any key will do, but a messages call without one is refused as the provider would.
        if (*format == Format::Messages && request.value("x-api-key").isEmpty()) {
            refuse(*format, {Status::Unauthorized, QStringLiteral("authentication_error"),
                             QStringLiteral("x-api-key header is required")});
            return;
        }
        const auto read = readCall(*format, request);
        if (const Refusal* refusal = std::get_if<Refusal>(&read)) {
            refuse(*format, *refusal);
            return;
        }
        const Call& call = std::get<Call>(read);
        const CallKind kind = recognise(call.system);
        const QString text = reply(call.system, call.prompt);
        // Reached by accepted calls only, so refused ones are not listed. The kind is added before
        // the response is written, so a client that has its reply can count on finding it.
        served_.append(kind);
        if (options_.logCalls) {
            // The UTF-8 temporaries live until the end of the statement, so their pointers hold
            // for the whole fprintf call. The count is of the reply's UTF-16 units, not bytes.
            std::fprintf(stderr, "[LocalModelProvider] %s: %s, %lld characters\n",
                         path.toUtf8().constData(), callKindName(kind).toUtf8().constData(),
                         static_cast<long long>(text.size()));
        }
        responder.write(
            QJsonDocument(replyBody(*format, call, text)).toJson(QJsonDocument::Compact),
            "application/json");
    });
}

// Defined here, where QHttpServer is a complete type, as the unique_ptr needs in order to delete
// it.
LocalModelProvider::~LocalModelProvider() = default;

bool LocalModelProvider::listen() {
    // Qt returns the port actually bound, or 0 on failure. With a requested port of 0 the system
    // picks a free one, so the addresses below use port_ and not the option.
    port_ = server_->listen(QHostAddress::LocalHost, options_.port);
    return port_ != 0;
}

QUrl LocalModelProvider::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
}

QList<CallKind> LocalModelProvider::takeServedCalls() {
    // Leaves an empty list behind, so each call returns what was served since the one before.
    return std::exchange(served_, {});
}

// The base address for a client that appends the endpoint itself: adding /chat/completions or
// /messages gives a path that formatOf accepts.
QUrl LocalModelProvider::customServerURL() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(port_));
}

}  // namespace tessarine::localprovider
