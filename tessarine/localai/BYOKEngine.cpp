#include "localai/BYOKEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "backend/BackendError.h"
#include "backend/HttpExchange.h"
#include "foundation/AsyncTimeout.h"
#include "foundation/Text.h"
#include "localai/BYOKEndpoints.h"
#include "localai/ChatGPTPlanEngine.h"
#include "localai/LocalLanguageModel.h"
#include "localai/PrivateInference.h"
#include "platform/Analytics.h"
#include "shared/Summarizer.h"

namespace tessarine {

namespace {

// The provider's own words in an error body, in the shapes providers use: {"error": {"message":
// ...}}, {"error": "..."} and {"message": ...}, also as the first element of an array, or a
// plain-text body as it stands (a proxy's or a small server's "Service Unavailable"). JSON
// without a message, JSON cut short and markup (an HTML error page) give nothing: neither is a
// sentence for a meeting's note. The message is one line of at most 200 characters.
QString providerMessage(const QString& body) {
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &parsed);
    QString message;
    if (parsed.error == QJsonParseError::NoError) {
        const QJsonArray array = document.array();
        const QJsonObject object = !document.isArray() ? document.object()
                                   : array.isEmpty()   ? QJsonObject()
                                                       : array.at(0).toObject();
        const QJsonValue error = object.value(u"error");
        message = error.isObject()   ? error.toObject().value(u"message").toString()
                  : error.isString() ? error.toString()
                                     : object.value(u"message").toString();
    } else if (const QString trimmed = body.trimmed(); !trimmed.startsWith(u'<') &&
                                                       !trimmed.startsWith(u'{') &&
                                                       !trimmed.startsWith(u'[')) {
        message = body;  // neither markup nor JSON that broke off
    }
    message = message.simplified();
    if (graphemeCount(message, 201) > 200)
        message = firstGraphemes(message, 199) + u'\u2026';
    return message;
}

// One sentence: the provider's message when it gave one, ending with a full stop.
QString httpErrorDescription(BYOKProvider provider, int status, const QString& body) {
    QString text = displayName(provider) + QStringLiteral(" returned an error (") +
                   QString::number(status) + u')';
    const QString message = providerMessage(body);
    if (message.isEmpty())
        return text + u'.';
    text += QStringLiteral(": ") + message;
    static const QString endings = QStringLiteral(".!?\u2026");
    if (!endings.contains(text.back()))
        text += u'.';
    return text;
}

}  // namespace

BYOKError BYOKError::missingKey(BYOKProvider provider) {
    return {BYOKErrorKind::MissingKey,
            QStringLiteral("No API key saved for ") + displayName(provider) +
                QStringLiteral(". Add one in Settings under Models & AI."),
            provider};
}

BYOKError BYOKError::httpError(BYOKProvider provider, int status, QString body) {
    BYOKError error(BYOKErrorKind::HttpError, httpErrorDescription(provider, status, body),
                    provider);
    error.status_ = status;
    error.body_ = std::move(body);
    return error;
}

BYOKError BYOKError::emptyResponse(BYOKProvider provider) {
    return {BYOKErrorKind::EmptyResponse,
            displayName(provider) + QStringLiteral(" returned an empty response."), provider};
}

BYOKError BYOKError::missingServerURL() {
    return {BYOKErrorKind::MissingServerURL,
            QStringLiteral("No server URL saved for the custom provider. Add one in Settings "
                           "under Models & AI.")};
}

BYOKError BYOKError::missingModel() {
    return {BYOKErrorKind::MissingModel,
            QStringLiteral("No model set for the custom provider. Enter your server's model id "
                           "in Settings under Models & AI.")};
}

BYOKError BYOKError::insecureServerURL() {
    return {BYOKErrorKind::InsecureServerURL,
            QStringLiteral("The custom server's address is plain http to another computer, so "
                           "your API key was not sent. Use an https address, or remove the key "
                           "in Settings under Models & AI.")};
}

