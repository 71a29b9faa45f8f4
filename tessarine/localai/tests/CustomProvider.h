#pragma once

// The provider the user runs on this computer: a custom chat-completions server without a key,
// here a loopback server, and what it answers and is asked.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "LoopbackHttpServer.h"
#include "foundation/BYOKSettings.h"
#include "foundation/UserDefaults.h"

namespace tessarine::testing {

// Private-mode model calls go to `server` (model "llama") until forgetCustomProvider.
inline void useCustomProvider(const LoopbackHttpServer& server) {
    BYOKSettings::setProvider(BYOKProvider::Custom);
    BYOKSettings::setCustomServerURL(server.address() + "/v1");
    BYOKSettings::setModel("llama", BYOKProvider::Custom);
}
inline void forgetCustomProvider() {
    UserDefaults::standard().remove(BYOKSettings::providerKey);
    UserDefaults::standard().remove(BYOKSettings::customServerURLKey);
    UserDefaults::standard().remove("BYOK.model.custom");
}

// The body a chat-completions provider answers with: one choice holding `content`.
inline QByteArray chatReply(const QString& content) {
    const QJsonObject message{{"role", "assistant"}, {"content", content}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", message}}}}})
        .toJson();
}

// The system and user texts of a chat-completions request body.
inline QString systemText(const QJsonObject& body) {
    return body.value("messages").toArray().at(0).toObject().value("content").toString();
}
inline QString userText(const QJsonObject& body) {
    return body.value("messages").toArray().at(1).toObject().value("content").toString();
}

}  // namespace tessarine::testing
