#pragma once

#include <QUrl>

#include <optional>

#include "foundation/BYOKSettings.h"

namespace tessarine {

// Where each provider's requests go. The five provider hosts are build settings
// (TESSARINE_ANTHROPIC_API_URL, TESSARINE_OPENAI_API_URL, TESSARINE_GEMINI_API_URL,
// TESSARINE_GROK_API_URL, TESSARINE_OPENROUTER_API_URL), each overridden at run time by the
// environment variable of the same name. A host must be https, or plain http on this computer
// (the loopback provider of tests and local runs); any other value gives no address.
namespace BYOKEndpoints {

// The chat-completions address: the provider's host and path for the four hosted providers,
// customServerEndpoint() for Custom, none for ChatgptPlan and Anthropic.
std::optional<QUrl> chatCompletionsURL(BYOKProvider provider);
// Anthropic's messages address (its host and "/v1/messages").
std::optional<QUrl> messagesURL();

// What the user typed as the custom server ("BYOK.customServerURL"), made a chat-completions
// address: trimmed, trailing slashes dropped, "/chat/completions" appended unless it ends so.
// Only http and https addresses with a host count; anything else gives none.
std::optional<QUrl> customServerEndpoint();

// A key may travel to `url`: over https, or over plain http to this computer only.
bool carriesKeySafely(const QUrl& url);

}  // namespace BYOKEndpoints

}  // namespace tessarine
