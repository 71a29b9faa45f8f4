/*
 * Readiness is asked in steps: private mode asks about the chosen provider, and that provider's
 * kind picks the one source that can answer.
 */
#include "localai/PrivateInference.h"

#include "foundation/LocalAISettings.h"
#include "localai/BYOKEndpoints.h"
#include "localai/BYOKKeychain.h"
#include "localai/ChatGPTPlanEngine.h"

namespace tessarine {

bool BYOKSettings::isConfigured(BYOKProvider provider) {
    switch (provider) {
        case BYOKProvider::ChatgptPlan:
            return ChatGPTPlanEngine::isReady();
        case BYOKProvider::Custom:
            return BYOKEndpoints::customServerEndpoint().has_value();
        // A provider without a case of its own lands here and counts as configured once the
        // keychain record holds its key.
        default:
            return BYOKKeychain::holdsKey(provider);
    }
}

QCoro::Task<std::optional<QString>> BYOKSettings::apiKey(BYOKProvider provider) {
    return BYOKKeychain::read(provider);
}

bool PrivateInference::isConfigured() {
    return BYOKSettings::isConfigured(BYOKSettings::provider());
}

bool LocalAISettings::isPrivateModeReady() {
    return LocalAISettings::isPrivateMode() && PrivateInference::isConfigured();
}

}  // namespace tessarine
