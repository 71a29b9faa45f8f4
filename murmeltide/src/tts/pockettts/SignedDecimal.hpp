#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace murmeltide::tts::pockettts {

// ASCII digits with an optional leading sign ("+12", "-1", "007"); anything else, or a value
// outside the signed 64-bit range, is nothing.
inline std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        if (value > (std::uint64_t(1) << 63) / 10)
            return std::nullopt;
        value = value * 10 + std::uint64_t(text[i] - '0');
    }
    if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0))
        return std::nullopt;
    return negative ? std::int64_t(0 - value) : std::int64_t(value);
}

}  // namespace murmeltide::tts::pockettts
