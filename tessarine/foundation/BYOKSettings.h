#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace tessarine {

// The language-model providers of private mode, in the order the settings list them. The raw
// values are stored ("BYOK.provider", "BYOK.model.<raw>") and sent in analytics.
enum class BYOKProvider { ChatgptPlan, Anthropic, OpenAI, Gemini, Grok, OpenRouter, Custom };

inline constexpr std::array<BYOKProvider, 7> allBYOKProviders{
    BYOKProvider::ChatgptPlan, BYOKProvider::Anthropic,  BYOKProvider::OpenAI, BYOKProvider::Gemini,
    BYOKProvider::Grok,        BYOKProvider::OpenRouter, BYOKProvider::Custom};

// The raw value ("chatgptPlan", "anthropic", ...).
QString toString(BYOKProvider provider);
// Exact and case-sensitive; any other text gives none.
std::optional<BYOKProvider> byokProviderFromString(QStringView raw);
QString displayName(BYOKProvider provider);
// Empty for ChatgptPlan and Custom.
QString defaultModel(BYOKProvider provider);
// The hint of the empty key field: the shape of a key, never a key.
QString keyPlaceholder(BYOKProvider provider);

// The one reader and writer of the provider settings. Nothing is cached: every read goes to
// UserDefaults::standard(), so a change is seen by the next call anywhere. Safe from any thread.
namespace BYOKSettings {

inline constexpr QLatin1String providerKey{"BYOK.provider"};
inline constexpr QLatin1String customServerURLKey{"BYOK.customServerURL"};
inline constexpr QLatin1String modelKeyPrefix{"BYOK.model."};
// Posted on the notification hub after every write of the Custom server's address: the page
// writes it as the user types, and the language model of this computer moves it to its
// engine's new port while the page may be showing it.
inline constexpr QLatin1String customServerURLChangedNotification{"byokCustomServerURLChanged"};

// Unset or not a raw value: Anthropic (the stored text is left as it is).
BYOKProvider provider();
// Stores the raw value, then re-registers the analytics properties that describe the
// processing settings (LocalAISettings' write observer).
void setProvider(BYOKProvider provider);

// The stored model trimmed; unset or blank gives the provider's default model.
QString model(BYOKProvider provider);
// Stored as given, untrimmed.
void setModel(const QString& model, BYOKProvider provider);

// As the user typed it; unset gives empty text.
QString customServerURL();
// Stores it, then posts customServerURLChangedNotification.
void setCustomServerURL(const QString& url);

}  // namespace BYOKSettings

}  // namespace tessarine
