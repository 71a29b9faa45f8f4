#include "settings/SettingsPage.h"

namespace tessarine::SettingsPages {
namespace {
std::optional<SettingsPage>& pending() {
    static std::optional<SettingsPage> page;
    return page;
}
}  // namespace

void setPending(std::optional<SettingsPage> page) { pending() = page; }

std::optional<SettingsPage> takePending() { return std::exchange(pending(), std::nullopt); }

}  // namespace tessarine::SettingsPages
