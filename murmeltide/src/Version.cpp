/*
 * Returns a fixed version string whose storage lasts for the whole program.
 */
#include "murmeltide/Version.hpp"

namespace murmeltide {

std::string_view version() noexcept {
    return "0.1.0";
}

}  // namespace murmeltide
