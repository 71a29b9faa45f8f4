#pragma once

// The stand-in's coach chat: the edge function "chat-message". It checks the caller and the
// body, makes the conversation row for a first message, stores the user's and the coach's
// message rows the way the history reads them, and streams an answer of server-sent events:
// a default one that echoes the question, or the scripts a test queues.

#include <QJsonArray>
#include <QList>
#include <QString>

#include <optional>

#include "LocalBackend.h"

namespace tessarine::localbackend {

struct ChatScript {
    // The raw body, written part by part. In each part "{conversation_id}",
    // "{user_message_id}" and "{assistant_message_id}" stand for the ids of this exchange.
    // Empty: the default answer's events.
    QList<StreamPart> parts;
    // Any other status answers with `errorBody` and stores nothing.
    int status = 200;
    QByteArray errorBody;
    // The stored coach row's "content_blocks"; empty stores no coach row (a script's raw parts
    // say nothing the stand-in could store).
    QJsonArray storedBlocks;
};

class ChatFunctions {
public:
    // Registers "chat-message" on `backend`, which must not outlive this object's use.
    explicit ChatFunctions(LocalBackend& backend);

    // The next calls answer with these scripts, in order; then the default answer again.
    void queueScript(ChatScript script) { scripts_.append(std::move(script)); }
    // The default answer's pieces are this far apart.
    int defaultDelayMs = 30;

    // The events of the default answer to `message`, and the answer's text.
    static QString defaultAnswer(const QString& message);

private:
    Response chatMessage(const FunctionRequest& request);

    LocalBackend& backend_;
    QList<ChatScript> scripts_;
};

}  // namespace tessarine::localbackend
