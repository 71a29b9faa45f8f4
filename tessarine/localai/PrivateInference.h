#pragma once

#include <QString>

#include <QCoroTask>
#include <optional>

#include "foundation/BYOKSettings.h"

namespace tessarine {

// The readiness rule of private-mode generation. Nothing is sent to a provider and nothing
// waits: the coding-agent tool is found by its quick locator and its sign-in file exists
// (ChatgptPlan); the custom server's address makes an endpoint (Custom, no key needed); a key is
// held (every other provider, from the key store's in-memory record).
namespace BYOKSettings {

bool isConfigured(BYOKProvider provider);
// The stored key (the keychain is asked).
QCoro::Task<std::optional<QString>> apiKey(BYOKProvider provider);

}  // namespace BYOKSettings

namespace PrivateInference {

// isConfigured of the chosen provider.
bool isConfigured();

}  // namespace PrivateInference

namespace LocalAISettings {

// Private mode is on and PrivateInference::isConfigured; false in cloud mode without asking.
bool isPrivateModeReady();

}  // namespace LocalAISettings

}  // namespace tessarine
