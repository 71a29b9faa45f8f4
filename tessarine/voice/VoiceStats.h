#pragma once

// The small statistics of the voice measurement. NaN is "no value": every function that takes a
// sequence skips NaN inputs (infinities stay), the slope excepted.

#include <optional>
#include <span>

namespace tessarine::VoiceStats {

// Linear interpolation between the sorted values: pos = (n − 1) × p / 100. None without values.
std::optional<double> percentile(std::span<const double> values, double p);
// NaN without values.
double mean(std::span<const double> values);
// The middle value, or the mean of the two middle ones; NaN without values.
double median(std::span<const double> values);
// Least-squares slope of y over x; 0 for fewer than two points, sequences of different lengths
// or equal x values. NaN is not skipped here.
double slope(std::span<const double> x, std::span<const double> y);
// Rounded to one decimal, ties to the even neighbour (0.25 → 0.2, 0.15 → 0.2, 1.25 → 1.2).
double oneDecimal(double x);

}  // namespace tessarine::VoiceStats
