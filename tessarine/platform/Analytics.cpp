/*
 * Gates and shapes what reaches the shared analytics client. setup() raises an atomic flag,
 * configures the client and registers the common properties; events, screen views and
 * common-property updates are dropped while the flag is down, whereas identify, reset and shutdown
 * go to the client regardless. User ids are lower-cased before they are sent or stored, so
 * spellings that differ only in case count as one user.
 */
#include "platform/Analytics.h"

#include <atomic>

#include "foundation/BYOKSettings.h"
#include "foundation/LocalAISettings.h"
#include "foundation/RunMode.h"
#include "foundation/UserDefaults.h"
#include "platform/AnalyticsClient.h"
#include "platform/ReportingSettings.h"

namespace tessarine::Analytics {

namespace {

// Written once by set-up, read from any thread afterwards.
std::atomic<bool> configured{false};

}  // namespace

const std::vector<std::pair<QLatin1String, QLatin1String>>& allEvents() {
// Turns X(signedOut, "signed_out") into the pair {"signedOut", "signed_out"}. It stays defined
// past this function because allScreens() builds its list with it too.
#define TESSARINE_ANALYTICS_PAIR(name, text) {QLatin1String(#name), QLatin1String(text)},
    static const std::vector<std::pair<QLatin1String, QLatin1String>> list{
        TESSARINE_ANALYTICS_EVENTS(TESSARINE_ANALYTICS_PAIR)};
    return list;
}

const std::vector<std::pair<QLatin1String, QLatin1String>>& allScreens() {
    static const std::vector<std::pair<QLatin1String, QLatin1String>> list{
        TESSARINE_ANALYTICS_SCREENS(TESSARINE_ANALYTICS_PAIR)};
    return list;
#undef TESSARINE_ANALYTICS_PAIR
}

void setup() {
    if (isMCPServeMode())
        return;
    // Raised before the rest because registerCommonProperties(), called below and by the observer,
    // returns early while the flag is false.
    configured.store(true);
    // Every write of a processing setting re-registers the properties that describe it.
    LocalAISettings::setWriteObserver(registerCommonProperties);
    AnalyticsConfiguration configuration;
    configuration.projectKey = ReportingSettings::analyticsProjectKey();
    configuration.host = ReportingSettings::analyticsHost();
    configuration.captureApplicationLifecycleEvents = true;
    configuration.captureScreenViews = false;
    const auto client = sharedAnalyticsClient();
    // The client ignores calls made before its own setup, so both registrations come after it.
    client->setup(configuration);
    client->registerSuperProperties({{QStringLiteral("platform"), QStringLiteral("linux")}});
    registerCommonProperties();
}

bool isConfigured() {
    return configured.load();
}

void identify(const QString& userId, const std::optional<QString>& email) {
    std::optional<QVariantMap> userProperties;
    if (email && !email->isEmpty())
        userProperties = QVariantMap{{QStringLiteral("email"), *email}};
    sharedAnalyticsClient()->identify(userId.toLower(), userProperties);
}

void reset() {
    sharedAnalyticsClient()->reset();
}

void capture(const QString& event, const std::optional<QVariantMap>& properties) {
    if (!isConfigured())
        return;
    sharedAnalyticsClient()->capture(event, properties);
}

void screen(const QString& screenName, const std::optional<QVariantMap>& properties) {
    if (!isConfigured())
        return;
    sharedAnalyticsClient()->screen(screenName, properties);
}

void trackFirstLoginIfNeeded(const QString& userId) {
    const QString id = userId.toLower();
    UserDefaults& defaults = UserDefaults::standard();
    // stringArray reads a missing or malformed entry as empty.
    QStringList tracked = defaults.stringArray(firstLoginTrackedUserIdsKey);
    if (tracked.contains(id))
        return;
    // The id is recorded even when analytics is not configured, so that login uses up the event: a
    // later login with the same id returns early above and sends nothing.
    tracked.append(id);
    // Stored before sending, so the event goes out at most once per id.
    defaults.set(firstLoginTrackedUserIdsKey, tracked);
    if (isConfigured())
        sharedAnalyticsClient()->capture(Event::firstLogin, std::nullopt);
}

void shutdown(int timeoutMs) {
    sharedAnalyticsClient()->shutdown(timeoutMs);
}

void registerCommonProperties() {
    if (!isConfigured())
        return;
    // A key registered again takes the new value, so repeated calls after a settings change
    // replace the old mode, provider and engine.
    sharedAnalyticsClient()->registerSuperProperties({
        {QStringLiteral("processing_mode"), toString(LocalAISettings::processingMode())},
        {QStringLiteral("byok_provider"), toString(BYOKSettings::provider())},
        {QStringLiteral("transcription_engine"),
         LocalAISettings::usesParakeet() ? QStringLiteral("parakeet") : QStringLiteral("system")},
    });
}

namespace testing {
// Clears only the flag; the write observer and the shared client stay as setup() left them.
void resetConfigured() {
    configured.store(false);
}
}  // namespace testing

}  // namespace tessarine::Analytics