namespace BYOKEngine {

namespace {

// A 32-bit temperature as the shortest decimal that reads back as the same float ("0.3", not
// "0.30000001192092896"), then as the double of that text, which the JSON writer keeps short.
double shortestDecimal(float value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc())
        return double(value);
    *end = '\0';
    return std::strtod(buffer, nullptr);
}

// The codes of the URL-loading system the events have always carried, so that the figures of
// every platform read alike: -1001 time-out, -1003 host not found, -1004 cannot connect, -1005
// connection lost, -1200 secure connection failed, -1 anything else.
int urlLoadingCode(const BackendError& error) {
    if (error.kind() == BackendErrorKind::Timeout)
        return -1001;
    switch (QNetworkReply::NetworkError(error.networkError())) {
        case QNetworkReply::TimeoutError:
            return -1001;
        case QNetworkReply::HostNotFoundError:
            return -1003;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::ProxyConnectionRefusedError:
            return -1004;
        case QNetworkReply::RemoteHostClosedError:
            return -1005;
        case QNetworkReply::SslHandshakeFailedError:
            return -1200;
        default:
            return -1;
    }
}

struct Reply {
    int status = 0;
    QByteArray body;
};

// One exchange: the body read whole under the idle and exchange limits; a status outside
// 200..299 becomes httpError, a body that is no JSON object emptyResponse.
QCoro::Task<QJsonObject> exchange(QUrl url, HttpHeaders headers, QByteArray body,
                                  BYOKProvider provider, CancellationToken token,
                                  bool ownEngine = false) {
    HttpRequest request;
    request.verb = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    request.body = std::move(body);
    // Nothing here goes to the backend: a failure names the provider that did not answer.
    request.peer = displayName(provider);
    // The engine of this computer answers a long meeting's notes only after minutes on a few
    // cores (its prompt alone may take longer than a hosted provider's whole answer), and it is
    // ours to end: a call to it is given the longer limits rather than failed and started over.
    const double idle = ownEngine ? timing().ownEngineIdle : timing().idle;
    request.timeoutSeconds = idle;
    const double limit = ownEngine ? timing().ownEngineExchange : timing().exchange;
    Reply reply;
    try {
        reply = co_await AsyncTimeout::run(
            limit, QStringLiteral("Model request"),
            [request, idle](CancellationToken inner) -> QCoro::Task<Reply> {
                auto stream = co_await openStream(network(), request, idle, inner);
                QByteArray bytes = co_await stream->readAll();
                co_return Reply{stream->status(), std::move(bytes)};
            },
            token);
    } catch (const AsyncTimeoutError&) {
        throw BackendError::timeout(limit, displayName(provider));
    }
    if (reply.status < 200 || reply.status > 299)
        throw BYOKError::httpError(provider, reply.status, QString::fromUtf8(reply.body));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("The model's reply is not JSON: ") +
                            parseError.errorString());
    if (!document.isObject())
        throw BYOKError::emptyResponse(provider);
    co_return document.object();
}

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString trimmedOrThrow(const QString& text, BYOKProvider provider) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        throw BYOKError::emptyResponse(provider);
    return trimmed;
}

QCoro::Task<QString> messages(QString key, QString model, QString system, QString prompt,
                              int maxTokens, bool thinking, CancellationToken token) {
    const auto url = BYOKEndpoints::messagesURL();
    if (!url)
        throw BYOKError::missingServerURL();
    QJsonObject body{{"model", model},
                     {"max_tokens", maxTokens},
                     {"system", system},
                     {"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", prompt}}}},
                     {"thinking", QJsonObject{{"type", thinking ? "adaptive" : "disabled"}}}};
    const HttpHeaders headers{{"x-api-key", key.toUtf8()}, {"anthropic-version", "2023-06-01"}};
    QJsonObject reply;
    try {
        reply = co_await exchange(*url, headers, json(body), BYOKProvider::Anthropic, token);
    } catch (const BYOKError& error) {
        // A model that takes no thinking option says so in a 400; the one retry goes without it.
        if (error.kind() != BYOKErrorKind::HttpError || error.status() != 400 ||
            !error.body().contains(u"thinking"))
            throw;
        body.remove(u"thinking");
    }
    if (!body.contains(u"thinking"))
        reply = co_await exchange(*url, headers, json(body), BYOKProvider::Anthropic, token);
    const QJsonValue content = reply.value(u"content");
    if (!content.isArray())
        throw BYOKError::emptyResponse(BYOKProvider::Anthropic);
    QString text;
    for (const QJsonValue& block : content.toArray()) {
        const QJsonObject o = block.toObject();
        if (o.value(u"type").toString() == u"text" && o.value(u"text").isString())
            text += o.value(u"text").toString();
    }
    co_return trimmedOrThrow(text, BYOKProvider::Anthropic);
}

// A local server's reasoning model (the engine of this computer's SmolLM3, or a user's own
// server) may put its thinking in the reply before the answer: "<think>…</think>", or only the
// closing tag when the template opened the block. The answer is what follows; a reply that is
// all thinking has none.
QString withoutThinking(const QString& text) {
    static const QString open = QStringLiteral("<think>");
    static const QString close = QStringLiteral("</think>");
    const QString start = text.trimmed();
    if (!start.startsWith(open) && !start.startsWith(close))
        return text;
    const qsizetype end = start.indexOf(close);
    return end < 0 ? QString() : start.mid(end + close.size());
}

