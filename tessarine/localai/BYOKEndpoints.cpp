/*
 * Builds the addresses that model requests go to and decides whether a key may travel to one.
 * Providers with a built-in address pass through host(), which joins a base address to an API
 * path, while Custom is built from the saved setting. Failure is an empty optional rather than an
 * exception, and the engine turns that into its missing-server error. Nothing is cached, so a
 * changed setting counts from the next call. Building an address does not check it for key safety:
 * a caller holding a key asks carriesKeySafely() first.
 */
#include "localai/BYOKEndpoints.h"

#include "backend/SupabaseConfig.h"
#include "foundation/Log.h"

#ifndef TESSARINE_ANTHROPIC_API_URL
#define TESSARINE_ANTHROPIC_API_URL "https://api.anthropic.com"
#endif
#ifndef TESSARINE_OPENAI_API_URL
#define TESSARINE_OPENAI_API_URL "https://api.openai.com"
#endif
#ifndef TESSARINE_GEMINI_API_URL
#define TESSARINE_GEMINI_API_URL "https://generativelanguage.googleapis.com"
#endif
#ifndef TESSARINE_GROK_API_URL
#define TESSARINE_GROK_API_URL "https://api.x.ai"
#endif
#ifndef TESSARINE_OPENROUTER_API_URL
#define TESSARINE_OPENROUTER_API_URL "https://openrouter.ai"
#endif

namespace tessarine::BYOKEndpoints {

namespace {

const Logger byokLog{u"BYOKEngine"};

// The provider's base address: the environment's value when set, else the built-in one; read
// at every call so a run can point the providers at a loopback stand-in.
std::optional<QUrl> host(const char* variable, const char* built, QStringView path) {
    const QString environment = qEnvironmentVariable(variable);
    // A variable holding only spaces counts as unset.
    const QString text = environment.trimmed().isEmpty() ? QString::fromUtf8(built) : environment;
    const QUrl base = SupabaseConfig::detail::parseBaseURL(text);
    if (base.isEmpty()) {
        byokLog(
            QString::fromUtf8(variable) +
            QStringLiteral(" is not an https address (or http on this computer); not using it"));
        return std::nullopt;
    }
    // The path has no leading slash, so it resolves beneath the base's last slash: a base path of
    // /proxy/ gives /proxy/v1/messages, but /proxy gives /v1/messages.
    return base.resolved(QUrl(path.toString()));
}

}  // namespace

std::optional<QUrl> chatCompletionsURL(BYOKProvider provider) {
    switch (provider) {
        // The engine's dispatch sends both of these elsewhere before it asks for a
        // chat-completions address.
        case BYOKProvider::ChatgptPlan:
        case BYOKProvider::Anthropic:
            return std::nullopt;
        case BYOKProvider::OpenAI:
            return host("TESSARINE_OPENAI_API_URL", TESSARINE_OPENAI_API_URL,
                        u"v1/chat/completions");
        case BYOKProvider::Gemini:
            return host("TESSARINE_GEMINI_API_URL", TESSARINE_GEMINI_API_URL,
                        u"v1beta/openai/chat/completions");
        case BYOKProvider::Grok:
            return host("TESSARINE_GROK_API_URL", TESSARINE_GROK_API_URL, u"v1/chat/completions");
        case BYOKProvider::OpenRouter:
            return host("TESSARINE_OPENROUTER_API_URL", TESSARINE_OPENROUTER_API_URL,
                        u"api/v1/chat/completions");
        case BYOKProvider::Custom:
            return customServerEndpoint();
    }
    return std::nullopt;
}

std::optional<QUrl> messagesURL() {
    return host("TESSARINE_ANTHROPIC_API_URL", TESSARINE_ANTHROPIC_API_URL, u"v1/messages");
}

std::optional<QUrl> customServerEndpoint() {
    QString text = BYOKSettings::customServerURL().trimmed();
    // Slashes go first so that the suffix test also recognises a full address typed with a
    // trailing slash, and "/v1//" becomes "/v1/chat/completions".
    while (text.endsWith(u'/'))
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;
    if (!text.endsWith(u"/chat/completions"))
        text += QStringLiteral("/chat/completions");
    const QUrl url(text, QUrl::StrictMode);
    // The host test catches an address typed without a scheme: "localhost:8080" parses with
    // "localhost" as its scheme and no host.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    // A model server speaks HTTP; other schemes ("file", "ftp") would hand the request and its
    // key to something else entirely.
    if (url.scheme() != u"http" && url.scheme() != u"https")
        return std::nullopt;
    return url;
}

// Asked only when there is a key, so a keyless custom server on another computer may still use
// plain http.
bool carriesKeySafely(const QUrl& url) {
    return url.scheme() == u"https" ||
           (url.scheme() == u"http" && SupabaseConfig::detail::isLoopbackHost(url.host()));
}

}  // namespace tessarine::BYOKEndpoints
