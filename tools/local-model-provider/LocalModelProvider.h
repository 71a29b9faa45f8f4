#pragma once

// A loopback stand-in of the language-model providers, for local runs, tests and benchmarks.
// It speaks both provider formats on 127.0.0.1: chat completions (POST to any path ending in
// "/chat/completions": OpenAI, Gemini, Grok, OpenRouter and a custom server) and messages (POST
// to a path ending in "/v1/messages": Anthropic), and answers each call with a reply of the shape
// the call asks for (ProviderReplies.h). Any key is accepted; keys are never logged or kept.
// Runs on the thread that creates it.

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

#include "ProviderReplies.h"

class QHttpServer;

namespace tessarine::localprovider {

struct Options {
    quint16 port = 0;  // 0: any free port
    // One line per call on standard error: the path, the kind of call and the reply's size.
    bool logCalls = false;
};

class LocalModelProvider : public QObject {
public:
    explicit LocalModelProvider(Options options = {}, QObject* parent = nullptr);
    ~LocalModelProvider() override;

    bool listen();
    // "http://127.0.0.1:<port>": the host of every provider variable.
    QUrl url() const;
    // The address to type as a custom server: the host with "/v1".
    QUrl customServerURL() const;
    // What each call answered since the last take was taken for, in the order served: how a
    // test tells which calls a pipeline made and that each was read as what it is.
    QList<CallKind> takeServedCalls();

private:
    Options options_;
    std::unique_ptr<QHttpServer> server_;
    quint16 port_ = 0;
    QList<CallKind> served_;
};

}  // namespace tessarine::localprovider
