#pragma once

#include <string>
#include <string_view>

#include "murmeltide/common/AppLogger.hpp"

namespace murmeltide::ModelHub::internal {

// The "DownloadUtils" logger of the hub client.
const AppLogger& logger();

std::string toLower(std::string_view text);
// Trims white space and line breaks at both ends.
std::string_view trimWhitespace(std::string_view text);
// Whether the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace murmeltide::ModelHub::internal
