#pragma once

#include <string_view>

namespace murmeltide {

// The library's own version, independent of the application's.
std::string_view version() noexcept;

}  // namespace murmeltide
