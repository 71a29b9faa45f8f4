#pragma once

#include <string>

namespace murmeltide {

// Floating-point values in log and error texts: the shortest decimal that reads back to the
// same value, with ".0" after whole numbers (44100.0, 0.1, 1e-10).
std::string formatDouble(double value);
// The same for 32-bit floats, shortest in float precision (0.8 rather than 0.800000011920929).
std::string formatFloat(float value);

}  // namespace murmeltide
