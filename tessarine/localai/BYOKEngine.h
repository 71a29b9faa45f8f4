#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <exception>
#include <optional>

#include "foundation/BYOKSettings.h"
#include "foundation/Cancellation.h"
#include "foundation/Error.h"

class QNetworkAccessManager;

namespace tessarine {

enum class BYOKErrorKind {
    MissingKey,         // no key stored for a provider that needs one
    HttpError,          // a status outside 200..299; status and body kept
    EmptyResponse,      // no usable text, or not a JSON object
    MissingServerURL,   // no endpoint (Custom: no usable server address)
    MissingModel,       // Custom with an empty model setting
    InsecureServerURL,  // a key would travel over plain http to another computer
};

class BYOKError : public KindError<BYOKErrorKind> {
public:
    static BYOKError missingKey(BYOKProvider provider);
    static BYOKError httpError(BYOKProvider provider, int status, QString body);
    static BYOKError emptyResponse(BYOKProvider provider);
    static BYOKError missingServerURL();
    static BYOKError missingModel();
    static BYOKError insecureServerURL();

    BYOKProvider provider() const noexcept { return provider_; }
    int status() const noexcept { return status_; }
    // The whole body text; the description shows only the provider's message from it.
    const QString& body() const noexcept { return body_; }

private:
    BYOKError(BYOKErrorKind kind, QString description, BYOKProvider provider = BYOKProvider::Custom)
        : KindError(kind, std::move(description)), provider_(provider) {}
    BYOKProvider provider_;
    int status_ = 0;
    QString body_;
};

// The one entry of every private-mode model call. Reads the chosen provider, sends one request
// in its format (the coding-agent tool for ChatgptPlan, messages for Anthropic, chat completions
// for the rest) and records one "byok_generation" event per call. Calls may overlap; all run on
// the calling thread's event loop over one shared QNetworkAccessManager.
namespace BYOKEngine {

// Limits of an exchange, in seconds; tests shorten them. Nothing is streamed, so a long
// answer (thinking, 16,000 tokens) may take minutes before its first byte: the idle limit
// covers the wait for any byte, the exchange limit the whole call.
struct Timing {
    double idle = 300;
    double exchange = 600;
    // For the engine of this computer, whose prompt of a long meeting takes minutes on a few
    // cores.
    double ownEngineIdle = 1800;
    double ownEngineExchange = 3600;
};
Timing& timing();

// Throws BYOKError, CancelledError, BackendError (transport, timeout), DecodingError (a body
// that is no JSON) or the coding agent's errors, after the event is recorded. `answerSchema`, the
// JSON schema of a structured reply as text, holds the engine of this computer's reply to it
// (without thinking); other providers get the request as before.
QCoro::Task<QString> generate(QString callName, QString system, QString prompt, int maxTokens,
                              float temperature, bool thinking = false,
                              CancellationToken token = {}, QString answerSchema = {});

// generate (thinking off) awaited first, so a failure is thrown here; then a stream of the whole
// reply as its one element.
QCoro::Task<QCoro::AsyncGenerator<QString>> generateStream(QString callName, QString system,
                                                           QString prompt, int maxTokens,
                                                           float temperature,
                                                           CancellationToken token = {});

// The characters of transcript that fit in one call beside `system` and a reply of
// `replyTokens`, when the provider is the engine of this computer: it holds a fixed number of
// tokens for a call, prompt and reply together, and refuses a longer prompt outright. Counted at
// three characters a token (English transcripts run near four with SmolLM3's tokenizer, names
// and timestamps fewer). None for any other provider, whose limits are the cuts callers make.
std::optional<qsizetype> transcriptRoom(const QString& system, int replyTokens);
// `transcript` cut to `room` characters as the transcript cuts are made (its head and its tail,
// a marker between); as it is without a room or when it fits.
QString fitted(const QString& transcript, std::optional<qsizetype> room);

// The "error_class" of a failure: "missing_key", "http_429", "network_-1001", "cancelled", ...
QString errorClass(const std::exception_ptr& error);

// The shared client, made on first use on the main thread.
QNetworkAccessManager* network();

}  // namespace BYOKEngine

}  // namespace tessarine
