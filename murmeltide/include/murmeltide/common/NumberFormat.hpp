#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murmeltide {

// Floating-point values in log and error texts: the shortest decimal that reads back to the
// same value, with ".0" after whole numbers (44100.0, 0.1, 1e-10).
std::string formatDouble(double value);
// The same for 32-bit floats, shortest in float precision (0.8 rather than 0.800000011920929).
std::string formatFloat(float value);

// A fixed number of decimals, as printf's "%.Nf" writes it in the C locale whatever locale the
// process runs in ("nan", "inf" and "-inf" for the special values).
std::string formatFixed(double value, int decimals);

// A 32-bit float read as strtof reads it in the C locale (decimal or hexadecimal, "inf", "nan"),
// over the whole text: empty text, a leading blank or NUL, or anything left over gives none.
std::optional<float> parseFloatC(std::string_view text);

}  // namespace murmeltide