QCoro::Task<QString> chatCompletions(BYOKProvider provider, std::optional<QString> key,
                                     QString model, QString system, QString prompt, int maxTokens,
                                     float temperature, bool thinking, bool ownEngine,
                                     CancellationToken token, QString answerSchema) {
    // The engine of this computer holds a structured reply to its schema (llama.cpp turns it
    // into a grammar), so the small model can neither give the schema back nor break the JSON.
    // The grammar holds from the reply's first token, which leaves no room for thinking.
    const bool heldToSchema = ownEngine && !answerSchema.isEmpty();
    // The engine of this computer serves SmolLM3, whose template takes the caller's thinking
    // flag from the system text ("/think", "/no_think") and removes it there.
    if (ownEngine)
        system +=
            thinking && !heldToSchema ? QStringLiteral("\n/think") : QStringLiteral("\n/no_think");
    const auto url = BYOKEndpoints::chatCompletionsURL(provider);
    if (!url)
        throw BYOKError::missingServerURL();
    if (provider == BYOKProvider::Custom && model.isEmpty())
        throw BYOKError::missingModel();
    if (key && !BYOKEndpoints::carriesKeySafely(*url))
        throw BYOKError::insecureServerURL();
    QJsonObject body{{"model", model},
                     {"messages", QJsonArray{QJsonObject{{"role", "system"}, {"content", system}},
                                             QJsonObject{{"role", "user"}, {"content", prompt}}}}};
    if (provider == BYOKProvider::OpenAI) {
        body.insert(u"max_completion_tokens", maxTokens);
    } else {
        body.insert(u"max_tokens", maxTokens);
        body.insert(u"temperature", shortestDecimal(temperature));
    }
    HttpHeaders headers;
    if (key)
        headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + key->toUtf8()));
    QByteArray encoded = json(body);
    if (heldToSchema) {
        // Spliced in as written: a JSON object of Qt's would sort the schema's keys, and the
        // grammar asks for them in the order given, the order the prompt explains them in.
        encoded.chop(1);
        encoded +=
            R"(,"response_format":{"type":"json_object","schema":)" + answerSchema.toUtf8() + "}}";
    }
    const QJsonObject reply = co_await exchange(*url, headers, encoded, provider, token, ownEngine);
    const QJsonArray choices = reply.value(u"choices").toArray();
    if (choices.isEmpty() || !choices.at(0).isObject())
        throw BYOKError::emptyResponse(provider);
    const QJsonValue content =
        choices.at(0).toObject().value(u"message").toObject().value(u"content");
    if (!content.isString())
        throw BYOKError::emptyResponse(provider);
    co_return trimmedOrThrow(withoutThinking(content.toString()), provider);
}

QCoro::Task<QString> dispatch(QString system, QString prompt, int maxTokens, bool thinking,
                              float temperature, CancellationToken token, QString answerSchema) {
    // The engine of this computer may still be starting (a stop right after the launch): the
    // provider's address and model are read once it has.
    if (BYOKSettings::provider() == BYOKProvider::Custom)
        co_await LocalLanguageModel::untilOwnEngineStarted();
    const BYOKProvider provider = BYOKSettings::provider();
    if (provider == BYOKProvider::ChatgptPlan) {
        co_return co_await ChatGPTPlanEngine::generate(system, prompt,
                                                       BYOKSettings::model(provider), token);
    }
    std::optional<QString> key;
    // The engine this computer runs for Private Mode demands its own secret, which goes to its
    // address alone; a server the user typed gets the key the user stored for it, if any.
    if (provider == BYOKProvider::Custom)
        if (const auto endpoint = BYOKEndpoints::customServerEndpoint())
            key = LocalLanguageModel::keyFor(*endpoint);
    const bool ownEngine = key.has_value();
    if (!key)
        key = co_await BYOKSettings::apiKey(provider);
    if (!key && provider != BYOKProvider::Custom)
        throw BYOKError::missingKey(provider);
    const QString model = BYOKSettings::model(provider);
    if (provider == BYOKProvider::Anthropic)
        co_return co_await messages(*key, model, system, prompt, maxTokens, thinking, token);
    co_return co_await chatCompletions(provider, key, model, system, prompt, maxTokens, temperature,
                                       thinking, ownEngine, token, std::move(answerSchema));
}

QCoro::AsyncGenerator<QString> single(QString text) {
    co_yield text;
}

}  // namespace

Timing& timing() {
    static Timing values;
    return values;
}

