/*
 * Turns floating-point numbers into text and back without the process locale having a say. Both
 * shortest formatters share one template, so a float gets the digits that identify it as a float,
 * not as a widened double.
 */
#include "murmeltide/common/NumberFormat.hpp"

#include <locale.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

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
    // A whole value prints without a point or exponent, so 5 comes out as "5" and becomes "5.0",
    // while "1e+30" already shows that it is floating.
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

std::string formatFixed(double value, int decimals) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buffer[512];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // Empty text means the digits did not fit the buffer, for instance with 600 decimals.
    return ec == std::errc() ? std::string(buffer, end) : std::string();
}

std::optional<float> parseFloatC(std::string_view text) {
    // strtof_l would skip leading whitespace, and for empty text its end pointer would equal the
    // copy's end and pass as 0.
    if (text.empty() || text.front() == '\0' ||
        std::isspace(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    // The process's locale may use a decimal comma; this reader never does.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const std::string copy(text);  // NUL-terminated; an inner NUL leaves characters over
    char* end = nullptr;
    const float value = strtof_l(copy.c_str(), &end, cLocale);
    if (end != copy.c_str() + copy.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace murmeltide
