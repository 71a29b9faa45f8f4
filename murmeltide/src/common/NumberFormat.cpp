#include "murmeltide/common/NumberFormat.hpp"

#include <charconv>
#include <cmath>

namespace murmeltide {

namespace {

template <typename T>
std::string shortest(T value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

}  // namespace

std::string formatDouble(double value) {
    return shortest(value);
}

std::string formatFloat(float value) {
    return shortest(value);
}

}  // namespace murmeltide