QNetworkAccessManager* network() {
    // Made once, on the main thread, so that overlapping first calls share it.
    static QNetworkAccessManager* shared = [] {
        QNetworkAccessManager* made = nullptr;
        const auto make = [&made] {
            made = new QNetworkAccessManager(QCoreApplication::instance());
        };
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            make();
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), make,
                                      Qt::BlockingQueuedConnection);
        return made;
    }();
    return shared;
}

std::optional<qsizetype> transcriptRoom(const QString& system, int replyTokens) {
    if (BYOKSettings::provider() != BYOKProvider::Custom)
        return std::nullopt;
    const auto endpoint = BYOKEndpoints::customServerEndpoint();
    if (!endpoint)
        return std::nullopt;
    const std::optional<int> context = LocalLanguageModel::contextFor(*endpoint);
    if (!context)
        return std::nullopt;
    // The chat template's own tokens, the thinking switch and the prompt's lead-in.
    constexpr qsizetype overheadTokens = 256;
    constexpr qsizetype charactersPerToken = 3;
    // A reply with no room would be refused as surely as a long prompt: some transcript is kept.
    constexpr qsizetype leastRoom = 2000;
    const qsizetype tokens = qsizetype(*context) - replyTokens - overheadTokens -
                             (system.size() + charactersPerToken - 1) / charactersPerToken;
    return std::max(leastRoom, tokens * charactersPerToken);
}

QString fitted(const QString& transcript, std::optional<qsizetype> room) {
    if (!room || transcript.size() <= *room)
        return transcript;
    const qsizetype kept = std::max<qsizetype>(0, *room - TranscriptTruncator::marker.size());
    const qsizetype tail = kept / 3;
    return TranscriptTruncator::truncate(transcript, *room, kept - tail, tail);
}

QString errorClass(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const BYOKError& e) {
        switch (e.kind()) {
            case BYOKErrorKind::MissingKey:
                return QStringLiteral("missing_key");
            case BYOKErrorKind::HttpError:
                return QStringLiteral("http_") + QString::number(e.status());
            case BYOKErrorKind::EmptyResponse:
                return QStringLiteral("empty_response");
            case BYOKErrorKind::MissingServerURL:
                return QStringLiteral("missing_server_url");
            case BYOKErrorKind::MissingModel:
                return QStringLiteral("missing_model");
            case BYOKErrorKind::InsecureServerURL:
                return QStringLiteral("insecure_server_url");
        }
    } catch (const CancelledError&) {
        return QStringLiteral("cancelled");
    } catch (const BackendError& e) {
        if (e.kind() == BackendErrorKind::Cancelled)
            return QStringLiteral("cancelled");
        if (e.kind() == BackendErrorKind::Transport || e.kind() == BackendErrorKind::Timeout)
            return QStringLiteral("network_") + QString::number(urlLoadingCode(e));
    } catch (const std::exception&) {
    }
    return QStringLiteral("other");
}

QCoro::Task<QString> generate(QString callName, QString system, QString prompt, int maxTokens,
                              float temperature, bool thinking, CancellationToken token,
                              QString answerSchema) {
    const BYOKProvider provider = BYOKSettings::provider();
    QElapsedTimer clock;
    clock.start();
    QVariantMap properties{
        {QStringLiteral("call_name"), callName},
        {QStringLiteral("provider"), toString(provider)},
        {QStringLiteral("model"), BYOKSettings::model(provider)},
        {QStringLiteral("thinking"), thinking},
        {QStringLiteral("input_chars"), qint64(graphemeCount(system) + graphemeCount(prompt))}};
    std::exception_ptr failure;
    QString text;
    try {
        text = co_await dispatch(system, prompt, maxTokens, thinking, temperature, token,
                                 std::move(answerSchema));
    } catch (...) {
        failure = std::current_exception();
    }
    properties.insert(QStringLiteral("success"), !failure);
    properties.insert(QStringLiteral("latency_ms"), qint64(clock.elapsed()));
    if (failure)
        properties.insert(QStringLiteral("error_class"), errorClass(failure));
    else
        properties.insert(QStringLiteral("output_chars"), qint64(graphemeCount(text)));
    Analytics::capture(QStringLiteral("byok_generation"), properties);
    if (failure)
        std::rethrow_exception(failure);
    co_return text;
}

QCoro::Task<QCoro::AsyncGenerator<QString>> generateStream(QString callName, QString system,
                                                           QString prompt, int maxTokens,
                                                           float temperature,
                                                           CancellationToken token) {
    QString text = co_await generate(std::move(callName), std::move(system), std::move(prompt),
                                     maxTokens, temperature, false, std::move(token));
    co_return single(std::move(text));
}

}  // namespace BYOKEngine

}  // namespace tessarine
