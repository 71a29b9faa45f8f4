#include "foundation/BYOKSettings.h"

#include "foundation/LocalAISettings.h"
#include "foundation/NotificationHub.h"
#include "foundation/UserDefaults.h"

namespace tessarine {

namespace {

struct ProviderText {
    BYOKProvider provider;
    QLatin1String raw;
    QLatin1String displayName;
    QLatin1String defaultModel;
    QLatin1String keyPlaceholder;
};

constexpr std::array<ProviderText, 7> table{{
    {BYOKProvider::ChatgptPlan, QLatin1String("chatgptPlan"), QLatin1String("ChatGPT Plan"),
     QLatin1String(""), QLatin1String("")},
    {BYOKProvider::Anthropic, QLatin1String("anthropic"), QLatin1String("Anthropic"),
     QLatin1String("claude-sonnet-5"), QLatin1String("sk-ant-...")},
    {BYOKProvider::OpenAI, QLatin1String("openai"), QLatin1String("OpenAI"),
     QLatin1String("gpt-5.5"), QLatin1String("sk-...")},
    {BYOKProvider::Gemini, QLatin1String("gemini"), QLatin1String("Gemini"),
     QLatin1String("gemini-3.5-flash"), QLatin1String("AIza...")},
    {BYOKProvider::Grok, QLatin1String("grok"), QLatin1String("Grok"), QLatin1String("grok-4.6"),
     QLatin1String("xai-...")},
    {BYOKProvider::OpenRouter, QLatin1String("openrouter"), QLatin1String("OpenRouter"),
     QLatin1String("anthropic/claude-sonnet-5"), QLatin1String("sk-or-...")},
    {BYOKProvider::Custom, QLatin1String("custom"), QLatin1String("Custom"), QLatin1String(""),
     QLatin1String("Optional")},
}};

const ProviderText& entry(BYOKProvider provider) {
    return table[size_t(provider)];
}

}  // namespace

QString toString(BYOKProvider provider) {
    return entry(provider).raw;
}

std::optional<BYOKProvider> byokProviderFromString(QStringView raw) {
    for (const ProviderText& row : table) {
        if (raw == row.raw)
            return row.provider;
    }
    return std::nullopt;
}

QString displayName(BYOKProvider provider) {
    return entry(provider).displayName;
}

QString defaultModel(BYOKProvider provider) {
    return entry(provider).defaultModel;
}

QString keyPlaceholder(BYOKProvider provider) {
    return entry(provider).keyPlaceholder;
}

namespace BYOKSettings {

BYOKProvider provider() {
    const auto raw = UserDefaults::standard().string(providerKey);
    return raw ? byokProviderFromString(*raw).value_or(BYOKProvider::Anthropic)
               : BYOKProvider::Anthropic;
}

void setProvider(BYOKProvider provider) {
    UserDefaults::standard().set(providerKey, toString(provider));
    LocalAISettings::didWrite();
}

QString model(BYOKProvider provider) {
    const QString stored = UserDefaults::standard()
                               .string(modelKeyPrefix + toString(provider))
                               .value_or(QString())
                               .trimmed();
    return stored.isEmpty() ? defaultModel(provider) : stored;
}

void setModel(const QString& model, BYOKProvider provider) {
    UserDefaults::standard().set(modelKeyPrefix + toString(provider), model);
}

QString customServerURL() {
    return UserDefaults::standard().string(customServerURLKey).value_or(QString());
}

void setCustomServerURL(const QString& url) {
    UserDefaults::standard().set(customServerURLKey, url);
    NotificationHub::instance().post(customServerURLChangedNotification);
}

}  // namespace BYOKSettings

}  // namespace tessarine
