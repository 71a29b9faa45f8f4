#pragma once

#include <optional>

namespace tessarine {

// The pages of the settings window that other screens ask for.
enum class SettingsPage { MCP };

// The page to show when the settings window next appears; the window takes (and clears) it.
namespace SettingsPages {
void setPending(std::optional<SettingsPage> page);
std::optional<SettingsPage> takePending();
}  // namespace SettingsPages

}  // namespace tessarine
